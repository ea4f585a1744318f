// Hands a pack to the desktop's real opener (xdg-open) and checks that the
// program registered for the pack's type receives its path. The handler, its
// MIME type and the default-application choice are private to the test.

#include "PrivateDesktop.h"
#include "Umain.h"
#include "WebBrowser.h"
#include "WindowTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

class TestDesktopOpener : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void packReachesTheRegisteredHandler();
    void noHandlerForThePackTypeHangsNothing();
    void newWindowAddressReachesTheDesktopsBrowser();

private:
    std::unique_ptr<TPrivateDesktop> desktop_;
};

namespace {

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
    desktop_ = std::make_unique<TPrivateDesktop>(TPrivateDesktop::PacksToRecorder);
    // One private type that claims .eip files more strongly and has no handler at all.
    const QDir mime(desktop_->Home() + QStringLiteral("/.local/share/mime"));
    WriteFile(mime.filePath("packages/x-tessmir-test.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"application/x-tessmir-test-unhandled\">\n"
              "    <comment>nobody's type</comment>\n"
              "    <glob pattern=\"*.eip\" weight=\"90\"/>\n"
              "  </mime-type>\n"
              "</mime-info>\n");
    QCOMPARE(QProcess::execute("update-mime-database", {mime.path()}), 0);
    desktop_->Apply();
}

void TestDesktopOpener::packReachesTheRegisteredHandler()
{
    QTemporaryDir installDirectory;
    TFmain window(RealDesktopIn(installDirectory));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.findChild<QToolButton *>("SpeedButton2"), Qt::LeftButton);
    const QString pack = installDirectory.filePath("tessmir.cfc");
    QTRY_VERIFY_WITH_TIMEOUT(ReadFile(handedOver_).endsWith('\n'), 20000);
    const QString handed = QFile::decodeName(ReadFile(handedOver_).chopped(1));
    QVERIFY2(IsHandOverOf(handed, pack), qPrintable(handed));
    QCOMPARE(ReadFile(handed), Payload('B'));
}

// Nothing is registered for .eip files here: the opener gives up on its own,
// the window says where the pack is and how to import it by hand, and goes
// on installing and closes as ever.

    QTRY_COMPARE_WITH_TIMEOUT(desktop_->Handed("packs"), QStringList{pack}, 20000);
    QCOMPARE(ReadFile(pack), Payload('B'));
}

// Nothing is registered for .eip files here: the opener gives up on its own
// after offering the file to the last resort, a web browser (the test's
// recorder), and the window goes on installing and closes as ever.
void TestDesktopOpener::noHandlerForThePackTypeHangsNothing()
{
    QTemporaryDir installDirectory;
    TFmain window(RealDesktopIn(installDirectory));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QByteArray before = ReadFile(handedOver_);
    TMessageBoxCatcher boxes;

    const QStringList before = desktop_->Handed("packs");

    QTest::mouseClick(window.findChild<QToolButton *>("SpeedButton1"), Qt::LeftButton);
    const QString eip = installDirectory.filePath("tessmir.eip");
    QCOMPARE(ReadFile(eip), Payload('A'));
    QTRY_COMPARE_WITH_TIMEOUT(desktop_->Handed("browser"), QStringList{QUrl::fromLocalFile(eip).toString()}, 20000);
    QTest::mouseClick(window.findChild<QToolButton *>("SpeedButton3"), Qt::LeftButton);
    const QString pack = installDirectory.filePath("tessmir.cfc");
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(handedOver_).count('\n'), before.count('\n') + 1, 20000);
    QVERIFY(IsHandOverOf(QFile::decodeName(ReadFile(handedOver_).mid(before.size()).chopped(1)), pack));

    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), 1, 20000);
    const QString eip = QDir(installDirectory.path()).entryList({"tessmir-a-*.eip"}).value(0);
    QVERIFY(!eip.isEmpty());
    QCOMPARE(boxes.shown[0].text,
             QStringLiteral("表情包已经保存在 %1，但没有程序接收它。").arg(installDirectory.filePath(eip)));
    QVERIFY2(boxes.shown[0].informative.contains(QStringLiteral("tessmir-import '%1'").arg(installDirectory.filePath(eip))),
             qPrintable(boxes.shown[0].informative));

    QTRY_COMPARE_WITH_TIMEOUT(desktop_->Handed("packs"), before + QStringList{pack}, 20000);

    QVERIFY(window.close());
    QVERIFY(!QFile::exists(eip));
    QVERIFY(!QFile::exists(pack));
}

// The browsers' real host: what a page opens in a new window reaches the
// user's own browser, as the desktop has it.
void TestDesktopOpener::newWindowAddressReachesTheDesktopsBrowser()
{
    DesktopBrowserHost().OpenExternal(QUrl(QStringLiteral("https://www.tessmir.example/elsewhere.htm")));
    QTRY_COMPARE_WITH_TIMEOUT(desktop_->Handed("web"), QStringList{"https://www.tessmir.example/elsewhere.htm"}, 20000);
}

QTEST_MAIN(TestDesktopOpener)
#include "tst_desktopopener.moc"
