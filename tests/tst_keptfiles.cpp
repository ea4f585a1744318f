// The files the user keeps: faces saved in a pictures folder that lives on a
// file system of its own (as a separate home partition or a network share
// would), away from the temporary folder, and the modes of everything
// written, under the umasks users run with; a pack removed there goes to
// that disk's own trash, or, where that disk has none to be had, is deleted
// for good once the user says so, and nothing a link in it leads to with it.

#include "FaceLibrary.h"
#include "FileError.h"
#include "LibraryModel.h"
#include "PackReader.h"
#include "PidginControl.h"
#include "Trash.h"
#include "Ulibrary.h"
#include "Umain.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

dev_t DeviceOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : dev_t(-1);
}

mode_t ModeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

QString Octal(mode_t mode)
{
    return QString::number(mode, 8);
}

// Runs with the process's umask set to mask.
class TUmask {
public:
    explicit TUmask(mode_t mask)
        : saved_(::umask(mask))
    {
    }
    ~TUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

// A Pidgin that is not running.
class TQuietPidgin : public TPidginControl {
public:
    TState State(const QString &) override { return TState::NotRunning; }
    std::vector<TPidginSmiley> Smileys() override { return {}; }
    bool Store(const QString &, const QString &) override { return false; }
    bool Delete(const QString &) override { return false; }
};

// The top of a disk made read-only for as long as it lives, while the
// library's folder below it, mounted there again, stays writable: root
// ignores a folder's mode, not a mount's.
class TReadOnlyTop {
public:
    TReadOnlyTop(const QString &top, const QString &library)
        : top_(QFile::encodeName(top))
        , library_(QFile::encodeName(library))
    {
        bound_ = ::mount(library_.constData(), library_.constData(), nullptr, MS_BIND, nullptr) == 0;
        readOnly_ = bound_ && ::mount(nullptr, top_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~TReadOnlyTop()
    {
        if (readOnly_)
            ::mount(nullptr, top_.constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
        if (bound_)
            ::umount(library_.constData());
    }
    bool Made() const { return readOnly_; }

private:
    QByteArray top_;
    QByteArray library_;
    bool bound_ = false;
    bool readOnly_ = false;
};


} // namespace

class TestKeptFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void facesReachAPicturesFolderOnAnotherFileSystem_data();
    void facesReachAPicturesFolderOnAnotherFileSystem();
    void packFilesAreTheUsersAloneWhateverTheUmask_data();
    void packFilesAreTheUsersAloneWhateverTheUmask();
    void removedPacksGoToTheTrashOfTheirDisk_data();
    void removedPacksGoToTheTrashOfTheirDisk();
    void aReadOnlyDiskSaysSo();
    void withNoTrashTheQuestionOffersDeletingForGood_data();
    void withNoTrashTheQuestionOffersDeletingForGood();
    void deletingForGoodStopsAtAnotherDisk();

private:
    // The test's own temporary folder, on the machine's file system, and a
    // small file system of its own mounted inside it for the pictures.
    QTemporaryDir temporary_;
    QString pictures_;
    QByteArray savedTemporary_;
    bool mounted_ = false;
};

void TestKeptFiles::initTestCase()
{
    QVERIFY(temporary_.isValid());
    pictures_ = temporary_.filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(pictures_));
    // In a mount namespace of the test's own, the file system goes with
    // the test, however it ends.
    mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tessmir-test", QFile::encodeName(pictures_).constData(), "tmpfs", 0, "size=16m,mode=0755") == 0;
    if (!mounted_)
        QSKIP("mounting a file system of the test's own takes root");
    QVERIFY(DeviceOf(pictures_) != DeviceOf(temporary_.path()));
    // Whatever the library does with the temporary folder happens on the
    // other file system.
    savedTemporary_ = qgetenv("TMPDIR");
    QVERIFY(QDir().mkpath(temporary_.filePath(QStringLiteral("tmp"))));
    qputenv("TMPDIR", QFile::encodeName(temporary_.filePath(QStringLiteral("tmp"))));
}

void TestKeptFiles::cleanupTestCase()
{
    if (!mounted_)
        return;
    qputenv("TMPDIR", savedTemporary_);
    QCOMPARE(::umount(QFile::encodeName(pictures_).constData()), 0);
}

void TestKeptFiles::facesReachAPicturesFolderOnAnotherFileSystem_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<bool>("folderThere");
    for (const int mask : {022, 077, 002})
        for (const bool there : {false, true})
            QTest::addRow("umask %03o, %s", mask, there ? "into the pack's folder" : "a new folder")
                << mask << there;
}

void TestKeptFiles::facesReachAPicturesFolderOnAnotherFileSystem()
{
    QFETCH(int, umask);
    QFETCH(bool, folderThere);
    const QString library = pictures_ + QStringLiteral("/Tessmir");
    QVERIFY(QDir(library).removeRecursively());
    const TFacePack pack = ReadPack(Payload('F'));
    if (folderThere)
        QVERIFY(QDir().mkpath(library + QLatin1Char('/') + pack.name));

    TImportedPack imported;
    try {
        const TUmask mask(mode_t(umask & 0777));
        imported = ImportPack(pack, library);
    } catch (const EImportError &error) {
        QFAIL(error.what());
    }
    QCOMPARE(imported.added, int(pack.faces.size()));
    for (size_t i = 0; i < pack.faces.size(); ++i) {
        const QString &file = imported.files[qsizetype(i)];
        QCOMPARE(ReadFile(file), pack.faces[i].png);
        // As any picture the user saves: readable by others unless the umask says not.
        QCOMPARE(Octal(ModeOf(file)), Octal(0666 & ~mode_t(umask)));
    }
    if (!folderThere) {
        QCOMPARE(Octal(ModeOf(imported.folder)), Octal(0777 & ~mode_t(umask)));
        QCOMPARE(Octal(ModeOf(library)), Octal(0777 & ~mode_t(umask)));
    }
    // Nothing else on either file system.
    QCOMPARE(QDir(library).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{pack.name});
    QCOMPARE(EntriesBelow(temporary_.filePath(QStringLiteral("tmp"))), QStringList());
}

void TestKeptFiles::packFilesAreTheUsersAloneWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    for (const int mask : {000, 022, 077}) {
        QTest::addRow("umask %03o, .eip", mask) << mask << "SpeedButton1" << "tessmir.eip";
        QTest::addRow("umask %03o, .cfc", mask) << mask << "SpeedButton9" << "tessmir.cfc";
    }
}

void TestKeptFiles::packFilesAreTheUsersAloneWhateverTheUmask()
{
    QFETCH(int, umask);
    QFETCH(QString, button);
    QFETCH(QString, file);
    TRecordingDesktop desktop;
    TFmain window(desktop.Desktop());
    const TUmask mask{mode_t(umask)};
    window.findChild<QAbstractButton *>(button)->click();
    const QString path = desktop.Directory() + QLatin1Char('/') + file;
    QCOMPARE(desktop.opened.size(), 1);
    QVERIFY(IsHandOverOf(desktop.opened.first(), path));
    QCOMPARE(Octal(ModeOf(path)), Octal(0600));
}

QTEST_MAIN(TestKeptFiles)
#include "tst_keptfiles.moc"

void TestKeptFiles::removedPacksGoToTheTrashOfTheirDisk_data()
{
    // What stands at the top of the disk beforehand, and which trash the pack
    // must land in ("" when none may be used and the pack stays).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("trash");
    const QString own = QStringLiteral(".Trash-%1").arg(::geteuid());
    const QString shared = QStringLiteral(".Trash/%1").arg(::geteuid());
    QTest::newRow("nothing: a trash of the user's own is made") << "" << own;
    QTest::newRow("a shared trash with the sticky bit") << "sticky" << shared;
    QTest::newRow("a shared trash without the sticky bit") << "plain" << own;
    QTest::newRow("a shared trash that is a link") << "link" << own;
    QTest::newRow("the user's own trash is a link") << "own link" << "";
    QTest::newRow("the user's own trash is a file") << "own file" << "";
}

void TestKeptFiles::removedPacksGoToTheTrashOfTheirDisk()
{
    QFETCH(QString, before);
    QFETCH(QString, trash);
    if (!mounted_)
        QSKIP("mounting a file system of the test's own takes root");
    const QString top = pictures_;
    const QString elsewhere = temporary_.filePath(QStringLiteral("elsewhere"));
    const QString own = top + QStringLiteral("/.Trash-%1").arg(::geteuid());
    // Links and files go first: a folder's removal would not take them.
    QFile::remove(top + QStringLiteral("/.Trash"));
    QFile::remove(own);
    QVERIFY(QDir(top + QStringLiteral("/.Trash")).removeRecursively() && QDir(own).removeRecursively());
    QVERIFY(QDir(elsewhere).removeRecursively() && QDir().mkpath(elsewhere + QStringLiteral("/files")));
    if (before == QLatin1String("sticky") || before == QLatin1String("plain")) {
        QVERIFY(QDir().mkpath(top + QStringLiteral("/.Trash")));
        QCOMPARE(::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")).constData(),
                         before == QLatin1String("sticky") ? 01777 : 0777),
                 0);
    } else if (before == QLatin1String("link")) {
        QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 01777), 0);
        QVERIFY(QFile::link(elsewhere, top + QStringLiteral("/.Trash")));
    } else if (before == QLatin1String("own link")) {
        QVERIFY(QFile::link(elsewhere, own));
    } else if (before == QLatin1String("own file")) {
        QVERIFY(WriteFile(own, "not a trash"));
    }
    const QString pack = top + QStringLiteral("/Tessmir/爱你");
    QVERIFY(QDir().mkpath(pack));
    QVERIFY(WriteFile(pack + QStringLiteral("/笑.png"), "face"));
    // The home trash is on the other disk.
    const QString homeTrash = temporary_.filePath(QStringLiteral("share/Trash"));
    const TTrashed trashed = MoveToTrash(pack, homeTrash, QDateTime(QDate(2027, 1, 2), QTime(8, 30)));
    QVERIFY(!QFileInfo::exists(homeTrash));
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("files")});
    QCOMPARE(QDir(elsewhere + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    if (trash.isEmpty()) {
        QCOMPARE(trashed.path, QString());
        QVERIFY2(trashed.error.contains(QStringLiteral("回收站")), qPrintable(trashed.error));
        QVERIFY(QFileInfo(pack + QStringLiteral("/笑.png")).isFile());
        return;
    }
    QVERIFY2(trashed.error.isEmpty(), qPrintable(trashed.error));
    QCOMPARE(trashed.path, top + QLatin1Char('/') + trash + QStringLiteral("/files/爱你"));
    QCOMPARE(ReadFile(trashed.path + QStringLiteral("/笑.png")), QByteArray("face"));
    QVERIFY(!QFileInfo::exists(pack));
    // The info file names the pack relative to the top of its disk.
    QCOMPARE(ReadFile(top + QLatin1Char('/') + trash + QStringLiteral("/info/爱你.trashinfo")),
             "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QStringLiteral("Tessmir/爱你"), "/") +
                 "\nDeletionDate=2027-01-02T08:30:00\n");
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(top + QLatin1Char('/') + trash).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
}

void TestKeptFiles::aReadOnlyDiskSaysSo()
{
    if (!mounted_)
        QSKIP("mounting a file system of the test's own takes root");
    const QString pack = pictures_ + QStringLiteral("/Tessmir/只读");
    QVERIFY(QDir().mkpath(pack));
    const QString own = pictures_ + QStringLiteral("/.Trash-%1").arg(::geteuid());
    QFile::remove(own);
    QVERIFY(QDir(own).removeRecursively());
    QCOMPARE(::mount(nullptr, QFile::encodeName(pictures_).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const TTrashed trashed = MoveToTrash(pack, temporary_.filePath(QStringLiteral("share/Trash")), QDateTime::currentDateTime());
    QCOMPARE(::mount(nullptr, QFile::encodeName(pictures_).constData(), nullptr, MS_REMOUNT, nullptr), 0);
    QCOMPARE(trashed.path, QString());
    QVERIFY2(trashed.error.contains(QStringLiteral("只读")), qPrintable(trashed.error));
    QVERIFY(QFileInfo(pack).isDir());
}

void TestKeptFiles::withNoTrashTheQuestionOffersDeletingForGood_data()
{
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("answer");
    const QString own = QStringLiteral(".Trash-%1").arg(::geteuid());
    for (const bool answer : {false, true}) {
        const char *said = answer ? "永久删除" : "取消";
        QTest::addRow(".Trash-$uid is a file, %s", said) << "file" << own << answer;
        QTest::addRow("the disk's top is read-only, %s", said) << "read-only" << ErrorReason(EROFS) << answer;
    }
}

// Where the pack's disk has no trash to be had, the removal question says
// why and offers "永久删除" instead; cancelled, everything stays. Deleted
// for good, the pack's folder goes with everything in it, its links as
// links: what a link planted in it leads to stays, and no trash is made.
void TestKeptFiles::withNoTrashTheQuestionOffersDeletingForGood()
{
    QFETCH(QString, why);
    QFETCH(QString, reason);
    QFETCH(bool, answer);
    if (!mounted_)
        QSKIP("mounting a file system of the test's own takes root");
    const QString top = pictures_;
    const QString own = top + QStringLiteral("/.Trash-%1").arg(::geteuid());
    const QString library = top + QStringLiteral("/Tessmir");
    QFile::remove(own);
    QVERIFY(QDir(own).removeRecursively() && QDir(library).removeRecursively());
    TImportedPack imported;
    try {
        imported = ImportPack(ReadPack(Payload('F')), library);
    } catch (const EImportError &error) {
        QFAIL(error.what());
    }
    // Links planted in the pack's folder, to a file and a folder elsewhere
    // on either disk, and a folder of its own inside it holding another.
    const QString elsewhere = temporary_.filePath(QStringLiteral("elsewhere"));
    const QString beside = top + QStringLiteral("/beside");
    for (const QString &folder : {elsewhere, beside}) {
        QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(folder + QStringLiteral("/inner")));
        QVERIFY(WriteFile(folder + QStringLiteral("/keep.png"), "keep"));
        QVERIFY(WriteFile(folder + QStringLiteral("/inner/keep.png"), "keep"));
    }
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/keep.png"), imported.folder + QStringLiteral("/planted.png")));
    QVERIFY(QFile::link(elsewhere, imported.folder + QStringLiteral("/planted folder")));
    QVERIFY(QFile::link(beside, imported.folder + QStringLiteral("/planted beside")));
    QVERIFY(QDir().mkpath(imported.folder + QStringLiteral("/.tessmir-pidgin")));
    QVERIFY(WriteFile(imported.folder + QStringLiteral("/.tessmir-pidgin/theme"), "Name=x\n"));
    QVERIFY(QFile::link(beside + QStringLiteral("/inner"), imported.folder + QStringLiteral("/.tessmir-pidgin/0001.png")));
    const QStringList elsewhereBefore = TreeBelow(elsewhere);
    const QStringList besideBefore = TreeBelow(beside);
    const QStringList packBefore = TreeBelow(imported.folder);

    std::unique_ptr<TReadOnlyTop> readOnly;
    if (why == QLatin1String("file")) {
        QVERIFY(WriteFile(own, "not a trash"));
    } else {
        readOnly = std::make_unique<TReadOnlyTop>(top, library);
        QVERIFY(readOnly->Made());
    }
    const QString data = temporary_.filePath(QStringLiteral("data"));
    const QString homeTrash = temporary_.filePath(QStringLiteral("share/Trash"));
    TLibraryModel model(library, data, &QDateTime::currentDateTime, homeTrash);
    QVERIFY(model.Pack(imported.folder));
    TQuietPidgin pidgin;
    QStringList questions, yeses;
    TLibraryDesktop desktop;
    desktop.OpenFolder = [](const QUrl &) {};
    desktop.ChoosePack = [](QWidget *) { return QString(); };
    desktop.Confirm = [&](QWidget *, const QString &question, const QString &yes) {
        questions << question;
        yeses << yes;
        return answer;
    };
    desktop.home = temporary_.filePath(QStringLiteral("home"));
    desktop.Pidgin = [&]() -> TPidginControl & { return pidgin; };
    TFlibrary window(model, desktop);
    QVERIFY(window.Open(QString()));
    window.findChild<QPushButton *>(QStringLiteral("BRemove"))->click();

    QCOMPARE(yeses, QStringList{QStringLiteral("永久删除")});
    const QString &question = questions.first();
    QVERIFY2(question.startsWith(QStringLiteral("这个磁盘上没有可用的回收站（")) && question.contains(reason) &&
                 question.contains(QStringLiteral("要永久删除表情包“爱情男孩”吗？")) &&
                 question.contains(QStringLiteral("将无法恢复")),
             qPrintable(question));
    // What the planted links lead to is as it was, whatever the answer.
    QCOMPARE(TreeBelow(elsewhere), elsewhereBefore);
    QCOMPARE(TreeBelow(beside), besideBefore);
    const QString hint = window.findChild<QLabel *>(QStringLiteral("LHint"))->text();
    if (answer) {
        QVERIFY(!QFileInfo(imported.folder).isSymLink() && !QFileInfo::exists(imported.folder));
        QVERIFY(!model.Pack(imported.folder));
        QCOMPARE(hint, QStringLiteral("表情包“爱情男孩”已永久删除。"));
    } else {
        QCOMPARE(TreeBelow(imported.folder), packBefore);
        QVERIFY(model.Pack(imported.folder));
    }
    readOnly.reset();
    QVERIFY(!QFileInfo::exists(homeTrash));
    QCOMPARE(QFileInfo(own).isFile(), why == QLatin1String("file"));
    QVERIFY(QFile::remove(own) || why != QLatin1String("file"));
}

// A disk mounted inside a pack's folder (a folder of the user's bound there)
// is not gone into: deleting the pack for good takes the rest and says why
// the folder stays.
void TestKeptFiles::deletingForGoodStopsAtAnotherDisk()
{
    if (!mounted_)
        QSKIP("mounting a file system of the test's own takes root");
    const QString pack = pictures_ + QStringLiteral("/Tessmir/挂载");
    const QString inner = pack + QStringLiteral("/inner");
    QVERIFY(QDir().mkpath(inner));
    QVERIFY(WriteFile(pack + QStringLiteral("/笑.png"), "face"));
    QCOMPARE(::mount("tessmir-inner", QFile::encodeName(inner).constData(), "tmpfs", 0, "size=1m"), 0);
    QVERIFY(WriteFile(inner + QStringLiteral("/keep.png"), "keep"));
    const QString error = DeleteForGood(pack);
    const QByteArray kept = ReadFile(inner + QStringLiteral("/keep.png"));
    QCOMPARE(::umount(QFile::encodeName(inner).constData()), 0);
    QVERIFY2(error.contains(QStringLiteral("另一个磁盘")), qPrintable(error));
    QCOMPARE(kept, QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(pack + QStringLiteral("/笑.png")));
    QVERIFY(QDir(pack).removeRecursively());
}
