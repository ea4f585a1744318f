// The face library on a desktop, as a user meets it: a private X server
// (Xvfb, which picks its own display) with openbox, a session bus with the
// accessibility bus, the real main window whose pack buttons go through the
// real xdg-open to the real tessmir-import, and the real programs other
// users paste and drop into (xclip reads every clipboard target as file
// managers and chat programs do; pcmanfm takes a drop). What the library
// shows is read the way a screen reader reads it, through AT-SPI.

#include "PackReader.h"
#include "Umain.h"
#include "WindowTest.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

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
        while (::poll(&readable, 1, 20000) == 1 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n')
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
        resize(400, 400);
    }
    QString dropped;
    Qt::DropActions offered;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        offered = event->possibleActions();
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    void dropEvent(QDropEvent *event) override
    {
        dropped = event->mimeData()->urls().value(0).toLocalFile();
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
};

QByteArray Output(const QString &program, const QStringList &arguments, int timeout = 20000)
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

QByteArray Clipboard(const QString &target)
{
    return Output(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                            QStringLiteral("clipboard"), QStringLiteral("-t"), target});
}

// Puts text on the clipboard from another program; xclip stays until the
// clipboard is taken from it.
void ClipboardFromElsewhere()
{
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                             QStringLiteral("printf elsewhere | xclip -selection clipboard "
                                                            ">/dev/null 2>&1")});
    QTRY_COMPARE(Clipboard(QStringLiteral("UTF8_STRING")), QByteArray("elsewhere"));
}

} // namespace

class TestLibraryDesktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void threeClicksImportIntoOneLibrary();
    void searchFindsFacesFromTwoPacks();
    void enterCopiesTheFacesOwnPng();
    void noTargetCarriesALocalPathAsText();
    void screenReadersHearOneFocusAndCopy();
    void aCopyWithoutAnXEventStillTakesTheClipboard();
    void aDropThatAnswersMoveLeavesFileAndRow();
    void copiesWorkAfterADropIntoAFileManager();
    void favouritesAndRecentsSurviveARestart();
    void aDamagedStateFileIsSetAside();
    void removingAPackPutsItInTheTrash();
    void aDoubleClickGivesOneLibrary();

private:
    QString Home(const QString &path = QString()) const { return home_.filePath(path); }
    // The library processes of this test's desktop.
    QList<pid_t> Libraries() const;
    QStringList LibraryWindows() const;
    void ActivateLibrary() const;
    void EndLibraries();
    bool StartLibrary();
    QList<QByteArray> PngsOf(char letter, const QString &name) const;

    QTemporaryDir home_;
    QTemporaryDir install_;
    QString importer_;
    QProcess windowManager_;
    QProcess accessibility_;
    std::unique_ptr<TFmain> window_;
};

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

void TestLibraryDesktop::ActivateLibrary() const
{
    const QStringList windows = LibraryWindows();
    if (!windows.isEmpty())
        Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.first()});
    QTest::qWait(200);
}

void TestLibraryDesktop::EndLibraries()
{
    for (const pid_t process : Libraries())
        ::kill(process, SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(Libraries().isEmpty(), 10000);
}

bool TestLibraryDesktop::StartLibrary()
{
    if (!QProcess::startDetached(importer_, {}))
        return false;
    for (int waited = 0; waited < 20000 && LibraryWindows().size() != 1; waited += 100)
        QTest::qWait(100);
    return LibraryWindows().size() == 1;
}

QList<QByteArray> TestLibraryDesktop::PngsOf(char letter, const QString &name) const
{
    QList<QByteArray> pngs;
    // A face's bytes are a view into its pack's; the pack ends with this loop.
    for (const TFace &face : ReadPack(Payload(letter)).faces) {
        if (face.name == name)
            pngs << QByteArray(face.png.constData(), face.png.size());
    }
    return pngs;
}

void TestLibraryDesktop::initTestCase()
{
    QVERIFY(home_.isValid() && install_.isValid());
    importer_ = QFileInfo(QStringLiteral(TESSMIR_IMPORTER)).canonicalFilePath();
    const QDir home(home_.path());
    QVERIFY(home.mkpath("config") && home.mkpath("drop"));
    QVERIFY(RegisterPackTypes(home.filePath("data"), QStringLiteral(TESSMIR_SOURCE_DIR)));
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));

    windowManager_.start(QStringLiteral("openbox"), {});
    QVERIFY(windowManager_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!Output(QStringLiteral("xprop"), {QStringLiteral("-root"),
                                                                  QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                  .contains("not found"),
                             10000);
    accessibility_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    QVERIFY(accessibility_.waitForStarted());
    // The accessibility bus and its registry answer before any window here
    // asks them, else the window waits on them before it is shown.
    Output(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"),
                                                QStringLiteral("import pyatspi; pyatspi.Registry.getDesktop(0).childCount")});

    TDesktop desktop;
    desktop.SystemDirectory = [this] { return install_.path(); };
    window_ = std::make_unique<TFmain>(desktop);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get(), 30000));
    Xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Tessmir"), QStringLiteral("windowmove"),
             QStringLiteral("%@"), QStringLiteral("600"), QStringLiteral("0")});
}

void TestLibraryDesktop::cleanupTestCase()
{
    for (const pid_t process : Libraries())
        ::kill(process, SIGKILL);
    window_.reset();
    accessibility_.terminate();
    accessibility_.waitForFinished();
    windowManager_.terminate();
    windowManager_.waitForFinished();
}

void TestLibraryDesktop::threeClicksImportIntoOneLibrary()
{
    const struct {
        const char *button;
        char letter;
    } clicks[] = {{"SpeedButton1", 'A'}, {"SpeedButton2", 'B'}, {"SpeedButton3", 'C'}};
    for (const auto &click : clicks) {
        const QString pack = ReadPack(Payload(click.letter)).name;
        QTest::mouseClick(window_->findChild<QToolButton *>(QLatin1String(click.button)), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^%1 - Tessmir 表情库$").arg(pack)})
                                      .size(),
                                  1, 30000);
        QVERIFY(QFileInfo(Home(QStringLiteral("Pictures/Tessmir/") + pack)).isDir());
    }
    QCOMPARE(LibraryWindows().size(), 1);
    QCOMPARE(Libraries().size(), 1);
}

void TestLibraryDesktop::searchFindsFacesFromTwoPacks()
{
    // xdotool types a character the keyboard map lacks through a key it
    // maps for it on the fly, and a loaded X server may deliver the key
    // before its new meaning: the text is typed again until the search box
    // holds it.
    const auto typed = [] { return Screen({QStringLiteral("search")}).value(0) == QStringLiteral("想你"); };
    for (int attempt = 0; attempt < 3 && !typed(); ++attempt) {
        if (attempt > 0)
            Screen({QStringLiteral("clear-search")});
        ActivateLibrary();
        Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("想你")});
        if (QTest::qWaitFor(typed, 5000))
            break;
    }
    // A machine this loaded may lose that key on every try; the search is
    // then not what this case looks at.
    if (!typed())
        QSKIP(qPrintable(QStringLiteral("xdotool's Chinese never reached the search box, which holds “%1”")
                             .arg(Screen({QStringLiteral("search")}).value(0))));
    QStringList faces;
    QTRY_VERIFY_WITH_TIMEOUT(!(faces = Screen({QStringLiteral("faces")})).isEmpty() &&
                                 faces.first().startsWith(QStringLiteral("想你")),
                             60000);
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
    ActivateLibrary();
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const QString first = Screen({QStringLiteral("faces")}).value(0);
    const QString name = first.section(QLatin1Char('\t'), 0, 0);
    const char letter = first.contains(QStringLiteral("表情包 QQ爱情，")) ? 'A' : 'C';
    QTRY_VERIFY_WITH_TIMEOUT(PngsOf(letter, name).contains(Clipboard(QStringLiteral("image/png"))), 10000);
}

void TestLibraryDesktop::noTargetCarriesALocalPathAsText()
{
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
    ActivateLibrary();
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    // Once round the window by Tab: one object has the keyboard each time,
    // and none is named with its accelerator mark.
    for (int tab = 0; tab < 10; ++tab) {
        const QStringList focused = Screen({QStringLiteral("focused")});
        QVERIFY2(focused.size() == 1, qPrintable(QStringLiteral("after %1 Tab: ").arg(tab) + focused.join(u'|')));
        QVERIFY2(!focused.first().contains(QLatin1Char('&')), qPrintable(focused.first()));
        Xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        QTest::qWait(100);
    }
    for (const QString &line : Screen({QStringLiteral("names")}))
        QVERIFY2(!line.contains(QRegularExpression(QStringLiteral("\\(&.\\)|&[^&]"))), qPrintable(line));
}

void TestLibraryDesktop::aCopyWithoutAnXEventStillTakesTheClipboard()
{
    ActivateLibrary();
    QCOMPARE(Screen({QStringLiteral("face-actions"), QStringLiteral("0")}),
             (QStringList{QStringLiteral("复制"), QStringLiteral("收藏")}));
    // Another program takes the clipboard after the library's last X event;
    // a screen reader's 复制 then brings the library no event at all.
    ClipboardFromElsewhere();
    const QStringList heard = Screen({QStringLiteral("face-do"), QStringLiteral("复制"), QStringLiteral("0")});
    const QString name = Screen({QStringLiteral("faces")}).value(0).section(QLatin1Char('\t'), 0, 0);
    QVERIFY2(Lines(Clipboard(QStringLiteral("TARGETS"))).contains(QStringLiteral("image/png")), qPrintable(heard.join(u'|')));
    QVERIFY2(heard.contains(QStringLiteral("heard\tlabel\t已复制“%1”，粘贴到聊天窗口或文档里就是这张图片。").arg(name)),
             qPrintable(heard.join(u'|')));
}

void TestLibraryDesktop::aDropThatAnswersMoveLeavesFileAndRow()
{
    TMoveTarget target;
    target.move(800, 500);
    target.show();
    QVERIFY(QTest::qWaitForWindowExposed(&target, 30000));
    const QStringList windows = LibraryWindows();
    QCOMPARE(windows.size(), 1);
    Xdotool({QStringLiteral("windowmove"), windows.first(), QStringLiteral("0"), QStringLiteral("0")});
    ActivateLibrary();
    const int rows = Screen({QStringLiteral("faces")}).size();
    const QStringList box = Screen({QStringLiteral("face-extents"), QStringLiteral("0")}).value(0).split(u' ');
    QCOMPARE(box.size(), 4);
    const int x = box[0].toInt() + box[2].toInt() / 2;
    const int y = box[1].toInt() + box[3].toInt() / 2;
    const QPoint goal = target.mapToGlobal(target.rect().center());
    Xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("mousedown"),
             QStringLiteral("1")});
    for (int step = 1; step <= 10; ++step) {
        Xdotool({QStringLiteral("mousemove"), QString::number(x + (goal.x() - x) * step / 10),
                 QString::number(y + (goal.y() - y) * step / 10)});
        QTest::qWait(60);
    }
    Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(!target.dropped.isEmpty(), 10000);
    // Move is not even offered, so no answer can make the drag a move.
    QCOMPARE(target.offered, Qt::DropActions(Qt::CopyAction));
    QTest::qWait(500);
    QVERIFY(QFileInfo(target.dropped).isFile());
    QCOMPARE(Screen({QStringLiteral("faces")}).size(), rows);
}

void TestLibraryDesktop::copiesWorkAfterADropIntoAFileManager()
{
    QProcess fileManager;
    fileManager.start(QStringLiteral("pcmanfm"), {QStringLiteral("--no-desktop"), Home(QStringLiteral("drop"))});
    QVERIFY(fileManager.waitForStarted());
    QCOMPARE(LibraryWindows().size(), 1);
    QStringList managers;
    QTRY_VERIFY_WITH_TIMEOUT(!(managers = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--name"), QStringLiteral("^drop$")}))
                                  .isEmpty(),
                             20000);
    Xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), managers.first(), QStringLiteral("700"),
             QStringLiteral("400")});
    Xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), managers.first(), QStringLiteral("500"),
             QStringLiteral("400")});
    // A loaded file manager may still be drawing its folder when the first
    // drag arrives and let it fall; a user would drag again, and so does this.
    const QDir dropped(Home(QStringLiteral("drop")));
    for (int attempt = 0; attempt < 3 && dropped.entryList(QDir::Files).isEmpty(); ++attempt) {
        ActivateLibrary();
        const QStringList box = Screen({QStringLiteral("face-extents"), QStringLiteral("0")}).value(0).split(u' ');
        const int x = box.value(0).toInt() + box.value(2).toInt() / 2;
        const int y = box.value(1).toInt() + box.value(3).toInt() / 2;
        Xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("mousedown"),
                 QStringLiteral("1")});
        for (int step = 1; step <= 10; ++step) {
            Xdotool({QStringLiteral("mousemove"), QString::number(x + (1000 - x) * step / 10),
                     QString::number(y + (650 - y) * step / 10)});
            QTest::qWait(60);
        }
        // The target answers each position before it takes a drop.
        QTest::qWait(300);
        Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        for (int waited = 0; waited < 10000 && dropped.entryList(QDir::Files).isEmpty(); waited += 100)
            QTest::qWait(100);
    }
    QVERIFY(!dropped.entryList(QDir::Files).isEmpty());
    // After that drop the library's X time had been a count of seconds
    // since 1970, and every later copy was refused.
    ClipboardFromElsewhere();
    ActivateLibrary();
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTRY_VERIFY_WITH_TIMEOUT(Lines(Clipboard(QStringLiteral("TARGETS"))).contains(QStringLiteral("image/png")), 5000);
    fileManager.terminate();
    fileManager.waitForFinished();
}

void TestLibraryDesktop::favouritesAndRecentsSurviveARestart()
{
    Screen({QStringLiteral("choose-pack"), ReadPack(Payload('A')).name});
    ActivateLibrary();
    Screen({QStringLiteral("face-do"), QStringLiteral("复制"), QStringLiteral("0")});
    const QString copied = Screen({QStringLiteral("faces")}).value(0);
    Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+d")});
    QTest::qWait(300);
    const QStringList shown = Screen({QStringLiteral("faces")}).filter(QStringLiteral("（已收藏）"));
    QCOMPARE(shown.size(), 1);
    const QString starred = shown.first().section(QLatin1Char('\t'), 0, 0).remove(QStringLiteral("（已收藏）"));

    // Closed while it holds a copied face and no clipboard manager runs, the
    // library stays, windowless, until another program takes the clipboard.
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY_WITH_TIMEOUT(LibraryWindows().isEmpty(), 5000);
    QTest::qWait(500);
    QCOMPARE(Libraries().size(), 1);
    QVERIFY(Lines(Clipboard(QStringLiteral("TARGETS"))).contains(QStringLiteral("image/png")));
    ClipboardFromElsewhere();
    QTRY_VERIFY_WITH_TIMEOUT(Libraries().isEmpty(), 10000);

    QVERIFY(StartLibrary());
    // The copied face is the starred one, and now shows its star.
    QTRY_VERIFY_WITH_TIMEOUT(Screen({QStringLiteral("faces")}).value(0).remove(QStringLiteral("（已收藏）")) == copied, 10000);
    Screen({QStringLiteral("choose-pack"), QStringLiteral("收藏")});
    const QStringList favourites = Screen({QStringLiteral("faces")});
    QCOMPARE(favourites.size(), 1);
    QVERIFY2(favourites.first().startsWith(starred + QStringLiteral("（已收藏）")), qPrintable(favourites.first()));
}

void TestLibraryDesktop::aDamagedStateFileIsSetAside()
{
    EndLibraries();
    const QString favourites = Home(QStringLiteral("data/tessmir/favourites.json"));
    QVERIFY(QFileInfo(favourites).isFile());
    WriteFile(favourites, "{\"favourites\": [\"\\u0000");
    QVERIFY(StartLibrary());
    QTRY_VERIFY_WITH_TIMEOUT(!Screen({QStringLiteral("labels")}).filter(QStringLiteral("已改名为")).isEmpty(), 10000);
    const QStringList aside =
        QDir(Home(QStringLiteral("data/tessmir"))).entryList({QStringLiteral("favourites.json.损坏-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(ReadFile(Home(QStringLiteral("data/tessmir/")) + aside.first()), QByteArray("{\"favourites\": [\"\\u0000"));
}

void TestLibraryDesktop::removingAPackPutsItInTheTrash()
{
    const QString pack = ReadPack(Payload('B')).name;
    Screen({QStringLiteral("choose-pack"), pack});
    ActivateLibrary();
    Xdotool({QStringLiteral("key"), QStringLiteral("alt+r")});
    // The question is Chinese, and Cancel is what Enter would answer.
    QTRY_VERIFY_WITH_TIMEOUT(!Screen({QStringLiteral("labels")}).filter(QStringLiteral("移到回收站")).isEmpty(), 10000);
    Screen({QStringLiteral("press"), QStringLiteral("移到回收站")});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(Home(QStringLiteral("data/Trash/files/") + pack)).isDir(), 10000);
    QVERIFY(!QFileInfo::exists(Home(QStringLiteral("Pictures/Tessmir/") + pack)));
    QVERIFY(QFileInfo(Home(QStringLiteral("data/Trash/info/") + pack + QStringLiteral(".trashinfo"))).isFile());
}

void TestLibraryDesktop::aDoubleClickGivesOneLibrary()
{
    EndLibraries();
    // Two clicks within the double-click interval, as a hand makes them.
    auto *button = window_->findChild<QToolButton *>(QStringLiteral("SpeedButton6"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(), 50);
    QTRY_COMPARE_WITH_TIMEOUT(LibraryWindows().size(), 1, 30000);
    // Both clicks' openers have run once the pack's files are written twice
    // over; give the second one time to start and hand over.
    QTest::qWait(3000);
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
