/*
 * Pairs account bots with configurations by scanning in list order.
 */
#include "app/utils/local_bots.h"

namespace orvane::app {

bool botMatches(const agent::MacBot &bot, const OrvaneUser &user)
{
    // A local bot without a member id matches nobody; its e-mail is not tried.
    if (bot.isLocal)
        return bot.memberId && *bot.memberId == user.id;
    return bot.email() == user.email;
}

std::optional<agent::MacBot> botOf(const AgentView &agent, const std::vector<agent::MacBot> &bots)
{
    for (const agent::MacBot &bot : bots)
        if (botMatches(bot, agent.user))
            return bot;
    return std::nullopt;
}

} // namespace orvane::app
