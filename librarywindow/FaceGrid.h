#pragma once

// The library window's grid of faces, with its own rules for the keyboard,
// clicks and drags.

#include "FaceThumbnail.h"
#include "LibraryModel.h"

#include <QAbstractListModel>
#include <QListView>

#include <vector>

class TDragFiles;

// One face as the grid shows it. Its thumbnail is drawn from its saved file
// when it comes into view.
struct TGridFace {
    const TLibraryFace *face = nullptr;
    bool favourite = false;
    // What to type in a chat program for it (see ChatShortcuts).
    QString chatShortcut;
};

// The faces behind a grid. Thumbnails are decoded from the files only when
// the view asks for them, at the view's size, and kept in Qt's pixmap cache,
// so that a library of ten thousand faces costs the memory of the few on
// screen. A face not decoded yet shows FacePlaceholder while a thread of the
// grid's decodes it, and its picture once it has come.
class TFaceGridModel : public QAbstractListModel {
public:
    explicit TFaceGridModel(QObject *parent = nullptr);

    // The faces of another view: those of the last that have not started
    // decoding never will.
    void SetFaces(std::vector<TGridFace> faces);
    const std::vector<TGridFace> &Faces() const { return faces_; }
    void SetThumbnailSide(int side) { side_ = side; }
    void SetThumbnailDecoder(TThumbnailDecoder decoder) { thumbnails_.SetDecoder(std::move(decoder)); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void Decoded(const QString &file, int side);

    std::vector<TGridFace> faces_;
    int side_ = 64;
    // Asked from data(), which the view calls as it paints.
    mutable TThumbnailQueue thumbnails_;
};

// The grid of faces. Enter or a click chooses a face (the library copies
// it); a face dragged out travels as a copy only, so that whatever the drop
// target answers, the file stays in the library and the grid keeps its row.
// Printable keys are not the grid's: it leaves them to the search, so that
// typing anywhere searches.
class TFaceGrid : public QListView {
    Q_OBJECT

public:
    explicit TFaceGrid(QWidget *parent = nullptr);

    void SetFaces(std::vector<TGridFace> faces);
    // The face at row, or nullptr.
    const TLibraryFace *Face(int row) const;
    const TLibraryFace *CurrentFace() const;
    int CurrentRow() const;
    void SetCurrentRow(int row);
    int Count() const;

    // What decodes the faces' thumbnails, on the grid's threads; empty:
    // FaceThumbnail.
    void SetThumbnailDecoder(TThumbnailDecoder decoder) { model_.SetThumbnailDecoder(std::move(decoder)); }

    // The size a dragged face arrives at, and where a face of another size
    // than its own is written for the drag to name (none: the drag carries
    // the picture alone).
    void SetCopiedSize(TCopiedSize size) { copiedSize_ = size; }
    void SetDragFiles(TDragFiles *files) { dragFiles_ = files; }

signals:
    // Enter, a click or a screen reader's 复制 on the face at row.
    void FaceChosen(int row);
    // A screen reader's 收藏 on the face at row.
    void FavouriteRequested(int row);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void ItemActivated(const QModelIndex &index);

    TFaceGridModel model_;
    TCopiedSize copiedSize_ = TCopiedSize::AsStored;
    TDragFiles *dragFiles_ = nullptr;
};
