#include "Application.h"
#include "Umain.h"

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    TFmain Fmain;
    Fmain.show();
    return application.exec();
}
