#include "HttpFixture.h"

#include <QTcpSocket>

THttpFixture::THttpFixture()
{
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
        }
    });
}

QString THttpFixture::Base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void THttpFixture::Answer(QTcpSocket *socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray path = words.value(1);
    requests << QString::fromLatin1(path);
    headers << request.left(request.indexOf("\r\n\r\n"));

    const auto reply = replies_.constFind(path);
    QByteArray status = "200 OK";
    TReply answer{"text/html; charset=utf-8", "", ""};
    if (reply != replies_.constEnd())
        answer = *reply;
    else
        status = "404 Not Found", answer.body = "<html><body>not here</body></html>";
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + answer.contentType +
                  "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n" + answer.extraHeaders + "\r\n");
    socket->write(answer.body);
    socket->disconnectFromHost();
}

QByteArray THttpFixture::HeaderOf(const QString &path, const QByteArray &name) const
{
    const qsizetype last = requests.lastIndexOf(path);
    if (last < 0)
        return {};
    for (const QByteArray &line : headers[last].split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
