// The files the user keeps: faces saved in a pictures folder that lives on a
// file system of its own (as a separate home partition or a network share
// would), away from the temporary folder, and the modes of everything
// written, under the umasks users run with.

#include "FaceLibrary.h"
#include "PackReader.h"
#include "Umain.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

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
