// The folders this program makes or checks, and what it removes from them:
// only its own entries, through the folder's own descriptor, never through
// a link; and where the importer saves faces, with every failure's reason.

#include "FaceLibrary.h"
#include "FileSystem.h"
#include "LibraryFiles.h"
#include "LibraryState.h"
#include "PrivateFolder.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestPrivateFiles : public QObject {
    Q_OBJECT

private slots:
    void folderSwappedForALinkIsLeftAlone();
    void folderMovedAwayIsLeftAlone_data();
    void folderMovedAwayIsLeftAlone();
    void linksInsideAreRemovedAsLinks();
    void onlyTheFileWrittenIsRemoved();
    void aFolderMadeWithNoDescriptorLeftIsNotLeftBehind_data();
    void aFolderMadeWithNoDescriptorLeftIsNotLeftBehind();
    void killedRunsAreToldFromLiveOnes();
    void deadWritesAreRemovedLiveOnesKept();
    void aStateFileInAFolderWithPercentSigns();
    void whatStandsAtAStateLockIsLeftAlone_data();
    void whatStandsAtAStateLockIsLeftAlone();
    void faceFileNames_data();
    void faceFileNames();
    void longNamesAreCutOnACharacter_data();
    void longNamesAreCutOnACharacter();
    void sameNamesAreNumberedToTheFaceLimit();
    void libraryFailuresSayWhy_data();
    void libraryFailuresSayWhy();
    void stoppedImportWritesNothing();
};

namespace {

// Hidden and System bring in dot files and dangling links, which a plain listing leaves out, so an
// empty list means an empty folder. Sorting by name lets two lists be compared directly.
QStringList EntriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// QVERIFY returns from this helper only: a failure is recorded, but the calling test runs on.
void Touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The user's files that a link would lead to.
QStringList FiveFilesIn(const QString &folder)
{
    // The names file-0 to file-4 are made in sorted order, so the list can be compared with
    // EntriesOf as it is.
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        names << QStringLiteral("file-%1").arg(i);
        Touch(folder + QLatin1Char('/') + names.back());
    }
    return names;
}

TFacePack PackF()
{
    return ReadPack(QResource(QStringLiteral(":/EXECUTABLE/F")).uncompressedData());
}

// Gives the message of a failed import, or an empty string when it succeeds. Exceptions of other
// types pass through to the test.
QString ImportError(const TFacePack &pack, const QString &library)
{
    try {
        ImportPack(pack, library);
    } catch (const EImportError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

// The folder object keeps the path it was made with even after the folder is moved away. Remove
// has to notice that the path now leads elsewhere; deleting by path would go through the link and
// empty the victim folder.
void TestPrivateFiles::folderSwappedForALinkIsLeftAlone()
{
    QTemporaryDir root;
    const QString victim = root.filePath("victim");
    QVERIFY(QDir().mkdir(victim));
    const QStringList files = FiveFilesIn(victim);

    const TFolder made = TFolder::MakeUnique(root.path(), QStringLiteral("tessmir-"));
    Touch(made.FilePath("tessmir.cfc"));
    // Moved away, and a link in its place.
    QVERIFY(QFile::rename(made.Path(), root.filePath("moved")));
    // The link can only be made after the rename, since the name is taken until then.
    QVERIFY(QFile::link(victim, made.Path()));
    QVERIFY(!made.StillAtItsPath());
    made.Remove();
    QCOMPARE(EntriesOf(victim), files);
    QVERIFY(QFileInfo(made.Path()).isSymLink());

    // Still in place: removed, with what is in it.
    const TFolder other = TFolder::MakeUnique(root.path(), QStringLiteral("tessmir-"));
    Touch(other.FilePath("tessmir.eip"));
    other.Remove();
    QVERIFY(!QFileInfo::exists(other.Path()));
}

void TestPrivateFiles::folderMovedAwayIsLeftAlone_data()
{
    QTest::addColumn<QString>("inItsPlace");
    QTest::newRow("nothing in its place") << "";
    QTest::newRow("another folder in its place") << "folder";
    QTest::newRow("a link in its place") << "link";
}

// Whatever stands at the folder's path once it moved is not its own, and
// the folder, wherever it went, is not the program's to empty any more.
void TestPrivateFiles::folderMovedAwayIsLeftAlone()
{
    QFETCH(QString, inItsPlace);
    QTemporaryDir root;
    const QString victim = root.filePath("victim");
    QVERIFY(QDir().mkdir(victim));
    const QStringList files = FiveFilesIn(victim);

    const TFolder made = TFolder::MakeUnique(root.path(), QStringLiteral("tessmir-"));
    Touch(made.FilePath("tessmir.cfc"));
    const QString moved = root.filePath("moved");
    QVERIFY(QFile::rename(made.Path(), moved));
    if (inItsPlace == QLatin1String("folder"))
        QVERIFY(QFile::rename(victim, made.Path()));
    else if (inItsPlace == QLatin1String("link"))
        QVERIFY(QFile::link(victim, made.Path()));
    made.Remove();

    QCOMPARE(EntriesOf(moved), QStringList{"tessmir.cfc"});
    QCOMPARE(EntriesOf(inItsPlace == QLatin1String("folder") ? made.Path() : victim), files);
    QCOMPARE(QFileInfo(made.Path()).isSymLink(), inItsPlace == QLatin1String("link"));
    QCOMPARE(QFileInfo::exists(made.Path()), !inItsPlace.isEmpty());
}

// One link leads to a folder and lies a level down, the other leads to a file and lies at the top.
// Remove must unlink both and still clear the tree; a removal that descended into QtProject would
// delete the five files.
void TestPrivateFiles::linksInsideAreRemovedAsLinks()
{
    QTemporaryDir root;
    const QString victim = root.filePath("victim");
    QVERIFY(QDir().mkdir(victim));
    const QStringList files = FiveFilesIn(victim);
    const TFolder made = TFolder::MakeUnique(root.path(), QStringLiteral("tessmir-"));
    const TFolder settings = made.MakeFolder(QStringLiteral("tessmir-settings-1"));
    QVERIFY(QFile::link(victim, settings.FilePath("QtProject")));
    QVERIFY(QFile::link(victim + "/file-0", made.FilePath("tessmir.cfc")));
    made.Remove();
    QVERIFY(!QFileInfo::exists(made.Path()));
    QCOMPARE(EntriesOf(victim), files);
}

void TestPrivateFiles::aFolderMadeWithNoDescriptorLeftIsNotLeftBehind_data()
{
    QTest::addColumn<bool>("unique");
    QTest::newRow("of a given name") << false;
    // Which opens its parent first, with one more descriptor.
    QTest::newRow("of a name nobody can predict") << true;
}

// Room for the new folder's descriptor only: a folder is made and opened,
// but the folder it sits in cannot be held beside it. Without that it could
// never tell that it is still at its path, and would stay for good; it is
// removed again, and the making fails for too many open files.
void TestPrivateFiles::aFolderMadeWithNoDescriptorLeftIsNotLeftBehind()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("The sanitizers' own checks need descriptors of their own (a pipe to test memory with).");
#endif
    QFETCH(bool, unique);
    QTemporaryDir root;
    const TFolder parent = TFolder::Open(root.path(), TFolder::Private::NotRequired);
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The lowest free descriptor is the next one opened.
    const int free = ::dup(0);
    QVERIFY(free >= 0);
    ::close(free);
    const rlimit tight{rlim_t(free + (unique ? 2 : 1)), before.rlim_max};
    int error = 0;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    try {
        if (unique)
            TFolder::MakeUnique(root.path(), QStringLiteral("tessmir-"));
        else
            parent.MakeFolder(QStringLiteral("tessmir-settings-1"));
    } catch (const EFileError &failure) {
        error = failure.Error();
    }
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
    QCOMPARE(error, EMFILE);
    QCOMPARE(EntriesOf(root.path()), QStringList());
}

void TestPrivateFiles::onlyTheFileWrittenIsRemoved()
{
    QTemporaryDir root;
    const auto folder = std::make_shared<const TFolder>(TFolder::Open(root.path()));
    TFileStream stream(root.filePath("tessmir.cfc"));
    stream.Write("ours");
    ClaimFile(folder, QStringLiteral("tessmir.cfc"), stream.Close());
    // Another run writes its own under the name, in the same moment.
    QVERIFY(QFile::remove(root.filePath("tessmir.cfc")));
    Touch(root.filePath("tessmir.cfc"), "theirs");
    // The name fits the claim but the file does not, so the deletion is refused and the other
    // run's file is the one entry left.
    QVERIFY(!DeleteOwnFile(root.filePath("tessmir.cfc")));
    QCOMPARE(EntriesOf(root.path()), QStringList{"tessmir.cfc"});

    // A second name linked to the file, and the first one removed, changes
    // nothing of what the file is.
    TFileStream mine(root.filePath("tessmir.eip"));
    // The identity is taken before the second name exists. Linking and removing a name alter the
    // link count and the change time of the file, so neither can be part of what is compared.
    const TFileIdentity written = mine.Close();
    QVERIFY(::link(QFile::encodeName(root.filePath("tessmir.eip")).constData(),
                   QFile::encodeName(root.filePath("tessmir-a-1-1.eip")).constData()) == 0);
    QVERIFY(QFile::remove(root.filePath("tessmir.eip")));
    ClaimFile(folder, QStringLiteral("tessmir-a-1-1.eip"), written);
    QVERIFY(DeleteOwnFile(root.filePath("tessmir-a-1-1.eip")));
}

// A forked child plays the other run: it takes a lock in the folder and sleeps until killed, so
// the same lock is seen first from a live owner and then from a dead one.
void TestPrivateFiles::killedRunsAreToldFromLiveOnes()
{
    QTemporaryDir root;
    const TFolder folder = TFolder::Open(root.path());
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t run = ::fork();
    if (run == 0) {
        const TRunLock lock(folder, QStringLiteral("tessmir-"));
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    // The read blocks until the child has written its byte, which it does only once it holds the
    // lock. Without this the checks could run before the lock exists.
    char byte;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    QVERIFY(TRunLock::DeadRuns(folder, QStringLiteral("tessmir-")).empty());
    QVERIFY(TRunLock::OthersAlive(folder, QStringLiteral("tessmir-")));

    ::kill(run, SIGKILL);
    ::waitpid(run, nullptr, 0);
    // SIGKILL runs no destructors, so the child's lock entry is still in the folder, and after
    // waitpid the process is certainly gone. The entry must now be listed as dead, under the
    // child's process id.
    const auto dead = TRunLock::DeadRuns(folder, QStringLiteral("tessmir-"));
    QCOMPARE(dead.size(), size_t(1));
    QCOMPARE(dead[0].process, run);
    // Releasing the dead run's lock also removes its entry, as the empty folder below shows.
    TRunLock::Release(folder, QStringLiteral("tessmir-"), dead[0]);
    QVERIFY(!TRunLock::OthersAlive(folder, QStringLiteral("tessmir-")));
    QCOMPARE(EntriesOf(root.path()), QStringList());
    ::close(ready[0]);
    ::close(ready[1]);
}

// Number 1 adds nothing to the name, and higher numbers go in brackets before the ending. An
// ending already there is not doubled, and capitals become small letters. A name that is nothing
// but .png keeps png as its stem, so the stem is never empty.
void TestPrivateFiles::faceFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "笑" << 1 << "笑.png";
    QTest::newRow("already a file name") << "笑.png" << 1 << "笑.png";
    QTest::newRow("in capitals") << "笑.PNG" << 1 << "笑.png";
    QTest::newRow("numbered") << "笑.png" << 2 << "笑 (2).png";
    QTest::newRow("only the ending") << ".png" << 1 << "png.png";
}

void TestPrivateFiles::faceFileNames()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QFETCH(QString, file);
    QCOMPARE(FaceFileName(name, number), file);
}

void TestPrivateFiles::longNamesAreCutOnACharacter_data()
{
    QTest::addColumn<QString>("name");
    // Every alignment of the cut against characters of one and two UTF-16
    // units (a pair of surrogates, which must not be cut apart).
    for (const TWideCharacter &kind : WideCharacters()) {
        for (int lead = 0; lead < 3; ++lead)
            QTest::addRow("%s after %d letters", kind.what, lead) << QString(lead, u'a') + kind.text.repeated(100);
    }
}

// A cut name is the longest whole-character beginning of the name, never
// half a character.
void TestPrivateFiles::longNamesAreCutOnACharacter()
{
    QFETCH(QString, name);
    const QString cut = SafeFileName(name);
    QVERIFY2(cut.isValidUtf16(), qPrintable(cut));
    QVERIFY(name.startsWith(cut));
    QVERIFY(cut.size() >= 63 && cut.size() <= 64);
    const QString file = FaceFileName(name, 2);
    QVERIFY(file.isValidUtf16());
    QCOMPARE(file, cut + QStringLiteral(" (2).png"));
}

// The first face keeps the plain name and the second gets (2), so the last one carries the limit
// itself as its number. Reaching it shows that numbering does not give out before a full pack is
// written.
void TestPrivateFiles::sameNamesAreNumberedToTheFaceLimit()
{
    QTemporaryDir library;
    const TFacePack shipped = PackF();
    TFacePack pack;
    pack.name = QStringLiteral("重名");
    for (qint64 i = 0; i < PackLimits::Faces; ++i) {
        // Takes the shipped faces round and round: if there were 3, i = 4 would use number 1. The
        // pack must hold at least one face, or the remainder would divide by zero.
        pack.faces.push_back(shipped.faces[size_t(i) % shipped.faces.size()]);
        pack.faces.back().name = QStringLiteral("爱你");
    }
    const TImportedPack imported = ImportPack(pack, library.path());
    QCOMPARE(imported.added, int(PackLimits::Faces));
    QCOMPARE(QFileInfo(imported.files.back()).fileName(), QStringLiteral("爱你 (%1).png").arg(PackLimits::Faces));
}

// planted is the path of a file to put in the way, or the word link for a dangling link. folder is
// the one the message must name, which is the blocked folder and not always the library: in the
// first row it is the parent.
void TestPrivateFiles::libraryFailuresSayWhy_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("reason");
    const QString blocked = QStringLiteral("路径上有一个文件挡住了文件夹");
    QTest::newRow("a file where Pictures should be") << "图片" << "图片" << blocked;
    QTest::newRow("a file where Tessmir should be") << "图片/Tessmir" << "图片/Tessmir" << blocked;
    QTest::newRow("a dangling Tessmir link") << "link" << "图片/Tessmir" << "那里有一个指向不存在的位置的符号链接";
}

void TestPrivateFiles::libraryFailuresSayWhy()
{
    QFETCH(QString, planted);
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    QTemporaryDir home;
    // The parent folder is made first unless the row plants a file under that very name.
    if (planted != QStringLiteral("图片"))
        QVERIFY(QDir(home.path()).mkdir("图片"));
    if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(home.filePath("nowhere"), home.filePath("图片/Tessmir")));
    else
        Touch(home.filePath(planted));
    // The form of arg with two strings fills both places in one pass, so a percent sign in the
    // path cannot be taken for a place to fill.
    QCOMPARE(ImportError(PackF(), home.filePath("图片/Tessmir")),
             QStringLiteral("无法创建文件夹 %1：%2").arg(home.filePath(folder), reason));
}

// The flag is set before the call, so the import has to look at it before it creates its first
// entry in the library.
void TestPrivateFiles::stoppedImportWritesNothing()
{
    QTemporaryDir library;
    const std::atomic<bool> stop{true};
    QVERIFY_THROWS_EXCEPTION(EImportStopped, ImportPack(PackF(), library.path(), &stop));
    QCOMPARE(EntriesOf(library.path()), QStringList());
}

void TestPrivateFiles::deadWritesAreRemovedLiveOnesKept()
{
    // What a library killed while it wrote its state leaves, against what a
    // live one is writing, and what is not a write of that file at all.
    QTemporaryDir data;
    const QString state = data.filePath(QStringLiteral("recent.json"));
    Touch(state, "old");
    const QString dead = state + QStringLiteral(".0123abcd.new");
    const QString live = state + QStringLiteral(".89abcdef.new");
    Touch(dead);
    Touch(live);
    const TDescriptor writer(::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC));
    QCOMPARE(::flock(writer.Get(), LOCK_EX | LOCK_NB), 0);
    Touch(state + QStringLiteral(".notahex.new"));
    Touch(data.filePath(QStringLiteral("favourites.json.0123abcd.new")));
    Touch(data.filePath(QStringLiteral("elsewhere")));
    QVERIFY(QFile::link(data.filePath(QStringLiteral("elsewhere")), state + QStringLiteral(".00000000.new")));
    QVERIFY(QDir().mkpath(state + QStringLiteral(".11111111.new")));

    RemoveDeadWrites(state);
    QCOMPARE(EntriesOf(data.path()),
             QStringList({QStringLiteral("elsewhere"), QStringLiteral("favourites.json.0123abcd.new"),
                          QStringLiteral("recent.json"), QStringLiteral("recent.json.00000000.new"),
                          QStringLiteral("recent.json.11111111.new"), QStringLiteral("recent.json.89abcdef.new"),
                          QStringLiteral("recent.json.notahex.new")}));
    QCOMPARE(ReadFile(state), QByteArray("old"));

    // A write of its own leaves nothing beside the file.
    QCOMPARE(WriteAtomically(state, "new"), QString());
    QCOMPARE(ReadFile(state), QByteArray("new"));
    QCOMPARE(EntriesOf(data.path()).size(), 7);
}

// The data folder is wherever HOME or XDG_DATA_HOME says: percent signs in
// its path stay where they are, and the state is written there.
void TestPrivateFiles::aStateFileInAFolderWithPercentSigns()
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("数据%1%2"));
    QVERIFY(QDir().mkpath(folder));
    const QString state = folder + QStringLiteral("/recent.json");
    QCOMPARE(WriteAtomically(state, "new"), QString());
    QCOMPARE(ReadFile(state), QByteArray("new"));
    QCOMPARE(EntriesOf(home.path()), QStringList{QStringLiteral("数据%1%2")});
    QCOMPARE(EntriesOf(folder), QStringList{QStringLiteral("recent.json")});
}

void TestPrivateFiles::whatStandsAtAStateLockIsLeftAlone_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("nothing") << "";
    QTest::newRow("a link to a file of the user's") << "link";
    QTest::newRow("a link to nowhere") << "dangling";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a pipe") << "pipe";
}

// The lock beside a state file is a plain file of its own, made private; a
// link or anything else at its name is neither followed nor waited on, and
// the change is still merged and written.
void TestPrivateFiles::whatStandsAtAStateLockIsLeftAlone()
{
    QFETCH(QString, planted);
    QTemporaryDir data;
    QTemporaryDir elsewhere;
    const QString state = data.filePath(QStringLiteral("favourites.json"));
    const QString lock = state + QStringLiteral(".lock");
    const QString users = elsewhere.filePath(QStringLiteral("theirs"));
    Touch(users, "the user's own");
    if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(users, lock));
    else if (planted == QLatin1String("dangling"))
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("made")), lock));
    else if (planted == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(lock));
    else if (planted == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    Touch(state, "{\"version\": 1, \"faces\": [\"一/甲.png\"]}");

    TStateFile file(data.path(), QStringLiteral("favourites.json"),
                    [] { return QDateTime(QDate(2026, 12, 20), QTime()); });
    QStringList messages;
    std::optional<QJsonObject> read;
    const TMerged merged = file.Merge(
        [](const QJsonObject &) { return true; },
        [&](const TOnDisk &onDisk) -> std::optional<QJsonObject> {
            read = onDisk.object;
            return QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("faces"), QStringLiteral("merged")}};
        },
        messages);
    QCOMPARE(merged, TMerged::Done);
    QCOMPARE(messages, QStringList());
    QVERIFY(read);
    QCOMPARE(read->value(QLatin1String("version")).toInt(), 1);
    QCOMPARE(ReadFile(state), QByteArray("{\"faces\":\"merged\",\"version\":1}"));
    QCOMPARE(ReadFile(users), QByteArray("the user's own"));
    QCOMPARE(EntriesOf(elsewhere.path()), QStringList{QStringLiteral("theirs")});
    QCOMPARE(EntriesOf(data.path()),
             QStringList({QStringLiteral("favourites.json"), QStringLiteral("favourites.json.lock")}));
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(lock).constData(), &status), 0);
    if (planted.isEmpty()) {
        QVERIFY(S_ISREG(status.st_mode));
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
    } else {
        QCOMPARE(S_ISLNK(status.st_mode), planted == QLatin1String("link") || planted == QLatin1String("dangling"));
    }
}

// No widgets are used, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_privatefiles.moc"
