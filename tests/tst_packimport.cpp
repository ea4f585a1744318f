// From a click on a pack to its faces in the pictures folder, as on a desktop
// with no chat client: the real main window, the desktop's real opener
// (xdg-open), and the pack types and importer entry the program installs,
// registered in a private data folder. Nothing stands in for the importer.

#include "FaceFiles.h"
#include "PackIndex.h"
#include "Umain.h"
#include "WindowTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>

class TestPackImport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void desktopChoosesTheImporter_data();
    void desktopChoosesTheImporter();
    void clickEndsWithThePacksFacesInPictures_data();
    void clickEndsWithThePacksFacesInPictures();

private:
    QTemporaryDir home_;
    QTemporaryDir install_;
    std::unique_ptr<TFmain> window_;
};

namespace {

QString Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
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
    QVERIFY(home_.isValid() && install_.isValid());
    const QDir home(home_.path());
    QVERIFY(home.mkpath("config") && home.mkpath("runtime"));
    QVERIFY(QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(RegisterPackTypes(home.filePath("data"), QStringLiteral(TESSMIR_SOURCE_DIR)));

    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath("runtime")));
    qputenv("PATH", TESSMIR_IMPORTER_DIR ":" + qgetenv("PATH"));

    TDesktop desktop;
    desktop.SystemDirectory = [this] { return install_.path(); };
    window_ = std::make_unique<TFmain>(desktop);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestPackImport::cleanupTestCase()
{
    for (const QString &window : ImporterWindows(QStringLiteral(".*"))) {
        const int process = Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), window}).toInt();
        if (process > 0)
            ::kill(process, SIGTERM);
    }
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
    const QString path = home_.filePath(file);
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
    const QString folder = home_.filePath(QStringLiteral("Pictures/Tessmir/") + pack.name);
    auto *packButton = window_->findChild<QToolButton *>(button);

    QTest::mouseClick(packButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ImporterWindows(pack.name).size(), 1, 30000);
    QCOMPARE(FilesIn(folder), FacesOf(pack));
    QCOMPARE(ReadPackIndex(folder).index.faces.size(), pack.faces.size());

    // A second click hands the same pack over again, to the library that
    // runs already; it adds nothing and opens no second window.
    QTest::mouseClick(packButton, Qt::LeftButton);
    QTest::qWait(3000);
    QCOMPARE(ImporterWindows(QStringLiteral(".*")).size(), 1);
    QCOMPARE(FilesIn(folder), FacesOf(pack));
    QCOMPARE(QDir(home_.filePath(QStringLiteral("Pictures/Tessmir"))).entryList(QDir::AllEntries | QDir::Hidden |
                                                                                   QDir::NoDotAndDotDot),
             QDir(home_.filePath(QStringLiteral("Pictures/Tessmir"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
}

QTEST_MAIN(TestPackImport)
#include "tst_packimport.moc"
