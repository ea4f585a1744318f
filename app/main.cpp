#include "Application.h"
#include "MissingDisplay.h"
#include "Uhelp.h"
#include "Umain.h"

int main(int, char **argv)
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
