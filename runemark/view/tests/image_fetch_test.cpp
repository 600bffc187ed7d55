// Network images over a loopback stand-in: the loader's manager sends the
// tracker's https URLs to a local plain-HTTP server, so the caps and the
// redirect checks run against real sockets.

#include "runemark/view/image_source.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace runemark;

namespace {

// Encodes an 8 by 6 solid green image to PNG in memory. The size is a fixed point of the test:
// CapsAndRedirects expects exactly 8 by 6 from each case that loads, so change both together.
QByteArray png()
{
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class StandInServer : public QTcpServer {
public:
    StandInServer()
    {
        // Port 0 lets the system pick a free port, which the test reads back through serverPort()
        // once it has checked isListening().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { answer(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    // Each entry in headers must bring its own line end, because Content-Length is appended right
    // after it.
    static void reply(QTcpSocket *s, const QByteArray &status, const QByteArray &headers, const QByteArray &body)
    {
        s->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
                 + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the written bytes have been sent, so the body is not cut short.
        s->disconnectFromHost();
    }
    static void answer(QTcpSocket *s)
    {
        const QByteArray request = s->readAll();
        // In "GET /ok HTTP/1.1" the second word is the path. With no second word, value(1) is
        // empty and the request ends at the 404 branch.
        const QByteArray path = request.split(' ').value(1);
        if (path == "/ok")
            reply(s, "200 OK", "Content-Type: image/png\r\n", png());
        else if (path == "/big")
            reply(s, "200 OK", "", QByteArray(4096, 'x'));
        else if (path == "/chunked") {
            // No Content-Length is sent here, so the size can't be known from the headers. The
            // eight chunks of hex 400, which is 1024 bytes, add up to 8192, against the 2048 given
            // to setLimits().
            s->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            for (int i = 0; i < 8; ++i)
                s->write("400\r\n" + QByteArray(1024, 'y') + "\r\n");
            s->write("0\r\n\r\n");
            s->disconnectFromHost();
        } else if (path == "/redirect-in")
            reply(s, "302 Found", "Location: https://files.test/ok\r\n", {});
        else if (path == "/redirect-out")
            reply(s, "302 Found", "Location: https://evil.example/ok\r\n", {});
        else if (path == "/redirect-http")
            reply(s, "302 Found", "Location: http://files.test/ok\r\n", {});
        else if (path == "/text")
            reply(s, "200 OK", "Content-Type: text/plain\r\n", "not an image");
        else if (path == "/stall")
            return;  // never answers
        else
            reply(s, "404 Not Found", "", "missing");
    }
};

// Sends https://files.test/... to the stand-in over plain HTTP.
class RewritingManager : public QNetworkAccessManager {
public:
    explicit RewritingManager(quint16 port) : port_(port) {}

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original, QIODevice *data) override
    {
        QNetworkRequest request = original;
        QUrl url = original.url();
        // Checked before the rewrite, so a request for the target of /redirect-out or
        // /redirect-http would also fail here if it got as far as this manager.
        EXPECT_EQ(url.scheme(), "https");
        EXPECT_EQ(url.host(), "files.test");
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(port_);
        request.setUrl(url);
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    quint16 port_;
};

TEST(ImageFetchTest, CapsAndRedirects)
{
    StandInServer server;
    ASSERT_TRUE(server.isListening());
    RewritingManager manager(server.serverPort());
    // The loader is one shared instance, so what is set here would carry over into later tests.
    // The last lines undo it, and they must run before the local manager is destroyed.
    ImageLoader &loader = ImageLoader::instance();
    loader.setNetworkAccessManager(&manager);
    loader.setPolicy({{QStringLiteral("files.test")}});
    loader.setLimits({2048, 2000, 500});
    struct Case {
        const char *path;
        bool loaded;
    };
    const Case cases[] = {
        {"/ok", true},           {"/big", false},         {"/chunked", false},     {"/redirect-in", true},
        {"/redirect-out", false}, {"/redirect-http", false}, {"/text", false},     {"/stall", false},
        {"/missing", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto fetch = loader.fetch(QUrl(QStringLiteral("https://files.test") + QString::fromUtf8(c.path)));
        // The server lives in this same thread, so it can answer only while qWaitFor runs the
        // event loop. For /stall no answer comes, and the loader has to give up by itself within
        // the 5000 ms.
        if (!fetch->done()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return fetch->done(); }, 5000));
        }
        EXPECT_EQ(!fetch->image().isNull(), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(fetch->image().size(), QSize(8, 6));
        }
    }
    loader.setLimits({});
    loader.setPolicy({});
    loader.setNetworkAccessManager(nullptr);
}

} // namespace
