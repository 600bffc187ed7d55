/*
 * Shows a project's name and members in one dialog, and creates or edits a project in another.
 * Both functions build and open their dialog at once and return it, while the API calls run in
 * launched coroutines that outlive the function. Since a dialog can go away during such a call,
 * the coroutines hold its widgets in QPointers and test them after each await before touching
 * them. A failed info load or save appears as text inside the dialog.
 */
#include "app/page/projects/project_dialogs.h"

#include "_shared/orvane_api.h"
#include "app/app_scope.h"
#include "app/router/navigation.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace orvane::app {

namespace {

// Replaces the box's progress bar with the project's details or the error text. The arguments are
// taken by value because the coroutine's frame must own them: viewProject has returned by the time
// an answer comes.
QCoro::Task<void> fillInfo(QPointer<QWidget> box, AppScope *scope, QString projectId)
{
    if (!scope)
        co_return;
    Project project;
    QString failure;
    try {
        OrvaneApi &api = orvane(*scope);
        project = co_await api.getProject(projectId);
    } catch (...) {
        // Kept as text, since nothing may be shown before the box is known to exist still; an
        // empty text below means the load succeeded.
        failure = errorText(std::current_exception());
    }
    if (!box)
        co_return;
    // The cast relies on viewProject having given the box a QVBoxLayout.
    auto *column = static_cast<QVBoxLayout *>(box->layout());
    // A layout does not own its widgets, so each item taken out needs both deletes: the widget's
    // and the item's own.
    while (QLayoutItem *item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const OrvaneThemeColors colors = OrvaneThemeColors::of(box);
    if (!failure.isEmpty()) {
        column->addWidget(dialogText(box, failure));
        co_return;
    }
    auto *name = new QLabel(project.view.data.key + QStringLiteral(": ") + project.view.data.name, box);
    name->setObjectName(QStringLiteral("projectInfoName"));
    name->setWordWrap(true);
    name->setFont(sizedFont(name->font(), 16, QFont::DemiBold));
    setTextColor(name, colors.textStrong);
    column->addWidget(name);
    for (const UserRole &role : project.roles) {
        auto *line = new QLabel(displayName(role.user) + QStringLiteral(" · ") + roleName(role.roleType), box);
        line->setFont(sizedFont(line->font(), 14));
        setTextColor(line, colors.textBody);
        column->addWidget(line);
    }
    column->addStretch(1);
}

} // namespace

OrvaneAlertDialog *viewProject(QWidget *context, const QString &projectId, std::function<void()> onLeft)
{
    Q_UNUSED(onLeft); // leaving a project belongs to the full project information
    const AppLocalizations &texts = app::tr(context);
    auto *box = new QWidget(context);
    box->setObjectName(QStringLiteral("projectInfo"));
    box->setFixedHeight(500);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    // Stands in until fillInfo empties the layout.
    column->addWidget(new OrvaneProgress(std::nullopt, 4, box));
    auto *dialog = new OrvaneAlertDialog(context, texts.aboutProject, box, true);
    dialog->addAction(texts.close, {});
    dialog->open();
    launch(fillInfo(box, AppScope::find(context), projectId));
    return dialog;
}

// With a project id the form edits that project, without one it creates a new one. onSaved is
// awaited after a successful save; it may be empty.
OrvaneAlertDialog *editProject(QWidget *context, std::optional<QString> projectId,
                               std::function<QCoro::Task<void>()> onSaved)
{
    const AppLocalizations &texts = app::tr(context);
    AppScope *scope = AppScope::find(context);
    auto *form = new QWidget(context);
    form->setObjectName(QStringLiteral("projectForm"));
    form->setFixedHeight(500);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *key = new QLineEdit(form);
    key->setObjectName(QStringLiteral("projectKeyField"));
    key->setPlaceholderText(texts.projectKeyHint);
    auto *name = new QLineEdit(form);
    name->setObjectName(QStringLiteral("projectNameField"));
    name->setPlaceholderText(texts.projectNameHint);
    auto *error = new QLabel(form);
    error->setWordWrap(true);
    setTextColor(error, OrvaneThemeColors::of(context).errorText);
    error->hide();
    column->addWidget(key);
    column->addWidget(name);
    column->addWidget(error);
    column->addStretch(1);
    auto *save = new QPushButton(texts.save, form);
    save->setObjectName(QStringLiteral("saveProjectButton"));
    accentButtonStyle(save);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(save);
    column->addLayout(row);

    auto *dialog = new OrvaneAlertDialog(context, projectId ? texts.editProjectTitle : texts.newProject, form, true);
    // Shared between both fields' handlers and the guard on closing, all of which outlive this
    // function.
    auto dirty = std::make_shared<bool>(false);
    // textEdited fires for the user's typing but not for setText, so filling the form from the API
    // below does not count as an unsaved change.
    QObject::connect(key, &QLineEdit::textEdited, form, [dirty] { *dirty = true; });
    QObject::connect(name, &QLineEdit::textEdited, form, [dirty] { *dirty = true; });
    QPointer<OrvaneAlertDialog> guarded(dialog);
    guardUnsavedChanges(dialog, dirty, context);
    if (projectId && scope) {
        // The lambda has parameters instead of captures: its closure object dies at the end of
        // this statement, while parameters are copied into the coroutine's frame and survive the
        // await.
        launch([](QPointer<QLineEdit> key, QPointer<QLineEdit> name, AppScope *scope,
                  QString id) -> QCoro::Task<void> {
            OrvaneApi &api = orvane(*scope);
            const Project project = co_await api.getProject(id);
            if (key && name) {
                key->setText(project.view.data.key);
                name->setText(project.view.data.name);
            }
        }(key, name, scope, *projectId));
    }
    // Captures by value, as the locals are gone when the click comes. With the form as context,
    // the connection ends with the form, whose child the error label is.
    QObject::connect(save, &QPushButton::clicked, form, [=] {
        if (!scope)
            return;
        ProjectData data;
        // Typing " ab " sends "AB"; the name is trimmed too but keeps its case.
        data.data.key = key->text().trimmed().toUpper();
        data.data.name = name->text().trimmed();
        QPointer<QLabel> errorLabel(error);
        // State is passed as parameters here too, for the same reason as in the load above.
        launch([](AppScope *scope, ProjectData data, std::optional<QString> projectId,
                  QPointer<OrvaneAlertDialog> dialog, QPointer<QLabel> errorLabel,
                  std::function<QCoro::Task<void>()> onSaved) -> QCoro::Task<void> {
            try {
                OrvaneApi &api = orvane(*scope);
                if (projectId)
                    co_await api.editProject(*projectId, data);
                else
                    co_await api.createProject(data);
            } catch (...) {
                // On failure the dialog stays open with the typed values, and returning here skips
                // both the close and onSaved.
                if (errorLabel) {
                    errorLabel->setText(errorText(std::current_exception()));
                    errorLabel->show();
                }
                co_return;
            }
            // The save has succeeded by now, so onSaved runs even if the dialog is already gone.
            if (dialog)
                dialog->close(1);
            if (onSaved)
                co_await onSaved();
        }(scope, data, projectId, guarded, errorLabel, onSaved));
    });
    dialog->open();
    return dialog;
}

} // namespace orvane::app
