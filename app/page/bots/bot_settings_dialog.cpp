/*
 * Lets the user change how an existing bot runs: which runner starts it, its model and provider,
 * its context budget and its working folder. The main coroutine gathers the available runners and
 * providers behind a progress dialog, then builds the edit form around one shared draft that the
 * form's handlers write into. Nothing touches the bot's configuration until the form closes with
 * the save result. After that the file is rewritten, the bots are restarted and the page is
 * refreshed, in that order. Since the page can vanish at a suspension, it is held by a guarded
 * pointer and tested again before further use.
 */
#include "app/page/bots/bot_settings_dialog.h"

#include "app/agent_host/host_io.h"
#include "app/app_scope.h"
#include "app/l10n/bots_texts.h"
#include "app/page/bots/agent_details_page.h"
#include "app/page/bots/agents_cubit.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/progress.h"
#include "app/widgets/provider_model_picker.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QButtonGroup>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace orvane::app {

// Blank text is valid and yields neither value nor error, which the caller later turns into a
// reset. For example, " 20000 " gives 20000, "12k" gives the not-a-number error and "999" gives
// the range error.
ContextTokensInput readContextTokens(const QString &text, const BotsTexts &texts)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // The flag is needed because toLongLong returns 0 on failure. Digits too long for 64 bits also
    // fail here, so they get the not-a-number error rather than the range one.
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok)
        return {std::nullopt, texts.contextNotANumber};
    // Both bounds are allowed: 1000 and 100000 pass, 999 and 100001 do not.
    if (value < 1000 || value > 100000)
        return {std::nullopt, texts.contextRangeError};
    return {value, std::nullopt};
}

namespace {

// The draft of the edit. It is held by shared_ptr because the picker callback, the radio buttons,
// the folder chooser and the save button all write to it or read it, some of them after a
// suspension.
struct Working {
    QString runner;
    QString runnerPath;
    ProviderModelChoice choice;
    QString workdir;
    // Filled only when the save button accepts the field; empty then means that the bot's own
    // value is to be removed.
    std::optional<qint64> tokens;
};

QCoro::Task<int> waitClosed(OrvaneAlertDialog *dialog)
{
    const int result = co_await dialog->answer();
    co_return result;
}

} // namespace

// Runs the whole edit as one coroutine. An exception from detection or from the file update passes
// on to the caller, so the caller has to report it.
QCoro::Task<void> showEditSettingsDialog(QPointer<AgentDetailsPage> page)
{
    // The busy test stops a second call from starting while detection for the first is still
    // running.
    if (!page || page->busy() || !page->bot())
        co_return;
    AppScope *scope = AppScope::find(page);
    agent_host::HostIo *io = scope ? scope->services().hostIo : nullptr;
    if (!scope || !io)
        co_return;
    // A copy, because the code below needs the bot's values and path after suspensions, when the
    // page may have changed or gone.
    const agent::MacBot bot = *page->bot();
    const BotsTexts &texts = botsTr(page);
    page->setBusy(true);
    auto *progress = new OrvaneAlertDialog(page, texts.runnerAndModel, new OrvaneProgress(40, 4));
    progress->setObjectName(QStringLiteral("settingsProgress"));
    progress->setBarrierDismissible(false);
    progress->open();
    QPointer<OrvaneAlertDialog> progressGuard(progress);

    std::vector<std::pair<QString, QString>> runners;
    QStringList runnerModels;
    std::vector<agent::ModelProvider> providers;
    try {
        QCoro::Task<std::vector<std::pair<QString, QString>>> detecting = io->detectRunners();
        runners = co_await std::move(detecting);
        // Only the runner named opencode is asked for its models; without it the list stays empty.
        for (const auto &[name, path] : runners)
            if (name == QLatin1String("opencode")) {
                QCoro::Task<QStringList> listing = io->runnerModels(path);
                runnerModels = co_await std::move(listing);
            }
        QCoro::Task<std::vector<agent::ModelProvider>> loading = agent::loadProviders();
        providers = co_await std::move(loading);
    } catch (...) {
        // The progress dialog cannot be dismissed by its barrier and the page is marked busy, so
        // both must be undone before the exception goes on; otherwise the page would refuse
        // further edits.
        if (progressGuard)
            progressGuard->close();
        if (page)
            page->setBusy(false);
        throw;
    }
    if (progressGuard)
        progressGuard->close();
    if (!page)
        co_return;
    page->setBusy(false);
    // A runner the bot already uses stays selectable even when detection misses it, provided the
    // bot has its path recorded.
    const bool hasOwn = std::any_of(runners.begin(), runners.end(), [&](const auto &r) { return r.first == bot.runner; });
    if (!hasOwn && bot.runnerPath)
        runners.emplace_back(bot.runner, *bot.runnerPath);

    if (runners.empty()) {
        OrvaneAlertDialog *none = alert(page, texts.runnerAndModel, texts.noRunnerFound);
        none->setObjectName(QStringLiteral("noRunnerDialog"));
        co_await waitClosed(none);
        co_return;
    }

    auto working = std::make_shared<Working>();
    // The first runner is only the fallback for a bot whose own runner is not in the list; the
    // loop below replaces it on a match.
    working->runner = runners.front().first;
    working->runnerPath = runners.front().second;
    for (const auto &[name, path] : runners)
        if (name == bot.runner) {
            working->runner = name;
            working->runnerPath = path;
        }
    const QString providerId = bot.provider.value_or(QString());
    working->choice.providerId = providerId.isEmpty() ? std::nullopt : std::optional<QString>(providerId);
    working->choice.model = bot.model.value_or(QString());
    // Without a provider the model may be blank; with one, a model is required. So provider "x"
    // with model "  " starts invalid and the save button starts disabled.
    working->choice.valid = providerId.isEmpty() || !working->choice.model.trimmed().isEmpty();
    working->workdir = bot.workdir.value_or(QString());

    // The picker shows a provider the bot names even when the file no longer
    // has it; such an entry is for display only and never written.
    std::vector<agent::ModelProvider> shownProviders = providers;
    if (!providerId.isEmpty() &&
        std::none_of(providers.begin(), providers.end(), [&](const auto &p) { return p.id == providerId; })) {
        agent::ModelProvider placeholder;
        placeholder.id = providerId;
        placeholder.name = providerId;
        shownProviders.push_back(placeholder);
    }

    const OrvaneThemeColors colors = OrvaneThemeColors::of(page);
    auto *content = new QWidget(page);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *group = new QButtonGroup(content);
    auto *runnerBox = new QWidget(content);
    runnerBox->setObjectName(QStringLiteral("runnerOptions"));
    auto *runnerColumn = new QVBoxLayout(runnerBox);
    runnerColumn->setContentsMargins(0, 0, 0, 0);
    runnerColumn->setSpacing(2);
    for (const auto &[name, path] : runners) {
        auto *option = new QRadioButton(name, runnerBox);
        option->setObjectName(QStringLiteral("runner-") + name);
        // Checked before the toggled handlers are connected, so this initial choice does not run
        // them; the picker gets the same runner through its config.
        option->setChecked(name == working->runner);
        group->addButton(option);
        runnerColumn->addWidget(option);
        auto *where = new QLabel(path, runnerBox);
        where->setFont(monospaced(sizedFont(where->font(), 11)));
        setTextColor(where, colors.textSecondary);
        where->setContentsMargins(26, 0, 0, 4);
        runnerColumn->addWidget(where);
    }
    column->addWidget(runnerBox);

    QPointer<LoadingButton> saveButton;
    ProviderModelPickerConfig pickerConfig;
    pickerConfig.providers = shownProviders;
    pickerConfig.runner = working->runner;
    pickerConfig.runnerModels = runnerModels;
    pickerConfig.initialProvider = providerId;
    pickerConfig.initialModel = bot.model.value_or(QString());
    // The picker is built before the save button, so its callback holds this shared slot, which
    // stays null until the button exists.
    auto saveSlot = std::make_shared<QPointer<LoadingButton>>();
    pickerConfig.onChanged = [working, saveSlot](const ProviderModelChoice &choice) {
        working->choice = choice;
        if (*saveSlot)
            (*saveSlot)->button()->setEnabled(choice.valid);
    };
    auto *picker = new ProviderModelPicker(pickerConfig, content);
    picker->setObjectName(QStringLiteral("providerModelPicker"));
    column->addWidget(picker);
    for (QAbstractButton *button : group->buttons()) {
        const QString name = button->text();
        QString path;
        for (const auto &r : runners)
            if (r.first == name)
                path = r.second;
        // Switching runners toggles two buttons, one off and one on; only the one turned on may
        // update the draft.
        QObject::connect(button, &QAbstractButton::toggled, picker, [working, picker, name, path, runnerModels](bool on) {
            if (!on)
                return;
            working->runner = name;
            working->runnerPath = path;
            picker->setRunner(name, runnerModels);
        });
    }

    AgentsCubit *cubit = page->cubit();
    // The account default, or 30000 without one, goes only into the decoration. The field's text
    // is set just for a bot with its own value, so an untouched blank field saves as a reset.
    const std::optional<qint64> accountDefault = cubit ? cubit->state().initialProjectContextTokens : std::nullopt;
    auto *contextField = new DecoratedField(mainColorDecoration(texts.contextField, std::nullopt, texts.contextHelper, 3,
                                                                QString::number(accountDefault.value_or(30000))),
                                            content);
    contextField->setObjectName(QStringLiteral("contextField"));
    if (bot.initialProjectContextTokens)
        contextField->edit()->setText(QString::number(*bot.initialProjectContextTokens));
    QObject::connect(contextField->edit(), &QLineEdit::textEdited, contextField,
                     [contextField] { contextField->setErrorText(std::nullopt); });
    column->addWidget(contextField);

    auto *folderRow = new QHBoxLayout;
    auto *folder = new QLabel(working->workdir.isEmpty() ? texts.notSet : working->workdir, content);
    folder->setObjectName(QStringLiteral("workdirLabel"));
    folder->setWordWrap(true);
    if (!working->workdir.isEmpty())
        folder->setFont(monospaced(sizedFont(folder->font(), 12)));
    setTextColor(folder, colors.textBody);
    folderRow->addWidget(folder, 1);
    auto *choose = new QPushButton(texts.choose, content);
    choose->setObjectName(QStringLiteral("chooseFolderButton"));
    textButtonStyle(choose);
    QPointer<QLabel> folderGuard(folder);
    QObject::connect(choose, &QPushButton::clicked, content, [io, working, folderGuard] {
        // The values are passed as parameters, not captured: the temporary lambda dies while the
        // coroutine is suspended, but parameters live in the coroutine's frame.
        launch([](agent_host::HostIo *io, std::shared_ptr<Working> working,
                  QPointer<QLabel> label) -> QCoro::Task<void> {
            QCoro::Task<std::optional<QString>> picking = io->pickDirectory();
            const std::optional<QString> chosen = co_await std::move(picking);
            // A cancelled choice, or a form closed meanwhile, leaves the draft's folder as it was.
            if (!chosen || !label)
                co_return;
            working->workdir = *chosen;
            label->setText(*chosen);
            label->setFont(monospaced(sizedFont(label->font(), 12)));
        }(io, working, folderGuard));
    });
    folderRow->addWidget(choose);
    column->addLayout(folderRow);

    auto *dialog = new OrvaneAlertDialog(page, texts.changeSettingsTitle, content, true);
    dialog->setObjectName(QStringLiteral("settingsDialog"));
    QPointer<OrvaneAlertDialog> dialogGuard(dialog);
    QPointer<DecoratedField> fieldGuard(contextField);
    const BotsTexts *textsPtr = &texts;
    saveButton = new LoadingButton(app::tr(page).save, [dialogGuard, fieldGuard, working, textsPtr]() -> QCoro::Task<void> {
        if (!dialogGuard || !fieldGuard)
            co_return;
        const ContextTokensInput input = readContextTokens(fieldGuard->edit()->text(), *textsPtr);
        // A bad value shows its error and keeps the form open, with the draft's tokens unchanged.
        if (input.error) {
            fieldGuard->setErrorText(input.error);
            co_return;
        }
        working->tokens = input.tokens;
        // The result 1 marks a save; the code after the dialog drops the draft on any other
        // result.
        dialogGuard->close(1);
    }, content);
    saveButton->setObjectName(QStringLiteral("saveSettingsButton"));
    *saveSlot = saveButton;
    saveButton->button()->setEnabled(working->choice.valid);
    column->addWidget(saveButton);
    dialog->open();
    const int result = co_await waitClosed(dialog);
    if (result != 1 || !page)
        co_return;

    // Rewrite the file; only then stop the bot and start the bots again.
    agent_host::HostIo::Update update;
    update.initialProjectContextTokens = working->tokens;
    // A field with 20000 sends that value and no reset; a blank field sends no value and sets the
    // reset flag.
    update.resetContextTokens = !working->tokens.has_value();
    update.model = working->choice.model;
    update.provider = working->choice.providerId.value_or(QString());
    update.runner = working->runner;
    update.runnerPath = working->runnerPath;
    update.workdir = working->workdir;
    // A failure reaches the "Change settings" button, which shows it.
    io->updateMacBotConfig(bot.path, update);
    QStringList failures;
    // Reached only once the file update has returned without throwing, so a failed write leaves
    // the running bot alone.
    if (AgentService *agents = scope->services().agents) {
        QCoro::Task<void> stopping =
            agents->stopBot(bot.path, QStringLiteral("перезапуск: применились новые настройки"));
        co_await std::move(stopping);
        QCoro::Task<QStringList> starting = agents->startAll();
        failures = co_await std::move(starting);
    }
    // With the page gone, the new settings and the restart stand; only the refresh and the toast
    // are skipped.
    if (!page)
        co_return;
    page->refresh();
    if (AgentsCubit *c = page->cubit()) {
        QPointer<AgentsCubit> guarded(c);
        QCoro::Task<void> loading = guarded->fetch();
        co_await std::move(loading);
    }
    if (!page)
        co_return;
    // Start failures are joined with "; " after the text and stay for 6000 instead of 3000, which
    // leaves time to read them.
    if (ToastHost *toasts = scope->toasts())
        toasts->showToast(failures.isEmpty() ? texts.savedRestarted
                                             : texts.savedNotRestarted + failures.join(QStringLiteral("; ")),
                          failures.isEmpty() ? 3000 : 6000);
}

} // namespace orvane::app
