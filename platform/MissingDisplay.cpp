#include "MissingDisplay.h"

#include "Application.h"

#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler passOn = nullptr;
// Qt's messages while the platform starts, as Qt would have printed them.
QStringList held;

void Print(const QString &text)
{
    std::fputs(qUtf8Printable(text + QLatin1Char('\n')), stderr);
}

void Hold(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    held << qFormatLogMessage(type, context, message);
    if (type != QtFatalMsg)
        return;
    // Qt gives up on the platform; it would abort next.
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    Print(QStringLiteral("%1：无法打开图形显示（DISPLAY=%2，WAYLAND_DISPLAY=%3），程序无法启动。"
                         "请在桌面里启动它；通过 ssh 登录时请转发图形显示（ssh -X）。")
              .arg(QString::fromLocal8Bit(program_invocation_short_name),
                   display.isEmpty() ? QStringLiteral("未设置") : QString::fromLocal8Bit(display),
                   wayland.isEmpty() ? QStringLiteral("未设置") : QString::fromLocal8Bit(wayland)));
    for (const QString &text : std::as_const(held))
        Print(text);
    std::fflush(stderr);
    TApplication::CleanUpBeforeExit();
    std::_Exit(1);
}

// Runs once the application object has its platform: what was held goes out
// as Qt would have printed it, and Qt's messages take their usual way again.
void PlatformIsUp()
{
    qInstallMessageHandler(passOn);
    for (const QString &text : std::as_const(held))
        Print(text);
    held.clear();
}

} // namespace

void ExplainMissingDisplay()
{
    passOn = qInstallMessageHandler(Hold);
    qAddPreRoutine(PlatformIsUp);
}
