// The memory the web pages hold: the proportional set size (PSS) of the whole
// process tree (Tessmir and the engine's processes) after showing one web
// page, against the same after visiting all six and returning to the pack
// page. A hidden page keeps no renderer, so the second may be at most 1.2
// times the first. Also counts the renderers alive at each step.
//
// usage: tessmir-bench-pagememory

#include "Application.h"
#include "Paired.h"
#include "Umain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace {

// Six pages of a few paragraphs each, as the publisher's would be.
class TSite : public QTcpServer {
public:
    TSite()
    {
        if (!listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen on 127.0.0.1");
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray path = socket->readAll().split(' ').value(1);
                    QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + path +
                                      "</title></head><body><h1>" + path + "</h1>";
                    for (int i = 0; i < 200; ++i)
                        body += "<p>第 " + QByteArray::number(i) + " 段：爱情表情、彩铃和网络电台。</p>";
                    body += "</body></html>";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
};

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct TProcess {
    int pid;
    int parent;
};

// This process and every process below it, parents first.
QList<TProcess> Tree()
{
    std::multimap<int, int> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        // The parent is the fourth field, after the name in parentheses.
        const QByteArray stat = Read(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        children.emplace(fields.value(1).toInt(), pid);
    }
    QList<TProcess> tree{{int(::getpid()), 0}};
    for (qsizetype i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i].pid);
        for (auto it = first; it != last; ++it)
            tree << TProcess{it->second, tree[i].pid};
    }
    return tree;
}

double TreePssMegabytes()
{
    double kilobytes = 0;
    for (const TProcess &process : Tree()) {
        for (const QByteArray &line : Read(QStringLiteral("/proc/%1/smaps_rollup").arg(process.pid)).split('\n'))
            if (line.startsWith("Pss:"))
                kilobytes += line.mid(4).trimmed().split(' ').value(0).toDouble();
    }
    return kilobytes / 1024;
}

// The engine's renderers are forked by its zygote and keep the zygote's
// command line: a renderer is an engine process whose parent is one too.
int Renderers()
{
    const QList<TProcess> tree = Tree();
    const auto engine = [](int pid) {
        return Read(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("QtWebEngineProcess");
    };
    int count = 0;
    for (const TProcess &process : tree)
        count += process.parent != int(::getpid()) && process.parent != 0 && engine(process.pid) &&
                 engine(process.parent);
    return count;
}

void Wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Shows page index and waits for its view to finish loading.
void ShowAndLoad(TFmain &window, QTabWidget *pages, int index)
{
    pages->setCurrentIndex(index);
    auto *view = pages->currentWidget()->findChild<QWebEngineView *>();
    if (!view)
        throw std::runtime_error("a web page has no view");
    QEventLoop loop;
    QObject::connect(view, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    (void)window;
}

// Lets the engine's processes settle: renderers that ended are gone, and
// what remains has been touched.
double SettledPss()
{
    Wait(1500);
    return TreePssMegabytes();
}

} // namespace

int main(int argc, char **argv)
{
    TApplication application(argc, argv);
    try {
        TSite site;
        QTemporaryDir install;
        TDesktop desktop;
        desktop.SystemDirectory = [&install] { return install.path(); };
        desktop.Open = [](const QString &, const TOpenRefused &) {};
        TFmain window(desktop, {site.Base(), site.Base() + QStringLiteral("/search/")});
        window.show();
        auto *pages = window.findChild<QTabWidget *>(QStringLiteral("PageControl1"));

        ShowAndLoad(window, pages, 1);
        const double one = SettledPss();
        std::printf("after one page: %.1f MiB, %d renderer(s)\n", one, Renderers());
        int most = Renderers();
        for (int index = 2; index < pages->count(); ++index) {
            ShowAndLoad(window, pages, index);
            most = qMax(most, Renderers());
        }
        pages->setCurrentIndex(0);
        const double all = SettledPss();
        std::printf("after six pages and back: %.1f MiB, %d renderer(s); at most %d at a time\n", all,
                    Renderers(), most);
        PrintRatio("PSS, six pages and back vs one page", all, one, "MiB", 1.2);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-bench-pagememory: %s\n", error.what());
        return 1;
    }
    return 0;
}
