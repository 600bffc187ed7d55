/*
 * Builds a page that shows one log at a time and hands it on as clipboard text, a saved copy or a
 * shared copy. The constructor lays out an action bar, a chip row and a stack of three views, and
 * the first show starts loading the lines and the agents' names. A chip click changes m_selected,
 * which the later load, save and share steps read to find their source. Loads may overlap, so a
 * sequence number decides whose result is displayed. Work that waits keeps a guarded pointer to
 * the page and tests it before touching members again.
 */
#include "app/page/logs/logs_page.h"

#include "_shared/orvane_api.h"
#include "agent/agent_paths.h"
#include "app/agent_host/host_io.h"
#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/bots_texts.h"
#include "app/router/navigation.h"
#include "app/router/navigator.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/utils/local_bots.h"
#include "app/utils/uncaught.h"
#include "app/widgets/chip.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QClipboard>
#include <QCoroDBus>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStringListModel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace orvane::app {

// The first match with a usable name wins. A matching agent whose name is absent or blank is
// passed over and the search goes on, so an empty agent list simply yields the bot's own name.
QString botLogChipLabel(const agent::MacBot &bot, const QList<AgentView> &agents)
{
    for (const AgentView &agent : agents)
        if (botMatches(bot, agent.user) && agent.user.name && !agent.user.name->trimmed().isEmpty())
            return agent.user.name->trimmed();
    return bot.name;
}

QString logExportFileName(const std::optional<agent::MacBot> &bot, const QList<AgentView> &agents)
{
    if (!bot)
        return QStringLiteral("orvane-app.log");
    // Separators would otherwise turn the label into a path below the target folder. A whole run
    // becomes one dash: the label "C:\x" has the run ":\" and gives "C-x-agent.log". The
    // expression is static, so it is compiled once.
    static const QRegularExpression separators(QStringLiteral("[/\\\\:]+"));
    QString label = botLogChipLabel(*bot, agents);
    label.replace(separators, QStringLiteral("-"));
    return label + QStringLiteral("-agent.log");
}

// The path is taken by value because the coroutine outlives the call that started it, and the path
// is needed again after the first wait.
QCoro::Task<void> showInFileManager(QString path)
{
    // ShowItems expects URIs, not plain paths, so characters such as spaces have to be
    // percent-encoded.
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The method's signature is a list of URIs followed by a startup id, so both arguments must be
    // present.
    call << QStringList{uri} << QString();
    // The call is asynchronous and gives up after 5000 ms. A timeout or a missing service comes
    // back as an error message, which leads on to the fallback below.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    if (answer.type() == QDBusMessage::ReplyMessage)
        co_return;
    // No file manager on the bus: open the folder.
    QCoro::Task<agent_host::CommandOutcome> opening =
        agent_host::runCommand(QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()},
                               QProcessEnvironment::systemEnvironment(), std::chrono::milliseconds(10000));
    const agent_host::CommandOutcome outcome = co_await std::move(opening);
    // The bus error is preferred as the reason. The command's own error is used only when the bus
    // answer has no text.
    if (!outcome.started || outcome.exitCode != 0)
        throw Error(answer.errorMessage().isEmpty() ? outcome.error : answer.errorMessage());
}

namespace {

// Copies `from` over `to` through a temporary file renamed into place.
void copyReplacing(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw Error(source.errorString());
    // QSaveFile writes to a temporary file beside the target. Each throw below leaves before
    // commit(), so the unfinished copy is discarded and an existing target stays as it was.
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        throw Error(target.errorString());
    while (!source.atEnd()) {
        // Reading in pieces of 65536 bytes bounds the memory used for a long log: 150000 bytes
        // take three reads of 65536, 65536 and 18928. An empty piece alone is not a failure, so
        // the error state is tested too.
        const QByteArray chunk = source.read(1 << 16);
        if (chunk.isEmpty() && source.error() != QFile::NoError)
            throw Error(source.errorString());
        if (target.write(chunk) != chunk.size())
            throw Error(target.errorString());
    }
    // Only here does the copy take the target's name, and the rename itself can still fail.
    if (!target.commit())
        throw Error(target.errorString());
}

// These buttons have an icon and no text, so the tip also serves as the accessible name for screen
// readers.
QPushButton *barButton(IconKind icon, const QString &tip, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(36, 36);
    button->setIcon(makeIcon(icon, OrvaneThemeColors::of(parent).textStrong, 20));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; %1 }")
                              .arg(exactSizeStyle(button->size())));
    return button;
}

} // namespace

LogsPage::LogsPage(AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("logsPage"));
    const BotsTexts &texts = botsTr(parent);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 12, 0);
    QPushButton *back = barButton(IconKind::back, app::tr(this).backAction, "backButton", bar);
    // If there is nothing to pop, or no navigator, the button goes to the root route so that it
    // still leads somewhere.
    connect(back, &QPushButton::clicked, this, [this] {
        Navigator *navigator = m_scope.navigator();
        if (navigator && navigator->canPop())
            navigator->pop();
        else
            navigate(this, QStringLiteral("/"), NavigateOptions{true, false, {}});
    });
    barRow->addWidget(back);
    auto *title = new QLabel(texts.logsTitle, bar);
    title->setObjectName(QStringLiteral("logsTitle"));
    title->setFont(sizedFont(title->font(), 18, QFont::DemiBold));
    setTextColor(title, colors.textStrong);
    barRow->addWidget(title, 1);
    QPushButton *copyButton = barButton(IconKind::copy, texts.copy, "copyLogButton", bar);
    connect(copyButton, &QPushButton::clicked, this, [this] { launch(copy()); });
    barRow->addWidget(copyButton);
    QPushButton *saveButton = barButton(IconKind::save, texts.saveToFile, "saveLogButton", bar);
    connect(saveButton, &QPushButton::clicked, this, [this] { launch(exportLog()); });
    barRow->addWidget(saveButton);
    QPushButton *shareButton = barButton(IconKind::share, texts.share, "shareLogButton", bar);
    connect(shareButton, &QPushButton::clicked, this, [this] { launch(share()); });
    barRow->addWidget(shareButton);
    column->addWidget(bar);

    auto *chipScroll = new QScrollArea(this);
    chipScroll->setFixedHeight(48);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipStrip = new QWidget(chipScroll);
    m_chipStrip->setObjectName(QStringLiteral("logChips"));
    m_chipRow = new QHBoxLayout(m_chipStrip);
    m_chipRow->setContentsMargins(12, 6, 12, 6);
    m_chipRow->setSpacing(8);
    chipScroll->setWidget(m_chipStrip);
    column->addWidget(chipScroll);

    auto *body = new QWidget(this);
    // The stack holds the progress, empty and list widgets, and renderBody() picks the one to
    // show. All three must exist before it is called at the end of the constructor.
    m_stack = new QStackedLayout(body);
    m_progress = new OrvaneProgress(std::nullopt, 4, body);
    m_stack->addWidget(m_progress);
    m_empty = new QLabel(texts.nothingHere, body);
    m_empty->setObjectName(QStringLiteral("logsEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    setTextColor(m_empty, colors.textFaint);
    m_stack->addWidget(m_empty);
    m_model = new QStringListModel(this);
    m_view = new QListView(body);
    m_view->setObjectName(QStringLiteral("logLines"));
    m_view->setModel(m_model);
    // The view measures one row and uses that height for the rest, which keeps long logs quick to
    // lay out. It holds because every row has the same font and fixed height.
    m_view->setUniformItemSizes(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QFont mono = monospaced(sizedFont(font(), 12));
    m_view->setFont(mono);
    // Line spacing is 1.45 times the font height, rounded to whole pixels for the style sheet: a
    // height of 15 gives 21.75, so 22.
    const int rowHeight = qRound(QFontMetricsF(mono).height() * 1.45);
    m_view->setStyleSheet(QStringLiteral("QListView { background: transparent; color: %1; padding-left: 8px; }"
                                         " QListView::item { height: %2px; }")
                              .arg(cssColor(colors.textBody))
                              .arg(rowHeight));
    m_stack->addWidget(m_view);
    column->addWidget(body, 1);
    renderChips();
    renderBody();
}

LogsPage::~LogsPage() = default;

void LogsPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

void LogsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times, but the initial loads run once. Later loads come from
    // select() or a direct call to load().
    if (m_started)
        return;
    m_started = true;
    launch(load());
    launch(loadAgentNames(this));
}

QList<Chip *> LogsPage::chips() const
{
    return m_chipStrip->findChildren<Chip *>(QString(), Qt::FindDirectChildrenOnly);
}

bool LogsPage::showsEmpty() const
{
    return m_stack->currentWidget() == m_empty;
}

// Rebuilds the whole row, first from the constructor with the bots' own names and again once the
// agents are known. Selection is read from m_selected, so it survives the rebuild.
void LogsPage::renderChips()
{
    for (Chip *chip : chips()) {
        chip->hide();
        // Detaching the chip takes it out of chips() at once, while deleteLater() puts off its
        // destruction to the event loop, in case one of its signals is still being handled.
        chip->setParent(nullptr);
        chip->deleteLater();
    }
    // Deleting a layout item does not delete its widget. This also clears the stretch left by the
    // previous pass, which would otherwise pile up.
    while (m_chipRow->count())
        delete m_chipRow->takeAt(0);
    auto *app = new Chip(botsTr(this).appLog, m_chipStrip, !m_selected);
    app->setObjectName(QStringLiteral("appLogChip"));
    connect(app, &Chip::clicked, this, [this] { select(std::nullopt); });
    m_chipRow->addWidget(app);
    agent_host::HostIo *io = m_scope.services().hostIo;
    const QList<AgentView> agents = m_agents.value_or(QList<AgentView>{});
    if (io)
        for (const agent::MacBot &bot : io->localMacBots()) {
            auto *chip = new Chip(botLogChipLabel(bot, agents), m_chipStrip, m_selected == bot.path);
            chip->setObjectName(QStringLiteral("botLogChip"));
            // select() tells the chips apart by this property. The application log's chip has
            // none, and that absence is what identifies it.
            chip->setProperty("configPath", bot.path);
            const QString path = bot.path;
            connect(chip, &Chip::clicked, this, [this, path] { select(path); });
            m_chipRow->addWidget(chip);
        }
    m_chipRow->addStretch(1);
}

void LogsPage::renderBody()
{
    if (m_loading)
        m_stack->setCurrentWidget(m_progress);
    else if (m_lines.isEmpty())
        m_stack->setCurrentWidget(m_empty);
    else
        m_stack->setCurrentWidget(m_view);
}

void LogsPage::select(const std::optional<QString> &configPath)
{
    if (configPath == m_selected)
        return;
    // The new choice must be stored before the loop and before load(), since both read it.
    m_selected = configPath;
    // Called from a chip's click: the chips stay, only their marks change.
    for (Chip *chip : chips()) {
        const QVariant path = chip->property("configPath");
        chip->setSelected(path.isValid() ? m_selected == path.toString() : !m_selected);
    }
    launch(load());
}

std::optional<agent::MacBot> LogsPage::selectedBot() const
{
    if (!m_selected)
        return std::nullopt;
    if (agent_host::HostIo *io = m_scope.services().hostIo)
        for (const agent::MacBot &bot : io->localMacBots())
            if (bot.path == *m_selected)
                return bot;
    return std::nullopt;
}

// Shows the progress view, reads the chosen log and then fills the model. With no log service or
// host the lines stay empty, and the empty label appears.
QCoro::Task<void> LogsPage::load()
{
    QPointer<LogsPage> self(this);
    // Takes a number for this load. If the user picks A and then B while A is still being read,
    // A's number is no longer the latest and its lines are dropped. The early return leaves
    // m_loading alone, because the newer load clears it.
    const quint64 seq = m_loads.start();
    m_loading = true;
    renderBody();
    QStringList lines;
    if (!m_selected) {
        if (AppLog *log = m_scope.services().log) {
            QCoro::Task<QStringList> reading = log->read();
            lines = co_await std::move(reading);
        }
    } else if (agent_host::HostIo *io = m_scope.services().hostIo) {
        lines = io->macBotLogTail(*m_selected, 2000).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Only the chip chosen last is shown.
    if (!self || !self->m_loads.isLatest(seq))
        co_return;
    m_lines = lines;
    m_model->setStringList(lines);
    m_loading = false;
    renderBody();
    // Scrolling waits for the next event loop turn, when the view has taken in the new rows. Tying
    // the timer to m_view cancels it if the view is destroyed.
    QTimer::singleShot(0, m_view, [view = QPointer<QListView>(m_view)] {
        if (view)
            view->scrollToBottom();
    });
}

// Static, with a guarded pointer, because the page may be closed while the request is under way.
// The page must be alive at the start, where the pointer is used untested. Without local bots no
// request is made.
QCoro::Task<void> LogsPage::loadAgentNames(QPointer<LogsPage> self)
{
    agent_host::HostIo *io = self->m_scope.services().hostIo;
    if (!io || io->localMacBots().empty())
        co_return;
    try {
        OrvaneApi &api = orvane(self->m_scope);
        QCoro::Task<MyAgents> asking = api.getMyAgents();
        const MyAgents mine = co_await std::move(asking);
        if (!self)
            co_return;
        self->m_agents = mine.agents;
        self->renderChips();
    } catch (...) {
        // The chips keep the folder names.
    }
}

void LogsPage::message(const QString &text, int ms)
{
    if (ToastHost *toasts = m_scope.toasts())
        toasts->showToast(text, ms);
}

QCoro::Task<void> LogsPage::copy()
{
    QGuiApplication::clipboard()->setText(m_lines.join(QLatin1Char('\n')));
    message(botsTr(this).copied);
    co_return;
}

// Copies the log file itself, not the lines on screen, so the result is not limited to the tail
// that load() displays.
QCoro::Task<void> LogsPage::exportLog()
{
    QPointer<LogsPage> self(this);
    const BotsTexts &texts = botsTr(this);
    const std::optional<agent::MacBot> bot = selectedBot();
    std::optional<QString> source;
    if (bot)
        source = bot->logPath();
    else if (AppLog *log = m_scope.services().log)
        source = log->filePath();
    if (!source || !QFileInfo::exists(*source)) {
        message(texts.logEmpty);
        co_return;
    }
    agent_host::HostIo *io = m_scope.services().hostIo;
    if (!io)
        co_return;
    QCoro::Task<std::optional<QString>> picking = io->pickDirectory();
    const std::optional<QString> folder = co_await std::move(picking);
    // A cancelled picker ends the action without a message. The page may also have been closed
    // while the picker was open.
    if (!folder || !self)
        co_return;
    const QString destination = *folder + QLatin1Char('/') + logExportFileName(bot, m_agents.value_or(QList<AgentView>{}));
    try {
        copyReplacing(*source, destination);
    } catch (const std::exception &e) {
        message(QString::fromUtf8(e.what()), 5000);
        co_return;
    }
    message(texts.savedTo + QStringLiteral(": ") + destination, 4000);
}

QCoro::Task<void> LogsPage::share()
{
    QPointer<LogsPage> self(this);
    const BotsTexts &texts = botsTr(this);
    std::optional<agent::MacBot> bot;
    std::optional<QString> source;
    if (m_selected) {
        bot = selectedBot();
        // The path of the chosen configuration, unchecked.
        source = QFileInfo(*m_selected).dir().filePath(QStringLiteral("agent.log"));
    } else if (AppLog *log = m_scope.services().log) {
        source = log->filePath();
        if (!source) {
            // In memory only: the text is what there is to hand on.
            QGuiApplication::clipboard()->setText(log->memoryText());
            message(texts.copied);
            co_return;
        }
    }
    if (!source || !QFileInfo::exists(*source)) {
        message(texts.logEmpty);
        co_return;
    }
    const QString shared = agent::productFolder() + QStringLiteral("/shared");
    // The folder must exist before copyReplacing() opens its temporary file there. The permissions
    // set next give access to the owner alone.
    QDir().mkpath(shared);
    QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString target = shared + QLatin1Char('/') + logExportFileName(bot, m_agents.value_or(QList<AgentView>{}));
    try {
        copyReplacing(*source, target);
    } catch (const std::exception &e) {
        message(QString::fromUtf8(e.what()), 5000);
        co_return;
    }
    auto *text = dialogText(this, texts.shareText.arg(target));
    auto *dialog = new OrvaneAlertDialog(this, texts.shareTitle, text, true);
    dialog->setObjectName(QStringLiteral("shareDialog"));
    // open() below returns at once and this coroutine ends while the dialog is still up. The
    // actions therefore hold their own copy of the path and a guarded page pointer.
    AppScope *scope = &m_scope;
    dialog->addAction(texts.copyPath, [target, self] {
        QGuiApplication::clipboard()->setText(target);
        if (self)
            self->message(app::tr(self).copiedToClipboard);
    });
    dialog->addAction(texts.showInFileManager, [target, self, scope] {
        // Everything is passed as parameters, which are copied into the coroutine's frame.
        // Captures would belong to the temporary lambda and be gone after the first wait.
        launch([](QString path, QPointer<LogsPage> page, AppScope *scope) -> QCoro::Task<void> {
            try {
                // A function supplied by the services takes precedence over the built-in one. The
                // local copy keeps it alive until its task has finished.
                std::function<QCoro::Task<void>(QString)> show = scope->services().showInFileManager;
                if (!show)
                    show = showInFileManager;
                QCoro::Task<void> showing = show(path);
                co_await std::move(showing);
            } catch (const std::exception &e) {
                if (page)
                    page->message(botsTr(page).fileManagerFailed + QString::fromUtf8(e.what()), 5000);
            }
        }(target, self, scope));
    });
    dialog->open();
}

} // namespace orvane::app
