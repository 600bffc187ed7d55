/*
 * Draws the board and archive pages from the states of a BoardCubit that each page owns. render
 * receives each state, skips or postpones it where possible, and otherwise replaces the bar and
 * either hands the board to the existing tables or sets a new body. A project board is built in
 * two turns of the event loop, buildProjectBoard and then showProjectBoard, with m_pendingBody
 * marking the time between. The shown revision and the drag flag decide what may be rebuilt. The
 * archive drop zone and the new-task button float outside the layouts and are placed by hand.
 */
#include "app/page/board/board_page.h"

#include "app/app_scope.h"
#include "app/page/board/board_search.h"
#include "app/router/navigation.h"
#include "app/router/navigator.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/accessible_events.h"
#include "app/widgets/badges.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/progress.h"
#include "app/widgets/project_dialogs.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::app {

namespace {

// These lists decide which tasks a table can show. A project board uses the upper and the lower
// list, a board without a key only the upper one, and the archive page the third.
const QStringList kUpperStatuses{task_status::open, task_status::inProgress, task_status::solved};
const QStringList kLowerStatuses{task_status::needInfo, task_status::backlog, task_status::idea};
const QStringList kArchiveStatuses{task_status::closed, task_status::declined};

LocalOrvane *localClient(AppScope &scope)
{
    LocalMode *local = scope.services().localMode;
    return local && local->isOn() ? local->client() : nullptr;
}

void goBack(QWidget *page)
{
    // A page that is the first on the navigator's stack, or has no navigator, has nothing to pop
    // and goes to the root route instead.
    AppScope *scope = AppScope::find(page);
    Navigator *navigator = scope ? scope->navigator() : nullptr;
    if (navigator && navigator->canPop())
        navigator->pop();
    else
        navigate(page, QStringLiteral("/"), NavigateOptions{true, false, {}});
}

QFont boardTitleFont(const QFont &base)
{
    return sizedFont(base, 17, QFont::DemiBold);
}

// The object name is what titleText looks for. Callers also set the "fullText" property, from
// which the title is read back.
QLabel *titleLabel(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("boardTitle"));
    label->setFont(boardTitleFont(label->font()));
    setTextColor(label, OrvaneThemeColors::of(parent).textStrong);
    label->setMinimumWidth(40);
    return label;
}

// A label that cuts its one line with an ellipsis at whatever width it gets.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent), m_full(text)
    {
        setMinimumWidth(40);
        // The whole text is set until the first resize event brings the real width.
        setText(text);
    }
    QString fullText() const { return m_full; }
    // The minimum width QLabel reports for a single line is that of its text, which would keep the
    // layout from making the label narrower than the name and so from ever cutting it.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cut from m_full and not from the current text, so that characters lost at a small width
        // come back when the label grows.
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

} // namespace

// Declared outside the unnamed namespace so that stateWithoutBoard calls the function defined
// further down; a declaration inside would name a different, internal one.
QWidget *projectUnavailableText(QWidget *parent);

namespace {

// What a board screen shows before it has a board: the chooser, the text of
// an unavailable project, or the progress indicator.
QWidget *stateWithoutBoard(const BoardViewState &state, BoardCubit *cubit, const QString &key, QWidget *page,
                           BoardPage::Shows &shows)
{
    // Candidates come first, then the error, and a state with neither counts as loading. The kind
    // goes back through shows, which the caller hands to setBody.
    if (state.candidates) {
        shows = BoardPage::Shows::chooser;
        QPointer<BoardCubit> c = cubit;
        // Guarded pointers, because the choice comes from a later click and both cubit and page
        // may be gone by then.
        QPointer<QWidget> context = page;
        return new AmbiguousBoardChooser(
            key, *state.candidates,
            [c, context](const AmbiguousProjectCandidate &candidate) {
                if (c)
                    launch(c->chooseProject(context, candidate));
            },
            page);
    }
    // Any error leads to the same general text; the message kept in the state is not shown here.
    if (state.error) {
        shows = BoardPage::Shows::error;
        return projectUnavailableText(page);
    }
    shows = BoardPage::Shows::loading;
    return new OrvaneProgress(std::nullopt, 4, page);
}

} // namespace

QWidget *projectUnavailableText(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    auto *label = new QLabel(app::tr(parent).projectUnavailable, box);
    label->setObjectName(QStringLiteral("projectUnavailable"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(sizedFont(label->font(), 13));
    setTextColor(label, OrvaneThemeColors::of(parent).textFaint);
    column->addStretch(1);
    column->addWidget(label);
    column->addStretch(1);
    return box;
}

QPushButton *iconWithUnreadCount(QWidget *parent, qint64 count)
{
    QPushButton *button = appBarIconButton(parent, IconKind::archive, "archiveButton");
    button->setAccessibleName(app::tr(parent).archiveTitle);
    auto *badge = new UnreadBadge(int(count), false, 0, button);
    badge->setObjectName(QStringLiteral("archiveUnread"));
    // 7 above and 7 right of the icon's top right corner; the button leaves
    // room so that it is not cut.
    const int iconRight = (button->width() + 22) / 2, iconTop = (button->height() - 22) / 2;
    // For a button of 48 by 48 and a badge 16 wide, iconRight is 35 and iconTop 13. The badge
    // would start at 35 + 7 - 8 = 34, but is held at 48 - 16 = 32 so that the button does not clip
    // it; its top is 13 - 7 = 6.
    badge->move(std::min(button->width() - badge->width(), iconRight + 7 - badge->width() / 2),
                std::max(0, iconTop - 7));
    button->setProperty("unreadCount", count);
    return button;
}

QPushButton *boardSearchButton(QWidget *parent, BoardCubit *cubit)
{
    QPushButton *button = appBarIconButton(parent, IconKind::search, "boardSearchButton");
    button->setAccessibleName(app::tr(parent).searchHint);
    QPointer<BoardCubit> c = cubit;
    // Only the cubit is told; the search overlay and the page follow the state it emits.
    QObject::connect(button, &QPushButton::clicked, button, [c] {
        if (c)
            c->toggleSearch();
    });
    return button;
}

// ---------------------------------------------------------------------------
// Archive drop zone

// The zone floats over the bottom right corner of the upper table.
constexpr int kArchiveZoneHeight = 44;
constexpr int kArchiveZoneMargin = 4;

// A button and a drop target in one: a click moves all solved tasks of the project to the archive
// after a question, while a dropped card closes just that task. The drag signal only asks for a
// repaint, since paintEvent reads the drag state itself.
ArchiveDropZone::ArchiveDropZone(BoardCubit *cubit, QString projectId, QWidget *parent)
    : QPushButton(app::tr(parent).archiveDropLabel, parent), m_cubit(cubit), m_projectId(std::move(projectId))
{
    setObjectName(QStringLiteral("archiveDropZone"));
    setMinimumSize(140, kArchiveZoneHeight);
    setCursor(Qt::PointingHandCursor);
    setFont(sizedFont(font(), 15, QFont::Medium));
    if (cubit)
        connect(cubit, &BoardCubit::draggingChanged, this, [this] { update(); });
    connect(this, &QPushButton::clicked, this, [this] {
        // The values are copied out of the zone because the answer to the question may come after
        // the zone is gone; the answer's code uses only these copies.
        QPointer<BoardCubit> c = m_cubit;
        const QString projectId = m_projectId;
        AppScope *scope = AppScope::find(this);
        showAreYouSure(this, app::tr(this).archiveAllSolved, [c, projectId, scope]() -> QCoro::Task<void> {
            // The shown board changes first, then the client is asked, and the refetch afterwards
            // replaces the local guess with what was stored. The cubit is tested again after the
            // await, as it may have gone meanwhile.
            if (c)
                c->moveSolvedToClosed();
            if (!scope)
                co_return;
            OrvaneApi &api = orvane(*scope);
            co_await api.moveSolvedToClosed(projectId);
            if (c)
                c->refetch();
        });
    });
}

bool ArchiveDropZone::acceptsTask(const TaskView &) const
{
    return true;
}

void ArchiveDropZone::setDropHover(bool hover)
{
    m_hover = hover;
    update();
}

void ArchiveDropZone::dropTask(const TaskView &task)
{
    // The highlight is cleared here, whatever becomes of the status change. A task that is already
    // closed needs no test of its own, since onStatusChange returns when nothing would change.
    setDropHover(false);
    if (m_cubit)
        launch(m_cubit->onStatusChange(this, task, task_status::closed, task.performerId));
}

std::optional<QString> ArchiveDropZone::moveLabel(const TaskView &task) const
{
    // A closed task gets no label, as moving it here would change nothing; any other is offered
    // the move under the button's own text.
    if (task.status == task_status::closed)
        return std::nullopt;
    return text();
}

bool ArchiveDropZone::showsDragBorder() const
{
    return m_cubit && m_cubit->dragging();
}

void ArchiveDropZone::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    // The inset leaves room for the 2 px border and, with one more pixel at the bottom, for the
    // shadow, which is the same box drawn 1 px lower. A zone of 140 by 44 gets a box of 138 by 41.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(Qt::black, underMouse() ? 0.18 : 0.1));
    p.drawRoundedRect(box.translated(0, 1), 8, 8);
    p.setBrush(m_hover ? accentColor() : colors.cardSurface);
    // The thick accent border shows during any drag on this board, while the filled accent
    // background needs the card to be over the zone.
    p.setPen(showsDragBorder() ? QPen(accentColor(), 2) : QPen(colors.cardBorder, 1));
    p.drawRoundedRect(box, 8, 8);
    p.setPen(m_hover ? QColor(Qt::white) : colors.textStrong);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------
// Board page

QList<QFont> BoardPage::fontsInUse()
{
    QList<QFont> fonts = TaskTable::fontsInUse();
    fonts << boardTitleFont(QApplication::font());
    return fonts;
}

// Sets up the cubit and shows its initial state, without loading anything; the load starts with
// the first showEvent. The connection to render comes before any load can run, so no state is
// missed.
BoardPage::BoardPage(AppScope &scope, BoardPageConfig config, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_config(std::move(config))
{
    setObjectName(m_config.source ? QStringLiteral("botsBoardPage") : QStringLiteral("boardPage"));
    setProperty("taskKey", m_config.taskKey.value_or(QString()));
    setProperty("commentId", m_config.commentId.value_or(QString()));
    setProperty("projectId", m_config.projectId.value_or(QString()));
    setProperty("embedded", m_config.embedded);
    m_cubit = new BoardCubit(scope, false, m_config.commentId, m_config.taskKey, m_config.projectId,
                             m_config.source, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    connect(m_cubit, &BoardCubit::stateChanged, this, &BoardPage::render);
    connect(m_cubit, &BoardCubit::draggingChanged, this, [this](bool dragging) {
        // States that arrived during the drag were skipped by render. One call with the current
        // state makes up for all of them, however many there were.
        if (!dragging && m_rebuildAfterDrag) {
            m_rebuildAfterDrag = false;
            render(m_cubit->state());
        }
    });
    render(m_cubit->state());
}

BoardPage::~BoardPage()
{
    // The cubit is a child object, so Qt destroys it only after this page's own part is gone.
    // Closing it here stops its timer and live events before that, and its destructor then finds
    // it closed.
    m_cubit->close();
}

void BoardPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page is shown again each time its tab or route comes back; only the first time starts the
    // load, and later changes arrive through the cubit.
    if (!m_started) {
        m_started = true;
        m_cubit->startFirstLoad(this);
    }
}

QString BoardPage::titleText() const
{
    if (!m_bar || !m_bar->titleWidget())
        return {};
    // The title widget is either a box that contains the label or the label itself. findChild
    // looks only at descendants, so the second case needs the cast below. The property is read
    // because the visible text may be cut with an ellipsis.
    if (auto *label = m_bar->titleWidget()->findChild<QLabel *>(QStringLiteral("boardTitle")))
        return static_cast<const QLabel *>(label)->property("fullText").toString();
    if (auto *label = qobject_cast<QLabel *>(m_bar->titleWidget()))
        return label->property("fullText").toString();
    return {};
}

void BoardPage::rebuildBar(const BoardViewState &state)
{
    // The bar is made anew for every state that gets this far, and goes in at index 0 to stay
    // above the body that is already in the layout.
    delete m_bar;
    m_bar = new BoardAppBar(this);
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_bar);
    if (!m_config.embedded)
        m_bar->setBack([this] { goBack(this); });
    const AppLocalizations &texts = app::tr(this);
    if (!state.board) {
        // Without a board there is no name to show yet, so an empty widget takes the title's place
        // and the search and archive buttons are left out.
        m_bar->setTitle(new QWidget(m_bar));
        return;
    }
    const BoardState &board = *state.board;
    if (!m_config.taskKey) {
        QString title;
        if (m_config.source) {
            title = m_config.title.value_or(QString());
        } else {
            // The viewer may have no task on this board and so not be among
            // its participants: the replica still names them.
            const OrvaneUser viewer = m_cubit->userOf(board, board.viewerId);
            title = viewer.getNameOrEmail();
            // A name made only of blanks would leave the bar looking empty, so the general title
            // stands in.
            if (title.trimmed().isEmpty())
                title = texts.myTasksTitle;
        }
        QLabel *label = titleLabel(m_bar, title);
        label->setProperty("fullText", title);
        m_bar->setTitle(label);
        return;
    }
    // A board with a key shows its first project. Without any project an empty one is used, so the
    // name is blank but the bar is still built.
    const ProjectView project = board.projects.isEmpty() ? ProjectView{} : board.projects.front();
    auto *titleBox = new QWidget(m_bar);
    auto *titleColumn = new QVBoxLayout(titleBox);
    titleColumn->setContentsMargins(4, 0, 0, 0);
    titleColumn->setSpacing(0);
    auto *name = new ElidedLabel(project.data.name, titleBox);
    name->setObjectName(QStringLiteral("boardTitle"));
    name->setProperty("fullText", project.data.name);
    name->setFont(boardTitleFont(name->font()));
    setTextColor(name, OrvaneThemeColors::of(this).textStrong);
    titleColumn->addStretch(1);
    titleColumn->addWidget(name);
    auto *count = new QLabel(texts.boardParticipants(board.getParticipants(project.id).size()), titleBox);
    count->setObjectName(QStringLiteral("boardParticipants"));
    count->setFont(sizedFont(count->font(), 12));
    setTextColor(count, OrvaneThemeColors::of(this).textSecondary);
    titleColumn->addWidget(count);
    titleColumn->addStretch(1);
    m_bar->setTitle(titleBox);

    // A lead gets the project editor on a tap, any other member the read view with the way to
    // leave. A viewer without a role in the project gets no tap at all.
    const std::optional<ProjectRoleType> role = board.findViewerRole(project.id);
    if (role) {
        const QString projectId = project.id;
        QPointer<BoardPage> self(this);
        if (*role == ProjectRoleType::lead)
            m_bar->setHeaderTap([self, projectId] {
                if (self)
                    editProject(self, projectId, []() -> QCoro::Task<void> { co_return; });
            });
        else
            m_bar->setHeaderTap([self, projectId] {
                if (!self)
                    return;
                // The window, not the page: the page in a pane may be built
                // again while the question is open.
                QPointer<QWidget> window = self->window();
                viewProject(self, projectId, [window] {
                    if (window)
                        leaveToProjects(window);
                });
            });
    }
    m_bar->addAction(boardSearchButton(m_bar, m_cubit));
    LocalOrvane *local = localClient(m_scope);
    // The count comes from the replica, so outside the local mode, or when reading it fails, the
    // button is made with 0 and the bar is still completed.
    qint64 unreadArchived = 0;
    if (local) {
        try {
            unreadArchived = local->unreadArchiveCount(project.id);
        } catch (...) {
        }
    }
    m_archiveButton = iconWithUnreadCount(m_bar, unreadArchived);
    const QString key = *m_config.taskKey;
    connect(m_archiveButton, &QPushButton::clicked, this, [this, key] { navigateToArchive(this, key); });
    m_bar->addAction(m_archiveButton);
}

// Swaps the body below the bar and records its kind, which render uses to tell whether the tables
// on show can be kept.
void BoardPage::setBody(QWidget *body, Shows shows)
{
    if (m_body) {
        // Deleted later and not at once, because the old body may still be running its own
        // handler: a choice in the chooser starts chooseProject, whose first state leads here
        // before the click has returned. Hiding it keeps it out of sight until then.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    m_shows = shows;
    static_cast<QVBoxLayout *>(layout())->addWidget(body, 1);
    body->show();
    // The new-task button is a child of the page and not of the body, so it does not go with the
    // body and has to be removed when no project board shows.
    if (m_fab && shows != Shows::projectBoard) {
        delete m_fab.data();
    }
}

// The order of the tests matters: a body still waiting to be shown takes the newest state by
// itself, an unchanged board needs nothing, and a drag postpones the rest. Only after these are
// the revision and board recorded as shown, so a skipped state is still recognised as new later.
void BoardPage::render(const BoardViewState &state)
{
    if (m_pendingBody) {
        // A board built in the turn before shows first, then the newest
        // state.
        return;
    }
    if (state.board && m_body && state.revision == m_shownRevision && state.board == m_shownBoard) {
        // Only the search or the divider changed; they follow by themselves.
        return;
    }
    if (state.board && m_cubit->dragging()) {
        // A rebuild would take the dragged card away: after the drag.
        m_rebuildAfterDrag = true;
        return;
    }
    m_shownRevision = state.revision;
    m_shownBoard = state.board;
    // Taken before setBody can change m_shows, and used at the end to choose between refreshing
    // the tables and building a new board.
    const bool wasProject = m_shows == Shows::projectBoard && m_upper;
    rebuildBar(state);
    if (!state.board) {
        Shows shows = Shows::loading;
        QWidget *body = stateWithoutBoard(state, m_cubit, m_config.taskKey.value_or(QString()), this, shows);
        setBody(body, shows);
        return;
    }
    if (!m_config.taskKey) {
        // The kind is tested along with the pointer, since a table in a replaced body lives on
        // until its deferred deletion and must not be taken for the one on show.
        if (m_upper && m_shows == Shows::personalBoard) {
            m_upper->setBoard(state.board);
            return;
        }
        m_upper = new TaskTable(m_cubit, state.board, kUpperStatuses, true, false, this);
        setBody(m_upper, Shows::personalBoard);
        return;
    }
    if (wasProject) {
        refreshTables(state);
        return;
    }
    buildProjectBoard(state);
}

// Builds the whole body hidden and leaves the showing to showProjectBoard in the next turn of the
// event loop. Until then m_pendingBody is set and render ignores new states.
void BoardPage::buildProjectBoard(const BoardViewState &state)
{
    const BoardState &board = *state.board;
    const QString projectId = board.projects.isEmpty() ? QString() : board.projects.front().id;
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("projectBoard"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Vertical, body);
    m_splitter->setObjectName(QStringLiteral("boardSplitter"));
    m_splitter->setHandleWidth(10);
    // Otherwise a drag of the handle could collapse a pane to nothing.
    m_splitter->setChildrenCollapsible(false);
    m_upperPane = new QWidget(m_splitter);
    m_upperPane->setObjectName(QStringLiteral("upperPane"));
    auto *upperColumn = new QVBoxLayout(m_upperPane);
    upperColumn->setContentsMargins(0, 0, 0, 0);
    m_upper = new TaskTable(m_cubit, state.board, kUpperStatuses, true, false, m_upperPane);
    upperColumn->addWidget(m_upper);
    m_zone = new ArchiveDropZone(m_cubit, projectId, m_upperPane);
    // The zone covers the end of the upper table, so the table gets 44 + 2 * 4 = 52 px of free
    // space below its last card, which can then be scrolled clear of it.
    m_upper->setBottomInset(kArchiveZoneHeight + 2 * kArchiveZoneMargin);
    m_lower = new TaskTable(m_cubit, state.board, kLowerStatuses, false, false, m_splitter);
    m_lower->setMinimumHeight(1); // the splitter's limit is the 5 % of the divider
    m_splitter->addWidget(m_upperPane);
    m_splitter->addWidget(m_lower);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 1);
    if (QSplitterHandle *handle = m_splitter->handle(1))
        handle->setCursor(Qt::SplitVCursor);
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        // applyDivider raises the flag while it sets the sizes, so a move reported in that time is
        // not stored as the user's choice.
        if (m_settingSizes || !m_splitter)
            return;
        const QList<int> sizes = m_splitter->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // The divider is the lower table's share: sizes 500 and 300 give 300 / 800 = 0.375. At 780
        // and 20 the share is 0.025, so it is raised to 0.05 and the splitter is set back to
        // match. With no height at all the initial 0.375 is used.
        double lower = total > 0 ? double(sizes.value(1)) / total : 0.375;
        if (lower < 0.05) {
            lower = 0.05;
            applyDivider(lower);
        }
        m_cubit->onDividerDrag(lower);
    });
    column->addWidget(m_splitter);
    // The splitter's filter applies the divider again at a new height; those on the pane and the
    // viewport put the drop zone back in its corner.
    m_splitter->installEventFilter(this);
    m_upperPane->installEventFilter(this);
    // The scroll bar comes and goes with the cards, and the viewport with it.
    m_upper->viewport()->installEventFilter(this);
    m_search = new BoardSearchOverlay(m_cubit, projectId, body);
    // Shown in a turn of its own: the build and the show (the polish, the
    // cards laid out, a screen reader told of each) are each some
    // milliseconds, and input, paints and a screen reader's questions get
    // their turn between the two.
    body->hide();
    m_pendingBody = body;
    QTimer::singleShot(0, this, [this, body = QPointer<QWidget>(body), projectId] {
        // The timer acts only for the body that is still waiting; one that was deleted or replaced
        // meanwhile is left alone.
        if (body && body == m_pendingBody)
            showProjectBoard(body, projectId);
    });
}

void BoardPage::showProjectBoard(QWidget *body, const QString &projectId)
{
    // Cleared first, because render returns at once while it is set and the call below would then
    // show nothing.
    m_pendingBody = nullptr;
    const BoardViewState &state = m_cubit->state();
    if (!state.board) {
        // The board went meanwhile: what there is instead shows.
        delete body;
        // The state without a board was ignored by render while the body waited, so it is handed
        // over again now.
        render(state);
        return;
    }
    if (state.revision != m_shownRevision || state.board != m_shownBoard) {
        // A newer board came meanwhile: the tables take it while they do not
        // show (they make no card for it then).
        m_shownRevision = state.revision;
        m_shownBoard = state.board;
        rebuildBar(state);
        if (m_upper)
            m_upper->setBoard(state.board);
        if (m_lower)
            m_lower->setBoard(state.board);
    }
    {
        // A screen reader is told of the board as one change of its body,
        // then of each column that it shows (a reader finds its way by
        // them), not of each of its parts.
        QuietAccessibility quiet(body);
        setBody(body, Shows::projectBoard);
    }
    if (QAccessible::isActive())
        for (TaskTable *table : {m_upper.data(), m_lower.data()})
            for (TaskColumn *column : table ? table->columns() : QList<TaskColumn *>{}) {
                QAccessibleEvent shown(column, QAccessible::ObjectShow);
                QAccessible::updateAccessibility(&shown);
            }

    m_fab = new QPushButton(this);
    m_fab->setObjectName(QStringLiteral("newTaskButton"));
    m_fab->setAccessibleName(app::tr(this).newTaskTitle);
    m_fab->setFixedSize(56, 56);
    m_fab->setCursor(Qt::PointingHandCursor);
    m_fab->setIcon(makeIcon(IconKind::plus, Qt::white, 26));
    m_fab->setIconSize(QSize(26, 26));
    // The participants are read at the click, from the board on show then, and not from the one
    // the button was made with. Without a board the editor opens with an empty list.
    connect(m_fab, &QPushButton::clicked, this, [this, projectId] {
        const std::shared_ptr<BoardState> shown = m_cubit->state().board;
        const QList<UserRole> participants = shown ? shown->getParticipants(projectId) : QList<UserRole>{};
        launch(m_cubit->editTask({}, this, std::nullopt, projectId, participants));
    });
    m_fab->show();
    // The sizes can be set properly only now that the body is in the layout; the overlays are
    // placed last because they depend on the panes.
    applyDivider(state.divider);
    placeOverlays();
}

void BoardPage::refreshTables(const BoardViewState &state)
{
    // The splitter, the search, the drop zone and the tables stay; the
    // tables show the new board in place, so that the cards of tasks that
    // did not change stay the same cards (a press on one is never lost to a
    // card made again), with the focus and the scroll positions.
    if (m_upper)
        m_upper->setBoard(state.board);
    if (m_lower)
        m_lower->setBoard(state.board);
    placeOverlays();
}

void BoardPage::applyDivider(double divider)
{
    if (!m_splitter)
        return;
    // A splitter of height 810 with a handle of 10 leaves 800, and the divider 0.375 gives the
    // panes 500 and 300. The floor of 100 keeps the proportion meaningful before the first layout,
    // when the height may be tiny.
    const int total = std::max(100, m_splitter->height() - m_splitter->handleWidth());
    const double lower = std::clamp(divider, 0.05, 1.0);
    m_settingSizes = true;
    m_splitter->setSizes({int(total * (1 - lower)), int(total * lower)});
    m_settingSizes = false;
}

// Neither the zone nor the button belongs to a layout, so this has to run after every change of
// size and after tables are shown or refreshed. Raising keeps them above the siblings they
// overlap.
void BoardPage::placeOverlays()
{
    if (m_zone && m_upperPane) {
        // Over the table's columns, clear of its scroll bar when it has one.
        int right = m_upperPane->width();
        int w = right;
        if (m_upper) {
            QWidget *view = m_upper->viewport();
            w = view->width();
            // Mapped into the pane because the zone is a child of the pane, while the viewport
            // sits inside the table and ends before a visible scroll bar.
            right = view->mapTo(m_upperPane, QPoint(w, 0)).x();
        }
        // A viewport 800 wide gives 250 - 4 = 246 and, starting at the pane's edge, x = 800 - 246
        // - 4 = 550. At 320 the result of 96 is below the minimum, so the zone is 140 wide at x =
        // 176.
        const int zoneWidth = std::max(140, w * 10 / 32 - 4);
        // Never past the pane's left edge, whatever the table reports
        // before its first layout.
        const int x = std::max(kArchiveZoneMargin, right - zoneWidth - kArchiveZoneMargin);
        m_zone->setGeometry(x, m_upperPane->height() - kArchiveZoneHeight - kArchiveZoneMargin, zoneWidth,
                            kArchiveZoneHeight);
        m_zone->raise();
    }
    if (m_fab) {
        m_fab->move(width() - m_fab->width() - 20, height() - m_fab->height() - 20);
        m_fab->raise();
    }
}

void BoardPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_splitter) {
        // Makes the layout pass on the new size now; otherwise applyDivider would still compute
        // with the splitter's old height.
        layout()->activate();
        applyDivider(m_cubit->state().divider);
    }
    placeOverlays();
}

bool BoardPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        // Catches a resize of the splitter alone, when the page keeps its size and resizeEvent
        // does not run. The event is only observed and goes on to its receiver.
        if (watched == m_splitter && m_splitter)
            applyDivider(m_cubit->state().divider);
        if (watched == m_upperPane || (m_upper && watched == m_upper->viewport()))
            placeOverlays();
    }
    return QWidget::eventFilter(watched, event);
}

void BoardPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

// ---------------------------------------------------------------------------
// Archive page

ArchivePage::ArchivePage(AppScope &scope, ArchivePageConfig config, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_config(std::move(config))
{
    setObjectName(QStringLiteral("archivePage"));
    setProperty("taskKey", m_config.taskKey);
    setProperty("commentId", m_config.commentId.value_or(QString()));
    setProperty("embedded", m_config.embedded);
    // The archive flag goes along with each load by key. There is neither a project identifier nor
    // a source, so an ambiguous key leads to the chooser here as well.
    m_cubit = new BoardCubit(scope, true, m_config.commentId, m_config.taskKey, std::nullopt, {}, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    connect(m_cubit, &BoardCubit::stateChanged, this, &ArchivePage::render);
    render(m_cubit->state());
}

ArchivePage::~ArchivePage()
{
    // Ends the timer and the live events while the page is still whole; the cubit itself, a child
    // object, is destroyed after this.
    m_cubit->close();
}

void ArchivePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // As on the board page, only the first show starts a load.
    if (!m_started) {
        m_started = true;
        m_cubit->startFirstLoad(this);
    }
}

void ArchivePage::setBody(QWidget *body, BoardPage::Shows shows)
{
    if (m_body) {
        // Deferred for the same reason as in BoardPage::setBody: the chooser may be replaced from
        // within its own click handler.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    m_shows = shows;
    static_cast<QVBoxLayout *>(layout())->addWidget(body, 1);
    body->show();
}

void ArchivePage::render(const BoardViewState &state)
{
    // Comparing revisions is enough here, as every state with a changed board carries a higher
    // one; a toggled search keeps the number and stops at this line.
    if (state.board && m_body && m_table && state.revision == m_shownRevision)
        return;
    m_shownRevision = state.revision;
    delete m_bar;
    m_bar = new BoardAppBar(this);
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_bar);
    // A close handler takes precedence over the navigator, even on an embedded page. An embedded
    // page without one gets no back button.
    if (m_config.onClose) {
        const auto onClose = m_config.onClose;
        m_bar->setBack([onClose] { onClose(); });
    } else if (!m_config.embedded) {
        m_bar->setBack([this] { goBack(this); });
    }
    if (!state.board) {
        m_bar->setTitle(new QWidget(m_bar));
        BoardPage::Shows shows = BoardPage::Shows::loading;
        QWidget *body = stateWithoutBoard(state, m_cubit, m_config.taskKey, this, shows);
        setBody(body, shows);
        return;
    }
    const BoardState &board = *state.board;
    const ProjectView project = board.projects.isEmpty() ? ProjectView{} : board.projects.front();
    QLabel *title = titleLabel(m_bar, project.data.name);
    title->setProperty("fullText", project.data.name);
    m_bar->setTitle(title);
    m_bar->addAction(boardSearchButton(m_bar, m_cubit));

    // Both tests are needed: after an error or loading body has replaced the table, the old one
    // may still wait for its deletion.
    if (m_table && m_shows == BoardPage::Shows::projectBoard) {
        // The search and the table stay; the table shows the new board.
        m_table->setBoard(state.board);
        // Puts the search overlay above the table again after the board has changed.
        if (m_search)
            m_search->raise();
        return;
    }
    const int scroll = 0;
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("archiveBody"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_table = new TaskTable(m_cubit, state.board, kArchiveStatuses, false, true, body);
    column->addWidget(m_table);
    m_search = new BoardSearchOverlay(m_cubit, project.id, body);
    // The archive body is filed under the same kind as a project board, which is what the test
    // above looks for at the next state.
    setBody(body, BoardPage::Shows::projectBoard);
    // A newly built table starts at the top; a refresh in place never comes here and so leaves the
    // position to the table.
    m_table->verticalScrollBar()->setValue(scroll);
}

void ArchivePage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

} // namespace orvane::app
