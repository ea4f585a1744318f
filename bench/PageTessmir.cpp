// One first web page in Tessmir's own browser, which loads the engine module
// on its first Navigate. Prints the monotonic clock just before Navigate and
// runs until it is ended.

#include "Application.h"
#include "Clock.h"
#include "WebBrowser.h"

#include <cstdio>

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    if (argc != 2)
        return 2;
    QWidget window;
    window.resize(739, 489);
    TWebBrowser browser(&window);
    browser.resize(window.size());
    window.show();
    std::printf("%lld\n", MonotonicNanoseconds());
    std::fflush(stdout);
    browser.Navigate(QString::fromLocal8Bit(argv[1]));
    return application.exec();
}
