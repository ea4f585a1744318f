// The importer: saving the faces of a pack that was read, and its window. The
// readers themselves are tried in tst_packreader.

#include "FaceLibrary.h"
#include "PackIndex.h"
#include "PackReader.h"
#include "TestFiles.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {

// One of the program's own packs, read.
TFacePack PackOf(char letter)
{
    // The pack is returned by value, so a test can rename it or cut its faces and leave other
    // tests' packs as they were.
    return ReadPack(Payload(letter));
}

} // namespace

// The import tests run ImportPack into a temporary folder and hold what it returns (folder, files,
// count of added faces) against what is then on disk. SafeFileName is also tried by itself. A slot
// ending in _data gives the rows for the slot it is named after, which runs once per row.
class TestImporter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void savesEveryFaceByteForByte();
    void importingTwiceChangesNothing();
    void usersOwnFilesAreNeverOverwritten();
    void sameNamesAreNumbered();
    void safeFileNames_data();
    void safeFileNames();
    void namesThatCleanAlikeStayApart_data();
    void namesThatCleanAlikeStayApart();
    void packFoldersStayInsideTheLibrary_data();
    void packFoldersStayInsideTheLibrary();
    void aLinkInPlaceOfAPackFolderIsNotWrittenThrough();
    void interruptedImportLeavesNothingBehind();
    void stopWhileWritingLeavesNothingOrTheWholePack();

private:
    // Filled by savesEveryFaceByteForByte, which ends by counting exactly two entries in it. A
    // test that imported here as well would upset that count, so the others make their own folder.
    QTemporaryDir library_;
};

void TestImporter::initTestCase()
{
    // When this fails, Qt Test skips the test functions, so none of them runs against a folder
    // that could not be made.
    QVERIFY(library_.isValid());
}

void TestImporter::savesEveryFaceByteForByte()
{
    for (const char letter : {'A', 'F'}) {
        const TFacePack pack = PackOf(letter);
        const TImportedPack imported = ImportPack(pack, library_.path());
        QCOMPARE(imported.folder, library_.filePath(pack.name));
        QCOMPARE(imported.added, int(pack.faces.size()));
        // Without QDir::Hidden the listing leaves out dot files, so a hidden file beside the faces
        // does not count.
        QCOMPARE(QDir(imported.folder).entryList(QDir::Files).size(), qsizetype(pack.faces.size()));
        // The returned files run parallel to the faces: files[i] is where faces[i] went, whatever
        // name it was given.
        for (size_t i = 0; i < pack.faces.size(); ++i)
            QCOMPARE(ReadFile(imported.files[qsizetype(i)]), pack.faces[i].png);
        QCOMPARE(QFileInfo(imported.files.front()).fileName(), pack.faces.front().name + QStringLiteral(".png"));
    }
    // The temporary folders went, and the packs' folders are readable like any other.
    QCOMPARE(QDir(library_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    // Others need the execute bit to enter a folder. One made for its owner alone and then renamed
    // into place would keep its narrow mode and fail here.
    QVERIFY(QFileInfo(library_.filePath(QStringLiteral("爱情男孩"))).permissions().testFlag(QFile::ExeOther));
}

void TestImporter::importingTwiceChangesNothing()
{
    QTemporaryDir home;
    const TFacePack pack = PackOf('K');
    const TImportedPack first = ImportPack(pack, home.path());
    const QStringList before = EntriesBelow(home.path());
    const QDateTime written = QFileInfo(first.files.front()).lastModified();
    const TImportedPack second = ImportPack(pack, home.path());
    // Nothing new was written, yet the result still names the file of each face, as the next check
    // shows.
    QCOMPARE(second.added, 0);
    QCOMPARE(second.files, first.files);
    QCOMPARE(EntriesBelow(home.path()), before);
    // A face rewritten in place under its old name would leave the list of entries unchanged; its
    // time of change gives that away.
    QCOMPARE(QFileInfo(first.files.front()).lastModified(), written);
}

void TestImporter::usersOwnFilesAreNeverOverwritten()
{
    QTemporaryDir home;
    const TFacePack pack = PackOf('K');
    const QString folder = home.filePath(pack.name);
    QVERIFY(QDir().mkpath(folder));
    const QString mine = folder + QLatin1Char('/') + pack.faces[0].name + QStringLiteral(".png");
    // The name of the first face is taken by a file with other contents, so a matching name alone
    // must not pass for a face already imported.
    WriteFile(mine, "my own picture");
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere.png"));
    WriteFile(elsewhere, "not to be touched");
    const QString link = folder + QLatin1Char('/') + pack.faces[1].name + QStringLiteral(".png");
    // The name of the second face is taken by a link. Opening it for writing would change
    // elsewhere.png, outside the pack's folder.
    QVERIFY(QFile::link(elsewhere, link));

    const TImportedPack imported = ImportPack(pack, home.path());
    QCOMPARE(ReadFile(mine), QByteArray("my own picture"));
    QCOMPARE(ReadFile(elsewhere), QByteArray("not to be touched"));
    // The number goes before the extension, so the file still ends in .png.
    QCOMPARE(imported.files[0], folder + QLatin1Char('/') + pack.faces[0].name + QStringLiteral(" (2).png"));
    QCOMPARE(imported.files[1], folder + QLatin1Char('/') + pack.faces[1].name + QStringLiteral(" (2).png"));
    QCOMPARE(ReadFile(imported.files[0]), pack.faces[0].png);
    // The two faces that had to move aside count as added like the rest.
    QCOMPARE(imported.added, int(pack.faces.size()));

    const QStringList before = EntriesBelow(home.path());
    // The second import has to know its own " (2)" files again. If it looked at the plain names
    // alone, it would find them taken and go on to " (3)".
    QCOMPARE(ImportPack(pack, home.path()).added, 0);
    QCOMPARE(EntriesBelow(home.path()), before);
}

void TestImporter::sameNamesAreNumbered()
{
    QTemporaryDir home;
    const TFacePack shipped = PackOf('F');
    TFacePack pack;
    pack.name = QStringLiteral("重名");
    for (int i = 0; i < 3; ++i) {
        pack.faces.push_back(shipped.faces[size_t(i)]);
        pack.faces.back().name = QStringLiteral("爱你");
    }
    const TImportedPack imported = ImportPack(pack, home.path());
    QStringList names;
    // The files come in the pack's order, so the first of the three faces keeps the plain name and
    // the later two get 2 and 3.
    for (const QString &file : imported.files)
        names << QFileInfo(file).fileName();
    QCOMPARE(names, QStringList({"爱你.png", "爱你 (2).png", "爱你 (3).png"}));
}

void TestImporter::safeFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "帅气" << "帅气";
    QTest::newRow("separators") << "a/b\\c" << "a_b_c";
    QTest::newRow("hidden") << "..bashrc" << "bashrc";
    // Control characters are dropped, whereas separators become underscores: the tab and the
    // delete character leave no trace between or after the letters.
    QTest::newRow("control characters") << "a\tb\x7f" << "ab";
    QTest::newRow("blanks around") << "  爱你  " << "爱你";
    // A name of nothing but dots and blanks cleans to nothing, and a stock name stands in, so the
    // result is not empty.
    QTest::newRow("nothing left") << " . " << "表情";
    QTest::newRow("dot") << "." << "表情";
    QTest::newRow("dot dot") << ".." << "表情";
    QTest::newRow("dot blank dot dot") << ". .." << "表情";
    QTest::newRow("dot blank dot") << ". ." << "表情";
    QTest::newRow("blank before the dot") << " .bashrc" << "bashrc";
    // Dots and blanks alternate here, so one pass for each kind is not enough: stripping goes on
    // until something else comes first.
    QTest::newRow("dots and blanks, then a name") << ". . .a" << "a";
    QTest::newRow("ideographic blank before the dot") << QStringLiteral("\u3000.a") << "a";
    // The limit is 64 UTF-16 units, QString's own measure, not bytes.
    QTest::newRow("long") << QString(100, QLatin1Char('x')) << QString(64, QLatin1Char('x'));
    // The emoji takes two units, the 64th and 65th. A plain cut at 64 would keep half of it, so
    // the whole character goes and 63 remain.
    QTest::newRow("pair not split") << QString(63, QLatin1Char('x')) + QStringLiteral("😀z")
                                    << QString(63, QLatin1Char('x'));
}

void TestImporter::safeFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(SafeFileName(name), safe);
}

void TestImporter::namesThatCleanAlikeStayApart_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("a blank in front") << "爱你" << " 爱你";
    QTest::newRow("a dot in front") << "爱你" << ".爱你";
    // The names differ in their 65th character alone, which the cut at 64 takes away.
    QTest::newRow("the same first 64 characters") << QString(64, QChar(u'爱')) + QStringLiteral("一")
                                                  << QString(64, QChar(u'爱')) + QStringLiteral("二");
    // A name put into a template by one arg() call after another would have its own %1 and %2
    // filled in by the later calls.
    QTest::newRow("percent signs") << "爱%1%2" << " 爱%1%2";
}

void TestImporter::namesThatCleanAlikeStayApart()
{
    // Two packs never share a folder because their names clean to the same
    // file name; importing either again still finds its own.
    QFETCH(QString, first);
    QFETCH(QString, second);
    // The row proves something only if both names really clean to the same text.
    QVERIFY(SafeFileName(first) == SafeFileName(second));
    QTemporaryDir home;
    TFacePack one = PackOf('A');
    one.name = first;
    TFacePack other = PackOf('K');
    other.name = second;
    const TImportedPack a = ImportPack(one, home.path());
    const TImportedPack b = ImportPack(other, home.path());
    QVERIFY(a.folder != b.folder);
    QCOMPARE(QFileInfo(b.folder).absolutePath(), QFileInfo(a.folder).absolutePath());
    // The pack imported first holds the plain name, so the second gets the number.
    QCOMPARE(QFileInfo(b.folder).fileName(), SafeFileName(second) + QStringLiteral(" (2)"));
    QCOMPARE(b.added, int(other.faces.size()));
    QCOMPARE(QDir(a.folder).entryList(QDir::Files).size(), qsizetype(one.faces.size()));
    QCOMPARE(QDir(b.folder).entryList(QDir::Files).size(), qsizetype(other.faces.size()));
    // The index keeps the name as it was given, before cleaning, so the two packs can still be
    // told apart.
    QCOMPARE(ReadPackIndex(a.folder).index.name, first);
    QCOMPARE(ReadPackIndex(b.folder).index.name, second);
    // The plain folder belongs to the other pack, so this import has to pass it by and settle on
    // the numbered one, adding nothing.
    const TImportedPack again = ImportPack(other, home.path());
    QCOMPARE(again.folder, b.folder);
    QCOMPARE(again.added, 0);
    QCOMPARE(ImportPack(one, home.path()).folder, a.folder);
}

void TestImporter::packFoldersStayInsideTheLibrary_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("face");
    // Taking off one dot and then the blank would leave "..", the folder above the library. In the
    // next row the same steps leave ".", the library itself.
    QTest::newRow("the folder above") << ". .." << "笑";
    QTest::newRow("the library itself") << ". ." << "笑";
    QTest::newRow("a hidden face") << "爱你" << ". .a";
    QTest::newRow("a face named for the folder above") << "爱你" << "..";
}

void TestImporter::packFoldersStayInsideTheLibrary()
{
    QFETCH(QString, name);
    QFETCH(QString, face);
    QTemporaryDir home;
    // The library is one level below the temporary folder and does not exist yet, so anything that
    // escapes upwards shows up beside it.
    const QString library = home.filePath(QStringLiteral("Tessmir"));
    TFacePack pack = PackOf('A');
    pack.name = name;
    pack.faces.resize(1);
    pack.faces[0].name = face;
    const TImportedPack imported = ImportPack(pack, library);
    // Only the library's folder is beside it, and the pack's folder in it.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Tessmir")});
    QCOMPARE(QFileInfo(imported.folder).absolutePath(), library);
    QVERIFY(!QFileInfo(imported.folder).fileName().startsWith(QLatin1Char('.')));
    QCOMPARE(QFileInfo(imported.files[0]).absolutePath(), imported.folder);
    QVERIFY(!QFileInfo(imported.files[0]).fileName().startsWith(QLatin1Char('.')));
    // The index lists the face, and reads back sound, names and all.
    const TReadIndex index = ReadPackIndex(imported.folder);
    QCOMPARE(index.state, TIndexState::Sound);
    QCOMPARE(index.index.faces.size(), size_t(1));
    // The cleaning touches the file name alone; the index still holds the face's name as given,
    // even when that is "..".
    QCOMPARE(index.index.faces[0].name, face);
}

void TestImporter::aLinkInPlaceOfAPackFolderIsNotWrittenThrough()
{
    QTemporaryDir home;
    const QString documents = home.filePath(QStringLiteral("Documents"));
    const QString library = home.filePath(QStringLiteral("Tessmir"));
    QVERIFY(QDir().mkpath(documents) && QDir().mkpath(library));
    const TFacePack pack = PackOf('K');
    // The link bears the pack's own name and leads to a real, empty folder, which would look like
    // a fitting place for the faces to anyone following it.
    QVERIFY(QFile::link(documents, library + QLatin1Char('/') + pack.name));
    const TImportedPack imported = ImportPack(pack, library);
    QCOMPARE(QDir(documents).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // The link counts as a name already taken, so the pack moves on to the next number.
    QCOMPARE(imported.folder, library + QLatin1Char('/') + pack.name + QStringLiteral(" (2)"));
    QCOMPARE(imported.added, int(pack.faces.size()));
    QCOMPARE(ReadFile(imported.files[0]), pack.faces[0].png);
}

void TestImporter::interruptedImportLeavesNothingBehind()
{
    // A file-size limit below a face's size makes its write fail. The faces
    // are written on several threads, and more than one of them fails: what
    // is said is always the first face that failed, in the pack's order.
    // Many rounds, so that every order the threads can finish in comes by.
    const TFacePack pack = PackOf('F');
    constexpr qint64 Limit = 1024;
    const auto first = std::find_if(pack.faces.begin(), pack.faces.end(),
                                    [](const TFace &face) { return face.png.size() > Limit; });
    QVERIFY(first != pack.faces.end());
    // At least three faces are over the limit, so several writes can fail in one import and
    // compete to be reported.
    QVERIFY(std::count_if(first, pack.faces.end(), [](const TFace &face) { return face.png.size() > Limit; }) > 2);
    // The leading slash ties the match to the whole file name, so a longer name with the same
    // ending does not pass.
    const QString firstFile = QLatin1Char('/') + SafeFileName(first->name) + QStringLiteral(".png");
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
    // import can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (int round = 0; round < 20; ++round) {
        QTemporaryDir home;
        struct rlimit small = saved;
        // Lowering the soft limit alone lets it be raised again afterwards; a lowered hard limit
        // could not be undone without privileges.
        small.rlim_cur = Limit;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString message;
        try {
            ImportPack(pack, home.path());
        } catch (const EImportError &error) {
            message = QString::fromUtf8(error.what());
        }
        // The limit holds for the whole process, so it is lifted before the checks, which may
        // return from the function early. If nothing was thrown, the message is empty and the next
        // check fails.
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY2(message.contains(QStringLiteral("文件太大")), qPrintable(message));
        QVERIFY2(message.contains(firstFile), qPrintable(message));
        QCOMPARE(EntriesBelow(home.path()), QStringList());
    }
    std::signal(SIGXFSZ, previous);
}

void TestImporter::stopWhileWritingLeavesNothingOrTheWholePack()
{
    // The program is asked to end while the faces are being written: the
    // moment the first face is in the staging folder, from another thread.
    // The import then either stops with nothing left or, if it got there
    // first, is whole; never a pack folder missing faces. Which comes first
    // is the machine's to say, so the rounds go on until a stop has landed
    // in one; the guard only ends a machine that never lets one in.
    const TFacePack pack = PackOf('A');
    const QDeadlineTimer guard(60000);
    int stopped = 0;
    // Ten rounds run in any case. After that, more follow while no stop has landed and the minute
    // on the guard is not over.
    for (int round = 0; round < 10 || (stopped == 0 && !guard.hasExpired()); ++round) {
        QTemporaryDir home;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread asker([&] {
            while (!done && !stop) {
                for (const QString &entry : EntriesBelow(home.path()))
                    if (entry.startsWith(QLatin1Char('.')) && entry.endsWith(QLatin1String(".png")))
                        stop = true;
            }
        });
        bool stoppedHere = false;
        try {
            ImportPack(pack, home.path(), &stop);
        } catch (const EImportStopped &) {
            stoppedHere = true;
        }
        // If the import finished before a staged face was seen, this is what ends the other
        // thread's loop; without it join() could wait forever.
        done = true;
        // The thread uses this round's folder and flags by reference, so it must be over before
        // they go, and before a failed check can return.
        asker.join();
        const QStringList left = EntriesBelow(home.path());
        if (stoppedHere) {
            ++stopped;
            QCOMPARE(left, QStringList());
        } else {
            // The list also holds folders and whatever else was written, so just the pictures are
            // counted.
            QCOMPARE(left.filter(QStringLiteral(".png")).size(), qsizetype(pack.faces.size()));
        }
    }
    // Without a stopped round, the check that nothing is left behind would not have run at all.
    QVERIFY(stopped > 0);
}

QTEST_MAIN(TestImporter)
#include "tst_importer.moc"
