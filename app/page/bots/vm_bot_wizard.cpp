/*
 * Creates a bot member from a typed name and ends by showing a JSON configuration that holds its
 * claimed token. The wizard coroutine drives it all: a name dialog, the create call, a wait for
 * the local replica's operations to be pushed, the token claim, then the configuration dialog
 * built from the two config functions. That order matters, because the claim uses the id returned
 * by the create call. Errors from these steps are collected and shown in one alert, and the bot
 * list is then reloaded if page and cubit still exist.
 */
#include "app/page/bots/vm_bot_wizard.h"

#include "_shared/base_url.h"
#include "_shared/local_orvane.h"
#include "_shared/orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/sync/sync_engine.h"
#include "app/app_scope.h"
#include "app/l10n/bots_texts.h"
#include "app/l10n/failure_texts.h"
#include "app/page/bots/agents_cubit.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/widgets/copy_button.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane::app {

// Builds the object for both the real and the masked text, so the two differ only in the token
// passed in. The name is trimmed before it is stored: " ci " becomes "ci", and "  " adds no key at
// all.
Json vmAgentConfig(const QString &server, const QString &token, const QString &memberId, const QString &name)
{
    Json config = Json::object();
    config["server"] = server.toStdString();
    config["token"] = token.toStdString();
    config["memberId"] = memberId.toStdString();
    if (!name.trimmed().isEmpty())
        config["name"] = name.trimmed().toStdString();
    return config;
}

QString vmAgentConfigText(const Json &config)
{
    return QString::fromStdString(config.dump(2));
}

namespace {

// Own operations of this device the server has not taken yet.
bool pushPending(Replica *replica)
{
    if (!replica)
        return false;
    // A missing or unreadable stored number leaves ok false, and counting then starts from 0, so
    // own operations after 0 count as pending. With "41" stored, only those after 41 do.
    bool ok = false;
    const qint64 seq =
        replica->getMeta(QString::fromLatin1(SyncEngine::pushSeqKey)).value_or(QString()).toLongLong(&ok);
    return replica->ownOpsAfter(ok ? seq : 0) > 0;
}

} // namespace

// Opens the dialog and returns at once; a caller that needs to know when the user is done awaits
// answer() on the result.
OrvaneAlertDialog *showVmConfigDialog(QWidget *context, const QString &server, const QString &token,
                                      const QString &memberId, const QString &name)
{
    const BotsTexts &texts = botsTr(context);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(context);
    const QString configText = vmAgentConfigText(vmAgentConfig(server, token, memberId, name));
    // The label gets this masked text, so selecting it by mouse yields the dots; the real token is
    // handed only to the copy button through configText.
    const QString shownText = vmAgentConfigText(vmAgentConfig(server, QStringLiteral("••••••••"), memberId, name));
    auto *ready = new QWidget(context);
    auto *readyColumn = new QVBoxLayout(ready);
    readyColumn->setContentsMargins(0, 0, 0, 0);
    readyColumn->addWidget(textLabel(texts.vmReady, 13, colors.textSecondary));
    auto *box = new QWidget(ready);
    box->setObjectName(QStringLiteral("vmConfigBox"));
    box->setStyleSheet(QStringLiteral("#vmConfigBox { background: %1; border-radius: 8px; }")
                           .arg(cssColor(colors.inputPlaque)));
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 8, 6, 8);
    auto *text = new QLabel(shownText, box);
    text->setObjectName(QStringLiteral("vmConfigText"));
    text->setFont(monospaced(sizedFont(text->font(), 11)));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(text, colors.textBody);
    boxRow->addWidget(text, 1);
    QToolButton *copy = copyToClipboardIcon(box, IconKind::copy, configText, texts.configCopied);
    copy->setObjectName(QStringLiteral("vmConfigCopy"));
    boxRow->addWidget(copy, 0, Qt::AlignTop);
    readyColumn->addWidget(box);
    readyColumn->addWidget(textLabel(texts.vmHint, 12, colors.textSecondary));
    auto *shown = new OrvaneAlertDialog(context, texts.botOnVm, ready, true);
    shown->setObjectName(QStringLiteral("vmBotReady"));
    shown->addAction(app::tr(context).ok, {});
    shown->open();
    return shown;
}

QCoro::Task<void> showVmBotWizard(QWidget *context, QPointer<AgentsCubit> cubit)
{
    if (!context)
        co_return;
    // The page can be destroyed during any of the awaits below, so it is followed through a
    // guarded pointer that is tested before later use.
    QPointer<QWidget> page(context);
    AppScope *scope = AppScope::find(context);
    if (!scope)
        co_return;
    const BotsTexts &texts = botsTr(context);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(context);

    auto *content = new QWidget(context);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(textLabel(texts.vmIntro, 12, colors.textSecondary));
    auto *field = new DecoratedField(mainColorDecoration(texts.botName), content);
    field->setObjectName(QStringLiteral("vmBotName"));
    column->addWidget(field);
    auto *ask = new OrvaneAlertDialog(context, texts.botOnVm, content, true);
    ask->setObjectName(QStringLiteral("vmBotAsk"));
    // The button's handler holds a guarded pointer, so a click handled after the dialog is gone
    // does nothing. Closing with 1 is what tells "next" apart from other ways of leaving the
    // dialog.
    QPointer<OrvaneAlertDialog> askGuard(ask);
    auto *next = new LoadingButton(texts.next, [askGuard]() -> QCoro::Task<void> {
        if (askGuard)
            askGuard->close(1);
        co_return;
    }, content);
    next->setObjectName(QStringLiteral("vmBotNext"));
    column->addWidget(next);
    // Guarded because it is read after the wait: if the field is already gone the name comes out
    // empty, which ends the wizard just as a blank name does.
    QPointer<QLineEdit> edit = field->edit();
    ask->open();
    field->edit()->setFocus();
    const int answer = co_await ask->answer();
    // The dialog goes away only after this turn of the event loop.
    const QString name = edit ? edit->text().trimmed() : QString();
    if (answer != 1 || name.isEmpty())
        co_return;

    // The exception is carried out of the handler so that success and failure both run on into the
    // reload at the end.
    std::exception_ptr failure;
    try {
        OrvaneApi &api = orvane(*scope);
        QCoro::Task<CreatedAgent> creating = api.createAgent(name);
        const CreatedAgent created = co_await std::move(creating);
        // The server knows the member only once the replica has pushed it.
        LocalMode *local = scope->services().localMode;
        // The replica matters only when local mode is on and has a client. Otherwise this is null
        // and the token is claimed straight away, with no push to wait for.
        Replica *replica = local && local->isOn() && local->client() ? local->replica() : nullptr;
        if (replica && pushPending(replica)) {
            if (SyncService *sync = scope->services().sync) {
                sync->poke();
                QPointer<Replica> watched(replica);
                // A destroyed replica also counts as pushed, so that the wait has an end condition
                // even when there is nothing left to watch.
                std::function<bool()> pushed = [watched] { return !watched || !pushPending(watched); };
                QCoro::Task<void> waiting = sync->awaitDeepLinkSync(pushed);
                co_await std::move(waiting);
            }
            // The end of the wait is not taken as proof of a push, so the state is read again.
            // Without a sync service nothing was waited for, and operations still pending stop the
            // wizard here, before a token is claimed.
            if (pushPending(replica))
                throw Error(texts.vmNotOnServer);
        }
        OrvaneApi *cloud = scope->services().cloudClient ? scope->services().cloudClient() : nullptr;
        // The token call belongs to the concrete server client, not to the general interface. The
        // cast gives null both for a missing client and for one of another type, so one check
        // covers the two cases.
        auto *server = dynamic_cast<Orvane *>(cloud);
        if (!server)
            throw Error("нет клиента сервера");
        // The claim needs a label for the member: its name unless that is missing or blank,
        // otherwise its email. The configuration below uses the name typed by the user instead.
        const QString shownName = created.agent.name && !created.agent.name->trimmed().isEmpty()
                                      ? *created.agent.name
                                      : created.agent.email;
        QCoro::Task<QString> claiming = server->claimSyncAgentToken(created.agent.id, shownName);
        const QString token = co_await std::move(claiming);
        if (!page)
            co_return;
        OrvaneAlertDialog *shown = showVmConfigDialog(page, server->baseUrl(), token, created.agent.id, name);
        // The answer's value is ignored; waiting for it holds the list reload back until the user
        // has closed the configuration.
        co_await shown->answer();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (page)
            alert(page, app::tr(page).failed, readableFailure(failureMessage(failure), page));
    }
    // Runs after a failure too, since the member may already have been created when a later step
    // failed. An error of the reload itself is dropped, leaving the outcome already shown to the
    // user.
    if (page && cubit) {
        try {
            QCoro::Task<void> loading = cubit->fetch();
            co_await std::move(loading);
        } catch (...) {
        }
    }
}

} // namespace orvane::app
