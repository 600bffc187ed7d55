#pragma once

// The settings dialog of a bot configured on this computer: its agent tool
// among the ones found here, the model provider and model, the project
// context given to a run at its start, and the working folder.  Saving
// rewrites the bot's "config.json" and restarts it: the bot is stopped the
// way the exit request stops bots (its agent processes with it), and the
// bots are started again only when the file was rewritten.

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace orvane::app {

class AgentDetailsPage;
struct BotsTexts;

// The context field: empty gives none (the server default), a whole number
// from 1,000 to 100,000 gives that number; anything else is an error.
struct ContextTokensInput {
    std::optional<qint64> tokens;
    std::optional<QString> error;
};
ContextTokensInput readContextTokens(const QString &text, const BotsTexts &texts);

// Runs the dialog for the page's bot; nothing while the page is busy.
QCoro::Task<void> showEditSettingsDialog(QPointer<AgentDetailsPage> page);

} // namespace orvane::app
