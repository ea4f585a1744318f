// Hands a pack to the desktop's real opener (xdg-open) and checks that the
// program registered for the pack's type receives its path. The handler, its
// MIME type and the default-application choice are private to the test.

#include "Umain.h"
#include "Waits.h"
#include "WebBrowser.h"
#include "WindowTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

class TestDesktopOpener : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void packReachesTheRegisteredHandler();
    void noHandlerForThePackTypeHangsNothing();
    void newWindowAddressReachesTheDesktopsBrowser();

private:
    QTemporaryDir home_;
    QString handedOver_;
};

namespace {

// How long the X server, the opener and the handlers it starts may take: each
// is a process of its own, which a loaded machine may keep waiting for long.
// Only a hang guard; every wait ends as soon as what it waits for is there.
constexpr int DesktopWait = HangGuard;

// The processes this one started that have not been reaped: an opener the
// window still waits for is one.
int ChildrenLeft()
{
    const QByteArray me = QByteArray::number(::getpid());
    int children = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
        children += stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1) == me;
    }
    return children;
}

// The desktop's own opener, with a private install directory.
TDesktop RealDesktopIn(const QTemporaryDir &installDirectory)
{
    TDesktop desktop;
    desktop.SystemDirectory = [path = installDirectory.path()] { return path; };
    return desktop;
}

} // namespace

void TestDesktopOpener::initTestCase()
{
    QVERIFY(home_.isValid());
    const QDir home(home_.path());
    QVERIFY(home.mkpath("data/mime/packages") && home.mkpath("data/applications") && home.mkpath("config"));
    handedOver_ = home.filePath("handed-over.txt");

    // The pack types as the program installs them, and one private type
    // that claims .eip files more strongly and has no handler at all.
    QVERIFY(QFile::copy(QStringLiteral(TESSMIR_SOURCE_DIR "/resources/mime/org.tessmir.Tessmir.xml"),
                        home.filePath("data/mime/packages/org.tessmir.Tessmir.xml")));
    WriteFile(home.filePath("data/mime/packages/x-tessmir-test.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"application/x-tessmir-test-unhandled\">\n"
              "    <comment>nobody's type</comment>\n"
              "    <glob pattern=\"*.eip\" weight=\"90\"/>\n"
              "  </mime-type>\n"
              "</mime-info>\n");
    const QString handler = home.filePath("handler.sh");
    WriteFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(handedOver_) + "'\n");
    QVERIFY(QFile::setPermissions(handler, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    WriteFile(home.filePath("data/applications/tessmir-test-handler.desktop"),
              "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + QFile::encodeName(handler) +
                  " %f\nMimeType=application/vnd.tessmir.face-collection;\n");
    // The user's own web browser, for the addresses of pages that open windows.
    WriteFile(home.filePath("data/applications/tessmir-test-browser.desktop"),
              "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + QFile::encodeName(handler) +
                  " %u\nMimeType=x-scheme-handler/https;\n");
    WriteFile(home.filePath("config/mimeapps.list"),
              "[Default Applications]\napplication/vnd.tessmir.face-collection=tessmir-test-handler.desktop\n"
              "x-scheme-handler/https=tessmir-test-browser.desktop\n");

    QCOMPARE(QProcess::execute("update-mime-database", {home.filePath("data/mime")}), 0);
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    // The machine's own applications and choices stay out of sight, and the
    // opener's last resort, a web browser, is one that records and declines.
    const QString browser = home.filePath("browser.sh");
    WriteFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(home.filePath("browser.txt")) +
                           "'\nexit 1\n");
    QVERIFY(QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(home.filePath("nothing")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home.filePath("nothing")));
    qputenv("BROWSER", QFile::encodeName(browser));
}

void TestDesktopOpener::packReachesTheRegisteredHandler()
{
    QTemporaryDir installDirectory;
    TFmain window(RealDesktopIn(installDirectory));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, DesktopWait));

    QTest::mouseClick(window.findChild<QToolButton *>("SpeedButton2"), Qt::LeftButton);
    const QString pack = installDirectory.filePath("tessmir.cfc");
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(handedOver_).endsWith('\n'), DesktopWait);
    const QString handed = QFile::decodeName(ReadFile(handedOver_).chopped(1));
    QVERIFY2(IsHandOverOf(handed, pack), qPrintable(handed));
    QCOMPARE(ReadFile(handed), Payload('B'));
}

// Nothing is registered for .eip files here: the opener gives up on its own,
// the window says where the pack is and how to import it by hand, and goes
// on installing and closes as ever.
void TestDesktopOpener::noHandlerForThePackTypeHangsNothing()
{
    QTemporaryDir installDirectory;
    TFmain window(RealDesktopIn(installDirectory));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, DesktopWait));
    const QByteArray before = ReadFile(handedOver_);
    TMessageBoxCatcher boxes;

    QTest::mouseClick(window.findChild<QToolButton *>("SpeedButton1"), Qt::LeftButton);
    QCOMPARE(ReadFile(installDirectory.filePath("tessmir.eip")), Payload('A'));
    QTest::mouseClick(window.findChild<QToolButton *>("SpeedButton3"), Qt::LeftButton);
    const QString pack = installDirectory.filePath("tessmir.cfc");
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(handedOver_).count('\n'), before.count('\n') + 1, DesktopWait);
    QVERIFY(IsHandOverOf(QFile::decodeName(ReadFile(handedOver_).mid(before.size()).chopped(1)), pack));

    // Once both openers have ended and the window has heard how, every box
    // it was to show is up, and the catcher closes each before the next
    // turn of the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(ChildrenLeft() == 0 && !boxes.shown.isEmpty(), DesktopWait);
    QCoreApplication::processEvents();
    QCOMPARE(boxes.shown.size(), 1);
    // The opener offered it to a web browser last, and found only the test's.
    QVERIFY(ReadFile(home_.filePath("browser.txt")).contains("tessmir-a-"));
    const QString eip = QDir(installDirectory.path()).entryList({"tessmir-a-*.eip"}).value(0);
    QVERIFY(!eip.isEmpty());
    QCOMPARE(boxes.shown[0].text,
             QStringLiteral("表情包已经保存在 %1，但没有程序接收它。").arg(installDirectory.filePath(eip)));
    QVERIFY2(boxes.shown[0].informative.contains(QStringLiteral("tessmir-import '%1'").arg(installDirectory.filePath(eip))),
             qPrintable(boxes.shown[0].informative));

    QVERIFY(window.close());
    QVERIFY(!QFile::exists(installDirectory.filePath("tessmir.eip")));
    QVERIFY(!QFile::exists(pack));
}

// The browsers' real host: what a page opens in a new window reaches the
// user's own browser, as the desktop has it.
void TestDesktopOpener::newWindowAddressReachesTheDesktopsBrowser()
{
    const QByteArray before = ReadFile(handedOver_);
    DesktopBrowserHost().OpenExternal(QUrl(QStringLiteral("https://www.tessmir.example/elsewhere.htm")));
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(handedOver_), before + "https://www.tessmir.example/elsewhere.htm\n", DesktopWait);
}

QTEST_MAIN(TestDesktopOpener)
#include "tst_desktopopener.moc"
