// The face library on a desktop, as a user meets it: a private X server
// (Xvfb, which picks its own display) with openbox, a session bus with the
// accessibility bus, the real main window whose pack buttons go through the
// real xdg-open to the real tessmir-import, and the real programs other
// users paste and drop into (xclip reads every clipboard target as file
// managers and chat programs do; pcmanfm takes a drop). What the library
// shows is read the way a screen reader reads it, through AT-SPI.

#include "FaceLibrary.h"
#include "PackReader.h"
#include "PrivateDesktop.h"
#include "Umain.h"
#include "Waits.h"
#include "WindowTest.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <unistd.h>
#include <vector>

namespace {

// The X server: started before the application object, which connects to it.
class TXServer {
public:
    TXServer()
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return;
        process_ = ::fork();
        if (process_ == 0) {
            ::setpgid(0, 0);
            ::close(pipe[0]);
            const QByteArray fd = QByteArray::number(pipe[1]);
            // -terminate: should this test die, the server ends with its
            // last client, and every program on it with the server.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-terminate", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        pollfd readable{pipe[0], POLLIN, 0};
        QByteArray number;
        char byte;
        while (::poll(&readable, 1, HangGuard) == 1 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n')
            number += byte;
        ::close(pipe[0]);
        if (!number.isEmpty())
            display_ = ":" + number;
        // Should the test itself die, a small watcher ends the server, and
        // with it every program on this display.
        int alive[2];
        if (::pipe2(alive, O_CLOEXEC) != 0)
            return;
        watcher_ = ::fork();
        if (watcher_ == 0) {
            ::close(alive[1]);
            char none;
            while (::read(alive[0], &none, 1) > 0) {
            }
            ::kill(-process_, SIGTERM);
            ::_exit(0);
        }
        ::close(alive[0]);
        alive_ = alive[1];
    }
    ~TXServer()
    {
        if (process_ > 0) {
            ::kill(-process_, SIGTERM);
            ::waitpid(process_, nullptr, 0);
        }
        if (alive_ >= 0)
            ::close(alive_);
        if (watcher_ > 0)
            ::waitpid(watcher_, nullptr, 0);
    }
    TXServer(const TXServer &) = delete;
    TXServer &operator=(const TXServer &) = delete;

    QByteArray Display() const { return display_; }

private:
    pid_t process_ = -1;
    pid_t watcher_ = -1;
    int alive_ = -1;
    QByteArray display_;
};

// A drop target that answers every drop with Move where it may, as a
// careless web page or file manager does.
class TMoveTarget : public QWidget {
public:
    TMoveTarget()
    {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("move target"));
        // Clear of the library, which the cases put at the top left.
        setGeometry(800, 500, 400, 400);
    }
    QString dropped;
    QByteArray png;
    Qt::DropActions offered;
    // Whether it has answered a position of the drag: a drag let go before
    // any answer came is no drop.
    bool answered = false;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        offered = event->possibleActions();
        event->setDropAction(Qt::MoveAction);
        event->accept();
        answered = true;
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        answered = true;
    }
    void dropEvent(QDropEvent *event) override
    {
        dropped = event->mimeData()->urls().value(0).toLocalFile();
        png = event->mimeData()->data(QStringLiteral("image/png"));
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
};

// What program printed; one that runs longer than a hang guard is killed.
// Twice HangGuard, so that the screen-reader script's own waits end first.
QByteArray Output(const QString &program, const QStringList &arguments, int timeout = 2 * HangGuard)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeout))
        process.kill();
    process.waitForFinished();
    return process.readAllStandardOutput();
}

QStringList Lines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Xdotool(const QStringList &arguments)
{
    return Lines(Output(QStringLiteral("xdotool"), arguments));
}

QStringList Screen(const QStringList &arguments)
{
    return Lines(Output(QStringLiteral(TESSMIR_SOURCE_DIR "/tests/library_atspi.py"), arguments));
}

// Whether a program owns the X clipboard manager's selection.
bool ClipboardManagerRuns()
{
    xcb_connection_t *x11 = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([x11] { xcb_disconnect(x11); });
    if (xcb_connection_has_error(x11))
        return false;
    static constexpr char Name[] = "CLIPBOARD_MANAGER";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(x11, xcb_intern_atom(x11, true, sizeof Name - 1, Name), nullptr);
    const xcb_atom_t manager = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    if (manager == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(x11, xcb_get_selection_owner(x11, manager), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

QByteArray Clipboard(const QString &target)
{
    return Output(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                            QStringLiteral("clipboard"), QStringLiteral("-t"), target});
}

// Presses the pointer's button at from and moves to goal, as a hand drags,
// and lets go once over(), first asked once the pointer is at goal, holds
// (or HangGuard has passed). A drag starts with the first moves and asks the
// window under the pointer about each move after that: the pointer goes on
// moving by a pixel at goal meanwhile, for the drag to be asked where it is.
// The middle of the face at row on the screen, as a screen reader has it.
std::optional<QPoint> FaceCentre(int row)
{
    const QStringList box = Screen({QStringLiteral("face-extents"), QString::number(row)}).value(0).split(u' ');
    if (box.size() != 4)
        return std::nullopt;
    return QPoint(box[0].toInt() + box[2].toInt() / 2, box[1].toInt() + box[3].toInt() / 2);
}

void Drag(QPoint from, QPoint goal, const std::function<bool()> &over)
{
    const auto at = [](QPoint point) { return QStringList{QString::number(point.x()), QString::number(point.y())}; };
    Xdotool(QStringList{QStringLiteral("mousemove")} + at(from) +
            QStringList{QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 10; ++step)
        Xdotool(QStringList{QStringLiteral("mousemove")} + at(from + (goal - from) * step / 10));
    const QDeadlineTimer deadline(HangGuard);
    for (int nudge = 0; !over() && !deadline.hasExpired(); ++nudge) {
        Xdotool(QStringList{QStringLiteral("mousemove")} + at(goal + QPoint(nudge % 2, 0)));
        // Only how often the pointer moves; the answer is what is waited for.
        [[maybe_unused]] const bool now = QTest::qWaitFor(over, 50);
    }
    Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// Gives unused keys of the X server's keyboard the characters of text, as a
// keyboard layout of their own would. xdotool otherwise maps a spare key to
// each character in turn and back again, and a loaded library may read the
// key after its meaning is gone. Called before any library starts, which
// then reads the keyboard with these keys on it.
bool KeysFor(const QString &text)
{
    // Xlib, which the test is not linked with, as Qt's own X connection is
    // xcb's.
    QLibrary x11(QStringLiteral("X11"), 6);
    using TKeySym = unsigned long;
    const auto openDisplay = reinterpret_cast<void *(*)(const char *)>(x11.resolve("XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<int (*)(void *)>(x11.resolve("XCloseDisplay"));
    const auto keyRange = reinterpret_cast<int (*)(void *, int *, int *)>(x11.resolve("XDisplayKeycodes"));
    const auto readMap =
        reinterpret_cast<TKeySym *(*)(void *, unsigned char, int, int *)>(x11.resolve("XGetKeyboardMapping"));
    const auto changeMap =
        reinterpret_cast<int (*)(void *, int, int, TKeySym *, int)>(x11.resolve("XChangeKeyboardMapping"));
    const auto release = reinterpret_cast<int (*)(void *)>(x11.resolve("XFree"));
    const auto sync = reinterpret_cast<int (*)(void *, int)>(x11.resolve("XSync"));
    if (!openDisplay || !closeDisplay || !keyRange || !readMap || !changeMap || !release || !sync)
        return false;
    void *display = openDisplay(nullptr);
    if (!display)
        return false;
    const auto closing = qScopeGuard([&] { closeDisplay(display); });
    int lowest = 0, highest = 0, perKey = 0;
    keyRange(display, &lowest, &highest);
    TKeySym *map = readMap(display, static_cast<unsigned char>(lowest), highest - lowest + 1, &perKey);
    if (!map)
        return false;
    std::vector<int> unused;
    for (int key = highest; key >= lowest; --key) {
        const TKeySym *symbols = map + (key - lowest) * perKey;
        if (std::all_of(symbols, symbols + perKey, [](TKeySym symbol) { return symbol == 0; }))
            unused.push_back(key);
    }
    release(map);
    const QList<uint> characters = text.toUcs4();
    if (unused.size() < size_t(characters.size()))
        return false;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // Unicode characters are keysyms of their own, above 0x1000000.
        TKeySym symbol = 0x1000000 + characters[i];
        changeMap(display, unused[size_t(i)], 1, &symbol, 1);
    }
    sync(display, 0);
    return true;
}

} // namespace

class TestLibraryDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void threeClicksImportIntoOneLibrary();
    void searchFindsFacesFromTwoPacks();
    void enterCopiesTheFacesOwnPng();
    void noTargetCarriesALocalPathAsText();
    void screenReadersHearOneFocusAndCopy();
    void aCopyWithoutAnXEventStillTakesTheClipboard();
    void aDropThatAnswersMoveLeavesFileAndRow();
    void aDraggedFaceArrivesAtTheCopiedSize_data();
    void aDraggedFaceArrivesAtTheCopiedSize();
    void copiesWorkAfterADropIntoAFileManager();
    void favouritesAndRecentsSurviveARestart();
    void aCopiedFaceOutlivesTheWindowUntilKept_data();
    void aCopiedFaceOutlivesTheWindowUntilKept();
    void aDamagedStateFileIsSetAside();
    void removingAPackPutsItInTheTrash();
    void aDoubleClickGivesOneLibrary();

private:
    QString Home(const QString &path = QString()) const { return home_.filePath(path); }
    // The library processes of this test's desktop.
    QList<pid_t> Libraries() const;
    QStringList LibraryWindows() const;
    bool ActivateLibrary() const;
    bool EndLibraries();
    bool StartLibrary();
    bool CopyTheCurrentFace() const;
    bool ClipboardFromElsewhere();
    QList<QByteArray> PngsOf(const QString &pack, const QString &name) const;

    QTemporaryDir home_;
    QTemporaryDir install_;
    QString importer_;
    QProcess windowManager_;
    QProcess accessibility_;
    std::unique_ptr<TFmain> window_;
    // The other program holding the clipboard, while it does.
    std::unique_ptr<QProcess> elsewhere_;
};

// The packs every case but the first finds in the library.
const char Packs[] = {'A', 'B', 'C'};

QList<pid_t> TestLibraryDesktop::Libraries() const
{
    QList<pid_t> found;
    const QByteArray home = "HOME=" + QFile::encodeName(home_.path());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t process = entry.toInt(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() != importer_)
            continue;
        if (ReadFile(QStringLiteral("/proc/%1/environ").arg(entry)).split('\0').contains(home))
            found << process;
    }
    return found;
}

QStringList TestLibraryDesktop::LibraryWindows() const
{
    return Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("Tessmir 表情库$")});
}

// Gives the library's window the keyboard, and returns once the library
// itself takes the window for the active one: its shortcuts wait for that.
bool TestLibraryDesktop::ActivateLibrary() const
{
    const QStringList windows = LibraryWindows();
    if (windows.size() != 1)
        return false;
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.first()});
    return Screen({QStringLiteral("active")}) == QStringList{QStringLiteral("active")};
}

// Ends the libraries of this test's desktop; false when one would not end
// when asked, and was killed.
bool TestLibraryDesktop::EndLibraries()
{
    for (const pid_t process : Libraries())
        ::kill(process, SIGTERM);
    if (QTest::qWaitFor([this] { return Libraries().isEmpty(); }, HangGuard))
        return true;
    for (const pid_t process : Libraries())
        ::kill(process, SIGKILL);
    [[maybe_unused]] const bool ended = QTest::qWaitFor([this] { return Libraries().isEmpty(); }, HangGuard);
    return false;
}

// Starts a library and puts its window at the top left, clear of where the
// drags go. The window manager moves the window before it activates it, so
// that the library knows where its faces are once it knows it is active.
bool TestLibraryDesktop::StartLibrary()
{
    if (!QProcess::startDetached(importer_, {}) ||
        !QTest::qWaitFor([this] { return LibraryWindows().size() == 1; }, HangGuard))
        return false;
    Xdotool({QStringLiteral("windowmove"), LibraryWindows().value(0), QStringLiteral("0"), QStringLiteral("0")});
    return true;
}

// Enter on the library's faces, which copies the current one.
bool TestLibraryDesktop::CopyTheCurrentFace() const
{
    if (!ActivateLibrary())
        return false;
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    return QTest::qWaitFor(
        [] { return Lines(Clipboard(QStringLiteral("TARGETS"))).contains(QStringLiteral("image/png")); }, HangGuard);
}

// Puts text on the clipboard from another program, which holds it until
// another program takes the clipboard, or the case ends.
bool TestLibraryDesktop::ClipboardFromElsewhere()
{
    if (elsewhere_) {
        elsewhere_->kill();
        elsewhere_->waitForFinished();
    }
    elsewhere_ = std::make_unique<QProcess>();
    elsewhere_->start(QStringLiteral("xclip"),
                      {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    elsewhere_->write("elsewhere");
    elsewhere_->closeWriteChannel();
    return QTest::qWaitFor([] { return Clipboard(QStringLiteral("UTF8_STRING")) == "elsewhere"; }, HangGuard);
}

QList<QByteArray> TestLibraryDesktop::PngsOf(const QString &pack, const QString &name) const
{
    QList<QByteArray> pngs;
    for (const char letter : Packs) {
        const QByteArray payload = Payload(letter);
        // A face's bytes are a view into its pack's, which ends with this loop.
        const TFacePack read = ReadPack(payload);
        if (read.name != pack)
            continue;
        for (const TFace &face : read.faces) {
            if (face.name == name)
                pngs << QByteArray(face.png.constData(), face.png.size());
        }
    }
    return pngs;
}

void TestLibraryDesktop::initTestCase()
{
    QVERIFY(home_.isValid() && install_.isValid());
    importer_ = QFileInfo(QStringLiteral(TESSMIR_IMPORTER)).canonicalFilePath();
    const QDir home(home_.path());
    QVERIFY(home.mkpath("config"));
    QVERIFY(RegisterPackTypes(home.filePath("data"), QStringLiteral(TESSMIR_SOURCE_DIR)));
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    QVERIFY(KeysFor(QStringLiteral("想你")));

    windowManager_.start(QStringLiteral("openbox"), {});
    QVERIFY(windowManager_.waitForStarted(HangGuard));
    AWAIT(!Output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
               .contains("not found"));
    accessibility_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    QVERIFY(accessibility_.waitForStarted(HangGuard));
    // The accessibility bus and its registry answer before any window here
    // asks them, else the window waits on them before it is shown.
    Output(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"),
                                                QStringLiteral("import pyatspi; pyatspi.Registry.getDesktop(0).childCount")});

    TDesktop desktop;
    desktop.SystemDirectory = [this] { return install_.path(); };
    window_ = std::make_unique<TFmain>(desktop);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), HangGuard));
    Xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Tessmir"), QStringLiteral("windowmove"),
             QStringLiteral("%@"), QStringLiteral("600"), QStringLiteral("0")});
}

void TestLibraryDesktop::cleanupTestCase()
{
    window_.reset();
    accessibility_.terminate();
    accessibility_.waitForFinished(HangGuard);
    windowManager_.terminate();
    windowManager_.waitForFinished(HangGuard);
}

// Every case starts from the same desktop, whatever the one before did or
// failed to do: no library running, the packs in the pictures folder,
// nothing copied, starred, recently used or thrown away.
void TestLibraryDesktop::init()
{
    QVERIFY(Libraries().isEmpty());
    for (const char *folder : {"Pictures/Tessmir", "data/tessmir", "data/Trash", "drop"})
        QVERIFY(QDir(Home(QLatin1String(folder))).removeRecursively());
    QVERIFY(QDir().mkpath(Home(QStringLiteral("Pictures/Tessmir"))) && QDir().mkpath(Home(QStringLiteral("drop"))));
    try {
        for (const char letter : Packs)
            ImportPack(ReadPack(Payload(letter)), Home(QStringLiteral("Pictures/Tessmir")));
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
}

// What a case started ends with it, however the case ended.
void TestLibraryDesktop::cleanup()
{
    if (elsewhere_) {
        elsewhere_->kill();
        elsewhere_->waitForFinished();
        elsewhere_.reset();
    }
    QVERIFY2(EndLibraries(), "a library did not end when asked, and was killed");
    AWAIT(OpenersRunning() == 0);
}

void TestLibraryDesktop::threeClicksImportIntoOneLibrary()
{
    const struct {
        const char *button;
        char letter;
    } clicks[] = {{"SpeedButton1", 'A'}, {"SpeedButton2", 'B'}, {"SpeedButton3", 'C'}};
    // The clicks bring the packs.
    for (const auto &click : clicks)
        QVERIFY(QDir(Home(QStringLiteral("Pictures/Tessmir/") + ReadPack(Payload(click.letter)).name)).removeRecursively());
    for (const auto &click : clicks) {
        const QString pack = ReadPack(Payload(click.letter)).name;
        QTest::mouseClick(window_->findChild<QToolButton *>(QLatin1String(click.button)), Qt::LeftButton);
        AWAIT(Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                       QStringLiteral("^%1 - Tessmir 表情库$").arg(pack)})
                  .size() == 1);
        QVERIFY(QFileInfo(Home(QStringLiteral("Pictures/Tessmir/") + pack)).isDir());
        // Beside Tessmir's window, where the screen has room (to its left
        // here), so that the next click reaches the next pack's button.
        const QStringList windows = LibraryWindows();
        QCOMPARE(windows.size(), 1);
        QRect library;
        for (const QString &line : Xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windows[0]})) {
            const int value = line.section(QLatin1Char('='), 1).toInt();
            if (line.startsWith(QStringLiteral("X=")))
                library.moveLeft(value);
            else if (line.startsWith(QStringLiteral("Y=")))
                library.moveTop(value);
            else if (line.startsWith(QStringLiteral("WIDTH=")))
                library.setWidth(value);
            else if (line.startsWith(QStringLiteral("HEIGHT=")))
                library.setHeight(value);
        }
        QVERIFY(!library.isEmpty());
        QVERIFY2(!library.intersects(window_->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(library.x()).arg(library.y()).arg(library.width()).arg(library.height())));
    }
    // The later starts handed their packs over and ended with their
    // openers; a library of their own would keep its opener running.
    AWAIT(OpenersRunning() == 1);
    QCOMPARE(LibraryWindows().size(), 1);
    QCOMPARE(Libraries().size(), 1);
}

void TestLibraryDesktop::searchFindsFacesFromTwoPacks()
{
    QVERIFY(StartLibrary());
    QVERIFY(ActivateLibrary());
    // Typed where the faces have the keyboard, the text goes to the search.
    Xdotool({QStringLiteral("type"), QStringLiteral("想你")});
    AWAIT(Screen({QStringLiteral("search")}).value(0) == QStringLiteral("想你"));
    QStringList faces;
    AWAIT(!(faces = Screen({QStringLiteral("faces")})).isEmpty() && faces.first().startsWith(QStringLiteral("想你")));
    std::set<QString> packs;
    static const QRegularExpression pack(QStringLiteral("表情包 (.*)，"));
    for (const QString &face : faces) {
        QVERIFY2(face.section(QLatin1Char('\t'), 0, 0).contains(QStringLiteral("想你")), qPrintable(face));
        packs.insert(pack.match(face).captured(1));
    }
    QCOMPARE(packs, (std::set<QString>{QStringLiteral("QQ爱情"), QStringLiteral("QQ爱情表情③")}));
}

void TestLibraryDesktop::enterCopiesTheFacesOwnPng()
{
    QVERIFY(StartLibrary());
    QVERIFY(ActivateLibrary());
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const QString first = Screen({QStringLiteral("faces")}).value(0);
    const QString name = first.section(QLatin1Char('\t'), 0, 0);
    static const QRegularExpression pack(QStringLiteral("表情包 (.*)，"));
    const QList<QByteArray> own = PngsOf(pack.match(first).captured(1), name);
    QVERIFY2(!own.isEmpty(), qPrintable(first));
    AWAIT(own.contains(Clipboard(QStringLiteral("image/png"))));
}

void TestLibraryDesktop::noTargetCarriesALocalPathAsText()
{
    QVERIFY(StartLibrary());
    QVERIFY(CopyTheCurrentFace());
    const QStringList targets = Lines(Clipboard(QStringLiteral("TARGETS")));
    QVERIFY(targets.contains(QStringLiteral("image/png")));
    for (const char *text : {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "STRING", "TEXT",
                             "COMPOUND_TEXT", "text/uri-list", "text/x-moz-url"})
        QVERIFY2(!targets.contains(QLatin1String(text)), text);
    const QByteArray home = QFile::encodeName(home_.path());
    for (const QString &target : targets) {
        if (target == QLatin1String("TARGETS") || target == QLatin1String("MULTIPLE") ||
            target == QLatin1String("TIMESTAMP") || target == QLatin1String("SAVE_TARGETS"))
            continue;
        const QByteArray bytes = Clipboard(target);
        QVERIFY2(!bytes.isEmpty(), qPrintable(target));
        // File managers take the copied file from their own form, which is
        // a list of files and no text a chat or text field pastes.
        if (target == QLatin1String("x-special/gnome-copied-files"))
            continue;
        QVERIFY2(!bytes.contains(home) && !bytes.contains("file:"), qPrintable(target));
    }
    // What a text field asks for when it pastes.
    QCOMPARE(Output(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}),
             QByteArray());
}

void TestLibraryDesktop::screenReadersHearOneFocusAndCopy()
{
    QVERIFY(StartLibrary());
    QVERIFY(ActivateLibrary());
    // Once round the window by Tab: one object has the keyboard each time,
    // and none is named with its accelerator mark.
    QStringList focused = Screen({QStringLiteral("focused")});
    for (int tab = 1; tab <= 10; ++tab) {
        QVERIFY2(focused.size() == 1, qPrintable(QStringLiteral("after %1 Tab: ").arg(tab - 1) + focused.join(u'|')));
        QVERIFY2(!focused.first().contains(QLatin1Char('&')), qPrintable(focused.first()));
        // Read once the library says the focus moved.
        focused = Screen({QStringLiteral("tab")});
    }
    QVERIFY2(focused.size() == 1, qPrintable(QStringLiteral("after 10 Tab: ") + focused.join(u'|')));
    for (const QString &line : Screen({QStringLiteral("names")}))
        QVERIFY2(!line.contains(QRegularExpression(QStringLiteral("\\(&.\\)|&[^&]"))), qPrintable(line));
}

void TestLibraryDesktop::aCopyWithoutAnXEventStillTakesTheClipboard()
{
    QVERIFY(StartLibrary());
    QVERIFY(ActivateLibrary());
    QCOMPARE(Screen({QStringLiteral("face-actions"), QStringLiteral("0")}),
             (QStringList{QStringLiteral("复制"), QStringLiteral("收藏")}));
    // Another program takes the clipboard after the library's last X event;
    // a screen reader's 复制 then brings the library no event at all.
    QVERIFY(ClipboardFromElsewhere());
    const QString name = Screen({QStringLiteral("faces")}).value(0).section(QLatin1Char('\t'), 0, 0);
    const QString said = QStringLiteral("label\t已复制“%1”，粘贴到聊天窗口或文档里就是这张图片。").arg(name);
    const QStringList heard = Screen({QStringLiteral("face-do"), QStringLiteral("复制"), QStringLiteral("0"), said});
    QVERIFY2(Lines(Clipboard(QStringLiteral("TARGETS"))).contains(QStringLiteral("image/png")), qPrintable(heard.join(u'|')));
    QVERIFY2(heard.contains(QStringLiteral("heard\t") + said), qPrintable(heard.join(u'|')));
}

void TestLibraryDesktop::aDropThatAnswersMoveLeavesFileAndRow()
{
    QVERIFY(StartLibrary());
    TMoveTarget target;
    target.show();
    QVERIFY(QTest::qWaitForWindowExposed(&target, HangGuard));
    QVERIFY(ActivateLibrary());
    const int rows = Screen({QStringLiteral("faces")}).size();
    const std::optional<QPoint> face = FaceCentre(0);
    QVERIFY(face);
    // Let go once the target has answered where the drag is: let go before,
    // the drag would fall.
    Drag(*face, target.mapToGlobal(target.rect().center()), [&target] { return target.answered; });
    QVERIFY2(target.answered, "the drag never asked the target where it was");
    AWAIT(!target.dropped.isEmpty());
    // Move is not even offered, so no answer can make the drag a move.
    QCOMPARE(target.offered, Qt::DropActions(Qt::CopyAction));
    // The library's drag ended with the button's release, before the drop
    // reached this target; whatever it did after, it did before it answers
    // the screen reader here.
    QCOMPARE(Screen({QStringLiteral("faces")}).size(), rows);
    QVERIFY(QFileInfo(target.dropped).isFile());
}

void TestLibraryDesktop::aDraggedFaceArrivesAtTheCopiedSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("side");
    QTest::newRow("as stored") << int(TCopiedSize::AsStored) << 0;
    QTest::newRow("64 pixels") << int(TCopiedSize::Pixels64) << 64;
    QTest::newRow("32 pixels") << int(TCopiedSize::Pixels32) << 32;
}

// A drop target that takes files copies the file the drag names: at the
// chosen size, that is a file of that size, gone with the library.
void TestLibraryDesktop::aDraggedFaceArrivesAtTheCopiedSize()
{
    QFETCH(int, size);
    QFETCH(int, side);
    TLibraryModel(Home(QStringLiteral("Pictures/Tessmir")), Home(QStringLiteral("data/tessmir")))
        .SetCopiedSize(TCopiedSize(size));
    QVERIFY(StartLibrary());
    TMoveTarget target;
    target.show();
    QVERIFY(QTest::qWaitForWindowExposed(&target, HangGuard));
    QVERIFY(ActivateLibrary());
    const std::optional<QPoint> face = FaceCentre(0);
    QVERIFY(face);
    Drag(*face, target.mapToGlobal(target.rect().center()), [&target] { return target.answered; });
    AWAIT(!target.dropped.isEmpty());
    const QImage dropped(target.dropped);
    QVERIFY(!dropped.isNull());
    QCOMPARE(ReadFile(target.dropped), target.png);
    const bool inLibrary = target.dropped.startsWith(Home(QStringLiteral("Pictures/Tessmir/")));
    if (side == 0) {
        QVERIFY2(inLibrary, qPrintable(target.dropped));
        return;
    }
    QVERIFY2(!inLibrary, qPrintable(target.dropped));
    QVERIFY(qMax(dropped.width(), dropped.height()) <= side);
    // The face's own file is larger: the drop is the scaled copy, under the face's name.
    QDirIterator faces(Home(QStringLiteral("Pictures/Tessmir")), {QFileInfo(target.dropped).fileName()}, QDir::Files,
                       QDirIterator::Subdirectories);
    QVERIFY(faces.hasNext());
    const QImage own(faces.next());
    QVERIFY2(qMax(own.width(), own.height()) > side, qPrintable(faces.filePath()));
    QVERIFY(EndLibraries());
    QVERIFY2(!QFileInfo::exists(target.dropped), qPrintable(target.dropped));
    QCOMPARE(QDir(Home(QStringLiteral("data/tessmir"))).entryList({QStringLiteral("drag-*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

void TestLibraryDesktop::copiesWorkAfterADropIntoAFileManager()
{
    QVERIFY(StartLibrary());
    QProcess fileManager;
    fileManager.start(QStringLiteral("pcmanfm"), {QStringLiteral("--no-desktop"), Home(QStringLiteral("drop"))});
    QVERIFY(fileManager.waitForStarted(HangGuard));
    const auto endFileManager = qScopeGuard([&] {
        fileManager.terminate();
        if (!fileManager.waitForFinished(HangGuard))
            fileManager.kill();
        fileManager.waitForFinished();
    });
    QStringList managers;
    AWAIT(!(managers = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral("^drop$")}))
               .isEmpty());
    Xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), managers.first(), QStringLiteral("700"),
             QStringLiteral("400")});
    Xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), managers.first(), QStringLiteral("500"),
             QStringLiteral("400")});
    // A drag let go before the file manager answered where it is falls, and
    // the file manager's answers cannot be seen from here: the pointer stays
    // over it longer at each attempt, as a user would drag again. A file
    // manager that takes none leaves this case nothing to judge, which a
    // loaded machine may only make more likely; the drop itself is the case
    // of the drop target above.
    const QDir dropped(Home(QStringLiteral("drop")));
    for (int attempt = 0; attempt < 5 && dropped.entryList(QDir::Files).isEmpty(); ++attempt) {
        QVERIFY(ActivateLibrary());
        const std::optional<QPoint> face = FaceCentre(0);
        QVERIFY(face);
        // The stay is counted from the pointer's arrival over the file manager.
        std::optional<QDeadlineTimer> stay;
        Drag(*face, QPoint(1000, 650), [&stay, attempt] {
            if (!stay)
                stay.emplace(300 << attempt);
            return stay->hasExpired();
        });
        // Taken, the file is there within moments; one that is not there
        // by then counts as fallen, and the next attempt drags again, which
        // does no harm to a drop taken late.
        [[maybe_unused]] const bool taken =
            QTest::qWaitFor([&dropped] { return !dropped.entryList(QDir::Files).isEmpty(); }, 20000);
    }
    if (dropped.entryList(QDir::Files).isEmpty())
        QSKIP("the file manager took none of five drops");
    // After that drop the library's X time had been a count of seconds
    // since 1970, and every later copy was refused.
    QVERIFY(ClipboardFromElsewhere());
    QVERIFY(CopyTheCurrentFace());
}

void TestLibraryDesktop::favouritesAndRecentsSurviveARestart()
{
    QVERIFY(StartLibrary());
    Screen({QStringLiteral("choose-pack"), ReadPack(Payload('A')).name});
    QVERIFY(ActivateLibrary());
    Screen({QStringLiteral("face-do"), QStringLiteral("复制"), QStringLiteral("0")});
    const QString copied = Screen({QStringLiteral("faces")}).value(0);
    Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+d")});
    QStringList shown;
    AWAIT(!(shown = Screen({QStringLiteral("faces")}).filter(QStringLiteral("（已收藏）"))).isEmpty());
    QCOMPARE(shown.size(), 1);
    const QString starred = shown.first().section(QLatin1Char('\t'), 0, 0).remove(QStringLiteral("（已收藏）"));

    // Closed while it holds a copied face and no clipboard manager runs, the
    // library stays, windowless, until another program takes the clipboard.
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    AWAIT(LibraryWindows().isEmpty());
    // The library answers for its copy after its window went: its event
    // loop runs on past the close.
    QVERIFY(Lines(Clipboard(QStringLiteral("TARGETS"))).contains(QStringLiteral("image/png")));
    QCOMPARE(Libraries().size(), 1);
    QVERIFY(ClipboardFromElsewhere());
    AWAIT(Libraries().isEmpty());

    QVERIFY(StartLibrary());
    // The copied face is the starred one, and now shows its star.
    AWAIT(Screen({QStringLiteral("faces")}).value(0).remove(QStringLiteral("（已收藏）")) == copied);
    Screen({QStringLiteral("choose-pack"), QStringLiteral("收藏")});
    const QStringList favourites = Screen({QStringLiteral("faces")});
    QCOMPARE(favourites.size(), 1);
    QVERIFY2(favourites.first().startsWith(starred + QStringLiteral("（已收藏）")), qPrintable(favourites.first()));
}

void TestLibraryDesktop::aCopiedFaceOutlivesTheWindowUntilKept_data()
{
    QTest::addColumn<QString>("manager");
    // A manager that keeps the face lets the library end at once; one that
    // refuses, or owns the selection and never answers (the X window
    // manager under XWayland), leaves the face with the library.
    QTest::newRow("a manager that keeps it") << "keep";
    QTest::newRow("a manager that refuses") << "refuse";
    QTest::newRow("a manager that never answers") << "silent";
    // A desktop's own: Xfce's settings daemon keeps the clipboard.
    QTest::newRow("xfsettingsd") << "xfsettingsd";
}

void TestLibraryDesktop::aCopiedFaceOutlivesTheWindowUntilKept()
{
    QFETCH(QString, manager);
    const bool real = manager == QLatin1String("xfsettingsd");
    QProcess keeper;
    if (real)
        keeper.start(QStringLiteral("xfsettingsd"), {QStringLiteral("--no-daemon"), QStringLiteral("--disable-wm-check")});
    else
        keeper.start(QStringLiteral(TESSMIR_CLIPBOARD_MANAGER), {manager});
    QVERIFY(keeper.waitForStarted(HangGuard));
    const auto said = [&keeper](const char *line) {
        return QTest::qWaitFor(
            [&] { return keeper.readAll().contains(line) || keeper.state() != QProcess::Running; }, HangGuard) &&
               keeper.state() == QProcess::Running;
    };
    const auto end = qScopeGuard([&keeper] {
        keeper.terminate();
        if (!keeper.waitForFinished(HangGuard))
            keeper.kill();
        keeper.waitForFinished(HangGuard);
    });
    if (real)
        AWAIT(ClipboardManagerRuns());
    else
        QVERIFY(said("ready"));

    QVERIFY(StartLibrary());
    QVERIFY(CopyTheCurrentFace());
    const QByteArray copied = Clipboard(QStringLiteral("image/png"));
    QVERIFY(copied.startsWith("\x89PNG"));
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    AWAIT(LibraryWindows().isEmpty());
    // Asked by the library while it runs on, not only by Qt as it exits.
    if (!real)
        QVERIFY(said("asked TESSMIR_SAVE_TARGETS"));
    if (manager == QLatin1String("keep") || real) {
        AWAIT(Libraries().isEmpty());
        // Pasted now, the face comes from the manager, whole.
        QCOMPARE(Clipboard(QStringLiteral("image/png")), copied);
        return;
    }
    if (manager == QLatin1String("refuse")) {
        // The refusal reached the library once the library answers anything
        // later: a request of the clipboard's queues behind it.
        QCOMPARE(Clipboard(QStringLiteral("image/png")), copied);
    }
    // Only a "nothing happened": a library that ended too early is seen
    // here, or on the next paste.
    QCOMPARE(Libraries().size(), 1);
    QCOMPARE(Clipboard(QStringLiteral("image/png")), copied);
    QVERIFY(ClipboardFromElsewhere());
    AWAIT(Libraries().isEmpty());
}

void TestLibraryDesktop::aDamagedStateFileIsSetAside()
{
    const QString favourites = Home(QStringLiteral("data/tessmir/favourites.json"));
    QVERIFY(QDir().mkpath(QFileInfo(favourites).path()));
    WriteFile(favourites, "{\"favourites\": [\"\\u0000");
    QVERIFY(StartLibrary());
    AWAIT(!Screen({QStringLiteral("labels")}).filter(QStringLiteral("已改名为")).isEmpty());
    const QStringList aside =
        QDir(Home(QStringLiteral("data/tessmir"))).entryList({QStringLiteral("favourites.json.损坏-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(ReadFile(Home(QStringLiteral("data/tessmir/")) + aside.first()), QByteArray("{\"favourites\": [\"\\u0000"));
}

void TestLibraryDesktop::removingAPackPutsItInTheTrash()
{
    QVERIFY(StartLibrary());
    const QString pack = ReadPack(Payload('B')).name;
    Screen({QStringLiteral("choose-pack"), pack});
    QVERIFY(ActivateLibrary());
    Xdotool({QStringLiteral("key"), QStringLiteral("alt+r")});
    // The question is Chinese, and Cancel is what Enter would answer.
    AWAIT(!Screen({QStringLiteral("labels")}).filter(QStringLiteral("移到回收站")).isEmpty());
    Screen({QStringLiteral("press"), QStringLiteral("移到回收站")});
    AWAIT(QFileInfo(Home(QStringLiteral("data/Trash/files/") + pack)).isDir());
    QVERIFY(!QFileInfo::exists(Home(QStringLiteral("Pictures/Tessmir/") + pack)));
    QVERIFY(QFileInfo(Home(QStringLiteral("data/Trash/info/") + pack + QStringLiteral(".trashinfo"))).isFile());
}

void TestLibraryDesktop::aDoubleClickGivesOneLibrary()
{
    // Two clicks within the double-click interval, as a hand makes them.
    auto *button = window_->findChild<QToolButton *>(QStringLiteral("SpeedButton6"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(), 50);
    AWAIT(LibraryWindows().size() == 1);
    // The second start handed its pack over and ended with its opener; a
    // library of its own would keep its opener running.
    AWAIT(OpenersRunning() == 1);
    QCOMPARE(LibraryWindows().size(), 1);
    QCOMPARE(Libraries().size(), 1);
}

int main(int argc, char **argv)
{
    const TXServer server;
    if (server.Display().isEmpty()) {
        qCritical("no X server");
        return 1;
    }
    // Each of these cases drives several programs; none of them nears this.
    qputenv("QTEST_FUNCTION_TIMEOUT", "300000");
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("DISPLAY", server.Display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("PATH", QFile::encodeName(QFileInfo(QStringLiteral(TESSMIR_IMPORTER)).absolutePath()) + ":" + qgetenv("PATH"));
    QApplication application(argc, argv);
    // The libraries this test starts speak to screen readers. The test's
    // own process joins the accessibility bus too and is often blocked
    // waiting for a program, so library_atspi.py never asks it anything.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    TestLibraryDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_librarydesktop.moc"
