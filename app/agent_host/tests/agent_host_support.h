#pragma once

// Test support of the agent host: fake platform parts (keep-awake switch
// and power readings with what was asked of them), and bot folders with
// local configurations over the replica of McpReplicaFixture.

#include "agent/tests/daemon_test_support.h"
#include "app/agent_host/agent_service.h"
#include "app/agent_host/platform.h"

#include <QDir>
#include <QFile>

namespace orvane::agent_host::test {

class FakeSwitch final : public KeepAwakeSwitch {
public:
    bool on = false;
    bool refuse = false;
    // What isOn answers (the switch's own state unless set).
    std::optional<std::optional<bool>> reading;
    std::vector<bool> sets;
    QCoro::Task<bool> set(bool value) override
    {
        sets.push_back(value);
        if (refuse)
            co_return false;
        on = value;
        co_return true;
    }
    QCoro::Task<std::optional<bool>> isOn() override
    {
        if (reading)
            co_return *reading;
        co_return on;
    }
};

class FakePower final : public PowerReadings {
public:
    std::optional<bool> lid = false;
    std::optional<int> limit = 100;
    std::optional<int> battery = 87;
    int blanks = 0;
    QCoro::Task<std::optional<bool>> lidClosed() override { co_return lid; }
    QCoro::Task<std::optional<int>> speedLimit() override { co_return limit; }
    QCoro::Task<std::optional<int>> batteryPercent() override { co_return battery; }
    void blankDisplay() override { ++blanks; }
};

inline QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A bot folder under `agents` with a local configuration of `object`.
inline QString writeBot(const QString &agents, const QString &folder, const QByteArray &text)
{
    QDir().mkpath(agents + QLatin1Char('/') + folder);
    const QString path = agents + QLatin1Char('/') + folder + QStringLiteral("/config.json");
    orvane::test::writeFile(path, text);
    return path;
}

inline QByteArray localConfig(const QString &memberId, const QString &workdir, const QString &extra = {})
{
    return QStringLiteral(R"({"server":"local","memberId":"%1","runner":"claude","runnerPath":"%2","workdir":"%3"%4})")
        .arg(memberId, orvane::test::agentStandinPath(), workdir, extra)
        .toUtf8();
}

} // namespace orvane::agent_host::test
