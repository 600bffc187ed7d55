/*
 * Shows the home's tabs and keeps one set of pane fields in step with what is on screen. Tab taps,
 * resizes and pane changes all end in relayout(), which picks the layout mode, takes or gives up
 * the pane opener, builds the pages that are due and places the children. A pane choice is written
 * to the m_pane fields first; paneChanged() then passes the selection to the projects list and
 * replaces the pane's screen. Divider drags feed a width back into the split's layout and reach
 * the preferences when the drag ends.
 */
#include "app/page/home/home_shell.h"

#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/router/navigation.h"
#include "app/router/routes.h"
#include "app/router/screen_factory.h"
#include "app/theme/theme.h"
#include "app/local/preferences.h"
#include "app/widgets/nav_bars.h"
#include "app/widgets/progress.h"
#include "app/widgets/layers.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::app {

namespace {

// The shell that installed the current pane opener. When two shells exist at once, a shell clears
// the opener only if it is still the owner, so the end of one does not undo the other's
// registration.
QPointer<HomeShell> &openerOwner()
{
    static QPointer<HomeShell> owner;
    return owner;
}

// A box that reports its resizes.
class SplitBox : public QWidget {
public:
    SplitBox(QWidget *parent, std::function<void(QRect)> onResize) : QWidget(parent), m_onResize(std::move(onResize))
    {
        setObjectName(QStringLiteral("tasksSplit"));
    }

protected:
    void resizeEvent(QResizeEvent *) override { m_onResize(rect()); }

private:
    std::function<void(QRect)> m_onResize;
};

// An absent value reads "null", which keeps it apart from an empty string in the pane's key.
QString part(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

// Reduces a task key to its project's key. Text that parseTaskKey() rejects with FormatError is
// returned unchanged, and an absent key stays absent.
std::optional<QString> projectPartOf(const std::optional<QString> &key)
{
    if (!key)
        return std::nullopt;
    try {
        return parseTaskKey(*key).projectKey;
    } catch (const FormatError &) {
        return key;
    }
}

// An empty page for the stack. buildTabs() and tabPage() take an empty layout to mean that the tab
// has no content yet, so nothing but the tab's page may be added to it.
QWidget *tabSlot(QWidget *parent)
{
    auto *slot = new QWidget(parent);
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

} // namespace

// With a shell of 1200, a split of 1100 and no choice, upper is min(720, 560) = 560 and the width
// 320. A shell of 900 with a split of 800 is narrow: upper is min(420, 320) = 320 and the width
// 260.
ColumnBounds projectsColumnBounds(double shellWidth, double splitWidth, std::optional<double> chosen)
{
    const bool narrow = shellWidth < 1000;
    // Leaves at least 380 of the split to the pane, as long as the column's minimum allows it.
    double upper = std::min(splitWidth - 380, kMaxProjectsWidth);
    if (narrow)
        upper = std::min(upper, 320.0);
    double width = chosen ? *chosen : (narrow ? 260.0 : 320.0);
    // std::clamp needs its low limit not above its high one, so the high one is raised to the
    // minimum. A split of 500 gives upper 120, and the column still gets 240.
    width = std::clamp(width, kMinProjectsWidth, std::max(kMinProjectsWidth, upper));
    return {width, upper};
}

HomeShell::HomeShell(ScreenFactory &screens, HomeTab tab, std::optional<QString> location, QWidget *parent)
    : QWidget(parent), m_screens(screens), m_tab(tab)
{
    setObjectName(QStringLiteral("homeShell"));
    // Tasks is built whatever tab comes first; the other tabs wait until onTab() adds them.
    m_builtTabs = {int(HomeTab::tasks), int(tab)};
    if (location) {
        AppScope *scope = AppScope::find(parent);
        const QString resolved = resolveTaskScreen(scope ? scope->services().localMode : nullptr, *location);
        const QStringList s = pathSegments(resolved);
        // The segments ABC-1 and archive select the archive of ABC-1; without the second segment
        // the board opens. The key is kept whole here, while openBoard() cuts it to the project
        // part. A location without segments leaves the pane closed.
        if (!s.isEmpty() && s[0] == QLatin1String("bots")) {
            m_paneBots = true;
            m_paneOpen = true;
        } else if (!s.isEmpty()) {
            m_paneKey = s[0];
            m_paneArchive = s.size() >= 2 && s[1] == QLatin1String("archive");
            m_paneCommentId = queryValue(resolved, QStringLiteral("comment_id"));
            m_paneOpen = true;
        }
    }
    if (Preferences *prefs = preferences()) {
        try {
            // Only the fixed range is applied here. The limit that depends on the window is
            // applied at layout, so a stored 500 survives a narrow shell that shows 320 and
            // returns when there is room.
            if (const auto stored = prefs->getDouble(QString::fromLatin1(kProjectsPaneWidthKey)))
                m_projectsWidth = std::clamp(*stored, kMinProjectsWidth, kMaxProjectsWidth);
        } catch (...) {
            // an unreadable width keeps the default
        }
    }
    const AppLocalizations &texts = app::tr(parent);
    // The order must match HomeTab, because the bars report a plain index that onTab() casts to
    // it.
    const QList<NavItem> items = {{IconKind::clipboard, texts.tabTasks},
                                  {IconKind::robot, texts.tabBots},
                                  {IconKind::gear, texts.tabSettings}};
    m_rail = new NavigationRail(items, int(m_tab), this);
    m_railLine = new QWidget(this);
    m_railLine->setObjectName(QStringLiteral("railLine"));
    m_railLine->setAutoFillBackground(true);
    QPalette linePalette = m_railLine->palette();
    linePalette.setColor(QPalette::Window, OrvaneThemeColors::of(parent).lineColor);
    m_railLine->setPalette(linePalette);
    m_bottom = new BottomNavBar(items, int(m_tab), this);
    connect(m_rail, &NavigationRail::tapped, this, &HomeShell::onTab);
    connect(m_bottom, &BottomNavBar::tapped, this, &HomeShell::onTab);
    m_stack = new QStackedWidget(this);
    // The slots enter the stack in HomeTab order, so that int(m_tab) is also the stack index.
    for (QWidget *&slot : m_tabPages) {
        slot = tabSlot(m_stack);
        m_stack->addWidget(slot);
    }
    // Taking the parent's size first lets the first relayout() choose the mode for a likely size,
    // instead of building the tasks tab for a default size and then again.
    if (parent)
        resize(parent->size());
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown.
    relayout();
}

HomeShell::~HomeShell()
{
    // The comparison still works here, as a QPointer is cleared by the base class destructors,
    // which run after this body.
    if (openerOwner() == this) {
        shellPaneOpener() = nullptr;
        openerOwner() = nullptr;
    }
}

// Null when there is no scope, so callers must check the result.
Preferences *HomeShell::preferences() const
{
    AppScope *scope = AppScope::find(parentWidget() ? parentWidget() : this);
    return scope ? scope->services().preferences : nullptr;
}

// Reports the mode chosen by relayout() and not the widget's visibility, which would be false
// until the window is shown.
bool HomeShell::railShown() const
{
    return m_railMode;
}

bool HomeShell::bottomBarShown() const
{
    return !m_railMode;
}

// Null while the tab's slot is still empty.
QWidget *HomeShell::tabPage(HomeTab tab) const
{
    QWidget *slot = m_tabPages[int(tab)];
    return slot->layout()->count() > 0 ? slot->layout()->itemAt(0)->widget() : nullptr;
}

// Identifies one showing of the pane; empty while it is closed. Key ABC without project id or
// comment at version 2 gives "pane:ABC:null:null:2". The version makes reopening the same board a
// new key. The order of the cases must match rebuildPane().
QString HomeShell::paneScreenKey() const
{
    if (!m_paneOpen)
        return {};
    const QString v = QString::number(m_paneVersion);
    const QString tail = part(m_paneKey) + QLatin1Char(':') + part(m_paneProjectId) + QLatin1Char(':') +
                         part(m_paneCommentId) + QLatin1Char(':') + v;
    if (m_paneBots)
        return QStringLiteral("pane-bots:") + v;
    if (m_paneArchive && m_paneKey)
        return QStringLiteral("pane-archive:") + tail;
    return QStringLiteral("pane:") + tail;
}

void HomeShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void HomeShell::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

void HomeShell::relayout()
{
    const int W = width(), H = height();
    // A width of 719 gets the bottom bar, 720 the rail. The split needs the rail mode as well as a
    // wide size.
    m_railMode = W >= 720;
    m_wide = m_railMode && isWideSize(QSize(W, H));
    m_rail->setVisible(m_railMode);
    m_railLine->setVisible(m_railMode);
    m_bottom->setVisible(!m_railMode);
    if (m_railMode) {
        m_rail->setGeometry(0, 0, m_rail->width(), H);
        m_railLine->setGeometry(m_rail->width(), 0, 1, H);
        // The line takes one pixel after the rail: with a shell of 1000 and a rail of 80 the stack
        // starts at 81 and is 919 wide.
        m_stack->setGeometry(m_rail->width() + 1, 0, W - m_rail->width() - 1, H);
    } else {
        m_stack->setGeometry(0, 0, W, H - m_bottom->height());
        m_bottom->setGeometry(0, H - m_bottom->height(), W, m_bottom->height());
    }
    // The pane opener follows the layout of the tasks split.
    if (m_wide) {
        // The opener is process-wide and may be called after this shell is gone; the guarded
        // pointer turns such a call into nothing.
        QPointer<HomeShell> self(this);
        shellPaneOpener() = [self](const QString &link) {
            if (self)
                self->openInPane(link);
        };
        openerOwner() = this;
    } else if (openerOwner() == this) {
        shellPaneOpener() = nullptr;
        openerOwner() = nullptr;
    }
    // The pages must exist in the right mode before the split is placed, since a mode change
    // replaces m_split.
    buildTabs();
    m_stack->setCurrentIndex(int(m_tab));
    if (m_split)
        layoutTasksSplit(m_split->rect());
}

// Fills the slots of the tabs visited so far. Bots and Settings are built once and kept, while
// Tasks is built again when the wide mode changes, because its two forms differ in structure.
void HomeShell::buildTabs()
{
    for (int index : {int(HomeTab::tasks), int(HomeTab::bots), int(HomeTab::settings)}) {
        if (!m_builtTabs.contains(index))
            continue;
        QWidget *slot = m_tabPages[index];
        if (index == int(HomeTab::tasks)) {
            if (!m_tasksBuilt || m_tasksBuiltWide != m_wide)
                rebuildTasksTab();
            continue;
        }
        if (slot->layout()->count() > 0)
            continue;
        QWidget *page = index == int(HomeTab::bots) ? m_screens.agentsPage(slot) : m_screens.personalPage(slot);
        markAsPage(page);
        slot->layout()->addWidget(page);
    }
}

void HomeShell::rebuildTasksTab()
{
    QWidget *slot = m_tabPages[int(HomeTab::tasks)];
    // Deleting a layout item does not delete its widget, so the widget goes separately. It is
    // hidden at once because deleteLater() acts only when control returns to the event loop.
    while (QLayoutItem *item = slot->layout()->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old widgets are about to be deleted, so no pointer to them may stay. A null m_split also
    // tells the other methods that there is no pane to fill.
    m_split = nullptr;
    m_projects = nullptr;
    m_paneScreen = nullptr;
    m_divider = nullptr;
    m_tasksBuilt = true;
    m_tasksBuiltWide = m_wide;
    // The narrow form shows just the projects list. The m_pane fields keep their values, so a
    // return to the wide form brings the same pane back.
    if (!m_wide) {
        m_projects = m_screens.projectsPage(ProjectsPageArgs{}, slot);
        slot->layout()->addWidget(m_projects);
        return;
    }
    m_split = new SplitBox(slot, [this](QRect area) { layoutTasksSplit(area); });
    QPointer<HomeShell> self(this);
    ProjectsPageArgs args;
    args.inShell = true;
    args.onOpenBoard = [self](std::optional<QString> key, std::optional<QString> projectId) {
        if (self)
            self->openBoard(std::move(key), std::move(projectId));
    };
    args.onOpenBots = [self] {
        if (self)
            self->openBotsBoard();
    };
    args.onProjectsLoaded = [self](const QList<ProjectView> &projects) {
        if (self)
            self->autoSelectFirst(projects);
    };
    // The pane's fields become one highlighted row: a key marks its project, an open pane with
    // neither key nor bots marks the inbox, and a closed pane marks nothing.
    args.selectedKey = m_paneOpen ? projectPartOf(m_paneKey) : std::nullopt;
    args.inboxSelected = m_paneOpen && !m_paneBots && !m_paneKey;
    args.botsSelected = m_paneOpen && m_paneBots;
    m_projects = m_screens.projectsPage(args, m_split);
    // setGeometry() respects a widget's size limits, so the page's own limits are lifted to let
    // the divider decide the width.
    m_projects->setMinimumWidth(0);
    m_projects->setMaximumWidth(QWIDGETSIZE_MAX);
    // Must exist before rebuildPane(), whose call of layoutTasksSplit() uses m_divider without a
    // null check.
    m_divider = new PaneDivider(m_split);
    connect(m_divider, &PaneDivider::changed, this, &HomeShell::setProjectsWidth);
    connect(m_divider, &PaneDivider::committed, this, &HomeShell::saveProjectsWidth);
    rebuildPane();
    slot->layout()->addWidget(m_split);
    layoutTasksSplit(m_split->rect());
}

// Replaces the pane's screen with one made from the m_pane fields; without a split it does
// nothing.
void HomeShell::rebuildPane()
{
    if (!m_split)
        return;
    // Deletion is deferred because the old screen may be the caller: an archive's onClose leads
    // here through openBoard() while its own code is still running.
    if (m_paneScreen) {
        m_paneScreen->hide();
        m_paneScreen->deleteLater();
    }
    QWidget *screen = nullptr;
    if (!m_paneOpen) {
        // A closed pane shows progress until autoSelectFirst() or a link opens something.
        screen = new OrvaneProgress(std::nullopt, 4, m_split);
    } else if (m_paneBots) {
        BoardPageArgs args;
        args.embedded = true;
        args.botsBoard = true;
        screen = m_screens.boardPage(args, m_split);
    } else if (m_paneArchive && m_paneKey) {
        ArchivePageArgs args;
        args.taskKey = *m_paneKey;
        args.commentId = m_paneCommentId;
        args.embedded = true;
        QPointer<HomeShell> self(this);
        // Copies, so that closing returns to the board this archive was opened for, even if the
        // fields have changed since.
        const auto key = m_paneKey;
        const auto projectId = m_paneProjectId;
        args.onClose = [self, key, projectId] {
            if (self)
                self->openBoard(key, projectId);
        };
        screen = m_screens.archivePage(args, m_split);
    } else {
        BoardPageArgs args;
        args.taskKey = m_paneKey;
        args.commentId = m_paneCommentId;
        args.projectId = m_paneProjectId;
        args.embedded = true;
        screen = m_screens.boardPage(args, m_split);
    }
    screen->setProperty("paneKey", paneScreenKey());
    markAsPage(screen);
    m_paneScreen = screen;
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    screen->show();
    layoutTasksSplit(m_split->rect());
}

void HomeShell::layoutTasksSplit(QRect area)
{
    if (!m_split || !m_projects)
        return;
    // The split fills the tab stack, whose geometry is set at once (the
    // split's own size follows only when its layout runs).
    Q_UNUSED(area);
    const int A = m_stack->width(), h = m_stack->height();
    const ColumnBounds bounds = projectsColumnBounds(width(), A, m_projectsWidth);
    // With a column of 400 in a split of 1100 the pane starts at 400 and is 700 wide. The divider
    // covers 395 to 405, and its line, at 5 inside it, falls on 400.
    const int w = int(bounds.width);
    m_projects->setGeometry(0, 0, w, h);
    if (m_paneScreen)
        m_paneScreen->setGeometry(w, 0, std::max(0, A - w), h);
    // Passes on the width in use, not the chosen one, so the next drag starts from the border the
    // user sees.
    m_divider->setBounds(bounds.width, bounds.upper);
    m_divider->setGeometry(w - 5, 0, 11, h);
    // The divider overlaps both neighbours, and a newly built pane would otherwise lie above it
    // and take its mouse events.
    m_divider->raise();
}

// Call it after the m_pane fields are complete. The version rises first so that the new screen
// gets a new key. Without a split only the fields hold the choice; the closing relayout() also
// shows a tab set by openInPane().
void HomeShell::paneChanged()
{
    ++m_paneVersion;
    if (m_split) {
        m_screens.updateProjectsSelection(m_projects, m_paneOpen ? projectPartOf(m_paneKey) : std::nullopt,
                                          m_paneOpen && !m_paneBots && !m_paneKey, m_paneOpen && m_paneBots);
        rebuildPane();
    }
    relayout();
}

// Runs for each step of a drag, so it moves the split's children and leaves the rest of the shell
// alone.
void HomeShell::setProjectsWidth(double width)
{
    m_projectsWidth = width;
    if (m_split)
        layoutTasksSplit(m_split->rect());
}

void HomeShell::saveProjectsWidth(double width)
{
    // Tied to the divider's committed signal, so a drag writes the preference once, however many
    // steps it had.
    if (Preferences *prefs = preferences()) {
        try {
            prefs->setValue(QString::fromLatin1(kProjectsPaneWidthKey), width);
        } catch (...) {
            // the width is kept for this run only
        }
    }
}

// Shows the board of the key's project, even when a task key is given. An absent key gives the
// state that is highlighted as the inbox.
void HomeShell::openBoard(std::optional<QString> key, std::optional<QString> projectId)
{
    m_paneKey = projectPartOf(key);
    m_paneProjectId = std::move(projectId);
    m_paneCommentId.reset();
    m_paneArchive = false;
    m_paneBots = false;
    m_paneOpen = true;
    paneChanged();
}

void HomeShell::openBotsBoard()
{
    // A key left here would make the projects list highlight a project together with the bots row.
    m_paneKey.reset();
    m_paneProjectId.reset();
    m_paneBots = true;
    m_paneArchive = false;
    m_paneCommentId.reset();
    m_paneOpen = true;
    paneChanged();
}

// Waits for the next turn of the event loop, so the projects page is not changed from inside its
// own callback. The pane is checked then and not now: whatever was opened meanwhile wins. An empty
// list leaves the progress showing.
void HomeShell::autoSelectFirst(const QList<ProjectView> &projects)
{
    QPointer<HomeShell> self(this);
    QTimer::singleShot(0, this, [self, projects] {
        if (!self || self->m_paneOpen || projects.isEmpty())
            return;
        self->openBoard(projects.first().data.key, projects.first().id);
    });
}

// Unlike openBoard() it keeps the whole key, so a link to a task reaches the board page with that
// task. A link without path segments changes nothing.
void HomeShell::openInPane(const QString &link)
{
    const QStringList s = pathSegments(link);
    if (s.isEmpty())
        return;
    // Set before paneChanged(), whose relayout() brings this tab to the front.
    m_tab = HomeTab::tasks;
    m_builtTabs.insert(int(HomeTab::tasks));
    m_rail->setSelected(0);
    m_bottom->setSelected(0);
    m_paneKey = s[0];
    m_paneProjectId.reset();
    m_paneBots = false;
    m_paneArchive = s.size() >= 2 && s[1] == QLatin1String("archive");
    m_paneCommentId = queryValue(link, QStringLiteral("comment_id"));
    m_paneOpen = true;
    paneChanged();
}

QVariant HomeShell::carriedState() const
{
    QVariantMap state;
    state[QStringLiteral("tab")] = int(m_tab);
    state[QStringLiteral("paneOpen")] = m_paneOpen;
    state[QStringLiteral("paneArchive")] = m_paneArchive;
    state[QStringLiteral("paneBots")] = m_paneBots;
    // Absent values are left out of the map, so that takeCarriedState() can tell them from empty
    // text.
    if (m_paneKey)
        state[QStringLiteral("paneKey")] = *m_paneKey;
    if (m_paneProjectId)
        state[QStringLiteral("paneProjectId")] = *m_paneProjectId;
    if (m_paneCommentId)
        state[QStringLiteral("paneCommentId")] = *m_paneCommentId;
    return state;
}

// An invalid or empty value gives an empty map: the pane stays as the constructor set it, and so
// does the tab.
void HomeShell::takeCarriedState(const QVariant &carried)
{
    const QVariantMap state = carried.toMap();
    const auto text = [&state](const char *key) -> std::optional<QString> {
        const QVariant v = state.value(QLatin1String(key));
        return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    if (state.value(QStringLiteral("paneOpen")).toBool()) {
        m_paneKey = text("paneKey");
        m_paneProjectId = text("paneProjectId");
        m_paneCommentId = text("paneCommentId");
        m_paneArchive = state.value(QStringLiteral("paneArchive")).toBool();
        m_paneBots = state.value(QStringLiteral("paneBots")).toBool();
        m_paneOpen = true;
        paneChanged();
    }
    // Comes last and goes through onTab(), which ignores a number outside the tabs.
    onTab(state.value(QStringLiteral("tab"), int(m_tab)).toInt());
}

void HomeShell::onTab(int index)
{
    // The index is cast to HomeTab and used for m_tabPages, so it must lie in 0 to 2.
    if (index < 0 || index > 2)
        return;
    m_tab = HomeTab(index);
    // Must precede relayout(), which builds only the tabs in this set.
    m_builtTabs.insert(index);
    m_rail->setSelected(index);
    m_bottom->setSelected(index);
    relayout();
}

PaneDivider::PaneDivider(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pane-divider"));
    setCursor(Qt::SplitHCursor);
    setMouseTracking(true);
}

// Also called during a drag, since each changed signal lays the split out again. That does not
// disturb the drag, which counts from m_dragStartWidth.
void PaneDivider::setBounds(double width, double maxWidth)
{
    m_width = width;
    m_maxWidth = maxWidth;
}

// Takes global positions because the divider moves along with the pointer, which would shift local
// ones.
void PaneDivider::dragStart(double globalX)
{
    m_active = true;
    m_dragging = true;
    m_dragStartX = globalX;
    m_dragStartWidth = m_dragWidth = m_width;
    update();
}

void PaneDivider::dragUpdate(double globalX)
{
    if (!m_dragging)
        return;
    // A drag begun at x 500 with a width of 320 gives 380 at x 560. At x 900 the sum is 720, cut
    // to an upper limit of 560. The inner max keeps the range valid when the limit is below the
    // minimum.
    m_dragWidth = std::clamp(m_dragStartWidth + globalX - m_dragStartX, kMinProjectsWidth,
                             std::max(kMinProjectsWidth, m_maxWidth));
    emit changed(m_dragWidth);
}

// A press without movement also commits, with the width unchanged. A second call does nothing.
void PaneDivider::dragEnd()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    emit committed(m_dragWidth);
}

void PaneDivider::enterEvent(QEnterEvent *)
{
    m_active = true;
    update();
}

void PaneDivider::leaveEvent(QEvent *)
{
    // Keeps the highlight when the pointer runs ahead of the divider during a drag.
    if (m_dragging)
        return;
    m_active = false;
    update();
}

void PaneDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragStart(event->globalPosition().x());
}

void PaneDivider::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking delivers moves without a button too; dragUpdate() ignores them.
    dragUpdate(event->globalPosition().x());
}

void PaneDivider::mouseReleaseEvent(QMouseEvent *)
{
    dragEnd();
}

void PaneDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(QRect(5, 0, 1, height()), m_active ? accentColor() : OrvaneThemeColors::of(this).lineColor);
}

} // namespace orvane::app
