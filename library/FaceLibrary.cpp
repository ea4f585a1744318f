#include "FaceLibrary.h"

#include "Application.h"
#include "Concurrency.h"
#include "FileSystem.h"
#include "PackIndex.h"
#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr int LongestName = 64;
// A pack may give every face one name; beyond that many files of its name,
// none of them its own, a face gives up.
constexpr qint64 HighestNumber = PackLimits::Faces;
// Threads that write a pack's faces: a file's write and close take as long
// as its creation, and only creations in one folder wait for each other.
constexpr size_t WriteThreads = 3;

const QString StagingPrefix = QStringLiteral(".tessmir-import-");

[[noreturn]] void Fail(const QString &why)
{
    throw EImportError(why.toStdString());
}

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Whether name in the folder open at folder is a plain file holding exactly
// bytes. A link or anything else standing there is not ours.
bool Holds(int folder, const QString &name, const QByteArray &bytes)
{
    const int descriptor =
        ::openat(folder, Encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return false;
    QFile file;
    struct stat status;
    const bool same = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == bytes.size() &&
                      file.open(descriptor, QIODevice::ReadOnly) && file.readAll() == bytes;
    file.close();
    ::close(descriptor);
    return same;
}

bool Taken(int folder, const QString &name)
{
    struct stat status;
    return ::fstatat(folder, Encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes a new file at path; messages name it as shown, where the face is
// going, not the hidden staging folder it is written in first.
void WriteNew(const QString &path, const QString &shown, const QByteArray &bytes)
{
    try {
        TFileStream file(path, TFileAccess::Shared);
        file.Write(bytes);
        file.Close();
    } catch (const EFCreateError &error) {
        Fail(QStringLiteral("无法创建文件 %1：%2").arg(shown, ErrorReason(error.Error())));
    } catch (const EWriteError &error) {
        Fail(QStringLiteral("无法写入文件 %1：%2").arg(shown, ErrorReason(error.Error())));
    }
}

// Moves fromName in the folder open at from to toName in the one open at to,
// failing rather than replacing anything there. Returns false when something
// is there; shown is the target as messages name it.
bool MoveWithoutReplacing(int from, const QString &fromName, int to, const QString &toName, const QString &shown)
{
    const QByteArray source = Encoded(fromName);
    const QByteArray target = Encoded(toName);
    if (::renameat2(from, source.constData(), to, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    // Some file systems cannot rename without replacing; a hard link can
    // only be made where nothing is.
    if (error == EINVAL || error == ENOSYS) {
        if (::linkat(from, source.constData(), to, target.constData(), 0) == 0) {
            ::unlinkat(from, source.constData(), 0);
            return true;
        }
        error = errno;
    }
    if (error == EEXIST || error == ENOTEMPTY)
        return false;
    Fail(QStringLiteral("无法把表情移到 %1：%2").arg(shown, ErrorReason(error)));
}

// Read where the kernel says it: setting it to learn it would, for that
// moment, change what every other thread of the program creates.
mode_t Umask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool read = false;
            const uint mask = line.mid(6).trimmed().toUInt(&read, 8);
            if (read)
                return mode_t(mask & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Makes every missing folder of library (within the umask) and opens it;
// each failure says which folder and why.
TFolder OpenLibrary(const QString &library)
{
    QString path;
    for (const QString &part : library.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        if (::mkdir(Encoded(path).constData(), 0777) == 0)
            continue;
        const int error = errno;
        struct stat status;
        if (error == EEXIST && ::stat(Encoded(path).constData(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        if (error == EEXIST && ::lstat(Encoded(path).constData(), &status) == 0 && S_ISLNK(status.st_mode))
            Fail(QStringLiteral("无法创建文件夹 %1：那里有一个指向不存在的位置的符号链接").arg(path));
        Fail(QStringLiteral("无法创建文件夹 %1：%2").arg(path, ErrorReason(error == EEXIST ? ENOTDIR : error)));
    }
    try {
        // The user's own links on the way (a library kept on another disk) are followed.
        return TFolder::Open(QFileInfo(library).canonicalFilePath(), TFolder::Private::NotRequired);
    } catch (const EFileError &error) {
        Fail(QStringLiteral("无法打开文件夹 %1：%2").arg(library, ErrorReason(error.Error())));
    }
}

// Staging folders of imports that were killed: nobody holds their lock.
void RemoveDeadStaging(const TFolder &library)
{
    static const QRegularExpression staging(QStringLiteral("^\\.tessmir-import-[A-Za-z0-9]{6}$"));
    RemoveDeadFolders(library, staging);
}

// The folder an import writes its faces into first, held locked; removed
// with what is in it however the import ends, unless it became the pack's
// folder.
class TStaging {
public:
    explicit TStaging(const TFolder &library)
    try : folder_(TFolder::MakeUnique(library.Path(), StagingPrefix)) {
        TApplication::CleanUpAtEnd(this, [this] { folder_.Remove(); });
    } catch (const EFileError &error) {
        Fail(QStringLiteral("无法在 %1 里创建临时文件夹：%2").arg(library.Path(), ErrorReason(error.Error())));
    }
    ~TStaging()
    {
        TApplication::CleanUpAtEnd(this, nullptr);
        if (!kept_)
            folder_.Remove();
    }
    TStaging(const TStaging &) = delete;
    TStaging &operator=(const TStaging &) = delete;

    const TFolder &Folder() const { return folder_; }
    void Keep() { kept_ = true; }

private:
    TFolder folder_;
    bool kept_ = false;
};

void StopIfAsked(const std::atomic<bool> *stop)
{
    if (stop && stop->load())
        throw EImportStopped();
}

} // namespace

void RemoveDeadFolders(const TFolder &parent, const QRegularExpression &names)
{
    for (const QString &name : parent.Entries()) {
        if (!names.match(name).hasMatch())
            continue;
        try {
            const TFolder folder = TFolder::Open(parent.FilePath(name), TFolder::Private::NotRequired);
            if (folder.TryLock())
                folder.Remove();
        } catch (const EFileError &) {
            // A link, or gone meanwhile: not a folder of ours.
        }
    }
}

QString DefaultFaceLibrary()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Tessmir");
}

QString SafeFileName(const QString &name)
{
    QString safe;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            continue;
        safe += c == QLatin1Char('/') || c == QLatin1Char('\\') ? QLatin1Char('_') : c;
    }
    // Blanks and dots come off the front in turn until neither leads: ". .."
    // taken in one order only would leave "..", the folder above.
    const auto bareFront = [](QString &text) {
        for (text = text.trimmed(); text.startsWith(QLatin1Char('.')); text = text.trimmed())
            text.remove(0, 1);
    };
    bareFront(safe);
    if (safe.size() > LongestName)
        safe.truncate(safe.at(LongestName - 1).isHighSurrogate() ? LongestName - 1 : LongestName);
    safe = safe.trimmed();
    return safe.isEmpty() ? QStringLiteral("表情") : safe;
}

QString FaceFileName(const QString &name, qint64 number)
{
    QString stem = SafeFileName(name);
    // "笑.png" is already a file name.
    if (stem.size() > 4 && stem.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        stem.chop(4);
    return number == 1 ? stem + QStringLiteral(".png") : QStringLiteral("%1 (%2).png").arg(stem, QString::number(number));
}

namespace {

// Gives each face the first of "name.png", "name (2).png", ... that is
// neither claimed by an earlier face of this import nor a different file,
// each name going on from where its last face stopped. Fills imported.files;
// returns the faces whose files are not there yet.
std::vector<size_t> PlaceFaces(const TFacePack &pack, const std::optional<TFolder> &folder, TImportedPack &imported,
                               const std::atomic<bool> *stop)
{
    std::set<QString> claimed;
    std::map<QString, qint64> nextNumber;
    std::vector<size_t> toWrite;
    for (size_t i = 0; i < pack.faces.size(); ++i) {
        StopIfAsked(stop);
        qint64 &number = nextNumber[FaceFileName(pack.faces[i].name, 1)];
        for (number = qMax<qint64>(number, 1);; ++number) {
            const QString file = FaceFileName(pack.faces[i].name, number);
            if (number > HighestNumber)
                Fail(QStringLiteral("%1 里名叫“%2”的文件太多了").arg(imported.folder, FaceFileName(pack.faces[i].name, 1)));
            const QString path = imported.folder + QLatin1Char('/') + file;
            if (claimed.count(file))
                continue;
            const bool there = folder && Taken(folder->Descriptor(), file);
            if (there && !Holds(folder->Descriptor(), file, pack.faces[i].png))
                continue;
            claimed.insert(file);
            imported.files << path;
            if (!there)
                toWrite.push_back(i);
            break;
        }
    }
    return toWrite;
}

// index with the pack's faces and their keys added; with fewer faces once
// *stop is set. Touches no file, so that the files this import reads and
// writes come in the same order every time (the faces' among themselves
// aside, which are written side by side).
TPackIndexUpdate WithFaces(TPackIndexUpdate index, const TFacePack &pack, const TImportedPack &imported,
                           const std::atomic<bool> *stop)
{
    for (size_t i = 0; i < pack.faces.size(); ++i) {
        if (stop && stop->load())
            break;
        index.Add(QFileInfo(imported.files[qsizetype(i)]).fileName(), pack.faces[i].name, pack.faces[i].shortcut,
                  FaceKey(pack.faces[i].png));
    }
    return index;
}

// Writes the faces at toWrite into folder, on up to WriteThreads threads.
// What failed with the first of them, in the pack's order, is raised; after
// a failure no later face is begun.
void WriteFaces(const TFolder &folder, const std::vector<size_t> &toWrite, const TFacePack &pack,
                const TImportedPack &imported, const std::atomic<bool> *stop)
{
    std::atomic<size_t> next{0};
    std::mutex mutex;
    size_t failedAt = toWrite.size();
    std::exception_ptr failure;
    const auto work = [&] {
        for (size_t at = next++; at < toWrite.size(); at = next++) {
            if (stop && stop->load())
                return;
            {
                const std::lock_guard lock(mutex);
                if (at > failedAt)
                    return;
            }
            const size_t i = toWrite[at];
            try {
                const QString &path = imported.files[qsizetype(i)];
                WriteNew(folder.FilePath(QFileInfo(path).fileName()), path, pack.faces[i].png);
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (at < failedAt) {
                    failedAt = at;
                    failure = std::current_exception();
                }
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(WriteThreads, toWrite.size()); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            // Fewer threads: this one writes the rest.
            break;
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
    StopIfAsked(stop);
    if (failure)
        std::rethrow_exception(failure);
}

// Moves the staged faces and index into the pack's folder: a new folder
// moves into place whole, with every face in it at once; into an existing
// one (open at folder, followed by its descriptor alone) each face moves
// without replacing anything, and the index last.
void MoveIntoPlace(const TFolder &library, TStaging &staging, const std::vector<size_t> &toWrite,
                   std::optional<TFolder> folder, const TPackIndexUpdate &index, const TFacePack &pack,
                   TImportedPack &imported)
{
    if (!folder) {
        ::fchmod(staging.Folder().Descriptor(), 0777 & ~Umask());
        if (MoveWithoutReplacing(library.Descriptor(), QFileInfo(staging.Folder().Path()).fileName(),
                                 library.Descriptor(), QFileInfo(imported.folder).fileName(), imported.folder)) {
            staging.Keep();
            imported.added = int(toWrite.size());
            return;
        }
        // Made meanwhile, by another import of the pack: joined as any
        // existing folder, but never through a link.
        try {
            folder.emplace(TFolder::Open(imported.folder, TFolder::Private::NotRequired));
        } catch (const EFileError &error) {
            Fail(QStringLiteral("无法打开文件夹 %1：%2").arg(imported.folder, ErrorReason(error.Error())));
        }
    }
    for (const size_t i : toWrite) {
        const QString &path = imported.files[qsizetype(i)];
        const QString file = QFileInfo(path).fileName();
        if (MoveWithoutReplacing(staging.Folder().Descriptor(), file, folder->Descriptor(), file, path))
            ++imported.added;
        else if (!Holds(folder->Descriptor(), file, pack.faces[i].png))
            Fail(QStringLiteral("导入时 %1 被别的程序占用了，请再试一次").arg(path));
    }
    if (const QString failed = index.Commit(staging.Folder().Descriptor(), folder->Descriptor()); !failed.isEmpty())
        Fail(failed);
}

// Folder names a pack may try before the import gives up.
constexpr int FolderCandidates = 1000;

// The pack's folder in library: "<name>", else "<name> (2)", and so on, the
// first that is free, or a folder that holds this pack already or no pack of
// ours (the user's own folder, a damaged index). Another pack whose name
// only cleans to the same name keeps a folder of its own, and a link there
// is never written through. Sets imported.folder and index; gives the
// folder, open, where it is there already.
std::optional<TFolder> ChoosePackFolder(const TFolder &library, const QString &libraryPath, const TFacePack &pack,
                                        TImportedPack &imported, std::optional<TPackIndexUpdate> &index)
{
    const QString safe = SafeFileName(pack.name);
    for (int number = 1; number <= FolderCandidates; ++number) {
        const QString name = number == 1 ? safe : QStringLiteral("%1 (%2)").arg(safe, QString::number(number));
        const QString path = libraryPath + QLatin1Char('/') + name;
        struct stat status;
        if (::fstatat(library.Descriptor(), Encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                Fail(QStringLiteral("无法打开文件夹 %1：%2").arg(path, ErrorReason(errno)));
            imported.folder = path;
            index.emplace(path, pack.name);
            return std::nullopt;
        }
        if (!S_ISDIR(status.st_mode))
            continue;
        std::optional<TFolder> folder;
        try {
            folder.emplace(TFolder::Open(path, TFolder::Private::NotRequired));
        } catch (const EFileError &error) {
            // Replaced by a link, or gone, meanwhile: not this pack's.
            if (error.Error() == ELOOP || error.Error() == ENOTDIR || error.Error() == ENOENT)
                continue;
            Fail(QStringLiteral("无法打开文件夹 %1：%2").arg(path, ErrorReason(error.Error())));
        }
        index.emplace(path, pack.name);
        if (index->OfAnotherPack())
            continue;
        imported.folder = path;
        return folder;
    }
    Fail(QStringLiteral("%1 里名叫“%2”的表情包文件夹太多了").arg(libraryPath, safe));
}

} // namespace

TImportedPack ImportPack(const TFacePack &pack, const QString &library, const std::atomic<bool> *stop)
{
    const TFolder libraryFolder = OpenLibrary(library);
    TImportedPack imported;
    std::optional<TPackIndexUpdate> folderIndex;
    std::optional<TFolder> folder = ChoosePackFolder(libraryFolder, library, pack, imported, folderIndex);
    const std::vector<size_t> toWrite = PlaceFaces(pack, folder, imported, stop);

    // Only the index needs the keys, and it comes last: its faces are added
    // on a thread of its own while the faces are written.
    std::future<TPackIndexUpdate> madeIndex =
        StartBeside([index = std::move(*folderIndex), &pack, &imported, stop]() mutable {
            return WithFaces(std::move(index), pack, imported, stop);
        });
    std::optional<TStaging> staging;
    const auto stagingFolder = [&]() -> const TFolder & {
        if (!staging) {
            RemoveDeadStaging(libraryFolder);
            staging.emplace(libraryFolder);
        }
        return staging->Folder();
    };
    if (!toWrite.empty())
        WriteFaces(stagingFolder(), toWrite, pack, imported, stop);

    // The pack's index goes in with its faces: staged beside them, it moves
    // into place with a new folder, or is renamed over an existing folder's
    // once the faces are in.
    const TPackIndexUpdate index = madeIndex.get();
    StopIfAsked(stop);
    if (toWrite.empty() && index.Current())
        return imported;
    if (const QString failed = index.Stage(stagingFolder().Path()); !failed.isEmpty())
        Fail(failed);
    StopIfAsked(stop);
    MoveIntoPlace(libraryFolder, *staging, toWrite, std::move(folder), index, pack, imported);
    return imported;
}

namespace {

// Reads and checks the pack file, then writes its faces if mayWrite(), which
// may wait, says so.
template <typename MayWrite>
TImportedFile ReadAndImport(const QString &path, const QString &library, const std::atomic<bool> *stop,
                            MayWrite mayWrite)
{
    try {
        TImportedFile file;
        file.pack = ReadPackFile(path, stop);
        if (!mayWrite())
            throw EImportStopped();
        file.imported = ImportPack(file.pack, library, stop);
        return file;
    } catch (const EImportStopped &) {
        throw;
    } catch (const EPackError &error) {
        // How a pack breaks its format means nothing to most users: what
        // happened first, the reader's finding after it.
        if (error.Damaged())
            throw EImportError(
                QStringLiteral("无法导入表情包“%1”：文件已损坏或不完整，不能作为表情包读取。").arg(path).toStdString(),
                QString::fromUtf8(error.what()));
        Fail(QStringLiteral("无法导入表情包“%1”：%2。").arg(path, ErrorText(error)));
    } catch (const std::exception &error) {
        Fail(QStringLiteral("无法导入表情包“%1”：%2。").arg(path, ErrorText(error)));
    }
}

} // namespace

TImportedFile ImportPackFile(const QString &path, const QString &library, const std::atomic<bool> *stop)
{
    return ReadAndImport(path, library, stop, [] { return true; });
}

TPackImport::TPackImport(const QString &path, const QString &library, const std::atomic<bool> *stop,
                         std::function<void(TImportedFile &)> then)
    : done_(StartBeside([path, library, stop, then, save = save_.get_future()]() mutable {
        TImportedFile file = ReadAndImport(path, library, stop, [&save] { return save.get(); });
        if (then) {
            try {
                then(file);
            } catch (const std::exception &) {
                // Only a head start for the window: it does without.
            }
        }
        return file;
    }))
{
}

TPackImport::~TPackImport()
{
    if (!saveSaid_)
        save_.set_value(false);
    // Work that found no thread of its own has not begun, and need not.
    if (done_.valid() && !IsDeferred(done_))
        done_.wait();
}

void TPackImport::Save()
{
    if (!std::exchange(saveSaid_, true))
        save_.set_value(true);
}

TImportedFile TPackImport::Result()
{
    Save();
    return done_.get();
}
