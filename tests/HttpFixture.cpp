/*
 * Runs a loopback HTTP or HTTPS server inside the test's own event loop. Both constructors end in
 * Listen, which hands every accepted socket to Answer. Answer collects one request, records it,
 * looks its path up in the table and closes the connection after the reply. The recorded requests
 * and headers share their indexes, and HeaderOf depends on that.
 */
#include "HttpFixture.h"

#include "TestFiles.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

THttpFixture::THttpFixture()
    : server_(std::make_unique<QTcpServer>())
{
    Listen();
}

THttpFixture::THttpFixture(const QString &certificate, const QString &key)
    : scheme_(QStringLiteral("https"))
{
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(ReadFile(certificate)));
    configuration.setPrivateKey(QSslKey(ReadFile(key), QSsl::Rsa));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    server_ = std::move(server);
    Listen();
}

THttpFixture::~THttpFixture() = default;

void THttpFixture::Listen()
{
    // No port is given, so the system picks a free one, which Base reads back.
    server_->listen(QHostAddress::LocalHost);
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = server_->nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
        }
    });
}

QString THttpFixture::Base() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme_).arg(server_->serverPort());
}

void THttpFixture::Answer(QTcpSocket *socket)
{
    // A request may arrive in several pieces; they gather in a property of the socket until the
    // blank line that ends the headers.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    // "GET /a?b=1 HTTP/1.1" gives "/a?b=1": the query is part of the key.
    const QByteArray path = words.value(1);
    // Recorded before the authorization check, since HeaderOf must find this very request as the
    // last one for its path.
    requests << QString::fromLatin1(path);
    headers << request.left(request.indexOf("\r\n\r\n"));

    const auto reply = replies_.constFind(path);
    QByteArray status = "200 OK";
    TReply answer{"text/html; charset=utf-8", "", ""};
    if (reply != replies_.constEnd())
        answer = *reply;
    else
        status = "404 Not Found", answer.body = "<html><body>not here</body></html>";
    if (!answer.authorization.isEmpty() && HeaderOf(QString::fromLatin1(path), "Authorization") != answer.authorization) {
        status = "401 Unauthorized";
        answer.body = "<html><head><title>401</title></head><body><h1>401 members only</h1></body></html>";
        answer.extraHeaders += "WWW-Authenticate: Basic realm=\"Tessmir members\"\r\n";
    }
    // The extra headers run straight into the closing blank line, so each must bring its own line
    // end.
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + answer.contentType +
                  "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n" + answer.extraHeaders + "\r\n");
    socket->write(answer.body);
    // Bytes still waiting are sent before the socket closes; its disconnected signal then deletes
    // it.
    socket->disconnectFromHost();
}

QByteArray THttpFixture::HeaderOf(const QString &path, const QByteArray &name) const
{
    const qsizetype last = requests.lastIndexOf(path);
    if (last < 0)
        return {};
    // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
    for (const QByteArray &line : headers[last].split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
