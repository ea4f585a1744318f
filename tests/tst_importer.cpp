// The importer: saving the faces of a pack that was read, and its window. The
// readers themselves are tried in tst_packreader.

#include "FaceLibrary.h"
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
    return ReadPack(Payload(letter));
}

} // namespace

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
    void interruptedImportLeavesNothingBehind();
    void stopWhileWritingLeavesNothingOrTheWholePack();

private:
    QTemporaryDir library_;
};

void TestImporter::initTestCase()
{
    QVERIFY(library_.isValid());
}

void TestImporter::savesEveryFaceByteForByte()
{
    for (const char letter : {'A', 'F'}) {
        const TFacePack pack = PackOf(letter);
        const TImportedPack imported = ImportPack(pack, library_.path());
        QCOMPARE(imported.folder, library_.filePath(pack.name));
        QCOMPARE(imported.added, int(pack.faces.size()));
        QCOMPARE(QDir(imported.folder).entryList(QDir::Files).size(), qsizetype(pack.faces.size()));
        for (size_t i = 0; i < pack.faces.size(); ++i)
            QCOMPARE(ReadFile(imported.files[qsizetype(i)]), pack.faces[i].png);
        QCOMPARE(QFileInfo(imported.files.front()).fileName(), pack.faces.front().name + QStringLiteral(".png"));
    }
    // The temporary folders went, and the packs' folders are readable like any other.
    QCOMPARE(QDir(library_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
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
    QCOMPARE(second.added, 0);
    QCOMPARE(second.files, first.files);
    QCOMPARE(EntriesBelow(home.path()), before);
    QCOMPARE(QFileInfo(first.files.front()).lastModified(), written);
}

void TestImporter::usersOwnFilesAreNeverOverwritten()
{
    QTemporaryDir home;
    const TFacePack pack = PackOf('K');
    const QString folder = home.filePath(pack.name);
    QVERIFY(QDir().mkpath(folder));
    const QString mine = folder + QLatin1Char('/') + pack.faces[0].name + QStringLiteral(".png");
    WriteFile(mine, "my own picture");
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere.png"));
    WriteFile(elsewhere, "not to be touched");
    const QString link = folder + QLatin1Char('/') + pack.faces[1].name + QStringLiteral(".png");
    QVERIFY(QFile::link(elsewhere, link));

    const TImportedPack imported = ImportPack(pack, home.path());
    QCOMPARE(ReadFile(mine), QByteArray("my own picture"));
    QCOMPARE(ReadFile(elsewhere), QByteArray("not to be touched"));
    QCOMPARE(imported.files[0], folder + QLatin1Char('/') + pack.faces[0].name + QStringLiteral(" (2).png"));
    QCOMPARE(imported.files[1], folder + QLatin1Char('/') + pack.faces[1].name + QStringLiteral(" (2).png"));
    QCOMPARE(ReadFile(imported.files[0]), pack.faces[0].png);
    QCOMPARE(imported.added, int(pack.faces.size()));

    const QStringList before = EntriesBelow(home.path());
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
    QTest::newRow("control characters") << "a\tb\x7f" << "ab";
    QTest::newRow("blanks around") << "  爱你  " << "爱你";
    QTest::newRow("nothing left") << " . " << "表情";
    QTest::newRow("long") << QString(100, QLatin1Char('x')) << QString(64, QLatin1Char('x'));
    QTest::newRow("pair not split") << QString(63, QLatin1Char('x')) + QStringLiteral("😀z")
                                    << QString(63, QLatin1Char('x'));
}

void TestImporter::safeFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(SafeFileName(name), safe);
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
    QVERIFY(std::count_if(first, pack.faces.end(), [](const TFace &face) { return face.png.size() > Limit; }) > 2);
    const QString firstFile = QLatin1Char('/') + SafeFileName(first->name) + QStringLiteral(".png");
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (int round = 0; round < 20; ++round) {
        QTemporaryDir home;
        struct rlimit small = saved;
        small.rlim_cur = Limit;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString message;
        try {
            ImportPack(pack, home.path());
        } catch (const EImportError &error) {
            message = QString::fromUtf8(error.what());
        }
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
        done = true;
        asker.join();
        const QStringList left = EntriesBelow(home.path());
        if (stoppedHere) {
            ++stopped;
            QCOMPARE(left, QStringList());
        } else {
            QCOMPARE(left.filter(QStringLiteral(".png")).size(), qsizetype(pack.faces.size()));
        }
    }
    QVERIFY(stopped > 0);
}

QTEST_MAIN(TestImporter)
#include "tst_importer.moc"
