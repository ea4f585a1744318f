#pragma once

// The global key that opens the quick picker: set through the desktop's own
// keybindings where it has them (GNOME, KDE Plasma, XFCE), else grabbed on
// the X server by the running library. A key the user has already bound is
// never taken over: the program that holds it is named instead.

#include <QDBusConnection>
#include <QKeyCombination>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TPickerKeyGrab;
class TStateFile;

// The key offered until the user picks another: Ctrl+Alt+B ("B" for 表情,
// biǎoqíng). No default of Debian 12's desktops binds it: not GNOME's
// window manager or media keys (their schemas), nor XFCE's commands or
// xfwm4 (xfce4-keyboard-shortcuts.xml), nor openbox (rc.xml); GNOME Shell's
// and mutter's keys are Super ones, Print and Ctrl+Alt with Shift, Tab or
// a function key, and Plasma's Ctrl+Alt ones are T, L, A, Esc and Del.
// Super with a letter is the desktops' own ground: GNOME and Plasma bind
// most of them, XFCE Super+E/P/R, openbox Super+E/D. Whatever a user has
// bound themselves is found before it is set and never taken over.
QKeyCombination DefaultPickerKey();

// The key as a user reads it: "Ctrl+Alt+B".
QString KeyText(QKeyCombination key);

// A key as the desktops compare them: its modifiers and its X keysym name,
// single letters in lower case (GTK and xfconf match keys that way).
struct TDesktopKey {
    Qt::KeyboardModifiers modifiers;
    QString keysym;
    bool operator==(const TDesktopKey &other) const { return modifiers == other.modifiers && keysym == other.keysym; }
    bool operator!=(const TDesktopKey &other) const { return !(*this == other); }
};
// For a key the desktops can bind (letters, digits, F-keys, punctuation
// and the named keys, with Ctrl, Alt or Super, or an F-key alone); none
// for any other.
std::optional<TDesktopKey> DesktopKey(QKeyCombination key);
// The X keysym's value of a name DesktopKey gives; 0 for another.
quint32 KeysymValue(const QString &keysym);
// GTK's and xfconf's way of writing a key: "<Primary><Alt>b".
QString GtkAccelerator(const TDesktopKey &key);
// What GTK reads in such a text, from any program: "<Control>B",
// "<Ctrl><Mod1>b" and "<Primary><Alt>b" are the same key. None when it is
// not one key.
std::optional<TDesktopKey> ParseGtkAccelerator(const QString &text);
// The strings of a GVariant text as gsettings prints it: "'a'", "['a', 'b']",
// "@as []"; none for a value that is no string or array of strings.
std::optional<QStringList> ParseGVariantStrings(const QString &text);
// A string as GVariant text, for gsettings set.
QString GVariantString(const QString &text);
// The command line GLib reads back (g_shell_parse_argv) as arguments.
QString ShellCommandLine(const QStringList &arguments);

// Why a key cannot be the picker's, in Chinese: it is none DesktopKey takes.
QString NotBindable();

// What running one of the desktop's tools gave.
struct TToolRun {
    // Whether the program started and ended by itself within its time.
    bool finished = false;
    // The exit code, or why there is none: the tool did not start, or it
    // ran past its time and was killed.
    enum : int { NotStarted = -1, TimedOut = -2 };
    int exitCode = NotStarted;
    QByteArray output;
    QByteArray errors;
};
// Runs program with arguments (no shell), in the program's environment;
// a tool that does not end within timeout (milliseconds) is killed.
using TToolRunner = std::function<TToolRun(const QString &program, const QStringList &arguments)>;
TToolRun RunToolWithin(const QString &program, const QStringList &arguments, int timeout);
// The same within 20 seconds: a desktop's tool answers within one; the
// bound only keeps one that hangs (a settings daemon that never answers)
// from holding the dialog for ever.
TToolRun RunTool(const QString &program, const QStringList &arguments);

// What setting the key did, said to the user in Chinese: where it was set
// and how to change it, or why it was not (the holder named).
struct TPickerKeyResult {
    bool set = false;
    QString message;
};

// One desktop's way of binding the picker's key.
class TPickerKeyBinding {
public:
    virtual ~TPickerKeyBinding() = default;
    // Where the key goes, for the dialog to say before it is set.
    virtual QString Where() const = 0;
    // The key this program set before, if it is still set.
    virtual std::optional<QKeyCombination> Current() = 0;
    // Sets key to open the picker, unless something else holds it; the key
    // set before by this program is given up.
    virtual TPickerKeyResult Set(QKeyCombination key) = 0;
};

// What the key runs: the library program and its argument for the picker.
struct TPickerCommand {
    QString program;
    QStringList arguments;
    QStringList Line() const { return QStringList{program} + arguments; }
};

// GNOME, X11 and Wayland: a custom keybinding of gnome-settings-daemon at a
// path of our own, written with gsettings.
std::unique_ptr<TPickerKeyBinding> GnomeKeyBinding(TPickerCommand command, TToolRunner run = RunTool);
// XFCE: a command of xfsettingsd, written with xfconf-query.
std::unique_ptr<TPickerKeyBinding> XfceKeyBinding(TPickerCommand command, TToolRunner run = RunTool);
// KDE Plasma: a desktop entry of our own among the applications, and its
// launch shortcut in kglobalshortcutsrc; through kglobalaccel on bus while
// it runs there, which would write over the file. configFolder and
// dataFolder: the user's XDG config and data folders.
std::unique_ptr<TPickerKeyBinding> KdeKeyBinding(TPickerCommand command, const QString &configFolder,
                                                  const QString &dataFolder,
                                                  const QDBusConnection &bus = QDBusConnection::sessionBus());

enum class TDesktop { Gnome, Kde, Xfce, OtherX11, Unsupported };
// The desktop by XDG_CURRENT_DESKTOP (a list separated by colons, from
// wherever the session was started) and Qt's platform ("xcb", "wayland").
TDesktop DesktopOf(const QByteArray &currentDesktop, const QString &platform);
// The binding for this session's desktop: none on a desktop where the key
// cannot be set (Wayland outside GNOME and Plasma).
std::unique_ptr<TPickerKeyBinding> SessionKeyBinding(TDesktop desktop, TPickerCommand command,
                                                     TPickerKeyGrab &grab, TStateFile &state);
// What to tell a user whose desktop cannot take the key.
QString UnsupportedDesktopMessage(const TPickerCommand &command);
