#pragma once

// The agent host of this process: the keep-awake service over logind, the
// device hub and the agent service, bound to local mode, the sync service,
// the attachment service, the preferences and the application log.  Made at
// first use; the application's bindings hand its parts to the interfaces
// the start-up, sign-in and host channel use.

#include "app/agent_host/agent_service.h"
#include "app/agent_host/caffeine_service.h"
#include "app/agent_host/device_hub.h"
#include "app/agent_host/linux_platform.h"

#include <memory>

namespace orvane::agent_host {

// Preference the host's quit path reads: the system-wide keep-awake setting
// is on because this program set it.
inline const QString kCaffeineSetByThisProgramKey = QStringLiteral("orvane.caffeine.setByThisProgram");

// The daemon's attachment files for bots hosted here: the attachment
// service's local copy (downloaded when missing); none on any failure.
class EmbedAttachmentFetcher final : public agent::AttachmentFetcher {
public:
    QCoro::Task<std::optional<QString>> localFile(AttachmentView attachment) override;
};

class AgentHost {
public:
    static AgentHost &instance();

    CaffeineService &caffeine() { return *m_caffeine; }
    DeviceHub &hub() { return *m_hub; }
    AgentService &agents() { return *m_agents; }

private:
    AgentHost();

    std::unique_ptr<LogindKeepAwake> m_keepAwake;
    std::unique_ptr<LinuxPowerReadings> m_power;
    std::unique_ptr<CaffeineService> m_caffeine;
    std::unique_ptr<DeviceHub> m_hub;
    std::unique_ptr<AgentService> m_agents;
};

} // namespace orvane::agent_host
