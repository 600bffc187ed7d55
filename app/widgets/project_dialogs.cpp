/*
 * Builds each project view, wraps it in an alert dialog of a fixed body height and opens it. The
 * view is made before the dialog that takes it, so its callback reaches the dialog through a
 * shared slot that is filled in afterwards. Both functions return the open dialog, or null when
 * the context has no AppScope.
 */
#include "app/widgets/project_dialogs.h"

#include "app/app_scope.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/project_settings.h"

#include <memory>

namespace orvane::app {

OrvaneAlertDialog *viewProject(QWidget *context, const QString &projectId, std::function<void()> onLeft)
{
    const AppLocalizations &texts = app::tr(context);
    AppScope *scope = AppScope::find(context);
    if (!scope)
        return nullptr;
    auto slot = std::make_shared<QPointer<OrvaneAlertDialog>>();
    auto *info = new ProjectInfoWidget(*scope, projectId, [slot, onLeft]() -> QCoro::Task<void> {
        if (*slot)
            (*slot)->close(1);
        if (onLeft)
            onLeft();
        co_return;
    });
    info->setFixedHeight(500);
    auto *dialog = new OrvaneAlertDialog(context, texts.aboutProject, info, true);
    *slot = dialog;
    dialog->addAction(texts.close, {});
    dialog->open();
    return dialog;
}

OrvaneAlertDialog *editProject(QWidget *context, std::optional<QString> projectId,
                               std::function<QCoro::Task<void>()> onSaved)
{
    const AppLocalizations &texts = app::tr(context);
    AppScope *scope = AppScope::find(context);
    if (!scope)
        return nullptr;
    auto slot = std::make_shared<QPointer<OrvaneAlertDialog>>();
    // Shared by the form, whose edit callback sets it, and by guardUnsavedChanges(), which gets it
    // below.
    auto dirty = std::make_shared<bool>(false);
    auto *form = new EditProjectWidget(
        *scope, projectId,
        [slot, onSaved]() -> QCoro::Task<void> {
            if (*slot)
                (*slot)->close(1);
            if (onSaved) {
                // Captures live in the closure, not in the coroutine's frame; this local copy
                // keeps the callable alive across the await.
                std::function<QCoro::Task<void>()> saved = onSaved;
                co_await saved();
            }
        },
        [dirty] { *dirty = true; });
    form->setFixedHeight(560);
    auto *dialog = new OrvaneAlertDialog(context, projectId ? texts.editProjectTitle : texts.newProject, form, true);
    *slot = dialog;
    guardUnsavedChanges(dialog, dirty, context);
    dialog->open();
    return dialog;
}

} // namespace orvane::app
