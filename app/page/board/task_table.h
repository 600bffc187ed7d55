#pragma once

// The task table: the tasks of a board in status columns, optionally in one
// row per performer, and the place where cards are dragged between statuses
// and performers.  Cards are built only when they scroll into view: a column
// knows the height of every card from its text alone and makes the card
// widgets of the visible part.
//
// Dragging stays inside the window: a long press (200 ms) lifts a picture of
// the card, which follows the pointer; the drop target under the pointer is
// the topmost one there (a zone laid over a column takes the drop alone).

#include "_shared/model.h"
#include "app/widgets/accessible_events.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <QLabel>
#include <QPair>

class QPushButton;

namespace orvane::app {

class BoardCubit;

// What a drop target does with a dragged task.
class TaskDropTarget {
public:
    virtual ~TaskDropTarget() = default;
    virtual bool acceptsTask(const TaskView &task) const = 0;
    virtual void setDropHover(bool hover) = 0;
    virtual void dropTask(const TaskView &task) = 0;
    // The move a drop here makes, as a card's menu offers it: its label,
    // none when a drop of that task here would change nothing.
    virtual std::optional<QString> moveLabel(const TaskView &task) const = 0;
    // The board the target belongs to.
    virtual const BoardCubit *dropBoard() const = 0;
};

// The targets of a window that the task can be moved to, in the order of
// the window's widgets, with their labels.
QList<QPair<TaskDropTarget *, QString>> movesOf(QWidget *window, const BoardCubit *board, const TaskView &task);

// The drop target that a point of a window lies in: the topmost widget there
// that is a target, or none.
TaskDropTarget *dropTargetAt(QWidget *window, const QPoint &windowPos);

class TaskThumbnail;

// The drag of one card within its window.
class CardDrag : public QObject {
    Q_OBJECT
public:
    // Lifts the card: its picture at its size, kept under the pointer where
    // it was grabbed.
    CardDrag(TaskThumbnail *card, const QPoint &globalPos, std::function<void()> onEnded);
    ~CardDrag() override;
    static CardDrag *current();

    void moveTo(const QPoint &globalPos);
    // Drops on the target under the point (when it accepts) and ends.
    void dropAt(const QPoint &globalPos);
    void cancel();

    QWidget *feedback() const { return m_feedback; }
    TaskDropTarget *hoverTarget() const { return m_hover; }

private:
    void finish();
    QPointer<QWidget> m_window;
    QPointer<QLabel> m_feedback;
    TaskView m_task;
    QPoint m_grabOffset;
    TaskDropTarget *m_hover = nullptr;
    QPointer<QWidget> m_hoverWidget;
    std::function<void()> m_onEnded;
    bool m_done = false;
};

// One card.  A press on a task the client returned opens it; an optimistic
// new task is disabled.  A card takes the keyboard's focus: Enter or Space
// opens it, the context-menu key offers the moves a drop would make; a
// screen reader meets it as a button with those two actions.
//
// With a mouse a drag starts once the pointer moved the platform's drag
// distance from the press; on a touch screen, after a long press (200 ms).
class TaskThumbnail : public QWidget {
    Q_OBJECT
public:
    TaskThumbnail(BoardCubit *cubit, std::shared_ptr<BoardState> board, BoardTask task, bool draggable,
                  QWidget *parent);
    ~TaskThumbnail() override;

    // The height of a card of that width, from its text.
    static int heightFor(const BoardTask &task, int width);
    // How many times a card's title was laid out to be measured or painted
    // (for tests: a card paints again without laying out its title again).
    static int titleLayouts();
    // The key a card keeps through a change of its board: the task's
    // identifier, or the key of an optimistic new task; empty for neither.
    static QString keyOf(const BoardTask &task);

    // The card shows that task of that board from now on (the same task
    // after a change of the board); only what changed is drawn again.
    void setTask(std::shared_ptr<BoardState> board, BoardTask task);

    const BoardTask &task() const { return m_task; }
    bool isDraggable() const { return m_draggable; }
    bool isHovered() const { return m_hovered; }
    // Whether a long press is under way (a touch held on the card).
    bool longPressPending() const { return m_longPress.isActive(); }
    // What the marks show (for tests).
    QWidget *unreadBadge() const { return m_unread; }
    QWidget *mentionBadge() const { return m_mention; }
    // The colours the card paints with.
    QColor backgroundColor() const;
    QColor deadlineColor() const;
    QString deadlineText() const;

    enum class Pointer { mouse, touch };
    // The steps of a press, in global coordinates; also used by the mouse
    // handlers and by tests.
    void pressAt(const QPoint &globalPos, Pointer pointer = Pointer::mouse);
    void moveAt(const QPoint &globalPos);
    void releaseAt(const QPoint &globalPos);
    // The long press fired, or the mouse moved far enough: the drag starts.
    void startDrag();
    // Opens the task (the press, Enter, the screen reader's action).
    void open();
    // The menu of the moves a drop would make, at that point (global).
    QWidget *showMoves(const QPoint &globalPos);
    QWidget *showMoves();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void makeMarks();
    void placeMarks();
    // The title as the card paints it: its lines at the card's width and
    // font, and the text cut to them.
    struct ShownTitle {
        int width = -1;
        QString source;
        QFont font;
        int lines = 1;
        QString text;
    };
    const ShownTitle &shownTitle();
    QPointer<BoardCubit> m_cubit;
    std::shared_ptr<BoardState> m_board;
    BoardTask m_task;
    bool m_canDrag; // as the column asked
    bool m_draggable;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_pressCancelled = false;
    Pointer m_pointer = Pointer::mouse;
    QPoint m_pressPos, m_lastPos;
    QTimer m_longPress;
    QPointer<CardDrag> m_drag;
    QWidget *m_unread = nullptr;
    QWidget *m_mention = nullptr;
    ShownTitle m_shownTitle;
};

// A column of cards whose widgets are made when they come into view.  It
// holds the board's task list (shared, not copied) and the positions of its
// own tasks in it.  Heights are measured from the text only as far down as
// cards are shown; below that the column's height is an estimate, made good
// as the measuring goes further.
class CardStack : public QWidget {
    Q_OBJECT
public:
    CardStack(BoardCubit *cubit, std::shared_ptr<BoardState> board, QList<BoardTask> all, QList<qsizetype> shown,
              bool draggable, QWidget *parent);

    static constexpr int kPadding = 4;
    static constexpr int kSpacing = 6;

    // The height the cards need at that width (measured, and estimated
    // below what was measured).
    int contentHeight(int width) const;
    // Measures the cards whose tops lie above `y`; whether that changed
    // the content height.
    bool measureTo(int y) const;
    // Makes and places the cards that meet `visible` (in this widget's
    // coordinates).
    void buildVisible(const QRect &visible);
    qsizetype count() const { return m_shown.size(); }
    const BoardTask &taskAt(qsizetype i) const { return m_all[m_shown[i]]; }
    // The tasks shown, in order (a copy).
    QList<BoardTask> tasks() const;
    int builtCards() const;
    // How many cards were measured from their text.
    qsizetype measuredCards() const { return m_tops.size(); }
    QList<TaskThumbnail *> cards() const;
    // The column shows these tasks of a new board: the cards of the tasks
    // it showed before stay (told their task's new state), those of tasks
    // that left go, and the others are made as they come into view.
    void setTasks(std::shared_ptr<BoardState> board, QList<BoardTask> all, QList<qsizetype> shown);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

    BoardCubit *cubit() const { return m_cubit; }

private:
    void placeBuiltCards();
    void resetMeasure(int width) const;
    void measureCount(qsizetype count) const;
    int estimatedRest() const;
    QPointer<BoardCubit> m_cubit;
    std::shared_ptr<BoardState> m_board;
    QList<BoardTask> m_all;
    QList<qsizetype> m_shown;
    bool m_draggable;
    mutable int m_measuredWidth = -1;
    // The tops and heights of the first cards, measured in order.
    mutable QList<int> m_tops, m_heights;
    mutable qint64 m_measuredSum = 0;
    QList<TaskThumbnail *> m_cards;
    qsizetype m_lastBuilt = -1; // the last card made, by its place
    // The cards are told to a screen reader with the column, as one change
    // of its children, not card by card: quiet until the column shows.
    std::optional<QuietAccessibility> m_quietUntilShown;
};

// A column of one status (and performer) that takes dropped tasks of its
// project.
class TaskColumn : public CardStack, public TaskDropTarget {
    Q_OBJECT
public:
    TaskColumn(BoardCubit *cubit, std::shared_ptr<BoardState> board, QString projectId, QList<BoardTask> all,
               QList<qsizetype> shown, QString status, std::optional<OrvaneUser> performer, QWidget *parent);

    static constexpr int kMinHeight = 100;

    const QString &status() const { return m_status; }
    const QString &projectId() const { return m_projectId; }
    const std::optional<OrvaneUser> &performer() const { return m_performer; }
    void setPerformer(std::optional<OrvaneUser> performer) { m_performer = std::move(performer); }
    bool isDropHover() const { return m_dropHover; }

    bool acceptsTask(const TaskView &task) const override;
    void setDropHover(bool hover) override;
    void dropTask(const TaskView &task) override;
    std::optional<QString> moveLabel(const TaskView &task) const override;
    const BoardCubit *dropBoard() const override { return cubit(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_projectId;
    QString m_status;
    std::optional<OrvaneUser> m_performer;
    bool m_dropHover = false;
};

// One row of the table: its label (may be empty) and its columns.
struct TaskTableRow {
    QString key; // what the row stands for: its project and performer, or its page
    QString label;
    std::optional<QString> projectKeyToOpen; // the label opens that project's board
    QList<CardStack *> columns;
};

class TaskTable : public QScrollArea {
    Q_OBJECT
public:
    TaskTable(BoardCubit *cubit, std::shared_ptr<BoardState> board, QStringList statuses, bool byPerformer,
              bool lazy, QWidget *parent = nullptr);

    static constexpr int kLazyPage = 30;

    // The fonts a table draws with, as its labels have them once styled:
    // the row labels', the column headers' and the cards'.
    static QList<QFont> fontsInUse();

    const std::shared_ptr<BoardState> &board() const { return m_board; }
    // The table shows a new board: the rows, columns and cards of what
    // stayed stay, told what changed; the others come and go.
    void setBoard(std::shared_ptr<BoardState> board);

    const QStringList &statuses() const { return m_statuses; }
    const QList<TaskTableRow> &rows() const { return m_rows; }
    QList<QWidget *> rowLabels() const { return m_labelWidgets; }
    QList<TaskColumn *> columns() const;
    int builtCards() const;
    // Makes the cards of the visible part (also after each scroll).
    void buildVisible();
    // Whether the cards of the first view are still to come: a table that
    // shows builds its frame (the header and the columns) in one turn, and
    // its first cards in a later one, once the frame was painted, so that
    // no turn holds both.
    bool firstCardsPending() const { return m_firstBuildQueued; }
    // Room below the last row, so that its cards can scroll clear of a
    // button floating over the table's bottom edge.
    void setBottomInset(int pixels);
    int bottomInset() const { return m_bottomInset; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    struct RowPlan;
    QList<RowPlan> plan() const;
    void apply(const QList<RowPlan> &plans);
    QPushButton *makeLabel(const QString &label, const std::optional<QString> &openKey);
    void nameColumns(const TaskTableRow &row);
    void relayout();
    // After a resize: the cards in view now, or in the next turn before
    // the first build.
    void buildAfterResize();
    QPointer<BoardCubit> m_cubit;
    std::shared_ptr<BoardState> m_board;
    QStringList m_statuses;
    bool m_byPerformer, m_lazy;
    QWidget *m_content;
    QList<QWidget *> m_headerCells;
    QList<TaskTableRow> m_rows;
    QList<QWidget *> m_labelWidgets;
    QList<QWidget *> m_lines;
    int m_laidOutWidth = -1;
    int m_bottomInset = 0;
    bool m_building = false;
    bool m_builtOnce = false; // the cards in view were made at least once
    bool m_firstBuildQueued = false;
};

} // namespace orvane::app
