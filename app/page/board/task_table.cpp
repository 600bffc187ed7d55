#include "app/page/board/task_table.h"

#include "app/app_scope.h"
#include "app/page/board/board_cubit.h"
#include "app/router/navigation.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"
#include "app/widgets/badges.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace orvane::app {

namespace {

constexpr int kCardPadX = 12;
constexpr int kCardPadY = 10;
constexpr int kMarksSpace = 26;
constexpr int kTitleSize = 14;
constexpr int kDeadlineSize = 12;
constexpr int kLongPressMs = 200;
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

int titleWidth(int cardWidth)
{
    return std::max(20, cardWidth - 2 * kCardPadX - kMarksSpace);
}

// The number of lines (at most 3) the title takes at that width.
int titleLines(const QFontMetrics &metrics, const QString &title, int width)
{
    if (title.isEmpty())
        return 1;
    if (metrics.horizontalAdvance(title) <= width && !title.contains(QLatin1Char('\n')))
        return 1;
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                              title);
    const int lines = int(std::lround(double(bounds.height()) / std::max(1, metrics.lineSpacing())));
    return std::clamp(lines, 1, 3);
}

int cardHeight(const QFontMetrics &title, const QFontMetrics &small, const BoardTask &task, int width)
{
    int h = 2 * kCardPadY + titleLines(title, task->title, titleWidth(width)) * title.lineSpacing();
    if (task->deadline)
        h += 4 + small.lineSpacing();
    return std::max(h, 44);
}

} // namespace

// ---------------------------------------------------------------------------
// Drag

TaskDropTarget *dropTargetAt(QWidget *window, const QPoint &windowPos)
{
    if (!window)
        return nullptr;
    QWidget *w = window->childAt(windowPos);
    while (w) {
        if (auto *target = dynamic_cast<TaskDropTarget *>(w))
            return target;
        if (w == window)
            break;
        w = w->parentWidget();
    }
    return nullptr;
}

namespace {
QPointer<CardDrag> g_currentDrag;
}

CardDrag::CardDrag(TaskThumbnail *card, const QPoint &globalPos, std::function<void()> onEnded)
    : QObject(card->window()), m_window(card->window()), m_onEnded(std::move(onEnded))
{
    if (const TaskView *view = card->task().view())
        m_task = *view;
    m_grabOffset = card->mapFromGlobal(globalPos);
    if (!card->size().isEmpty()) {
        auto *feedback = new QLabel(m_window);
        feedback->setObjectName(QStringLiteral("dragFeedback"));
        feedback->setAttribute(Qt::WA_TransparentForMouseEvents);
        feedback->setPixmap(card->grab());
        feedback->setFixedSize(card->size());
        m_feedback = feedback;
        feedback->show();
        feedback->raise();
    }
    if (g_currentDrag)
        g_currentDrag->cancel();
    g_currentDrag = this;
    // A card that goes away (its board was closed) ends its drag.
    connect(card, &QObject::destroyed, this, &CardDrag::cancel);
    moveTo(globalPos);
}

CardDrag::~CardDrag()
{
    if (m_feedback)
        delete m_feedback.data();
}

CardDrag *CardDrag::current()
{
    return g_currentDrag;
}

void CardDrag::moveTo(const QPoint &globalPos)
{
    if (m_done || !m_window)
        return;
    const QPoint local = m_window->mapFromGlobal(globalPos);
    if (m_feedback)
        m_feedback->move(local - m_grabOffset);
    TaskDropTarget *target = dropTargetAt(m_window, local);
    if (target && !target->acceptsTask(m_task))
        target = nullptr;
    // The hovered widget may be gone after a rebuild.
    if (m_hover && !m_hoverWidget)
        m_hover = nullptr;
    if (target == m_hover)
        return;
    if (m_hover)
        m_hover->setDropHover(false);
    m_hover = target;
    m_hoverWidget = dynamic_cast<QWidget *>(target);
    if (m_hover)
        m_hover->setDropHover(true);
}

void CardDrag::dropAt(const QPoint &globalPos)
{
    if (m_done)
        return;
    moveTo(globalPos);
    TaskDropTarget *target = m_hoverWidget ? m_hover : nullptr;
    const TaskView task = m_task;
    finish();
    if (target)
        target->dropTask(task);
}

void CardDrag::cancel()
{
    finish();
}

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
    std::function<void()> ended = std::move(m_onEnded);
    deleteLater();
    if (ended)
        ended();
}

// ---------------------------------------------------------------------------
// Card

TaskThumbnail::TaskThumbnail(BoardCubit *cubit, std::shared_ptr<BoardState> board, BoardTask task, bool draggable,
                             QWidget *parent)
    : QWidget(parent), m_cubit(cubit), m_board(std::move(board)), m_task(std::move(task)),
      m_draggable(draggable && m_task.isView())
{
    setObjectName(QStringLiteral("taskCard"));
    setAccessibleName(m_task->title);
    setAttribute(Qt::WA_Hover);
    setEnabled(m_task.isView());
    setCursor(m_task.isView() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, &TaskThumbnail::startDrag);

    // The marks: the mention badge, then the unread badge.
    if (m_task->unreadMention)
        m_mention = new MentionBadge(this);
    auto *unread = new UnreadBadge(int(m_task->unreadComments), m_task->neverOpened, int(m_task->totalComments), this);
    if (unread->look() == UnreadBadge::Look::none) {
        delete unread;
    } else {
        m_unread = unread;
    }
    placeMarks();
}

int TaskThumbnail::heightFor(const BoardTask &task, int width)
{
    return cardHeight(QFontMetrics(titleFont()), QFontMetrics(deadlineFont()), task, width);
}

QColor TaskThumbnail::backgroundColor() const
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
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
    p.setRenderHint(QPainter::Antialiasing);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    const bool enabled = isEnabled();
    const bool hovered = enabled && m_hovered;
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, hovered ? -3 : -2);
    if (enabled) {
        // Raised: a soft shadow below, higher while hovered.
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(QColor(0, 0, 0), hovered ? 0.16 : 0.08));
        p.drawRoundedRect(box.translated(0, hovered ? 2 : 1), 8, 8);
    }
    p.setBrush(backgroundColor());
    p.setPen(QPen(hovered ? accentColor() : colors.cardBorder, 1));
    p.drawRoundedRect(box, 8, 8);

    const bool terminal = m_task->isTerminal();
    const QFont tf = titleFont();
    const QFontMetrics tm(tf);
    const int tw = titleWidth(width());
    const int lines = titleLines(tm, m_task->title, tw);
    const QFontMetrics sm(deadlineFont());
    const int textHeight = lines * tm.lineSpacing() + (m_task->deadline ? 4 + sm.lineSpacing() : 0);
    int y = (height() - textHeight) / 2;
    p.setFont(tf);
    p.setPen(terminal ? colors.terminalText : colors.textStrong);
    const QString title = lines == 1 ? tm.elidedText(m_task->title, Qt::ElideRight, tw)
                                     : elideLines(m_task->title, tf, tw, 3);
    p.drawText(QRect(kCardPadX, y, tw, lines * tm.lineSpacing()), Qt::AlignLeft | Qt::TextWordWrap, title);
    y += lines * tm.lineSpacing();
    if (m_task->deadline) {
        y += 4;
        p.setFont(deadlineFont());
        p.setPen(deadlineColor());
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

void TaskThumbnail::pressAt(const QPoint &globalPos)
{
    if (!isEnabled())
        return;
    m_pressed = true;
    m_pressCancelled = false;
    m_pressPos = m_lastPos = globalPos;
    if (m_draggable)
        m_longPress.start();
}

void TaskThumbnail::moveAt(const QPoint &globalPos)
{
    m_lastPos = globalPos;
    if (m_drag) {
        m_drag->moveTo(globalPos);
        return;
    }
    if (m_pressed && (globalPos - m_pressPos).manhattanLength() > kPressSlop) {
        // A move before the long press ends it: neither a drag nor a press.
        m_pressCancelled = true;
        m_longPress.stop();
    }
}

void TaskThumbnail::releaseAt(const QPoint &globalPos)
{
    m_longPress.stop();
    const bool click = m_pressed && !m_pressCancelled;
    m_pressed = false;
    // What follows may build the board again and so delete this card: it
    // runs from the event loop, after this card's own event.
    if (m_drag) {
        QPointer<CardDrag> drag = m_drag;
        m_drag = nullptr;
        QTimer::singleShot(0, drag, [drag, globalPos] {
            if (drag)
                drag->dropAt(globalPos);
        });
        return;
    }
    if (!click || !m_cubit || !m_board)
        return;
    const TaskView *view = m_task.view();
    if (!view)
        return;
    QPointer<BoardCubit> cubit = m_cubit;
    QPointer<QWidget> window = this->window();
    std::shared_ptr<BoardState> board = m_board;
    const TaskView task = *view;
    QTimer::singleShot(0, window, [cubit, window, board, task] {
        if (cubit && window)
            launch(cubit->showTask(window, *board, task, std::nullopt));
    });
}

void TaskThumbnail::startDrag()
{
    if (!m_draggable || m_drag || !m_pressed)
        return;
    QPointer<BoardCubit> cubit = m_cubit;
    if (cubit)
        cubit->onTaskDragStarted();
    m_drag = new CardDrag(this, m_lastPos, [cubit] {
        if (cubit)
            cubit->onTaskDragEnded();
    });
    setFocus();
}

void TaskThumbnail::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pressAt(event->globalPosition().toPoint());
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
        m_pressed = false;
        drag->cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Columns

CardStack::CardStack(BoardCubit *cubit, std::shared_ptr<BoardState> board, QList<BoardTask> tasks, bool draggable,
                     QWidget *parent)
    : QWidget(parent), m_cubit(cubit), m_board(std::move(board)), m_tasks(std::move(tasks)), m_draggable(draggable)
{
    m_cards.resize(m_tasks.size(), nullptr);
}

void CardStack::measure(int width) const
{
    if (width == m_measuredWidth)
        return;
    m_measuredWidth = width;
    const QFontMetrics title(titleFont());
    const QFontMetrics small(deadlineFont());
    const int cardWidth = std::max(40, width - 2 * kPadding);
    m_tops.resize(m_tasks.size());
    m_heights.resize(m_tasks.size());
    int y = kPadding;
    for (qsizetype i = 0; i < m_tasks.size(); ++i) {
        m_tops[i] = y;
        m_heights[i] = cardHeight(title, small, m_tasks[i], cardWidth);
        y += m_heights[i] + kSpacing;
    }
    m_total = m_tasks.isEmpty() ? 2 * kPadding : y - kSpacing + kPadding;
}

int CardStack::contentHeight(int width) const
{
    measure(width);
    return m_total;
}

void CardStack::buildVisible(const QRect &visible)
{
    measure(width());
    const int cardWidth = std::max(40, width() - 2 * kPadding);
    const int from = visible.top() - 200, to = visible.bottom() + 200;
    // The cards are in order: find the first that reaches the area.
    auto first = std::lower_bound(m_tops.begin(), m_tops.end(), from, [](int top, int y) { return top < y; });
    qsizetype i = std::max<qsizetype>(0, (first - m_tops.begin()) - 1);
    for (; i < m_tasks.size() && m_tops[i] <= to; ++i) {
        if (m_tops[i] + m_heights[i] < from)
            continue;
        if (!m_cards[i]) {
            auto *card = new TaskThumbnail(m_cubit, m_board, m_tasks[i], m_draggable, this);
            m_cards[i] = card;
            card->setGeometry(kPadding, m_tops[i], cardWidth, m_heights[i]);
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

void CardStack::resizeEvent(QResizeEvent *)
{
    measure(width());
    const int cardWidth = std::max(40, width() - 2 * kPadding);
    for (qsizetype i = 0; i < m_cards.size(); ++i)
        if (m_cards[i])
            m_cards[i]->setGeometry(kPadding, m_tops[i], cardWidth, m_heights[i]);
}

TaskColumn::TaskColumn(BoardCubit *cubit, std::shared_ptr<BoardState> board, QString projectId,
                       QList<BoardTask> tasks, QString status, std::optional<OrvaneUser> performer, QWidget *parent)
    : CardStack(cubit, std::move(board), std::move(tasks), true, parent), m_projectId(std::move(projectId)),
      m_status(std::move(status)), m_performer(std::move(performer))
{
    setObjectName(QStringLiteral("taskColumn"));
}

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
    std::optional<QString> performerId;
    if (m_performer)
        performerId = m_performer->id;
    launch(c->onStatusChange(this, task, m_status, performerId));
}

void TaskColumn::paintEvent(QPaintEvent *)
{
    if (!m_dropHover)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(OrvaneThemeColors::of(this).lineColor);
    p.setPen(QPen(accentColor(), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

// ---------------------------------------------------------------------------
// Table

namespace {

// The table's canvas: it paints the dividers between the cells.
class TableCanvas : public QWidget {
public:
    using QWidget::QWidget;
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
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    m_content = new TableCanvas;
    m_content->setObjectName(QStringLiteral("taskTableContent"));
    m_content->setAutoFillBackground(false);
    setWidget(m_content);
    viewport()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TaskTable::buildVisible);
    build();
}

void TaskTable::addRow(QString label, std::optional<QString> openKey, QList<CardStack *> columns)
{
    // A column is named by its status, and by its row where rows are named.
    const AppLocalizations &texts = app::tr(this);
    for (qsizetype i = 0; i < columns.size() && i < m_statuses.size(); ++i) {
        const QString status = texts.localizedStatus(m_statuses[i]);
        columns[i]->setAccessibleName(label.isEmpty() ? status : status + QStringLiteral(" — ") + label);
    }
    if (!label.isEmpty()) {
        auto *button = new QPushButton(label, m_content);
        button->setObjectName(QStringLiteral("rowLabel"));
        button->setFlat(true);
        button->setFont(sizedFont(button->font(), 14, QFont::Bold));
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; border: none; "
                                             "background: transparent; padding: 4px 8px; }")
                                  .arg(cssColor(accentColor())));
        if (openKey) {
            button->setCursor(Qt::PointingHandCursor);
            const QString path = QLatin1Char('/') + *openKey;
            connect(button, &QPushButton::clicked, this, [this, path] {
                if (const auto &opener = shellPaneOpener())
                    opener(path);
                else
                    navigate(this, path);
            });
        }
        m_labelWidgets << button;
    } else {
        m_labelWidgets << nullptr;
    }
    m_rows.push_back(TaskTableRow{label, openKey, columns});
}

void TaskTable::build()
{
    const AppLocalizations &texts = app::tr(this);
    for (const QString &status : m_statuses) {
        auto *cell = new QLabel(texts.localizedStatus(status), m_content);
        cell->setObjectName(QStringLiteral("columnHeader"));
        cell->setAlignment(Qt::AlignCenter);
        cell->setFont(sizedFont(cell->font(), 14, QFont::Bold));
        setTextColor(cell, OrvaneThemeColors::of(this).textStrong);
        m_headerCells << cell;
    }
    if (!m_board)
        return;
    BoardState &board = *m_board;

    if (m_lazy) {
        QList<QList<BoardTask>> lists;
        qsizetype longest = 0;
        for (const QString &status : m_statuses) {
            lists << board.getFilterTasks(status);
            longest = std::max(longest, lists.back().size());
        }
        const qsizetype pages = (longest + kLazyPage - 1) / kLazyPage;
        for (qsizetype page = 0; page < pages; ++page) {
            QList<CardStack *> stacks;
            for (const QList<BoardTask> &list : lists) {
                const QList<BoardTask> slice = list.mid(page * kLazyPage, kLazyPage);
                auto *stack = new CardStack(m_cubit, m_board, slice, false, m_content);
                stack->setObjectName(QStringLiteral("lazyStack"));
                stacks << stack;
            }
            addRow(QString(), std::nullopt, stacks);
        }
        return;
    }

    if (!m_byPerformer) {
        const QString projectId = board.projects.isEmpty() ? QString() : board.projects.front().id;
        QList<CardStack *> columns;
        for (const QString &status : m_statuses)
            columns << new TaskColumn(m_cubit, m_board, projectId, board.getFilterTasks(status), status,
                                      std::nullopt, m_content);
        addRow(QString(), std::nullopt, columns);
        return;
    }

    struct RowSpec {
        QString projectId;
        std::optional<OrvaneUser> user;
        bool left = false; // a performer who is no longer a participant
    };
    QList<RowSpec> specs;
    QSet<QString> users;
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
    for (const BoardTask &task : board.tasks) {
        const QString &s = task->status;
        if (!task->performerId ||
            !(s == task_status::open || s == task_status::inProgress || s == task_status::solved))
            continue;
        const QPair<QString, QString> key{task->projectId, *task->performerId};
        if (shown.contains(key))
            continue;
        shown.insert(key);
        OrvaneUser user = m_cubit ? m_cubit->userOf(board, *task->performerId) : OrvaneUser{};
        user.id = *task->performerId;
        specs.push_back(RowSpec{task->projectId, user, true});
    }
    const bool oneProject = board.projects.size() == 1;
    if (oneProject)
        specs.push_back(RowSpec{board.projects.front().id, std::nullopt, false});

    AppScope *scope = AppScope::find(this);
    LocalMode *local = scope ? scope->services().localMode : nullptr;
    const auto ownerName = [local](const QString &id) { return agentOwnerName(local, id); };
    for (const RowSpec &spec : specs) {
        QString label;
        std::optional<QString> openKey;
        if (!oneProject) {
            for (const ProjectView &p : board.projects)
                if (p.id == spec.projectId) {
                    label = p.data.name;
                    openKey = p.data.key;
                }
        }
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
            label = label.isEmpty() ? name : label + QStringLiteral(" - ") + name;
        }
        QList<CardStack *> columns;
        const std::optional<QString> performerId = spec.user ? std::optional<QString>(spec.user->id) : std::nullopt;
        for (const QString &status : m_statuses)
            columns << new TaskColumn(m_cubit, m_board, spec.projectId,
                                      board.getUserTasks(spec.projectId, performerId, status), status, spec.user,
                                      m_content);
        addRow(label, openKey, columns);
    }
}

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
    auto *canvas = static_cast<TableCanvas *>(m_content);
    canvas->lines.clear();
    const int k = std::max<int>(1, int(m_statuses.size()));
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
        int height = m_lazy ? 0 : TaskColumn::kMinHeight;
        for (CardStack *stack : row.columns)
            height = std::max(height, stack->contentHeight(colWidth));
        for (int i = 0; i < row.columns.size(); ++i) {
            row.columns[i]->setGeometry(colX(i), y, colWidth, height);
            if (i > 0)
                canvas->lines << QRect(colX(i) - 1, y, 1, height);
        }
        y += height + kRowGap;
    }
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

void TaskTable::buildVisible()
{
    if (m_laidOutWidth != viewport()->width())
        relayout();
    const QRect visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    for (const TaskTableRow &row : m_rows)
        for (CardStack *stack : row.columns) {
            const QRect r = stack->geometry();
            const QRect inter = visible.intersected(r);
            if (!inter.isEmpty())
                stack->buildVisible(inter.translated(-r.topLeft()));
        }
}

void TaskTable::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    relayout();
    buildVisible();
}

bool TaskTable::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport() && event->type() == QEvent::Resize) {
        relayout();
        buildVisible();
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace orvane::app
