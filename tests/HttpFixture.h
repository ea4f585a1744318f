#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QTcpServer>

// A small HTTP server on 127.0.0.1 for the web tests: it answers each path
// from its table (404 otherwise), forbids caching so every load reaches it,
// and records the paths asked for.
class THttpFixture : public QObject {
public:
    struct TReply {
        QByteArray contentType;
        QByteArray body;
        QByteArray extraHeaders;
    };

    THttpFixture();
    QString Base() const;
    void Serve(const QByteArray &path, TReply reply) { replies_.insert(path, std::move(reply)); }
    int Count(const QString &path) const { return requests.count(path); }
    // The value of header name in the last request for path.
    QByteArray HeaderOf(const QString &path, const QByteArray &name) const;

    QStringList requests;
    // The header block of each request, beside requests.
    QList<QByteArray> headers;

private:
    void Answer(QTcpSocket *socket);

    QTcpServer server_;
    QMap<QByteArray, TReply> replies_;
};
