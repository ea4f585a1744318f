// The main window on a real X desktop with a window manager (openbox): where
// it is placed, frame and all, on screens larger and smaller than itself, and
// every pack within reach of the keyboard.

#include "Application.h"
#include "Umain.h"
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

// Drives one real window per test through its focus, its keys and the window manager. A single
// openbox process serves the whole run, while init() and cleanup() build and drop a recording
// desktop and a window around each test and each data row. The keyboard tests first bring the
// focus to the tab strip, then send each key to whichever widget holds the focus at that moment.
// They judge the result by the focused widget's object name and by the paths recorded in
// desktop_->opened.
class TestDesktopWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void placement();
    void tabEntersThePackGridAsOneStop();
    void arrowsMoveBetweenThePacks_data();
    void arrowsMoveBetweenThePacks();
    void keyboardAloneInstallsTheFirstAndTheLastPack();
    void firstPageKeepsTheNativeWindow();

private:
    QWidget *Focused() const { return QApplication::focusWidget(); }
    QString FocusedName() const { return Focused() ? Focused()->objectName() : QString(); }
    // Looks the focus up anew for each key, so a sequence of presses follows it from widget to
    // widget. The window must be active for there to be a focus at all, which init() waits for.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(Focused(), key, modifiers); }
    // Tabs from wherever the focus is until it reaches the tab strip.
    void FocusTabStrip();

    QProcess windowManager_;
    // Declared before window_, so that it is also destroyed after it: the window is built on what
    // Desktop() returns.
    std::unique_ptr<TRecordingDesktop> desktop_;
    std::unique_ptr<TFmain> window_;
};

void TestDesktopWindow::initTestCase()
{
    windowManager_.start(QStringLiteral("openbox"), {});
    // A started process does not yet manage windows, hence the polling below; the shell pipeline's
    // exit code is grep's, 0 once the property names a window.
    QVERIFY(windowManager_.waitForStarted());
    // The window manager announces itself on the root window.
    QTRY_VERIFY_WITH_TIMEOUT(QProcess::execute(QStringLiteral("sh"),
                                               {QStringLiteral("-c"),
                                                QStringLiteral("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window")}) == 0,
                             10000);
}

void TestDesktopWindow::cleanupTestCase()
{
    windowManager_.terminate();
    // Waits for the process to end, so that the QProcess member is not destroyed while it still
    // runs.
    windowManager_.waitForFinished();
}

void TestDesktopWindow::init()
{
    desktop_ = std::make_unique<TRecordingDesktop>();
    window_ = std::make_unique<TFmain>(desktop_->Desktop());
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void TestDesktopWindow::cleanup()
{
    window_.reset();
    desktop_.reset();
}

// The window manager frames and moves the window asynchronously, so each check polls instead of
// comparing once.
void TestDesktopWindow::placement()
{
    // The window manager frames the window; then the frame is what is placed.
    QTRY_VERIFY_WITH_TIMEOUT(window_->frameGeometry().height() > window_->height(), 10000);
    const QRect available = window_->screen()->availableGeometry();
    // Both dimensions must fit; a screen that is wide enough but too low takes the other branch.
    if (available.width() >= window_->frameGeometry().width() &&
        available.height() >= window_->frameGeometry().height()) {
        // The tolerance is the sum of both offsets: a centre 1 pixel off each way passes (2), one
        // off by 2 and 1 fails (3).
        QTRY_VERIFY2_WITH_TIMEOUT((window_->frameGeometry().center() - available.center()).manhattanLength() <= 2,
                                  qPrintable(QStringLiteral("frame %1,%2 on a screen of %3x%4")
                                                 .arg(window_->frameGeometry().x())
                                                 .arg(window_->frameGeometry().y())
                                                 .arg(available.width())
                                                 .arg(available.height())),
                                  5000);
    } else {
        // Too large for the screen: the caption stays on it, to drag by.
        QTRY_COMPARE_WITH_TIMEOUT(window_->frameGeometry().topLeft(), available.topLeft(), 5000);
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

// Expected places follow from rows of five: Down goes from the 1st pack to the 6th and on to the
// 11th, which is SpeedButton12.
void TestDesktopWindow::arrowsMoveBetweenThePacks_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("lands");
    // The grid's reading order is the catalogue's: its 11th pack is
    // SpeedButton12 and its 12th SpeedButton11.
    QTest::newRow("right") << QList<int>{Qt::Key_Right} << "SpeedButton2";
    QTest::newRow("left at the start stays") << QList<int>{Qt::Key_Left} << "SpeedButton1";
    QTest::newRow("down a row") << QList<int>{Qt::Key_Down} << "SpeedButton6";
    QTest::newRow("down twice") << QList<int>{Qt::Key_Down, Qt::Key_Down} << "SpeedButton12";
    QTest::newRow("down past the last row stays") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}
                                                  << "SpeedButton12";
    // End is the 15th pack, Up the 10th, the last of its row, and Right the 11th, the first of the
    // next row.
    QTest::newRow("right at a row's end goes on") << QList<int>{Qt::Key_End, Qt::Key_Up, Qt::Key_Right}
                                                  << "SpeedButton12";
    // Starts from the second pack, so that staying put can be told from jumping to the first.
    QTest::newRow("up from the top stays") << QList<int>{Qt::Key_Right, Qt::Key_Up} << "SpeedButton2";
    QTest::newRow("end") << QList<int>{Qt::Key_End} << "SpeedButton15";
    QTest::newRow("home") << QList<int>{Qt::Key_End, Qt::Key_Home} << "SpeedButton1";
    QTest::newRow("12th pack") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Right} << "SpeedButton11";
}

void TestDesktopWindow::arrowsMoveBetweenThePacks()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, lands);
    FocusTabStrip();
    // Each row has a fresh window, so this Tab lands on SpeedButton1, where every key sequence
    // starts.
    Press(Qt::Key_Tab);
    for (const int key : keys)
        Press(Qt::Key(key));
    QCOMPARE(FocusedName(), lands);
    QVERIFY(desktop_->opened.isEmpty());
    // Only the pack with the focus is a stop of the tab chain.
    int stops = 0;
    // Adds 1 for each pack button that accepts focus; the name prefix leaves other tool buttons
    // out of the count.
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

void TestDesktopWindow::firstPageKeepsTheNativeWindow()
{
    QTemporaryDir site;
    WriteFile(site.filePath(QStringLiteral("cailing.htm")), "<html><title>cailing</title><body>ringtones</body></html>");
    // Replaces the window from init() with one whose first web address is the local directory, so
    // that the page loads without a network.
    window_ = std::make_unique<TFmain>(desktop_->Desktop(),
                                       TWebAddresses{QUrl::fromLocalFile(site.path()).toString(), QString()});
    window_->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY(window_->isMaximized());
    // Taken once the window is maximized, so that a difference later can only come from showing
    // the page.
    const WId native = window_->winId();
    const QWindow *handle = window_->windowHandle();

    window_->findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    auto *view = window_->findChild<QWebEngineView *>();
    QVERIFY(view);
    // Attached before the event loop runs again here: wait() needs a signal that arrives after the
    // spy exists.
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    QVERIFY(loaded.wait(20000));
    // loadFinished also reports failed loads, with false as its argument.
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
