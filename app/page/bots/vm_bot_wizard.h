#pragma once

// The set-up of a bot that lives on a separate machine (a server or VM)
// with its own copy of the bot daemon: the bot member is created, the
// server issues its synchronisation token, and a ready-made configuration
// is shown for the user to copy onto that machine.  Nothing is written on
// this computer.
//
// The token is asked for only once the new member has reached the server:
// with the local client the member exists only in the replica until it is
// pushed, so the sync is poked and awaited first.  The token is masked in
// the shown configuration; the copy carries it and its toast says so.

#include "support/json.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

class QWidget;

namespace orvane::app {

class AgentsCubit;
class OrvaneAlertDialog;

// {"server", "token", "memberId", "name" (left out when blank)}.
Json vmAgentConfig(const QString &server, const QString &token, const QString &memberId, const QString &name);
// The configuration as two-space-indented text.
QString vmAgentConfigText(const Json &config);

QCoro::Task<void> showVmBotWizard(QWidget *context, QPointer<AgentsCubit> cubit);
// The dialog with the ready configuration (the token masked, copied whole).
OrvaneAlertDialog *showVmConfigDialog(QWidget *context, const QString &server, const QString &token,
                                      const QString &memberId, const QString &name);

} // namespace orvane::app
