#include "FaceGrid.h"

#include "WindowSetup.h"

#include "DragFiles.h"
#include "FaceClipboard.h"
#include "FaceThumbnail.h"
#include "SearchKeys.h"

#include <QAccessible>
#include <QDrag>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>

TFaceGridModel::TFaceGridModel(QObject *parent)
    : QAbstractListModel(parent)
{
    connect(&thumbnails_, &TThumbnailQueue::Decoded, this, &TFaceGridModel::Decoded);
}

void TFaceGridModel::SetFaces(std::vector<TGridFace> faces)
{
    thumbnails_.Cancel();
    beginResetModel();
    faces_ = std::move(faces);
    endResetModel();
}

int TFaceGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(faces_.size());
}

Qt::ItemFlags TFaceGridModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

QVariant TFaceGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(faces_.size()))
        return {};
    const TLibraryFace &face = *faces_[size_t(index.row())].face;
    const bool favourite = faces_[size_t(index.row())].favourite;
    const QString &chat = faces_[size_t(index.row())].chatShortcut;
    switch (role) {
    case Qt::DisplayRole:
        return favourite ? QStringLiteral("★ ") + face.name : face.name;
    case Qt::AccessibleTextRole:
        return favourite ? face.name + QStringLiteral("（已收藏）") : face.name;
    case Qt::ToolTipRole:
        // Shortcuts and names are the pack's text, shown as typed.
        return PlainToolTip(QStringLiteral("%1\n快捷键：%2\n聊天中输入：%3\n表情包：%4").arg(face.name, face.shortcut, chat, face.pack));
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("快捷键 %1，聊天中输入 %2，表情包 %3，按回车键复制").arg(face.shortcut, chat, face.pack);
    case Qt::DecorationRole: {
        // The chosen face keeps its colours; the selection frame marks it.
        const std::optional<QPixmap> made = thumbnails_.Thumbnail(face.file, side_);
        const QPixmap thumbnail = made && !made->isNull() ? *made : FacePlaceholder(side_);
        QIcon icon(thumbnail);
        icon.addPixmap(thumbnail, QIcon::Selected);
        return icon;
    }
    default:
        return {};
    }
}

void TFaceGridModel::Decoded(const QString &file, int side)
{
    if (side != side_)
        return;
    for (size_t row = 0; row < faces_.size(); ++row) {
        if (faces_[row].face->file == file)
            emit dataChanged(index(int(row)), index(int(row)), {Qt::DecorationRole});
    }
}

TFaceGrid::TFaceGrid(QWidget *parent)
    : QListView(parent)
{
    setModel(&model_);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setUniformItemSizes(true);
    setWordWrap(true);
    setTextElideMode(Qt::ElideRight);
    connect(this, &QListView::activated, this, &TFaceGrid::ItemActivated);
    connect(this, &QListView::clicked, this, &TFaceGrid::ItemActivated);
}

void TFaceGrid::SetFaces(std::vector<TGridFace> faces)
{
    model_.SetThumbnailSide(qMax(iconSize().width(), iconSize().height()));
    model_.SetFaces(std::move(faces));
    if (model_.rowCount() > 0)
        SetCurrentRow(0);
}

const TLibraryFace *TFaceGrid::Face(int row) const
{
    return row >= 0 && row < int(model_.Faces().size()) ? model_.Faces()[size_t(row)].face : nullptr;
}

const TLibraryFace *TFaceGrid::CurrentFace() const
{
    return Face(CurrentRow());
}

int TFaceGrid::CurrentRow() const
{
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void TFaceGrid::SetCurrentRow(int row)
{
    setCurrentIndex(model_.index(row));
}

int TFaceGrid::Count() const
{
    return model_.rowCount();
}

void TFaceGrid::ItemActivated(const QModelIndex &index)
{
    if (index.isValid())
        emit FaceChosen(index.row());
}

void TFaceGrid::startDrag(Qt::DropActions)
{
    const TLibraryFace *face = CurrentFace();
    if (!face)
        return;
    const TCopiedFace copied = CopiedFace(*face, copiedSize_);
    if (!copied.error.isEmpty())
        return;
    // Drop targets that take files copy the file the drag names: at another
    // size than the face's own, a file of that size, else the picture alone.
    const QString file = copiedSize_ == TCopiedSize::AsStored ? face->file
                         : dragFiles_ ? dragFiles_->Write(QFileInfo(face->file).fileName(), copied.png)
                                      : QString();
    QMimeData *data = FaceDragData(copied.png, file, face->name);
    // Qt's own drag removes the row when the target answers Move; a copy is
    // all a face may become, and the answer changes nothing here.
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(model_.data(currentIndex(), Qt::DecorationRole).value<QIcon>().pixmap(iconSize()));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void TFaceGrid::keyPressEvent(QKeyEvent *event)
{
    // Typing is the search's (TSearchKeys), which the grid's own keyboard
    // search would take for a jump between faces.
    if (StartsSearch(*event)) {
        event->ignore();
        return;
    }
    QListView::keyPressEvent(event);
}

void TFaceGrid::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    // The current face no longer has the keyboard; a screen reader hears so.
    if (currentIndex().isValid()) {
        QAccessible::State changed;
        changed.focused = true;
        QAccessibleStateChangeEvent lost(this, changed);
        lost.setChild(currentIndex().row());
        QAccessible::updateAccessibility(&lost);
    }
}
