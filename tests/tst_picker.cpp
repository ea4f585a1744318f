// The quick picker on a desktop, as a user meets it: an X server of the
// test's own with openbox, the real tessmir-import --pick, and the real
// programs a face is pasted into (Chromium and Firefox, whose page says what
// its paste handler received in its title; an xterm whose two paste keys
// type two different markers into a program that records them).

#include "FaceLibrary.h"
#include "LibraryModel.h"
#include "LibraryState.h"
#include "PackReader.h"
#include "TestFiles.h"
#include "Waits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// The test's X server's one screen (test-session --x-server).
constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 1024;

const QString PickerName = QStringLiteral("^快速选表情$");
const QString NoticeName = QStringLiteral("^已复制，按 Ctrl\\+V 粘贴$");
const QString LibraryName = QStringLiteral("Tessmir 表情库$");
// What the xterm types for each paste key (see StartTerminal).
const QByteArray TerminalPaste = "SHIFTPASTE";
const QByteArray PlainPaste = "PLAINPASTE";

QByteArray Output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(HangGuard))
        process.kill();
    process.waitForFinished();
    return process.readAllStandardOutput();
}

QStringList Xdotool(const QStringList &arguments)
{
    return QString::fromUtf8(Output(QStringLiteral("xdotool"), arguments)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Visible(const QString &name)
{
    return Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name});
}

QString ActiveWindow()
{
    return Xdotool({QStringLiteral("getactivewindow")}).value(0);
}

QRect Geometry(const QString &window)
{
    QRect geometry;
    for (const QString &line : Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            geometry.moveLeft(value);
        else if (line.startsWith(QLatin1String("Y=")))
            geometry.moveTop(value);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            geometry.setWidth(value);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            geometry.setHeight(value);
    }
    return geometry;
}

QByteArray Clipboard(const QString &target)
{
    return Output(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                            QStringLiteral("clipboard"), QStringLiteral("-t"), target});
}

// Gives unused keys of the X server's keyboard the characters of text, as a
// keyboard layout of its own would: xdotool otherwise maps a spare key to
// each character in turn and back again, and the picker may read the key
// after its meaning is gone. Called before any library starts.
bool KeysFor(const QString &text)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int lowest = 0, highest = 0, perKey = 0;
    XDisplayKeycodes(display, &lowest, &highest);
    KeySym *map = XGetKeyboardMapping(display, KeyCode(lowest), highest - lowest + 1, &perKey);
    std::vector<int> unused;
    for (int key = highest; map && key >= lowest; --key) {
        const KeySym *symbols = map + (key - lowest) * perKey;
        if (std::all_of(symbols, symbols + perKey, [](KeySym symbol) { return symbol == NoSymbol; }))
            unused.push_back(key);
    }
    if (map)
        XFree(map);
    const QList<uint> characters = text.toUcs4();
    const bool enough = unused.size() >= size_t(characters.size());
    for (qsizetype i = 0; enough && i < characters.size(); ++i) {
        // Unicode characters are keysyms of their own, above 0x1000000.
        KeySym symbol = 0x1000000 + characters[i];
        XChangeKeyboardMapping(display, unused[size_t(i)], 1, &symbol, 1);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return enough;
}

// The requests to activate a window that clients send the window manager
// (_NET_ACTIVE_WINDOW client messages to the root), from when it is made.
// Openbox gives the keyboard back to the last window that had it when the
// picker closes; other window managers do not, and only the request brings
// the keyboard back there.
class TActivationRequests {
public:
    TActivationRequests()
        : display_(XOpenDisplay(nullptr))
    {
        if (!display_)
            return;
        active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~TActivationRequests()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    TActivationRequests(const TActivationRequests &) = delete;
    TActivationRequests &operator=(const TActivationRequests &) = delete;

    // The windows asked for so far, in order.
    QStringList Windows()
    {
        while (display_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active_)
                windows_ << QString::number(event.xclient.window);
        }
        return windows_;
    }

private:
    Display *display_;
    Atom active_ = None;
    QStringList windows_;
};

} // namespace

class TestPicker : public QObject {
    Q_OBJECT

public:
    enum TLibrary { LibraryRunning, NoLibrary };
    enum TBrowser { Chromium, Firefox };

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensAtThePointerOnItsScreen_data();
    void opensAtThePointerOnItsScreen();
    void aQueryShowsItsBestFaceFirstAndEnterPastesItIntoABrowser_data();
    void aQueryShowsItsBestFaceFirstAndEnterPastesItIntoABrowser();
    void aTerminalIsSentCtrlShiftVWithTheHotkeysModifiersReleased();
    void withAutomaticPasteOffNothingIsSentAndANoticeSays_data();
    void withAutomaticPasteOffNothingIsSentAndANoticeSays();
    void escapeClosesWithoutCopying();
    void theLibrarysOwnKeyOpensThePicker();

private:
    QString Home(const QString &path = QString()) const { return QDir::home().filePath(path); }
    QList<pid_t> Libraries() const;
    QProcess &Start(const QString &program, const QStringList &arguments);
    void StartLibrary();
    // Starts tessmir-import --pick with the pointer at pointer; returns the
    // start's process and the picker's window once it has the keyboard.
    QString Pick(QPoint pointer, QProcess **start = nullptr);
    QString StartBrowser(TBrowser browser);
    QString StartTerminal(const QString &record);
    QByteArray BestFaceFor(const QString &query) const;

    QString importer_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::vector<std::unique_ptr<QProcess>> started_;
};

Q_DECLARE_METATYPE(TestPicker::TLibrary)
Q_DECLARE_METATYPE(TestPicker::TBrowser)

QList<pid_t> TestPicker::Libraries() const
{
    QList<pid_t> found;
    // Other runs on the machine have homes of their own.
    const QByteArray home = "HOME=" + QFile::encodeName(QDir::homePath());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t process = entry.toInt(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == importer_ &&
            ReadFile(QStringLiteral("/proc/%1/environ").arg(entry)).split('\0').contains(home))
            found << process;
    }
    return found;
}

QProcess &TestPicker::Start(const QString &program, const QStringList &arguments)
{
    started_.push_back(std::make_unique<QProcess>());
    QProcess &process = *started_.back();
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process;
}

void TestPicker::StartLibrary()
{
    Start(importer_, {});
    AWAIT(Visible(LibraryName).size() == 1);
}

QString TestPicker::Pick(QPoint pointer, QProcess **start)
{
    Xdotool({QStringLiteral("mousemove"), QString::number(pointer.x()), QString::number(pointer.y())});
    QProcess &pick = Start(importer_, {QStringLiteral("--pick")});
    if (start)
        *start = &pick;
    QStringList pickers;
    if (!QTest::qWaitFor([&] { return (pickers = Visible(PickerName)).size() == 1; }, HangGuard))
        return {};
    // Keys typed before the picker has the keyboard would land in the window
    // below.
    if (!QTest::qWaitFor([&] { return ActiveWindow() == pickers.first(); }, HangGuard))
        return {};
    return pickers.first();
}

// A browser window whose page takes a paste and puts what it received in
// its title: png:<SHA-256 of the image/png blob> and the paste's number, or
// the types it got.
QString TestPicker::StartBrowser(TBrowser browser)
{
    const QString page = folder_->filePath(QStringLiteral("paste.html"));
    WriteFile(page, R"(<!doctype html><meta charset="utf-8"><title>ready</title>
<div id="target" contenteditable="true" style="width:100vw;height:100vh">paste here</div>
<script>
let pastes = 0;
document.getElementById('target').focus();
document.addEventListener('paste', async event => {
    event.preventDefault();
    const items = [...event.clipboardData.items];
    const files = items.filter(item => item.type === 'image/png').map(item => item.getAsFile());
    if (files.length === 0) {
        document.title = 'types:' + items.map(item => item.type).join(',');
        return;
    }
    const digest = await crypto.subtle.digest('SHA-256', await files[0].arrayBuffer());
    document.title = 'png:' + [...new Uint8Array(digest)].map(b => b.toString(16).padStart(2, '0')).join('') +
                     ' ' + ++pastes;
});
</script>
)");
    const QString url = QUrl::fromLocalFile(page).toString();
    if (browser == Chromium) {
        QStringList arguments{QStringLiteral("--user-data-dir=") + folder_->filePath(QStringLiteral("chromium")),
                              QStringLiteral("--no-first-run"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--disable-component-update"),
                              QStringLiteral("--disable-sync"),
                              QStringLiteral("--disable-gpu"),
                              QStringLiteral("--password-store=basic"),
                              QStringLiteral("--window-position=0,0"),
                              QStringLiteral("--window-size=800,600")};
        if (::geteuid() == 0)
            arguments << QStringLiteral("--no-sandbox");
        Start(QStringLiteral("chromium"), arguments << url);
    } else {
        // A profile of the test's own that opens the page and nothing else.
        const QString profile = folder_->filePath(QStringLiteral("firefox"));
        QDir().mkpath(profile);
        WriteFile(profile + QStringLiteral("/user.js"), R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("datareporting.policy.dataSubmissionPolicyBypassNotification", true);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("app.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
)");
        Start(QStringLiteral("firefox-esr"), {QStringLiteral("--profile"), profile, QStringLiteral("--no-remote"),
                                              QStringLiteral("--new-instance"), url});
    }
    QStringList windows;
    if (!QTest::qWaitFor([&] { return (windows = Visible(QStringLiteral("^ready"))).size() == 1; }, HangGuard))
        return {};
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.first()});
    return windows.first();
}

// An xterm whose Ctrl+Shift+V and Ctrl+V (held with no other modifier) type
// two different markers into a cat that writes what it reads to record.
QString TestPicker::StartTerminal(const QString &record)
{
    const QString translations = QStringLiteral("XTerm*VT100.translations: #override \\n"
                                                "!Shift Ctrl <Key>v: string(\"%1\") \\n"
                                                "!Ctrl <Key>v: string(\"%2\")")
                                     .arg(QString::fromLatin1(TerminalPaste), QString::fromLatin1(PlainPaste));
    Start(QStringLiteral("xterm"), {QStringLiteral("-xrm"), translations, QStringLiteral("-title"),
                                    QStringLiteral("paste target"), QStringLiteral("-geometry"),
                                    QStringLiteral("80x24+0+0"), QStringLiteral("-e"), QStringLiteral("sh"),
                                    QStringLiteral("-c"), QStringLiteral("stty raw -echo; exec cat > \"$0\""), record});
    QStringList windows;
    if (!QTest::qWaitFor([&] { return (windows = Visible(QStringLiteral("^paste target$"))).size() == 1; }, HangGuard))
        return {};
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.first()});
    return windows.first();
}

// The PNG the library copies for the first face a search for query finds.
QByteArray TestPicker::BestFaceFor(const QString &query) const
{
    const TLibraryModel model(DefaultFaceLibrary(), QString());
    const auto found = model.Search(query);
    return found.empty() ? QByteArray() : CopiedFace(*found.front(), TCopiedSize::AsStored).png;
}

void TestPicker::initTestCase()
{
    importer_ = QFileInfo(QStringLiteral(TESSMIR_IMPORTER)).canonicalFilePath();
    QVERIFY(!importer_.isEmpty());
    QVERIFY(KeysFor(QStringLiteral("想你")));
    AWAIT(!Output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
               .contains("not found"));
}

// Every case starts with no library running, the packs in the pictures
// folder and nothing copied or set.
void TestPicker::init()
{
    QVERIFY(Libraries().isEmpty());
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    for (const QString &folder : {DefaultFaceLibrary(), LibraryDataFolder()})
        QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(DefaultFaceLibrary()));
    try {
        for (const char letter : {'A', 'B', 'C'})
            ImportPack(ReadPack(Payload(letter)), DefaultFaceLibrary());
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
}

void TestPicker::cleanup()
{
    for (const pid_t library : Libraries())
        ::kill(library, SIGTERM);
    for (const auto &process : started_) {
        process->terminate();
        if (!process->waitForFinished(HangGuard))
            process->kill();
        process->waitForFinished();
    }
    started_.clear();
    AWAIT(Libraries().isEmpty());
    folder_.reset();
}

void TestPicker::opensAtThePointerOnItsScreen_data()
{
    QTest::addColumn<TLibrary>("library");
    QTest::addColumn<QPoint>("pointer");
    // Where the picker fits below and right of the pointer, its corner is at
    // the pointer; else it is moved in to the screen's edge.
    QTest::addColumn<bool>("fits");
    QTest::newRow("handed to the running library") << LibraryRunning << QPoint(300, 200) << true;
    QTest::newRow("its own library") << NoLibrary << QPoint(300, 200) << true;
    QTest::newRow("in the screen's corner, handed over") << LibraryRunning << QPoint(ScreenWidth - 5, ScreenHeight - 5) << false;
    QTest::newRow("in the screen's corner, its own") << NoLibrary << QPoint(ScreenWidth - 5, ScreenHeight - 5) << false;
}

void TestPicker::opensAtThePointerOnItsScreen()
{
    QFETCH(TLibrary, library);
    QFETCH(QPoint, pointer);
    QFETCH(bool, fits);
    if (library == LibraryRunning)
        StartLibrary();
    QProcess *start = nullptr;
    const QString picker = Pick(pointer, &start);
    QVERIFY(!picker.isEmpty());
    const QRect geometry = Geometry(picker);
    QVERIFY2(QRect(0, 0, ScreenWidth, ScreenHeight).contains(geometry), qPrintable(QStringLiteral("%1,%2 %3x%4")
                 .arg(geometry.x()).arg(geometry.y()).arg(geometry.width()).arg(geometry.height())));
    if (fits) {
        QCOMPARE(geometry.topLeft(), pointer);
    } else {
        QCOMPARE(geometry.right(), ScreenWidth - 1);
        QCOMPARE(geometry.bottom(), ScreenHeight - 1);
    }
    if (library == LibraryRunning) {
        // The start handed the request over and ended: one library runs.
        QVERIFY(start->state() == QProcess::NotRunning || start->waitForFinished(HangGuard));
        QCOMPARE(start->exitCode(), 0);
        QCOMPARE(Libraries().size(), 1);
    } else {
        // The start became the library, and shows only the picker.
        QCOMPARE(start->state(), QProcess::Running);
        QCOMPARE(Libraries(), QList<pid_t>{pid_t(start->processId())});
        QVERIFY(Visible(LibraryName).isEmpty());
    }
}

void TestPicker::aQueryShowsItsBestFaceFirstAndEnterPastesItIntoABrowser_data()
{
    QTest::addColumn<TBrowser>("browser");
    QTest::addColumn<TLibrary>("library");
    // The Chinese name, or its pinyin's initials typed without an input method.
    QTest::addColumn<QString>("query");
    QTest::newRow("Chromium, handed to the running library, xn") << Chromium << LibraryRunning << "xn";
    QTest::newRow("Chromium, its own library, 想你") << Chromium << NoLibrary << "想你";
    QTest::newRow("Firefox, handed to the running library, 想你") << Firefox << LibraryRunning << "想你";
    QTest::newRow("Firefox, its own library, xn") << Firefox << NoLibrary << "xn";
}

void TestPicker::aQueryShowsItsBestFaceFirstAndEnterPastesItIntoABrowser()
{
    QFETCH(TBrowser, browser);
    QFETCH(TLibrary, library);
    QFETCH(QString, query);
    // 想你 is what either finds first.
    {
        const TLibraryModel model(DefaultFaceLibrary(), QString());
        const auto found = model.Search(query);
        QVERIFY(!found.empty());
        QCOMPARE(found.front()->name, QStringLiteral("想你"));
    }
    const QByteArray expected = BestFaceFor(query);
    QVERIFY(!expected.isEmpty());
    if (library == LibraryRunning)
        StartLibrary();
    const QString page = StartBrowser(browser);
    QVERIFY(!page.isEmpty());
    const QString picker = Pick(QPoint(400, 300));
    QVERIFY(!picker.isEmpty());
    Xdotool({QStringLiteral("type"), query});
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    AWAIT(Visible(PickerName).isEmpty());
    const QString pasted = QStringLiteral("png:") +
                           QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
    QString title;
    // What came is compared below, where a fault shows what it was.
    [[maybe_unused]] const bool first = QTest::qWaitFor(
        [&] { return (title = Xdotool({QStringLiteral("getwindowname"), page}).value(0)).startsWith(pasted); }, HangGuard);
    // The browser adds its name to the page's title.
    QCOMPARE(title.left(pasted.size() + 2), pasted + QStringLiteral(" 1"));
    QCOMPARE(ActiveWindow(), page);
    QCOMPARE(Clipboard(QStringLiteral("image/png")), expected);
    // Noted in the recents as the library window's own copy is, and first
    // among them when the picker opens again: Enter alone pastes it again.
    const TLibraryModel model(DefaultFaceLibrary(), LibraryDataFolder());
    QVERIFY(!model.Recents().empty());
    QCOMPARE(CopiedFace(*model.Recents().front(), TCopiedSize::AsStored).png, expected);
    QVERIFY(!Pick(QPoint(400, 300)).isEmpty());
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    [[maybe_unused]] const bool second = QTest::qWaitFor(
        [&] {
            return (title = Xdotool({QStringLiteral("getwindowname"), page}).value(0)).startsWith(pasted + QStringLiteral(" 2"));
        },
        HangGuard);
    QCOMPARE(title.left(pasted.size() + 2), pasted + QStringLiteral(" 2"));
}

void TestPicker::aTerminalIsSentCtrlShiftVWithTheHotkeysModifiersReleased()
{
    const QString record = folder_->filePath(QStringLiteral("typed"));
    const QString terminal = StartTerminal(record);
    QVERIFY(!terminal.isEmpty());
    const QString picker = Pick(QPoint(400, 300));
    QVERIFY(!picker.isEmpty());
    Xdotool({QStringLiteral("type"), QStringLiteral("想你")});
    TActivationRequests requests;
    // Still held from the hotkey, as a hand that let go of only its last key.
    Xdotool({QStringLiteral("keydown"), QStringLiteral("Alt_L")});
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    [[maybe_unused]] const bool typed = QTest::qWaitFor([&] { return ReadFile(record) == TerminalPaste; }, HangGuard);
    Xdotool({QStringLiteral("keyup"), QStringLiteral("Alt_L")});
    QCOMPARE(ReadFile(record), TerminalPaste);
    QCOMPARE(ActiveWindow(), terminal);
    QCOMPARE(requests.Windows(), QStringList{terminal});
}

void TestPicker::withAutomaticPasteOffNothingIsSentAndANoticeSays_data()
{
    QTest::addColumn<TLibrary>("library");
    // Turned off with the library window's check box (its Alt+P), or by an
    // earlier run, in the settings file the picker's own library reads.
    QTest::newRow("in the running library's window") << LibraryRunning;
    QTest::newRow("kept from an earlier run") << NoLibrary;
}

void TestPicker::withAutomaticPasteOffNothingIsSentAndANoticeSays()
{
    QFETCH(TLibrary, library);
    if (library == LibraryRunning) {
        StartLibrary();
        const QString window = Visible(LibraryName).value(0);
        Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        AWAIT(ActiveWindow() == window);
        Xdotool({QStringLiteral("key"), QStringLiteral("alt+p")});
        AWAIT(!TLibraryModel(DefaultFaceLibrary(), LibraryDataFolder()).AutoPaste());
    } else {
        TLibraryModel model(DefaultFaceLibrary(), LibraryDataFolder());
        model.SetAutoPaste(false);
        QVERIFY(model.TakeMessages().isEmpty());
    }
    const QString record = folder_->filePath(QStringLiteral("typed"));
    const QString terminal = StartTerminal(record);
    QVERIFY(!terminal.isEmpty());
    const QString picker = Pick(QPoint(400, 300));
    QVERIFY(!picker.isEmpty());
    Xdotool({QStringLiteral("type"), QStringLiteral("想你")});
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    AWAIT(Visible(NoticeName).size() == 1);
    AWAIT(ActiveWindow() == terminal);
    QCOMPARE(Clipboard(QStringLiteral("image/png")), BestFaceFor(QStringLiteral("想你")));
    // The user's own key comes after anything the picker sent.
    Xdotool({QStringLiteral("type"), QStringLiteral("END")});
    AWAIT(ReadFile(record).endsWith("END"));
    QCOMPARE(ReadFile(record), QByteArray("END"));
    // The notice goes by itself.
    AWAIT(Visible(NoticeName).isEmpty());
}

void TestPicker::escapeClosesWithoutCopying()
{
    QProcess &elsewhere = Start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                           QStringLiteral("clipboard")});
    elsewhere.write("elsewhere");
    elsewhere.closeWriteChannel();
    AWAIT(Clipboard(QStringLiteral("UTF8_STRING")) == "elsewhere");
    QProcess *start = nullptr;
    const QString picker = Pick(QPoint(400, 300), &start);
    QVERIFY(!picker.isEmpty());
    Xdotool({QStringLiteral("type"), QStringLiteral("想你")});
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    AWAIT(Visible(PickerName).isEmpty());
    // Nothing was copied, so the library that only the picker needed ends.
    QVERIFY(start->state() == QProcess::NotRunning || start->waitForFinished(HangGuard));
    QCOMPARE(start->exitCode(), 0);
    QCOMPARE(Clipboard(QStringLiteral("UTF8_STRING")), QByteArray("elsewhere"));
    QVERIFY(Visible(NoticeName).isEmpty());
}

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    // Each case drives several programs, a browser among them.
    qputenv("QTEST_FUNCTION_TIMEOUT", "300000");
    TestPicker test;
    return QTest::qExec(&test, argc, argv);
}

void TestPicker::theLibrarysOwnKeyOpensThePicker()
{
    // Where the desktop has no keybindings of its own (the tests' desktop is
    // X-Generic), the running library grabs the key that 设置快捷键… kept.
    QVERIFY(QDir().mkpath(LibraryDataFolder()));
    QVERIFY(WriteFile(LibraryDataFolder() + QStringLiteral("/picker-key.json"), R"({"key": "Ctrl+Alt+B"})"));
    StartLibrary();
    const QString library = Visible(LibraryName).value(0);
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), library});
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("200")});
    Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
    QStringList pickers;
    AWAIT((pickers = Visible(PickerName)).size() == 1);
    AWAIT(ActiveWindow() == pickers.first());
    Xdotool({QStringLiteral("type"), QStringLiteral("xn")});
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    AWAIT(Visible(PickerName).isEmpty());
    AWAIT(Clipboard(QStringLiteral("image/png")) == BestFaceFor(QStringLiteral("xn")));
    QCOMPARE(Libraries().size(), 1);
}

#include "tst_picker.moc"
