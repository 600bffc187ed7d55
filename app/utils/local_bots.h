#pragma once

// Which bot configuration of this computer belongs to which bot of the
// account (the bots and the logs screens).

#include "_shared/model.h"
#include "agent/agent_config.h"

#include <optional>
#include <vector>

namespace orvane::app {

// Whether the configuration belongs to the bot: a local one by member id,
// any other by its e-mail (folder name and the bot mail domain).
bool botMatches(const agent::MacBot &bot, const OrvaneUser &user);
// The first configuration of the bot, or none.
std::optional<agent::MacBot> botOf(const AgentView &agent, const std::vector<agent::MacBot> &bots);

} // namespace orvane::app
