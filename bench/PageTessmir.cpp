// One first web page in Tessmir's own browser, which loads the engine module
// on its first Navigate. Prints the monotonic clock just before Navigate and
// runs until it is ended.

#include "Application.h"
#include "WebBrowser.h"

#include <cstdio>
#include <ctime>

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
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    browser.Navigate(QString::fromLocal8Bit(argv[1]));
    return application.exec();
}
