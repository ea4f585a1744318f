#include "Application.h"
#include "Uhelp.h"
#include "Umain.h"

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    // Ties the window to its menu entry, for the desktop's task list.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tessmir.Tessmir"));
    TFmain Fmain;
    TFhelp help;
    Fhelp = &help;
    Fmain.show();
    return application.exec();
}
