#include "InputMethods.h"

#include "TestFiles.h"
#include "Waits.h"

#include <QDir>

#include <algorithm>
#include <csignal>
#include <vector>

namespace {

// Composing on and off for ibus: its Chinese engine, and the keys' own
// characters.
const QString IbusChinese = QStringLiteral("libpinyin");
const QString IbusKeys = QStringLiteral("xkb:us::eng");

QString Trimmed(const QByteArray &output)
{
    return QString::fromUtf8(output).trimmed();
}

// The processes below process: the daemons start engines and buses of
// their own, which end after them, and go on writing into the session's
// folders meanwhile.
std::vector<pid_t> Below(pid_t process)
{
    std::vector<pid_t> below;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t child = entry.toInt(&number);
        if (!number)
            continue;
        // The parent follows the command's name, which may hold anything
        // but its closing parenthesis.
        const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(entry));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == process) {
            below.push_back(child);
            for (const pid_t further : Below(child))
                below.push_back(further);
        }
    }
    return below;
}

// Whether process has ended (a zombie has: the session reaps it).
bool Ended(pid_t process)
{
    const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(process));
    return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2).startsWith('Z');
}

} // namespace

TStarted::TStarted(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   TOutput output)
    : process_(std::make_unique<QProcess>())
{
    process_->setProcessEnvironment(environment);
    // What the programs say is of no use to the cases, and a pipe nobody
    // reads would stop them once full.
    if (output == Discarded)
        process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QProcess::nullDevice());
    process_->start(program, arguments);
    process_->waitForStarted(HangGuard);
}

TStarted::~TStarted()
{
    End();
}

TStarted &TStarted::operator=(TStarted &&other)
{
    End();
    process_ = std::move(other.process_);
    return *this;
}

bool TStarted::Running() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString TStarted::FirstLine() const
{
    if (!process_)
        return {};
    while (!process_->canReadLine() && process_->waitForReadyRead(HangGuard)) {
    }
    return process_->canReadLine() ? Trimmed(process_->readLine()) : QString();
}

void TStarted::End()
{
    if (!Running())
        return;
    const std::vector<pid_t> below = Below(pid_t(process_->processId()));
    process_->terminate();
    if (!process_->waitForFinished(HangGuard)) {
        process_->kill();
        process_->waitForFinished(HangGuard);
    }
    const auto allEnded = [&] { return std::all_of(below.begin(), below.end(), Ended); };
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (QTest::qWaitFor(allEnded, HangGuard))
            return;
        for (const pid_t process : below) {
            if (!Ended(process))
                ::kill(process, signal);
        }
    }
}

QByteArray Output(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(2 * HangGuard))
        process.kill();
    process.waitForFinished();
    return process.readAllStandardOutput();
}

TPrivateSession::TPrivateSession(QProcessEnvironment environment)
    : environment_(std::move(environment))
    , bus_(QStringLiteral("dbus-daemon"),
           {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
           environment_, TStarted::Kept)
{
    const QString address = bus_.FirstLine();
    if (address.isEmpty())
        return;
    environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    accessibility_ = TStarted(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                              {QStringLiteral("--launch-immediately")}, environment_);
    // The accessibility bus and its registry answer before the program asks
    // them, else its window waits on them before it shows.
    ready_ = accessibility_.Running() &&
             Output(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import pyatspi; print(pyatspi.Registry.getDesktop(0).childCount >= 0)")},
                    environment_)
                     .startsWith("True");
}

TInputMethod::TInputMethod(TKind kind, const QProcessEnvironment &session)
    : kind_(kind)
    , environment_(session)
{
    // The engines' own settings (ibus's libpinyin reads GSettings) are
    // their defaults, kept in memory: nothing of the machine's is read.
    environment_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    const QDir config(environment_.value(QStringLiteral("XDG_CONFIG_HOME")));
    if (kind_ == Fcitx) {
        // Ctrl+Space turns pinyin on and off; each window starts with it off.
        const bool written =
            config.mkpath(QStringLiteral("fcitx5/conf")) &&
            WriteFile(config.filePath(QStringLiteral("fcitx5/profile")),
                      "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                      "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                      "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
                      "[GroupOrder]\n0=Default\n") &&
            WriteFile(config.filePath(QStringLiteral("fcitx5/config")),
                      "[Hotkey/TriggerKeys]\n0=Control+space\n\n"
                      "[Behavior]\nActiveByDefault=False\nShareInputState=No\n") &&
            WriteFile(config.filePath(QStringLiteral("fcitx5/conf/pinyin.conf")),
                      "CloudPinyinEnabled=False\nPrediction=False\n");
        if (!written)
            return;
        // Only what typing pinyin through Qt's module needs: no panel, no
        // tray, no clipboard, no network.
        daemon_ = TStarted(QStringLiteral("fcitx5"),
                           {QStringLiteral("--disable=all"),
                            QStringLiteral("--enable=dbus,dbusfrontend,xcb,keyboard,pinyin,punctuation,pinyinhelper")},
                           environment_);
    } else {
        // Its settings from the session's own (empty) dconf database: the
        // defaults, and no cloud input.
        daemon_ = TStarted(QStringLiteral("ibus-daemon"),
                           {QStringLiteral("--panel=disable"), QStringLiteral("--emoji-extension=disable"),
                            QStringLiteral("--cache=none")},
                           environment_);
    }
}

bool TInputMethod::Started()
{
    if (!daemon_.Running())
        return false;
    if (kind_ == Fcitx) {
        return QTest::qWaitFor(
            [this] {
                return Output(QStringLiteral("dbus-send"),
                              {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                               QStringLiteral("string:org.fcitx.Fcitx5")},
                              environment_)
                    .contains("boolean true");
            },
            HangGuard);
    }
    // The Chinese engine is started ahead, before any program asks for it.
    return QTest::qWaitFor(
        [this] {
            Output(QStringLiteral("ibus"), {QStringLiteral("engine"), IbusChinese}, environment_);
            return IbusEngine() == IbusChinese;
        },
        HangGuard);
}

QProcessEnvironment TInputMethod::ProgramEnvironment() const
{
    QProcessEnvironment environment = environment_;
    environment.remove(QStringLiteral("GSETTINGS_BACKEND"));
    environment.insert(QStringLiteral("QT_IM_MODULE"), kind_ == Fcitx ? QStringLiteral("fcitx") : QStringLiteral("ibus"));
    return environment;
}

bool TInputMethod::Connected() const
{
    if (kind_ == Fcitx) {
        // 0 while no input context has the keyboard; 1 off, 2 on.
        return QTest::qWaitFor([this] { return FcitxState() == QLatin1String("1") || FcitxState() == QLatin1String("2"); },
                               HangGuard);
    }
    return QTest::qWaitFor(
        [this] {
            return Output(QStringLiteral("gdbus"),
                          {QStringLiteral("call"), QStringLiteral("--address"), IbusAddress(),
                           QStringLiteral("--dest"), QStringLiteral("org.freedesktop.IBus"),
                           QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/IBus"),
                           QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                           QStringLiteral("org.freedesktop.IBus"), QStringLiteral("CurrentInputContext")},
                          environment_)
                .contains("InputContext_");
        },
        HangGuard);
}

bool TInputMethod::SetComposing(bool on) const
{
    if (kind_ == Fcitx) {
        Output(QStringLiteral("fcitx5-remote"), {on ? QStringLiteral("-o") : QStringLiteral("-c")}, environment_);
    } else {
        Output(QStringLiteral("ibus"), {QStringLiteral("engine"), on ? IbusChinese : IbusKeys}, environment_);
    }
    return QTest::qWaitFor([this, on] { return Composing() == on; }, HangGuard);
}

bool TInputMethod::Composing() const
{
    return kind_ == Fcitx ? FcitxState() == QLatin1String("2") : IbusEngine() == IbusChinese;
}

QString TInputMethod::FcitxState() const
{
    return Trimmed(Output(QStringLiteral("fcitx5-remote"), {}, environment_));
}

QString TInputMethod::IbusEngine() const
{
    return Trimmed(Output(QStringLiteral("ibus"), {QStringLiteral("engine")}, environment_));
}

// ibus runs a bus of its own and writes where it listens into the
// session's config folder, one file for the display.
QString TInputMethod::IbusAddress() const
{
    const QDir buses(environment_.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/ibus/bus"));
    for (const QString &name : buses.entryList(QDir::Files)) {
        for (const QByteArray &line : ReadFile(buses.filePath(name)).split('\n')) {
            if (line.startsWith("IBUS_ADDRESS="))
                return QString::fromUtf8(line.mid(int(qstrlen("IBUS_ADDRESS="))));
        }
    }
    return {};
}
