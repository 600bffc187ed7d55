#pragma once

// Test helper: the stand-in tracker server as a real child process on a free
// loopback port, with its control endpoints for queuing faults.

#include "support/testing/project_paths.h"
#include "support/json.h"
#include "support/testing/run_task.h"

#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include <csignal>
#include <sys/prctl.h>

namespace orvane::test {

inline QString trackerServerPath()
{
    return orvane::test::binaryDir() + QStringLiteral("/tools/tracker_server/tracker_server");
}

class TrackerServerProcess {
public:
    // Starts the server with `extraArgs` (for example {"--token", "t"}) and
    // waits for its "listening on <port>" line.
    explicit TrackerServerProcess(QStringList extraArgs = {}, QString databasePath = QStringLiteral(":memory:"))
        : m_args(std::move(extraArgs)), m_databasePath(std::move(databasePath))
    {
        start();
    }

    ~TrackerServerProcess() { stop(); }

    // The server's process id (0 when it is not running).
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    void start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A test program that dies leaves no server behind.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QStringList args{"--port", "0", "--db", m_databasePath, "--enable-control"};
        args += m_args;
        m_process->start(trackerServerPath(), args);
        if (!m_process->waitForStarted(5000))
            throw std::runtime_error("tracker_server did not start: " + m_process->errorString().toStdString());
        QByteArray line;
        const bool ready = waitUntil(
            [&] {
                if (m_process->canReadLine())
                    line = m_process->readLine();
                return !line.isEmpty() || m_process->state() == QProcess::NotRunning;
            },
            10000);
        const QByteArray prefix = "listening on ";
        if (!ready || !line.startsWith(prefix))
            throw std::runtime_error("tracker_server did not report its port");
        m_port = line.mid(prefix.size()).trimmed().toUShort();
    }

    void stop()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
    }

    // Stops the process and starts it again on the same database file (a new port).
    void restart()
    {
        stop();
        start();
    }

    quint16 port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Queues faults: {"push": [...], "pull": [...]}.
    void queueFaults(const Json &faults) { control("POST", "/_control/faults", dumpCompact(faults)); }
    void reset() { control("POST", "/_control/reset", "{}"); }
    // Answers the requests held by the "hold" fault.
    void release() { control("POST", "/_control/release", "{}"); }
    void wipe() { control("POST", "/_control/wipe", "{}"); }
    Json stats() { return control("GET", "/_control/stats", {}); }
    Json requests() { return control("GET", "/_control/requests", {}); }
    // An account made without sign-in: {"token", "user"}.
    Json createAccount(const QString &email, const QString &name = QString())
    {
        Json body = Json::object();
        body["email"] = email;
        body["name"] = name;
        return control("POST", "/_control/account", dumpCompact(body));
    }
    void setConfig(const Json &config) { control("POST", "/_control/config", dumpCompact(config)); }
    void setSocketMode(const QString &mode)
    {
        Json body = Json::object();
        body["mode"] = mode;
        control("POST", "/_control/ws", dumpCompact(body));
    }
    Json socketStats() { return control("GET", "/_control/ws", {}); }
    void notify(const QByteArray &frame) { control("POST", "/_control/notify", frame); }

    // The lines the server printed after its port line, waiting up to
    // `timeoutMs` for one that contains `needle`.
    QString waitForOutput(const QString &needle, int timeoutMs = 5000)
    {
        QString found;
        waitUntil(
            [&] {
                while (m_process->canReadLine()) {
                    const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
                    m_output << line;
                    if (found.isEmpty() && line.contains(needle))
                        found = line;
                }
                return !found.isEmpty();
            },
            timeoutMs);
        return found;
    }
    const QStringList &output() const { return m_output; }

    // A raw request to the server; gives the status and the body.
    std::pair<int, QByteArray> send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                                    const QList<std::pair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(QUrl(baseUrl() + pathAndQuery));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setTransferTimeout(10000);
        QNetworkReply *reply = m_client.sendCustomRequest(request, method, body);
        runTask([](QNetworkReply *r) -> QCoro::Task<void> { co_await r; }(reply));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return {status, answer};
    }

private:
    Json control(const QByteArray &method, const QString &path, const QByteArray &body)
    {
        auto [status, answer] = send(method, path, body);
        if (status != 200)
            throw std::runtime_error("control request failed: " + answer.toStdString());
        return parseJson(answer);
    }

    QStringList m_args;
    QStringList m_output;
    QString m_databasePath;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QNetworkAccessManager m_client;
};

} // namespace orvane::test
