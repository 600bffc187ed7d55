/*
 * Shows a board's tasks as a table of status columns whose cards can be opened, dragged or moved
 * by menu. TaskTable turns the board into row plans, matches them by key with the rows shown, and
 * gives each CardStack positions in the task list. Stacks measure cards step by step and make
 * widgets near the visible part, while relayout and buildVisible repeat until heights settle. A
 * card's pointer events become a CardDrag, which finds the TaskDropTarget below and ends in
 * dropTask, where the BoardCubit takes over. Drops and openings run later from the event loop,
 * because they may delete the card handling the event.
 */
#include "app/page/board/task_table.h"

#include "app/app_scope.h"
#include "app/page/board/board_cubit.h"
#include "app/router/navigation.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"
#include "app/widgets/accessible_children.h"
#include "app/widgets/accessible_events.h"
#include "app/widgets/badges.h"
#include "app/widgets/layers.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "runemark/view/accessibility.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QInputDevice>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace orvane::app {

namespace {

constexpr int kCardPadX = 12;
constexpr int kCardPadY = 10;
// Kept free at the right of the title for the badges that placeMarks puts there.
constexpr int kMarksSpace = 26;
constexpr int kTitleSize = 14;
constexpr int kDeadlineSize = 12;
constexpr int kLongPressMs = 200;
// In pixels of horizontal plus vertical movement; beyond it a press that cannot become a drag no
// longer counts as a click.
constexpr int kPressSlop = 12;
constexpr int kHeaderHeight = 36;
constexpr int kLabelHeight = 30;
constexpr int kRowGap = 6;

// The card's fonts: the application font at the card's sizes, the same for
// measuring and for painting.
QFont titleFont()
{
    return sizedFont(QApplication::font(), kTitleSize, QFont::Medium);
}

QFont deadlineFont()
{
    return sizedFont(QApplication::font(), kDeadlineSize);
}

// A row's label and a column's header: their looks (the accent colour and no
// plaque, the strong text colour) are the application style sheet's, by
// their names: sheets of their own would be parsed and matched for each.
void styleRowLabel(QPushButton *button)
{
    button->setObjectName(QStringLiteral("rowLabel"));
    button->setFlat(true);
    button->setFont(sizedFont(button->font(), 14, QFont::Bold));
}

void styleColumnHeader(QLabel *cell)
{
    cell->setObjectName(QStringLiteral("columnHeader"));
    cell->setAlignment(Qt::AlignCenter);
    cell->setFont(sizedFont(cell->font(), 14, QFont::Bold));
}

// The title's width without the padding and the badges' space: a card 240 wide leaves 240 - 24 -
// 26 = 190. The floor of 20 keeps the layout width positive on very narrow cards. Measuring and
// painting both use this, so they break lines alike.
int titleWidth(int cardWidth)
{
    return std::max(20, cardWidth - 2 * kCardPadX - kMarksSpace);
}

// The title laid out at that width: the text's lines, at most 3, and
// whether the whole text fits in them (the layout stops after the fourth
// line).
int g_titleLayouts = 0;

// The defaults are the answer for an empty title: it still takes the height of one line.
struct TitleLines {
    int lines = 1;
    bool fits = true;
};

TitleLines layOutTitle(const QFont &font, const QString &title, int width)
{
    if (title.isEmpty())
        return {};
    // Counts the layouts really done, which titleLayouts() reports; an empty title returns before
    // this.
    ++g_titleLayouts;
    // As a painted text breaks: at a line feed, at a word's end, or inside a
    // word longer than the line.
    QString text = title;
    // QTextLayout does not break at a line feed, but it does at a line separator.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    // The fourth line is made just to learn that the title is too long. A title of two lines gives
    // {2, true}; one of six stops at lines = 4 and gives {3, false}.
    while (lines < 4) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return {std::clamp(lines, 1, 3), lines <= 3};
}

// Adds up what paintEvent draws, so the two must change together. With line spacings of 17 and 15,
// two title lines and a deadline need 20 + 34 + 4 + 15 = 73; one line without a deadline needs 37
// and is raised to the minimum of 44.
int cardHeight(const QFont &titleFont, const QFontMetrics &title, const QFontMetrics &small, const BoardTask &task,
               int width)
{
    int h = 2 * kCardPadY + layOutTitle(titleFont, task->title, titleWidth(width)).lines * title.lineSpacing();
    if (task->deadline)
        h += 4 + small.lineSpacing();
    return std::max(h, 44);
}

// The card's frame: raised by a soft shadow below (higher while hovered),
// its surface and its outline.  Drawn once for each look and size and kept:
// the cards of a board share a few, and a board paints many cards at once.
QPixmap cardFrame(QSize size, qreal ratio, bool enabled, bool hovered, const QColor &surface, const QPen &outline)
{
    // The key must name everything the drawing below depends on. A new input left out of it would
    // bring back a frame drawn for another look.
    const QString key = QStringLiteral("orvane-card-frame:%1x%2@%3/%4%5/%6/%7/%8")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio)
                            .arg(int(enabled))
                            .arg(int(hovered))
                            .arg(surface.rgba())
                            .arg(outline.color().rgba())
                            .arg(outline.widthF());
    QPixmap frame;
    if (QPixmapCache::find(key, &frame))
        return frame;
    // The pixmap has device pixels and the painter works in logical ones: at a ratio of 2 a card
    // of 200 by 60 gets 400 by 120 pixels and is still drawn as 200 by 60.
    frame = QPixmap(size * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is stored and returned.
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        // The box leaves room below for its shadow: 3 pixels while hovered for a shadow moved down
        // by 2, otherwise 2 for one moved by 1. The margin of 1 at the other sides keeps half of a
        // 2 pixel outline inside the pixmap.
        const QRectF box = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(1, 1, -1, hovered ? -3 : -2);
        if (enabled) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(QColor(0, 0, 0), hovered ? 0.16 : 0.08));
            p.drawRoundedRect(box.translated(0, hovered ? 2 : 1), 8, 8);
        }
        p.setBrush(surface);
        p.setPen(outline);
        p.drawRoundedRect(box, 8, 8);
    }
    // The cache may evict or refuse an entry; the caller holds its own QPixmap, and a later miss
    // just draws the frame again.
    QPixmapCache::insert(key, frame);
    return frame;
}

} // namespace

// ---------------------------------------------------------------------------
// Drag

TaskDropTarget *dropTargetAt(QWidget *window, const QPoint &windowPos)
{
    // Without a window there is nothing to hit, and the drop has no target.
    if (!window)
        return nullptr;
    QWidget *w = window->childAt(windowPos);
    while (w) {
        // childAt gives the deepest widget, often a card or a badge. The walk goes up through the
        // parents until one is a drop target, so a drop on a card counts for the column around it.
        // The window itself is the last one tried.
        if (auto *target = dynamic_cast<TaskDropTarget *>(w))
            return target;
        if (w == window)
            break;
        w = w->parentWidget();
    }
    return nullptr;
}

// Lists the targets a task can be moved to, each with its label, as the menu's counterpart of a
// drag. It offers just targets of the same board that accept the task and give a label; a target
// answers nullopt where a move would change nothing.
QList<QPair<TaskDropTarget *, QString>> movesOf(QWidget *window, const BoardCubit *board, const TaskView &task)
{
    QList<QPair<TaskDropTarget *, QString>> moves;
    if (!window)
        return moves;
    QList<std::tuple<QPoint, TaskDropTarget *, QString>> found;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        auto *target = dynamic_cast<TaskDropTarget *>(w);
        // isVisible() is also true for a widget scrolled out of view, so columns above or below
        // the visible part are offered too.
        if (!target || !w->isVisible() || target->dropBoard() != board || !target->acceptsTask(task))
            continue;
        if (const std::optional<QString> label = target->moveLabel(task))
            found.push_back({w->mapTo(window, QPoint(0, 0)), target, *label});
    }
    // In reading order: top to bottom, left to right.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        // A target at (300, 100) comes before one at (0, 140), since the upper one wins. Targets
        // at the same point keep the order in which they were found.
        const QPoint &p = std::get<0>(a), &q = std::get<0>(b);
        return p.y() != q.y() ? p.y() < q.y() : p.x() < q.x();
    });
    for (const auto &[at, target, label] : found)
        moves.push_back({target, label});
    return moves;
}

namespace {
// One drag runs at a time. The QPointer turns null when the drag is deleted, so current() does not
// return a dead one.
QPointer<CardDrag> g_currentDrag;
}

// The window is the parent, not the card, so the drag can outlive the card's own event and is
// deleted with the window at the latest. The task is copied because the card may get another one
// meanwhile.
CardDrag::CardDrag(TaskThumbnail *card, const QPoint &globalPos, std::function<void()> onEnded)
    : QObject(card->window()), m_window(card->window()), m_onEnded(std::move(onEnded))
{
    if (const TaskView *view = card->task().view())
        m_task = *view;
    // The point of the card that is held. moveTo subtracts it, so the picture keeps the same spot
    // under the pointer.
    m_grabOffset = card->mapFromGlobal(globalPos);
    if (!card->size().isEmpty()) {
        auto *feedback = new QLabel(m_window);
        feedback->setObjectName(QStringLiteral("dragFeedback"));
        // childAt passes over widgets transparent to the mouse. Without this the picture under the
        // pointer would hide the columns from dropTargetAt.
        feedback->setAttribute(Qt::WA_TransparentForMouseEvents);
        feedback->setPixmap(card->grab());
        feedback->setFixedSize(card->size());
        m_feedback = feedback;
        feedback->show();
        feedback->raise();
    }
    // An earlier drag ends before this one takes its place. Its finish() clears the global pointer
    // just when that still points to itself.
    if (g_currentDrag)
        g_currentDrag->cancel();
    g_currentDrag = this;
    // A card that goes away (its board was closed) ends its drag.
    connect(card, &QObject::destroyed, this, &CardDrag::cancel);
    // Puts the picture in place and marks the column already under the pointer, without waiting
    // for a movement.
    moveTo(globalPos);
}

CardDrag::~CardDrag()
{
    // The picture is a child of the window, so it does not go with the drag by itself. When the
    // window went first, the pointer is already null.
    if (m_feedback)
        delete m_feedback.data();
}

CardDrag *CardDrag::current()
{
    return g_currentDrag;
}

// Moves the picture and passes the hover mark from the old target to the new one. After the drag
// is done or the window gone it does nothing.
void CardDrag::moveTo(const QPoint &globalPos)
{
    if (m_done || !m_window)
        return;
    const QPoint local = m_window->mapFromGlobal(globalPos);
    if (m_feedback)
        m_feedback->move(local - m_grabOffset);
    TaskDropTarget *target = dropTargetAt(m_window, local);
    // A target that refuses the task counts as none: it is not marked and a drop there has no
    // effect.
    if (target && !target->acceptsTask(m_task))
        target = nullptr;
    // The hovered widget may be gone after a rebuild.
    if (m_hover && !m_hoverWidget)
        m_hover = nullptr;
    // Moving within one column leaves the mark alone, so nothing is repainted for it.
    if (target == m_hover)
        return;
    if (m_hover)
        m_hover->setDropHover(false);
    m_hover = target;
    // The same object as a widget. This pointer tells later whether the target is still there,
    // which m_hover by itself cannot.
    m_hoverWidget = dynamic_cast<QWidget *>(target);
    if (m_hover)
        m_hover->setDropHover(true);
}

void CardDrag::dropAt(const QPoint &globalPos)
{
    if (m_done)
        return;
    // The last move settles the target for the release point, which may differ from the last
    // movement reported.
    moveTo(globalPos);
    TaskDropTarget *target = m_hoverWidget ? m_hover : nullptr;
    // Target and task are taken before finish(), which clears the hover. The drop therefore comes
    // after the mark is gone and the end of the drag has been reported.
    const TaskView task = m_task;
    finish();
    if (target)
        target->dropTask(task);
}

void CardDrag::cancel()
{
    finish();
}

// The single end of a drag, for a drop as for a cancel. Escape, a hidden card and a destroyed card
// can each ask for it; m_done lets the first one through and turns the rest away.
void CardDrag::finish()
{
    if (m_done)
        return;
    m_done = true;
    if (m_hover && m_hoverWidget)
        m_hover->setDropHover(false);
    m_hover = nullptr;
    if (m_feedback)
        m_feedback->hide();
    if (g_currentDrag == this)
        g_currentDrag = nullptr;
    // The callback is moved out and called last, when the drag is marked done and no longer
    // current, so code it sets off cannot find a half-ended drag. deleteLater leaves the object
    // alive until control is back in the event loop.
    std::function<void()> ended = std::move(m_onEnded);
    deleteLater();
    if (ended)
        ended();
}

// ---------------------------------------------------------------------------
// Card

namespace {

// A card as a screen reader meets it: a button named by the task's title,
// described by its deadline, whose actions open the task and offer its
// moves.
class CardAccessible : public GuardedAccessibleWidget {
public:
    explicit CardAccessible(TaskThumbnail *card) : GuardedAccessibleWidget(card, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return card()->task()->title;
        if (t == QAccessible::Description)
            return card()->deadlineText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        QStringList names;
        // A card for a task the client has not returned yet offers no action of its own, and the
        // menu is offered just where the card can be dragged, the same conditions open() and
        // showMoves() check.
        if (card()->isEnabled() && card()->task().isView()) {
            names << pressAction();
            if (card()->isDraggable())
                names << showMenuAction();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            card()->open();
        else if (name == showMenuAction())
            card()->showMoves();
        else
            QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        // These keys are the ones the card answers: Return in keyPressEvent and the menu key
        // through contextMenuEvent.
        if (name == pressAction())
            return {QStringLiteral("Return")};
        if (name == showMenuAction())
            return {QStringLiteral("Menu")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    // The cast holds because cardAccessible makes this interface for the TaskThumbnail class
    // alone.
    TaskThumbnail *card() const { return static_cast<TaskThumbnail *>(widget()); }
};

// Qt asks the factory about objects of other classes too; a null result leaves those to the other
// factories.
QAccessibleInterface *cardAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("orvane::app::TaskThumbnail") && object && object->isWidgetType()) {
        // Paired with forgetAccessibleInterface in the card's destructor.
        runemark::noteAccessibleInterface(object);
        return new CardAccessible(static_cast<TaskThumbnail *>(object));
    }
    return nullptr;
}

} // namespace

// The card's interface goes with the card, before the card's parts do.
TaskThumbnail::~TaskThumbnail() { runemark::forgetAccessibleInterface(this); }

// The draggable argument is what the column allows and stays in m_canDrag. m_draggable also needs
// a task that is a view, so a card without one can be neither opened nor dragged until setTask
// brings a view.
TaskThumbnail::TaskThumbnail(BoardCubit *cubit, std::shared_ptr<BoardState> board, BoardTask task, bool draggable,
                             QWidget *parent)
    : QWidget(parent), m_cubit(cubit), m_board(std::move(board)), m_task(std::move(task)), m_canDrag(draggable),
      m_draggable(draggable && m_task.isView())
{
    // The factory is installed with the first card and not again: a static local is initialised
    // once.
    static const bool accessibleCards = [] {
        QAccessible::installFactory(&cardAccessible);
        return true;
    }();
    Q_UNUSED(accessibleCards);
    setObjectName(QStringLiteral("taskCard"));
    setAccessibleName(m_task->title);
    setAttribute(Qt::WA_Hover);
    setEnabled(m_task.isView());
    setFocusPolicy(m_task.isView() ? Qt::TabFocus : Qt::NoFocus);
    setCursor(m_task.isView() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    // The timer is started by pressAt for a touch alone; a mouse drag begins in moveAt.
    connect(&m_longPress, &QTimer::timeout, this, &TaskThumbnail::startDrag);
    makeMarks();
}

// Tells which card belongs to which task when a column gets a new list. A task without an id goes
// by its idempotency key, "k1" giving "new:k1", where the prefix keeps it apart from the ids. An
// empty result means that the card cannot be matched and is not reused.
QString TaskThumbnail::keyOf(const BoardTask &task)
{
    if (task->id)
        return *task->id;
    if (task->idempotencyKey)
        return QStringLiteral("new:") + *task->idempotencyKey;
    return {};
}

// Makes both badges anew from the task. A badge with nothing to show leaves its pointer null, and
// placeMarks then gives it no space.
void TaskThumbnail::makeMarks()
{
    // The mention badge, then the unread badge.
    delete m_mention;
    m_mention = nullptr;
    delete m_unread;
    m_unread = nullptr;
    if (m_task->unreadMention) {
        m_mention = new MentionBadge(this);
        // A child added to a widget already on screen stays hidden until it is shown.
        m_mention->show();
    }
    auto *unread = new UnreadBadge(int(m_task->unreadComments), m_task->neverOpened, int(m_task->totalComments), this);
    // The badge itself decides from the counts whether there is anything to show, so it is made
    // first and dropped when its look is none.
    if (unread->look() == UnreadBadge::Look::none) {
        delete unread;
    } else {
        m_unread = unread;
        m_unread->show();
    }
    placeMarks();
}

void TaskThumbnail::setTask(std::shared_ptr<BoardState> board, BoardTask task)
{
    // The board is replaced even when the task is the same, because open() hands it on and must
    // not hand on the old one.
    m_board = std::move(board);
    if (task == m_task)
        return;
    // The old task is kept for the comparisons below, so that each part is redone just when its
    // own values changed.
    const BoardTask before = std::exchange(m_task, std::move(task));
    if (before->title != m_task->title)
        setAccessibleName(m_task->title);
    if (before.isView() != m_task.isView()) {
        // An optimistic new task the client now returned: it opens and drags.
        m_draggable = m_canDrag && m_task.isView();
        setEnabled(m_task.isView());
        setFocusPolicy(m_task.isView() ? Qt::TabFocus : Qt::NoFocus);
        setCursor(m_task.isView() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    if (before->unreadMention != m_task->unreadMention || before->unreadComments != m_task->unreadComments ||
        before->neverOpened != m_task->neverOpened || before->totalComments != m_task->totalComments)
        makeMarks();
    // A screen reader hears the deadline as the card's description, which changes without any Qt
    // setter being called. The new name needs no event here, since setAccessibleName sends its
    // own.
    if (before->deadline != m_task->deadline && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
    // Repaints the title, deadline and colours. The card's height is not touched here: the column
    // measures it again and sets it.
    update();
}

// Measures by the same function as the columns do, so the height is the one a column would give
// this task. The fonts are made on each call; measureCount shares one set among many cards.
int TaskThumbnail::heightFor(const BoardTask &task, int width)
{
    const QFont font = titleFont();
    return cardHeight(font, QFontMetrics(font), QFontMetrics(deadlineFont()), task, width);
}

int TaskThumbnail::titleLayouts()
{
    return g_titleLayouts;
}

const TaskThumbnail::ShownTitle &TaskThumbnail::shownTitle()
{
    // Laid out once for its width and text, not at every paint.
    const int tw = titleWidth(width());
    const QFont font = titleFont();
    // The comparison with the source text and font also notices a new task or application font, so
    // setTask need not clear what is kept here.
    if (m_shownTitle.width == tw && m_shownTitle.source == m_task->title && m_shownTitle.font == font)
        return m_shownTitle;
    m_shownTitle.font = font;
    m_shownTitle.width = tw;
    m_shownTitle.source = m_task->title;
    const TitleLines laid = layOutTitle(font, m_task->title, tw);
    m_shownTitle.lines = laid.lines;
    // A title longer than three lines is cut after the third.
    m_shownTitle.text = laid.fits ? m_task->title : elideLines(m_task->title, font, tw, 3);
    return m_shownTitle;
}

QColor TaskThumbnail::backgroundColor() const
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    // The terminal look wins over the unsynced one: a finished task without a project order is
    // still drawn as finished.
    if (m_task->isTerminal())
        return colors.terminalCell;
    if (const TaskView *view = m_task.view(); view && !view->projectOrder)
        return colors.unsyncedCell;
    return colors.cardSurface;
}

QColor TaskThumbnail::deadlineColor() const
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    if (m_task->isTerminal())
        return colors.terminalText;
    // A deadline that falls today gets the accent colour. The day is taken at the time of
    // painting, so the colour follows at the next repaint.
    return m_task->hasDeadlineToday(QDateTime::currentDateTime()) ? accentColor() : colors.textTertiary;
}

QString TaskThumbnail::deadlineText() const
{
    if (!m_task->deadline)
        return {};
    return app::tr(this).deadlinePrefix + formatDateTime(m_task->deadline->toLocalTime(), true);
}

void TaskThumbnail::placeMarks()
{
    // Places the badges from the right edge inwards. On a card 200 wide an unread badge of 20 lies
    // at 174; a mention badge of 16 then ends at 171 and lies at 155. Without an unread badge the
    // mention moves to the edge.
    int right = width() - 6;
    if (m_unread) {
        right -= m_unread->width();
        m_unread->move(right, 6);
        right -= 3;
    }
    if (m_mention) {
        right -= m_mention->width();
        m_mention->move(right, 7);
    }
}

void TaskThumbnail::resizeEvent(QResizeEvent *)
{
    placeMarks();
}

void TaskThumbnail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    const bool enabled = isEnabled();
    // A disabled card is not raised or outlined under the pointer, as it cannot be opened.
    const bool hovered = enabled && m_hovered;
    // The keyboard's focus: a wider outline in the accent colour.
    const QPen outline = hasFocus() ? QPen(accentColor(), 2) : QPen(hovered ? accentColor() : colors.cardBorder, 1);
    p.drawPixmap(0, 0, cardFrame(size(), devicePixelRatioF(), enabled, hovered, backgroundColor(), outline));
    p.setRenderHint(QPainter::Antialiasing);

    const bool terminal = m_task->isTerminal();
    const QFont tf = titleFont();
    const QFontMetrics tm(tf);
    const int tw = titleWidth(width());
    const ShownTitle &shown = shownTitle();
    const int lines = shown.lines;
    const QFontMetrics sm(deadlineFont());
    // The same sum as in cardHeight without the padding, so the text is centred in what was
    // measured. One line of 17 in a card of 44 starts at y = (44 - 17) / 2 = 13.
    const int textHeight = lines * tm.lineSpacing() + (m_task->deadline ? 4 + sm.lineSpacing() : 0);
    int y = (height() - textHeight) / 2;
    p.setFont(tf);
    p.setPen(terminal ? colors.terminalText : colors.textStrong);
    // The text is already cut to three lines, so wrapping it at the same width gives the lines
    // counted.
    p.drawText(QRect(kCardPadX, y, tw, lines * tm.lineSpacing()), Qt::AlignLeft | Qt::TextWordWrap, shown.text);
    y += lines * tm.lineSpacing();
    if (m_task->deadline) {
        y += 4;
        p.setFont(deadlineFont());
        p.setPen(deadlineColor());
        // The deadline uses the whole width between the paddings, badge space included, and is
        // shortened with an ellipsis instead of wrapping.
        p.drawText(QRect(kCardPadX, y, width() - 2 * kCardPadX, sm.lineSpacing()), Qt::AlignLeft,
                   sm.elidedText(deadlineText(), Qt::ElideRight, width() - 2 * kCardPadX));
    }
}

void TaskThumbnail::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void TaskThumbnail::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void TaskThumbnail::pressAt(const QPoint &globalPos, Pointer pointer)
{
    if (!isEnabled())
        return;
    // Each press starts afresh: an earlier cancel must not swallow the next click.
    m_pressed = true;
    m_pressCancelled = false;
    m_pointer = pointer;
    m_pressPos = m_lastPos = globalPos;
    // A touch lifts the card after a long press; a mouse, once it moves.
    if (m_draggable && pointer == Pointer::touch)
        m_longPress.start();
}

void TaskThumbnail::moveAt(const QPoint &globalPos)
{
    m_lastPos = globalPos;
    // Once a drag runs it takes all the movement, and the press rules below no longer apply.
    if (m_drag) {
        m_drag->moveTo(globalPos);
        return;
    }
    if (!m_pressed || m_pressCancelled)
        return;
    // Horizontal and vertical distance added: 8 right and 5 down make 13, which is over the slop
    // of 12, though the straight line is shorter.
    const int moved = (globalPos - m_pressPos).manhattanLength();
    // The mouse uses the platform's drag distance and not the slop, so a draggable card lifts as
    // soon as that is reached.
    if (m_pointer == Pointer::mouse && m_draggable && moved >= QApplication::startDragDistance()) {
        startDrag();
        if (m_drag)
            m_drag->moveTo(globalPos);
        return;
    }
    if (moved > kPressSlop) {
        // A touch that moves before the long press ends it (the list
        // scrolls instead), and so does a mouse on a card that cannot be
        // dragged: neither a drag nor a press.
        m_pressCancelled = true;
        m_longPress.stop();
    }
}

void TaskThumbnail::releaseAt(const QPoint &globalPos)
{
    m_longPress.stop();
    // Read before m_pressed is cleared. A press cancelled by movement is no click.
    const bool click = m_pressed && !m_pressCancelled;
    m_pressed = false;
    // What follows may build the board again and so delete this card: it
    // runs from the event loop, after this card's own event.
    if (m_drag) {
        // The card gives up its drag before the timer runs. If the card is hidden in between,
        // hideEvent then finds no drag to cancel and the drop still happens.
        QPointer<CardDrag> drag = m_drag;
        m_drag = nullptr;
        // With the drag as context the call is dropped if the drag is deleted first.
        QTimer::singleShot(0, drag, [drag, globalPos] {
            if (drag)
                drag->dropAt(globalPos);
        });
        return;
    }
    if (click)
        open();
}

// Opens the task from the event loop, for a click, a key or a screen reader alike. A card without
// a view, or whose cubit is gone, does nothing.
void TaskThumbnail::open()
{
    if (!isEnabled() || !m_cubit || !m_board)
        return;
    const TaskView *view = m_task.view();
    if (!view)
        return;
    QPointer<BoardCubit> cubit = m_cubit;
    // The board's page, not the card, which a redraw may take away first.
    QPointer<QWidget> page = lastingContext(this);
    // The call keeps its own hold on the board and its own copy of the task, so a setTask before
    // it runs does not change what is opened.
    std::shared_ptr<BoardState> board = m_board;
    const TaskView task = *view;
    QTimer::singleShot(0, page, [cubit, page, board, task] {
        if (cubit && page)
            launch(cubit->showTask(page, *board, task, std::nullopt));
    });
}

QWidget *TaskThumbnail::showMoves()
{
    // For a menu asked for without a pointer position: at the left padding, 4 pixels above the
    // card's lower edge.
    return showMoves(mapToGlobal(QPoint(kCardPadX, height() - 4)));
}

QWidget *TaskThumbnail::showMoves(const QPoint &globalPos)
{
    const TaskView *view = m_task.view();
    // No menu for a card that cannot be dragged, and none during a drag, so the two ways of moving
    // a task do not run at once.
    if (!isEnabled() || !view || !m_draggable || m_drag)
        return nullptr;
    // The menu belongs to the window: a board built again meanwhile takes
    // this card away, not the menu.
    QWidget *owner = window();
    auto *menu = new QMenu(owner);
    menu->setObjectName(QStringLiteral("cardMoves"));
    // The menu deletes itself when closed, so a caller must not keep the returned pointer beyond
    // that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(m_task->title);
    const TaskView task = *view;
    for (const auto &[target, label] : movesOf(owner, m_cubit, task)) {
        // The target twice: as a guarded widget pointer, which turns null if the column is deleted
        // while the menu is open, and as the interface to call.
        QPointer<QWidget> targetWidget = dynamic_cast<QWidget *>(target);
        TaskDropTarget *drop = target;
        QAction *action = menu->addAction(label);
        connect(action, &QAction::triggered, owner, [targetWidget, drop, task] {
            // The same as a drop of the card there.
            if (targetWidget)
                drop->dropTask(task);
        });
    }
    // Where there is nowhere to move the task, no empty menu appears and the caller gets null.
    if (menu->isEmpty()) {
        delete menu;
        return nullptr;
    }
    // popup returns at once, unlike exec, so the caller goes on while the menu is open.
    menu->popup(globalPos);
    return menu;
}

void TaskThumbnail::startDrag()
{
    // The long press may time out after the finger is up or the card hidden; m_pressed is false by
    // then and no drag starts.
    if (!m_draggable || m_drag || !m_pressed)
        return;
    QPointer<BoardCubit> cubit = m_cubit;
    // The cubit hears of the start here and of the end through the callback below, which finish()
    // calls once whether the task was dropped or the drag cancelled.
    if (cubit)
        cubit->onTaskDragStarted();
    // m_lastPos is where the pointer is now. Taking the grab point from it makes the picture begin
    // exactly over the card, even when the mouse has already moved the drag distance.
    m_drag = new CardDrag(this, m_lastPos, [cubit] {
        if (cubit)
            cubit->onTaskDragEnded();
    });
    // Escape arrives as a key event, so the card needs the focus to cancel its drag.
    setFocus();
}

namespace {
// A touch can reach the card as a mouse event, so the input device decides. An event without a
// device, or from any other kind, counts as a mouse.
TaskThumbnail::Pointer pointerOf(const QMouseEvent *event)
{
    const QInputDevice *device = event->device();
    return device && device->type() == QInputDevice::DeviceType::TouchScreen ? TaskThumbnail::Pointer::touch
                                                                              : TaskThumbnail::Pointer::mouse;
}
} // namespace

void TaskThumbnail::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pressAt(event->globalPosition().toPoint(), pointerOf(event));
}

void TaskThumbnail::mouseMoveEvent(QMouseEvent *event)
{
    moveAt(event->globalPosition().toPoint());
}

void TaskThumbnail::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        releaseAt(event->globalPosition().toPoint());
}

void TaskThumbnail::hideEvent(QHideEvent *event)
{
    // A card that leaves the screen (its board was closed) ends its drag.
    m_longPress.stop();
    m_pressed = false;
    if (m_drag) {
        // m_drag is cleared before the cancel, so whatever the end callback sets off finds no drag
        // on this card.
        QPointer<CardDrag> drag = m_drag;
        m_drag = nullptr;
        drag->cancel();
    }
    QWidget::hideEvent(event);
}

void TaskThumbnail::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_drag) {
        QPointer<CardDrag> drag = m_drag;
        m_drag = nullptr;
        // The button may still be down after Escape; with m_pressed false its release is not taken
        // for a click.
        m_pressed = false;
        drag->cancel();
        return;
    }
    // Auto-repeat is left out, or a held key would open the task again and again. The keypad
    // modifier is ignored, so the keypad's Enter works, while a combination such as Ctrl+Return is
    // passed on.
    if (!m_drag && !event->isAutoRepeat() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TaskThumbnail::contextMenuEvent(QContextMenuEvent *event)
{
    // The context-menu key (or Shift+F10) opens it under the card's title,
    // the right button where it was pressed.
    if (event->reason() == QContextMenuEvent::Mouse)
        showMoves(event->globalPos());
    else
        showMoves();
}

void TaskThumbnail::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The outline shows the focus, so gaining or losing it needs a repaint.
    update();
}

void TaskThumbnail::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

// ---------------------------------------------------------------------------
// Columns

CardStack::CardStack(BoardCubit *cubit, std::shared_ptr<BoardState> board, QList<BoardTask> all,
                     QList<qsizetype> shown, bool draggable, QWidget *parent)
    : QWidget(parent), m_cubit(cubit), m_board(std::move(board)), m_all(std::move(all)), m_shown(std::move(shown)),
      m_draggable(draggable)
{
    // m_cards runs parallel to m_shown: the entry at i is the card for the task m_all[m_shown[i]],
    // or null while no widget has been made for it.
    m_cards.resize(m_shown.size(), nullptr);
    m_quietUntilShown.emplace(this);
}

void CardStack::showEvent(QShowEvent *event)
{
    // The cards showed with the column just before this.
    m_quietUntilShown.reset();
    QWidget::showEvent(event);
}

QList<BoardTask> CardStack::tasks() const
{
    QList<BoardTask> out;
    out.reserve(m_shown.size());
    for (qsizetype i : m_shown)
        out << m_all[i];
    return out;
}

// The tops and heights are a cache that holds for one width; another width throws them away.
// Setting m_measuredWidth to -1, as setTasks does, forces the same for new texts.
void CardStack::resetMeasure(int width) const
{
    if (width == m_measuredWidth)
        return;
    m_measuredWidth = width;
    m_tops.clear();
    m_heights.clear();
    m_measuredSum = 0;
}

// Measures cards from the top until count of them are known, going on from where the last call
// stopped. Every top depends on the heights above it, so the measured cards are always a run from
// the first one.
void CardStack::measureCount(qsizetype count) const
{
    count = std::min(count, m_shown.size());
    if (m_tops.size() >= count)
        return;
    const QFont font = titleFont();
    const QFontMetrics title(font);
    const QFontMetrics small(deadlineFont());
    const int cardWidth = std::max(40, m_measuredWidth - 2 * kPadding);
    m_tops.reserve(count);
    m_heights.reserve(count);
    // The next top is the last one plus its height and the spacing: after a first card of 44, the
    // second starts at kPadding + 44 + kSpacing.
    int y = m_tops.isEmpty() ? kPadding : m_tops.back() + m_heights.back() + kSpacing;
    for (qsizetype i = m_tops.size(); i < count; ++i) {
        const int h = cardHeight(font, title, small, taskAt(i), cardWidth);
        m_tops << y;
        m_heights << h;
        m_measuredSum += h;
        y += h + kSpacing;
    }
}

// Guesses the height of the cards not measured yet, which saves laying out every title of a long
// column. With 16 cards measured at 960 in all, the mean is 60, and 84 more count as 84 * (60 +
// kSpacing).
int CardStack::estimatedRest() const
{
    const qsizetype rest = m_shown.size() - m_tops.size();
    if (rest <= 0)
        return 0;
    // The measured cards' mean height, or a card of one title line.
    const int mean = m_tops.isEmpty() ? 44 : int(m_measuredSum / m_tops.size());
    // The product is made in 64 bits and capped at a quarter of the int range, which leaves room
    // for what the callers add to it.
    return int(std::min<qint64>(qint64(rest) * (mean + kSpacing), std::numeric_limits<int>::max() / 4));
}

int CardStack::contentHeight(int width) const
{
    resetMeasure(width);
    if (m_shown.isEmpty())
        return 2 * kPadding;
    const int measured = m_tops.isEmpty() ? kPadding : m_tops.back() + m_heights.back() + kSpacing;
    // Both parts count a spacing after their last card, so one is taken off before the lower
    // padding. Once all cards are measured, the result is the last card's lower end plus kPadding.
    const int total = measured + estimatedRest() - kSpacing + kPadding;
    return std::max(total, 2 * kPadding);
}

// Measures until the cards reach y, in this widget's coordinates, and tells whether the column's
// height changed by it. The caller must then lay out again, since real heights have replaced the
// guess. It goes by the current width, so the geometry has to be set first.
bool CardStack::measureTo(int y) const
{
    resetMeasure(width());
    const int before = contentHeight(width());
    qsizetype count = m_tops.size();
    int next = count == 0 ? kPadding : m_tops.back() + m_heights.back() + kSpacing;
    // Measures in small steps until a card's top passes y.
    while (count < m_shown.size() && next <= y) {
        // A step of 16 may measure more than asked: where five cards would reach y, sixteen are
        // measured, and small scrolls then need no new layout.
        count = std::min(m_shown.size(), count + 16);
        measureCount(count);
        next = m_tops.back() + m_heights.back() + kSpacing;
    }
    return contentHeight(width()) != before;
}

void CardStack::buildVisible(const QRect &visible)
{
    // The rect is in this widget's coordinates. Cards within 200 pixels above and below are made
    // too, so a short scroll finds them ready.
    const int from = visible.top() - 200, to = visible.bottom() + 200;
    measureTo(to);
    const int cardWidth = std::max(40, width() - 2 * kPadding);
    // The cards are in order: find the first that reaches the area.
    auto first = std::lower_bound(m_tops.begin(), m_tops.end(), from, [](int top, int y) { return top < y; });
    // The search finds the first top at or below the start of the area, but the card before it may
    // reach in. With tops 8, 60 and 112 and a start of 100 it finds 112, and the loop begins at
    // 60.
    qsizetype i = std::max<qsizetype>(0, (first - m_tops.begin()) - 1);
    // The cards made here are announced as one change of the column.
    QuietAccessibility quiet(this);
    for (; i < m_tops.size() && m_tops[i] <= to; ++i) {
        if (m_tops[i] + m_heights[i] < from)
            continue;
        // A card once made stays when scrolled away and is not made again on the way back.
        if (!m_cards[i]) {
            auto *card = new TaskThumbnail(m_cubit, m_board, taskAt(i), m_draggable, this);
            m_cards[i] = card;
            card->setGeometry(kPadding, m_tops[i], cardWidth, m_heights[i]);
            // Among the column's children in the column's order, before
            // the next card made earlier (a reader meets them so).
            if (i < m_lastBuilt) {
                // This search ends inside the list, because i < m_lastBuilt means that a card
                // exists further down.
                qsizetype next = i + 1;
                while (!m_cards[next])
                    ++next;
                card->stackUnder(m_cards[next]);
            }
            m_lastBuilt = std::max(m_lastBuilt, i);
            card->show();
        }
    }
}

int CardStack::builtCards() const
{
    return int(std::count_if(m_cards.begin(), m_cards.end(), [](TaskThumbnail *c) { return c != nullptr; }));
}

QList<TaskThumbnail *> CardStack::cards() const
{
    QList<TaskThumbnail *> out;
    for (TaskThumbnail *c : m_cards)
        if (c)
            out << c;
    return out;
}

void CardStack::setTasks(std::shared_ptr<BoardState> board, QList<BoardTask> all, QList<qsizetype> shown)
{
    // Keeps the widgets of tasks that stay, matched by key. With cards for A, B and C and a new
    // list B, D, the card of B moves to the first place, D has none until buildVisible, and those
    // of A and C go. Reuse keeps the focus and a running press on the cards that stay.
    QHash<QString, TaskThumbnail *> built;
    // Hidden only once the stack holds its new list: hiding the card that
    // has the focus moves the focus, and the scroll area may then ask for
    // the cards in view.
    QList<TaskThumbnail *> gone;
    for (TaskThumbnail *card : std::as_const(m_cards))
        if (card) {
            const QString key = TaskThumbnail::keyOf(card->task());
            // A card without a key, or with one already seen, cannot be matched for certain and is
            // replaced.
            if (key.isEmpty() || built.contains(key))
                gone << card;
            else
                built.insert(key, card);
        }
    m_board = std::move(board);
    m_all = std::move(all);
    m_shown = std::move(shown);
    m_cards = QList<TaskThumbnail *>(m_shown.size(), nullptr);
    if (!built.isEmpty())
        for (qsizetype i = 0; i < m_shown.size(); ++i) {
            const BoardTask &task = taskAt(i);
            // take() removes the entry, so a card goes to one task at most and what remains
            // afterwards are the cards no longer needed.
            TaskThumbnail *card = built.take(TaskThumbnail::keyOf(task));
            if (!card)
                continue;
            card->setTask(m_board, task);
            m_cards[i] = card;
        }
    // The cards of tasks that left.
    for (TaskThumbnail *card : std::as_const(built))
        gone << card;
    // The positions have shifted, so the last built card is searched again from the end;
    // buildVisible relies on it when it orders new cards.
    m_lastBuilt = -1;
    for (qsizetype i = m_cards.size() - 1; i >= 0 && m_lastBuilt < 0; --i)
        if (m_cards[i])
            m_lastBuilt = i;
    // Heights may have changed with the texts: measured again.
    m_measuredWidth = -1;
    placeBuiltCards();
    // A screen reader meets the cards in the column's order.
    QList<QWidget *> inOrder;
    for (TaskThumbnail *card : std::as_const(m_cards))
        if (card)
            inOrder << card;
    orderChildren(inOrder);
    // Later: the press that led here may be one of theirs.
    for (TaskThumbnail *card : std::as_const(gone)) {
        card->hide();
        card->deleteLater();
    }
}

void CardStack::resizeEvent(QResizeEvent *)
{
    placeBuiltCards();
}

// Gives the cards already made their place for the current width. Measuring stops at the last of
// them, so resizing a long column does not lay out titles nobody has scrolled to.
void CardStack::placeBuiltCards()
{
    resetMeasure(width());
    // The built cards lie in the measured part: measure as far as the last.
    qsizetype last = -1;
    for (qsizetype i = 0; i < m_cards.size(); ++i)
        if (m_cards[i])
            last = i;
    measureCount(last + 1);
    const int cardWidth = std::max(40, width() - 2 * kPadding);
    for (qsizetype i = 0; i <= last; ++i)
        if (m_cards[i])
            m_cards[i]->setGeometry(kPadding, m_tops[i], cardWidth, m_heights[i]);
}

TaskColumn::TaskColumn(BoardCubit *cubit, std::shared_ptr<BoardState> board, QString projectId,
                       QList<BoardTask> all, QList<qsizetype> shown, QString status,
                       std::optional<OrvaneUser> performer, QWidget *parent)
    : CardStack(cubit, std::move(board), std::move(all), std::move(shown), true, parent),
      m_projectId(std::move(projectId)),
      m_status(std::move(status)), m_performer(std::move(performer))
{
    setObjectName(QStringLiteral("taskColumn"));
}

// The project alone decides, so the column that already holds the task accepts it too; moveLabel
// is what leaves it out of the menu.
bool TaskColumn::acceptsTask(const TaskView &task) const
{
    return task.projectId == m_projectId;
}

void TaskColumn::setDropHover(bool hover)
{
    if (m_dropHover == hover)
        return;
    m_dropHover = hover;
    update();
}

void TaskColumn::dropTask(const TaskView &task)
{
    setDropHover(false);
    BoardCubit *c = cubit();
    if (!c)
        return;
    // A row without a performer passes an unset id. One call covers a new status, a new performer
    // or both.
    std::optional<QString> performerId;
    if (m_performer)
        performerId = m_performer->id;
    launch(c->onStatusChange(this, task, m_status, performerId));
}

std::optional<QString> TaskColumn::moveLabel(const TaskView &task) const
{
    // Status and performer are compared together: a column of the same status in another
    // performer's row is a real move and gets a label.
    const std::optional<QString> performerId =
        m_performer ? std::optional<QString>(m_performer->id) : std::optional<QString>();
    if (task.status == m_status && task.performerId == performerId)
        return std::nullopt;
    // The column's own name: its status, and its row where rows are named.
    return accessibleName();
}

void TaskColumn::paintEvent(QPaintEvent *)
{
    // The column has no look of its own; it is drawn just while a task hovers over it.
    if (!m_dropHover)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(OrvaneThemeColors::of(this).lineColor);
    p.setPen(QPen(accentColor(), 1));
    // The half pixel puts the 1 pixel line on pixel centres, which keeps it sharp.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

// ---------------------------------------------------------------------------
// Table

namespace {

// The table's canvas: it paints the dividers between the cells.
class TableCanvas : public QWidget {
public:
    using QWidget::QWidget;
    // In the canvas's coordinates; relayout clears and fills the list, then asks for a repaint.
    QList<QRect> lines;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        const QColor color = themeOf(this).divider;
        for (const QRect &line : lines)
            if (line.intersects(event->rect()))
                p.fillRect(line, color);
    }
};

} // namespace

TaskTable::TaskTable(BoardCubit *cubit, std::shared_ptr<BoardState> board, QStringList statuses, bool byPerformer,
                     bool lazy, QWidget *parent)
    : QScrollArea(parent), m_cubit(cubit), m_board(std::move(board)), m_statuses(std::move(statuses)),
      m_byPerformer(byPerformer), m_lazy(lazy)
{
    setObjectName(QStringLiteral("taskTable"));
    setFrameShape(QFrame::NoFrame);
    // relayout sets the canvas's size itself, from the measured and estimated heights.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Made without a parent: setWidget below hands it to the scroll area, which then owns it.
    m_content = new TableCanvas;
    m_content->setObjectName(QStringLiteral("taskTableContent"));
    m_content->setAutoFillBackground(false);
    setWidget(m_content);
    // The viewport can change its width while the table keeps its size, as when the scroll bar
    // appears, and the columns must follow.
    viewport()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TaskTable::buildVisible);
    build();
}

// What a row of the table shows: built from the board, then compared with
// the rows shown by their keys.
struct TaskTable::RowPlan {
    // Says which row this is from one board to the next; apply() keeps the widgets of a row whose
    // key comes again.
    QString key;
    QString label;
    // Set where the label leads to a project; the label is then clickable.
    std::optional<QString> openKey;
    QString projectId;
    std::optional<OrvaneUser> performer;
    bool plain = false; // lazy: plain cards, no drops
    QList<QList<qsizetype>> lists; // per status, positions in the board's list
};

QPushButton *TaskTable::makeLabel(const QString &label, const std::optional<QString> &openKey)
{
    auto *button = new QPushButton(label, m_content);
    styleRowLabel(button);
    if (openKey) {
        button->setCursor(Qt::PointingHandCursor);
        // The path is built now and captured, so a label whose project key changes has to be made
        // anew; apply() does that.
        const QString path = QLatin1Char('/') + *openKey;
        connect(button, &QPushButton::clicked, this, [this, path] {
            // The shell's pane opener goes first where one is set; otherwise the page navigates to
            // the path.
            if (const auto &opener = shellPaneOpener())
                opener(path);
            else
                navigate(this, path);
        });
    }
    button->show();
    return button;
}

QList<QFont> TaskTable::fontsInUse()
{
    // A label takes its font from the style sheets once polished.
    QPushButton label;
    styleRowLabel(&label);
    label.ensurePolished();
    QLabel header;
    styleColumnHeader(&header);
    header.ensurePolished();
    return {label.font(), header.font(), titleFont(), deadlineFont()};
}

void TaskTable::nameColumns(const TaskTableRow &row)
{
    // A column is named by its status, and by its row where rows are named.
    const AppLocalizations &texts = app::tr(this);
    // A row named Anna gives its solved column a name like "Solved — Anna", which moveLabel then
    // offers in the card's menu. An unchanged name is not set again, so a screen reader is not
    // told about it.
    for (qsizetype i = 0; i < row.columns.size() && i < m_statuses.size(); ++i) {
        const QString status = texts.localizedStatus(m_statuses[i]);
        const QString name = row.label.isEmpty() ? status : status + QStringLiteral(" — ") + row.label;
        if (row.columns[i]->accessibleName() != name)
            row.columns[i]->setAccessibleName(name);
    }
}

void TaskTable::build()
{
    const AppLocalizations &texts = app::tr(this);
    // The header cells are made once, here; a later setBoard replaces just the rows below them.
    for (const QString &status : m_statuses) {
        auto *cell = new QLabel(texts.localizedStatus(status), m_content);
        styleColumnHeader(cell);
        m_headerCells << cell;
    }
    apply(plan());
}

void TaskTable::setBoard(std::shared_ptr<BoardState> board)
{
    m_board = std::move(board);
    {
        // A card hidden on the way may move the focus and scroll the table,
        // which would build the cards in view while the rows are half
        // replaced: they are built below, once all are.
        const QScopedValueRollback<bool> building(m_building, true);
        apply(plan());
    }
    // The width is the same but the heights may not be. If the viewport has no width yet, relayout
    // returns early and the -1 makes buildVisible lay out later.
    m_laidOutWidth = -1;
    relayout();
    if (isVisible())
        buildVisible();
}

void TaskTable::apply(const QList<RowPlan> &plans)
{
    const QList<BoardTask> all = m_board ? m_board->tasks : QList<BoardTask>{};
    // The rows shown, by their keys: kept, or made for a key not shown.
    QHash<QString, qsizetype> shown;
    // Looks up the rows on screen by key; the value is the index into m_rows and m_labelWidgets,
    // which run in parallel.
    for (qsizetype r = 0; r < m_rows.size(); ++r)
        shown.insert(m_rows[r].key, r);
    QList<TaskTableRow> rows;
    QList<QWidget *> labels;
    rows.reserve(plans.size());
    labels.reserve(plans.size());
    QSet<qsizetype> kept;
    for (const RowPlan &plan : plans) {
        const auto found = shown.constFind(plan.key);
        // A row is reused once. Should two plans have the same key, the second gets widgets of its
        // own, and no column stands in two rows.
        const bool reuse = found != shown.cend() && !kept.contains(*found);
        TaskTableRow row;
        row.key = plan.key;
        row.label = plan.label;
        row.projectKeyToOpen = plan.openKey;
        QWidget *label = nullptr;
        if (reuse) {
            const qsizetype r = *found;
            kept.insert(r);
            const TaskTableRow &before = m_rows[r];
            // The columns stay with their cards. Their project needs no update, because the keys
            // of rows that accept drops contain the project id.
            row.columns = before.columns;
            for (qsizetype k = 0; k < row.columns.size(); ++k) {
                CardStack *stack = row.columns[k];
                if (auto *column = qobject_cast<TaskColumn *>(stack))
                    column->setPerformer(plan.performer);
                // A status without a list yields an empty one, which empties the column.
                stack->setTasks(m_board, all, plan.lists.value(k));
            }
            label = m_labelWidgets.value(r);
            // The click handler holds the old path, so a label with another project key is
            // replaced. When just the text differs, it is changed in place below.
            if (label && (plan.label.isEmpty() || before.projectKeyToOpen != plan.openKey)) {
                label->hide();
                label->deleteLater();
                label = nullptr;
            }
            if (auto *button = qobject_cast<QPushButton *>(label); button && button->text() != plan.label)
                button->setText(plan.label);
        } else {
            for (qsizetype k = 0; k < m_statuses.size(); ++k) {
                CardStack *stack = nullptr;
                if (plan.plain) {
                    stack = new CardStack(m_cubit, m_board, all, plan.lists.value(k), false, m_content);
                    stack->setObjectName(QStringLiteral("lazyStack"));
                } else {
                    stack = new TaskColumn(m_cubit, m_board, plan.projectId, all, plan.lists.value(k),
                                           m_statuses[k], plan.performer, m_content);
                }
                // On a visible canvas a new child must be shown explicitly; before that, it
                // appears together with the canvas.
                if (m_content->isVisible())
                    stack->show();
                row.columns << stack;
            }
        }
        if (!label && !plan.label.isEmpty())
            label = makeLabel(plan.label, plan.openKey);
        nameColumns(row);
        rows.push_back(row);
        labels << label;
    }
    // The rows that went, with their columns and cards.  Later: the press
    // that led here may be on one of their cards.
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        if (kept.contains(r))
            continue;
        for (CardStack *stack : std::as_const(m_rows[r].columns)) {
            stack->hide();
            stack->deleteLater();
        }
        if (QWidget *label = m_labelWidgets.value(r)) {
            label->hide();
            label->deleteLater();
        }
    }
    // Replaced after the old rows were handled, since the loops above still read the old lists. A
    // row without a label has a null entry, so both lists keep the same length.
    m_rows = rows;
    m_labelWidgets = labels;
    // A screen reader meets the rows in the table's order: the header, then
    // each row's columns and its label.
    QList<QWidget *> inOrder(m_headerCells.cbegin(), m_headerCells.cend());
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        for (CardStack *stack : std::as_const(m_rows[r].columns))
            inOrder << stack;
        if (QWidget *label = m_labelWidgets[r])
            inOrder << label;
    }
    orderChildren(inOrder);
}

// Plans the rows in one of three shapes: pages of plain cards when lazy, one unnamed row for the
// whole board, or a row for each performer of each project. It makes no widgets; apply() does.
QList<TaskTable::RowPlan> TaskTable::plan() const
{
    QList<RowPlan> plans;
    if (!m_board)
        return plans;
    const BoardState &board = *m_board;
    const QList<BoardTask> &all = board.tasks;
    // A status the table has no column for gives -1, and its tasks are not shown.
    const auto statusIndex = [this](const QString &status) -> qsizetype {
        for (qsizetype i = 0; i < m_statuses.size(); ++i)
            if (m_statuses[i] == status)
                return i;
        return -1;
    };
    // The positions of the tasks of each status, in the board's order.
    const auto byStatus = [&] {
        QList<QList<qsizetype>> lists(m_statuses.size());
        for (qsizetype i = 0; i < all.size(); ++i)
            if (const qsizetype k = statusIndex(all[i]->status); k >= 0)
                lists[k] << i;
        return lists;
    };

    if (m_lazy) {
        const QList<QList<qsizetype>> lists = byStatus();
        qsizetype longest = 0;
        for (const QList<qsizetype> &list : lists)
            longest = std::max(longest, list.size());
        // Rounded up, so that a remainder gets a page: a longest list of two pages and one task
        // makes three. Shorter lists give empty columns on the later pages, and with no tasks
        // there are no rows.
        const qsizetype pages = (longest + kLazyPage - 1) / kLazyPage;
        for (qsizetype page = 0; page < pages; ++page) {
            RowPlan plan;
            plan.key = QStringLiteral("page ") + QString::number(page);
            plan.plain = true;
            for (const QList<qsizetype> &list : lists)
                plan.lists << list.mid(page * kLazyPage, kLazyPage);
            plans.push_back(std::move(plan));
        }
        return plans;
    }

    if (!m_byPerformer) {
        RowPlan plan;
        // This row takes tasks of every project on the board, while its columns accept drops for
        // the first project.
        plan.projectId = board.projects.isEmpty() ? QString() : board.projects.front().id;
        plan.key = plan.projectId;
        plan.lists = byStatus();
        plans.push_back(std::move(plan));
        return plans;
    }

    const AppLocalizations &texts = app::tr(this);
    struct RowSpec {
        QString projectId;
        std::optional<OrvaneUser> user;
        bool left = false; // a performer who is no longer a participant
    };
    QList<RowSpec> specs;
    QSet<QString> users;
    // The pairs of project and performer that have a row already, so that a performer who left
    // gets one row however many tasks remain.
    QSet<QPair<QString, QString>> shown;
    for (const ProjectPerformer &performer : board.getPerformers()) {
        specs.push_back(RowSpec{performer.projectId, performer.user, false});
        if (performer.user) {
            users.insert(performer.user->id);
            shown.insert({performer.projectId, performer.user->id});
        }
    }
    // Tasks whose performer left the project get a row of their own, after
    // the participants' rows.
    for (const BoardTask &task : all) {
        const QString &s = task->status;
        // Just tasks still in progress of some kind bring such a row; old closed or declined ones
        // do not keep a former performer on the board.
        if (!task->performerId ||
            !(s == task_status::open || s == task_status::inProgress || s == task_status::solved))
            continue;
        const QPair<QString, QString> key{task->projectId, *task->performerId};
        if (shown.contains(key))
            continue;
        shown.insert(key);
        OrvaneUser user = m_cubit ? m_cubit->userOf(board, *task->performerId) : OrvaneUser{};
        // The id is set in any case: an unknown user would come back without it, and the row is
        // matched with its tasks by this id.
        user.id = *task->performerId;
        specs.push_back(RowSpec{task->projectId, user, true});
    }
    const bool oneProject = board.projects.size() == 1;
    // The row for tasks without a performer comes last. On a board of several projects it is not
    // added here.
    if (oneProject)
        specs.push_back(RowSpec{board.projects.front().id, std::nullopt, false});

    // One pass gives every row its tasks of each status: the rows by their
    // project and performer (none for the row without a user).
    QHash<QPair<QString, QString>, QList<qsizetype>> rowsOf;
    // No performer is filed under an empty string; the comparison of the two bools below keeps
    // that apart from a performer whose id is empty.
    for (qsizetype r = 0; r < specs.size(); ++r)
        rowsOf[{specs[r].projectId, specs[r].user ? specs[r].user->id : QString()}] << r;
    QList<QList<QList<qsizetype>>> rowTasks(specs.size(), QList<QList<qsizetype>>(m_statuses.size()));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const BoardTask &task = all[i];
        const qsizetype k = statusIndex(task->status);
        if (k < 0)
            continue;
        // A task of project P by u1, with the status at index 2, lands in rowTasks[r][2] of the
        // row for P and u1. A task without a matching row is left out.
        const auto found = rowsOf.constFind({task->projectId, task->performerId.value_or(QString())});
        if (found == rowsOf.cend())
            continue;
        for (qsizetype r : *found)
            if (bool(specs[r].user) == bool(task->performerId))
                rowTasks[r][k] << i;
    }

    AppScope *scope = AppScope::find(this);
    LocalMode *local = scope ? scope->services().localMode : nullptr;
    const auto ownerName = [local](const QString &id) { return agentOwnerName(local, id); };
    for (qsizetype r = 0; r < specs.size(); ++r) {
        const RowSpec &spec = specs[r];
        RowPlan plan;
        // On a board of several projects the label begins with the project's name and opens that
        // project.
        if (!oneProject) {
            for (const ProjectView &p : board.projects)
                if (p.id == spec.projectId) {
                    plan.label = p.data.name;
                    plan.openKey = p.data.key;
                }
        }
        // The performer is named where it tells something. Two projects with one and the same
        // performer give "Alpha" and "Beta"; a second performer makes it "Alpha - Anna". On a
        // board of one project the name is the whole label.
        if (oneProject || users.size() > 1 || spec.left) {
            QString name;
            if (!spec.user)
                name = texts.noExecutor;
            else if (spec.left)
                name = (spec.user->email.isEmpty() && !spec.user->name ? texts.formerParticipant
                                                                       : displayName(*spec.user, {}, ownerName)) +
                       texts.performerLeft;
            else
                name = displayName(*spec.user, {}, ownerName);
            plan.label = plan.label.isEmpty() ? name : plan.label + QStringLiteral(" - ") + name;
        }
        // A performer who left keeps a row of another kind than a
        // participant's: its key says so.
        plan.key = spec.projectId + QLatin1Char('/') + (spec.user ? spec.user->id : QString()) +
                   (spec.left ? QStringLiteral("/left") : QString());
        plan.projectId = spec.projectId;
        plan.performer = spec.user;
        plan.lists = rowTasks[r];
        plans.push_back(std::move(plan));
    }
    return plans;
}

// Lazy rows hold plain stacks, which the cast leaves out, so a lazy table gives an empty list.
QList<TaskColumn *> TaskTable::columns() const
{
    QList<TaskColumn *> out;
    for (const TaskTableRow &row : m_rows)
        for (CardStack *stack : row.columns)
            if (auto *column = qobject_cast<TaskColumn *>(stack))
                out << column;
    return out;
}

int TaskTable::builtCards() const
{
    int n = 0;
    for (const TaskTableRow &row : m_rows)
        for (CardStack *stack : row.columns)
            n += stack->builtCards();
    return n;
}

void TaskTable::relayout()
{
    const int width = viewport()->width();
    if (width <= 0)
        return;
    m_laidOutWidth = width;
    // The constructor makes m_content as a TableCanvas, so the cast holds.
    auto *canvas = static_cast<TableCanvas *>(m_content);
    canvas->lines.clear();
    const int k = std::max<int>(1, int(m_statuses.size()));
    // The columns share the width left after a 1 pixel divider between neighbours. A width of 602
    // with three statuses gives (602 - 2) / 3 = 200: columns at 0, 201 and 402, dividers at 200
    // and 401. At least one column is assumed, which avoids a division by zero.
    const int colWidth = std::max(40, (width - (k - 1)) / k);
    const auto colX = [&](int i) { return i * (colWidth + 1); };
    int y = 0;
    for (int i = 0; i < m_headerCells.size(); ++i) {
        m_headerCells[i]->setGeometry(colX(i), 0, colWidth, kHeaderHeight);
        if (i > 0)
            canvas->lines << QRect(colX(i) - 1, 6, 1, kHeaderHeight - 12);
    }
    y = kHeaderHeight;
    canvas->lines << QRect(0, y, width, 1);
    y += 1 + kRowGap;
    for (int r = 0; r < m_rows.size(); ++r) {
        const TaskTableRow &row = m_rows[r];
        if (QWidget *label = m_labelWidgets.value(r)) {
            label->setGeometry(4, y, width - 8, kLabelHeight);
            y += kLabelHeight;
        }
        // An empty row keeps a height to drop on; lazy rows take no drops and may shrink to their
        // cards.
        int height = m_lazy ? 0 : TaskColumn::kMinHeight;
        // The whole row takes the height of its tallest column, so an empty column beside a long
        // one accepts drops over its full length.
        for (CardStack *stack : row.columns)
            height = std::max(height, stack->contentHeight(colWidth));
        for (int i = 0; i < row.columns.size(); ++i) {
            row.columns[i]->setGeometry(colX(i), y, colWidth, height);
            if (i > 0)
                canvas->lines << QRect(colX(i) - 1, y, 1, height);
        }
        y += height + kRowGap;
    }
    // The canvas at least fills the viewport, and the inset keeps that many pixels free below the
    // last row.
    m_content->resize(width, std::max(y + m_bottomInset, viewport()->height()));
    m_content->update();
}

void TaskTable::setBottomInset(int pixels)
{
    if (pixels == m_bottomInset)
        return;
    m_bottomInset = pixels;
    m_laidOutWidth = -1;
    relayout();
}

// Makes the cards in view, in two steps: first measure and lay out until the heights hold still,
// then let each visible stack build its part. Cards placed before that would have to be moved
// again.
void TaskTable::buildVisible()
{
    // A relayout below may move the scroll bar, which asks again.
    if (m_building)
        return;
    m_building = true;
    if (m_laidOutWidth != viewport()->width())
        relayout();
    // The columns measure their cards as far as the visible part reaches;
    // where that changes a row's height, the rows below move.
    for (int pass = 0; pass < 8; ++pass) {
        // Read again in each pass, because relayout may resize the canvas and so move the scroll
        // bar.
        const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
        // Below, measureTo stands before the || so that every stack in view is measured, even
        // after one has changed.
        bool changed = false;
        for (const TaskTableRow &row : m_rows)
            for (CardStack *stack : row.columns) {
                const QRect r = stack->geometry();
                if (r.top() <= visible.bottom() && r.bottom() >= visible.top())
                    changed = stack->measureTo(visible.bottom() - r.top() + 200) || changed;
            }
        if (!changed)
            break;
        relayout();
    }
    m_building = false;
    // Without a width nothing could be laid out, and the first build still counts as due.
    if (viewport()->width() > 0)
        m_builtOnce = true;
    const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    for (const TaskTableRow &row : m_rows)
        for (CardStack *stack : row.columns) {
            const QRect r = stack->geometry();
            const QRect inter = visible.intersected(r);
            // The stack gets the part in its own coordinates: with its top at 500 and the table
            // scrolled to 600, that part begins at 100.
            if (!inter.isEmpty())
                stack->buildVisible(inter.translated(-r.topLeft()));
        }
}

void TaskTable::buildAfterResize()
{
    // After the first build a resize is followed at once, so the cards do not lag behind the
    // window.
    if (m_builtOnce) {
        buildVisible();
        return;
    }
    // The first cards: measured and made in a turn of their own, after the
    // one that made and showed the table and after the one that paints its
    // frame: a call queued now runs among the posted events that paint, and
    // the timer it starts runs in the turn after them.
    if (m_firstBuildQueued)
        return;
    // Several resizes arrive while the window is being set up; they share one queued build.
    m_firstBuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(0, this, [this] {
                m_firstBuildQueued = false;
                // A scroll or setBoard may have built the cards in the meantime.
                if (!m_builtOnce)
                    buildVisible();
            });
        },
        Qt::QueuedConnection);
}

void TaskTable::resizeEvent(QResizeEvent *event)
{
    // The base class goes first, as it places the viewport whose width relayout reads.
    QScrollArea::resizeEvent(event);
    relayout();
    buildAfterResize();
}

bool TaskTable::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport() && event->type() == QEvent::Resize) {
        relayout();
        buildAfterResize();
    }
    // The event is just watched: the viewport still gets its resize.
    return QScrollArea::eventFilter(watched, event);
}

} // namespace orvane::app
