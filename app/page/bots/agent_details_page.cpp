/*
 * Shows one bot's page, where it can be renamed, given rules, configured and deleted, and builds
 * the shell command for a console session with it. The page keeps what it shows in its fields, and
 * render() rebuilds everything below the title bar from them, so a change reaches the screen by
 * setting a field and calling render(), or through the cubit's stateChanged signal. The account's
 * record of the bot comes from the cubit, the bot of this machine from the host. Slow work runs in
 * coroutines that take a guarded pointer to the page and check it after a wait before using the
 * page again.
 */
#include "app/page/bots/agent_details_page.h"

#include "_shared/local_orvane.h"
#include "agent/mcp/mcp_setup.h"
#include "agent/runner/codex_session.h"
#include "app/agent_host/host_io.h"
#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/bots_texts.h"
#include "app/page/bots/agents_cubit.h"
#include "app/page/bots/agents_page.h"
#include "app/page/bots/bot_settings_dialog.h"
#include "app/router/navigator.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/copy_button.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/page_icons.h"
#include "app/widgets/section_card.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// The same dots for any token, so the shown command does not give away its length.
const QString kMask = QStringLiteral("••••••••");

// Decides whether a token can stand in a shell command without quotes. Empty text fails, because
// the pattern needs at least one character, and so does text with a space, a quote or a dollar
// sign; "ab-1.2" passes.
bool plainWord(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return plain.match(text).hasMatch();
}

} // namespace

// Inside single quotes a POSIX shell expands nothing, so only the single quote itself needs care.
// Empty text gives '' and so remains an argument of its own.
QString shellQuote(const QString &text)
{
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        // A single quote cannot be escaped inside single quotes: the quoting is closed, an escaped
        // quote added and the quoting opened again, so it's becomes 'it'\''s'.
        if (c == QLatin1Char('\''))
            out += QStringLiteral("'\\''");
        else
            out += c;
    }
    return out + QLatin1Char('\'');
}

// Fills two forms of one command: `copied` is what goes to the clipboard, `shown` is what the page
// displays. They differ only for codex with a token, where holdsSecret is set. A runner that is
// neither opencode nor codex gets the claude command.
ConsoleCommand consoleCommand(const agent::MacBot &bot, const agent_host::HostIo *io)
{
    const QString folder = bot.folderPath();
    ConsoleCommand command;
    if (bot.runner == QLatin1String("opencode")) {
        command.copied = QStringLiteral("OPENCODE_CONFIG=") + shellQuote(folder + QStringLiteral("/opencode.json")) +
                         QStringLiteral(" opencode");
        command.shown = command.copied;
        return command;
    }
    if (bot.runner == QLatin1String("codex")) {
        // The address and token come from the host, so with no host, or no such settings for this
        // bot, the command falls back to a bare codex without the server.
        const std::optional<agent::CodexMcp> mcp = io ? io->macBotCodexMcp(bot.path) : std::nullopt;
        if (!mcp) {
            command.shown = command.copied = QStringLiteral("codex");
            return command;
        }
        // Each value is quoted twice: tomlString makes it a TOML string for codex, and shellQuote
        // then keeps the shell from removing those inner quotes. The configuration names only the
        // variable that holds the token, so the token itself stays out of codex's arguments.
        const QString tail =
            QStringLiteral(" codex -c ") + shellQuote(QStringLiteral("mcp_servers.orvane.url=") + agent::tomlString(mcp->url)) +
            QStringLiteral(" -c ") +
            shellQuote(QStringLiteral("mcp_servers.orvane.bearer_token_env_var=") +
                       agent::tomlString(QStringLiteral("ORVANE_MCP_TOKEN")));
        // A plain token stays bare, and another is quoted: "a b" becomes 'a b', since the shell
        // would otherwise end the assignment at the space.
        const QString token = plainWord(mcp->token) ? mcp->token : shellQuote(mcp->token);
        command.copied = QStringLiteral("ORVANE_MCP_TOKEN=") + token + tail;
        command.shown = QStringLiteral("ORVANE_MCP_TOKEN=") + kMask + tail;
        command.holdsSecret = true;
        return command;
    }
    command.copied = QStringLiteral("claude --mcp-config ") + shellQuote(folder + QStringLiteral("/claude-mcp.json"));
    command.shown = command.copied;
    return command;
}

// The bot's own setting wins, then the account's default, then 30000. With no setting on the bot
// and an account default of 50000 the result is 50000. A bot's setting of 0 still counts as set
// and is returned.
qint64 effectiveContextTokens(const agent::MacBot &bot, std::optional<qint64> accountDefault)
{
    if (bot.initialProjectContextTokens)
        return *bot.initialProjectContextTokens;
    return accountDefault.value_or(30000);
}

// ---------------------------------------------------------------------------

AgentDetailsPage::AgentDetailsPage(AppScope &scope, AgentView agent, std::optional<agent::MacBot> bot,
                                   QPointer<AgentsCubit> cubit, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_agent(std::move(agent)), m_bot(std::move(bot)), m_cubit(cubit)
{
    setObjectName(QStringLiteral("agentDetailsPage"));
    // Opened without a cubit, the page makes its own as its child, so that one goes away with the
    // page; a cubit passed in is only pointed to.
    if (!m_cubit) {
        m_ownCubit = new AgentsCubit(scope, this);
        m_cubit = m_ownCubit;
        // The lambda captures nothing and takes the pointer as a parameter, which the coroutine
        // keeps for itself after the temporary lambda is gone. A failed fetch is swallowed: the
        // page then goes on showing the record it was opened with.
        launch([](QPointer<AgentsCubit> own) -> QCoro::Task<void> {
            try {
                if (own)
                    co_await own->fetch();
            } catch (...) {
            }
        }(m_cubit));
    }
    connect(m_cubit.data(), &AgentsCubit::stateChanged, this, &AgentDetailsPage::render);
    // The name is held apart from the cubit's record, so a rename can show at once, before the
    // list is fetched again. A later change of the name in the cubit alone does not alter it.
    m_name = m_agent.user.name.value_or(QString());
    // The log is read here and in refresh(), not in render(), so redraws for other reasons show
    // the text already held.
    if (m_bot)
        if (agent_host::HostIo *io = scope.services().hostIo)
            m_logTail = io->macBotLogTail(m_bot->path, 40);

    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 16, 0);
    auto *back = new QPushButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setFixedSize(36, 36);
    back->setIcon(makeIcon(IconKind::back, colors.textStrong, 22));
    back->setToolTip(app::tr(this).backAction);
    back->setAccessibleName(app::tr(this).backAction);
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; %1 }")
                            .arg(exactSizeStyle(back->size())));
    connect(back, &QPushButton::clicked, this, [this] {
        if (Navigator *navigator = m_scope.navigator())
            navigator->popPage(this);
    });
    barRow->addWidget(back);
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("detailsTitle"));
    m_title->setFont(sizedFont(m_title->font(), 18, QFont::DemiBold));
    setTextColor(m_title, colors.textStrong);
    barRow->addWidget(m_title, 1);
    column->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = new QWidget(scroll);
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_body);
    column->addWidget(scroll, 1);
    // The first render comes last because it needs the title label, the body and the body's layout
    // made above.
    render();
}

AgentDetailsPage::~AgentDetailsPage() = default;

AgentsCubit *AgentDetailsPage::cubit() const
{
    return m_cubit.data();
}

// Qt sends a show event each time the page is shown again; m_started keeps the provider list to a
// single load.
void AgentDetailsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    launch(loadProviders(this));
}

void AgentDetailsPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

// A failed load leaves the list empty, and the page then shows a provider by its identifier
// instead of its name.
QCoro::Task<void> AgentDetailsPage::loadProviders(QPointer<AgentDetailsPage> self)
{
    std::vector<agent::ModelProvider> providers;
    try {
        QCoro::Task<std::vector<agent::ModelProvider>> loading = agent::loadProviders();
        providers = co_await std::move(loading);
    } catch (...) {
    }
    // The page may have been closed during the wait.
    if (!self)
        co_return;
    self->m_providers = std::move(providers);
    self->render();
}

// Prefers the cubit's record, found by identifier, since it follows later fetches. The record the
// page was opened with serves while the list is not loaded, or when the bot is not in it.
AgentView AgentDetailsPage::member() const
{
    if (m_cubit && m_cubit->state().agents)
        for (const AgentView &agent : *m_cubit->state().agents)
            if (agent.user.id == m_agent.user.id)
                return agent;
    return m_agent;
}

// The flag is stored as well as applied, because render() replaces the button and sets the new one
// from m_busy. Without a bot on this machine there is no button and only the flag changes.
void AgentDetailsPage::setBusy(bool busy)
{
    m_busy = busy;
    if (m_settingsButton)
        m_settingsButton->button()->setEnabled(!busy);
}

QString AgentDetailsPage::titleText() const
{
    return m_title->text();
}

// Gives the displayed form, with the token masked, and empty text when the page has no console
// section.
QString AgentDetailsPage::shownCommand() const
{
    return m_command ? m_command->text() : QString();
}

void AgentDetailsPage::showMessage(const QString &text)
{
    if (ToastHost *toasts = m_scope.toasts())
        toasts->showToast(text, 3000);
}

// Reads the bot and its log again from the host before redrawing. When no local bot matches, the
// earlier bot and log stay, so this never takes the machine's sections off the page.
void AgentDetailsPage::refresh()
{
    agent_host::HostIo *io = m_scope.services().hostIo;
    if (io) {
        std::optional<agent::MacBot> found;
        for (const agent::MacBot &bot : io->localMacBots())
            if (botMatches(bot, m_agent.user))
                found = bot; // the last match wins
        if (found) {
            m_bot = found;
            m_logTail = io->macBotLogTail(found->path, 40);
        }
    }
    render();
}

// Destroys the old content at once and builds it anew. A handler running inside one of the
// content's own widgets must therefore put the call off to a later turn, as the log's refresh
// button does.
void AgentDetailsPage::render()
{
    const BotsTexts &texts = botsTr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    const AgentView shown = member();
    // An unnamed bot has its address in the title bar, while the header below says that there is
    // no name.
    m_title->setText(m_name.isEmpty() ? shown.user.email : m_name);

    // A scroll area puts its widget inside a viewport, so the area is the grandparent of the body.
    QScrollArea *scroll = qobject_cast<QScrollArea *>(m_body->parentWidget() ? m_body->parentWidget()->parentWidget()
                                                                              : nullptr);
    // The position is read before the old content goes, since the range shrinks with it; it is put
    // back at the end.
    const int scrolled = scroll && scroll->verticalScrollBar() ? scroll->verticalScrollBar()->value() : 0;
    delete m_content;
    // Both pointed into the content just deleted. They stay null when there is no bot on this
    // machine, which setBusy() and shownCommand() check for.
    m_settingsButton = nullptr;
    m_command = nullptr;
    m_content = new QWidget(m_body);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(14);
    QPointer<AgentDetailsPage> self(this);

    // Header.
    auto *header = new QWidget(m_content);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setSpacing(6);
    // The round avatar: the robot in a circle of the accent colour at 10 %,
    // as the settings page shows the user's initial.
    auto *avatar = new QLabel(header);
    avatar->setObjectName(QStringLiteral("botAvatar"));
    const qreal dpr = devicePixelRatioF();
    // The pixmap is made in device pixels but drawn in logical ones: at a ratio of 2 it holds 128
    // by 128 pixels, and the circle is still drawn as 64 by 64.
    QPixmap round(QSize(64, 64) * dpr);
    round.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined, so the corners outside the circle have to be cleared.
    round.fill(Qt::transparent);
    {
        QPainter p(&round);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(accentColor(), 0.1));
        p.drawEllipse(QRectF(0, 0, 64, 64));
        // The 36-pixel icon is centred in the 64-pixel circle: (64 - 36) / 2 = 14 on each side.
        paintIcon(p, IconKind::robot, QRectF(14, 14, 36, 36), accentColor());
    }
    avatar->setPixmap(round);
    avatar->setAlignment(Qt::AlignCenter);
    headerColumn->addWidget(avatar);
    auto *nameRow = new QHBoxLayout;
    nameRow->addStretch(1);
    auto *name = textLabel(m_name.isEmpty() ? texts.noName : m_name, 18, colors.textStrong, header, QFont::DemiBold);
    name->setObjectName(QStringLiteral("detailsName"));
    name->setAlignment(Qt::AlignCenter);
    nameRow->addWidget(name);
    // The settings page's rename button: the drawn edit icon in the accent
    // colour, not a character the font may draw small or not at all.
    QToolButton *renameButton = pageIconButton(header, PageIcon::edit, accentColor(), texts.rename, 18);
    renameButton->setObjectName(QStringLiteral("renameButton"));
    connect(renameButton, &QToolButton::clicked, this, &AgentDetailsPage::startRename);
    nameRow->addWidget(renameButton);
    nameRow->addStretch(1);
    headerColumn->addLayout(nameRow);
    auto *emailRow = new QHBoxLayout;
    emailRow->addStretch(1);
    auto *email = new QLabel(shown.user.email, header);
    email->setObjectName(QStringLiteral("detailsEmail"));
    email->setFont(monospaced(sizedFont(email->font(), 13)));
    email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(email, colors.textSecondary);
    emailRow->addWidget(email);
    emailRow->addWidget(copyToClipboardIcon(header, IconKind::copy, shown.user.email));
    emailRow->addStretch(1);
    headerColumn->addLayout(emailRow);
    auto *hint = textLabel(texts.emailHint, 12, colors.textFaint, header);
    hint->setAlignment(Qt::AlignCenter);
    headerColumn->addWidget(hint);
    column->addWidget(header);

    // Rules.
    const QString rules = (shown.rules ? *shown.rules : m_bot && m_bot->rules ? *m_bot->rules : QString()).trimmed();
    auto *rulesBox = new QWidget(m_content);
    auto *rulesColumn = new QVBoxLayout(rulesBox);
    rulesColumn->setContentsMargins(0, 0, 0, 0);
    // The rules were trimmed above, so rules of nothing but spaces count as none and give the
    // faint placeholder.
    auto *rulesText = textLabel(rules.isEmpty() ? texts.noRules : rules, 13,
                                rules.isEmpty() ? colors.textFaint : colors.textBody, rulesBox);
    rulesText->setObjectName(QStringLiteral("rulesText"));
    rulesText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rulesColumn->addWidget(rulesText);
    auto *editRules = new QPushButton(texts.editRules, rulesBox);
    editRules->setObjectName(QStringLiteral("editRulesButton"));
    textButtonStyle(editRules);
    connect(editRules, &QPushButton::clicked, this, &AgentDetailsPage::startEditRules);
    rulesColumn->addWidget(editRules);
    column->addWidget(new SectionCard(texts.rules, rulesBox, m_content));

    // The settings, console and log sections need a bot set up on this machine; for another bot
    // the page goes straight from the rules to the delete button.
    if (m_bot) {
        const agent::MacBot &bot = *m_bot;
        auto *rows = new QWidget(m_content);
        auto *rowsColumn = new QVBoxLayout(rows);
        rowsColumn->setContentsMargins(0, 0, 0, 0);
        rowsColumn->setSpacing(0);
        rowsColumn->addWidget(new AgentSettingRow(texts.runner, bot.runner, false, rows));
        QString provider = texts.noValue;
        if (bot.provider) {
            provider = *bot.provider;
            // The identifier stands until the providers are loaded, and also when none of them has
            // it; loadProviders() redraws the page to bring in the name.
            for (const agent::ModelProvider &p : m_providers)
                if (p.id == *bot.provider) {
                    provider = p.name;
                    break;
                }
        }
        rowsColumn->addWidget(new AgentSettingRow(texts.provider, provider, false, rows));
        rowsColumn->addWidget(new AgentSettingRow(texts.model, bot.model.value_or(texts.noValue), false, rows));
        rowsColumn->addWidget(new AgentSettingRow(texts.directory, bot.workdir.value_or(texts.notSet), true, rows));
        const std::optional<qint64> accountDefault =
            m_cubit ? m_cubit->state().initialProjectContextTokens : std::nullopt;
        // The number shown is the one in effect, and the suffix tells that it was not set on the
        // bot itself. With neither a bot setting nor an account default the row reads 30000
        // followed by the default's label.
        QString context = QString::number(effectiveContextTokens(bot, accountDefault));
        if (!bot.initialProjectContextTokens)
            context += QStringLiteral(" · ") + texts.serverDefault;
        rowsColumn->addWidget(new AgentSettingRow(texts.projectContext, context, false, rows));
        m_settingsButton = new LoadingButton(texts.changeSettings, [self]() -> QCoro::Task<void> {
            if (self)
                co_await showEditSettingsDialog(self);
        }, rows);
        m_settingsButton->setObjectName(QStringLiteral("changeSettingsButton"));
        // A redraw in the middle of a change would otherwise bring the button back enabled.
        m_settingsButton->button()->setEnabled(!m_busy);
        rowsColumn->addSpacing(6);
        rowsColumn->addWidget(m_settingsButton);
        column->addWidget(new SectionCard(texts.botOnThisMachine, rows, m_content));

        // Console session.
        const ConsoleCommand command = consoleCommand(bot, m_scope.services().hostIo);
        auto *console = new QWidget(m_content);
        auto *consoleColumn = new QVBoxLayout(console);
        consoleColumn->setContentsMargins(0, 0, 0, 0);
        consoleColumn->addWidget(textLabel(texts.consoleNote, 12, colors.textSecondary, console));
        auto *box = new QWidget(console);
        box->setObjectName(QStringLiteral("consoleBox"));
        box->setStyleSheet(QStringLiteral("#consoleBox { background: %1; border-radius: 8px; }")
                               .arg(cssColor(colors.inputPlaque)));
        auto *boxRow = new QHBoxLayout(box);
        boxRow->setContentsMargins(10, 8, 6, 8);
        // The label holds the masked form, so selecting its text by mouse copies the dots; the
        // real token is reached through the copy button beside it.
        m_command = new QLabel(command.shown, box);
        m_command->setObjectName(QStringLiteral("consoleCommand"));
        m_command->setFont(monospaced(sizedFont(m_command->font(), 12)));
        m_command->setWordWrap(true);
        m_command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextColor(m_command, colors.textBody);
        boxRow->addWidget(m_command, 1);
        // A command with a token brings its own message for the copy; the others pass an empty
        // one.
        QToolButton *copy = copyToClipboardIcon(box, IconKind::copy, command.copied,
                                                command.holdsSecret ? texts.commandCopied : QString());
        copy->setObjectName(QStringLiteral("copyCommand"));
        boxRow->addWidget(copy, 0, Qt::AlignTop);
        consoleColumn->addWidget(box);
        column->addWidget(new SectionCard(texts.consoleSession, console, m_content));

        // Daemon log.
        auto *logBox = new QLabel(m_logTail.isEmpty() ? texts.emptyLog : m_logTail);
        logBox->setObjectName(QStringLiteral("logTail"));
        logBox->setFont(monospaced(sizedFont(logBox->font(), 11)));
        logBox->setWordWrap(true);
        logBox->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        logBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A dark box with light text in both themes: the light theme's cell of
        // a finished task (white on mid grey) is too faint for a log.
        const OrvaneThemeColors logColors = OrvaneThemeColors::forTheme(orvaneTheme(Brightness::dark));
        setOwnStyle(logBox, QStringLiteral("color: %1; background: %2; padding: 8px;")
                                  .arg(cssColor(logColors.terminalText), cssColor(logColors.terminalCell)));
        auto *logScroll = new QScrollArea(m_content);
        logScroll->setObjectName(QStringLiteral("logScroll"));
        logScroll->setWidgetResizable(true);
        logScroll->setFrameShape(QFrame::NoFrame);
        logScroll->setMaximumHeight(220);
        logScroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border-radius: 8px; }")
                                     .arg(cssColor(logColors.terminalCell)));
        // The scroll area takes ownership of the label, which was made without a parent.
        logScroll->setWidget(logBox);
        auto *refresh = new QPushButton(texts.refresh);
        refresh->setObjectName(QStringLiteral("refreshLogButton"));
        // The redraw replaces the button: not from inside its own click.
        connect(refresh, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, &AgentDetailsPage::refresh); });
        auto *logCard = new SectionCard(texts.daemonLog, logScroll, m_content, refresh);
        column->addWidget(logCard);
        // The scroll range is known only after the layout has run, so the jump to the newest lines
        // waits for a later turn. With the scroll area as the timer's context, the call is dropped
        // if a redraw deletes the area first.
        QTimer::singleShot(0, logScroll, [logScroll] {
            logScroll->verticalScrollBar()->setValue(logScroll->verticalScrollBar()->maximum());
        });
    }

    // Stands outside the condition above, so a bot that is not on this machine can be deleted too.
    auto *remove = new QPushButton(pageIcon(PageIcon::trash, colors.errorText, 18), texts.deleteBot, m_content);
    remove->setObjectName(QStringLiteral("deleteBotButton"));
    flatButtonStyle(remove, colors.errorText);
    connect(remove, &QPushButton::clicked, this, &AgentDetailsPage::startDelete);
    column->addWidget(remove);
    column->addStretch(1);
    m_bodyColumn->addWidget(m_content);
    // The new content has no height yet, so the old position is restored in a later turn. If the
    // content became shorter, the scroll bar limits the value to its new range.
    if (scrolled && scroll)
        QTimer::singleShot(0, scroll, [scroll = QPointer<QScrollArea>(scroll), scrolled] {
            if (scroll)
                scroll->verticalScrollBar()->setValue(scrolled);
        });
}

void AgentDetailsPage::startRename()
{
    const BotsTexts &texts = botsTr(this);
    auto *field = new DecoratedField(mainColorDecoration(texts.nameField), this);
    field->setObjectName(QStringLiteral("renameField"));
    field->edit()->setText(m_name);
    auto *dialog = new OrvaneAlertDialog(this, texts.rename, field);
    dialog->setObjectName(QStringLiteral("renameDialog"));
    QPointer<OrvaneAlertDialog> guarded(dialog);
    // Closing with 1 is what marks a save; the handler of finished below ignores other results.
    dialog->addAction(app::tr(this).save, [guarded] {
        if (guarded)
            guarded->close(1);
    }, false);
    QPointer<AgentDetailsPage> self(this);
    QPointer<QLineEdit> edit = field->edit();
    connect(dialog, &OrvaneAlertDialog::finished, this, [self, edit](int result) {
        if (result != 1 || !self || !edit)
            return;
        // A name of only spaces becomes empty here, and the bot keeps its old name without a
        // message.
        const QString name = edit->text().trimmed();
        if (!name.isEmpty())
            launch(rename(self, name));
    });
    dialog->open();
    field->edit()->setFocus();
}

// The account is renamed first, then the configuration on this machine, and the list is fetched
// last. If the first step fails, the other two are skipped and the old name stays.
QCoro::Task<void> AgentDetailsPage::rename(QPointer<AgentDetailsPage> self, QString name)
{
    // What the request needs is copied before the first wait, as the page may be gone before it
    // ends.
    const QString memberId = self->m_agent.user.id;
    AppScope *scope = &self->m_scope;
    bool ok = true;
    auto call = [scope, memberId, name]() -> QCoro::Task<void> {
        OrvaneApi &api = orvane(*scope);
        QCoro::Task<void> renaming = api.renameAgent(memberId, name);
        co_await std::move(renaming);
    };
    try {
        QPointer<QWidget> context(self.data());
        std::function<QCoro::Task<void>()> action = call;
        QCoro::Task<void> guarded = alertIfFailSync(context, action, true);
        co_await std::move(guarded);
    } catch (...) {
        // The failure is only noted here, so that the coroutine ends quietly instead of passing it
        // to launch().
        ok = false;
    }
    if (!ok || !self)
        co_return;
    self->m_name = name;
    // The bot's configuration carries its name too: a bot re-bound after a
    // rebuilt replica is looked up by it.
    if (agent_host::HostIo *io = self->m_scope.services().hostIo; io && self->m_bot) {
        // The account already has the new name at this point, so a failure here raises an alert
        // but undoes nothing. The name in m_bot changes only once the host has taken it.
        try {
            io->renameMacBot(self->m_bot->path, name);
            self->m_bot->name = name;
        } catch (...) {
            alert(self, app::tr(self).failed, failureMessage(std::current_exception()));
        }
    }
    self->render();
    // The cubit is held apart from the page, and after this last wait nothing of the page is used.
    QPointer<AgentsCubit> cubit = self->m_cubit;
    if (cubit) {
        QCoro::Task<void> loading = cubit->fetch();
        co_await std::move(loading);
    }
}

void AgentDetailsPage::startEditRules()
{
    const BotsTexts &texts = botsTr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    const AgentView shown = member();
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *label = textLabel(texts.rulesField, 12, accentColor(), content);
    column->addWidget(label);
    auto *edit = new QPlainTextEdit(content);
    edit->setObjectName(QStringLiteral("rulesEdit"));
    // The account's rules win even when they are empty; the local bot's are taken only when the
    // account has none at all. The text is not trimmed here, unlike on the page, so editing keeps
    // its blank lines.
    edit->setPlainText(shown.rules ? *shown.rules : m_bot && m_bot->rules ? *m_bot->rules : QString());
    // The field is between 6 and 12 lines high, with 12 pixels added: at a line spacing of 16 that
    // is 108 to 204 pixels.
    const int line = QFontMetrics(edit->font()).lineSpacing();
    edit->setMinimumHeight(line * 6 + 12);
    edit->setMaximumHeight(line * 12 + 12);
    column->addWidget(edit);
    auto *helper = textLabel(texts.rulesHelper, 12, colors.textSecondary, content);
    column->addWidget(helper);
    auto *dialog = new OrvaneAlertDialog(this, texts.rules, content, true);
    dialog->setObjectName(QStringLiteral("rulesDialog"));
    QPointer<OrvaneAlertDialog> guarded(dialog);
    dialog->addAction(app::tr(this).save, [guarded] {
        if (guarded)
            guarded->close(1);
    }, false);
    QPointer<AgentDetailsPage> self(this);
    QPointer<QPlainTextEdit> field(edit);
    connect(dialog, &OrvaneAlertDialog::finished, this, [self, field](int result) {
        if (result != 1 || !self || !field)
            return;
        // Empty text is passed on, unlike an empty name in the rename dialog, so rules can be
        // cleared.
        launch(saveRules(self, field->toPlainText()));
    });
    dialog->open();
    edit->setFocus();
}

QCoro::Task<void> AgentDetailsPage::saveRules(QPointer<AgentDetailsPage> self, QString rules)
{
    AppScope *scope = &self->m_scope;
    const QString memberId = self->m_agent.user.id;
    QPointer<AgentsCubit> cubit = self->m_cubit;
    // The reload belongs to the same guarded action as the write, so an error thrown by either one
    // withholds the closing message. The reload also brings the new rules to member(), and the
    // cubit's signal redraws the page.
    auto save = [scope, memberId, rules, cubit]() -> QCoro::Task<void> {
        LocalMode *local = scope->services().localMode;
        if (LocalOrvane *client = local && local->isOn() ? local->client() : nullptr)
            client->setMemberRules(memberId, rules);
        if (cubit) {
            QCoro::Task<void> loading = cubit->fetch();
            co_await std::move(loading);
        }
    };
    bool ok = true;
    try {
        QPointer<QWidget> context(self.data());
        std::function<QCoro::Task<void>()> action = save;
        QCoro::Task<void> guarded = alertIfFailSync(context, action, true);
        co_await std::move(guarded);
    } catch (...) {
        ok = false;
    }
    if (ok && self)
        self->showMessage(botsTr(self).rulesSaved);
}

void AgentDetailsPage::startDelete()
{
    QPointer<AgentDetailsPage> self(this);
    // Nothing is deleted before the user agrees. The page is checked again at that moment, because
    // deleteBot() reads its fields before its first wait.
    showAreYouSure(this, botsTr(this).deleteQuestion(member().user.email), [self]() -> QCoro::Task<void> {
        if (self)
            co_await deleteBot(self);
    });
}

// The order matters: the bot's runs are retired, the account's member is deleted, and only then is
// the bot on this machine stopped and removed. Errors are not caught here, so a failing step keeps
// the later ones from running; if the member cannot be deleted, the local bot stays in place.
QCoro::Task<void> AgentDetailsPage::deleteBot(QPointer<AgentDetailsPage> self)
{
    const QString memberId = self->m_agent.user.id;
    // A copy, because the page and its m_bot may be gone while the steps below still need the
    // path.
    const std::optional<agent::MacBot> bot = self->m_bot;
    AppScope *scope = &self->m_scope;
    QPointer<AgentsCubit> cubit = self->m_cubit;
    // Its runs end first, while its member can still write their closing
    // comments: no later start would take them up.
    if (bot)
        if (AgentService *agents = scope->services().agents) {
            QCoro::Task<void> retiring = agents->retireBot(bot->path);
            co_await std::move(retiring);
        }
    // This is checked after the wait above, so a cubit that went away in the meantime, such as the
    // page's own, is replaced by a direct request.
    if (cubit) {
        QCoro::Task<void> deleting = cubit->deleteAgent(memberId);
        co_await std::move(deleting);
    } else {
        OrvaneApi &api = orvane(*scope);
        QCoro::Task<void> deleting = api.deleteAgent(memberId);
        co_await std::move(deleting);
    }
    // The bot is stopped before its data is deleted, so that it is not left running on data that
    // is gone.
    if (bot) {
        if (AgentService *agents = scope->services().agents) {
            QCoro::Task<void> stopping = agents->stopBot(bot->path, QStringLiteral("удаление бота"));
            co_await std::move(stopping);
        }
        if (agent_host::HostIo *io = scope->services().hostIo)
            io->deleteMacBot(bot->path);
    }
    // The deletion completes even if the page was closed meanwhile; only leaving the page needs it
    // to exist still.
    if (self)
        if (Navigator *navigator = scope->navigator())
            navigator->popPage(self);
}

} // namespace orvane::app
