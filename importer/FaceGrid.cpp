/*
 * Packs one face into QMimeData for a drag or a copy: the file's URL, the same URL in the form
 * file managers paste, and the decoded picture. A drag arrives through mimeData, which passes its
 * first item to the static FaceData.
 */
#include "FaceGrid.h"

#include <QImage>
#include <QMimeData>
#include <QUrl>

TFaceGrid::TFaceGrid(QWidget *parent)
    : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setUniformItemSizes(true);
    setWordWrap(true);
}

QMimeData *TFaceGrid::FaceData(const QListWidgetItem &item)
{
    auto *data = new QMimeData;
    const QUrl file = QUrl::fromLocalFile(item.data(PathRole).toString());
    data->setUrls({file});
    // File managers paste copied files from this form.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + file.toEncoded());
    data->setImageData(item.data(PictureRole).value<QImage>());
    return data;
}

QMimeData *TFaceGrid::mimeData(const QList<QListWidgetItem *> &items) const
{
    // Single selection leaves at most one face to drag, and a null result starts no drag.
    return items.isEmpty() ? nullptr : FaceData(*items.first());
}

QStringList TFaceGrid::mimeTypes() const
{
    return {QStringLiteral("text/uri-list"), QStringLiteral("image/png")};
}
