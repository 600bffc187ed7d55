// The bots page's way into the desktop bot wizard and the model providers
// section.

#include "app/page/bots/bots_seams.h"

#include "app/app_scope.h"
#include "app/page/bots/agents_cubit.h"
#include "app/page/providers/providers_section.h"
#include "app/page/wizard/bot_setup_wizard.h"
#include "app/utils/uncaught.h"

namespace orvane::app {

namespace {

// Started detached by the wizard's reload callback, where nobody awaits the result, so a failed
// fetch is swallowed here. The guarded pointer turns a reload after the cubit's destruction into a
// no-op.
QCoro::Task<void> reloadQuietly(QPointer<AgentsCubit> cubit)
{
    try {
        if (cubit)
            co_await cubit->fetch();
    } catch (...) {
    }
}

} // namespace

QCoro::Task<void> showSetupWizard(QWidget *context, QPointer<AgentsCubit> cubit)
{
    if (!context)
        co_return;
    BotSetupWizardOptions options;
    options.reload = [cubit] { launch(reloadQuietly(cubit)); };
    if (AppScope *scope = AppScope::find(context))
        options.io = scope->services().hostIo;
    // Passing the options object selects the wizard's own overload, so this is not a recursive
    // call. Without a scope, options.io keeps its default.
    QCoro::Task<void> running = showSetupWizard(context, std::move(options));
    co_await std::move(running);
}

QWidget *makeProvidersSection(QWidget *parent)
{
    auto *section = new ProvidersSection(parent);
    section->setObjectName(QStringLiteral("providersSection"));
    return section;
}

} // namespace orvane::app
