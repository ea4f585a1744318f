/*
 * Finds this user's running Pidgins through /proc and manages the custom smileys of the one on the
 * session bus. State compares the wanted settings folder with those of the processes, then asks
 * the Pidgin on the bus for its own folder, so the smiley calls belong after a Reachable answer.
 * The calls block, share one timeout and refer to smileys by integer handles, with zero taken as
 * none.
 */
#include "PidginControl.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int CallTimeout = 5000;
constexpr qint64 ProcessFileBytes = 1 << 20;

const QString Service = QStringLiteral("im.pidgin.purple.PurpleService");
const QString Path = QStringLiteral("/im/pidgin/purple/PurpleObject");
const QString Interface = QStringLiteral("im.pidgin.purple.PurpleInterface");

// The strings in these /proc files are each ended by a NUL. The last NUL is chopped so that split
// adds no empty string at the end. A file that cannot be opened gives an empty list.
QList<QByteArray> ProcessStrings(const QString &process, const char *file)
{
    QFile in(process + QLatin1Char('/') + QLatin1String(file));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = in.read(ProcessFileBytes);
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    return bytes.split('\0');
}

// Empty for a path that does not exist, so State must not take two empty results for a match.
QString Canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Pidgin's getopt: -c DIR, -cDIR, --config=DIR, --config DIR.
QString ConfigArgument(const QList<QByteArray> &arguments)
{
    // Starts at 1 to pass over the program's own name. The first matching option wins: "-c/tmp/p"
    // gives "/tmp/p", and a "-c" with nothing after it gives no folder.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        if ((argument == "-c" || argument == "--config") && i + 1 < arguments.size())
            return QFile::decodeName(arguments.at(i + 1));
        if (argument.startsWith("--config="))
            return QFile::decodeName(argument.mid(9));
        if (argument.startsWith("-c") && argument.size() > 2 && !argument.startsWith("--"))
            return QFile::decodeName(argument.mid(2));
        if (argument == "--")
            break;
    }
    return {};
}

} // namespace

std::vector<QString> RunningPidginSettings()
{
    std::vector<QString> settings;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        const QString process = proc.filePath(entry);
        struct stat status;
        // The process may have ended since the listing, so a failed stat passes over it instead of
        // stopping the search.
        if (::stat(QFile::encodeName(process).constData(), &status) != 0 || status.st_uid != ::getuid())
            continue;
        const QString program = QFileInfo(process + QStringLiteral("/exe")).symLinkTarget();
        // Linux appends " (deleted)" to the link's target once the program file is replaced, so a
        // Pidgin still running after an upgrade shows up as "pidgin (deleted)".
        if (QFileInfo(program).fileName() != QStringLiteral("pidgin") &&
            !QFileInfo(program).fileName().startsWith(QStringLiteral("pidgin ")))
            continue;
        QString folder = ConfigArgument(ProcessStrings(process, "cmdline"));
        // A relative folder was meant from that process's working directory, not from this
        // program's.
        if (!folder.isEmpty() && QDir::isRelativePath(folder))
            folder = QFileInfo(process + QStringLiteral("/cwd")).symLinkTarget() + QLatin1Char('/') + folder;
        if (folder.isEmpty()) {
            // HOME comes from the process's own environment, since Pidgin may have been started
            // with another one than this program has.
            for (const QByteArray &variable : ProcessStrings(process, "environ"))
                if (variable.startsWith("HOME="))
                    folder = QFile::decodeName(variable.mid(5)) + QStringLiteral("/.purple");
        }
        if (!folder.isEmpty())
            settings.push_back(Canonical(folder));
    }
    return settings;
}

TPidginBus::TPidginBus(QDBusConnection bus)
    : bus_(std::move(bus))
{
}

TPidginControl::TState TPidginBus::State(const QString &settings)
{
    const QString wanted = Canonical(settings);
    bool used = false;
    for (const QString &running : RunningPidginSettings())
        used = used || (!wanted.isEmpty() && running == wanted);
    if (!used)
        return TState::NotRunning;
    if (!bus_.isConnected())
        return TState::Unreachable;
    // One Pidgin can use the wanted folder while another, with a different folder, owns the
    // service name. Comparing the folders keeps smileys from going into the wrong one; such a
    // Pidgin counts as Unreachable.
    const QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("PurpleUserDir"));
    const QDBusReply<QString> reply = bus_.call(call, QDBus::Block, CallTimeout);
    return reply.isValid() && Canonical(reply.value()) == wanted ? TState::Reachable : TState::Unreachable;
}

std::vector<TPidginSmiley> TPidginBus::Smileys()
{
    auto call = [this](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, method);
        message.setArguments(arguments);
        return bus_.call(message, QDBus::Block, CallTimeout);
    };
    std::vector<TPidginSmiley> smileys;
    const QDBusReply<QList<int>> all = call(QStringLiteral("PurpleSmileysGetAll"), {});
    if (!all.isValid())
        return smileys;
    for (int smiley : all.value()) {
        const QDBusReply<QString> shortcut = call(QStringLiteral("PurpleSmileyGetShortcut"), {smiley});
        const QDBusReply<QString> checksum = call(QStringLiteral("PurpleSmileyGetChecksum"), {smiley});
        // A smiley that fails to answer either question is left out. The file name is built from
        // the checksum, not asked for.
        if (shortcut.isValid() && checksum.isValid())
            smileys.push_back({shortcut.value(), checksum.value(), checksum.value() + QStringLiteral(".png")});
    }
    return smileys;
}

// Passes a path, not the picture, so file must exist until the call returns. Both a failed call
// and a zero handle count as refusal.
bool TPidginBus::Store(const QString &shortcut, const QString &file)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("PurpleSmileyNewFromFile"));
    message.setArguments({shortcut, file});
    const QDBusReply<int> reply = bus_.call(message, QDBus::Block, CallTimeout);
    return reply.isValid() && reply.value() != 0;
}

bool TPidginBus::Delete(const QString &shortcut)
{
    QDBusMessage find = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("PurpleSmileysFindByShortcut"));
    find.setArguments({shortcut});
    const QDBusReply<int> smiley = bus_.call(find, QDBus::Block, CallTimeout);
    if (!smiley.isValid() || smiley.value() == 0)
        return false;
    QDBusMessage remove = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("PurpleSmileyDelete"));
    remove.setArguments({smiley.value()});
    // Any ordinary reply counts as success, since no value is read from it; an error or a timeout
    // arrives as another message type.
    return bus_.call(remove, QDBus::Block, CallTimeout).type() == QDBusMessage::ReplyMessage;
}
