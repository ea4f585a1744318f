// The six web pages and the page menu, on the real web engine, against pages
// served on 127.0.0.1.

#include "Application.h"
#include "HttpFixture.h"
#include "Umain.h"
#include "WindowTest.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

const QByteArray Ringtone = [] {
    QByteArray bytes;
    for (quint32 i = 0; i < 300 * 1024; ++i)
        bytes += char((i * 7919u) >> 3);
    return bytes;
}();

QByteArray Page(const QByteArray &title, const QByteArray &body = "")
{
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>";
}

} // namespace

class TestWebTabs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void eachPageLoadsItsOwnAddress_data();
    void eachPageLoadsItsOwnAddress();
    void returningToAPageLoadsItAgain();
    void menuItemForTheVisiblePageDoesNotReload();
    void tessmirMenuItemReturnsToThePackPage();
    void tabStripAndWindowOpenTheSameMenu();
    void downloadLandsWhereTheDialogSaid();
    void newWindowGoesToTheDesktopBrowser();
    void remotePageCannotReadLocalFiles();
    void pagesWithoutNetworkShowTheEnginesErrorAndPacksStillInstall();
    void pagesAreAskedForInChinese();

private:
    QTabWidget *Pages() const { return window_->findChild<QTabWidget *>(QStringLiteral("PageControl1")); }
    QWebEngineView *ViewOf(const char *browser) const;
    void Show(const char *page);
    void Trigger(const char *item);
    void RunScript(const char *browser, const QString &script);

    THttpFixture server_;
    QTemporaryDir downloads_;
    QStringList askedToSave_;
    QList<QUrl> openedExternally_;
    std::unique_ptr<TRecordingDesktop> desktop_;
    std::unique_ptr<TFmain> window_;
};

void TestWebTabs::initTestCase()
{
    server_.Serve("/cailing.htm", {"text/html; charset=utf-8", Page("cailing"), ""});
    server_.Serve("/radio.htm", {"text/html; charset=utf-8", Page("radio"), ""});
    server_.Serve("/tv.htm", {"text/html; charset=utf-8", Page("tv"), ""});
    server_.Serve("/gooduser.htm", {"text/html; charset=utf-8", Page("gooduser"), ""});
    server_.Serve("/search/", {"text/html; charset=utf-8", Page("search"), ""});
    server_.Serve("/soft.htm", {"text/html; charset=utf-8",
                                Page("soft", "<a id='ring' href='/files/ring.bin'>ring</a>"
                                             "<a id='away' href='/elsewhere.htm' target='_blank'>away</a>"
                                             "<a id='notweb' href='about:blank' target='_blank'>local</a>"),
                                ""});
    server_.Serve("/files/ring.bin", {"application/octet-stream", Ringtone,
                                      "Content-Disposition: attachment; filename=\"ring.bin\"\r\n"});
}

void TestWebTabs::init()
{
    desktop_ = std::make_unique<TRecordingDesktop>();
    TDesktop desktop = desktop_->Desktop();
    desktop.Browser.AskSavePath = [this](QWidget *, const QString &suggested) {
        askedToSave_ << suggested;
        return downloads_.filePath(QStringLiteral("saved-ring.bin"));
    };
    desktop.Browser.OpenExternal = [this](const QUrl &address) { openedExternally_ << address; };
    window_ = std::make_unique<TFmain>(desktop, TWebAddresses{server_.Base(), server_.Base() + "/search/"});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    server_.requests.clear();
    server_.headers.clear();
}

void TestWebTabs::cleanup()
{
    window_.reset();
    desktop_.reset();
}

QWebEngineView *TestWebTabs::ViewOf(const char *browser) const
{
    auto *holder = window_->findChild<TWebBrowser *>(QLatin1String(browser));
    return holder ? holder->findChild<QWebEngineView *>() : nullptr;
}

void TestWebTabs::Show(const char *page)
{
    Pages()->setCurrentWidget(window_->findChild<QWidget *>(QLatin1String(page)));
}

void TestWebTabs::Trigger(const char *item)
{
    window_->findChild<QAction *>(QLatin1String(item))->trigger();
}

void TestWebTabs::RunScript(const char *browser, const QString &script)
{
    QWebEngineView *view = ViewOf(browser);
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(!view->title().isEmpty() && view->title() != view->url().toString(), 20000);
    view->page()->runJavaScript(script);
}

void TestWebTabs::eachPageLoadsItsOwnAddress_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("path");
    QTest::newRow("★彩铃下载") << "TabSheet4" << "WebBrowser3" << "/cailing.htm";
    QTest::newRow("常用搜索") << "TabSheet7" << "WebBrowser6" << "/search/";
    QTest::newRow("网络电台") << "TabSheet3" << "WebBrowser2" << "/radio.htm";
    QTest::newRow("网络电视") << "TabSheet6" << "WebBrowser5" << "/tv.htm";
    QTest::newRow("精品软件") << "TabSheet5" << "WebBrowser4" << "/soft.htm";
    QTest::newRow("金牌用户榜") << "TabSheet2" << "WebBrowser1" << "/gooduser.htm";
}

void TestWebTabs::eachPageLoadsItsOwnAddress()
{
    QFETCH(QString, page);
    QFETCH(QString, browser);
    QFETCH(QString, path);
    Show(page.toLatin1().constData());
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count(path), 1, 20000);
    QWebEngineView *view = ViewOf(browser.toLatin1().constData());
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->url(), QUrl(server_.Base() + path), 20000);
    QVERIFY(QWebEngineProfile::defaultProfile()->isOffTheRecord());
}

void TestWebTabs::returningToAPageLoadsItAgain()
{
    Show("TabSheet3");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/radio.htm"), 1, 20000);
    Show("TabSheet1");
    Show("TabSheet3");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/radio.htm"), 2, 20000);
    QCOMPARE(server_.requests.filter(QStringLiteral(".htm")), QStringList({"/radio.htm", "/radio.htm"}));
}

void TestWebTabs::menuItemForTheVisiblePageDoesNotReload()
{
    Trigger("N3");
    QCOMPARE(Pages()->currentWidget()->objectName(), QStringLiteral("TabSheet3"));
    QWebEngineView *view = ViewOf("WebBrowser2");
    QVERIFY(view);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    QVERIFY(finished.wait(20000));
    QSignalSpy started(view, &QWebEngineView::loadStarted);

    Trigger("N3");
    // A reload would reach the server; a second page shown afterwards proves
    // the engine has had time to ask for anything pending.
    Trigger("N4");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/tv.htm"), 1, 20000);
    QCOMPARE(server_.Count("/radio.htm"), 1);
    QCOMPARE(started.count(), 0);
}

void TestWebTabs::tessmirMenuItemReturnsToThePackPage()
{
    Trigger("N6");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/gooduser.htm"), 1, 20000);
    const int asked = server_.requests.size();
    Trigger("QQ1");
    QCOMPARE(Pages()->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
    Trigger("N2");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/cailing.htm"), 1, 20000);
    QCOMPARE(server_.requests.mid(asked).filter(QStringLiteral(".htm")), QStringList{"/cailing.htm"});
}

void TestWebTabs::tabStripAndWindowOpenTheSameMenu()
{
    auto *menu = window_->findChild<QMenu *>(QStringLiteral("PopupMenu1"));
    QVERIFY(menu);
    QWidget *tabStrip = Pages()->tabBar();
    const QPoint freeArea(700, 570); // right of the buttons, below the pages
    QCOMPARE(window_->childAt(freeArea), nullptr);

    for (QWidget *target : {tabStrip, static_cast<QWidget *>(window_.get())}) {
        const QPoint at = target == tabStrip ? QPoint(5, 5) : freeArea;
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        QTRY_VERIFY(menu->isVisible());
        QStringList items;
        for (QAction *action : menu->actions())
            items << action->text();
        QCOMPARE(items, QStringList({"Tessmir", "常用搜索", "彩铃下载", "网络电台", "网络电视", "精品软件", "金牌用户榜"}));
        menu->close();
    }
}

void TestWebTabs::downloadLandsWhereTheDialogSaid()
{
    Show("TabSheet5");
    RunScript("WebBrowser4", QStringLiteral("document.getElementById('ring').click()"));
    const QString saved = downloads_.filePath(QStringLiteral("saved-ring.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(saved), Ringtone, 20000);
    QCOMPARE(askedToSave_.size(), 1);
    QVERIFY(askedToSave_.first().endsWith(QStringLiteral("/ring.bin")));

    QProgressDialog *progress = nullptr;
    QTRY_VERIFY((progress = window_->findChild<QProgressDialog *>(QStringLiteral("DownloadProgress"))) &&
                progress->labelText().contains(saved));
    QCOMPARE(progress->value(), progress->maximum());
    // Saved, never run: no one may execute it and nothing opened it.
    QCOMPARE(QFileInfo(saved).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), 0);
    QVERIFY(desktop_->opened.isEmpty());
    QVERIFY(openedExternally_.isEmpty());
}

void TestWebTabs::newWindowGoesToTheDesktopBrowser()
{
    Show("TabSheet5");
    RunScript("WebBrowser4", QStringLiteral("document.getElementById('notweb').click();"
                                            "document.getElementById('away').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(openedExternally_, QList<QUrl>{QUrl(server_.Base() + "/elsewhere.htm")}, 20000);
    QTest::qWait(200); // gives the non-web link time to arrive, were it let through
    QCOMPARE(openedExternally_.size(), 1);
    QCOMPARE(server_.Count("/elsewhere.htm"), 0);
    QCOMPARE(window_->findChildren<QWebEngineView *>().size(), 1);
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QWebEngineView *>(widget));
}

void TestWebTabs::remotePageCannotReadLocalFiles()
{
    QTemporaryDir local;
    const QString secret = local.filePath(QStringLiteral("secret.txt"));
    WriteFile(secret, "local only");
    Show("TabSheet3");
    RunScript("WebBrowser2", QStringLiteral("fetch('%1').then(r => r.text())"
                                            ".then(() => fetch('/report-read'), () => fetch('/report-blocked'))")
                                 .arg(QUrl::fromLocalFile(secret).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/report-blocked"), 1, 20000);
    QCOMPARE(server_.Count("/report-read"), 0);
}

void TestWebTabs::pagesWithoutNetworkShowTheEnginesErrorAndPacksStillInstall()
{
    // A port that nothing listens on stands for a network that is not there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    window_ = std::make_unique<TFmain>(desktop_->Desktop(), TWebAddresses{unreachable, unreachable + "/search/"});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    Show("TabSheet3");
    QWebEngineView *view = ViewOf("WebBrowser2");
    QVERIFY(view);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    QCOMPARE(finished.first().first().toBool(), false);
    // The engine's error page speaks Chinese, whatever the system's locale.
    // The answer may come after this test has ended; it outlives it.
    const auto shown = std::make_shared<QString>();
    QTRY_VERIFY_WITH_TIMEOUT((view->page()->toPlainText([shown](const QString &text) { *shown = text; }),
                              shown->contains(QStringLiteral("无法访问此网站"))),
                             20000);

    Show("TabSheet1");
    window_->findChild<QAbstractButton *>(QStringLiteral("SpeedButton2"))->click();
    QCOMPARE(desktop_->opened, QStringList{desktop_->PathOf("tessmir.cfc")});
    QCOMPARE(ReadFile(desktop_->PathOf("tessmir.cfc")), Payload('B'));
}

void TestWebTabs::pagesAreAskedForInChinese()
{
    Show("TabSheet3");
    RunScript("WebBrowser2", QStringLiteral("fetch('/language/' + navigator.language)"));
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/language/zh-CN"), 1, 20000);
    QCOMPARE(server_.HeaderOf("/radio.htm", "Accept-Language"), QByteArray("zh-CN,zh;q=0.9"));
}

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    TestWebTabs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webtabs.moc"
