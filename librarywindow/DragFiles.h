#pragma once

// The files a drag of a face hands over where the face is copied at another
// size than its own.

#include <QByteArray>
#include <QString>

#include <memory>

class TFolder;

// A drop target that takes files (a file manager, a chat's window) copies
// the file a drag names, not the picture it carries: a face copied at 64 or
// 32 pixels is written to a folder of this run's own first, and the drag
// names that file. The folder is made at the first such drag, held locked
// while the program runs and removed at its end, however it ends; one that a
// killed run left is removed by the next.
class TDragFiles {
public:
    // dataFolder is the library's data folder, where the folder is made.
    explicit TDragFiles(QString dataFolder);
    ~TDragFiles();
    TDragFiles(const TDragFiles &) = delete;
    TDragFiles &operator=(const TDragFiles &) = delete;

    // A file holding png, named fileName (a face file's plain name); empty
    // where it cannot be written. A face dragged again is written anew: a
    // drop target still copying the earlier file reads it whole.
    QString Write(const QString &fileName, const QByteArray &png);

private:
    QString dataFolder_;
    std::unique_ptr<TFolder> folder_;
};
