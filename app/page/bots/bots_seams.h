#pragma once

// What the bots page opens of the bot set-up screens: the desktop bot
// wizard (its add button and set-up banner) and the model providers
// section shown in its list.  They live with the set-up screens; until
// those are part of the build, bots_seams.cpp stands in for them.

#include <QCoroTask>
#include <QPointer>

class QWidget;

namespace orvane::app {

class AgentsCubit;

// Runs the desktop bot wizard over `context`'s window and reloads `cubit`
// after every change it makes.
QCoro::Task<void> showSetupWizard(QWidget *context, QPointer<AgentsCubit> cubit);
// The model providers section of the bots page; none shows nothing.
QWidget *makeProvidersSection(QWidget *parent);

} // namespace orvane::app
