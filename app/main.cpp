#include "Application.h"
#include "MissingDisplay.h"
#include "Uhelp.h"
#include "Umain.h"

#include <exception>

namespace {

int Run(char **argv)
{
    // The program reads no command line, and neither does Qt: "-reverse" or
    // "-platform" change nothing. Tests choose a platform through the
    // environment (QT_QPA_PLATFORM).
    int qtArguments = 1;
    ExplainMissingDisplay();
    TApplication application(qtArguments, argv);
    // Ties the window to its menu entry, for the desktop's task list.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessmir.Tessmir"));
    TFmain Fmain;
    TFhelp help;
    Fhelp = &help;
    Fmain.show();
    return application.exec();
}

} // namespace

int main(int, char **argv)
{
    if (!HasRoomToRun(QStringLiteral("启动 Tessmir")))
        return 1;
    // What no handler caught ends the program with its reason in Chinese,
    // cleaned up as every ending is.
    try {
        return Run(argv);
    } catch (const std::exception &error) {
        return TApplication::EndedBy(error, QStringLiteral("Tessmir"));
    }
}
