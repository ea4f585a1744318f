// The main window on a real X desktop with a window manager (openbox): where
// it is placed, frame and all, on screens larger and smaller than itself, and
// every pack within reach of the keyboard.

#include "Application.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>
#include <QWindow>

namespace {

// How long a wait for the X server, the window manager or the web engine may
// last: each is a process of its own, which a loaded machine may keep
// waiting for long. Only a hang guard; every wait ends as soon as what it
// waits for is there.
constexpr int DesktopWait = HangGuard;

} // namespace

class TestDesktopWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void placement();
    void tabEntersThePackGridAsOneStop();
    void arrowsMoveBetweenThePacks_data();
    void arrowsMoveBetweenThePacks();
    void keyboardAloneInstallsTheFirstAndTheLastPack();
    void keypadAsTheXServerSendsIt_data();
    void keypadAsTheXServerSendsIt();
    void firstPageKeepsTheNativeWindow();

private:
    QWidget *Focused() const { return QApplication::focusWidget(); }
    QString FocusedName() const { return Focused() ? Focused()->objectName() : QString(); }
    // Looks the focus up anew for each key, so a sequence of presses follows it from widget to
    // widget. The window must be active for there to be a focus at all, which init() waits for.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(Focused(), key, modifiers); }
    // Tabs from wherever the focus is until it reaches the tab strip.
    void FocusTabStrip();

    // Declared before window_, so that it is also destroyed after it: the window is built on what
    // Desktop() returns.
    std::unique_ptr<TRecordingDesktop> desktop_;
    std::unique_ptr<TFmain> window_;
};

void TestDesktopWindow::initTestCase()
{
    // The test's session brings the window manager; it announces itself on the root window.
    QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                               {QStringLiteral("-c"),
                                QStringLiteral("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window")}),
             0);
}

void TestDesktopWindow::init()
{
    desktop_ = std::make_unique<TRecordingDesktop>();
    window_ = std::make_unique<TFmain>(desktop_->Desktop());
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), DesktopWait));
}

void TestDesktopWindow::cleanup()
{
    window_.reset();
    desktop_.reset();
}

void TestDesktopWindow::placement()
{
    // The window manager frames the window; then the frame is what is placed.
    QTRY_VERIFY_WITH_TIMEOUT(window_->frameGeometry().height() > window_->height(), DesktopWait);
    const QRect available = window_->screen()->availableGeometry();
    if (available.width() >= window_->frameGeometry().width() &&
        available.height() >= window_->frameGeometry().height()) {
        QTRY_VERIFY2_WITH_TIMEOUT((window_->frameGeometry().center() - available.center()).manhattanLength() <= 2,
                                  qPrintable(QStringLiteral("frame %1,%2 on a screen of %3x%4")
                                                 .arg(window_->frameGeometry().x())
                                                 .arg(window_->frameGeometry().y())
                                                 .arg(available.width())
                                                 .arg(available.height())),
                                  DesktopWait);
    } else {
        // Too large for the screen: the caption stays on it, to drag by.
        QTRY_COMPARE_WITH_TIMEOUT(window_->frameGeometry().topLeft(), available.topLeft(), DesktopWait);
    }
}

// Presses nothing if the strip already has the focus. The limit of ten turns a chain that never
// reaches the strip into a failure instead of an endless loop.
void TestDesktopWindow::FocusTabStrip()
{
    QTabBar *strip = window_->findChild<QTabWidget *>(QStringLiteral("PageControl1"))->tabBar();
    for (int i = 0; i < 10 && Focused() != strip; ++i)
        Press(Qt::Key_Tab);
    QCOMPARE(Focused(), strip);
}

void TestDesktopWindow::tabEntersThePackGridAsOneStop()
{
    FocusTabStrip();
    QStringList chain;
    for (int i = 0; i < 4; ++i) {
        Press(Qt::Key_Tab);
        chain << FocusedName();
    }
    // One pack stands for the whole grid, so the fifth Tab is already back at the strip.
    QCOMPARE(chain, QStringList({"SpeedButton1", "BHelp", "BAbout", "NExit"}));
    Press(Qt::Key_Tab);
    QCOMPARE(Focused(), static_cast<QWidget *>(window_->findChild<QTabWidget *>()->tabBar()));

    // Back into the grid: on the pack that last had the focus.
    Press(Qt::Key_Tab);
    // The focus is on SpeedButton1 here, so two steps to the right reach SpeedButton3.
    Press(Qt::Key_Right);
    Press(Qt::Key_Right);
    QCOMPARE(FocusedName(), QStringLiteral("SpeedButton3"));
    Press(Qt::Key_Tab);
    QCOMPARE(FocusedName(), QStringLiteral("BHelp"));
    Press(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(FocusedName(), QStringLiteral("SpeedButton3"));
    Press(Qt::Key_Tab, Qt::ShiftModifier);
    FocusTabStrip();
    Press(Qt::Key_Tab);
    QCOMPARE(FocusedName(), QStringLiteral("SpeedButton3"));
    // Moving about installs nothing.
    QVERIFY(desktop_->opened.isEmpty());
}

void TestDesktopWindow::arrowsMoveBetweenThePacks_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("lands");
    QTest::addColumn<int>("modifiers");
    // The grid's reading order is the catalogue's: its 11th pack is
    // SpeedButton12 and its 12th SpeedButton11.
    const struct {
        const char *name;
        QList<int> keys;
        const char *lands;
    } rows[] = {
        {"right", {Qt::Key_Right}, "SpeedButton2"},
        {"left at the start stays", {Qt::Key_Left}, "SpeedButton1"},
        {"down a row", {Qt::Key_Down}, "SpeedButton6"},
        {"down twice", {Qt::Key_Down, Qt::Key_Down}, "SpeedButton12"},
        {"down past the last row stays", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, "SpeedButton12"},
        {"right at a row's end goes on", {Qt::Key_End, Qt::Key_Up, Qt::Key_Right}, "SpeedButton12"},
        {"left at a row's start goes back", {Qt::Key_Down, Qt::Key_Left}, "SpeedButton5"},
        {"right at the last stays", {Qt::Key_End, Qt::Key_Right}, "SpeedButton15"},
        {"up from the top stays", {Qt::Key_Right, Qt::Key_Up}, "SpeedButton2"},
        {"up from the last row", {Qt::Key_End, Qt::Key_Up, Qt::Key_Up}, "SpeedButton5"},
        {"down from the last row's end stays", {Qt::Key_End, Qt::Key_Down}, "SpeedButton15"},
        {"down onto the last pack", {Qt::Key_End, Qt::Key_Up, Qt::Key_Down}, "SpeedButton15"},
        {"up into the first row", {Qt::Key_Down, Qt::Key_Up}, "SpeedButton1"},
        {"end", {Qt::Key_End}, "SpeedButton15"},
        {"home", {Qt::Key_End, Qt::Key_Home}, "SpeedButton1"},
        {"12th pack", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right}, "SpeedButton11"},
    };
    // The keypad's keys come with a modifier of their own.
    for (const Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::KeypadModifier})
        for (const auto &row : rows)
            QTest::addRow("%s%s", row.name, modifier == Qt::KeypadModifier ? " (keypad)" : "")
                << row.keys << QString::fromLatin1(row.lands) << int(modifier);
}

void TestDesktopWindow::arrowsMoveBetweenThePacks()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, lands);
    QFETCH(int, modifiers);
    FocusTabStrip();
    Press(Qt::Key_Tab);
    for (const int key : keys)
        Press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(FocusedName(), lands);
    QVERIFY(desktop_->opened.isEmpty());
    // Only the pack with the focus is a stop of the tab chain.
    int stops = 0;
    for (const QToolButton *button : window_->findChildren<QToolButton *>())
        stops += button->objectName().startsWith(QLatin1String("SpeedButton")) && button->focusPolicy() != Qt::NoFocus;
    QCOMPARE(stops, 1);
}

void TestDesktopWindow::keyboardAloneInstallsTheFirstAndTheLastPack()
{
    FocusTabStrip();
    Press(Qt::Key_Tab);
    Press(Qt::Key_Return);
    const QString eip = desktop_->PathOf("tessmir.eip");
    // Checked before opened[0] is read, since a failed comparison leaves the test here.
    QCOMPARE(desktop_->opened.size(), 1);
    QVERIFY(IsHandOverOf(desktop_->opened[0], eip));
    QCOMPARE(ReadFile(eip), Payload('A'));

    // Goes from the first pack to the 15th, whose payload is the 15th letter, and installs it with
    // Space where the first took Return.
    Press(Qt::Key_End);
    Press(Qt::Key_Space);
    const QString cfc = desktop_->PathOf("tessmir.cfc");
    QCOMPARE(desktop_->opened.size(), 2);
    QVERIFY(IsHandOverOf(desktop_->opened[1], cfc));
    QCOMPARE(ReadFile(cfc), Payload('O'));
}

void TestDesktopWindow::keypadAsTheXServerSendsIt_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("lands");
    QTest::addColumn<QStringList>("installs");
    // Each row lands elsewhere should any one of its keys do nothing.
    QTest::newRow("arrows") << QStringList{"KP_Down", "KP_Down", "KP_Right", "KP_Up"} << "SpeedButton7" << QStringList();
    QTest::newRow("a row's edges") << QStringList{"KP_End", "KP_Up", "KP_Right", "KP_Left", "KP_Left"}
                                   << "SpeedButton9" << QStringList();
    QTest::newRow("keypad Enter installs") << QStringList{"KP_Right", "KP_Enter"} << "SpeedButton2"
                                           << QStringList{"tessmir.cfc"};
    QTest::newRow("home and Enter") << QStringList{"KP_End", "KP_Home", "KP_Enter"} << "SpeedButton1"
                                    << QStringList{"tessmir.eip"};
}

// Keys pressed on the X server's keyboard, with Num Lock off: the keypad's
// arrows, Home, End and Enter arrive as Qt's own keys with the keypad's modifier.
void TestDesktopWindow::keypadAsTheXServerSendsIt()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, lands);
    QFETCH(QStringList, installs);
    FocusTabStrip();
    Press(Qt::Key_Tab);
    QCOMPARE(FocusedName(), QStringLiteral("SpeedButton1"));
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                                      QStringLiteral("50")} + keys),
             0);
    // The keys arrive in order, and the focus lands on the row's pack only
    // with the last arrow or Home: by then every key but a last Enter was
    // taken, and an install is made before the key's handler returns.
    QTRY_COMPARE_WITH_TIMEOUT(FocusedName(), lands, DesktopWait);
    QStringList paths;
    for (const QString &file : installs)
        paths << desktop_->Directory() + QLatin1Char('/') + file;
    QTRY_COMPARE_WITH_TIMEOUT(desktop_->opened.size(), paths.size(), DesktopWait);
    for (qsizetype i = 0; i < paths.size(); ++i)
        QVERIFY(IsHandOverOf(desktop_->opened[i], paths[i]));
}

void TestDesktopWindow::firstPageKeepsTheNativeWindow()
{
    QTemporaryDir site;
    WriteFile(site.filePath(QStringLiteral("cailing.htm")), "<html><title>cailing</title><body>ringtones</body></html>");
    window_ = std::make_unique<TFmain>(desktop_->Desktop(),
                                       TWebAddresses{QUrl::fromLocalFile(site.path()).toString(), QString()});
    window_->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), DesktopWait));
    QTRY_VERIFY_WITH_TIMEOUT(window_->isMaximized(), DesktopWait);
    const WId native = window_->winId();
    const QWindow *handle = window_->windowHandle();

    window_->findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    auto *view = window_->findChild<QWebEngineView *>();
    QVERIFY(view);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(DesktopWait));
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(window_->windowHandle(), handle);
    QCOMPARE(window_->winId(), native);
    QVERIFY(window_->isMaximized());
}

int main(int argc, char **argv)
{
    // The program's own application object: it draws without OpenGL.
    TApplication application(argc, argv);
    // Created after the application and so destroyed before it, along with any widgets it still
    // holds.
    TestDesktopWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktopwindow.moc"
