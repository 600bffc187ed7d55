#include "app/page/projects/projects_page.h"

#include "app/page/projects/project_list_row.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "app/app_scope.h"
#include "app/live/live_events.h"
#include "app/local/shell_services.h"
#include "app/router/navigation.h"
#include "app/services/current_client.h"
#include "app/services/sign_in.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/local/preferences.h"
#include "app/utils/uncaught.h"
#include "app/widgets/accessible_children.h"
#include "app/widgets/accessible_events.h"
#include "app/widgets/chip.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/dots_text.h"
#include "app/widgets/icons.h"
#include "app/widgets/progress.h"
#include "app/widgets/project_dialogs.h"
#include "app/widgets/search_results.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"
#include "app/widgets/sync_status.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace orvane::app {

QColor selectedRowColor()
{
    return withOpacity(accentColor(), 0.06);
}

// ---------------------------------------------------------------------------
// ProjectsCubit

ProjectsCubit::ProjectsCubit(AppScope &scope, QObject *parent) : StateContainer(parent), m_scope(scope)
{
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(500);
    connect(&m_refresh, &QTimer::timeout, this, [this] { launch(fetchProjects()); });
    // Another replica (a sign-in, a reset of the local data) announces its
    // owner: follow it and load from it.
    if (LocalMode *local = scope.services().localMode)
        connect(local, &LocalMode::ownerReady, this, [this] {
            if (isClosed())
                return;
            wireReplica();
            if (state())
                launch(fetchProjects());
        });
}

ProjectsCubit::~ProjectsCubit()
{
    close();
}

void ProjectsCubit::wireReplica()
{
    LocalMode *local = m_scope.services().localMode;
    followReplica(local && local->isOn() ? local->replica() : nullptr, [this](const ReplicaChange &) {
        m_refresh.start();
    });
}

QCoro::Task<void> ProjectsCubit::fetchProjects()
{
    if (isClosed())
        co_return;
    wireReplica();
    LocalMode *local = m_scope.services().localMode;
    if (!local || !local->isOn() || local->client()) {
        disconnect(m_waitOwner);
        m_waitOwner = {};
        const Lifetime life = lifetime();
        const quint64 load = startLoad();
        // In local mode the list is read on the replica's own thread where
        // it has one, else in place.
        std::optional<QList<ProjectView>> projects;
        LocalOrvane *client = local && local->isOn() ? local->client() : nullptr;
        if (client) {
            // With the marks of the rows a new list shows at once.
            QCoro::Task<std::optional<QList<ProjectView>>> aside =
                client->projectsOnTheWritersThread(ProjectsPage::kRowsMarkedAtOnce);
            projects = co_await std::move(aside);
            if (!life.isOpen())
                co_return;
        }
        if (!projects) {
            OrvaneApi &api = orvane(m_scope);
            QCoro::Task<QList<ProjectView>> inPlace = api.getProjects();
            projects = co_await std::move(inPlace);
        }
        if (!life.isOpen() || !isLatestLoad(load))
            co_return;
        setState(std::move(*projects));
        co_return;
    }
    if (!m_waitOwner)
        m_waitOwner = connect(local, &LocalMode::ownerReady, this, [this] {
            disconnect(m_waitOwner);
            m_waitOwner = {};
            launch(fetchProjects());
        });
}

void ProjectsCubit::close()
{
    if (!markClosed())
        return;
    m_refresh.stop();
    disconnect(m_waitOwner);
}

// ---------------------------------------------------------------------------
// Rows

namespace {

QPushButton *boardButton(QWidget *parent, const QString &text, const char *name)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setMinimumHeight(40);
    button->setFont(sizedFont(button->font(), 14, QFont::Medium));
    return button;
}

QFont listTitleFont(const QFont &base)
{
    return sizedFont(base, 18, QFont::DemiBold);
}

void styleBoardButton(QPushButton *button, bool selected)
{
    button->setProperty("selected", selected);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; padding: 8px; }")
                              .arg(cssColor(accentColor()), selected ? cssColor(selectedRowColor())
                                                                     : QStringLiteral("transparent")));
}

} // namespace

// ---------------------------------------------------------------------------
// Page

QList<QFont> ProjectsPage::fontsInUse()
{
    QList<QFont> fonts = ProjectListRow::fontsInUse();
    fonts << listTitleFont(QApplication::font());
    return fonts;
}

ProjectsPage::ProjectsPage(AppScope &scope, ProjectsPageArgs args, bool redirectSignedOut, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_args(std::move(args)), m_redirect(redirectSignedOut)
{
    setObjectName(QStringLiteral("projectsPage"));
    if (m_args.width)
        setFixedWidth(*m_args.width);
    m_cubit = new ProjectsCubit(scope, this);
    m_cubit->wireReplica();
    connect(m_cubit, &ProjectsCubit::stateChanged, this, &ProjectsPage::render);
    m_moreRows.setSingleShot(true);
    m_moreRows.setInterval(0);
    connect(&m_moreRows, &QTimer::timeout, this, [this] { renderList(ListPass::continuation); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("projectsAppBar"));
    m_bar->setFixedHeight(56);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(16, 0, 12, 0);
    m_titleBox = new QWidget(m_bar);
    auto *titleRow = new QHBoxLayout(m_titleBox);
    titleRow->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(m_titleBox, 1);
    m_chipBox = new QWidget(m_bar);
    auto *chipRow = new QHBoxLayout(m_chipBox);
    chipRow->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(m_chipBox);
    if (KeepAwake *keepAwake = m_scope.services().keepAwake) {
        m_caffeine = new QPushButton(m_bar);
        m_caffeine->setObjectName(QStringLiteral("caffeineButton"));
        m_caffeine->setFlat(true);
        m_caffeine->setCursor(Qt::PointingHandCursor);
        m_caffeine->setFixedSize(32, 32);
        m_caffeine->setIconSize(QSize(22, 22));
        m_caffeine->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; %1 }")
                                      .arg(exactSizeStyle(m_caffeine->size())));
        bar->addWidget(m_caffeine);
        connect(keepAwake, &KeepAwake::changed, this, &ProjectsPage::updateCaffeine);
        connect(m_caffeine, &QPushButton::clicked, this, [this] { launch(toggleCaffeine(this)); });
        updateCaffeine();
    }
    if (SyncStatus *status = m_scope.services().syncStatus)
        connect(status, &SyncStatus::changed, this, [this] {
            updateTitle();
            // The first good sync ends the first fill.
            if (showsFirstFill() && !firstFillInProgress())
                render();
        });
    updateTitle();
    auto *add = new QPushButton(m_bar);
    add->setObjectName(QStringLiteral("newProjectButton"));
    add->setAccessibleName(app::tr(this).newProject);
    add->setCursor(Qt::PointingHandCursor);
    add->setFixedSize(28, 28);
    add->setIcon(makeIcon(IconKind::plus, Qt::white, 18));
    add->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 6px; %2 }")
                           .arg(cssColor(accentColor()), exactSizeStyle(add->size())));
    connect(add, &QPushButton::clicked, this, [this] {
        QPointer<ProjectsCubit> cubit = m_cubit;
        editProject(this, std::nullopt, [cubit]() -> QCoro::Task<void> {
            if (cubit)
                co_await cubit->fetchProjects();
        });
    });
    bar->addWidget(add);
    column->addWidget(m_bar);

    m_body = new QWidget(this);
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(0, 0, 0, 0);
    m_bodyColumn->setSpacing(0);
    column->addWidget(m_body, 1);
    render();
}

ProjectsPage::~ProjectsPage()
{
    m_cubit->close();
}

void ProjectsPage::updateCaffeine()
{
    KeepAwake *keepAwake = m_scope.services().keepAwake;
    if (!keepAwake || !m_caffeine)
        return;
    const AppLocalizations &texts = app::tr(this);
    const bool on = keepAwake->isOn();
    const bool hot = on && keepAwake->overheated();
    const QColor colour = hot ? QColor(Qt::red) : on ? OrvaneThemeColors::of(this).warnOrange
                                                     : OrvaneThemeColors::of(this).textStrong;
    m_caffeine->setIcon(makeIcon(IconKind::coffee, colour, 22, on));
    m_caffeine->setToolTip(hot ? texts.caffeineOverheated : on ? texts.caffeineOn : texts.caffeineOff);
    m_caffeine->setAccessibleName(m_caffeine->toolTip());
    m_caffeine->setProperty("keepAwakeOn", on);
}

QCoro::Task<void> ProjectsPage::toggleCaffeine(QPointer<ProjectsPage> self)
{
    KeepAwake *keepAwake = self ? self->m_scope.services().keepAwake : nullptr;
    if (!keepAwake)
        co_return;
    const AppLocalizations &texts = app::tr(self);
    const QString nowOn = texts.caffeineNowOn, nowOff = texts.caffeineNowOff, failed = texts.caffeineFailed;
    bool switched = false;
    try {
        switched = co_await keepAwake->toggle();
    } catch (...) {
        switched = false;
    }
    if (!self)
        co_return;
    self->updateCaffeine();
    AppScope *scope = AppScope::find(self);
    ToastHost *toasts = scope ? scope->toasts() : nullptr;
    if (!toasts)
        co_return;
    if (switched)
        toasts->showToast(keepAwake->isOn() ? nowOn : nowOff);
    else
        toasts->showToast(failed, 4000);
}

QString ProjectsPage::titleText() const
{
    auto *title = m_titleBox->findChild<QLabel *>(QStringLiteral("projectsTitle"));
    if (!title)
        return {};
    if (auto *dots = qobject_cast<DotsText *>(title))
        return dots->property("baseText").toString();
    return title->text();
}

ProjectsPage::TitleState ProjectsPage::titleState(const std::optional<SyncState> &sync, bool networkOk)
{
    if (!networkOk)
        return TitleState::connecting;
    if (!sync || (sync->phase != SyncPhase::syncing && sync->pending == 0))
        return TitleState::projects;
    return TitleState::updating;
}

bool ProjectsPage::showsProblemChip(const std::optional<SyncState> &sync)
{
    return !sync || sync->phase == SyncPhase::authError || sync->phase == SyncPhase::backingOff ||
           (sync->phase == SyncPhase::idle && sync->error.has_value());
}

void ProjectsPage::updateTitle()
{
    SyncStatus *status = m_scope.services().syncStatus;
    const std::optional<SyncState> sync = status ? status->syncState() : std::nullopt;
    const bool networkOk = status ? status->networkOk() : true;
    const TitleState next = titleState(sync, networkOk);
    const AppLocalizations &texts = app::tr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    if (!m_titleShown || *m_titleShown != next) {
        m_titleShown = next;
        delete m_titleBox->findChild<QLabel *>(QStringLiteral("projectsTitle"));
        QLabel *label = nullptr;
        if (next == TitleState::projects) {
            label = new QLabel(texts.projectsTitle, m_titleBox);
        } else {
            const QString base = next == TitleState::updating ? texts.updating : texts.connecting;
            label = new DotsText(base, m_titleBox);
            label->setProperty("baseText", base);
        }
        label->setObjectName(QStringLiteral("projectsTitle"));
        label->setFont(listTitleFont(label->font()));
        setTextColor(label, colors.textStrong);
        m_titleBox->layout()->addWidget(label);
    }
    // The chip of sync problems (shown only when there is one).
    delete m_chipBox->findChild<Chip *>();
    // Without any sync service (a client without local mode) there is
    // nothing to report.
    if (status && showsProblemChip(sync)) {
        // The sync status chip's own label and look: "3 waiting for
        // network" while own changes wait, "synced 14:05" after a batch
        // was set aside, "sync error" only when nothing more is known.
        auto *chip = new Chip(syncStatusText(this, sync), m_chipBox);
        chip->setObjectName(QStringLiteral("syncProblemChip"));
        chip->setError(syncChipLook(sync) == SyncChipLook::error);
        m_chipBox->layout()->addWidget(chip);
    }
}

bool ProjectsPage::localModeOn() const
{
    LocalMode *local = m_scope.services().localMode;
    return local && local->isOn();
}

bool ProjectsPage::firstFillInProgress() const
{
    LocalMode *local = m_scope.services().localMode;
    if (!local || !local->isOn())
        return false;
    if (!local->client() || local->isBootstrapping())
        return true;
    // The engine runs and has not finished a good sync yet.
    SyncStatus *status = m_scope.services().syncStatus;
    const std::optional<SyncState> sync = status ? status->syncState() : std::nullopt;
    return sync && !sync->lastSyncAt;
}

bool ProjectsPage::showsFirstFill() const
{
    return m_placeholder && m_placeholder->objectName() == QLatin1String("firstFillProgress");
}

void ProjectsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    setupNotificationTap(m_scope, this);
    // After the navigator has finished showing this page: the first load may
    // navigate away.
    QPointer<ProjectsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            launch(firstLoad(self));
    });
}

QCoro::Task<void> ProjectsPage::firstLoad(QPointer<ProjectsPage> self)
{
    // Signed in as the sign-in service says; without one, a replica is open
    // or the token store holds a token.
    bool signedIn = false;
    if (SignInService *signIn = self->m_scope.services().signIn) {
        signedIn = co_await signIn->isLoggedIn();
    } else {
        signedIn = self->localModeOn();
        if (!signedIn) {
            const std::optional<QString> token = co_await getAuthToken();
            signedIn = token.has_value() && !token->isEmpty();
        }
    }
    if (!self)
        co_return;
    if (!signedIn) {
        if (self->m_redirect) {
            Preferences *prefs = self->m_scope.services().preferences;
            navigate(self, introShown(prefs) ? QStringLiteral("/login") : QStringLiteral("/intro"),
                     NavigateOptions{true, false, {}});
        }
        co_return;
    }
    QPointer<ProjectsCubit> cubit = self->m_cubit;
    auto load = [cubit]() -> QCoro::Task<void> {
        if (cubit)
            co_await cubit->fetchProjects();
    };
    co_await alertIfFailSync(QPointer<QWidget>(self.data()), load, true);
}

void ProjectsPage::render()
{
    const std::optional<QList<ProjectView>> &projects = m_cubit->state();
    if (projects && m_args.onProjectsLoaded)
        m_args.onProjectsLoaded(*projects);
    const bool firstFill = firstFillInProgress();
    if (!projects || (projects->isEmpty() && firstFill)) {
        if (m_searchBox) {
            delete m_searchBox;
            m_searchBox = nullptr;
            m_search = nullptr;
            m_clear = nullptr;
            delete m_list;
            m_list = nullptr;
            m_rows.clear();
            m_rowsToMake = 0;
            m_moreRows.stop();
            m_myTasks = m_botTasks = nullptr;
            m_rowColumn = nullptr;
            m_rowsToCome = nullptr;
            m_boardsRow = nullptr;
            delete m_results;
            m_results = nullptr;
        }
        delete m_placeholder;
        if (firstFill) {
            m_placeholder = new QWidget(m_body);
            m_placeholder->setObjectName(QStringLiteral("firstFillProgress"));
            auto *column = new QVBoxLayout(m_placeholder);
            column->addStretch(1);
            column->addWidget(new OrvaneProgress(36, 4, m_placeholder), 0, Qt::AlignHCenter);
            auto *text = new QLabel(app::tr(this).syncingData, m_placeholder);
            text->setAlignment(Qt::AlignCenter);
            setTextColor(text, OrvaneThemeColors::of(this).textFaint);
            column->addWidget(text);
            column->addStretch(1);
        } else {
            m_placeholder = new OrvaneProgress(std::nullopt, 4, m_body);
        }
        m_bodyColumn->addWidget(m_placeholder, 1);
        return;
    }
    delete m_placeholder;
    m_placeholder = nullptr;
    if (!m_searchBox) {
        m_searchBox = new QWidget(m_body);
        m_searchBox->setObjectName(QStringLiteral("projectsSearch"));
        auto *row = new QHBoxLayout(m_searchBox);
        row->setContentsMargins(14, 6, 10, 6);
        const SearchBox box = addSearchBox(row, m_searchBox, QStringLiteral("projectsSearch"));
        m_search = box.field;
        m_clear = box.clear;
        m_bodyColumn->addWidget(m_searchBox);
        connect(m_search, &QLineEdit::textChanged, this, &ProjectsPage::renderResults);
    }
    renderList();
    renderResults();
}

void ProjectsPage::buildList()
{
    const AppLocalizations &texts = app::tr(this);
    m_list = new QWidget(m_body);
    m_list->setObjectName(QStringLiteral("projectsList"));
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_boardsRow = new QHBoxLayout;
    m_boardsRow->setContentsMargins(0, 0, 0, 0);
    m_boardsRow->setSpacing(0);
    m_myTasks = boardButton(m_list, texts.myTasksTitle, "myTasksButton");
    styleBoardButton(m_myTasks, m_args.inboxSelected);
    connect(m_myTasks, &QPushButton::clicked, this, [this] {
        if (m_args.onOpenBoard)
            m_args.onOpenBoard(std::nullopt, std::nullopt);
        else
            navigate(this, QStringLiteral("/inbox"));
    });
    m_boardsRow->addWidget(m_myTasks, 1);
    column->addLayout(m_boardsRow);

    auto *scroll = new QScrollArea(m_list);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHost = new QWidget(scroll); // inside the scope from the start: its rows take their colours
    m_rowsHost->setAutoFillBackground(false);
    m_rowColumn = new QVBoxLayout(m_rowsHost);
    m_rowColumn->setContentsMargins(0, 0, 0, 0);
    m_rowColumn->setSpacing(0);
    m_rowsToCome = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_rowColumn->addSpacerItem(m_rowsToCome);
    m_rowColumn->addStretch(1);
    scroll->setWidget(m_rowsHost);
    column->addWidget(scroll, 1);
    m_bodyColumn->addWidget(m_list, 1);
    m_rowsScroll = scroll;
    // The unread and mention counts are queries of the replica: asked only
    // for the rows in view (the first screenful at once, the others as they
    // scroll in).
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ProjectsPage::markVisibleRows);
    m_rowsViewport = scroll->viewport();
    scroll->viewport()->installEventFilter(this);
    m_rowsHost->installEventFilter(this);
}

void ProjectsPage::renderBoardButtons()
{
    const AppLocalizations &texts = app::tr(this);
    LocalMode *local = m_scope.services().localMode;
    LocalOrvane *client = local && local->isOn() ? local->client() : nullptr;
    bool ownsBot = false;
    if (client) {
        try {
            ownsBot = !client->ownedBots().empty();
        } catch (...) {
        }
    }
    if (ownsBot && !m_botTasks) {
        m_botTasks = boardButton(m_list, texts.botTasksTitle, "botTasksButton");
        styleBoardButton(m_botTasks, m_args.botsSelected);
        connect(m_botTasks, &QPushButton::clicked, this, [this] {
            if (m_args.onOpenBots)
                m_args.onOpenBots();
            else
                navigate(this, QStringLiteral("/bots"));
        });
        m_boardsRow->addWidget(m_botTasks, 1);
    } else if (!ownsBot && m_botTasks) {
        delete m_botTasks;
        m_botTasks = nullptr;
    }
}

void ProjectsPage::renderList(ListPass pass)
{
    // The list is made once; a new state changes only the rows whose
    // projects changed, came or went, so that the rows, the focus, the
    // scroll position and what a screen reader knows stay where they are
    // (and a press on a row is never lost to a row made again).
    const bool continuation = pass == ListPass::continuation;
    if (continuation && (!m_list || m_rowsToMake == 0))
        return; // the list went, or a full pass made the rest meanwhile
    const bool first = !m_list;
    if (first)
        buildList();
    const QList<ProjectView> projects = m_cubit->state().value_or(QList<ProjectView>{});
    const AppLocalizations &texts = app::tr(this);

    // Whether the user owns a bot is asked at a new state, not in the turns
    // that only make the rows still missing.
    if (!continuation)
        renderBoardButtons();

    // The rows by project: kept, told their project's new texts, or made.
    QHash<QString, ProjectListRow *> kept;
    for (QPushButton *button : std::as_const(m_rows)) {
        auto *row = static_cast<ProjectListRow *>(button);
        kept.insert(row->projectId(), row);
    }
    const qint64 now = m_scope.services().nowMs ? m_scope.services().nowMs() : QDateTime::currentMSecsSinceEpoch();
    QList<QPushButton *> rows;
    rows.reserve(projects.size());
    QSet<QString> listed;
    int made = 0, unmade = 0;
    const int rowsThisTurn = continuation ? kRowsMadePerLaterTurn : kRowsMadePerTurn;
    // The rows made here tell a screen reader of themselves once, as one
    // change of the list.
    QuietAccessibility quiet(m_rowsHost);
    const auto activityOf = [&](const ProjectView &project) {
        return project.lastActivityMs
                   ? lastActivityLabel(*project.lastActivityMs, now, texts.yesterday, texts.weekdaysShort)
                   : QString();
    };
    for (const ProjectView &project : projects) {
        if (listed.contains(project.id))
            continue; // a project listed twice shows once
        listed.insert(project.id);
        ProjectListRow *row = kept.take(project.id);
        if (row) {
            if (!continuation) {
                row->showProject(project, activityOf(project));
                // Another device may have read or written: the marks are
                // asked again unless they came with the list, at once for
                // the rows in view, for the others as they scroll in.
                row->setMarksStale();
            }
        } else if (made == rowsThisTurn) {
            ++unmade;
            continue;
        } else {
            ++made;
            row = new ProjectListRow(project, activityOf(project), m_rowsHost);
            QPointer<ProjectListRow> self(row);
            connect(row, &QPushButton::clicked, this, [this, self] {
                if (!self)
                    return;
                const QString key = self->key(), id = self->projectId();
                if (m_args.onOpenBoard)
                    m_args.onOpenBoard(key, id);
                else
                    navigate(this, QLatin1Char('/') + key, NavigateOptions{false, false, QVariant(id)});
            });
        }
        row->setSelected(m_args.selectedKey && *m_args.selectedKey == project.data.key);
        if (project.marks && !row->hasMarks())
            row->setMarks(project.marks->unreadTasks, project.marks->mentioned);
        rows << row;
    }
    // The rows of projects that went away.  Later: the press that led here
    // may be one of theirs.
    for (ProjectListRow *gone : std::as_const(kept)) {
        m_rowColumn->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    // In the list's order, in the layout and among the children (the order
    // a screen reader reads them in); only rows out of place move.
    // Each row shown would lay the whole list out again (its showing
    // changes the list's size): the list is laid out once, after them.
    bool moved = false;
    m_rowColumn->setEnabled(false);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QPushButton *row = rows[i];
        QLayoutItem *item = m_rowColumn->itemAt(int(i));
        if (item && item->widget() == row)
            continue;
        moved = true;
        // A new row shows where it goes: shown where it was made, over the
        // first row, it would repaint the list's top at every turn.
        if (!row->isVisible() && item)
            row->setGeometry(0, item->geometry().top(), m_rowsHost->width(), ProjectListRow::kHeight);
        m_rowColumn->removeWidget(row);
        m_rowColumn->insertWidget(int(i), row);
        row->show();
    }
    m_rowColumn->setEnabled(true);
    orderChildren(QList<QWidget *>(rows.cbegin(), rows.cend()));
    // The keyboard goes the same way: a widget made later would come last
    // in the window's order.
    if (moved) {
        QWidget *before = m_myTasks;
        if (m_botTasks) {
            QWidget::setTabOrder(before, m_botTasks);
            before = m_botTasks;
        }
        for (QPushButton *row : std::as_const(rows)) {
            QWidget::setTabOrder(before, row);
            before = row;
        }
    }
    m_rows = rows;
    m_rowsToMake = unmade;
    if (unmade > 0)
        m_moreRows.start();
    // The rows still to come keep their room (the height of a row of one
    // line each), so that the list and its scroll bar keep their size
    // while they come.
    const int reserved = unmade * ProjectListRow::kHeight;
    if (m_rowsToCome->sizeHint().height() != reserved) {
        m_rowsToCome->changeSize(0, reserved, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_rowColumn->invalidate();
    }

    if (continuation) {
        m_rowColumn->activate();
        markVisibleRows();
        return;
    }
    if (first) {
        for (int i = 0; i < m_rows.size() && i < kRowsMarkedAtOnce; ++i)
            markRow(m_rows[i]);
        return;
    }
    m_rowColumn->activate();
    markVisibleRows();
}

void ProjectsPage::markRow(QPushButton *button)
{
    auto *row = static_cast<ProjectListRow *>(button);
    if (row->hasMarks())
        return;
    qint64 unread = 0;
    bool mention = false;
    LocalMode *local = m_scope.services().localMode;
    if (LocalOrvane *client = local && local->isOn() ? local->client() : nullptr) {
        try {
            unread = client->unreadTaskCount(row->projectId());
            mention = client->unreadMentionCount(row->projectId()) > 0;
        } catch (...) {
        }
    }
    row->setMarks(unread, mention);
}

void ProjectsPage::markVisibleRows()
{
    if (!m_rowsScroll)
        return;
    QWidget *viewport = m_rowsScroll->viewport();
    const QRect visible = viewport->rect().adjusted(0, -100, 0, 100);
    for (QPushButton *row : m_rows)
        if (!static_cast<ProjectListRow *>(row)->hasMarks() &&
            visible.intersects(QRect(row->mapTo(viewport, QPoint(0, 0)), row->size())))
            markRow(row);
}

int ProjectsPage::markedRows() const
{
    int n = 0;
    for (QPushButton *row : m_rows)
        n += static_cast<ProjectListRow *>(row)->hasMarks();
    return n;
}

bool ProjectsPage::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport's own pointer: while the scroll area is being destroyed
    // its viewport still sends events, and the area is no QScrollArea then.
    if (event->type() == QEvent::Resize &&
        ((m_rowsViewport && watched == m_rowsViewport.data()) || (m_rowsHost && watched == m_rowsHost.data())))
        QTimer::singleShot(0, this, &ProjectsPage::markVisibleRows);
    return QWidget::eventFilter(watched, event);
}

void ProjectsPage::renderResults()
{
    if (!m_search)
        return;
    const QString query = m_search->text().trimmed();
    if (query.isEmpty()) {
        delete m_results;
        m_results = nullptr;
        if (m_list)
            m_list->show();
        return;
    }
    if (m_list)
        m_list->hide();
    std::vector<TaskSearchHit> hits;
    LocalMode *local = m_scope.services().localMode;
    if (local && local->isOn() && local->replica())
        hits = searchTasks(*local->replica(), query, std::nullopt);
    // The same hits stay the same cards (a replica change that found
    // nothing new takes no card from under a press).
    if (m_results && query == m_shownQuery && hits == m_shownHits)
        return;
    delete m_results;
    m_shownQuery = query;
    m_shownHits = hits;
    m_results = new SearchResultsList(
        hits, query, [this](const TaskSearchHit &hit) { openHit(hit); }, m_body, false);
    m_results->setObjectName(QStringLiteral("projectsSearchResults"));
    m_bodyColumn->addWidget(m_results, 1);
}

void ProjectsPage::openHit(const TaskSearchHit &hit)
{
    // The field empties first; the hit is opened after.
    QPointer<ProjectsPage> self(this);
    m_search->clear();
    m_search->clearFocus();
    openSearchHit(this, hit);
}

void ProjectsPage::setSelection(const std::optional<QString> &selectedKey, bool inboxSelected, bool botsSelected)
{
    m_args.selectedKey = selectedKey;
    m_args.inboxSelected = inboxSelected;
    m_args.botsSelected = botsSelected;
    for (QPushButton *button : m_rows) {
        auto *row = static_cast<ProjectListRow *>(button);
        row->setSelected(selectedKey && *selectedKey == row->key());
    }
    if (m_myTasks)
        styleBoardButton(m_myTasks, inboxSelected);
    if (m_botTasks)
        styleBoardButton(m_botTasks, botsSelected);
}

void ProjectsPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

} // namespace orvane::app
