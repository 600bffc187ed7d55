#pragma once

// Test helpers of the agent runtime: the stand-in model service as a child
// process, the stand-in tool program, the pinned real tools, and a HOME of
// the test's own.

#include "support/json.h"
#include "support/testing/project_paths.h"
#include "support/testing/run_task.h"

#include <QByteArray>
#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace orvane::test {

inline QString agentStandinPath() { return binaryDir() + QStringLiteral("/tools/agent_standin/agent_standin"); }
inline QString modelServicePath() { return binaryDir() + QStringLiteral("/tools/model_service/model_service"); }

// A pinned agent tool from tools/agent_tools, or an empty text when
// scripts/install-deps has not installed them.
inline QString realToolPath(const QString &name)
{
    const QString path = sourceDir() + QStringLiteral("/tools/agent_tools/node_modules/.bin/") + name;
    return QFileInfo(path).isExecutable() ? path : QString();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Points HOME (and XDG_DATA_HOME) at a temporary folder for the life of the
// object, restoring both afterwards.
class TemporaryHome {
public:
    TemporaryHome()
        : m_oldHome(qgetenv("HOME")), m_hadHome(qEnvironmentVariableIsSet("HOME")),
          m_oldData(qgetenv("XDG_DATA_HOME")), m_hadData(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        qputenv("HOME", m_dir.path().toUtf8());
        qunsetenv("XDG_DATA_HOME");
    }
    ~TemporaryHome()
    {
        m_hadHome ? qputenv("HOME", m_oldHome) : qunsetenv("HOME");
        m_hadData ? qputenv("XDG_DATA_HOME", m_oldData) : qunsetenv("XDG_DATA_HOME");
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    bool m_hadHome;
    QByteArray m_oldData;
    bool m_hadData;
};

// The stand-in model service on a free loopback port, with a scenario.
class ModelServiceProcess {
public:
    explicit ModelServiceProcess(const Json &scenario)
    {
        const QString scenarioPath = m_dir.path() + QStringLiteral("/scenario.json");
        writeFile(scenarioPath, dumpPretty(scenario));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(modelServicePath(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scenario"), scenarioPath});
        if (!m_process.waitForStarted(5000))
            throw std::runtime_error("model_service did not start");
        QByteArray line;
        waitUntil([&] {
            if (m_process.canReadLine())
                line = m_process.readLine();
            return !line.isEmpty() || m_process.state() == QProcess::NotRunning;
        }, 10000);
        if (!line.startsWith("listening on "))
            throw std::runtime_error("model_service did not report its port");
        m_port = line.mid(13).trimmed().toUShort();
    }
    ~ModelServiceProcess()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Every model request the service has answered so far.
    Json requests()
    {
        QNetworkRequest request(QUrl(baseUrl() + QStringLiteral("/_control/requests")));
        std::unique_ptr<QNetworkReply> reply(m_client.get(request));
        runTask([](QNetworkReply *r) -> QCoro::Task<void> { co_await r; }(reply.get()));
        return parseJson(reply->readAll());
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QNetworkAccessManager m_client;
};

} // namespace orvane::test
