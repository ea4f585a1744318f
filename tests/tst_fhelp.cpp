/*
 * Drives the main window's help and about buttons with simulated clicks and checks what appears.
 * Each test gets a new recording desktop, main window and help window, and the global Fhelp points
 * at the help window for as long as the test runs. Buttons are found by object name, so renaming
 * one in the program breaks the test that clicks it. One test runs the real event loop to see the
 * program end while help is open.
 */
#include "Application.h"
#include "Uhelp.h"
#include "Umain.h"
#include "WindowTest.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTest>

class TestHelpAndAbout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void enterClosesHelpAndEscDoesNot();
    void helpTwiceShowsOneWindow();
    void aboutBox();
    void mainWindowWorksAndClosesWhileHelpIsOpen();

private:
    void Click(QWidget *window, const char *button);

    // Declared ahead of the windows so that it is destroyed after them; cleanup() leaves it alone
    // for the same order.
    std::unique_ptr<TRecordingDesktop> desktop_;
    std::unique_ptr<TFmain> window_;
    std::unique_ptr<TFhelp> help_;
};

void TestHelpAndAbout::init()
{
    desktop_ = std::make_unique<TRecordingDesktop>();
    window_ = std::make_unique<TFmain>(desktop_->Desktop());
    help_ = std::make_unique<TFhelp>();
    // Fhelp doesn't own the window, help_ does. It must be set before a test clicks BHelp.
    Fhelp = help_.get();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(!help_->isVisible());
}

void TestHelpAndAbout::cleanup()
{
    // Cleared before the window is deleted, so the global never points at a dead one.
    Fhelp = nullptr;
    help_.reset();
    window_.reset();
}

// A missing button records a failure under its name and leaves only this function; the calling
// test goes on.
void TestHelpAndAbout::Click(QWidget *window, const char *button)
{
    auto *widget = window->findChild<QAbstractButton *>(QLatin1String(button));
    QVERIFY2(widget, button);
    QTest::mouseClick(widget, Qt::LeftButton);
}

void TestHelpAndAbout::enterClosesHelpAndEscDoesNot()
{
    Click(window_.get(), "BHelp");
    QVERIFY(QTest::qWaitForWindowExposed(help_.get()));
    const QPixmap picture = help_->findChild<QLabel *>(QStringLiteral("Image1"))->pixmap();
    QCOMPARE(picture.size(), QSize(736, 599));

    QTest::keyClick(help_.get(), Qt::Key_Escape);
    QVERIFY(help_->isVisible());
    QTest::keyClick(help_.get(), Qt::Key_Return);
    QVERIFY(!help_->isVisible());

    // The next Help shows the same window again, picture and all.
    Click(window_.get(), "BHelp");
    QVERIFY(help_->isVisible());
    // Equal cache keys mean that both pixmaps share the same data, so the picture wasn't loaded
    // anew.
    QCOMPARE(help_->findChild<QLabel *>(QStringLiteral("Image1"))->pixmap().cacheKey(), picture.cacheKey());
    Click(help_.get(), "Bclose");
    QVERIFY(!help_->isVisible());
}

void TestHelpAndAbout::helpTwiceShowsOneWindow()
{
    Click(window_.get(), "BHelp");
    Click(window_.get(), "BHelp");
    int shown = 0;
    // The cast is null for other kinds of window, so each visible help window adds 1 and the rest
    // add 0.
    for (QWidget *widget : QApplication::topLevelWidgets())
        shown += qobject_cast<TFhelp *>(widget) && widget->isVisible();
    QCOMPARE(shown, 1);
    QVERIFY(!help_->isModal());
}

void TestHelpAndAbout::mainWindowWorksAndClosesWhileHelpIsOpen()
{
    // Runs the program's own event loop: closing the main window must end it
    // although help is still shown.
    bool helpWasShown = false;
    // Fires only once exec() below is running, because NExit has to end a loop that has already
    // started.
    QTimer::singleShot(0, window_.get(), [&] {
        Click(window_.get(), "BHelp");
        helpWasShown = help_->isVisible();
        Click(window_.get(), "SpeedButton5");
        Click(window_.get(), "NExit");
    });
    // If closing the main window doesn't end the loop, this ends it after ten seconds with code 1,
    // and the comparison with 0 fails instead of hanging.
    QTimer stuck;
    connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    stuck.start(10000);
    QCOMPARE(QApplication::exec(), 0);

    QVERIFY(helpWasShown);
    // Also guards opened[0] below, which needs an entry.
    QCOMPARE(desktop_->opened.size(), 1);
    QVERIFY(!window_->isVisible());
    QVERIFY(!QFileInfo::exists(desktop_->opened[0]));
    QVERIFY(!QFileInfo::exists(desktop_->PathOf("tessmir.cfc")));
}

void TestHelpAndAbout::aboutBox()
{
    // Must exist before the click, since the box appears during it.
    TMessageBoxCatcher boxes;
    Click(window_.get(), "BAbout");
    QCOMPARE(boxes.shown.size(), 1);
    const auto &about = boxes.shown.first();
    QCOMPARE(about.title, QApplication::applicationName());
    QCOMPARE(about.title, QStringLiteral("tst_fhelp"));
    QCOMPARE(about.icon, int(QMessageBox::NoIcon));
    QCOMPARE(about.buttons, int(QMessageBox::Ok));
    // Run under LANG=C.UTF-8: the button is Chinese all the same.
    QCOMPARE(about.buttonTexts, QStringList{QStringLiteral("确定")});
    const QString hyphens(36, QLatin1Char('-'));
    // Splitting at blank lines must give seven parts: the heading, four lines of details, and a
    // rule of 36 hyphens before and after those.
    QCOMPARE(about.text.split(QStringLiteral("\n\n")),
             QStringList({"        ★ 关于本软件 ★", hyphens, "软件名称：Tessmir", "开 发 者：Brinmoor软件工作室",
                          "电子邮箱：hello@tessmir.example", "作品主页：www.tessmir.example/soft.htm", hyphens}));
    QVERIFY(!about.text.contains(QLatin1Char('\r')));
}

int main(int argc, char **argv)
{
    // The program's own application object, with its Chinese translation.
    TApplication application(argc, argv);
    // Created after the application and so destroyed before it, as widgets the test still holds
    // must not outlive the application object.
    TestHelpAndAbout test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fhelp.moc"
