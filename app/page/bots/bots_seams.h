#pragma once

// What the bots page opens of the bot set-up screens (app/page/wizard,
// app/page/providers): the desktop bot wizard (its add button and set-up
// banner) and the model providers section shown in its list.  They are
// bound above the screens, in app/page/bots_seams.cpp.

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
