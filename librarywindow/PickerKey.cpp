/*
 * Binds a key combination to a command in the desktop's own shortcut settings: GNOME through
 * gsettings, XFCE through xfconf-query, KDE through its shortcut daemon or, when that is not
 * running, its config file. A key passes through three forms: Qt's QKeyCombination, TDesktopKey
 * (modifiers and an X keysym name), in which keys are compared, and the text a desktop stores.
 * DesktopOf picks the desktop and SessionKeyBinding makes the object for it; the Current and Set
 * of the three bindings here read the settings anew at each call. Their Set looks for another
 * holder of the key before it writes anything. Failures travel up as Chinese text for the user in
 * an error string.
 */
#include "PickerKey.h"

#include "PickerKeyGrab.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <set>

namespace {

// How long a desktop's tool or daemon may take to answer (RunTool).
constexpr int ToolTimeout = 20000;

// The keys the desktops can bind, by Qt's key, X's keysym name and value.
struct TNamedKey {
    Qt::Key key;
    const char *keysym;
    quint32 value;
};
// KeysymName and KeysymValue search this table by Qt key, QtKeyOf by keysym name, so a new row
// needs all three columns right. Names are matched with their case: "Page_Up" is found, "page_up"
// is not. Letters, digits and F keys are computed instead and have no rows.
constexpr TNamedKey NamedKeys[] = {
    {Qt::Key_Space, "space", 0x20},          {Qt::Key_Return, "Return", 0xff0d},
    {Qt::Key_Escape, "Escape", 0xff1b},      {Qt::Key_Tab, "Tab", 0xff09},
    {Qt::Key_Backspace, "BackSpace", 0xff08}, {Qt::Key_Delete, "Delete", 0xffff},
    {Qt::Key_Insert, "Insert", 0xff63},      {Qt::Key_Home, "Home", 0xff50},
    {Qt::Key_End, "End", 0xff57},            {Qt::Key_PageUp, "Page_Up", 0xff55},
    {Qt::Key_PageDown, "Page_Down", 0xff56}, {Qt::Key_Left, "Left", 0xff51},
    {Qt::Key_Up, "Up", 0xff52},              {Qt::Key_Right, "Right", 0xff53},
    {Qt::Key_Down, "Down", 0xff54},          {Qt::Key_Print, "Print", 0xff61},
    {Qt::Key_Pause, "Pause", 0xff13},        {Qt::Key_Minus, "minus", 0x2d},
    {Qt::Key_Equal, "equal", 0x3d},          {Qt::Key_Comma, "comma", 0x2c},
    {Qt::Key_Period, "period", 0x2e},        {Qt::Key_Slash, "slash", 0x2f},
    {Qt::Key_Semicolon, "semicolon", 0x3b},  {Qt::Key_Apostrophe, "apostrophe", 0x27},
    {Qt::Key_BracketLeft, "bracketleft", 0x5b}, {Qt::Key_BracketRight, "bracketright", 0x5d},
    {Qt::Key_Backslash, "backslash", 0x5c},  {Qt::Key_QuoteLeft, "grave", 0x60},
};
// The keysyms of the F keys follow one another without a gap, so F5 is 0xffbe + 4 = 0xffc2.
constexpr quint32 KeysymF1 = 0xffbe;
// The highest F key accepted. Both directions of the name conversion, DesktopKey and KeysymValue
// share this limit; if one of them used another, a key could be stored and then not be read back.
constexpr int FunctionKeys = 24;

// Gives the keysym name for a Qt key, or nullopt for a key the desktops are not offered. Qt's
// letter keys have one code whatever the case, and the name is the lower case one: Key_B is Key_A
// + 1 and becomes "b".
std::optional<QString> KeysymName(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key < Qt::Key_F1 + FunctionKeys)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    for (const TNamedKey &named : NamedKeys)
        if (named.key == key)
            return QString::fromLatin1(named.keysym);
    return std::nullopt;
}

// The inverse of KeysymName. A capital letter is not recognised here, so callers pass names
// already in lower case, as ParseGtkAccelerator leaves them.
std::optional<Qt::Key> QtKeyOf(const QString &keysym)
{
    if (keysym.size() == 1 && keysym[0] >= u'a' && keysym[0] <= u'z')
        return Qt::Key(Qt::Key_A + (keysym[0].unicode() - u'a'));
    if (keysym.size() == 1 && keysym[0] >= u'0' && keysym[0] <= u'9')
        return Qt::Key(Qt::Key_0 + (keysym[0].unicode() - u'0'));
    // No leading zero and at most two digits: "F5" gives 5 and Key_F1 + 4. "F30" matches too but
    // is above FunctionKeys, so it falls through to the table and ends as nullopt.
    static const QRegularExpression function(QStringLiteral("^F([1-9][0-9]?)$"));
    if (const QRegularExpressionMatch match = function.match(keysym); match.hasMatch()) {
        const int number = match.captured(1).toInt();
        if (number <= FunctionKeys)
            return Qt::Key(Qt::Key_F1 + number - 1);
    }
    for (const TNamedKey &named : NamedKeys)
        if (keysym == QLatin1String(named.keysym))
            return named.key;
    return std::nullopt;
}

// Any modifier outside these four makes a key unbindable. ParseGtkAccelerator relies on this when
// it marks a foreign modifier with GroupSwitchModifier.
constexpr Qt::KeyboardModifiers BindableModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Turns a key read from a desktop back into Qt's form for Current. Unlike DesktopKey it does not
// ask for Ctrl, Alt or Super, so a binding the user made by hand, such as Shift with a letter, can
// still be reported.
std::optional<QKeyCombination> QtKey(const TDesktopKey &key)
{
    const std::optional<Qt::Key> qtKey = QtKeyOf(key.keysym);
    if (!qtKey || (key.modifiers & ~BindableModifiers))
        return std::nullopt;
    return QKeyCombination(key.modifiers, *qtKey);
}

// Text from another program, shown to the user: its first line, cut short.
QString Quoted(const QByteArray &text)
{
    QString line = QString::fromUtf8(text).trimmed().section(QLatin1Char('\n'), 0, 0);
    if (line.size() > 200)
        line = line.left(200) + QStringLiteral("…");
    return line;
}

// Why a tool's run failed, in Chinese; empty when it succeeded.
QString Failure(const QString &program, const TToolRun &result)
{
    // With finished false, exitCode is no exit code of the tool: it only tells a run that was
    // stopped for taking too long from the others.
    if (!result.finished)
        return result.exitCode == TToolRun::TimedOut ? QStringLiteral("%1 没有在规定时间内结束，快捷键没有设好。").arg(program)
                                                     : QStringLiteral("无法运行 %1，快捷键没有设好。").arg(program);
    // Both arguments go into one call of arg, which fills the places in a single pass. Chained
    // calls would also replace a "%1" that happens to stand in the tool's own message.
    if (result.exitCode != 0)
        return QStringLiteral("%1 出错（%2），快捷键没有设好。").arg(program, Quoted(result.errors));
    return {};
}

// The output of a tool that ran and succeeded; else error says why.
std::optional<QByteArray> Succeeded(const TToolRunner &run, const QString &program, const QStringList &arguments,
                                    QString &error)
{
    const TToolRun result = run(program, arguments);
    // Each run overwrites error, and a run that succeeds empties it. A caller that means to keep
    // an earlier error must copy it before the next run.
    error = Failure(program, result);
    if (!error.isEmpty())
        return std::nullopt;
    return result.output;
}

} // namespace

QString NotBindable()
{
    return QStringLiteral("这个键不能设为快捷键：请用 Ctrl、Alt 或 Super 加上一个字母、数字或符号键，或者单独一个 F 键。");
}

namespace {

QString Held(QKeyCombination key, const QString &holder, const QString &howToFree)
{
    return QStringLiteral("%1 已被%2占用，没有改动它。请换一个键，或者%3").arg(KeyText(key), holder, howToFree);
}

} // namespace

QKeyCombination DefaultPickerKey()
{
    return QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_B);
}

QString KeyText(QKeyCombination key)
{
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

// The gate each key goes through before it is bound, and the form in which two keys are compared.
// Ctrl+Alt+B gives the Ctrl and Alt modifiers with "b". F5 alone passes, and so does Shift+F5,
// while Print alone does not, as the exception is for F keys only.
std::optional<TDesktopKey> DesktopKey(QKeyCombination key)
{
    const std::optional<QString> keysym = KeysymName(key.key());
    // Qt marks keys of the number pad with a modifier of its own. It is dropped here, so the 5 of
    // the pad is bound as the plain digit 5.
    const Qt::KeyboardModifiers modifiers = key.keyboardModifiers() & ~Qt::KeypadModifier;
    if (!keysym || (modifiers & ~BindableModifiers))
        return std::nullopt;
    const bool functionKey = key.key() >= Qt::Key_F1 && key.key() < Qt::Key_F1 + FunctionKeys;
    // Shift alone would take a capital letter from every window.
    if (!functionKey && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return std::nullopt;
    return TDesktopKey{modifiers, *keysym};
}

// The X keysym number for a name, found through the Qt key so that the name rules stay in QtKeyOf.
// 0 means an unknown name. Letters and digits have their ASCII codes as keysyms: "b" is 0x62.
quint32 KeysymValue(const QString &keysym)
{
    const std::optional<Qt::Key> key = QtKeyOf(keysym);
    if (!key)
        return 0;
    if (*key >= Qt::Key_A && *key <= Qt::Key_Z)
        return quint32('a' + (*key - Qt::Key_A));
    if (*key >= Qt::Key_0 && *key <= Qt::Key_9)
        return quint32('0' + (*key - Qt::Key_0));
    if (*key >= Qt::Key_F1 && *key < Qt::Key_F1 + FunctionKeys)
        return KeysymF1 + quint32(*key - Qt::Key_F1);
    for (const TNamedKey &named : NamedKeys)
        if (named.key == *key)
            return named.value;
    return 0;
}

// Writes the modifiers in one fixed order, so a key has one text here: Ctrl+Alt+B is
// "<Primary><Alt>b". XFCE uses this text as a property's name, where another order would be
// another property; ParseGtkAccelerator accepts the modifiers in any order.
QString GtkAccelerator(const TDesktopKey &key)
{
    QString text;
    if (key.modifiers & Qt::ShiftModifier)
        text += QStringLiteral("<Shift>");
    if (key.modifiers & Qt::ControlModifier)
        text += QStringLiteral("<Primary>");
    if (key.modifiers & Qt::AltModifier)
        text += QStringLiteral("<Alt>");
    if (key.modifiers & Qt::MetaModifier)
        text += QStringLiteral("<Super>");
    return text + key.keysym;
}

// Reads an accelerator as GTK spells it, also with modifier names GtkAccelerator does not write.
// In "<Primary><Alt>b" the first ">" is at 8 and the second at 13, which leaves "b" from 14 on.
// Nullopt comes back for an unclosed "<", for no key after the modifiers, as in an empty binding,
// and for a "<" inside the key.
std::optional<TDesktopKey> ParseGtkAccelerator(const QString &text)
{
    TDesktopKey key;
    qsizetype at = 0;
    while (at < text.size() && text[at] == u'<') {
        const qsizetype close = text.indexOf(u'>', at);
        if (close < 0)
            return std::nullopt;
        // Compared in lower case, so "<Primary>" and "<primary>" are one. "meta" counts as Alt
        // here like "mod1", while "super" becomes Qt's MetaModifier.
        const QString name = text.mid(at + 1, close - at - 1).toLower();
        if (name == u"shift" || name == u"shft")
            key.modifiers |= Qt::ShiftModifier;
        else if (name == u"control" || name == u"ctrl" || name == u"ctl" || name == u"primary")
            key.modifiers |= Qt::ControlModifier;
        else if (name == u"alt" || name == u"mod1" || name == u"meta")
            key.modifiers |= Qt::AltModifier;
        else if (name == u"super" || name == u"mod4")
            key.modifiers |= Qt::MetaModifier;
        else if (name != u"release")
            // Hyper and the other modifiers: a key none of ours can be.
            key.modifiers |= Qt::GroupSwitchModifier;
        at = close + 1;
    }
    key.keysym = text.mid(at);
    if (key.keysym.isEmpty() || key.keysym.contains(u'<'))
        return std::nullopt;
    // GTK reads a letter's keysym in lower case, "B" as "b".
    if (key.keysym.size() == 1)
        key.keysym = key.keysym.toLower();
    return key;
}

// Reads the strings out of the text gsettings prints: 'a' gives one string, ['a', 'b'] gives two
// and "@as []" an empty list. Nullopt means that the text is no string or list of strings, such as
// true or a number, or that it is cut off or has something after its end. An empty list and
// nullopt must be kept apart: the first is a setting with nothing in it.
std::optional<QStringList> ParseGVariantStrings(const QString &text)
{
    QString value = text.trimmed();
    // An empty array shows no element type, so GVariant's text form puts the type before it.
    if (value.startsWith(QLatin1String("@as ")))
        value = value.mid(4).trimmed();
    const bool array = value.startsWith(u'[');
    if (!array && !value.startsWith(u'\'') && !value.startsWith(u'"'))
        return std::nullopt;
    QStringList strings;
    qsizetype at = array ? 1 : 0;
    while (at < value.size()) {
        const QChar c = value[at];
        if (c == u' ' || c == u',') {
            ++at;
        } else if (c == u']' && array) {
            // The bracket must be the last character; otherwise the text is something more than a
            // list and is refused whole.
            return at == value.size() - 1 ? std::optional(strings) : std::nullopt;
        } else if (c == u'\'' || c == u'"') {
            QString string;
            ++at;
            while (at < value.size() && value[at] != c) {
                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote does not end the string. One at the very end of the text stays, and the
                // missing closing quote is then found below.
                if (value[at] == u'\\' && at + 1 < value.size())
                    ++at;
                string += value[at++];
            }
            if (at >= value.size())
                return std::nullopt;
            ++at;
            strings << string;
            if (!array)
                return at == value.size() ? std::optional(strings) : std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Reached when a list runs out without its closing bracket.
    return std::nullopt;
}

// The reverse of ParseGVariantStrings for one string. Backslashes are doubled before quotes are
// escaped; the other way round, the backslashes put before the quotes would be doubled too and the
// quotes would end the string early.
QString GVariantString(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("\\'"));
    return u'\'' + quoted + u'\'';
}

// Quotes every argument for a shell, even a plain one. A single quote inside closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. The XFCE binding recognises
// its own entry by comparing this text, so a change in the quoting would leave existing entries
// unrecognised.
QString ShellCommandLine(const QStringList &arguments)
{
    QStringList quoted;
    for (QString argument : arguments)
        quoted << u'\'' + argument.replace(QLatin1String("'"), QLatin1String("'\\''")) + u'\'';
    return quoted.join(u' ');
}

TToolRun RunTool(const QString &program, const QStringList &arguments)
{
    return RunToolWithin(program, arguments, ToolTimeout);
}

// Runs a tool and blocks the calling thread until it ends. timeout is in milliseconds and applies
// to the start and to the run separately, so the two together can take up to twice as long.
TToolRun RunToolWithin(const QString &program, const QStringList &arguments, int timeout)
{
    QProcess process;
    process.start(program, arguments);
    TToolRun result;
    if (!process.waitForStarted(timeout))
        return result;
    // The tool sees the end of its input at once; one that reads standard input would otherwise
    // wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout)) {
        process.kill();
        // Waits for the killed process to be gone before QProcess is destroyed, which must not
        // happen while it still runs.
        process.waitForFinished();
        result.exitCode = TToolRun::TimedOut;
        return result;
    }
    // A tool that crashed counts as not finished, so Failure does not take its exit code for an
    // answer or quote what it wrote to stderr.
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

// ---------------------------------------------------------------- GNOME

namespace {

constexpr char MediaKeys[] = "org.gnome.settings-daemon.plugins.media-keys";
// A relocatable schema: it has no settings of its own, and gsettings takes it only with a colon
// and the path of one entry after it.
constexpr char CustomKeySchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// A path of our own in gnome-settings-daemon's list: GNOME's settings
// number their own custom0, custom1, … and never reuse another name.
constexpr char OurGnomePath[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tessmir-picker/";
// Every schema whose keys the shell, mutter and the settings daemon bind.
constexpr const char *GnomeKeySchemas[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",          "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings", "org.gnome.settings-daemon.plugins.media-keys"};

QString GnomePickerName()
{
    return QStringLiteral("Tessmir 快速选表情");
}

// Keeps one custom shortcut at OurGnomePath. An entry there has a name, a command and a binding,
// and takes effect once its path stands in the custom-keybindings list of MediaKeys; the two are
// written separately.
class TGnomeKeyBinding : public TPickerKeyBinding {
public:
    TGnomeKeyBinding(TPickerCommand command, TToolRunner run)
        : command_(std::move(command))
        , run_(std::move(run))
    {
    }

    QString Where() const override
    {
        return QStringLiteral("GNOME 的键盘快捷键（设置 → 键盘 → 键盘快捷键 → 自定义快捷键）");
    }

    // The entry's values can outlast its place in the list, so the list is asked first: a path
    // that is not in it counts as no binding. Errors are dropped here, and a failed read also
    // gives nullopt.
    std::optional<QKeyCombination> Current() override
    {
        QString error;
        const std::optional<QStringList> paths = CustomPaths(error);
        if (!paths || !paths->contains(QLatin1String(OurGnomePath)))
            return std::nullopt;
        const std::optional<QString> binding = Custom(QLatin1String(OurGnomePath), QStringLiteral("binding"), error);
        const std::optional<TDesktopKey> key = binding ? ParseGtkAccelerator(*binding) : std::nullopt;
        return key ? QtKey(*key) : std::nullopt;
    }

    // Sets the key in five steps: translate it, read the list of custom paths, look for another
    // holder, write the three values and, if need be, add the path to the list. Failing while a
    // first entry is being written leaves values that no list points to, so no half-made shortcut
    // becomes active.
    TPickerKeyResult Set(QKeyCombination key) override
    {
        const std::optional<TDesktopKey> desktopKey = DesktopKey(key);
        if (!desktopKey)
            return {false, NotBindable()};
        QString error;
        const std::optional<QStringList> paths = CustomPaths(error);
        if (!paths)
            return {false, error};
        const std::optional<QString> holder = Holder(*desktopKey, *paths, error);
        // Holder returns nullopt both for a free key and when it could not find out. Only error
        // tells the two apart, so it has to be tested before the key is taken as free.
        if (!error.isEmpty())
            return {false, error};
        if (holder)
            return {false, Held(key, *holder, QStringLiteral("先在 GNOME 的“设置 → 键盘 → 键盘快捷键”里改掉它。"))};

        const QString accelerator = GtkAccelerator(*desktopKey);
        const QString schema = QLatin1String(CustomKeySchema) + u':' + QLatin1String(OurGnomePath);
        // The command is quoted twice over, first for the shell that runs it and then, in the
        // loop, as a GVariant string. 'x' from ShellCommandLine reaches gsettings as '\'x\''.
        const std::pair<const char *, QString> values[] = {{"name", GnomePickerName()},
                                                            {"command", ShellCommandLine(command_.Line())},
                                                            {"binding", accelerator}};
        for (const auto &[name, value] : values)
            if (!Succeeded(run_, Gsettings(), {QStringLiteral("set"), schema, QLatin1String(name), GVariantString(value)},
                           error))
                return {false, error};
        // The binding is whole before the settings daemon is told of it.
        if (!paths->contains(QLatin1String(OurGnomePath))) {
            QStringList quoted;
            // gsettings set replaces the whole list, so the user's paths are written back in their
            // order with ours after them. Leaving one out would take that shortcut away from the
            // user.
            for (const QString &path : *paths + QStringList{QLatin1String(OurGnomePath)})
                quoted << GVariantString(path);
            if (!Succeeded(run_, Gsettings(),
                           {QStringLiteral("set"), QLatin1String(MediaKeys), QStringLiteral("custom-keybindings"),
                            u'[' + quoted.join(QLatin1String(", ")) + u']'},
                           error))
                return {false, error};
        }
        return {true, QStringLiteral("已把 %1 设为打开快速选表情的快捷键。它在 GNOME 的“设置 → 键盘 → 键盘快捷键 → "
                                     "自定义快捷键”里，名为“%2”；要改，在那里改，或者在表情库里再点“设置快捷键…”。")
                          .arg(KeyText(key), GnomePickerName())};
    }

private:
    static QString Gsettings() { return QStringLiteral("gsettings"); }

    std::optional<QStringList> CustomPaths(QString &error)
    {
        const std::optional<QByteArray> output =
            Succeeded(run_, Gsettings(), {QStringLiteral("get"), QLatin1String(MediaKeys), QStringLiteral("custom-keybindings")},
                      error);
        if (!output)
            return std::nullopt;
        // A list that cannot be read must end as an error and not as an empty list: Set would
        // otherwise write a list with our path alone over the user's.
        const std::optional<QStringList> paths = ParseGVariantStrings(QString::fromUtf8(*output));
        if (!paths)
            error = QStringLiteral("GNOME 的自定义快捷键列表读不懂（%1），没有改动。").arg(Quoted(*output));
        return paths;
    }

    // One value of a custom entry. Nullopt comes with error set when gsettings failed, and with
    // error empty when its answer was not exactly one string.
    std::optional<QString> Custom(const QString &path, const QString &key, QString &error)
    {
        const std::optional<QByteArray> output = Succeeded(
            run_, Gsettings(), {QStringLiteral("get"), QLatin1String(CustomKeySchema) + u':' + path, key}, error);
        const std::optional<QStringList> value = output ? ParseGVariantStrings(QString::fromUtf8(*output)) : std::nullopt;
        if (!value || value->size() != 1)
            return std::nullopt;
        return value->front();
    }

    // Who binds key: a setting of the desktop's own, by schema and key, or
    // a custom binding, by its name. error is set when that cannot be told.
    std::optional<QString> Holder(const TDesktopKey &key, const QStringList &paths, QString &error)
    {
        const std::optional<QByteArray> schemas = Succeeded(run_, Gsettings(), {QStringLiteral("list-schemas")}, error);
        if (!schemas)
            return std::nullopt;
        const QStringList installed = QString::fromUtf8(*schemas).split(u'\n', Qt::SkipEmptyParts);
        for (const char *schema : GnomeKeySchemas) {
            // gsettings fails when asked for a schema that is not installed, and that failure
            // would end the whole search. Which of the schemas exist depends on the GNOME
            // installed, hence the list asked for first.
            if (!installed.contains(QLatin1String(schema)))
                continue;
            const std::optional<QByteArray> output =
                Succeeded(run_, Gsettings(), {QStringLiteral("list-recursively"), QLatin1String(schema)}, error);
            if (!output)
                return std::nullopt;
            // "schema key value" on each line.
            for (const QString &line : QString::fromUtf8(*output).split(u'\n', Qt::SkipEmptyParts)) {
                // "org.gnome.desktop.wm.keybindings close ['<Alt>F4']" splits into the name
                // "close" and, from the second space on, the value with any spaces inside it.
                const QString name = line.section(u' ', 1, 1);
                // The values of this setting are paths of custom entries and not keys; the loop
                // over paths below looks at those entries.
                if (name == u"custom-keybindings")
                    continue;
                const std::optional<QStringList> values = ParseGVariantStrings(line.section(u' ', 2));
                // Settings of other types, such as numbers and booleans, are not parsed as strings
                // and give an empty list here, so they are passed over.
                for (const QString &value : values.value_or(QStringList()))
                    if (ParseGtkAccelerator(value) == key)
                        return QStringLiteral("GNOME 的设置“%1”（%2）").arg(name, QLatin1String(schema));
            }
        }
        // A path the list holds is the user's, whatever it looks like, but
        // gsettings takes only a well-formed one.
        static const QRegularExpression wellFormed(QStringLiteral("^(/[A-Za-z0-9_.-]+)+/$"));
        for (const QString &path : paths) {
            // Our own entry is left out, so that setting the same key a second time is no
            // conflict.
            if (path == QLatin1String(OurGnomePath) || !wellFormed.match(path).hasMatch())
                continue;
            const std::optional<QString> binding = Custom(path, QStringLiteral("binding"), error);
            if (binding && ParseGtkAccelerator(*binding) == key) {
                // Named by its path when it has no name to be told by.
                const QString name = Custom(path, QStringLiteral("name"), error).value_or(QString());
                error.clear();
                return QStringLiteral("GNOME 的自定义快捷键“%1”").arg(name.isEmpty() ? path : name);
            }
        }
        // An entry whose binding could not be read is passed over. The error it left must go, or
        // Set would take it for a failed search and refuse a free key.
        error.clear();
        return std::nullopt;
    }

    TPickerCommand command_;
    TToolRunner run_;
};

// ---------------------------------------------------------------- XFCE

constexpr char XfceChannel[] = "xfce4-keyboard-shortcuts";

// Keeps the shortcut as a property whose name is the key and whose value is the command, such as
// "/commands/custom/<Primary><Alt>b". Changing the key therefore means writing a new property and
// removing the old one.
class TXfceKeyBinding : public TPickerKeyBinding {
public:
    TXfceKeyBinding(TPickerCommand command, TToolRunner run)
        : command_(std::move(command))
        , run_(std::move(run))
    {
    }

    QString Where() const override
    {
        return QStringLiteral("XFCE 的键盘快捷键（设置 → 键盘 → 应用程序快捷键）");
    }

    // Finds the entry by its command, as the key is part of the name and may have been changed by
    // the user. Part 3 of the path split at "/" is the accelerator: parts 0 to 2 are the empty
    // text before the first slash, "commands" and "custom".
    std::optional<QKeyCombination> Current() override
    {
        QString error;
        const std::optional<std::vector<std::pair<QString, QString>>> properties = Properties(error);
        for (const auto &[property, value] : properties.value_or(std::vector<std::pair<QString, QString>>()))
            if (Ours(property, value))
                if (const std::optional<TDesktopKey> key = ParseGtkAccelerator(property.section(u'/', 3)))
                    return QtKey(*key);
        return std::nullopt;
    }

    // Looks for a conflict in the commands and window manager actions now in force, makes sure the
    // custom commands are the ones in force, adds the new key and last removes the old ones.
    TPickerKeyResult Set(QKeyCombination key) override
    {
        const std::optional<TDesktopKey> desktopKey = DesktopKey(key);
        if (!desktopKey)
            return {false, NotBindable()};
        QString error;
        const std::optional<std::vector<std::pair<QString, QString>>> properties = Properties(error);
        if (!properties)
            return {false, error};
        const QString commands = Active(*properties, QStringLiteral("/commands"));
        const QString windows = Active(*properties, QStringLiteral("/xfwm4"));
        for (const auto &[property, value] : *properties) {
            const bool command = property.startsWith(commands);
            // Skips what is not in force, such as defaults that custom bindings have replaced, and
            // our own entry, so that its present key can be set again.
            if (!(command || property.startsWith(windows)) || Ours(property, value))
                continue;
            const QString name = property.section(u'/', 3);
            // "override" is a flag standing among the keys and not a key itself. An entry's own
            // settings stand deeper, as in "<Alt>F2/startup-notify", and the name with that ending
            // equals no key.
            if (name != u"override" && ParseGtkAccelerator(name) == *desktopKey)
                return {false, Held(key,
                                    command ? QStringLiteral("XFCE 的命令“%1”").arg(value)
                                            : QStringLiteral("XFCE 窗口管理器的动作“%1”").arg(value),
                                    QStringLiteral("先在 XFCE 的“设置 → 键盘 → 应用程序快捷键”里改掉它。"))};
        }
        // Until the custom commands override the defaults, xfsettingsd
        // copies the defaults over them at its next start, as it does
        // itself the first time: a command added alone would be lost.
        if (commands != u"/commands/custom/") {
            for (const auto &[property, value] : *properties) {
                if (!property.startsWith(u"/commands/default/") || property.endsWith(u"/override"))
                    continue;
                // A command's own settings under it ("…/startup-notify")
                // are flags; the commands are text.
                const bool flag = property.count(u'/') > 3 && (value == u"true" || value == u"false");
                if (!Query({QStringLiteral("-p"), QStringLiteral("/commands/custom/") + property.section(u'/', 3),
                            QStringLiteral("-n"), QStringLiteral("-t"), flag ? QStringLiteral("bool") : QStringLiteral("string"),
                            QStringLiteral("-s"), value},
                           error))
                    return {false, error};
            }
            // Written after all the copies: should one of them fail, the flag stays unset and the
            // defaults remain in force.
            if (!Query({QStringLiteral("-p"), QStringLiteral("/commands/custom/override"), QStringLiteral("-n"),
                        QStringLiteral("-t"), QStringLiteral("bool"), QStringLiteral("-s"), QStringLiteral("true")},
                       error))
                return {false, error};
        }
        // The new key first: should it fail, the one before still works.
        const QString ours = QStringLiteral("/commands/custom/") + GtkAccelerator(*desktopKey);
        if (!Query({QStringLiteral("-p"), ours, QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"),
                    QStringLiteral("-s"), ShellCommandLine(command_.Line())},
                   error))
            return {false, error};
        // properties was read before the new key was written, so these are the earlier entries.
        // Leaving out ours keeps the new binding when the same key is set again.
        for (const auto &[property, value] : *properties)
            if (property != ours && Ours(property, value) && !Query({QStringLiteral("-p"), property, QStringLiteral("-r")}, error))
                return {false, error};
        return {true, QStringLiteral("已把 %1 设为打开快速选表情的快捷键。它在 XFCE 的“设置 → 键盘 → 应用程序快捷键”里，"
                                     "命令是 %2；要改，在那里改，或者在表情库里再点“设置快捷键…”。")
                          .arg(KeyText(key), ShellCommandLine(command_.Line()))};
    }

private:
    // Runs xfconf-query on the keyboard channel for a write and tells only whether it succeeded.
    // -n creates a property that does not exist yet, -t gives its type, -s its value, and -r
    // removes it.
    bool Query(const QStringList &arguments, QString &error)
    {
        return bool(Succeeded(run_, QStringLiteral("xfconf-query"),
                              QStringList{QStringLiteral("-c"), QLatin1String(XfceChannel)} + arguments, error));
    }

    // Every property of the channel with its value.
    std::optional<std::vector<std::pair<QString, QString>>> Properties(QString &error)
    {
        // Run directly and not through Succeeded, because a failing exit code with no output has
        // to count as an empty channel here.
        const TToolRun listed = run_(QStringLiteral("xfconf-query"),
                                     {QStringLiteral("-c"), QLatin1String(XfceChannel), QStringLiteral("-l"), QStringLiteral("-v")});
        std::vector<std::pair<QString, QString>> properties;
        if (!listed.finished) {
            error = Failure(QStringLiteral("xfconf-query"), listed);
            return std::nullopt;
        }
        // A channel with nothing in it is an error to xfconf-query, said
        // on stderr in the user's language; the daemon it could not reach
        // is another, which the next write will report.
        if (listed.exitCode != 0 && listed.output.isEmpty())
            return properties;
        if (listed.exitCode != 0) {
            error = Failure(QStringLiteral("xfconf-query"), listed);
            return std::nullopt;
        }
        for (const QString &line : QString::fromUtf8(listed.output).split(u'\n', Qt::SkipEmptyParts)) {
            // The columns are padded with spaces, so the name ends at the first one and the
            // padding is trimmed off the value. Without a space gap is -1, and left(-1) returns
            // the whole line as a name with an empty value.
            const qsizetype gap = line.indexOf(u' ');
            properties.emplace_back(line.left(gap), gap < 0 ? QString() : line.mid(gap).trimmed());
        }
        return properties;
    }

    // Where base's bindings are read from: its custom ones once they
    // override the defaults, else the defaults.
    static QString Active(const std::vector<std::pair<QString, QString>> &properties, const QString &base)
    {
        // The result ends in a slash, as Set uses it as a prefix and compares it with
        // "/commands/custom/" as a whole.
        for (const auto &[property, value] : properties)
            if (property == base + QStringLiteral("/custom/override") && value == u"true")
                return base + QStringLiteral("/custom/");
        return base + QStringLiteral("/default/");
    }

    // Recognises our entry by its exact command line. One that holds other arguments or another
    // program path is treated as the user's: it can be a conflict and is not removed.
    bool Ours(const QString &property, const QString &value) const
    {
        return property.startsWith(u"/commands/custom/") && value == ShellCommandLine(command_.Line());
    }

    TPickerCommand command_;
    TToolRunner run_;
};

// ---------------------------------------------------------------- KDE

constexpr char KdeComponent[] = "org.tessmir.Tessmir.Picker.desktop";

QString KdeFriendlyName()
{
    return QStringLiteral("Tessmir 快速选表情");
}

// A group's lines of a KConfig file, by its header ("[a][b]").
struct TConfigGroup {
    QString header;
    QStringList lines;
};

std::vector<TConfigGroup> ConfigGroups(const QString &text)
{
    // Starts with one group without a header for the lines before the first one, so back() is
    // valid from the first line on. Blank lines and comments are kept as lines, and Set can write
    // the user's file back with them.
    std::vector<TConfigGroup> groups{{}};
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(u'['))
            groups.push_back({line.trimmed(), {}});
        else
            groups.back().lines << line;
    }
    return groups;
}

// Desktop entry's quoting of one argument, then its escapes for the value.
QString DesktopExec(const QStringList &arguments)
{
    QStringList quoted;
    for (QString argument : arguments) {
        // The backslash comes first: were it replaced later, the ones put before the other
        // characters would be doubled as well.
        for (const char *special : {"\\", "\"", "`", "$"})
            argument.replace(QLatin1String(special), u'\\' + QLatin1String(special));
        // A percent sign starts a field code in Exec, so a literal one is written twice.
        quoted << u'"' + argument.replace(u'%', QLatin1String("%%")) + u'"';
    }
    // The value as a whole has its own escaping, undone before the quoting is. An argument a$b is
    // first "a\$b" and ends in the file as "a\\$b"; a single backslash ends as four.
    return quoted.join(u' ').replace(u'\\', QLatin1String("\\\\"));
}

// Has two ways to set a key, by the daemon or by its file, and both first write the desktop entry
// that names the command. Current reads the file in either case.
class TKdeKeyBinding : public TPickerKeyBinding {
public:
    TKdeKeyBinding(TPickerCommand command, const QString &configFolder, const QString &dataFolder,
                   const QDBusConnection &bus)
        : command_(std::move(command))
        , bus_(bus)
        , shortcuts_(QDir(configFolder).filePath(QStringLiteral("kglobalshortcutsrc")))
        , entry_(QDir(dataFolder).filePath(QStringLiteral("applications/") + QLatin1String(KdeComponent)))
    {
    }

    QString Where() const override
    {
        return QStringLiteral("KDE Plasma 的全局快捷键（系统设置 → 快捷键 → %1）").arg(KdeFriendlyName());
    }

    std::optional<QKeyCombination> Current() override
    {
        QString error;
        const std::optional<QString> text = Read(error);
        for (const TConfigGroup &group : ConfigGroups(text.value_or(QString())))
            if (Ours(group.header))
                for (const QString &line : group.lines)
                    if (line.startsWith(QLatin1String("_launch=")))
                        for (const QKeyCombination key : Keys(line.mid(8), group.header))
                            return key;
        return std::nullopt;
    }

    TPickerKeyResult Set(QKeyCombination key) override
    {
        const std::optional<TDesktopKey> desktopKey = DesktopKey(key);
        if (!desktopKey)
            return {false, NotBindable()};
        // Checked ahead of both ways, since a desktop entry is read line by line and a line break
        // would end its Exec value in the middle.
        for (const QString &argument : command_.Line())
            if (argument.contains(u'\n') || argument.contains(u'\r'))
                return {false, QStringLiteral("程序所在的路径里有换行，KDE 的快捷键无法记下它。")};
        // The connection is tested first because interface() is null without one.
        if (bus_.isConnected() && bus_.interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel")))
            return SetThroughDaemon(key);
        QString error;
        const std::optional<QString> text = Read(error);
        if (!text)
            return {false, error};
        std::vector<TConfigGroup> groups = ConfigGroups(*text);
        if (const std::optional<QString> holder = Holder(groups, *desktopKey))
            return {false, Held(key, *holder, QStringLiteral("先在 KDE 的“系统设置 → 快捷键”里改掉它。"))};
        // The entry is written before the shortcut that refers to it, so a failure here leaves the
        // shortcuts file as it was.
        if (!WriteEntry(error))
            return {false, error};
        // Both of our old groups go, whichever of them the file had, and fresh ones are added at
        // the end; a second group of the same name would otherwise stand beside the first.
        groups.erase(std::remove_if(groups.begin(), groups.end(), [](const TConfigGroup &group) { return Ours(group.header); }),
                     groups.end());
        // The portable text is not translated, so it reads "Ctrl+Alt+B" in any language, and Keys
        // reads it back in the same format.
        const QString portable = QKeySequence(key).toString(QKeySequence::PortableText);
        // Both ways kglobalaccel has kept a desktop entry's shortcut: the
        // older group of the component, and the [services] one.
        groups.push_back({u'[' + QLatin1String(KdeComponent) + u']',
                          {QStringLiteral("_k_friendly_name=") + KdeFriendlyName(), QStringLiteral("_launch=") + portable + QStringLiteral(",none,") + KdeFriendlyName(), {}}});
        groups.push_back({QStringLiteral("[services][") + QLatin1String(KdeComponent) + u']', {QStringLiteral("_launch=") + portable, {}}});
        QString written;
        for (const TConfigGroup &group : groups) {
            // The group without a header holds the lines from the top of the file, which are
            // written back bare.
            if (!group.header.isEmpty())
                written += group.header + u'\n';
            for (const QString &line : group.lines)
                written += line + u'\n';
        }
        // Splitting at line ends leaves an empty last line when the text ends in one, and our own
        // groups end in an empty line too. Each adds a line break, and one is kept at the end of
        // the file.
        while (written.endsWith(QLatin1String("\n\n")))
            written.chop(1);
        if (!Write(shortcuts_, written.toUtf8(), error))
            return {false, error};
        return {true, QStringLiteral("已把 %1 设为打开快速选表情的快捷键，下次登录 KDE Plasma 时生效。它在“系统设置 → 快捷键”里，"
                                     "名为“%2”；要改，在那里改，或者在表情库里再点“设置快捷键…”。")
                          .arg(KeyText(key), KdeFriendlyName())};
    }

private:
    // Who binds key among the groups: a component's shortcut, by the
    // component's and the shortcut's friendly names where it has them.
    static std::optional<QString> Holder(const std::vector<TConfigGroup> &groups, const TDesktopKey &key)
    {
        // Goes through a group twice: the friendly name may stand after the shortcuts, so it is
        // looked for before any shortcut is reported.
        for (const TConfigGroup &group : groups) {
            if (Ours(group.header))
                continue;
            QString component = group.header;
            for (const QString &line : group.lines)
                if (line.startsWith(QLatin1String("_k_friendly_name=")))
                    component = line.mid(17);
            for (const QString &line : group.lines) {
                const qsizetype equals = line.indexOf(u'=');
                if (equals <= 0 || line.startsWith(u'#') || line.startsWith(QLatin1String("_k_friendly_name=")))
                    continue;
                const QString value = line.mid(equals + 1);
                for (const QKeyCombination held : Keys(value, group.header)) {
                    // Compared as desktop keys, which drops the number pad mark. A held key that
                    // DesktopKey refuses becomes nullopt, which is unlike any key, and is passed
                    // over.
                    if (DesktopKey(held) != key)
                        continue;
                    // "active,default,description"; a service's has none.
                    const QString description = value.section(u',', 2);
                    return QStringLiteral("KDE 的全局快捷键“%1：%2”")
                        .arg(component, description.isEmpty() ? line.left(equals) : description);
                }
            }
        }
        return std::nullopt;
    }

    static bool Ours(const QString &header)
    {
        return header == u'[' + QLatin1String(KdeComponent) + u']' ||
               header == QStringLiteral("[services][") + QLatin1String(KdeComponent) + u']';
    }

    // The keys of a shortcut's value: "active,default,description" in a
    // component's group, the active ones alone under [services]; several
    // are separated by tabs.
    static std::vector<QKeyCombination> Keys(const QString &value, const QString &header)
    {
        const QString active = header.startsWith(QLatin1String("[services]")) ? value : value.section(u',', 0, 0);
        std::vector<QKeyCombination> keys;
        for (const QString &text : active.split(u'\t', Qt::SkipEmptyParts)) {
            const QKeySequence sequence = QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
            // Text that is no key gives an empty sequence and is skipped, as is "none", which
            // stands for no shortcut. Of a shortcut made of several strokes only the first is
            // taken.
            if (sequence.count() >= 1 && text.trimmed() != u"none")
                keys.push_back(sequence[0]);
        }
        return keys;
    }

    std::optional<QString> Read(QString &error) const
    {
        QFile file(shortcuts_);
        // A missing file is an empty one, with nothing bound in it, and Set may create it. One
        // that exists but cannot be opened is an error, as writing it would lose what it holds.
        if (!file.exists())
            return QString();
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("读不了 %1，没有改动它。").arg(shortcuts_);
            return std::nullopt;
        }
        return QString::fromUtf8(file.readAll());
    }

    static bool Write(const QString &path, const QByteArray &bytes, QString &error)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        // QSaveFile writes to a temporary file and puts it in place only at commit. If one of the
        // three steps fails, the rest are not tried and the old file stays whole.
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
            return true;
        error = QStringLiteral("写不了 %1（%2），快捷键没有设好。").arg(path, file.errorString());
        return false;
    }

    bool WriteEntry(QString &error) const
    {
        // NoDisplay keeps the entry out of the application menus; it is there for the shortcut to
        // start.
        const QByteArray entry = "[Desktop Entry]\nType=Application\nName=" + KdeFriendlyName().toUtf8() +
                                 "\nExec=" + DesktopExec(command_.Line()).toUtf8() +
                                 "\nIcon=tessmir\nNoDisplay=true\nTerminal=false\n";
        return Write(entry_, entry, error);
    }

    // kglobalaccel keeps its shortcuts in memory and writes the file over
    // with them: while it runs, it is asked.
    TPickerKeyResult SetThroughDaemon(QKeyCombination key)
    {
        // Plain calls: the daemon's interface needs no introspection.
        const auto call = [this](const QString &method, const QVariantList &arguments) {
            QDBusMessage message = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"), method);
            message.setArguments(arguments);
            return bus_.call(message, QDBus::Block, ToolTimeout);
        };
        // The key and its modifiers in one number, as the daemon takes it: Ctrl+Alt+B is
        // 0x04000000 + 0x08000000 + 0x42 = 0x0c000042.
        const int keyCode = key.toCombined();
        const QDBusReply<QStringList> holder = call(QStringLiteral("action"), {keyCode});
        if (!holder.isValid())
            return {false, QStringLiteral("KDE 的快捷键服务没有回答（%1），快捷键没有设好。").arg(holder.error().message())};
        // An empty list means that the key is free, and our own component in front that it is
        // already ours; both go on. value(2) and value(3) give empty text when the list is
        // shorter, where indexing would be out of range.
        if (!holder.value().isEmpty() && holder.value().front() != QLatin1String(KdeComponent))
            return {false, Held(key, QStringLiteral("KDE 的全局快捷键“%1：%2”").arg(holder.value().value(2), holder.value().value(3)),
                                QStringLiteral("先在 KDE 的“系统设置 → 快捷键”里改掉它。"))};
        if (QString error; !WriteEntry(error))
            return {false, error};
        // The four parts have the same places as in the holder's reply above: component, action,
        // then the friendly name of each.
        const QStringList action{QLatin1String(KdeComponent), QStringLiteral("_launch"), KdeFriendlyName(), KdeFriendlyName()};
        // The action is made known to the daemon before a key is given to it. The result is judged
        // by the reply to setForeignShortcut alone.
        call(QStringLiteral("doRegister"), {action});
        const QDBusMessage set = call(QStringLiteral("setForeignShortcut"), {action, QVariant::fromValue(QList<int>{keyCode})});
        if (set.type() == QDBusMessage::ErrorMessage)
            return {false, QStringLiteral("KDE 的快捷键服务出错（%1），快捷键没有设好。").arg(set.errorMessage())};
        return {true, QStringLiteral("已把 %1 设为打开快速选表情的快捷键。它在 KDE 的“系统设置 → 快捷键”里，名为“%2”；要改，"
                                     "在那里改，或者在表情库里再点“设置快捷键…”。")
                          .arg(KeyText(key), KdeFriendlyName())};
    }

    TPickerCommand command_;
    QDBusConnection bus_;
    QString shortcuts_;
    QString entry_;
};

} // namespace


std::unique_ptr<TPickerKeyBinding> GnomeKeyBinding(TPickerCommand command, TToolRunner run)
{
    return std::make_unique<TGnomeKeyBinding>(std::move(command), std::move(run));
}

std::unique_ptr<TPickerKeyBinding> XfceKeyBinding(TPickerCommand command, TToolRunner run)
{
    return std::make_unique<TXfceKeyBinding>(std::move(command), std::move(run));
}

std::unique_ptr<TPickerKeyBinding> KdeKeyBinding(TPickerCommand command, const QString &configFolder,
                                                  const QString &dataFolder, const QDBusConnection &bus)
{
    return std::make_unique<TKdeKeyBinding>(std::move(command), configFolder, dataFolder, bus);
}

// Takes a list of names separated by colons, so "ubuntu:GNOME" is GNOME. The tests run in a fixed
// order whatever the order of the list. The platform counts only when no name is known: with
// "xcb", Qt's X11 platform, the key can be grabbed by the program itself.
TDesktop DesktopOf(const QByteArray &currentDesktop, const QString &platform)
{
    // Names compared whole, never as paths or patterns, and only a sane
    // length of them read.
    const QList<QByteArray> names = currentDesktop.left(256).split(':');
    const auto has = [&](const char *name) {
        return std::any_of(names.begin(), names.end(), [&](const QByteArray &n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
    };
    if (has("GNOME"))
        return TDesktop::Gnome;
    if (has("KDE"))
        return TDesktop::Kde;
    if (has("XFCE"))
        return TDesktop::Xfce;
    return platform == u"xcb" ? TDesktop::OtherX11 : TDesktop::Unsupported;
}

namespace {

// A base folder from its variable, else from HOME: with XDG_CONFIG_HOME unset and HOME at /home/me
// it is /home/me/.config. A relative path in the variable is ignored, as it would depend on the
// working folder. Empty when HOME is no absolute path either.
QString XdgFolder(const char *variable, const char *underHome)
{
    const QString set = QFile::decodeName(qgetenv(variable));
    if (QDir::isAbsolutePath(set))
        return set;
    const QString home = QFile::decodeName(qgetenv("HOME"));
    return QDir::isAbsolutePath(home) ? QDir(home).filePath(QLatin1String(underHome)) : QString();
}

} // namespace

// Returns null for an unsupported desktop, and for KDE when its folders cannot be told, so the
// caller has to test the result. grab and state are used only on other X11 desktops, where the
// binding is not given the command.
std::unique_ptr<TPickerKeyBinding> SessionKeyBinding(TDesktop desktop, TPickerCommand command, TPickerKeyGrab &grab,
                                                     TStateFile &state)
{
    switch (desktop) {
    case TDesktop::Gnome:
        return GnomeKeyBinding(std::move(command));
    case TDesktop::Xfce:
        return XfceKeyBinding(std::move(command));
    case TDesktop::Kde: {
        const QString config = XdgFolder("XDG_CONFIG_HOME", ".config");
        const QString data = XdgFolder("XDG_DATA_HOME", ".local/share");
        if (config.isEmpty() || data.isEmpty())
            return nullptr;
        return KdeKeyBinding(std::move(command), config, data);
    }
    case TDesktop::OtherX11:
        return GrabKeyBinding(grab, state);
    case TDesktop::Unsupported:
        break;
    }
    return nullptr;
}

// Tells the user to add the shortcut by hand and shows the command quoted as for a shell, so that
// a path with spaces can be copied as it stands.
QString UnsupportedDesktopMessage(const TPickerCommand &command)
{
    return QStringLiteral("Tessmir 无法在这个桌面上设置快捷键。请在桌面自己的键盘设置里添加一个快捷键，命令填 %1。")
        .arg(ShellCommandLine(command.Line()));
}
