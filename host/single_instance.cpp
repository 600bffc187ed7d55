/*
 * Lets the first start own a local socket and later starts pass their links to it. claim first
 * tries to connect as a client: success means another start is running, so it sends the links and
 * returns false; otherwise it becomes the server. accept collects each sender's bytes until an end
 * line, the byte limit or a disconnect, and then emits activated once for that connection.
 */
#include "host/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace orvane::host {

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    m_path = QDir(folder).filePath(name);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(const QStringList &links)
{
    {
        QLocalSocket socket;
        socket.connectToServer(m_path);
        if (socket.waitForConnected(500)) {
            QByteArray message;
            // Each link takes one line, so a newline inside it becomes a space and cannot split it
            // in two. Links "/a" and "/b" travel as "/a\n/b\nend\n", an empty list as just
            // "end\n".
            for (const QString &link : links.mid(0, kMaxLinks))
                message += link.toUtf8().replace('\n', ' ') + '\n';
            message += "end\n";
            // The cut can remove the end line; the receiver then finishes because it has reached
            // the same kMaxBytes.
            socket.write(message.left(kMaxBytes));
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket file left by a crashed run is stale.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    // Must be set before listen, which applies the access rights when it creates the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path))
        return true; // runs without the hand-over
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto received = std::make_shared<QByteArray>();
        QPointer<SingleInstance> self(this);
        auto finish = [self, socket, received] {
            // finish is reached from both readyRead and disconnected, and its own
            // disconnectFromServer can trigger the latter. The flag, set before anything is
            // emitted, keeps activated to one emission per connection.
            if (!socket->property("done").toBool()) {
                socket->setProperty("done", true);
                QStringList links;
                const QList<QByteArray> lines = received->split('\n');
                for (const QByteArray &line : lines) {
                    if (line == "end" || links.size() >= kMaxLinks)
                        break;
                    if (!line.isEmpty())
                        links << QString::fromUtf8(line);
                }
                if (self)
                    emit self->activated(links);
                socket->disconnectFromServer();
            }
        };
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received, finish] {
            received->append(socket->read(kMaxBytes - received->size()));
            if (received->endsWith("end\n") || received->contains("\nend\n") || received->startsWith("end\n") ||
                received->size() >= kMaxBytes)
                finish();
        });
        // A sender that leaves without an end line is still heard with what it sent. The
        // deleteLater connected earlier is deferred, so the socket is still alive here.
        connect(socket, &QLocalSocket::disconnected, socket, finish);
    }
}

} // namespace orvane::host
