/*
 * Checks the program's platform helpers against real files, the real environment and tables worked
 * out by hand: the private runtime folder, which files a run may delete, the text for system
 * errors, window placement and accessible names. Qt Test calls the private slots one after
 * another, and a slot with a twin ending in _data runs once per row of that twin's table. Files
 * are made in temporary folders that remove themselves. The environment is shared by the whole
 * process, so the tests that change it put the saved values back. Rows that need a folder of
 * another user run only as root.
 */
#include "FileSystem.h"
#include "SystemDirectory.h"
#include "TestFiles.h"
#include "WindowSetup.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether path is a folder only this user can enter, read and write, told
// here without the program's own check, which the tests below judge.
bool OnlyMine(const QString &path)
{
    // lstat looks at the path itself, so a symbolic link to a private folder is judged as a link
    // and fails S_ISDIR below. A relative path is refused before the disk is asked.
    struct stat status;
    if (!QDir::isAbsolutePath(path) || ::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    const mode_t mode = status.st_mode;
    // The owner needs all three bits, so 0500 fails; one bit for group or others is enough to
    // fail, as in 0750 or 0701. The special bits are tested apart because 01700 passes both of
    // those tests.
    return S_ISDIR(mode) && status.st_uid == ::geteuid() && (mode & S_IRWXU) == S_IRWXU && (mode & (S_IRWXG | S_IRWXO)) == 0 &&
           (mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0;
}

} // namespace

// Being declared in a .cpp, the class needs its moc output included at the end of the same source.
// Qt Test pairs a test with its table by name alone, so renaming one slot means renaming its _data
// twin.
class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void systemDirectoryHasNoTrailingSeparator_data();
    void systemDirectoryHasNoTrailingSeparator();
    void systemDirectoryIsAlwaysPrivate_data();
    void systemDirectoryIsAlwaysPrivate();
    void privateDirectoryCheck_data();
    void privateDirectoryCheck();
    void runsOwnEntries_data();
    void runsOwnEntries();
    void fileExists();
    void ownFilesOnly();
    void deleteFileRemovesALinkNotItsTarget();
    void errorReasonsAreChinese_data();
    void errorReasonsAreChinese();
    void centredPosition_data();
    void centredPosition();
    void besideGeometry_data();
    void besideGeometry();
    void screenReadersHearCaptionsWithoutMarks_data();
    void screenReadersHearCaptionsWithoutMarks();
};

void TestPlatform::systemDirectoryHasNoTrailingSeparator_data()
{
    // The suffix is glued to the folder's path, and the result expected is the same in each row:
    // the path without it.
    QTest::addColumn<QString>("suffix");
    QTest::newRow("as set") << "";
    QTest::newRow("with a trailing separator") << "/";
    QTest::newRow("with two trailing separators") << "//";
}

void TestPlatform::systemDirectoryHasNoTrailingSeparator()
{
    QFETCH(QString, suffix);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path() + suffix));
    const QString directory = GetSystemDirectory();
    // Put back before the comparison, since a failed QCOMPARE leaves the function at once and
    // later tests would inherit a folder that is already gone.
    qputenv("XDG_RUNTIME_DIR", saved);
    QCOMPARE(directory, runtime.path());
}

void TestPlatform::systemDirectoryIsAlwaysPrivate_data()
{
    // The text both picks the case and may be the value: "planted" and "0777" select a branch in
    // the test, and anything else is used as the path itself.
    QTest::addColumn<QString>("runtime");
    QTest::newRow("relative") << "rt-rel";
    QTest::newRow("open to everyone") << "0777";
    QTest::newRow("unset, the fallback planted by another user") << "planted";
}

void TestPlatform::systemDirectoryIsAlwaysPrivate()
{
    QFETCH(QString, runtime);
    // The private folder is made once a run, in the temporary folder of the
    // time: one that lasts as long as the test.
    static QTemporaryDir temporary;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTemporary = qgetenv("TMPDIR");
    // QDir::tempPath() follows TMPDIR, so Qt's fallback and the folder planted below land in the
    // same place, away from the real temporary folder.
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    QString refused;
    if (runtime == QLatin1String("planted")) {
        // Qt's own fallback when the variable is unset: <tmp>/runtime-<user>,
        // made first by someone else.
        if (::geteuid() != 0)
            QSKIP("only root can plant a folder as another user");
        refused = temporary.filePath(QStringLiteral("runtime-") + qEnvironmentVariable("USER", QStringLiteral("root")));
        QVERIFY(QDir().mkpath(refused));
        // This point is reached only as root, so 65534 is sure to be a user other than the one
        // running the test.
        QCOMPARE(::chown(QFile::encodeName(refused).constData(), 65534, 65534), 0);
        qunsetenv("XDG_RUNTIME_DIR");
    } else if (runtime == QLatin1String("0777")) {
        refused = temporary.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(refused));
        // The mode is set with chmod because the umask cuts down what mkpath gives but leaves
        // chmod alone.
        QCOMPARE(::chmod(QFile::encodeName(refused).constData(), 0777), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(refused));
    } else {
        refused = runtime;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    const QString directory = GetSystemDirectory();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTemporary);

    QVERIFY2(OnlyMine(directory), qPrintable(directory));
    // Qt may put a folder of the user's right (0700) and keep it; anything
    // else is never used.
    QVERIFY(directory != refused || OnlyMine(refused));
    // Comparing the end of the path also catches the relative name after it has been made
    // absolute.
    QVERIFY(!directory.endsWith(QStringLiteral("rt-rel")));
}

void TestPlatform::privateDirectoryCheck_data()
{
    // Modes are octal. The rows "missing" and "relative" don't use theirs: the first makes nothing
    // on the disk, the second sets 0700 itself.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("isPrivate");
    QTest::newRow("mine, 0700") << "folder" << 0700 << false << true;
    QTest::newRow("mine, 0750") << "folder" << 0750 << false << false;
    QTest::newRow("mine, 0701") << "folder" << 0701 << false << false;
    QTest::newRow("mine, 0777") << "folder" << 0777 << false << false;
    QTest::newRow("mine, 1700") << "folder" << 01700 << false << false;
    QTest::newRow("mine, 0500") << "folder" << 0500 << false << false;
    QTest::newRow("another user's, 0700") << "folder" << 0700 << true << false;
    QTest::newRow("a file, 0700") << "file" << 0700 << false << false;
    QTest::newRow("missing") << "missing" << 0700 << false << false;
    QTest::newRow("relative") << "relative" << 0700 << false << false;
}

// The check the runtime folder and the face library's socket rely on.
void TestPlatform::privateDirectoryCheck()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, isPrivate);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    QTemporaryDir parent;
    QString path = parent.filePath(name);
    if (name == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (name == QLatin1String("file"))
        QVERIFY(WriteFile(path, "x"));
    // Set explicitly so that the umask can't turn 0777 or 0750 into something narrower and test
    // another case than the row names.
    if (name == QLatin1String("folder") || name == QLatin1String("file"))
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    if (name == QLatin1String("relative")) {
        QVERIFY(QDir().mkdir(path));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0700), 0);
        // The folder exists, belongs to this user and has mode 0700, so being relative is the only
        // ground left for refusing it.
        path = QDir::current().relativeFilePath(path);
    }
    // The test's own judge is held to the table first, because systemDirectoryIsAlwaysPrivate
    // relies on it; then the program's check must agree.
    QCOMPARE(OnlyMine(path), isPrivate);
    QCOMPARE(IsPrivateDirectory(path), isPrivate);
}

void TestPlatform::ownFilesOnly()
{
    QTemporaryDir directory;
    const QString mine = directory.filePath("mine"), replaced = directory.filePath("replaced");
    const auto folder = std::make_shared<const TFolder>(TFolder::Open(directory.path()));
    for (const char *name : {"mine", "replaced"}) {
        TFileStream file(directory.filePath(name));
        // Both files are claimed in the same way. What happens to "replaced" afterwards shows that
        // a claim covers the file written here and not whatever later bears its name.
        ClaimFile(folder, name, file.Close());
    }
    // Another program removes one and writes its own under the same name.
    QVERIFY(QFile::remove(replaced));
    QFile other(replaced);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("the other program's");
    other.close();

    DeleteOwnFiles();
    QVERIFY(!FileExists(mine));
    QVERIFY(FileExists(replaced));
    // Forgotten once deleted: nothing of the name is deleted again.
    QFile(mine).open(QIODevice::WriteOnly);
    // The new file has the name of one that was claimed, but DeleteOwnFiles has used up that
    // claim, so the call must return false and leave the file alone.
    QVERIFY(!DeleteOwnFile(mine));
    QVERIFY(FileExists(mine));
}

// What a new run removes of a killed run 4242's: its pack files and its
// settings, never another run's or anything else that starts the same way.
void TestPlatform::runsOwnEntries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("own");
    QTest::newRow("a pack it handed over") << "tessmir-a-4242-1.eip" << true;
    QTest::newRow("a later one") << "tessmir-o-4242-1234.cfc" << true;
    QTest::newRow("its settings") << "tessmir-settings-4242" << true;
    // 42421 begins with 4242, so the number has to be matched up to the dash that ends it, not
    // just as a prefix.
    QTest::newRow("another run's pack") << "tessmir-a-42421-1.eip" << false;
    QTest::newRow("a shorter number's") << "tessmir-a-424-1.eip" << false;
    QTest::newRow("another run's settings") << "tessmir-settings-42420" << false;
    QTest::newRow("settings, longer") << "tessmir-settings-4242x" << false;
    QTest::newRow("the shared pack name") << "tessmir.eip" << false;
    QTest::newRow("no number of its own") << "tessmir-a-4242-.eip" << false;
    QTest::newRow("not a number") << "tessmir-a-4242-1x.eip" << false;
    QTest::newRow("another type") << "tessmir-a-4242-1.png" << false;
    QTest::newRow("the type, longer") << "tessmir-a-4242-1.eipx" << false;
    // In Perl-style regular expressions $ also matches before a final line feed, so a pattern
    // ended that way would wrongly accept this name.
    QTest::newRow("a line feed after it") << "tessmir-a-4242-1.eip\n" << false;
    QTest::newRow("a capital letter") << "tessmir-A-4242-1.eip" << false;
    QTest::newRow("two letters") << "tessmir-ab-4242-1.eip" << false;
    QTest::newRow("no letter") << "tessmir--4242-1.eip" << false;
    QTest::newRow("no dash after the letter") << "tessmir-ax4242-1.eip" << false;
    QTest::newRow("a run's lock") << "tessmir-4242" << false;
    QTest::newRow("cut short") << "tessmir-a-4242" << false;
    QTest::newRow("another prefix") << "tessmirx-a-4242-1.eip" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPlatform::runsOwnEntries()
{
    QFETCH(QString, name);
    QFETCH(bool, own);
    // Only the name is judged and no file is made. The run number is fixed at 4242 because the
    // rows are written around it.
    QCOMPARE(IsRunsOwnEntry(name, 4242), own);
}

void TestPlatform::fileExists()
{
    QTemporaryDir directory;
    const QString file = directory.filePath("file");
    const QString folder = directory.filePath("folder");
    const QString dangling = directory.filePath("dangling");
    QFile(file).open(QIODevice::WriteOnly);
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::link(directory.filePath("nowhere"), dangling));

    QVERIFY(FileExists(file));
    // A link counts as existing even when its target doesn't, unlike with QFile::exists, which
    // follows the link and would say no.
    QVERIFY(FileExists(dangling));
    QVERIFY(!FileExists(folder));
    QVERIFY(!FileExists(directory.filePath("missing")));
}

void TestPlatform::deleteFileRemovesALinkNotItsTarget()
{
    QTemporaryDir directory;
    const QString target = directory.filePath("target");
    const QString link = directory.filePath("link");
    QFile(target).open(QIODevice::WriteOnly);
    QVERIFY(QFile::link(target, link));

    QVERIFY(DeleteFile(link));
    // FileExists is true for a dangling link too, so this shows that the link itself has gone.
    QVERIFY(!FileExists(link));
    QVERIFY(FileExists(target));
    QVERIFY(!DeleteFile(link));
}

void TestPlatform::errorReasonsAreChinese_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("ENOSPC") << ENOSPC << "磁盘空间不足";
    QTest::newRow("EDQUOT") << EDQUOT << "超出了磁盘配额";
    QTest::newRow("EACCES") << EACCES << "没有写入权限";
    QTest::newRow("EPERM") << EPERM << "没有写入权限";
    QTest::newRow("EROFS") << EROFS << "磁盘是只读的";
    QTest::newRow("EISDIR") << EISDIR << "目标位置是一个文件夹";
    QTest::newRow("EFBIG") << EFBIG << "文件太大";
    QTest::newRow("ENOENT") << ENOENT << "文件夹不存在";
    QTest::newRow("ENOTDIR") << ENOTDIR << "路径上有一个文件挡住了文件夹";
    QTest::newRow("ELOOP") << ELOOP << "目标位置是一个符号链接";
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "文件名太长";
    QTest::newRow("EEXIST") << EEXIST << "文件已经存在";
    QTest::newRow("EMFILE") << EMFILE << "打开的文件太多";
    QTest::newRow("ENFILE") << ENFILE << "打开的文件太多";
    QTest::newRow("ENOMEM") << ENOMEM << "内存不足";
    QTest::newRow("EAGAIN") << EAGAIN << "系统资源暂时不足";
    QTest::newRow("EIO") << EIO << "读写磁盘时出错";
    // EXDEV stands for the errors without a wording of their own; 18 is its number on Linux. The
    // expected text stops at the opening bracket, and the test compares only the start, so what
    // follows is left open.
    QTest::newRow("anything else") << EXDEV << "系统错误 18（";
}

void TestPlatform::errorReasonsAreChinese()
{
    QFETCH(int, error);
    QFETCH(QString, reason);
    QVERIFY2(ErrorReason(error).startsWith(reason), qPrintable(ErrorReason(error)));
}

void TestPlatform::centredPosition_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("position");
    // Half the space left over, rounded down: (1280 - 747) / 2 gives 266 and (1024 - 612) / 2
    // gives 206.
    QTest::newRow("fits") << QSize(747, 612) << QRect(0, 0, 1280, 1024) << QPoint(266, 206);
    // The area's own origin is added: 30 + (994 - 612) / 2 = 221.
    QTest::newRow("fits below a panel") << QSize(747, 612) << QRect(0, 30, 1280, 994) << QPoint(266, 221);
    QTest::newRow("on a second screen") << QSize(100, 100) << QRect(1280, 0, 800, 600) << QPoint(1630, 250);
    QTest::newRow("larger than 640x480") << QSize(747, 612) << QRect(0, 0, 640, 480) << QPoint(0, 0);
    QTest::newRow("too wide only") << QSize(747, 400) << QRect(0, 0, 640, 480) << QPoint(0, 40);
    // Each axis is settled alone. Across, (800 - 600) / 2 = 100; down, 612 doesn't fit in 456, so
    // the frame starts at the area's top, 24, and keeps its title bar in reach.
    QTest::newRow("too tall below a panel") << QSize(600, 612) << QRect(0, 24, 800, 456) << QPoint(100, 24);
}

void TestPlatform::centredPosition()
{
    QFETCH(QSize, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, position);
    QCOMPARE(CentredPosition(frame, available), position);
}

void TestPlatform::besideGeometry_data()
{
    QTest::addColumn<QRect>("other");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");
    const QRect wide(0, 0, 1920, 1080);
    QTest::newRow("room to the right") << QRect(0, 0, 747, 612) << wide << QRect(747, 0, 760, 520);
    // The other window ends at 586 + 747 = 1333, leaving 1920 - 1333 = 587: less than the 760
    // wanted but more than the least 500, so the width shrinks to fit.
    QTest::newRow("narrowed to the room on the right") << QRect(586, 234, 747, 612) << wide << QRect(1333, 234, 587, 520);
    QTest::newRow("to the left, the right being full") << QRect(1173, 0, 747, 612) << wide << QRect(413, 0, 760, 520);
    QTest::newRow("below a wide window") << QRect(0, 0, 1920, 500) << wide << QRect(0, 500, 760, 520);
    QTest::newRow("above a wide window at the bottom") << QRect(0, 560, 1920, 520) << wide << QRect(0, 40, 760, 520);
    // Level with the other window's top, the frame would end at 800 + 520 = 1320, so it moves up
    // to 1080 - 520 = 560.
    QTest::newRow("level with the top as far as the screen goes")
        << QRect(0, 800, 747, 200) << wide << QRect(747, 560, 760, 520);
    QTest::newRow("on a second screen") << QRect(1920, 0, 747, 612) << QRect(1920, 0, 1280, 1024)
                                        << QRect(2667, 0, 533, 520);
    QTest::newRow("below a panel") << QRect(0, 30, 747, 612) << QRect(0, 30, 1280, 994) << QRect(747, 30, 533, 520);
    // 1280 x 1024 with Tessmir in the middle: no side has room, and the
    // window hides the least of it below.
    QTest::newRow("no room: what covers least") << QRect(266, 206, 747, 612) << QRect(0, 0, 1280, 1024)
                                                << QRect(266, 504, 760, 520);
    // The size isn't cut down to the screen here; the frame keeps 760 x 520 and starts at the top
    // left corner.
    QTest::newRow("larger than the screen") << QRect(0, 0, 300, 300) << QRect(0, 0, 640, 480) << QRect(0, 0, 760, 520);
}

// The other window stays in sight: the frame given is wholly on the screen
// and clear of it wherever a side has room for the least size.
void TestPlatform::besideGeometry()
{
    QFETCH(QRect, other);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    // The first size is the one wanted, the second the least to which a side may narrow it.
    QCOMPARE(BesideGeometry(other, QSize(760, 520), QSize(500, 400), available), placed);
}

void TestPlatform::screenReadersHearCaptionsWithoutMarks_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    QTest::newRow("mark in brackets") << QStringLiteral("帮助(&H)") << QStringLiteral("帮助");
    QTest::newRow("mark before a letter") << QStringLiteral("&Open") << QStringLiteral("Open");
    QTest::newRow("mark inside") << QStringLiteral("Sa&ve") << QStringLiteral("Save");
    QTest::newRow("doubled, an ampersand") << QStringLiteral("A&&B") << QStringLiteral("A&B");
    // With no character after it the ampersand marks nothing and stays, while in "(&)" the closing
    // bracket follows, so it goes and the brackets stay.
    QTest::newRow("last character") << QStringLiteral("A&") << QStringLiteral("A&");
    QTest::newRow("brackets without a letter") << QStringLiteral("(&)") << QStringLiteral("()");
    // Without a mark the caption is the name already: none is set.
    QTest::newRow("no mark") << QStringLiteral("关闭") << QString();
}

void TestPlatform::screenReadersHearCaptionsWithoutMarks()
{
    QFETCH(QString, caption);
    QWidget window;
    auto *button = new QPushButton(caption, &window);
    // Only the window is passed, so the button has to be found as its child.
    NameForScreenReaders(&window);
    // QTEST fetches the expected value from the column "name" itself, which is why only the
    // caption is fetched above.
    QTEST(button->accessibleName(), "name");
}

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
