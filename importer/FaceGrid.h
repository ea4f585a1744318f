#pragma once

#include <QListWidget>

// The grid of a pack's faces. A face dragged out of it travels as its file
// (and its picture), so that a chat window or a file manager takes it.
class TFaceGrid : public QListWidget {
    Q_OBJECT

public:
    // The role under which each item keeps its face's file.
    static constexpr int PathRole = Qt::UserRole;
    static constexpr int PictureRole = Qt::UserRole + 1;

    explicit TFaceGrid(QWidget *parent = nullptr);

    // What copying or dragging the face of item hands over: its file's
    // address, for file managers too, and its picture.
    static QMimeData *FaceData(const QListWidgetItem &item);

protected:
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override;
    QStringList mimeTypes() const override;
};
