#pragma once

// Importing a pack into the face library: its faces saved as PNG files in a
// folder of their own, as tessmir-import does with every pack file.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>

#include "LibraryModel.h"
#include "PackReader.h"

// Faces that could not be saved; the message says why, in Chinese.
class EImportError : public std::runtime_error {
public:
    explicit EImportError(const std::string &what, QString detail = {})
        : std::runtime_error(what)
        , detail_(std::move(detail))
    {
    }
    // What the reader found wrong in a damaged pack, which what() says only
    // in the user's words; empty otherwise.
    const QString &Detail() const { return detail_; }
    // what() and, where there is one, the detail after it: for a log.
    QString Text() const
    {
        return detail_.isEmpty() ? QString::fromUtf8(what())
                                 : QStringLiteral("%1\n详细信息：%2").arg(QString::fromUtf8(what()), detail_);
    }

private:
    QString detail_;
};

// Where imported packs go: <the user's pictures folder>/Tessmir.
QString DefaultFaceLibrary();

class QRegularExpression;
class TFolder;

// Removes the folders in parent whose names match names and that no live
// run holds locked (TFolder::MakeUnique's lock): what killed runs left.
// Links and anything else there are left alone.
void RemoveDeadFolders(const TFolder &parent, const QRegularExpression &names);

// A pack's or a face's name as a file name: no control characters, no
// leading dot, at most 64 characters; an empty name becomes "表情".
QString SafeFileName(const QString &name);

struct TImportedPack {
    QString folder;
    // The file of every face, in the pack's order.
    QStringList files;
    // How many of them this import wrote; the rest were there already.
    int added = 0;
};

// Saves the pack's faces as PNG files in <library>/<pack name>/, one per face,
// named after the face (duplicates numbered). A face whose file is already
// there with the same bytes is not written again, so importing a pack twice
// changes nothing; a different file under that name, the user's own, is
// never overwritten: the face takes the next number. Files are written in a
// temporary folder beside the target and renamed into place, so an
// interrupted import leaves nothing half-written: the temporary folder is
// removed however the import ends (one that a killed import left is
// removed by the next). When *stop turns true the import ends soon after
// with EImportStopped, having written nothing. Throws EImportError, whose
// message says which file or folder failed and why.
TImportedPack ImportPack(const TFacePack &pack, const QString &library, const std::atomic<bool> *stop = nullptr);

// The file name of the face named name, as the number-th of that name: a
// name that already ends in ".png" is not given a second one.
QString FaceFileName(const QString &name, qint64 number);

struct TImportedFile {
    TFacePack pack;
    TImportedPack imported;
    // The pack's folder as the library reads it once the faces are written,
    // where the import scanned it ahead (ScanPackFolder).
    std::optional<TLibraryPack> scanned;
};

// Reads the pack file at path (at once, keeping nothing open) and imports it
// into library; nothing is written unless the whole pack is sound. Throws
// EImportError, whose message names the file and what is wrong with it, or
// EImportStopped.
TImportedFile ImportPackFile(const QString &path, const QString &library, const std::atomic<bool> *stop = nullptr);

// An import of the pack file at path begun at once, before the program can
// show it: the pack is read and checked on a thread of its own while the
// program starts, and its faces are written only once Save() says so, so
// that a program that cannot start writes nothing. Once they are written,
// then(), if given, runs on the same thread, to make ready what the program
// shows next; Result() gives the file as then() left it.
class TPackImport {
public:
    TPackImport(const QString &path, const QString &library, const std::atomic<bool> *stop = nullptr,
                std::function<void(TImportedFile &)> then = {});
    // Waits for the thread. An import never saved has written nothing.
    ~TPackImport();
    TPackImport(const TPackImport &) = delete;
    TPackImport &operator=(const TPackImport &) = delete;

    // Lets the faces be written as soon as the pack is read and checked.
    void Save();
    // Saves, waits for the end and gives what ImportPackFile would; throws
    // as it does. Once only.
    TImportedFile Result();

private:
    std::promise<bool> save_;
    bool saveSaid_ = false;
    std::future<TImportedFile> done_;
};
