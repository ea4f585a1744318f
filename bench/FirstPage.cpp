// Times the first web page: from the first Navigate of Tessmir's browser to
// the page's load event, against a bare QWebEngineView loading the same page,
// each in a program of its own so that both start the engine. The harness
// serves the page on 127.0.0.1; the page tells it when it has loaded.
//
// usage: tessmir-bench-firstpage PAIRS TESSMIR_PAGE BARE_PAGE

#include "Clock.h"
#include "Paired.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace {

constexpr char Page[] = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>网络电台</title></head>"
                        "<body onload=\"fetch('/loaded')\"><h1>网络电台</h1>"
                        "<p>A page of the publisher's site.</p></body></html>";

// Serves Page, and notes the time the page reports its load event.
class TPageServer : public QTcpServer {
    Q_OBJECT

public:
    TPageServer()
    {
        if (!listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen on 127.0.0.1");
        connect(this, &QTcpServer::newConnection, this, &TPageServer::Accept);
    }

    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/radio.htm").arg(serverPort()); }

signals:
    void Loaded(long long when);

private:
    void Accept()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                if (request.startsWith("GET /loaded"))
                    emit Loaded(MonotonicNanoseconds());
                const QByteArray body = request.startsWith("GET /radio.htm") ? QByteArray(Page) : QByteArray();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                              "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    }
};

struct TLoad {
    double fromNavigate;
    double fromProcessStart;
};

TLoad TimeLoad(TPageServer &server, const QString &program)
{
    QProcess process;
    long long loaded = 0;
    QEventLoop loop;
    const QMetaObject::Connection done = QObject::connect(&server, &TPageServer::Loaded, &loop, [&](long long when) {
        loaded = when;
        loop.quit();
    });
    QTimer::singleShot(90000, &loop, &QEventLoop::quit);
    const long long spawned = MonotonicNanoseconds();
    process.start(program, {server.Url()});
    loop.exec();
    QObject::disconnect(done);
    const long long started = process.readAllStandardOutput().trimmed().toLongLong();
    process.kill();
    process.waitForFinished();
    if (!loaded || !started)
        throw std::runtime_error(program.toStdString() + " did not load the page");
    return {(loaded - started) / 1e6, (loaded - spawned) / 1e6};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PAIRS TESSMIR_PAGE BARE_PAGE\n", argv[0]);
        return 2;
    }
    const QString tessmir = QString::fromLocal8Bit(argv[2]), bare = QString::fromLocal8Bit(argv[3]);
    try {
        TPageServer server;
        QList<double> program, floor, programWhole, floorWhole;
        const auto measure = [&](const QString &which, QList<double> &navigate, QList<double> &whole) {
            const TLoad load = TimeLoad(server, which);
            navigate << load.fromNavigate;
            whole << load.fromProcessStart;
        };
        // One load of each first, untimed, so that neither pays for a cold cache.
        TimeLoad(server, tessmir);
        TimeLoad(server, bare);
        Alternate(
            QString::fromLocal8Bit(argv[1]).toInt(), [&] { measure(tessmir, program, programWhole); },
            [&] { measure(bare, floor, floorWhole); });
        Report("first web page, Navigate to loaded", program, floor, "ms", 1.10);
        // The bare program loads the engine's libraries before its clock
        // starts, Tessmir only on its first Navigate: from process start,
        // both pay for everything.
        Report("first web page, start to loaded", programWhole, floorWhole, "ms", 0);
        // What a user waits for after the click, against what a user of the
        // bare program waits for after starting it.
        Report("first page: click vs bare start", program, floorWhole, "ms", 1.0);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessmir-bench-firstpage: %s\n", error.what());
        return 1;
    }
    return 0;
}

#include "FirstPage.moc"
