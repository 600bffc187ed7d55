// Stand-ins for the bot set-up screens until they are part of the build.

#include "app/page/bots/bots_seams.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/bots_texts.h"
#include "app/widgets/dialogs.h"

namespace orvane::app {

QCoro::Task<void> showSetupWizard(QWidget *context, QPointer<AgentsCubit>)
{
    if (context)
        alert(context, botsTr(context).setUpBot, app::tr(context).screenComingSoon);
    co_return;
}

QWidget *makeProvidersSection(QWidget *)
{
    return nullptr;
}

} // namespace orvane::app
