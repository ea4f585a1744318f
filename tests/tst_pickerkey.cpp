// The quick picker's global key with each desktop's own tools, run for
// real on folders and a session bus of the test's own: gsettings on its
// keyfile backend, xfconfd and xfsettingsd, KDE's shortcuts file, and the
// library's own grab on the test's X server (Xvfb with openbox), pressed
// with xdotool.

#include "LibraryModel.h"
#include "LibraryState.h"
#include "PickerKey.h"
#include "PickerKeyGrab.h"
#include "TestFiles.h"
#include "Ulibrary.h"
#include "Ushortcut.h"
#include "Waits.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QKeySequence>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <memory>
#include <optional>

// QTest's data columns carry their values as Qt metatypes, and desktopOfSession_data() has a
// column of TDesktop. The macro specializes a Qt template, so it stands at global scope, outside
// the namespace below.
Q_DECLARE_METATYPE(TDesktop)

namespace {

// Sets an environment variable for the programs this test starts, and puts
// back what was there when it ends.
class TEnvironmentVariable {
public:
    // The old value is read in the initializers, before the body overwrites it. Only the pointer
    // to the name is kept, so name must outlive the object; the callers here pass string literals.
    TEnvironmentVariable(const char *name, const QByteArray &value)
        : name_(name)
        , before_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    // Unset and set-to-empty are put back as different states. Two objects on the same variable
    // must end in the reverse order of their creation, as nested scopes and members do, or the
    // older value is lost.
    ~TEnvironmentVariable()
    {
        if (before_)
            qputenv(name_, *before_);
        else
            qunsetenv(name_);
    }
    // A copy would put the old value back a second time, perhaps over one set since.
    TEnvironmentVariable(const TEnvironmentVariable &) = delete;
    TEnvironmentVariable &operator=(const TEnvironmentVariable &) = delete;

private:
    const char *name_;
    // No value means the variable was not set at all; an empty array means it was set to nothing.
    std::optional<QByteArray> before_;
};

// What a desktop's own tool prints, trimmed; it must succeed.
QString Tool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A tool that hangs is killed after HangGuard. The second wait collects the killed process,
    // whose exit status then is no normal exit, so it is reported below like any other failure.
    if (!process.waitForFinished(HangGuard))
        process.kill();
    process.waitForFinished();
    // A failure is only warned about, with what the tool wrote to its error channel. The caller
    // still gets whatever was printed and must compare it itself.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning() << program << arguments << "failed:" << process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString Gsettings(const QStringList &arguments)
{
    return Tool(QStringLiteral("gsettings"), arguments);
}

QString Xfconf(const QStringList &arguments)
{
    // The channel goes first, so callers pass only the property and what to do with it.
    return Tool(QStringLiteral("xfconf-query"), QStringList{QStringLiteral("-c"), QStringLiteral("xfce4-keyboard-shortcuts")} +
                                                     arguments);
}

// A program the test started, ended with it by its pid.
class TRunning {
public:
    TRunning(const QString &program, const QStringList &arguments)
    {
        // Errors go straight to the test's own error output, while standard output stays readable
        // through Process(). TPrivateBus reads the bus address from there.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        // Like any QVERIFY outside the test function, this returns from the constructor only: the
        // failure is recorded, but the calling case goes on with the object it got.
        QVERIFY2(process_.waitForStarted(HangGuard), qPrintable(program));
    }
    // The program is asked to end first and killed only when it has not done so within HangGuard.
    // Either way it is waited for, so nothing of it runs on into the next case. This holds only
    // for programs that stay in the foreground, hence the --nofork and --no-daemon options where
    // they are started.
    ~TRunning()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(HangGuard)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    QProcess &Process() { return process_; }

private:
    QProcess process_;
};

// A session bus of the test's own, that starts no service by itself: every
// program on it is one the test started.
class TPrivateBus {
public:
    TPrivateBus()
    {
        // No service folder is named, so the bus has nothing it could start by itself. The socket
        // is made in the temporary folder, and the policy lets any program on the bus own any name
        // and send to any other.
        const QByteArray config = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:dir=" +
                                  QFile::encodeName(folder_.path()) +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>\n";
        WriteFile(folder_.filePath(QStringLiteral("bus.conf")), config);
        // The configuration must be written before this. With --nofork the process held here is
        // the daemon itself, and --print-address=1 makes it write its address to standard output.
        daemon_ = std::make_unique<TRunning>(QStringLiteral("dbus-daemon"),
                                             QStringList{QStringLiteral("--config-file=") + folder_.filePath(QStringLiteral("bus.conf")),
                                                         QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QProcess &process = daemon_->Process();
        // Only a folder was given to listen in, so the daemon picks the socket's name and the
        // address is known once it is printed. Each try waits up to 100 ms for output.
        AWAIT(process.canReadLine() || process.waitForReadyRead(100));
        address_ = process.readLine().trimmed();
        QVERIFY(!address_.isEmpty());
        // Programs started from here on inherit this address and so join this bus. Those started
        // earlier do not, which is why the bus comes before the programs in each case that uses
        // it.
        variable_ = std::make_unique<TEnvironmentVariable>("DBUS_SESSION_BUS_ADDRESS", address_);
    }

    QString Address() const { return QString::fromUtf8(address_); }

    // Whether name is owned on the bus.
    bool Owned(const QString &name) const
    {
        // A named connection of its own goes to this bus by its address, not to the session bus Qt
        // keeps for the whole process. It is given up after each look, so AWAIT can call this
        // again and again, and a bus that cannot be reached simply counts as not owning the name.
        QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(address_), QStringLiteral("test-probe"));
        const bool owned = connection.isConnected() && connection.interface()->isServiceRegistered(name);
        QDBusConnection::disconnectFromBus(QStringLiteral("test-probe"));
        return owned;
    }

private:
    // Members are destroyed from the last to the first: the environment is put back, then the
    // daemon ends, and only then does the folder with its socket and configuration go.
    QTemporaryDir folder_;
    std::unique_ptr<TRunning> daemon_;
    QByteArray address_;
    std::unique_ptr<TEnvironmentVariable> variable_;
};

// A user's home for the desktops' settings, fresh for each case: XDG
// config and data folders of its own, gsettings writing its keyfile there.
class TSettingsHome {
public:
    // The variables only reach programs started after this, so a case makes its home before
    // xfconfd, xfsettingsd or any of the tools.
    TSettingsHome()
        : config_("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))))
        , data_("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))))
        , backend_("GSETTINGS_BACKEND", "keyfile")
    {
        QVERIFY(QDir(home_.path()).mkpath(QStringLiteral("config")) && QDir(home_.path()).mkpath(QStringLiteral("data")));
    }
    QString Config() const { return home_.filePath(QStringLiteral("config")); }
    QString Data() const { return home_.filePath(QStringLiteral("data")); }
    QString Path(const QString &name) const { return home_.filePath(name); }

private:
    // Declared first because the variables below are built from its path, and so removed last,
    // after the environment is back as it was.
    QTemporaryDir home_;
    TEnvironmentVariable config_;
    TEnvironmentVariable data_;
    // With this backend GLib keeps the settings in a plain file below XDG_CONFIG_HOME instead of
    // in dconf. gnomeKeepsHeldKey() compares that file byte for byte.
    TEnvironmentVariable backend_;
};

// xfconfd on the test's bus, over the user's folders of a TSettingsHome:
// started by the test, not by the bus, so that it ends with the case.
class TXfconf {
public:
    // A TSettingsHome must exist already, since xfconfd takes its folders from the environment it
    // is started with.
    TXfconf()
    {
        // Where xfconfd is installed differs between distributions, so its path is taken from the
        // service file it comes with.
        const QByteArray service = ReadFile(QStringLiteral("/usr/share/dbus-1/services/org.xfce.Xfconf.service"));
        // Takes the rest of the Exec line: the 5 skips "Exec=" itself, and section() stops at the
        // line's end. "Exec=/usr/lib/xfconfd" followed by more lines gives "/usr/lib/xfconfd". The
        // whole rest is used as the program's path, with no arguments split off.
        const QString program = QString::fromUtf8(service.mid(service.indexOf("Exec=") + 5)).section(u'\n', 0, 0).trimmed();
        QVERIFY2(!program.isEmpty(), "no xfconfd");
        daemon_ = std::make_unique<TRunning>(program, QStringList());
        // Nothing on this bus is started on demand, so an xfconf-query sent before xfconfd owns
        // its name would find nobody to answer.
        AWAIT(bus_.Owned(QStringLiteral("org.xfce.Xfconf")));
    }
    TPrivateBus &Bus() { return bus_; }

private:
    // Before daemon_, so that the bus is there when xfconfd starts and still there while it ends.
    TPrivateBus bus_;
    std::unique_ptr<TRunning> daemon_;
};

// The apostrophe in the folder's name is there for the quoting: GNOME and XFCE must write it as
// '\'' inside single quotes, while KDE's desktop entry keeps it as it is inside double quotes.
const TPickerCommand PickerCommand{QStringLiteral("/opt/tessmir's/bin/tessmir-import"), {QStringLiteral("--pick")}};

// PortableText keeps names such as Ctrl and Meta the same in every locale. A sequence can hold
// several keys and only the first is taken, so text must name one that parses.
QKeyCombination Key(const char *text)
{
    return QKeySequence::fromString(QLatin1String(text), QKeySequence::PortableText)[0];
}

// The custom keybindings gnome-settings-daemon reads: each listed path with
// its name, command and binding, as gsettings prints them.
QStringList GnomeCustomBindings()
{
    // gsettings prints the list as GVariant text, which the library's own parser reads back.
    const std::optional<QStringList> paths =
        ParseGVariantStrings(Gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                                        QStringLiteral("custom-keybindings")}));
    QStringList bindings;
    // If the list cannot be parsed, a made-up path stands in for it, so the result is not mistaken
    // for an empty list of bindings.
    for (const QString &path : paths.value_or(QStringList{QStringLiteral("unreadable")})) {
        QStringList fields;
        for (const char *key : {"name", "command", "binding"})
            fields << Gsettings({QStringLiteral("get"),
                                 QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + path,
                                 QLatin1String(key)});
        // The quotes gsettings prints are kept. A binding with no name, no command and Super+T
        // comes out as ''|''|'<Super>t'.
        bindings << fields.join(u'|');
    }
    return bindings;
}

// A small X client of the test's own, holding grabs of its own.
class TOtherClient {
public:
    // Connects to the display in DISPLAY. Each object has its own connection and so counts as a
    // client of its own to the server, which matters because key grabs only conflict between
    // different clients.
    TOtherClient()
        : connection_(xcb_connect(nullptr, nullptr))
    {
        // xcb_connect() returns a connection object even when it fails, so the error has to be
        // asked for.
        QVERIFY(!xcb_connection_has_error(connection_));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    // Closing the connection also releases the grabs made on it, so a key held here is free again
    // at the end of the scope.
    ~TOtherClient() { xcb_disconnect(connection_); }
    TOtherClient(const TOtherClient &) = delete;
    TOtherClient &operator=(const TOtherClient &) = delete;

    // Whether the server lets this client grab key with modifiers.
    bool Grab(quint8 keycode, quint16 modifiers)
    {
        // The checked request waits for the server's answer. An error, such as the one for a
        // combination another client has grabbed, means refused; a null pointer means the grab was
        // granted.
        xcb_generic_error_t *error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        // XCB hands the error over to the caller, who must free it; freeing null does nothing.
        free(error);
        return !error;
    }
    quint8 Keycode(quint32 keysym)
    {
        // Both ends of the keycode range count, hence the + 1: codes 8 to 255 make 248, which
        // still fits the quint8 the request takes.
        const xcb_setup_t *setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        // The reply is one flat list with keysyms_per_keycode entries for each keycode. Only the
        // first of each, the key without Shift, is compared: at 7 per keycode, the third keycode's
        // is entry 14.
        xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, quint8(count)), nullptr);
        // Zero says the keysym is on no key, or that no reply came. It cannot be mistaken for a
        // key, since X keycodes start at 8.
        quint8 found = 0;
        for (int i = 0; reply && i < count && !found; ++i)
            if (xcb_get_keyboard_mapping_keysyms(reply)[i * reply->keysyms_per_keycode] == keysym)
                found = quint8(setup->min_keycode + i);
        free(reply);
        return found;
    }

private:
    xcb_connection_t *connection_;
    xcb_window_t root_ = 0;
};

// A desktop that takes any key but the one it holds, and remembers what it
// was asked.
class TRecordingBinding : public TPickerKeyBinding {
public:
    QString Where() const override { return QStringLiteral("测试桌面"); }
    std::optional<QKeyCombination> Current() override { return current; }
    TPickerKeyResult Set(QKeyCombination key) override
    {
        // Noted before the decision, so refused keys are in the list too. A refusal leaves current
        // as it was.
        asked.push_back(key);
        if (key == held)
            return {false, QStringLiteral("已被测试程序占用")};
        current = key;
        return {true, QStringLiteral("已设好")};
    }
    // Public, so that a case can set the key a dialog should find already in place.
    std::optional<QKeyCombination> current;
    QKeyCombination held = QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_T);
    std::vector<QKeyCombination> asked;
};

// Alt is taken to be Mod1, as on the usual X keyboard map. The lock keys are not part of this and
// are added where a case needs them.
constexpr quint16 CtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// The keysyms of Latin-1 characters equal the character codes, so the letter itself will do.
constexpr quint32 KeysymB = 'b';

// Given no window, xdotool sends its events through the XTEST extension, and the server treats
// them like real key presses. That is what makes them set off grabs.
void Xdotool(const QStringList &arguments)
{
    // execute() returns once xdotool has ended. A failed comparison leaves this helper only, and
    // the case goes on with the failure recorded.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

} // namespace

// The cases build their own settings, buses and daemons, but they share one X server. A grab or a
// lock key left behind by one case would reach the next, so each grab belongs to a local object
// and each lock is switched back.
class TestPickerKey : public QObject {
    Q_OBJECT

private slots:
    // QTest finds a case's rows by name: the slot ending in _data fills the table, and the slot
    // without it runs once for each row.
    void gtkAccelerators_data();
    void gtkAccelerators();
    void desktopOfSession_data();
    void desktopOfSession();

    void dialogOffersDefaultThenTheKeySet();
    void dialogSetsTheKeyPressed();
    void dialogWithoutBinding();

    void toolFailuresAreSaid_data();
    void toolFailuresAreSaid();

    void gnomeSetsFreeKey();
    void gnomeKeepsHeldKey_data();
    void gnomeKeepsHeldKey();

    void xfceSetsFreeKey();
    void xfceKeepsHeldKey_data();
    void xfceKeepsHeldKey();
    void xfsettingsdRunsTheCommand();

    void kdeSetsFreeKey();
    void kdeKeepsHeldKey_data();
    void kdeKeepsHeldKey();
    void kdeAsksRunningDaemon_data();
    void kdeAsksRunningDaemon();

    void grabbedKeyPresses_data();
    void grabbedKeyPresses();
    void keyHeldByAnotherClient();
    void grabbedKeyIsRemembered();
    void libraryGrabsRememberedKey();
};

void TestPickerKey::gtkAccelerators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isDefault");
    // GTK's <Primary> is the Control key on X11, so this row and the next must give the same key.
    QTest::newRow("as GTK writes it") << "<Primary><Alt>b" << true;
    QTest::newRow("as GNOME's schemas write it") << "<Control><Alt>b" << true;
    QTest::newRow("short names, capital letter") << "<Ctrl><Mod1>B" << true;
    QTest::newRow("modifiers in another order") << "<Alt><Control>b" << true;
    QTest::newRow("Shift too") << "<Shift><Control><Alt>b" << false;
    QTest::newRow("Super for Alt") << "<Control><Super>b" << false;
    QTest::newRow("another key") << "<Control><Alt>n" << false;
    QTest::newRow("the key alone") << "b" << false;
    // The last two rows are not whole accelerators: one names no key, the other leaves a bracket
    // open. The case only demands that they are not read as the default key.
    QTest::newRow("a modifier only") << "<Control><Alt>" << false;
    QTest::newRow("unclosed") << "<Control<Alt>b" << false;
}

void TestPickerKey::gtkAccelerators()
{
    QFETCH(QString, text);
    QFETCH(bool, isDefault);
    // Compared as a parsed key, not as text, so spelling, order of modifiers and letter case make
    // no difference. A row marked false passes both when another key is read and when none is.
    QCOMPARE(ParseGtkAccelerator(text) == DesktopKey(DefaultPickerKey()), isDefault);
}

void TestPickerKey::desktopOfSession_data()
{
    QTest::addColumn<QByteArray>("currentDesktop");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<TDesktop>("desktop");
    // XDG_CURRENT_DESKTOP is a list split by colons, so a vendor's name may stand before the
    // desktop's. The platform decides only when no known desktop is in the list: xcb gives
    // OtherX11, wayland gives Unsupported.
    QTest::newRow("GNOME on X11") << QByteArray("GNOME") << "xcb" << TDesktop::Gnome;
    QTest::newRow("GNOME on Wayland, after a vendor") << QByteArray("ubuntu:GNOME") << "wayland" << TDesktop::Gnome;
    QTest::newRow("Plasma on Wayland") << QByteArray("KDE") << "wayland" << TDesktop::Kde;
    QTest::newRow("XFCE") << QByteArray("XFCE") << "xcb" << TDesktop::Xfce;
    QTest::newRow("openbox alone") << QByteArray() << "xcb" << TDesktop::OtherX11;
    QTest::newRow("a name that only holds GNOME") << QByteArray("NOTGNOME:GNOMEX") << "xcb" << TDesktop::OtherX11;
    QTest::newRow("another Wayland") << QByteArray("sway") << "wayland" << TDesktop::Unsupported;
    // The 300 filler bytes and the colon put GNOME at byte 302, past what is looked at, so the
    // session counts as one of no known desktop.
    QTest::newRow("GNOME past the first 256 bytes") << QByteArray(300, 'x') + ":GNOME" << "xcb" << TDesktop::OtherX11;
}

void TestPickerKey::desktopOfSession()
{
    QFETCH(QByteArray, currentDesktop);
    QFETCH(QString, platform);
    QFETCH(TDesktop, desktop);
    QCOMPARE(DesktopOf(currentDesktop, platform), desktop);
}

void TestPickerKey::dialogOffersDefaultThenTheKeySet()
{
    TRecordingBinding binding;
    {
        // The second argument is the text for a desktop without a binding, so it stays empty
        // wherever there is one.
        TFshortcut dialog(&binding, QString());
        QCOMPARE(dialog.findChild<QKeySequenceEdit *>(QStringLiteral("Key"))->keySequence(), QKeySequence(DefaultPickerKey()));
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("Where"))->text().contains(QStringLiteral("测试桌面")));
        // Enter sets the key offered: the focus is not on the key's box,
        // which would take the key pressed as the new one.
        dialog.show();
        // Without an active window there is no focus widget, and the checks below would read a
        // null pointer.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), dialog.findChild<QPushButton *>(QStringLiteral("BSet")));
        // Sent to whatever has the focus, not to the button by name, so this also fails if the
        // focus starts elsewhere. The list compared next must hold exactly one key, so Enter set
        // it once.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(binding.asked, std::vector<QKeyCombination>{DefaultPickerKey()});
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("Result"))->text(), QStringLiteral("已设好"));
    }
    // The first dialog is gone by now. The new one must read the binding's current key and offer
    // that in place of the default.
    binding.current = Key("Ctrl+Alt+J");
    TFshortcut dialog(&binding, QString());
    QCOMPARE(dialog.findChild<QKeySequenceEdit *>(QStringLiteral("Key"))->keySequence(), QKeySequence(Key("Ctrl+Alt+J")));
}

void TestPickerKey::dialogSetsTheKeyPressed()
{
    TRecordingBinding binding;
    TFshortcut dialog(&binding, QString());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *edit = dialog.findChild<QKeySequenceEdit *>(QStringLiteral("Key"));
    edit->setFocus();
    // The box opens with the default key in it, so it is emptied before the new one is pressed.
    edit->clear();
    QTest::keyClick(edit, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    // The box takes one key, then gives the focus to the button.
    AWAIT(QApplication::focusWidget() == dialog.findChild<QPushButton *>(QStringLiteral("BSet")));
    QCOMPARE(edit->keySequence(), QKeySequence(binding.held));
    // The key pressed is the one TRecordingBinding holds, so the dialog must pass it on and then
    // show the refusal it gets back.
    dialog.findChild<QPushButton *>(QStringLiteral("BSet"))->click();
    QCOMPARE(binding.asked, std::vector<QKeyCombination>{binding.held});
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("Result"))->text(), QStringLiteral("已被测试程序占用"));
}

void TestPickerKey::dialogWithoutBinding()
{
    // A null binding is how the dialog learns that the desktop has none. It then shows the given
    // message, which must contain the command's argument, and leaves both the box and the button
    // disabled.
    TFshortcut dialog(nullptr, UnsupportedDesktopMessage(PickerCommand));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("Where"))->text().contains(QStringLiteral("--pick")));
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("BSet"))->isEnabled());
    QVERIFY(!dialog.findChild<QKeySequenceEdit *>(QStringLiteral("Key"))->isEnabled());
}

void TestPickerKey::toolFailuresAreSaid_data()
{
    // What the desktop's tool is replaced with, and what the user is told.
    QTest::addColumn<QStringList>("tool");
    QTest::addColumn<QString>("said");
    QTest::newRow("not installed") << QStringList{"/nonexistent/tool"} << "无法运行 gsettings";
    // What the tool wrote to its error output must appear in the message, between the brackets.
    QTest::newRow("failing") << QStringList{"sh", "-c", "echo '找不到模式' >&2; exit 1"} << "gsettings 出错（找不到模式）";
    QTest::newRow("hanging") << QStringList{"sleep", "600"} << "gsettings 没有在规定时间内结束";
}

void TestPickerKey::toolFailuresAreSaid()
{
    QFETCH(QStringList, tool);
    QFETCH(QString, said);
    const TSettingsHome home;
    // Ignores the program and arguments it is asked to run and runs the row's tool instead. The
    // messages must still speak of gsettings, so the name cannot come from the program that really
    // ran. The limit of 1000 ends the sleeping tool long before its 600 seconds are over.
    const auto replaced = [&](const QString &, const QStringList &) { return RunToolWithin(tool[0], tool.mid(1), 1000); };
    const TPickerKeyResult result = GnomeKeyBinding(PickerCommand, replaced)->Set(DefaultPickerKey());
    QVERIFY(!result.set);
    QVERIFY2(result.message.contains(said), qPrintable(result.message));
    // Whatever the tool's failure was, the user is also told that the key was not set.
    QVERIFY(result.message.contains(QStringLiteral("快捷键没有设好")));
}

void TestPickerKey::gnomeSetsFreeKey()
{
    // Nothing but the installed schemas' defaults: the default key is free
    // in them.
    const TSettingsHome home;
    const QStringList before = GnomeCustomBindings();
    QCOMPARE(before, QStringList());
    // One of the user's own is kept beside ours.
    const QString theirs = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
    // This schema has no fixed place: the path after the colon says which binding is meant.
    // Writing it is not enough, as only paths in the list set next are read.
    Gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + theirs,
               QStringLiteral("binding"), QStringLiteral("'<Super>t'")});
    Gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
               QStringLiteral("custom-keybindings"), QStringLiteral("['") + theirs + QStringLiteral("']")});
    const std::unique_ptr<TPickerKeyBinding> binding = GnomeKeyBinding(PickerCommand);
    // A custom binding that runs something else is not ours, so there is no current key yet.
    QCOMPARE(binding->Current(), std::nullopt);

    const TPickerKeyResult result = binding->Set(DefaultPickerKey());
    QVERIFY2(result.set, qPrintable(result.message));
    QVERIFY(result.message.contains(QStringLiteral("自定义快捷键")));
    // Quoted twice over. The shell form is '/opt/tessmir'\''s/bin/tessmir-import' '--pick';
    // gsettings prints a string with single quotes in it between double quotes and doubles the
    // backslash, and the C++ literal doubles each of those again, which makes four.
    const QString ours = QStringLiteral("'Tessmir 快速选表情'|\"'/opt/tessmir'\\\\''s/bin/tessmir-import' '--pick'\"|");
    QCOMPARE(GnomeCustomBindings(), (QStringList{QStringLiteral("''|''|'<Super>t'"), ours + QStringLiteral("'<Primary><Alt>b'")}));
    QCOMPARE(binding->Current(), DefaultPickerKey());

    // Another key takes the place of ours, not a second binding.
    QVERIFY(binding->Set(Key("Ctrl+Alt+J")).set);
    // Still two entries: theirs unchanged and in its place, and ours with only the binding
    // changed.
    QCOMPARE(GnomeCustomBindings(), (QStringList{QStringLiteral("''|''|'<Super>t'"), ours + QStringLiteral("'<Primary><Alt>j'")}));
}

void TestPickerKey::gnomeKeepsHeldKey_data()
{
    // How the user's binding is made (gsettings set SCHEMA KEY VALUE, or a
    // schema of the test's own as another GNOME part installs it), the key
    // asked for and who must be named.
    QTest::addColumn<QStringList>("setting");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("holder");
    // An empty setting leaves the installed defaults alone, so the holder here comes from the
    // schema and not from anything the user changed.
    QTest::newRow("window manager's default") << QStringList() << "Ctrl+Alt+Down" << "switch-to-workspace-down";
    // One action can have several keys. The one asked for is the second, so the whole list has to
    // be searched.
    QTest::newRow("window manager, changed by the user")
        << QStringList{"org.gnome.desktop.wm.keybindings", "close", "['<Alt>F4', '<Primary><Alt>b']"} << "Ctrl+Alt+B"
        << "close";
    QTest::newRow("media keys, changed by the user")
        << QStringList{"org.gnome.settings-daemon.plugins.media-keys", "calculator", "['<Control><Alt>B']"} << "Ctrl+Alt+B"
        << "calculator";
    // Qt's Meta is GTK's Super, so the two names must meet in the comparison for the holder to be
    // found.
    QTest::newRow("media keys' own default") << QStringList() << "Meta+L" << "screensaver";
    // The first word picks how gnomeKeepsHeldKey() makes the binding: "schema" installs a schema,
    // "custom" makes a custom binding, and anything else is handed to gsettings set as it is.
    QTest::newRow("the shell's schema") << QStringList{"schema", "org.gnome.shell.keybindings", "toggle-overview"}
                                        << "Ctrl+Alt+B" << "toggle-overview";
    QTest::newRow("the user's custom binding") << QStringList{"custom", "我的终端", "<Ctrl><Alt>b"} << "Ctrl+Alt+B"
                                               << "“我的终端”";
    // With no name to show, the message falls back to the binding's path.
    QTest::newRow("a custom binding without a name")
        << QStringList{"custom", "", "<Ctrl><Alt>b"} << "Ctrl+Alt+B"
        << "“/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom3/”";
}

void TestPickerKey::gnomeKeepsHeldKey()
{
    QFETCH(QStringList, setting);
    QFETCH(QString, key);
    QFETCH(QString, holder);
    const TSettingsHome home;
    // Declared out here so that the variable is still set when GnomeKeyBinding looks for the key;
    // inside the branch it would be put back at the closing brace.
    std::optional<TEnvironmentVariable> schemas;
    // value(0) gives an empty string for an empty list, so the rows on defaults pass by each
    // branch without an index out of range.
    if (setting.value(0) == u"schema") {
        // What the shell installs, cut to the one key.
        const QString folder = home.Path(QStringLiteral("schemas"));
        QVERIFY(QDir().mkpath(folder));
        WriteFile(folder + QStringLiteral("/test.gschema.xml"),
                  "<schemalist><schema id=\"" + setting[1].toUtf8() + "\" path=\"/test/shell/\"><key name=\"" +
                      setting[2].toUtf8() + "\" type=\"as\"><default>['&lt;Control&gt;&lt;Alt&gt;b']</default></key>"
                                            "</schema></schemalist>\n");
        // GSettings reads only the compiled form, so the XML does nothing until this has run. The
        // variable set next adds the folder to the installed schemas and does not replace them.
        QCOMPARE(QProcess::execute(QStringLiteral("glib-compile-schemas"), {folder}), 0);
        schemas.emplace("GSETTINGS_SCHEMA_DIR", QFile::encodeName(folder));
    } else if (setting.value(0) == u"custom") {
        const QString schema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
                                              "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom3/");
        // GVariantString() writes the name and the binding as the quoted literals gsettings
        // parses, which the empty name needs as well.
        Gsettings({QStringLiteral("set"), schema, QStringLiteral("name"), GVariantString(setting[1])});
        Gsettings({QStringLiteral("set"), schema, QStringLiteral("command"), QStringLiteral("'xterm'")});
        Gsettings({QStringLiteral("set"), schema, QStringLiteral("binding"), GVariantString(setting[2])});
        Gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                   QStringLiteral("custom-keybindings"),
                   QStringLiteral("['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom3/']")});
    } else if (!setting.isEmpty()) {
        Gsettings(QStringList{QStringLiteral("set")} + setting);
    }
    const QString keyfile = home.Path(QStringLiteral("config/glib-2.0/settings/keyfile"));
    // Taken after the row's own changes, so any difference at the end comes from Set().
    const QByteArray before = ReadFile(keyfile);
    const QStringList customBefore = GnomeCustomBindings();

    const TPickerKeyResult result = GnomeKeyBinding(PickerCommand)->Set(Key(key.toLatin1().constData()));
    QVERIFY(!result.set);
    QVERIFY2(result.message.contains(holder), qPrintable(result.message));
    QCOMPARE(GnomeCustomBindings(), customBefore);
    // The file is compared as well as the list, which also catches a binding that was written but
    // never listed.
    QCOMPARE(ReadFile(keyfile), before);
}

void TestPickerKey::xfceSetsFreeKey()
{
    // Nothing but XFCE's defaults, which xfconfd reads from /etc/xdg.
    const TSettingsHome home;
    TXfconf xfconf;
    // Made after TXfconf has waited for xfconfd, so the binding has a daemon to talk to from its
    // first question.
    const std::unique_ptr<TPickerKeyBinding> binding = XfceKeyBinding(PickerCommand);
    QCOMPARE(binding->Current(), std::nullopt);
    const TPickerKeyResult result = binding->Set(DefaultPickerKey());
    QVERIFY2(result.set, qPrintable(result.message));
    QVERIFY(result.message.contains(QStringLiteral("应用程序快捷键")));
    // Quoted for the shell once only. xfconf-query prints the bare value, so the extra layer seen
    // with gsettings is missing.
    const QString command = QStringLiteral("'/opt/tessmir'\\''s/bin/tessmir-import' '--pick'");
    QCOMPARE(Xfconf({QStringLiteral("-p"), QStringLiteral("/commands/custom/<Primary><Alt>b")}), command);
    // The defaults became the user's own, as xfsettingsd makes them, so
    // that it keeps the custom commands at its next start.
    QCOMPARE(Xfconf({QStringLiteral("-p"), QStringLiteral("/commands/custom/override")}), QStringLiteral("true"));
    QCOMPARE(Xfconf({QStringLiteral("-p"), QStringLiteral("/commands/custom/<Primary><Alt>t")}),
             QStringLiteral("exo-open --launch TerminalEmulator"));
    QCOMPARE(binding->Current(), DefaultPickerKey());

    QVERIFY(binding->Set(Key("Ctrl+Alt+J")).set);
    QCOMPARE(Xfconf({QStringLiteral("-p"), QStringLiteral("/commands/custom/<Primary><Alt>j")}), command);
    // The property's name is the key itself, so a new key means a new property, and the old one
    // has to be removed or both keys would run the command.
    QVERIFY(!Xfconf({QStringLiteral("-l")}).contains(QStringLiteral("/commands/custom/<Primary><Alt>b")));
}

void TestPickerKey::xfceKeepsHeldKey_data()
{
    // The user's binding, as xfconf-query's property and value (none: the
    // defaults alone), the key asked for and who must be named.
    QTest::addColumn<QStringList>("setting");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("holder");
    QTest::newRow("a default command") << QStringList() << "Ctrl+Alt+T" << "exo-open --launch TerminalEmulator";
    QTest::newRow("the window manager's default") << QStringList() << "Ctrl+Alt+D" << "show_desktop_key";
    // The same key under another spelling, <Control> and a capital B, must still be found among
    // the property names.
    QTest::newRow("the user's command") << QStringList{"/commands/custom/<Control><Alt>B", "my-faces --now"}
                                        << "Ctrl+Alt+B" << "my-faces --now";
    QTest::newRow("the user's window key") << QStringList{"/xfwm4/custom/<Primary><Alt>b", "close_window_key"}
                                           << "Ctrl+Alt+B" << "close_window_key";
}

void TestPickerKey::xfceKeepsHeldKey()
{
    QFETCH(QStringList, setting);
    QFETCH(QString, key);
    QFETCH(QString, holder);
    const TSettingsHome home;
    TXfconf xfconf;
    if (!setting.isEmpty()) {
        // The user's own bindings override the defaults, as after any
        // change in XFCE's settings.
        const QString base = setting[0].section(u'/', 0, 2);
        // xfconf-query sets only properties that exist unless -n is given, and a new one needs its
        // type too.
        Xfconf({QStringLiteral("-p"), base + QStringLiteral("/override"), QStringLiteral("-n"), QStringLiteral("-t"),
                QStringLiteral("bool"), QStringLiteral("-s"), QStringLiteral("true")});
        Xfconf({QStringLiteral("-p"), setting[0], QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"),
                QStringLiteral("-s"), setting[1]});
    }
    const QString before = Xfconf({QStringLiteral("-l"), QStringLiteral("-v")});

    const TPickerKeyResult result = XfceKeyBinding(PickerCommand)->Set(Key(key.toLatin1().constData()));
    QVERIFY(!result.set);
    QVERIFY2(result.message.contains(holder), qPrintable(result.message));
    // Names and values are compared, so a refusal must not even have copied the defaults to the
    // user's own, as a successful Set() does.
    QCOMPARE(Xfconf({QStringLiteral("-l"), QStringLiteral("-v")}), before);
}

void TestPickerKey::xfsettingsdRunsTheCommand()
{
    const TSettingsHome home;
    TXfconf xfconf;
    const QString record = home.Path(QStringLiteral("pressed"));
    // A path XFCE's command line must quote, as a user's may be.
    const QString script = home.Path(QStringLiteral("the picker's \"$HOME\".sh"));
    // Adds its first argument to the record as a line of its own, so the record shows both that
    // the command ran and with what.
    WriteFile(script, "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(record) + "'\n");
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Set before xfsettingsd starts, as at the next login: it must not put
    // the defaults back over it.
    const TPickerKeyResult result = XfceKeyBinding({script, {QStringLiteral("--pick")}})->Set(DefaultPickerKey());
    QVERIFY2(result.set, qPrintable(result.message));

    // Without --no-daemon the program would detach, and TRunning would be left holding a process
    // that has already ended.
    TRunning settings(QStringLiteral("xfsettingsd"), {QStringLiteral("--no-daemon"), QStringLiteral("--disable-wm-check")});
    // The key works once xfsettingsd has read its shortcuts: it is pressed
    // until the command runs. (A probe that grabbed the key to see whether
    // xfsettingsd holds it yet could hold it just as xfsettingsd grabs it,
    // which xfsettingsd never tries again.)
    AWAIT((Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")}), !ReadFile(record).isEmpty()));
    // The key may have been pressed several times before the first line appeared, so there may be
    // several lines. Each must be exactly the one argument.
    for (const QByteArray &line : ReadFile(record).trimmed().split('\n'))
        QCOMPARE(line, QByteArray("--pick"));
}

void TestPickerKey::kdeSetsFreeKey()
{
    const TSettingsHome home;
    const QString file = home.Config() + QStringLiteral("/kglobalshortcutsrc");
    // The user's own, which must all stay as they are.
    const QByteArray theirs = "[kwin]\n_k_friendly_name=KWin\nWindow Close=Alt+F4,Alt+F4,关闭窗口\n\n"
                              "[org.kde.konsole.desktop]\n_k_friendly_name=Konsole\n_launch=Ctrl+Alt+T,none,Konsole\n";
    // A name in Chinese and a launch key of another application are included, so a rewrite that
    // damages encoding or order is noticed.
    WriteFile(file, theirs);
    // No connection is given here, so the key is written to the shortcuts file itself;
    // kdeAsksRunningDaemon() takes the other way.
    const std::unique_ptr<TPickerKeyBinding> binding = KdeKeyBinding(PickerCommand, home.Config(), home.Data());
    QCOMPARE(binding->Current(), std::nullopt);
    const TPickerKeyResult result = binding->Set(DefaultPickerKey());
    QVERIFY2(result.set, qPrintable(result.message));
    QVERIFY(result.message.contains(QStringLiteral("系统设置 → 快捷键")));
    const QByteArray written = ReadFile(file);
    // The user's groups must still be the beginning of the file, byte for byte, with ours added
    // behind them.
    QVERIFY2(written.startsWith(theirs), written.constData());
    QVERIFY(written.contains("\n[services][org.tessmir.Tessmir.Picker.desktop]\n_launch=Ctrl+Alt+B\n"));
    QVERIFY(written.contains("\n[org.tessmir.Tessmir.Picker.desktop]\n"));
    // The desktop entry kglobalaccel launches.
    const QByteArray entry = ReadFile(home.Data() + QStringLiteral("/applications/org.tessmir.Tessmir.Picker.desktop"));
    // A desktop entry quotes its arguments with double quotes, in which the apostrophe needs no
    // escape.
    QVERIFY2(entry.contains("\nExec=\"/opt/tessmir's/bin/tessmir-import\" \"--pick\"\n"), entry.constData());
    QCOMPARE(binding->Current(), DefaultPickerKey());

    QVERIFY(binding->Set(Key("Ctrl+Alt+J")).set);
    QVERIFY(ReadFile(file).startsWith(theirs));
    // Our name closes two group headers, the one below services and the one of its own. A count of
    // 2 after the second Set() shows that both were reused and not added again.
    QCOMPARE(ReadFile(file).count("org.tessmir.Tessmir.Picker.desktop]"), 2);
    QCOMPARE(binding->Current(), Key("Ctrl+Alt+J"));
}

void TestPickerKey::kdeKeepsHeldKey_data()
{
    QTest::addColumn<QByteArray>("shortcuts");
    QTest::addColumn<QString>("holder");
    // A line holds the active keys, the default ones and a name, split by commas. Only the active
    // field has Ctrl+Alt+B here; the default has another key.
    QTest::newRow("an application's launch key")
        << QByteArray("[org.kde.konsole.desktop]\n_k_friendly_name=Konsole\n_launch=Ctrl+Alt+B,Ctrl+Alt+T,Konsole\n")
        << "Konsole";
    // Several active keys for one action are split by a tab, so the field must be split again
    // before comparing.
    QTest::newRow("the second of a window manager's keys")
        << QByteArray("[kwin]\n_k_friendly_name=KWin\nShow Desktop=Meta+D\tCtrl+Alt+B,Meta+D,Peek at Desktop\n")
        << "Peek at Desktop";
    // This group has no friendly name, and its line gives only the key, so the message names the
    // desktop file.
    QTest::newRow("a service's key") << QByteArray("[services][org.kde.dolphin.desktop]\n_launch=Ctrl+Alt+B\n")
                                     << "org.kde.dolphin.desktop";
}

void TestPickerKey::kdeKeepsHeldKey()
{
    QFETCH(QByteArray, shortcuts);
    QFETCH(QString, holder);
    const TSettingsHome home;
    const QString file = home.Config() + QStringLiteral("/kglobalshortcutsrc");
    WriteFile(file, shortcuts);
    const TPickerKeyResult result = KdeKeyBinding(PickerCommand, home.Config(), home.Data())->Set(DefaultPickerKey());
    QVERIFY(!result.set);
    QVERIFY2(result.message.contains(holder), qPrintable(result.message));
    QCOMPARE(ReadFile(file), shortcuts);
    // The desktop entry must not be there either: a refused key leaves nothing in the data folder.
    QCOMPARE(EntriesBelow(home.Data()), QStringList());
}

void TestPickerKey::kdeAsksRunningDaemon_data()
{
    // The key the daemon holds for Konsole, and what the library must have
    // asked of the daemon for Ctrl+Alt+B.
    QTest::addColumn<QString>("held");
    QTest::addColumn<QStringList>("calls");
    // A free key is first looked up, then registered and set. A held one must stop after the
    // lookup, before anything in the daemon is changed.
    QTest::newRow("free") << "Ctrl+Alt+T" << QStringList{"action", "doRegister", "setForeignShortcut"};
    QTest::newRow("held for Konsole") << "Ctrl+Alt+B" << QStringList{"action"};
}

void TestPickerKey::kdeAsksRunningDaemon()
{
    QFETCH(QString, held);
    QFETCH(QStringList, calls);
    // More than the one lookup means the row expects the key to be set.
    const bool set = calls.size() > 1;
    const TSettingsHome home;
    TPrivateBus bus;
    const QString record = home.Path(QStringLiteral("calls"));
    TRunning daemon(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(TESSMIR_SOURCE_DIR "/tests/kglobalaccel_standin.py"), record,
                     QString::number(Key(held.toLatin1().constData()).toCombined()), QStringLiteral("org.kde.konsole.desktop"),
                     QStringLiteral("_launch"), QStringLiteral("Konsole"), QStringLiteral("启动 Konsole")});
    AWAIT(bus.Owned(QStringLiteral("org.kde.kglobalaccel")));
    const TPickerKeyResult result = [&] {
        // Closed once the last copy of it is gone.
        const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("kde-test")); });
        // Declared after the guard and so destroyed before it runs. The lambda ends the
        // connection's life here while the result goes on.
        const QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("kde-test"));
        return KdeKeyBinding(PickerCommand, home.Config(), home.Data(), connection)->Set(DefaultPickerKey());
    }();
    QCOMPARE(result.set, set);
    if (!set)
        QVERIFY2(result.message.contains(QStringLiteral("Konsole：启动 Konsole")), qPrintable(result.message));
    // Each call as [method, its arguments...].
    std::vector<QJsonArray> made;
    // The record has one JSON array on each line; the line break at its end leaves an empty last
    // piece, which is skipped.
    for (const QByteArray &line : ReadFile(record).split('\n'))
        if (!line.isEmpty())
            made.push_back(QJsonDocument::fromJson(line).array());
    QStringList methods;
    for (const QJsonArray &call : made)
        methods << call[0].toString();
    // Compared before anything is indexed below: a mismatch ends the case here, so made[0], and in
    // the free row made[1] and made[2], exist.
    QCOMPARE(methods, calls);
    // Modifiers and key packed into one integer, the form in which the recorded calls carry it.
    const int key = DefaultPickerKey().toCombined();
    QCOMPARE(made[0][1].toInt(), key);
    if (set) {
        const QJsonArray action = made[2][1].toArray();
        QCOMPARE(action[0].toString(), QStringLiteral("org.tessmir.Tessmir.Picker.desktop"));
        QCOMPARE(action[1].toString(), QStringLiteral("_launch"));
        // Registering and setting must name the very same action, or the key would go to one that
        // was never registered.
        QCOMPARE(made[1][1].toArray(), action);
        QCOMPARE(made[2][2].toArray(), QJsonArray{key});
    }
    // The daemon keeps its file itself: it is not written behind its back.
    QVERIFY(!QFile::exists(home.Config() + QStringLiteral("/kglobalshortcutsrc")));
    // Present exactly when the key was set, so a refusal leaves no entry behind here either.
    QCOMPARE(QFile::exists(home.Data() + QStringLiteral("/applications/org.tessmir.Tessmir.Picker.desktop")), set);
}

void TestPickerKey::grabbedKeyPresses_data()
{
    QTest::addColumn<QString>("lock");
    QTest::newRow("no lock") << QString();
    QTest::newRow("Num Lock on") << "Num_Lock";
    QTest::newRow("Caps Lock on") << "Caps_Lock";
}

void TestPickerKey::grabbedKeyPresses()
{
    QFETCH(QString, lock);
    TPickerKeyGrab grab;
    // openbox runs with its own defaults (the session's home has none of
    // the user's), which leave the default key free.
    QCOMPARE(grab.Grab(DefaultPickerKey()), QString());
    QCOMPARE(grab.Grabbed(), DefaultPickerKey());
    // X compares a grab's modifiers exactly and counts a lock that is on as one of them.
    // Ctrl+Alt+B with Num Lock on is therefore another combination, which the grab must cover too.
    if (!lock.isEmpty())
        Xdotool({QStringLiteral("key"), lock});
    // The lock is a state of the server and outlasts the case. The guard switches it back even
    // when a check below returns early.
    const auto unlock = qScopeGuard([&] {
        if (!lock.isEmpty())
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), lock});
    });
    // Listening starts before the key is pressed, so the signal cannot be missed.
    QSignalSpy pressed(&grab, &TPickerKeyGrab::Pressed);
    Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
    AWAIT(pressed.count() == 1);
}

void TestPickerKey::keyHeldByAnotherClient()
{
    TOtherClient holder;
    const quint8 keycode = holder.Keycode(KeysymB);
    QVERIFY(keycode);
    // Held with Num Lock on only: the one variant is enough to refuse.
    QVERIFY(holder.Grab(keycode, CtrlAlt | XCB_MOD_MASK_2));
    // This grab stays alive to the end of the case, so the check with the third client shows that
    // the failed attempt itself gave up its variants, not that its destructor did.
    TPickerKeyGrab grab;
    const QString message = grab.Grab(DefaultPickerKey());
    QVERIFY2(message.contains(QStringLiteral("另一个程序")), qPrintable(message));
    QCOMPARE(grab.Grabbed(), std::nullopt);
    // Nothing of the key was kept: every other variant is free to a third.
    TOtherClient third;
    // Num Lock alone is left out because the first client still holds it. With Control 4, Alt 8,
    // Caps Lock 2 and Num Lock 16, the variants tried are 12, 14 and 30.
    for (const int variant : {0, int(XCB_MOD_MASK_LOCK), XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2})
        QVERIFY2(third.Grab(keycode, quint16(CtrlAlt | variant)), qPrintable(QString::number(variant)));
}

void TestPickerKey::grabbedKeyIsRemembered()
{
    const QTemporaryDir folder;
    const TClock clock = [] { return QDateTime::currentDateTime(); };
    {
        // The block ends both the state and the grab, which frees the key on the server. The grab
        // below can then only come from what was written to the folder.
        TStateFile state(folder.path(), QLatin1String(PickerKeyStateFile), clock);
        TPickerKeyGrab grab;
        const TPickerKeyResult result = GrabKeyBinding(grab, state)->Set(Key("Ctrl+Alt+J"));
        QVERIFY2(result.set, qPrintable(result.message));
        QVERIFY(result.message.contains(QStringLiteral("设置快捷键…")));
    }
    // The next start of the library.
    TStateFile state(folder.path(), QLatin1String(PickerKeyStateFile), clock);
    TPickerKeyGrab grab;
    // An empty text means nothing went wrong, as with Grab().
    QCOMPARE(GrabRememberedKey(grab, state), QString());
    QCOMPARE(grab.Grabbed(), Key("Ctrl+Alt+J"));
    QSignalSpy pressed(&grab, &TPickerKeyGrab::Pressed);
    Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+j")});
    AWAIT(pressed.count() == 1);
}

void TestPickerKey::libraryGrabsRememberedKey()
{
    // On openbox alone (the test's XDG_CURRENT_DESKTOP), the library grabs
    // the key it was given at an earlier run.
    QCOMPARE(DesktopOf(qgetenv("XDG_CURRENT_DESKTOP"), QGuiApplication::platformName()), TDesktop::OtherX11);
    const TSettingsHome home;
    const QTemporaryDir library;
    QVERIFY(QDir().mkpath(LibraryDataFolder()));
    // Must be there before the window is made: nothing between its construction and the key press
    // asks for the grab.
    WriteFile(LibraryDataFolder() + u'/' + QLatin1String(PickerKeyStateFile), "{\"key\": \"Ctrl+Alt+J\"}");
    TLibraryModel model(library.path(), LibraryDataFolder());
    TFlibrary window(model);
    QSignalSpy pressed(&window, &TFlibrary::PickerKeyPressed);
    Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+j")});
    AWAIT(pressed.count() == 1);

    // Its button opens the dialog, offering the key grabbed.
    QString title;
    QKeySequence offered;
    // The click below opens the dialog modally and returns only when it is closed. The timer fires
    // inside the dialog's own event loop, the one place from which it can be looked at and closed.
    QTimer::singleShot(0, &window, [&] {
        AWAIT(QApplication::activeModalWidget());
        QWidget *dialog = QApplication::activeModalWidget();
        title = dialog->windowTitle();
        offered = dialog->findChild<QKeySequenceEdit *>(QStringLiteral("Key"))->keySequence();
        // Ends the dialog's loop so that click() can return. What is compared afterwards was
        // copied out before this.
        dialog->close();
    });
    window.findChild<QPushButton *>(QStringLiteral("BShortcut"))->click();
    QCOMPARE(title, QStringLiteral("设置快捷键"));
    QCOMPARE(offered, QKeySequence(Key("Ctrl+Alt+J")));
}

// Builds the application object and runs the slots. The moc file is included after it because the
// class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(TestPickerKey)
#include "tst_pickerkey.moc"
