// The packs in the real chat programs, as users meet them, on this machine
// only: Prosody on 127.0.0.1 with two accounts, a Pidgin for each under a
// private X server, each on a private session bus, and Psi. Every program
// the test starts is in one process group, ended at the end; every file is
// in the test's temporary folder.
#include <QtTest>

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChatPackFixture.h"
#include "ChatShortcuts.h"
#include "PidginControl.h"
#include "PidginSmileys.h"
#include "PidginTheme.h"
#include "PsiIconset.h"
#include "SmileyImage.h"
#include "TestFiles.h"
#include "Waits.h"

namespace {

// How long a wait for the X server, Prosody, a session bus, Pidgin or Psi
// may last: each is a process of its own, which a loaded machine may keep
// waiting for long. Only a hang guard; every wait ends as soon as what it
// waits for is there.
constexpr int Slow = HangGuard;

// Makes missing parent folders and replaces a file already there. A folder that could not be made
// shows as a failed open; a short write is false too.
bool Write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The programs this test starts: the first (the X server) leads a process
// group that every later one joins, and the group is ended as a whole.
class TProcessGroup {
public:
    ~TProcessGroup()
    {
        // Nothing was started. Going on would be harmful: with group_ at -1 the negated value is
        // 1, and the signal would go to process 1 instead of a group.
        if (group_ <= 0)
            return;
        ::kill(-group_, SIGTERM);
        // Waits up to five seconds (50 times 100 ms) for a clean end. Signal 0 sends nothing and
        // only tells whether the group still has members.
        for (int waited = 0; waited < 50 && ::kill(-group_, 0) == 0; ++waited) {
            // Ended children count as members of the group until they are waited for, so without
            // this the loop would run its full time.
            while (::waitpid(-group_, nullptr, WNOHANG) > 0) {
            }
            ::usleep(100 * 1000);
        }
        ::kill(-group_, SIGKILL);
        // After SIGKILL a blocking wait is fine: it returns for each remaining child and fails
        // once there is none.
        while (::waitpid(-group_, nullptr, 0) > 0) {
        }
    }

    // Starts arguments with environment (added to this one's), its output
    // into log; handOver, when not -1, becomes its descriptor 3.
    pid_t Start(const QStringList &arguments, const QStringList &environment, const QString &log, int handOver = -1)
    {
        // The argument list handed to execvp points into these arrays, so they have to live until
        // the call.
        std::vector<QByteArray> words;
        for (const QString &argument : arguments)
            words.push_back(argument.toLocal8Bit());
        std::vector<QByteArray> settings;
        for (const QString &setting : environment)
            settings.push_back(setting.toLocal8Bit());
        const QByteArray logPath = QFile::encodeName(log);
        const pid_t child = ::fork();
        // Parent and child both set the group, because either may run first: the child must be in
        // it before the new program starts, and the parent must be able to rely on it when Start
        // returns. For the first program the child passes 0 and founds a group with its own
        // process id.
        if (child == 0) {
            ::setpgid(0, group_ > 0 ? group_ : 0);
            // Output is appended, and both channels share one descriptor, so their lines stay in
            // the order written.
            const int out = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            // The descriptor gets a fixed number because the program is told it on its command
            // line, as Xvfb is with -displayfd 3.
            if (handOver >= 0)
                ::dup2(handOver, 3);
            // putenv keeps the pointer instead of copying the text, so settings must not go away
            // before execvp.
            for (QByteArray &setting : settings)
                ::putenv(setting.data());
            std::vector<char *> argv;
            for (QByteArray &word : words)
                argv.push_back(word.data());
            // execvp finds the end of the list by this null pointer. It returns only on failure;
            // then 127 is the exit code, as in a shell, and _exit leaves without running the
            // test's own cleanup in the child.
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        // Only the first program sets the group; later ones join it.
        if (group_ <= 0)
            group_ = child;
        ::setpgid(child, group_);
        return child;
    }

    // Only for a child of this process. waitpid gives 0 while the child runs and its id once it
    // has ended, which also reaps it; from then on it gives -1, so the answer stays false.
    static bool Running(pid_t process)
    {
        return ::waitpid(process, nullptr, WNOHANG) == 0;
    }

    // Ends one program and leaves the rest of the group alone: SIGTERM, up to ten seconds of
    // patience, then SIGKILL. True means that the child was reaped here, so one that Running has
    // already seen end would give false.
    static bool Stop(pid_t process)
    {
        ::kill(process, SIGTERM);
        for (int waited = 0; waited < 100; ++waited) {
            if (::waitpid(process, nullptr, WNOHANG) == process)
                return true;
            ::usleep(100 * 1000);
        }
        ::kill(process, SIGKILL);
        return ::waitpid(process, nullptr, 0) == process;
    }

private:
    // The process id of the first program, which is also the group's id; -1 until there is one.
    pid_t group_ = -1;
};

// An X server of the test's own, on the display it chose (-displayfd).
struct TDesktop {
    TProcessGroup programs;
    // Every home, log and configuration file of the test lies below this folder.
    QTemporaryDir root;
    // Such as ":99". It stays empty when the server did not start, which initTestCase checks first
    // of all.
    QString display;

    TDesktop()
    {
        int pipe[2];
        if (!root.isValid() || ::pipe(pipe) != 0)
            return;
        // Never reset: a program connecting as another client leaves would be refused.
        programs.Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, {},
                       root.filePath(QStringLiteral("xvfb.log")), pipe[1]);
        ::close(pipe[1]);
        pollfd ready{pipe[0], POLLIN, 0};
        char number[16] = {};
        if (::poll(&ready, 1, Slow) == 1 && ::read(pipe[0], number, sizeof number - 1) > 0)
            display = QStringLiteral(":") + QString::fromLatin1(number).trimmed();
        ::close(pipe[0]);
    }
};

// One chat user: a home, an XMPP account, a Pidgin with its own bus.
struct TChatUser {
    // Used three ways: as the account name, as the folder name and as the name of the test's D-Bus
    // connection to this user's bus.
    QString name;
    QString home;
    // The address of the user's private session bus, known once StartBus has run.
    QString bus;
    pid_t pidgin = -1;
    // Pidgin's debug output, which the tests search for what cannot be seen on the screen.
    QString log;

    QString Purple() const { return home + QStringLiteral("/.purple"); }
    QString Jid() const { return name + QStringLiteral("@localhost"); }
    // Looks up the connection that StartBus registered under the user's name; it opens none
    // itself.
    QDBusConnection Bus() const { return QDBusConnection(name); }
};

QDBusMessage Call(const TChatUser &user, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("im.pidgin.purple.PurpleService"), QStringLiteral("/im/pidgin/purple/PurpleObject"),
        QStringLiteral("im.pidgin.purple.PurpleInterface"), method);
    message.setArguments(arguments);
    return user.Bus().call(message, QDBus::Block, Slow);
}

// Pidgin passes its objects over D-Bus as integer handles, with 0 for none. An error or an empty
// reply is also 0, so one comparison covers a failed call and a missing object.
int CallInt(const TChatUser &user, const QString &method, const QVariantList &arguments = {})
{
    const QDBusMessage reply = Call(user, method, arguments);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().first().toInt()
                                                                                      : 0;
}

// What Qt's X connection sees of a window, raised (without a window manager
// every window sits at the top left) and tall enough for a face or two.
QImage Grab(WId window)
{
    // The fixed size does more than make room: themeShowsFaces clicks a button at a place that
    // holds for 600 by 900 only.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QString::number(window),
                                                  QStringLiteral("600"), QStringLiteral("900")});
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), QString::number(window)});
    // The 32-bit format lets ShowsAt read the rows of the screen directly as colours.
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

// The windows of process called title.
QList<WId> Windows(pid_t process, const QString &title)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                                             QString::number(process), QStringLiteral("--name"),
                                             QStringLiteral("^%1$").arg(title)});
    search.waitForFinished(Slow);
    QList<WId> windows;
    for (const QByteArray &line : search.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            windows << line.trimmed().toULongLong();
    return windows;
}

// Pidgin shows a partner's custom smiley at most this many pixels high or
// wide, scaled down smoothly.
constexpr int LargestShownSmiley = 96;

// Whether screen shows picture: its opaque pixels at one place, within
// tolerance, all but one in fifty (a sparse sample first, then all of them).
bool ShowsAt(const QImage &screen, const QImage &picture, int tolerance)
{
    // Transparent and half transparent pixels take on the colour of whatever is behind them, so
    // they are left out of the comparison.
    std::vector<std::pair<QPoint, QRgb>> opaque;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) == 255)
                opaque.emplace_back(QPoint(x, y), picture.pixel(x, y));
    // So few pixels could match somewhere by chance. The limit also keeps the step below from
    // being 0, which would never end, and turns away a picture that failed to load.
    if (opaque.size() < 64)
        return false;
    std::vector<std::pair<QPoint, QRgb>> sample;
    // Spreads about 64 points over the picture. With 400 opaque pixels the step is 6, which gives
    // 67 points.
    for (size_t index = 0; index < opaque.size(); index += opaque.size() / 64)
        sample.push_back(opaque[index]);
    // Counts the pixels that differ by more than the tolerance in any colour channel. It stops as
    // soon as allowed is exceeded, which makes the many wrong places cheap to reject.
    auto misses = [&](const std::vector<std::pair<QPoint, QRgb>> &pixels, int left, int top, size_t allowed) {
        size_t missed = 0;
        for (const auto &[point, colour] : pixels) {
            const QRgb there = reinterpret_cast<const QRgb *>(screen.constScanLine(top + point.y()))[left + point.x()];
            if ((qAbs(qRed(there) - qRed(colour)) > tolerance || qAbs(qGreen(there) - qGreen(colour)) > tolerance ||
                 qAbs(qBlue(there) - qBlue(colour)) > tolerance) &&
                ++missed > allowed)
                break;
        }
        return missed;
    };
    // Tries every place where the picture fits wholly on the screen, so no pixel outside is read;
    // a picture larger than the screen is simply not found. The sample may miss 2 points. The full
    // check of an opaque picture of 96 by 96, 9216 pixels, may miss 184.
    for (int top = 0; top + picture.height() <= screen.height(); ++top)
        for (int left = 0; left + picture.width() <= screen.width(); ++left)
            if (misses(sample, left, top, 2) <= 2 && misses(opaque, left, top, opaque.size() / 50) <= opaque.size() / 50)
                return true;
    return false;
}

// Whether screen shows face, as it is or as Pidgin scales a partner's down.
bool Shows(const QImage &screen, const QImage &face)
{
    // Brings the picture to a format with an alpha channel, which ShowsAt needs to tell opaque
    // pixels from others.
    const QImage picture = face.convertToFormat(QImage::Format_ARGB32);
    if (picture.width() <= LargestShownSmiley && picture.height() <= LargestShownSmiley)
        return ShowsAt(screen, picture, 12);
    // A large face may appear at full size or scaled, so both are tried. The scaled one gets a
    // wider tolerance, 48 instead of 12, because Qt and Pidgin do not smooth alike. A face of 192
    // by 128 is looked for at 96 by 64.
    return ShowsAt(screen, picture, 12) ||
           ShowsAt(screen,
                   picture.scaled(LargestShownSmiley, LargestShownSmiley, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                   48);
}

// How strace shows path (-xx: every byte in hexadecimal).
QByteArray Traced(const QString &path)
{
    QByteArray traced;
    // Without the cast a byte above 127, as in the Chinese folder names, could count as negative
    // and give a wrong number. A slash becomes \x2f.
    for (char byte : QFile::encodeName(path))
        traced += QByteArray("\\x") + QByteArray::number(static_cast<unsigned char>(byte), 16).rightJustified(2, '0');
    return traced;
}

// In hexadecimal, as Pidgin uses it for a custom smiley's checksum, for its file name and in the
// id under which it sends the picture.
QString Sha1(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

} // namespace

class TestChatPrograms : public QObject {
    Q_OBJECT

public:
    // Keeps a reference only, so the desktop has to outlive the test object.
    explicit TestChatPrograms(TDesktop &desktop)
        : desktop_(desktop)
    {
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!desktop_.display.isEmpty(), "the X server did not start");
        root_ = desktop_.root.path();
        // Pidgin and Psi open a link with the desktop's opener: here it
        // finds none of the machine's applications, and the web browser of
        // last resort only records what it was handed and declines.
        QVERIFY(QDir(root_).mkpath(QStringLiteral("nothing")));
        QVERIFY(QDir(root_).mkpath(QStringLiteral("share")));
        for (const QString &entry : QDir(QStringLiteral("/usr/share")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            if (entry != QLatin1String("applications"))
                QVERIFY(QFile::link(QStringLiteral("/usr/share/") + entry, root_ + QStringLiteral("/share/") + entry));
        QVERIFY(Write(Browser(), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(Handed()) + "'\nexit 1\n"));
        QVERIFY(QFile::setPermissions(Browser(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        StartProsody();
        for (const QString &name : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            TChatUser user{name, root_ + QStringLiteral("/") + name, {}, -1, {}};
            users_.push_back(user);
        }
        for (TChatUser &user : users_) {
            StartBus(user);
            pack_ = ImportedChatPack('F', user.home + QStringLiteral("/图片/Tessmir"));
            packs_.push_back(pack_);
            QVERIFY(Write(user.Purple() + QStringLiteral("/accounts.xml"), AccountsXml(user)));
        }
        // Pack A's faces are all larger than Pidgin sends as custom smileys.
        large_ = ImportedChatPack('A', users_[0].home + QStringLiteral("/图片/Tessmir"));
        // Alice has a custom smiley of her own.
        QImage own(20, 20, QImage::Format_RGB32);
        own.fill(0xff3366cc);
        QByteArray ownPng;
        QBuffer buffer(&ownPng);
        buffer.open(QIODevice::WriteOnly);
        own.save(&buffer, "PNG");
        usersSmiley_ = {QStringLiteral("hi"), Sha1(ownPng), Sha1(ownPng) + QStringLiteral(".png")};
        QVERIFY(Write(users_[0].Purple() + QStringLiteral("/custom_smiley/") + usersSmiley_.file, ownPng));
        QVERIFY(Write(users_[0].Purple() + QStringLiteral("/smileys.xml"), SmileysListText({usersSmiley_})));
    }

    void cleanupTestCase()
    {
        QVERIFY2(!QFile::exists(Handed()), ReadFile(Handed()).constData());
    }

    // After "加入 Pidgin", Pidgin takes the pack as a theme: chosen in its
    // preferences, a face's chat shortcut shows as the face, on both sides.
    // Bob keeps a theme file of his own in the pack's folder: it stays as it
    // is, and Pidgin reads Tessmir's from beside it.
    void themeShowsFaces()
    {
        const QByteArray bobsTheme = "Name=Bob's\nAuthor=Tessmir\n\n[default]\nnone.png :bob:\n";
        QVERIFY(Write(packs_[1].folder + QStringLiteral("/theme"), bobsTheme));
        for (size_t index = 0; index < users_.size(); ++index) {
            const TChatResult result = TPidginTheme(users_[index].home).Add(packs_[index]);
            QCOMPARE(result.added, int(packs_[index].faces.size()));
            StartPidgin(users_[index]);
        }
        for (TChatUser &user : users_)
            WaitOnline(user);
        for (size_t index = 0; index < users_.size(); ++index)
            QCOMPARE(Call(users_[index], QStringLiteral("PurplePrefsSetString"),
                          {QStringLiteral("/pidgin/smileys/theme"), packs_[index].name})
                         .type(),
                     QDBusMessage::ReplyMessage);

        const QStringList shortcuts = ChatShortcuts(pack_);
        Send(users_[0], users_[1], QStringLiteral("我想你 %1").arg(shortcuts.at(2)));
        const QImage face(packs_[1].folder + QStringLiteral("/") + packs_[1].faces[2].file);
        QVERIFY(!face.isNull());
        // Once seen, it was shown: QTRY looks again after its loop, and a grab
        // taken while the window redraws may miss it.
        bool shown = false;
        QTRY_VERIFY_WITH_TIMEOUT(shown || (shown = ShowsInConversation(users_[1], users_[0].name, face)), Slow);

        // Pidgin's picker (the conversation's "Smile!" button) holds every face.
        const QList<WId> conversation = Windows(users_[0].pidgin, users_[1].name);
        QCOMPARE(conversation.size(), 1);
        Grab(conversation.first());
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                      QString::number(conversation.first()), QStringLiteral("185"),
                                                      QStringLiteral("829"), QStringLiteral("click"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(Windows(users_[0].pidgin, QStringLiteral("Smile!")).size(), 1, Slow);
        const WId pickerWindow = Windows(users_[0].pidgin, QStringLiteral("Smile!")).first();
        // GTK brightens the face under the pointer.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("1279"), QStringLiteral("1023")});
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), QString::number(pickerWindow)});
        QImage picker;
        QTRY_VERIFY_WITH_TIMEOUT(
            Shows(picker = QGuiApplication::primaryScreen()->grabWindow(pickerWindow).toImage().convertToFormat(
                      QImage::Format_RGB32),
                  QImage(packs_[0].folder + QStringLiteral("/") + packs_[0].faces.back().file)),
            Slow);
        for (const TChatFace &each : packs_[0].faces)
            QVERIFY2(Shows(picker, QImage(packs_[0].folder + QStringLiteral("/") + each.file)), qPrintable(each.name));
        for (const TChatUser &user : users_)
            QVERIFY(!ReadFile(user.log).contains("Invalid file format, not loading smiley theme"));
        QCOMPARE(ReadFile(packs_[1].folder + QStringLiteral("/theme")), bobsTheme);
        QCOMPARE(QFileInfo(users_[1].Purple() + QStringLiteral("/smileys/") + QFileInfo(packs_[1].folder).fileName())
                     .symLinkTarget(),
                 packs_[1].folder + QStringLiteral("/.tessmir-pidgin"));
    }

    // Custom smileys go with the message: a partner without the theme sees
    // the face, sent as Pidgin's own picture; pack A's, too large as they
    // are, fitted within 8,192 bytes.
    void customSmileysReachThePartner()
    {
        TChatUser &alice = users_[0];
        TChatUser &bob = users_[1];
        QCOMPARE(Call(bob, QStringLiteral("PurplePrefsSetString"), {QStringLiteral("/pidgin/smileys/theme"),
                                                                   QStringLiteral("Default")})
                     .type(),
                 QDBusMessage::ReplyMessage);
        const QStringList shortcuts = ChatShortcuts(large_);
        auto fitted = [&](int index) {
            return QImage::fromData(FittedPng(ReadFile(large_.folder + QStringLiteral("/") + large_.faces[index].file),
                                              PidginSmileyLimits::SmileyBytes));
        };
        // Without custom smileys Bob gets the shortcut as text. Pidgin says
        // nothing once it has drawn a message, and a later message's face
        // matches this one's closely enough when scaled, so this is looked
        // at as soon as the message is there: drawn late, a face would
        // only go unseen, never fail the test.
        Send(alice, bob, QStringLiteral("先是文字 %1").arg(shortcuts.at(8)));
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(bob.log).contains(QStringLiteral("先是文字 %1").arg(shortcuts.at(8)).toUtf8()), Slow);
        QVERIFY(!ShowsInConversation(bob, alice.name, fitted(8)));

        TPidginBus bus(alice.Bus());
        QCOMPARE(bus.State(alice.Purple()), TPidginControl::TState::Reachable);
        const TChatResult result = TPidginSmileys(alice.home, bus).Add(large_);
        QVERIFY2(result.skipped.isEmpty(), qPrintable(result.skipped.join(u'\n')));
        QCOMPARE(result.added, int(large_.faces.size()));
        // The menu knows it from the record and the pictures Pidgin keeps.
        QTRY_VERIFY_WITH_TIMEOUT(TPidginSmileys(alice.home, bus).Has(large_), Slow);

        Send(alice, bob, QStringLiteral("图 %1").arg(shortcuts.at(6)));
        const QByteArray png = FittedPng(ReadFile(large_.folder + QStringLiteral("/") + large_.faces[6].file),
                                         PidginSmileyLimits::SmileyBytes);
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(bob.log).contains("about to add custom smiley " + shortcuts.at(6).toUtf8()), Slow);
        QTRY_VERIFY_WITH_TIMEOUT(
            ReadFile(bob.log).contains("associating remote BoB object with cid = sha1+" + Sha1(png).toLatin1()), Slow);
        // The picture itself comes after the message, asked for by Bob's
        // Pidgin and answered by Alice's through the server. Seen once, it
        // was shown, as above.
        bool pictureShown = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            pictureShown || (pictureShown = ShowsInConversation(bob, alice.name, QImage::fromData(png))), 3 * Slow);
    }

    // Alice's own custom smiley survives, in Pidgin's own file once it quits.
    void usersCustomSmileysSurvive()
    {
        TChatUser &alice = users_[0];
        // Adding the pack to the running program must not have pushed out the smiley it loaded at
        // the start.
        QCOMPARE(CallInt(alice, QStringLiteral("PurpleSmileysFindByShortcut"), {usersSmiley_.shortcut}) != 0, true);
        // The reply is not looked at, as Pidgin may be gone before it answers; the next line waits
        // for the process itself.
        Call(alice, QStringLiteral("PurpleCoreQuit"));
        QTRY_VERIFY_WITH_TIMEOUT(!TProcessGroup::Running(alice.pidgin), Slow);
        // Read only after the process has ended, so this is the final state as Pidgin saved it.
        const TSmileysList list = ReadSmileysList(ReadFile(alice.Purple() + QStringLiteral("/smileys.xml")));
        QVERIFY(!list.damaged);
        // The pack's faces and the one smiley that was there before.
        QCOMPARE(list.smileys.size(), large_.faces.size() + 1);
        QVERIFY(std::any_of(list.smileys.begin(), list.smileys.end(), [&](const TPidginSmiley &smiley) {
            return smiley.shortcut == usersSmiley_.shortcut && smiley.checksum == usersSmiley_.checksum;
        }));
        QVERIFY(QFileInfo::exists(alice.Purple() + QStringLiteral("/custom_smiley/") + usersSmiley_.file));

        // With Pidgin gone the pack is taken out of the file, and hers stays.
        TPidginBus bus(alice.Bus());
        // Alice's bus still runs, with no Pidgin on it. That counts as not running, which is
        // different from a bus that cannot be asked.
        QCOMPARE(bus.State(alice.Purple()), TPidginControl::TState::NotRunning);
        TPidginSmileys(alice.home, bus).Remove(large_);
        const TSmileysList after = ReadSmileysList(ReadFile(alice.Purple() + QStringLiteral("/smileys.xml")));
        // Just her own smiley is left, so nothing of the pack remains in the list.
        QCOMPARE(after.smileys.size(), size_t(1));
        QCOMPARE(after.smileys[0].shortcut, usersSmiley_.shortcut);
    }

    // A running Pidgin that cannot be reached is not written behind: the
    // user is asked to quit it.
    void unreachablePidginIsLeftAlone()
    {
        TChatUser &bob = users_[1];
        // The case is about a live program. If Bob's Pidgin had ended by now, the checks below
        // would be about something else.
        QVERIFY(TProcessGroup::Running(bob.pidgin));
        // No connection is registered under this name, so Qt gives one that is not connected.
        TPidginBus nowhere(QDBusConnection(QStringLiteral("not connected")));
        QCOMPARE(nowhere.State(bob.Purple()), TPidginControl::TState::Unreachable);
        QVERIFY_THROWS_EXCEPTION(EChatError, TPidginSmileys(bob.home, nowhere).Add(packs_[1]));
        // Bob never had custom smileys, so a file in this folder could only come from the refused
        // Add. Either no folder or an empty one is right.
        QVERIFY(!QFileInfo::exists(bob.Purple() + QStringLiteral("/custom_smiley")) ||
                QDir(bob.Purple() + QStringLiteral("/custom_smiley")).isEmpty());
        QVERIFY(TProcessGroup::Stop(bob.pidgin));
    }

    // Psi, with the pack ticked among its emoticon iconsets, reads the
    // iconset and its faces (strace is its log), Tessmir's from beside an
    // icondef.xml of the user's own in the pack's folder, which stays.
    void psiFindsTheIconset()
    {
        const QString home = root_ + QStringLiteral("/psi");
        const TChatPack pack = ImportedChatPack('F', home + QStringLiteral("/图片/Tessmir"));
        const QByteArray users = "<icondef><meta><name>mine</name></meta></icondef>\n";
        QVERIFY(Write(pack.folder + QStringLiteral("/icondef.xml"), users));
        QCOMPARE(TPsiIconset(home).Add(pack).added, int(pack.faces.size()));
        const QString set = QFileInfo(pack.folder).fileName();
        QVERIFY(Write(home + QStringLiteral("/.config/psi/profiles/default/options.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<psi version=\"1.5\" xmlns=\"http://psi-im.org/options\"><options><iconsets>"
                      "<emoticons type=\"QStringList\"><item>default</item><item>" +
                          set.toHtmlEscaped().toUtf8() + "</item></emoticons></iconsets></options></psi>\n"));
        QDir().mkpath(home + QStringLiteral("/run"));
        const QString trace = root_ + QStringLiteral("/psi.strace");
        const pid_t psi = desktop_.programs.Start(
            {"strace", "-f", "-xx", "-e", "trace=openat", "-o", trace, "psi"},
            Environment(home, users_[0].bus) << QStringLiteral("XDG_RUNTIME_DIR=") + home + QStringLiteral("/run"),
            root_ + QStringLiteral("/psi.log"));
        const QString iconsets = home + QStringLiteral("/.local/share/psi/iconsets/emoticons/") + set;
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(trace).contains(Traced(iconsets + QStringLiteral("/icondef.xml")) + '"'), Slow);
        // The iconset is Tessmir's own folder in the pack's: Psi reaches the
        // faces from it, a folder up.
        QCOMPARE(QFileInfo(iconsets).symLinkTarget(), pack.folder + QStringLiteral("/.tessmir-psi"));
        QTRY_VERIFY_WITH_TIMEOUT(
            ReadFile(trace).contains(Traced(iconsets + QStringLiteral("/../") + pack.faces.back().file) + '"'), Slow);
        QVERIFY(TProcessGroup::Stop(psi));
        QVERIFY(!ReadFile(trace).contains(Traced(pack.folder + QStringLiteral("/icondef.xml")) + '"'));
        QCOMPARE(ReadFile(pack.folder + QStringLiteral("/icondef.xml")), users);
    }

private:
    void StartProsody()
    {
        // Listening on port 0 makes the system name a free port. The probe is closed again so that
        // Prosody can take it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port_ = probe.serverPort();
        probe.close();
        const QString data = root_ + QStringLiteral("/prosody");
        // Writes both accounts straight into Prosody's file storage, each with the other as a
        // contact, so nobody has to register.
        for (const auto &[user, partner] : {std::pair{"alice", "bob"}, std::pair{"bob", "alice"}}) {
            QVERIFY(Write(data + QStringLiteral("/localhost/accounts/%1.dat").arg(QLatin1String(user)),
                          "return {\n\t[\"password\"] = \"pw\";\n};\n"));
            // The subscription is mutual from the start, so each sees the other's presence without
            // asking; WaitOnline depends on that.
            QVERIFY(Write(data + QStringLiteral("/localhost/roster/%1.dat").arg(QLatin1String(user)),
                          QStringLiteral("return {\n\t[false] = { [\"version\"] = 1; };\n\t[\"%1@localhost\"] = { "
                                         "[\"subscription\"] = \"both\"; [\"groups\"] = {}; [\"name\"] = \"%1\"; };\n};\n")
                              .arg(QLatin1String(partner))
                              .toUtf8()));
        }
        const QString config = root_ + QStringLiteral("/prosody.cfg.lua");
        // Kept to this machine: one address, no links to other servers and no encryption.
        // Passwords therefore travel in the clear, which the server permits here and AccountsXml
        // permits on Pidgin's side; the two must agree.
        QVERIFY(Write(config, QStringLiteral("pidfile = \"%1/prosody.pid\"\n"
                                             "data_path = \"%1/prosody\"\n"
                                             "interfaces = { \"127.0.0.1\" }\n"
                                             "c2s_ports = { %2 }\n"
                                             "s2s_ports = { }\n"
                                             "c2s_direct_tls_ports = { }\n"
                                             "legacy_ssl_ports = { }\n"
                                             "c2s_require_encryption = false\n"
                                             "allow_unencrypted_plain_auth = true\n"
                                             "authentication = \"internal_plain\"\n"
                                             "storage = \"internal\"\n"
                                             "run_as_root = true\n"
                                             "modules_enabled = { \"roster\"; \"saslauth\"; \"disco\"; \"ping\"; \"posix\" }\n"
                                             "modules_disabled = { \"s2s\"; \"tls\"; \"http\" }\n"
                                             "log = { { levels = { min = \"info\" }, to = \"file\", filename = \"%1/prosody.log\" } }\n"
                                             "VirtualHost \"localhost\"\n")
                                  .arg(root_)
                                  .arg(port_)
                                  .toUtf8()));
        desktop_.programs.Start({"prosody", "--config", config}, {}, root_ + QStringLiteral("/prosody.out"));
        // Each try opens a connection of its own with 200 ms to succeed. Once one does, the server
        // is listening and Pidgin can log in.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port_);
                return socket.waitForConnected(200);
            }(),
            Slow);
    }

    // Gives the user a session bus of their own, so two Pidgins can have the same service name
    // without meeting, and stores its address in user.bus.
    void StartBus(TChatUser &user)
    {
        const QString folder = user.home + QStringLiteral("/bus");
        QVERIFY(QDir().mkpath(folder));
        const QString config = folder + QStringLiteral("/session.conf");
        // The bus makes its socket in the user's folder and lets every client own any name and
        // talk to any other.
        QVERIFY(Write(config, QStringLiteral(
                                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                                  .arg(folder)
                                  .toUtf8()));
        const QString address = folder + QStringLiteral("/address");
        // The daemon prints its address on its standard output, which Start sends to the log file.
        // That file is therefore where the address is read from.
        desktop_.programs.Start({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, {}, address);
        QTRY_VERIFY_WITH_TIMEOUT(ReadFile(address).startsWith("unix:"), Slow);
        user.bus = QString::fromUtf8(ReadFile(address).split('\n').first());
        // Registers the test's connection under the user's name, by which TChatUser::Bus finds it
        // again.
        QVERIFY(QDBusConnection::connectToBus(user.bus, user.name).isConnected());
    }

    QString Browser() const { return root_ + QStringLiteral("/browser.sh"); }
    QString Handed() const { return root_ + QStringLiteral("/handed-to-a-browser.txt"); }

    QStringList Environment(const QString &home, const QString &bus) const
    {
        return {QStringLiteral("HOME=") + home,
                QStringLiteral("XDG_DATA_DIRS=") + root_ + QStringLiteral("/share"),
                QStringLiteral("XDG_CONFIG_DIRS=") + root_ + QStringLiteral("/nothing"),
                QStringLiteral("XDG_CURRENT_DESKTOP=X-Generic"),
                QStringLiteral("BROWSER=") + Browser(),
                QStringLiteral("DISPLAY=") + desktop_.display,
                QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus,
                QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/.config"),
                QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/.local/share"),
                QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/.cache"),
                QStringLiteral("NO_AT_BRIDGE=1"),
                QStringLiteral("LANG=C.UTF-8")};
    }

    // The password is the one StartProsody stored, and the port is the one it chose. The account
    // logs in by itself when Pidgin starts. The /pidgin after the address is part of the account's
    // name, and Account has to ask for it in the same form.
    QByteArray AccountsXml(const TChatUser &user) const
    {
        return QStringLiteral("<?xml version='1.0' encoding='UTF-8' ?>\n<account version='1.0'><account>"
                              "<protocol>prpl-jabber</protocol><name>%1/pidgin</name><password>pw</password>"
                              "<settings><setting name='connect_server' type='string'>127.0.0.1</setting>"
                              "<setting name='port' type='int'>%2</setting>"
                              "<setting name='connection_security' type='string'>opportunistic_tls</setting>"
                              "<setting name='auth_plain_in_clear' type='bool'>1</setting></settings>"
                              "<settings ui='gtk-gaim'><setting name='auto-login' type='bool'>1</setting></settings>"
                              "</account></account>\n")
            .arg(user.Jid())
            .arg(port_)
            .toUtf8();
    }

    // -d makes Pidgin write the debug output that the tests search, and -c names the folder with
    // the prepared account and smileys.
    void StartPidgin(TChatUser &user)
    {
        user.log = user.home + QStringLiteral("/pidgin.log");
        user.pidgin = desktop_.programs.Start({"pidgin", "-d", "-c", user.Purple()}, Environment(user.home, user.bus),
                                              user.log);
    }

    void WaitOnline(const TChatUser &user)
    {
        // Compares addresses, so user has to be an element of users_; a copy of Alice would be
        // given herself as partner.
        const TChatUser &partner = &user == &users_[0] ? users_[1] : users_[0];
        QTRY_VERIFY_WITH_TIMEOUT(Account(user) != 0, Slow);
        // Being connected is not enough: a message to a partner not yet seen online might take
        // another path. The steps go from the buddy to its presence and on to its state, and a 0
        // on the way means not yet.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const int buddy = CallInt(user, QStringLiteral("PurpleFindBuddy"), {Account(user), partner.Jid()});
                const int presence = buddy ? CallInt(user, QStringLiteral("PurpleBuddyGetPresence"), {buddy}) : 0;
                return presence && CallInt(user, QStringLiteral("PurplePresenceIsOnline"), {presence}) != 0;
            }(),
            Slow);
    }

    // The handle of the account while it is connected, otherwise 0. It is asked for anew each time
    // and not kept.
    int Account(const TChatUser &user) const
    {
        return CallInt(user, QStringLiteral("PurpleAccountsFindConnected"),
                       {user.Jid() + QStringLiteral("/pidgin"), QStringLiteral("prpl-jabber")});
    }

    // As a user would: a conversation with the partner, and a message typed into it.
    void Send(const TChatUser &from, const TChatUser &to, const QString &text)
    {
        // Gives the handle of the conversation. The message is sent through the handle of its IM
        // part, so that is fetched next.
        const int conversation = CallInt(from, QStringLiteral("PurpleConversationNew"), {1, Account(from), to.Jid()});
        QVERIFY(conversation != 0);
        const int im = CallInt(from, QStringLiteral("PurpleConvIm"), {conversation});
        QVERIFY(im != 0);
        QCOMPARE(Call(from, QStringLiteral("PurpleConvImSend"), {im, text}).type(), QDBusMessage::ReplyMessage);
    }

    // True when one of the user's windows titled with the partner's name shows the face. Each look
    // resizes and raises the window, as Grab does.
    bool ShowsInConversation(const TChatUser &user, const QString &partner, const QImage &face)
    {
        for (WId window : Windows(user.pidgin, partner))
            if (Shows(Grab(window), face))
                return true;
        return false;
    }

    TDesktop &desktop_;
    QString root_;
    quint16 port_ = 0;
    // Alice is at 0 and Bob at 1. The tests rely on this order and keep references into the list,
    // which does not grow after initTestCase.
    std::vector<TChatUser> users_;
    std::vector<TChatPack> packs_;
    TChatPack pack_;
    // Pack A in Alice's home. Its faces must be scaled down before they can be sent.
    TChatPack large_;
    // Remembered so that the later tests can tell Alice's smiley from those of the pack.
    TPidginSmiley usersSmiley_;
};

int main(int argc, char **argv)
{
    // Declared first, so the X server is there before the application connects to it and is ended
    // only after the application is gone.
    TDesktop desktop;
    qputenv("DISPLAY", desktop.display.toLocal8Bit());
    // Grabbing the windows of other programs needs a real X connection, so another platform
    // setting in the environment must not win.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    TestChatPrograms test(desktop);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chatprograms.moc"
