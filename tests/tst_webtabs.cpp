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
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// How long a wait for the web engine may last: its pages come from other
// processes, which a loaded machine may keep waiting for long. Only a hang
// guard; every wait ends as soon as what it waits for is there.
constexpr int EngineWait = 60000;

// The colours the pages a test clicks in fill themselves with: a page is
// drawn, and takes clicks, once its colour shows in its view.
const QColor LinkColour(30, 144, 255);
// The five page colours differ from one another by far more than the tolerance of 7 per channel in
// ClickWhenShown(), so a click meant for one page cannot go to the page shown before it. A new
// colour has to keep that distance.
const QColor StayingColour(255, 140, 0);
const QColor VideoColour(153, 50, 204);
const QColor UploadColour(46, 139, 87);
const QColor SecondColour(218, 165, 32);

// Built before main() runs, so it may use nothing that needs the application object. The bytes are
// the same on each run, and the download test compares the saved file with them.
const QByteArray Ringtone = [] {
    QByteArray bytes;
    // The product reaches 307199 * 7919 = 2432708881, which fits in 32 unsigned bits but not in a
    // signed int. The cast keeps the low byte: i = 0 gives 0, i = 1 gives 989 and so 221, i = 2
    // gives 1979 and so 187. Zero bytes occur too, so a copy cut at the first one would not
    // compare equal.
    for (quint32 i = 0; i < 300 * 1024; ++i)
        bytes += char((i * 7919u) >> 3);
    return bytes;
}();

// The title is put in as it stands, without escaping, both as the document's title and as visible
// text. The waits in Open() and RunScript() need a title that is neither empty nor the page's
// address, and the certificate test looks for the visible text.
QByteArray Page(const QByteArray &title, const QByteArray &body = "")
{
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>";
}

} // namespace

// The server and the recorded lists live as long as the test object, while the desktop and the
// window are made anew for each test. Most tests follow one path: show a tab, run a script or
// click in its page, then wait until the server has logged the request that proves what happened.
// Pages report what the engine did by fetching a path that names the outcome.
class TestWebTabs : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slots in the order they are declared: initTestCase() once, then init() and
    // cleanup() around each test function and each row of its data. The order is part of the test,
    // because some state lasts for the whole run, such as the lists below and a login the engine
    // has remembered.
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
    void siteLoginGoesThroughTheHost_data();
    void siteLoginGoesThroughTheHost();
    void pageGoesFullscreenAndComesBack();
    void everyFeatureRequestIsDeniedAtOnce();
    void pageMenuOffersOnlyWhatWorks();
    void refusedCertificateSaysWhy();
    void browserKeys();
    void saveDialogStartsAtHomeAndLeavesNoHistory();
    void videoDraws();
    void pageDialogsSayInChineseWhoAsks_data();
    void pageDialogsSayInChineseWhoAsks();
    void fileDialogsSpeakChinese_data();
    void fileDialogsSpeakChinese();

private:
    // Looked up by name at each call, because several tests replace window_ and a stored pointer
    // would then dangle.
    QTabWidget *Pages() const { return window_->findChild<QTabWidget *>(QStringLiteral("PageControl1")); }
    QWebEngineView *ViewOf(const char *browser) const;
    void Show(const char *page);
    void Trigger(const char *item);
    void RunScript(const char *browser, const QString &script);

    // Loads path of the server in the radio page's browser and waits for it.
    QWebEngineView *Open(const QByteArray &path);
    // Clicks once in the middle of a page, once it shows colour there: a real
    // gesture, for what pages may only do when the user asks. Right after a
    // load the page's widget may still be making way for the new page's,
    // which takes no clicks yet; the page's own colour shows only in the
    // widget that has drawn it.
    void ClickWhenShown(QWebEngineView *view, const QColor &colour, Qt::MouseButton button = Qt::LeftButton);

    // Declared before window_, so it is destroyed after it: pages that are still open have their
    // server until they are gone.
    THttpFixture server_;
    QTemporaryDir downloads_;
    // Filled by the callback set in init() and not emptied between tests. The download test
    // expects exactly one entry, so another test that saves through that callback would have to
    // clear the list first.
    QStringList askedToSave_;
    // Not emptied between tests either. The download test expects it to be empty and the new
    // window test expects one address, so the download test has to stay in front of the other.
    QList<QUrl> openedExternally_;
    // The window is built from the TDesktop that this object hands out, so this object has to
    // outlive the window. The order of the two members ensures it, as does the order in cleanup().
    std::unique_ptr<TRecordingDesktop> desktop_;
    std::unique_ptr<TFmain> window_;
};

void TestWebTabs::initTestCase()
{
    // An entry holds the content type, the body and extra header lines. These first entries, with
    // /search/ and /soft.htm, are the addresses that the six tabs load. The server keeps them for
    // the whole run; init() clears only its log of requests and headers.
    server_.Serve("/cailing.htm", {"text/html; charset=utf-8", Page("cailing"), ""});
    server_.Serve("/radio.htm", {"text/html; charset=utf-8", Page("radio"), ""});
    server_.Serve("/tv.htm", {"text/html; charset=utf-8", Page("tv"), ""});
    server_.Serve("/gooduser.htm", {"text/html; charset=utf-8", Page("gooduser"), ""});
    server_.Serve("/search/", {"text/html; charset=utf-8", Page("search"), ""});
    // Three links for three cases: one that the server answers with a download, one that asks for
    // a new window on a web address, and one that asks for a new window on an address that is not
    // on the web. Nothing is served at /elsewhere.htm, since the test expects that no one fetches
    // it here.
    server_.Serve("/soft.htm", {"text/html; charset=utf-8",
                                Page("soft", "<a id='ring' href='/files/ring.bin'>ring</a>"
                                             "<a id='away' href='/elsewhere.htm' target='_blank'>away</a>"
                                             "<a id='notweb' href='about:blank' target='_blank'>local</a>"),
                                ""});
    // The attachment header makes the engine download the answer instead of showing it, and it
    // carries the name that the save dialog should suggest. The extra header text has to bring its
    // own line end.
    server_.Serve("/files/ring.bin", {"application/octet-stream", Ringtone,
                                      "Content-Disposition: attachment; filename=\"ring.bin\"\r\n"});
    server_.Serve("/second.htm", {"text/html; charset=utf-8",
                                  Page("second", "<style>body { background: " + SecondColour.name().toLatin1() + " }</style>"),
                                  ""});
    // The file input covers the whole page, so a click in the middle opens the file dialog
    // wherever the engine draws the input's own button.
    server_.Serve("/upload.htm", {"text/html; charset=utf-8",
                                  Page("upload", "<input type='file' style='position:fixed;left:0;top:0;"
                                                 "width:100%;height:100%;background:" +
                                                     UploadColour.name().toLatin1() + "'>"),
                                  ""});
    // A page that asks before it is left, once the user has clicked in it.
    server_.Serve("/staying.htm",
                  {"text/html; charset=utf-8",
                   Page("staying", "<div style='position:fixed;left:0;top:0;width:100%;height:100%;background:" +
                                       StayingColour.name().toLatin1() +
                                       "' onclick=\"fetch('/clicked')\"></div><script>"
                                   "onbeforeunload = e => { e.preventDefault(); e.returnValue = ''; };</script>"),
                   ""});
    // The last field is the Authorization value that opens the page, in the form of HTTP Basic
    // login: user and password joined by a colon, in Base64. The login test types the same user
    // and password into the dialog.
    server_.Serve("/members.htm", {"text/html; charset=utf-8", Page("members"), "", "Basic " + QByteArray("mei:520").toBase64()});
    // A video that fills the page; a click anywhere asks for fullscreen.
    server_.Serve("/tv-show.htm",
                  {"text/html; charset=utf-8",
                   Page("tv-show", "<video id='v' style='position:fixed;left:0;top:0;width:100%;height:100%;background:" +
                                       VideoColour.name().toLatin1() +
                                       "' onclick=\"v.requestFullscreen().then(() => fetch('/entered'), () => fetch('/refused'))\">"
                                   "</video><script>document.onfullscreenchange = () => "
                                   "{ if (!document.fullscreenElement) fetch('/left'); };"
                                   "fetch('/enabled/' + document.fullscreenEnabled);</script>"),
                   ""});
    // Each of the three requests reports its outcome as a path under /answered/, for granted and
    // refused alike, so the test can wait for three reports and then look at what they say. A
    // location error with code 1 arrives as /answered/location-1.
    server_.Serve("/ask.htm", {"text/html; charset=utf-8",
                               Page("ask", "<script>"
                                           "navigator.geolocation.getCurrentPosition(() => fetch('/answered/location-granted'),"
                                           "  e => fetch('/answered/location-' + e.code));"
                                           "Notification.requestPermission().then(p => fetch('/answered/notifications-' + p));"
                                           "navigator.mediaDevices.getUserMedia({video: true, audio: true})"
                                           "  .then(() => fetch('/answered/camera-granted'), e => fetch('/answered/camera-' + e.name));"
                                           "</script>"),
                               ""});
    // A red picture, played as a video.
    server_.Serve("/video.htm", {"text/html; charset=utf-8",
                                 Page("video", "<canvas id='c' width='64' height='64'></canvas>"
                                               "<video id='v' muted autoplay style='position:fixed;left:0;top:0;width:100%;height:100%'></video>"
                                               "<script>const g = c.getContext('2d'); g.fillStyle = '#ff0000';"
                                               "setInterval(() => g.fillRect(0, 0, 64, 64), 30);"
                                               "v.srcObject = c.captureStream(30);"
                                               "v.onplaying = () => setTimeout(() => fetch('/playing'), 300);</script>"),
                                 ""});
}

QWebEngineView *TestWebTabs::Open(const QByteArray &path)
{
    // Followed by a click, as a user would: the engine leaves out of the
    // history what a page went to by itself.
    Show("TabSheet3");
    // The body of the radio page is replaced by one link that covers the view, so a click in the
    // middle follows it. The path ends up inside a quoted attribute within a quoted script string,
    // so it must contain neither kind of quote. RunScript() first waits for the radio page itself,
    // which puts /radio.htm in the history before the opened page.
    RunScript("WebBrowser2", QStringLiteral("document.body.innerHTML = \"<a href='%1' style='position:fixed;left:0;"
                                            "top:0;width:100%;height:100%;background:%2'>go</a>\"")
                                 .arg(QString::fromLatin1(path), LinkColour.name()));
    QWebEngineView *view = ViewOf("WebBrowser2");
    ClickWhenShown(view, LinkColour);
    // Loaded once its own title replaces its address: until then the view
    // may still show the page before.
    [&] {
        // On a timeout this macro returns without a value, which does not compile in a function
        // that returns a pointer, hence the lambda. A timeout therefore ends only the lambda: the
        // failure is recorded, and Open() still returns the view. The path is compared as well,
        // because the radio page already has a title of its own.
        QTRY_VERIFY_WITH_TIMEOUT(view->url().path() == QString::fromLatin1(path) && !view->title().isEmpty() &&
                                     view->title() != view->url().toString(),
                                 EngineWait);
    }();
    return view;
}

// Returns without clicking if the colour does not appear in time. The failure is recorded, but the
// caller goes on and will usually time out in its own next wait.
void TestWebTabs::ClickWhenShown(QWebEngineView *view, const QColor &colour, Qt::MouseButton button)
{
    const auto shown = [&] {
        // The view is drawn afresh at each try. A channel may be off by up to 7, which leaves room
        // for rounding on the way to the screen: for LinkColour, red may be 23 to 37, green 137 to
        // 151 and blue 248 to 255.
        const QColor there = view->grab().toImage().pixelColor(view->rect().center());
        return qAbs(there.red() - colour.red()) < 8 && qAbs(there.green() - colour.green()) < 8 &&
               qAbs(there.blue() - colour.blue()) < 8;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown(), EngineWait);
    // The engine takes its input in a child widget, which the view names as its focus proxy; a
    // click sent to the view itself would not reach the page. It is asked for only after the wait,
    // because a load can replace that widget.
    QWidget *page = view->focusProxy();
    QTest::mouseClick(page, button, {}, page->rect().center());
}

// Gives each test, and each data row, its own desktop and window. Tests that need other callbacks
// or addresses build a second window over this one, and that window does not have the two
// callbacks set here unless the test sets them again.
void TestWebTabs::init()
{
    desktop_ = std::make_unique<TRecordingDesktop>();
    TDesktop desktop = desktop_->Desktop();
    // Stands in for the save dialog and answers at once. The name returned differs from the
    // suggested one on purpose: a file under saved-ring.bin shows that the answer decided the
    // place, not the suggestion.
    desktop.Browser.AskSavePath = [this](QWidget *, const QString &suggested) {
        askedToSave_ << suggested;
        return downloads_.filePath(QStringLiteral("saved-ring.bin"));
    };
    desktop.Browser.OpenExternal = [this](const QUrl &address) { openedExternally_ << address; };
    // The first address is the base to which the tabs' paths are added; the search page has a
    // complete address of its own.
    window_ = std::make_unique<TFmain>(desktop, TWebAddresses{server_.Base(), server_.Base() + "/search/"});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), EngineWait));
    // Cleared last, so the counts in a test start at zero and do not include requests from earlier
    // tests. A test that builds its own window afterwards goes on with this same log.
    server_.requests.clear();
    server_.headers.clear();
}

void TestWebTabs::cleanup()
{
    // The window goes first, because it was built with the callbacks of the desktop.
    window_.reset();
    desktop_.reset();
}

// Returns null when there is no such browser and also when the browser holds no view, which is its
// normal state while its tab is not shown. The pointer is good only until the tab is left, since
// the view is then destroyed.
QWebEngineView *TestWebTabs::ViewOf(const char *browser) const
{
    auto *holder = window_->findChild<TWebBrowser *>(QLatin1String(browser));
    return holder ? holder->findChild<QWebEngineView *>() : nullptr;
}

// The tab widget reports a change only when the page differs from the current one, so showing the
// visible page again starts nothing.
void TestWebTabs::Show(const char *page)
{
    Pages()->setCurrentWidget(window_->findChild<QWidget *>(QLatin1String(page)));
}

// Takes the action's object name, not its text. There is no check for an unknown name, so the name
// has to exist in the window.
void TestWebTabs::Trigger(const char *item)
{
    window_->findChild<QAction *>(QLatin1String(item))->trigger();
}

// Returns before the script has run, and its result is dropped, so callers watch for an effect,
// mostly a request at the server. The script is placed inside a function body, so it may hold
// several statements, and its names stay out of the page's own. If a check here fails, only this
// helper returns and the caller carries on.
void TestWebTabs::RunScript(const char *browser, const QString &script)
{
    QWebEngineView *view = ViewOf(browser);
    QVERIFY(view);
    // Until a page has given its title, the view reports the address as the title. A title that
    // differs from the address shows that the new document has begun to arrive, so the script is
    // not sent into the empty one before it.
    QTRY_VERIFY_WITH_TIMEOUT(!view->title().isEmpty() && view->title() != view->url().toString(), EngineWait);
    // The title comes with the page's head; the script runs once the whole
    // page is there.
    view->page()->runJavaScript(QStringLiteral("(() => { const run = () => { %1 };"
                                               "if (document.readyState === 'complete') run();"
                                               "else addEventListener('load', run); })()")
                                    .arg(script));
}

// A row gives the tab, the browser inside it and the path that the server should see. The row
// names are the tabs' captions, so a failure names the page as the user knows it.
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
    // The converted bytes are a temporary that lives until the end of this statement, so the
    // pointer may be passed to a call but must not be kept.
    Show(page.toLatin1().constData());
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count(path), 1, EngineWait);
    QWebEngineView *view = ViewOf(browser.toLatin1().constData());
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->url(), QUrl(server_.Base() + path), EngineWait);
    // An off-the-record profile keeps cookies, cache and history in memory only, so browsing
    // leaves nothing on disk.
    QVERIFY(QWebEngineProfile::defaultProfile()->isOffTheRecord());
    // What the user sees: the page fills its browser, the browser its panel
    // inside the panel's bevel, and the panel the tab.
    auto *holder = window_->findChild<TWebBrowser *>(browser);
    auto *panel = holder->parentWidget();
    // A widget's geometry is given in its parent's coordinates, so being equal to the parent's own
    // rectangle means that it starts at the corner and fills it. The view is waited for because
    // its size may settle after the load.
    QTRY_COMPARE_WITH_TIMEOUT(view->geometry(), holder->rect(), EngineWait);
    QCOMPARE(holder->geometry(), panel->contentsRect());
    QCOMPARE(panel->geometry(), Pages()->currentWidget()->rect());
}

void TestWebTabs::returningToAPageLoadsItAgain()
{
    auto *browser = window_->findChild<TWebBrowser *>(QStringLiteral("WebBrowser2"));
    Show("TabSheet3");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/radio.htm"), 1, EngineWait);
    // The guarded pointer becomes null when the view is destroyed, so the wait below can watch for
    // the destruction without touching a dead object.
    QPointer<QWebEngineView> first = ViewOf("WebBrowser2");
    Show("TabSheet1");
    // Left, the page keeps nothing running: no view, page or sound behind the tab.
    QTRY_VERIFY_WITH_TIMEOUT(!first, EngineWait);
    QCOMPARE(browser->findChildren<QWebEngineView *>().size(), 0);
    Show("TabSheet3");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/radio.htm"), 2, EngineWait);
    // The filter leaves out whatever else the engine may ask for by itself, such as an icon. The
    // exact list also shows that leaving the tab for TabSheet1 loaded no page.
    QCOMPARE(server_.requests.filter(QStringLiteral(".htm")), QStringList({"/radio.htm", "/radio.htm"}));
    // One view a browser, however often the page is shown.
    Show("TabSheet1");
    Show("TabSheet3");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/radio.htm"), 3, EngineWait);
    QCOMPARE(browser->findChildren<QWebEngineView *>().size(), 1);
    QCOMPARE(window_->findChildren<QWebEngineView *>().size(), 1);
}

void TestWebTabs::menuItemForTheVisiblePageDoesNotReload()
{
    Trigger("N3");
    QCOMPARE(Pages()->currentWidget()->objectName(), QStringLiteral("TabSheet3"));
    QWebEngineView *view = ViewOf("WebBrowser2");
    QVERIFY(view);
    // The spy is attached before control returns to the event loop, so the end of the first load
    // cannot slip by. The spy for starts is attached only after that end; otherwise it would count
    // the first load.
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    QVERIFY(finished.wait(EngineWait));
    QSignalSpy started(view, &QWebEngineView::loadStarted);

    Trigger("N3");
    // A reload would begin with the menu item: once the page has answered a
    // script sent after it, the view has said so.
    const auto answered = std::make_shared<bool>(false);
    // The flag is shared with the callback instead of captured by reference, because after a
    // timeout the answer may come when this function has already returned.
    view->page()->runJavaScript(QStringLiteral("document.title"), [answered](const QVariant &) { *answered = true; });
    QTRY_VERIFY_WITH_TIMEOUT(*answered, EngineWait);
    QCOMPARE(started.count(), 0);
    // Nor does one reach the server; a second page shown afterwards proves
    // the engine has had time to ask for anything pending.
    Trigger("N4");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/tv.htm"), 1, EngineWait);
    QCOMPARE(server_.Count("/radio.htm"), 1);
    // Changing to another tab destroys the radio page's view, but the spy holds its own record, so
    // the count can still be read.
    QCOMPARE(started.count(), 0);
}

void TestWebTabs::tessmirMenuItemReturnsToThePackPage()
{
    Trigger("N6");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/gooduser.htm"), 1, EngineWait);
    // Marks the end of the log as it is now. The part behind it then covers both later menu items:
    // had the pack page loaded something, another .htm path would stand before /cailing.htm.
    const int asked = server_.requests.size();
    Trigger("QQ1");
    QCOMPARE(Pages()->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
    Trigger("N2");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/cailing.htm"), 1, EngineWait);
    QCOMPARE(server_.requests.mid(asked).filter(QStringLiteral(".htm")), QStringList{"/cailing.htm"});
}

void TestWebTabs::tabStripAndWindowOpenTheSameMenu()
{
    auto *menu = window_->findChild<QMenu *>(QStringLiteral("PopupMenu1"));
    QVERIFY(menu);
    QWidget *tabStrip = Pages()->tabBar();
    const QPoint freeArea(20, 570); // below the buttons, left of 帮助
    // A child widget at that point would receive a real right click instead of the window, and the
    // test would prove nothing about the window. If the layout changes, this check fails first.
    QCOMPARE(window_->childAt(freeArea), nullptr);

    for (QWidget *target : {tabStrip, static_cast<QWidget *>(window_.get())}) {
        const QPoint at = target == tabStrip ? QPoint(5, 5) : freeArea;
        const QPoint pointer = target->mapToGlobal(at);
        // The position is given twice, within the widget and on the screen. The event is sent
        // directly and handled before the call returns, so the handler must open the menu without
        // waiting for it to close; otherwise the checks below would not be reached while it is
        // open.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, pointer);
        QApplication::sendEvent(target, &event);
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), EngineWait);
        // At the pointer: a corner of the menu there, or, where the screen
        // has no room, the menu against the screen's edge with the pointer on it.
        const QRect shown = menu->geometry(), screen = menu->screen()->geometry();
        // The right edge of a QRect is its left plus its width minus 1. On a screen 1920 wide that
        // starts at 0, a menu 200 wide pushed against the edge has x = 1720 and right = 1919,
        // which equals the screen's right.
        const bool across = shown.x() == pointer.x() || (shown.right() == screen.right() && shown.x() <= pointer.x());
        // The middle case is a menu that opens upwards: with the pointer at y = 400 and a height
        // of 300 it spans 100 to 399, so its bottom plus 1 is the pointer's y.
        const bool down = shown.y() == pointer.y() || shown.bottom() + 1 == pointer.y() ||
                          (shown.bottom() == screen.bottom() && shown.y() <= pointer.y());
        QVERIFY2(across && down, qPrintable(QStringLiteral("menu at %1,%2, pointer at %3,%4")
                                                .arg(shown.x()).arg(shown.y()).arg(pointer.x()).arg(pointer.y())));
        QStringList items;
        for (QAction *action : menu->actions())
            items << action->text();
        QCOMPARE(items, QStringList({"Tessmir", "常用搜索", "彩铃下载", "网络电台", "网络电视", "精品软件", "金牌用户榜"}));
        // Without this, the wait in the second round would be met at once by the menu still open
        // from the first.
        menu->close();
    }
}

void TestWebTabs::downloadLandsWhereTheDialogSaid()
{
    Show("TabSheet5");
    RunScript("WebBrowser4", QStringLiteral("document.getElementById('ring').click()"));
    const QString saved = downloads_.filePath(QStringLiteral("saved-ring.bin"));
    // The file is read again at each try, so a file that is missing or only partly written just
    // means another try. The wait ends when the whole content is there.
    QTRY_COMPARE_WITH_TIMEOUT(ReadFile(saved), Ringtone, EngineWait);
    QCOMPARE(askedToSave_.size(), 1);
    QVERIFY(askedToSave_.first().endsWith(QStringLiteral("/ring.bin")));

    QProgressDialog *progress = nullptr;
    // The dialog is looked up at each try, and its label must name the saved path before the wait
    // ends.
    QTRY_VERIFY_WITH_TIMEOUT((progress = window_->findChild<QProgressDialog *>(QStringLiteral("DownloadProgress"))) &&
                                 progress->labelText().contains(saved),
                             EngineWait);
    QCOMPARE(progress->value(), progress->maximum());
    // The name is the site's to choose: the dialog shows it as it stands.
    const QList<QLabel *> labels = progress->findChildren<QLabel *>();
    QVERIFY(!labels.isEmpty());
    for (const QLabel *label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);
    // Saved, never run: no one may execute it and nothing opened it.
    QCOMPARE(QFileInfo(saved).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), 0);
    QVERIFY(desktop_->opened.isEmpty());
    QVERIFY(openedExternally_.isEmpty());
}

void TestWebTabs::newWindowGoesToTheDesktopBrowser()
{
    Show("TabSheet5");
    // Every window the page asks for, as the program was asked: its own
    // handler has had each before this one hears of it.
    QList<QUrl> asked;
    // The connection ends with this object. It is declared after the list it helps to fill, so it
    // is destroyed first and no late signal can write to a list that is gone.
    QObject listening;
    QWebEngineView *view = ViewOf("WebBrowser4");
    QVERIFY(view);
    connect(view->page(), &QWebEnginePage::newWindowRequested, &listening,
            [&asked](QWebEngineNewWindowRequest &request) { asked << request.requestedUrl(); });
    // The order matters: once the second request has been heard, the first has been dealt with
    // too. That is how the single entry in openedExternally_ shows that about:blank was not handed
    // to the desktop.
    RunScript("WebBrowser4", QStringLiteral("document.getElementById('notweb').click();"
                                            "document.getElementById('away').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, EngineWait);
    QCOMPARE(asked.last(), QUrl(server_.Base() + "/elsewhere.htm"));
    QCOMPARE(openedExternally_, QList<QUrl>{QUrl(server_.Base() + "/elsewhere.htm")});
    // The program neither loaded the address itself nor opened a view for it, inside the window or
    // as a window of its own.
    QCOMPARE(server_.Count("/elsewhere.htm"), 0);
    QCOMPARE(window_->findChildren<QWebEngineView *>().size(), 1);
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QWebEngineView *>(widget));
}

void TestWebTabs::remotePageCannotReadLocalFiles()
{
    QTemporaryDir local;
    const QString secret = local.filePath(QStringLiteral("secret.txt"));
    // The file really exists and can be read, so a refusal cannot come from its absence.
    WriteFile(secret, "local only");
    Show("TabSheet3");
    // Exactly one of the two reports is sent: the second handler covers a failed fetch as well as
    // a failed read.
    RunScript("WebBrowser2", QStringLiteral("fetch('%1').then(r => r.text())"
                                            ".then(() => fetch('/report-read'), () => fetch('/report-blocked'))")
                                 .arg(QUrl::fromLocalFile(secret).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/report-blocked"), 1, EngineWait);
    QCOMPARE(server_.Count("/report-read"), 0);
}

void TestWebTabs::pagesWithoutNetworkShowTheEnginesErrorAndPacksStillInstall()
{
    // A port that nothing listens on stands for a network that is not there.
    QTcpServer probe;
    // The system picks a free port; closing the socket below frees it again, so a connection to it
    // is refused at once and no timeout has to be waited for.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    window_ = std::make_unique<TFmain>(desktop_->Desktop(), TWebAddresses{unreachable, unreachable + "/search/"});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), EngineWait));

    Show("TabSheet3");
    QWebEngineView *view = ViewOf("WebBrowser2");
    QVERIFY(view);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), EngineWait);
    QCOMPARE(finished.first().first().toBool(), false);
    // The engine's error page speaks Chinese, whatever the system's locale.
    // The answer may come after this test has ended; it outlives it.
    const auto shown = std::make_shared<QString>();
    // Each try asks for the text again and then looks at the latest answer that has arrived. The
    // first try therefore sees an empty string, and text read too early is replaced by a later
    // answer.
    QTRY_VERIFY_WITH_TIMEOUT((view->page()->toPlainText([shown](const QString &text) { *shown = text; }),
                              shown->contains(QStringLiteral("无法访问此网站"))),
                             EngineWait);

    Show("TabSheet1");
    window_->findChild<QAbstractButton *>(QStringLiteral("SpeedButton2"))->click();
    QCOMPARE(desktop_->opened.size(), 1);
    QVERIFY(IsHandOverOf(desktop_->opened[0], desktop_->PathOf("tessmir.cfc")));
    QCOMPARE(ReadFile(desktop_->PathOf("tessmir.cfc")), Payload('B'));
}

void TestWebTabs::pagesAreAskedForInChinese()
{
    Show("TabSheet3");
    // The language the script sees is made part of the path, so the log shows it. The header
    // checked below is the other half: what the server is told when the page itself is requested.
    RunScript("WebBrowser2", QStringLiteral("fetch('/language/' + navigator.language)"));
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/language/zh-CN"), 1, EngineWait);
    QCOMPARE(server_.HeaderOf("/radio.htm", "Accept-Language"), QByteArray("zh-CN,zh;q=0.9"));
}

void TestWebTabs::siteLoginGoesThroughTheHost_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("shows");
    // Cancelling first: once the user has logged in, the engine remembers
    // the login for the rest of the run.
    QTest::newRow("the user cancels") << false << "401";
    QTest::newRow("the user logs in, in the login dialog") << true << "members";
}

void TestWebTabs::siteLoginGoesThroughTheHost()
{
    QFETCH(bool, answers);
    QFETCH(QString, shows);
    QStringList asked;
    TDesktop desktop = desktop_->Desktop();
    // Logging in goes through the program's own dialog, filled in as a user
    // would; cancelling through the host's answer.
    QTimer dialog;
    if (answers) {
        desktop.Browser.AskLogin = DesktopBrowserHost().AskLogin;
        // The login dialog appears while the test is waiting inside Open(), so a timer has to find
        // it and answer it. Each dialog answered adds one entry to the list, and comparing with a
        // list of one shows that the user was asked once.
        connect(&dialog, &QTimer::timeout, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *login = qobject_cast<QDialog *>(widget);
                if (!login || login->objectName() != QStringLiteral("Flogin") || !login->isVisible())
                    continue;
                asked << login->findChild<QLabel *>(QStringLiteral("LSite"))->text();
                QTest::keyClicks(login->findChild<QLineEdit *>(QStringLiteral("EUser")), QStringLiteral("mei"));
                QTest::keyClicks(login->findChild<QLineEdit *>(QStringLiteral("EPassword")), QStringLiteral("520"));
                login->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            }
        });
        dialog.start(50);
    } else {
        // Needs no dialog, so the path and the realm are recorded as the program passes them. An
        // empty result stands for cancelling; the page that follows has the title 401.
        desktop.Browser.AskLogin = [&](QWidget *, const QUrl &site, const QString &realm) -> std::optional<TLogin> {
            asked << site.path() + QLatin1Char(' ') + realm;
            return std::nullopt;
        };
    }
    window_ = std::make_unique<TFmain>(desktop, TWebAddresses{server_.Base(), server_.Base() + "/search/"});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), EngineWait));

    QWebEngineView *view = Open("/members.htm");
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), shows, EngineWait);
    QCOMPARE(asked, QStringList{answers ? QStringLiteral("网站 127.0.0.1 要求登录：“Tessmir members”")
                                        : QStringLiteral("/members.htm Tessmir members")});
    // One refusal and, when the user answered, one request with the login: no
    // retries behind the user's back.
    QCOMPARE(server_.Count("/members.htm"), answers ? 2 : 1);
    // An empty header after cancelling means that no login was sent; after logging in, the second
    // request must carry one.
    QCOMPARE(server_.HeaderOf("/members.htm", "Authorization").isEmpty(), !answers);
}

void TestWebTabs::pageGoesFullscreenAndComesBack()
{
    const QRect before = window_->geometry();
    QWebEngineView *view = Open("/tv-show.htm");
    // The page reports its document.fullscreenEnabled as part of the path, so this shows that the
    // engine offers fullscreen before the click asks for it.
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/enabled/true"), 1, EngineWait);
    ClickWhenShown(view, VideoColour);
    QTRY_VERIFY_WITH_TIMEOUT(server_.Count("/entered") > 0, EngineWait);
    QWidget *fullScreen = nullptr;
    // The active window changes some time after the page has been told that it is fullscreen, so
    // it is asked for again at each try until the right one is active.
    QTRY_VERIFY_WITH_TIMEOUT((fullScreen = QApplication::activeWindow()) &&
                                 fullScreen->objectName() == QStringLiteral("FullScreenWindow"),
                             EngineWait);
    QVERIFY(fullScreen->isFullScreen());
    QCOMPARE(fullScreen->geometry(), fullScreen->screen()->geometry());
    QCOMPARE(fullScreen->findChild<QWebEngineView *>()->geometry(), fullScreen->rect());

    QTest::keyClick(fullScreen->findChild<QWebEngineView *>()->focusProxy(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(server_.Count("/left") > 0, EngineWait);
    // Only the pointer's value is compared with the list. The window may already be deleted, so it
    // must not be dereferenced here.
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::topLevelWidgets().contains(fullScreen), EngineWait);
    QVERIFY(window_->isVisible());
    QCOMPARE(window_->geometry(), before);
    // The tab has the very same view back, still at its address, so the page went through
    // fullscreen and back without being replaced.
    QCOMPARE(ViewOf("WebBrowser2"), view);
    QCOMPARE(view->url().path(), QStringLiteral("/tv-show.htm"));
}

void TestWebTabs::everyFeatureRequestIsDeniedAtOnce()
{
    Open("/ask.htm");
    // Waiting for all three reports, whatever they say, also shows that no request was left
    // hanging for want of an answer.
    QTRY_COMPARE_WITH_TIMEOUT(server_.requests.filter(QStringLiteral("/answered/")).size(), 3, EngineWait);
    // Geolocation's code 1 is PERMISSION_DENIED. A machine without a camera
    // answers that there is none before anyone is asked.
    const QStringList answers = server_.requests.filter(QStringLiteral("/answered/"));
    QVERIFY(answers.contains(QStringLiteral("/answered/location-1")));
    QVERIFY(answers.contains(QStringLiteral("/answered/notifications-denied")));
    QVERIFY(answers.contains(QStringLiteral("/answered/camera-NotAllowedError")) ||
            answers.contains(QStringLiteral("/answered/camera-NotFoundError")));
}

void TestWebTabs::pageMenuOffersOnlyWhatWorks()
{
    QWebEngineView *view = Open("/second.htm");
    // Like a left click, a right click waits for the page to be drawn.
    ClickWhenShown(view, SecondColour, Qt::RightButton);
    QMenu *menu = nullptr;
    // The menu is a child of the view and exists only once the page has answered the right click,
    // so it is looked up at each try.
    QTRY_VERIFY_WITH_TIMEOUT((menu = view->findChild<QMenu *>(QStringLiteral("PageMenu"))) && menu->isVisible(),
                             EngineWait);
    // The view has one action object for each web action, so comparing pointers is enough to tell
    // whether the menu offers it, whatever its text.
    const QList<QAction *> offered = menu->actions();
    for (const QWebEnginePage::WebAction action :
         {QWebEnginePage::SavePage, QWebEnginePage::ViewSource, QWebEnginePage::InspectElement})
        QVERIFY(!offered.contains(view->pageAction(action)));
    QVERIFY(offered.contains(view->pageAction(QWebEnginePage::Reload)));
    // What is left reads in Chinese.
    QCOMPARE(view->pageAction(QWebEnginePage::Reload)->text(), QStringLiteral("重新加载"));
    menu->close();
}

void TestWebTabs::refusedCertificateSaysWhy()
{
    // A server with a certificate that no authority known to the engine has signed. It serves a
    // page at the radio tab's address, so accepting the certificate would show up both as text and
    // in the request count.
    THttpFixture secure(QStringLiteral(TESSMIR_TEST_FIXTURES "/untrusted.pem"),
                        QStringLiteral(TESSMIR_TEST_FIXTURES "/untrusted.key"));
    secure.Serve("/radio.htm", {"text/html; charset=utf-8", Page("must not show"), ""});
    window_ = std::make_unique<TFmain>(desktop_->Desktop(), TWebAddresses{secure.Base(), secure.Base()});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), EngineWait));
    Show("TabSheet3");
    QWebEngineView *view = ViewOf("WebBrowser2");
    const auto shown = std::make_shared<QString>();
    QTRY_VERIFY_WITH_TIMEOUT((view->page()->toPlainText([shown](const QString &text) { *shown = text; }),
                              shown->contains(QStringLiteral("此网站的安全证书不受信任"))),
                             EngineWait);
    QVERIFY2(shown->contains(QStringLiteral("证书不是由受信任的机构签发的")), qPrintable(*shown));
    QVERIFY(!shown->contains(QStringLiteral("must not show")));
    // The certificate is judged while the connection is set up, before any HTTP request is sent,
    // so a refusal leaves the server's log empty.
    QCOMPARE(secure.Count("/radio.htm"), 0);
}

void TestWebTabs::browserKeys()
{
    QWebEngineView *view = Open("/second.htm");
    QWidget *page = view->focusProxy();
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), EngineWait));
    view->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(page->hasFocus(), EngineWait);
    // Open() has left two entries in the history, /radio.htm and then /second.htm, so one step
    // back and one step forward each have a known target.
    QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(view->url().path(), QStringLiteral("/radio.htm"), EngineWait);
    QTest::keyClick(page, Qt::Key_Right, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(view->url().path(), QStringLiteral("/second.htm"), EngineWait);

    // Taken now because moving through the history may or may not have asked the server again.
    // Only the one request that each reload key adds counts.
    const int loads = server_.Count("/second.htm");
    QTest::keyClick(page, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/second.htm"), loads + 1, EngineWait);
    QTest::keyClick(page, Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/second.htm"), loads + 2, EngineWait);

    // The main window's pages, from inside a page.
    QCOMPARE(Pages()->currentWidget()->objectName(), QStringLiteral("TabSheet3"));
    QTest::keyClick(page, Qt::Key_PageDown, Qt::ControlModifier);
    // Compared without waiting: the key is handled within keyClick(), so the tab has already
    // changed when it returns.
    QCOMPARE(Pages()->currentWidget()->objectName(), QStringLiteral("TabSheet6"));
    ViewOf("WebBrowser5")->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(ViewOf("WebBrowser5")->focusProxy()->hasFocus(), EngineWait);
    QTest::keyClick(ViewOf("WebBrowser5")->focusProxy(), Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(Pages()->currentWidget()->objectName(), QStringLiteral("TabSheet3"));
    // The same key again, this time on the tab strip instead of inside a page. Three steps back
    // lead from TabSheet3 to TabSheet1.
    QTest::keyClick(Pages()->tabBar(), Qt::Key_PageUp, Qt::ControlModifier);
    QTest::keyClick(Pages()->tabBar(), Qt::Key_PageUp, Qt::ControlModifier);
    QTest::keyClick(Pages()->tabBar(), Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(Pages()->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
}

void TestWebTabs::saveDialogStartsAtHomeAndLeavesNoHistory()
{
    // A home with no Downloads folder, and the real save dialog.
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
    // Set before the window is built, so whatever it or the dialog looks up finds the empty home.
    // The configuration folder is moved inside it as well, so any settings written show up in the
    // listings below.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    window_ = std::make_unique<TFmain>(desktop_->Desktop(), TWebAddresses{server_.Base(), server_.Base() + "/search/"});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), EngineWait));

    QString opensIn;
    QTimer dismiss;
    // The save dialog blocks the program until it is closed, so a timer notes the folder it opened
    // in and cancels it.
    connect(&dismiss, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                opensIn = dialog->directory().absolutePath();
                dialog->reject();
            }
        }
    });
    dismiss.start(50);
    Show("TabSheet5");
    // The download as the program left it: the engine asks the program
    // first, and the program asks the dialog before it answers.
    QWebEngineDownloadRequest::DownloadState answered = QWebEngineDownloadRequest::DownloadRequested;
    QObject listening;
    // Handlers run in the order they were connected. The window connected its own when it was
    // built, so this one sees the state after the program has decided.
    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, &listening,
            [&answered](QWebEngineDownloadRequest *download) { answered = download->state(); });
    RunScript("WebBrowser4", QStringLiteral("document.getElementById('ring').click()"));
    QTRY_VERIFY_WITH_TIMEOUT(!opensIn.isEmpty() && answered != QWebEngineDownloadRequest::DownloadRequested, EngineWait);
    dismiss.stop();
    QCOMPARE(opensIn, QDir(home.path()).absolutePath());

    // Cancelled before the engine began it: nothing saved, nothing in
    // progress, nothing on its way.
    QCOMPARE(answered, QWebEngineDownloadRequest::DownloadCancelled);
    QCOMPARE(window_->findChild<QProgressDialog *>(QStringLiteral("DownloadProgress")), nullptr);
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // The folder is listed a second time after the window is gone, to catch anything that is
    // written only on closing.
    window_.reset();
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

void TestWebTabs::videoDraws()
{
    QWebEngineView *view = Open("/video.htm");
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count("/playing"), 1, EngineWait);
    // The limits leave room for the small shift that red goes through when it is converted to
    // video and back. Black, white or a blank view does not pass.
    const auto red = [view] {
        const QColor shown = view->grab().toImage().pixelColor(view->rect().center());
        return shown.red() > 240 && shown.green() < 16 && shown.blue() < 16;
    };
    QTRY_VERIFY_WITH_TIMEOUT(red(), EngineWait);
}

void TestWebTabs::pageDialogsSayInChineseWhoAsks_data()
{
    // A row gives the script to run, the dialog's title and text, the button to press, and the
    // path that must then reach the server. A dialog call blocks the script, so the path is
    // fetched only after the answer and can carry its result: confirm gives true or false, and a
    // cancelled prompt gives null.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer");

    // A page's text stays text, markup and all.
    QTest::newRow("alert") << "alert('你好 <b>&amp;</b>'); fetch('/answered/alert')"
                           << "来自网页的消息 - 127.0.0.1" << "你好 <b>&amp;</b>" << "确定" << "/answered/alert";
    QTest::newRow("confirm, yes") << "fetch('/answered/confirm-' + confirm('继续吗？'))"
                                  << "此网页请求确认 - 127.0.0.1" << "继续吗？" << "确定" << "/answered/confirm-true";
    QTest::newRow("confirm, no") << "fetch('/answered/confirm-' + confirm('继续吗？'))"
                                 << "此网页请求确认 - 127.0.0.1" << "继续吗？" << "取消" << "/answered/confirm-false";
    QTest::newRow("prompt") << "fetch('/answered/prompt-' + prompt('<i>名字</i>：', 'mei'))"
                            << "此网页请求输入 - 127.0.0.1" << "<i>名字</i>：" << "确定" << "/answered/prompt-mei";
    QTest::newRow("prompt, cancelled") << "fetch('/answered/prompt-' + prompt('名字：', 'mei'))"
                                       << "此网页请求输入 - 127.0.0.1" << "名字：" << "取消" << "/answered/prompt-null";
    QTest::newRow("leaving the page") << "location.href = '/second.htm'"
                                      << "要离开此网页吗？ - 127.0.0.1" << "您所做的更改可能不会保存。" << "离开"
                                      << "/second.htm";
}

void TestWebTabs::pageDialogsSayInChineseWhoAsks()
{
    QFETCH(QString, script);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(QString, answer);

    QWebEngineView *view = Open("/staying.htm");
    // A page may ask before it is left only after the user has used it.
    ClickWhenShown(view, StayingColour);
    // The request shows that the page has really received the click, so the engine counts it as
    // used and will let it ask before it is left.
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count(QStringLiteral("/clicked")), 1, EngineWait);

    // The dialog runs a loop of its own: it is answered from a timer,
    // through its own button, as the user would.
    QStringList seen;
    QTimer answering;
    answering.setInterval(20);
    connect(&answering, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(widget);
            if (!dialog || dialog->objectName() != QStringLiteral("PageDialog") || !dialog->isVisible())
                continue;
            // A message box gives its text label this name; other dialogs, such as the one with an
            // input field, do not, so there the first label is taken.
            auto *label = dialog->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            if (!label)
                label = dialog->findChild<QLabel *>();
            // Three entries for each time the dialog is found. The click below closes it, so the
            // final comparison with one set of three shows that one dialog appeared and was
            // answered at the first try.
            seen << dialog->windowTitle() << label->text() << QString::number(int(label->textFormat()));
            for (QAbstractButton *candidate : dialog->findChildren<QAbstractButton *>())
                if (candidate->text() == button)
                    candidate->click();
        }
    });
    answering.start();
    RunScript("WebBrowser2", script);
    QTRY_COMPARE_WITH_TIMEOUT(server_.Count(answer), 1, EngineWait);
    answering.stop();
    QCOMPARE(seen, (QStringList{title, text, QString::number(int(Qt::PlainText))}));
}

void TestWebTabs::fileDialogsSpeakChinese_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("title");

    QTest::newRow("saving a download") << QByteArray("/soft.htm") << "保存文件";
    QTest::newRow("a page's file input") << QByteArray("/upload.htm") << "选择要上传的文件";
}

void TestWebTabs::fileDialogsSpeakChinese()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, title);

    // A folder and a file of known age, shown in the dialog's detail view.
    QTemporaryDir shown;
    QVERIFY(QDir(shown.path()).mkdir(QStringLiteral("相册")));
    WriteFile(shown.filePath(QStringLiteral("a.txt")), "a");
    // A fixed time makes the expected text of the date column known in advance. The file has to be
    // open for its time to be set.
    const QDateTime written(QDate(2026, 1, 2), QTime(3, 4));
    QFile file(shown.filePath(QStringLiteral("a.txt")));
    QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();

    TDesktop desktop = desktop_->Desktop();
    // The two real file dialogs replace the recording desktop's answers, since their own titles
    // and columns are what is tested here.
    desktop.Browser.AskSavePath = DesktopBrowserHost().AskSavePath;
    desktop.Browser.AskOpenPaths = DesktopBrowserHost().AskOpenPaths;
    window_ = std::make_unique<TFmain>(desktop, TWebAddresses{server_.Base(), server_.Base() + "/search/"});
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), EngineWait));

    QStringList seen;
    QString reached = QStringLiteral("no file dialog shown");
    QTimer reading;
    // Works over several ticks: it first turns the dialog to the prepared folder and the detail
    // view, then waits until both rows are listed, and only then reads and cancels it. After that
    // the filled list makes later ticks skip the dialog.
    connect(&reading, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible() || !seen.isEmpty())
                continue;
            // Changes the folder only when it is not the right one yet, so the listing is not
            // started again at every tick.
            if (dialog->directory() != QDir(shown.path())) {
                dialog->setDirectory(shown.path());
                dialog->setViewMode(QFileDialog::Detail);
            }
            auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            const QAbstractItemModel *files = view->model();
            reached = QStringLiteral("the dialog shown in %1, %2 rows listed")
                          .arg(dialog->directory().path())
                          .arg(files->rowCount(view->rootIndex()));
            if (files->rowCount(view->rootIndex()) != 2)
                continue;
            seen << dialog->windowTitle();
            // Two rows of three columns, with the title before them, make the seven strings
            // compared at the end. Column 1, the size, is left out.
            for (int row = 0; row < 2; ++row)
                for (int column = 0; column < 4; ++column)
                    if (column != 1)
                        seen << files->index(row, column, view->rootIndex()).data().toString();
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                if (button->text() == QStringLiteral("取消"))
                    button->click();
        }
    });
    reading.start(50);
    QWebEngineView *view = Open(page);
    // The page's file input opens its dialog only after a real click by the user, while the
    // download can be started from a script.
    if (page == "/upload.htm")
        ClickWhenShown(view, UploadColour);
    else
        RunScript("WebBrowser2", QStringLiteral("document.getElementById('ring').click()"));
    // A loaded machine may take its time to list the folder in its own thread.
    QTRY_VERIFY2_WITH_TIMEOUT(!seen.isEmpty(), qPrintable(reached), EngineWait);
    reading.stop();
    const QString date = QLocale(QLocale::Chinese, QLocale::China).toString(written, QLocale::ShortFormat);
    // The folder's time was not set above, so the expected text is taken from the disk.
    const QString folderDate = QLocale(QLocale::Chinese, QLocale::China)
                                   .toString(QFileInfo(shown.filePath(QStringLiteral("相册"))).lastModified(),
                                             QLocale::ShortFormat);
    QCOMPARE(seen, (QStringList{title, "相册", "文件夹", folderDate, "a.txt", "纯文本文档", date}));
}

int main(int argc, char **argv)
{
    // Created before the test object, whose members use Qt, and destroyed after it.
    TApplication application(argc, argv);
    TestWebTabs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webtabs.moc"
