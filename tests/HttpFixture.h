#pragma once

// The web tests' own web server, so that no test reaches the network.

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QTcpServer>

#include <memory>

// A small HTTP server on 127.0.0.1 for the web tests: it answers each path
// from its table (404 otherwise), forbids caching so every load reaches it,
// and records the paths asked for. Given a certificate and key, it speaks
// HTTPS instead.
class THttpFixture : public QObject {
public:
    struct TReply {
        QByteArray contentType;
        QByteArray body;
        QByteArray extraHeaders;
        // When set, the Authorization header the path wants ("Basic ...");
        // a request without it is refused with 401 and a page of the server's own.
        QByteArray authorization = {};
    };

    THttpFixture();
    THttpFixture(const QString &certificate, const QString &key);
    ~THttpFixture() override;
    QString Base() const;
    void Serve(const QByteArray &path, TReply reply) { replies_.insert(path, std::move(reply)); }
    int Count(const QString &path) const { return requests.count(path); }
    // The value of header name in the last request for path.
    QByteArray HeaderOf(const QString &path, const QByteArray &name) const;

    QStringList requests;
    // The header block of each request, beside requests.
    QList<QByteArray> headers;

private:
    void Listen();
    void Answer(QTcpSocket *socket);

    std::unique_ptr<QTcpServer> server_;
    QString scheme_ = QStringLiteral("http");
    QMap<QByteArray, TReply> replies_;
};
