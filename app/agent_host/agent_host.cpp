/*
 * Builds the process-wide set of agent services and wires them to the application. The constructor
 * makes the D-Bus adapters first, then the keep-awake service that borrows them, then the device
 * hub, and last the agent service, which borrows both of these. The application's side is passed
 * in as callbacks, and attachments reach the bots through a fetcher that turns an exception into
 * an empty result.
 */
#include "app/agent_host/agent_host.h"

#include "app/local/app_log.h"
#include "app/local/attachment_service.h"
#include "app/local/local_mode.h"
#include "app/local/preferences.h"
#include "app/local/sync_service.h"

namespace orvane::agent_host {

QCoro::Task<std::optional<QString>> EmbedAttachmentFetcher::localFile(AttachmentView attachment)
{
    try {
        QCoro::Task<std::optional<QString>> copy = AttachmentService::instance().localCopy(attachment);
        co_return co_await std::move(copy);
    } catch (...) {
        co_return std::nullopt;
    }
}

AgentHost &AgentHost::instance()
{
    // Built once, on the first call, and not deleted, so no destructor of these services runs
    // during static teardown.
    static AgentHost *host = new AgentHost();
    return *host;
}

AgentHost::AgentHost()
{
    m_keepAwake = std::make_unique<LogindKeepAwake>(QDBusConnection::systemBus());
    m_power = std::make_unique<LinuxPowerReadings>(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    CaffeineService::Options caffeine;
    caffeine.keepAwake = m_keepAwake.get();
    caffeine.power = m_power.get();
    caffeine.marker = [](bool setByThisProgram) {
        // A failed preference write is dropped here so that it does not break the keep-awake
        // change that caused it.
        try {
            preferences().setBool(kCaffeineSetByThisProgramKey, setByThisProgram);
        } catch (...) {
        }
    };
    m_caffeine = std::make_unique<CaffeineService>(caffeine);

    DeviceHub::Inputs hub;
    // Replica and client are looked up at each call, so the hub works with whatever local mode has
    // at that moment.
    hub.replica = [] { return LocalMode::replica(); };
    hub.client = [] { return LocalMode::client(); };
    hub.caffeine = m_caffeine.get();
    hub.power = m_power.get();
    hub.pokeSync = [] { SyncService::instance().poke(); };
    hub.uncaught = [](const QString &error) { AppLog::instance().add(QStringLiteral("💥 вне фреймворка: ") + error); };
    m_hub = std::make_unique<DeviceHub>(hub);

    AgentServiceInputs agents;
    agents.replica = [] { return LocalMode::replica(); };
    agents.client = [] { return LocalMode::client(); };
    agents.bootstrapping = [] { return LocalMode::bootstrapping(); };
    agents.caffeine = m_caffeine.get();
    agents.hub = m_hub.get();
    agents.fetcher = std::make_shared<EmbedAttachmentFetcher>();
    agents.notify = [](const QString &title, const QString &body) {
        notifyDesktop(QDBusConnection::sessionBus(), title, body);
    };
    m_agents = std::make_unique<AgentService>(agents);
}

} // namespace orvane::agent_host
