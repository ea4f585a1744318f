// The floor for the first web page: a bare QWebEngineView in a program of its
// own. Prints the monotonic clock just before load and runs until it is ended.

#include "Clock.h"

#include <QApplication>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 2)
        return 2;
    QWidget window;
    window.resize(739, 489);
    window.show();
    std::printf("%lld\n", MonotonicNanoseconds());
    std::fflush(stdout);
    // Like Tessmir's browser, the view is made when the first page is asked for.
    auto *view = new QWebEngineView(&window);
    view->resize(window.size());
    view->show();
    view->load(QUrl(QString::fromLocal8Bit(argv[1])));
    return application.exec();
}
