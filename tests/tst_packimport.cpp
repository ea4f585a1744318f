// From a click on a pack to its faces in the pictures folder, as on a desktop
// with no chat client: the real main window, the desktop's real opener
// (xdg-open), and the pack types and importer entry the program installs,
// registered in a private data folder. Nothing stands in for the importer.

#include "FaceFiles.h"
#include "FaceLibrary.h"
#include "LibraryInstance.h"
#include "PackIndex.h"
#include "PrivateDesktop.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <unistd.h>

class TestPackImport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void desktopChoosesTheImporter_data();
    void desktopChoosesTheImporter();
    void clickEndsWithThePacksFacesInPictures_data();
    void clickEndsWithThePacksFacesInPictures();
    void pathsWithEveryCharacterGoThereAndBack();
    void refusedPackIsAnsweredByTheBoxsButton_data();
    void refusedPackIsAnsweredByTheBoxsButton();

private:
    std::unique_ptr<TPrivateDesktop> desktop_;
    QTemporaryDir install_;
    std::unique_ptr<TFmain> window_;
};

namespace {

QString Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(HangGuard);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Whether the running library has dealt with every start before this one:
// it takes starts one at a time, and answers this one, which only asks it to
// show itself, once those before it are done.
bool LibraryCaughtUp()
{
    const QDeadlineTimer deadline(HangGuard);
    do {
        TLibraryInstance start(DefaultFaceLibrary());
        if (start.First())
            return false;
        if (start.HandOver(QString()))
            return true;
    } while (!deadline.hasExpired());
    return false;
}

// The library windows showing the pack of that name.
QStringList ImporterWindows(const QString &pack)
{
    const QString windows = Run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--name"),
                                 QStringLiteral("^%1 - Tessmir 表情库$").arg(pack)});
    return windows.isEmpty() ? QStringList() : windows.split(QLatin1Char('\n'));
}

} // namespace

void TestPackImport::initTestCase()
{
    QVERIFY(install_.isValid());
    desktop_ = std::make_unique<TPrivateDesktop>(TPrivateDesktop::PacksToImporter, QStringLiteral(TESSMIR_IMPORTER_DIR));
    desktop_->Apply();

    TDesktop desktop;
    desktop.SystemDirectory = [this] { return install_.path(); };
    window_ = std::make_unique<TFmain>(desktop);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
}

void TestPackImport::cleanupTestCase()
{
    for (const QString &window : ImporterWindows(QStringLiteral(".*"))) {
        const int process = Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), window}).toInt();
        if (process > 0)
            ::kill(process, SIGTERM);
    }
    // Each library's opener ends with it.
    AWAIT(OpenersRunning() == 0);
    window_.reset();
}

void TestPackImport::desktopChoosesTheImporter_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("type");
    QTest::newRow(".eip") << "tessmir.eip" << "application/vnd.tessmir.face-package";
    QTest::newRow(".cfc") << "tessmir.cfc" << "application/vnd.tessmir.face-collection";
}

void TestPackImport::desktopChoosesTheImporter()
{
    QFETCH(QString, file);
    QFETCH(QString, type);
    // The .eip is an OLE2 document underneath, which the desktop would
    // otherwise take it for.
    const QString path = desktop_->Home() + QLatin1Char('/') + file;
    WriteFile(path, Payload(file.endsWith(QLatin1String("eip")) ? 'A' : 'B'));
    QCOMPARE(Run("xdg-mime", {"query", "filetype", path}), type);
    QCOMPARE(Run("xdg-mime", {"query", "default", type}), QStringLiteral("org.tessmir.Tessmir.Import.desktop"));
    QFile::remove(path);
}

void TestPackImport::clickEndsWithThePacksFacesInPictures_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<char>("letter");
    QTest::newRow("pack 1") << "SpeedButton1" << 'A';
    QTest::newRow("pack 6") << "SpeedButton6" << 'F';
}

void TestPackImport::clickEndsWithThePacksFacesInPictures()
{
    QFETCH(QString, button);
    QFETCH(char, letter);
    const TFacePack pack = ReadPack(Payload(letter));
    const QString folder = desktop_->Home() + QStringLiteral("/Pictures/Tessmir/") + pack.name;
    auto *packButton = window_->findChild<QToolButton *>(button);

    QTest::mouseClick(packButton, Qt::LeftButton);
    AWAIT(ImporterWindows(pack.name).size() == 1);
    QCOMPARE(FilesIn(folder), FacesOf(pack));
    QCOMPARE(ReadPackIndex(folder).index.faces.size(), pack.faces.size());

    // A second click hands the same pack over again, to the library that
    // runs already; it adds nothing and opens no second window. A second
    // library would keep its opener running.
    QTest::mouseClick(packButton, Qt::LeftButton);
    AWAIT(OpenersRunning() == 1);
    QVERIFY(LibraryCaughtUp());
    QCOMPARE(ImporterWindows(QStringLiteral(".*")).size(), 1);
    QCOMPARE(FilesIn(folder), FacesOf(pack));
    QCOMPARE(QDir(desktop_->Home() + QStringLiteral("/Pictures/Tessmir")).entryList(QDir::AllEntries | QDir::Hidden |
                                                                                   QDir::NoDotAndDotDot),
             QDir(desktop_->Home() + QStringLiteral("/Pictures/Tessmir")).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
}

// An install folder and a home whose names hold what file names may: blanks,
// the characters addresses give meaning to, Chinese and a line feed. The pack
// reaches the importer, the faces the pictures folder in that home, and the
// importer's folder button hands that folder back to the desktop.
void TestPackImport::pathsWithEveryCharacterGoThereAndBack()
{
    const QString odd = QStringLiteral(" #%?&;'\"$表情\n包 %41");
    QTemporaryDir base;
    const QString runtime = base.path() + QStringLiteral("/运行") + odd;
    const QString home = base.path() + QStringLiteral("/家") + odd;
    QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(home));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray savedHome = qgetenv("HOME"), savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    const TFacePack pack = ReadPack(Payload('G'));
    const QString folder = home + QStringLiteral("/Pictures/Tessmir/") + pack.name;
    {
        // The desktop's own install folder and opener.
        TFmain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, HangGuard));
        QCOMPARE(SysDir, runtime);
        QTest::mouseClick(window.findChild<QToolButton *>(QStringLiteral("SpeedButton7")), Qt::LeftButton);
        AWAIT(ImporterWindows(pack.name).size() == 1);
        QCOMPARE(FilesIn(folder), FacesOf(pack));

        const QString importer = ImporterWindows(pack.name).first();
        Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), importer});
        Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+o")});
        AWAIT(desktop_->Handed("folders") == QStringList{folder});
        QVERIFY(window.close());
        // No pack is left; what live processes keep there is theirs.
        QCOMPARE(QDir(runtime).entryList({QStringLiteral("*.eip"), QStringLiteral("*.cfc")}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }
    qputenv("HOME", savedHome);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

void TestPackImport::refusedPackIsAnsweredByTheBoxsButton_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("Enter") << "Return";
    QTest::newRow("Esc") << "Escape";
    QTest::newRow("Space on the OK button") << "space";
}

// The real importer, given a pack cut short: it says why in a box of its
// own, and the box's own button ends it, having written nothing.
void TestPackImport::refusedPackIsAnsweredByTheBoxsButton()
{
    QFETCH(QString, key);
    QTemporaryDir packs;
    const QString pack = packs.filePath(QStringLiteral("tessmir.cfc"));
    WriteFile(pack, Payload('C').left(1000));
    // A faces folder of its own, so that this importer is the library and
    // not a hand-over to a library an earlier case left open.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    QProcess importer;
    importer.setProcessEnvironment(environment);
    importer.start(QStringLiteral(TESSMIR_IMPORTER_DIR "/tessmir-import"), {pack});
    QVERIFY(importer.waitForStarted(HangGuard));
    QString box;
    AWAIT(!(box = Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--pid"), QString::number(importer.processId())}))
               .isEmpty());
    Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), box.section('\n', 0, 0)});
    Run(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
    QVERIFY(importer.waitForFinished(HangGuard));
    QCOMPARE(importer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(importer.exitCode(), 1);
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("Pictures/Tessmir/")) + ReadPack(Payload('C')).name));
}

QTEST_MAIN(TestPackImport)
#include "tst_packimport.moc"
