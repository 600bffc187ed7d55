#pragma once

// The board screens: the board of a project (two panes of task tables, the
// archive drop zone, the search and the new-task button), the personal board
// ("My Tasks"), the bots board ("Bot Tasks") and a project's archive.  Each
// makes its own BoardCubit and draws its states.

#include "app/page/board/board_cubit.h"
#include "app/page/board/board_search.h"
#include "app/page/board/task_table.h"
#include "app/widgets/board_app_bar.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;
#include <QSplitter>

namespace orvane::app {

class AppScope;

// The archive icon with the unread badge over its top right corner.
QPushButton *iconWithUnreadCount(QWidget *parent, qint64 count);
// The magnifier that opens and closes the board search.
QPushButton *boardSearchButton(QWidget *parent, BoardCubit *cubit);

// The zone a card is dropped on to archive it; a press archives every solved
// task after a confirmation.
class ArchiveDropZone : public QPushButton, public TaskDropTarget {
    Q_OBJECT
public:
    ArchiveDropZone(BoardCubit *cubit, QString projectId, QWidget *parent);
    bool acceptsTask(const TaskView &task) const override;
    void setDropHover(bool hover) override;
    void dropTask(const TaskView &task) override;
    std::optional<QString> moveLabel(const TaskView &task) const override;
    const BoardCubit *dropBoard() const override { return m_cubit; }
    bool isDropHover() const { return m_hover; }
    bool showsDragBorder() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<BoardCubit> m_cubit;
    QString m_projectId;
    bool m_hover = false;
};

struct BoardPageConfig {
    std::optional<QString> taskKey;
    std::optional<QString> commentId;
    std::optional<QString> projectId;
    bool embedded = false;
    BoardCubit::Source source;
    std::optional<QString> title;
};

class BoardPage : public QWidget {
    Q_OBJECT
public:
    BoardPage(AppScope &scope, BoardPageConfig config, QWidget *parent);
    ~BoardPage() override;

    // The fonts a project's board draws with: its title's and its tables'.
    static QList<QFont> fontsInUse();

    BoardCubit *cubit() const { return m_cubit; }
    BoardAppBar *appBar() const { return m_bar; }
    // What the page shows now.
    enum class Shows { loading, error, chooser, personalBoard, projectBoard };
    Shows shows() const { return m_shows; }
    TaskTable *upperTable() const { return m_upper; }
    TaskTable *lowerTable() const { return m_lower; }
    ArchiveDropZone *archiveZone() const { return m_zone; }
    QSplitter *splitter() const { return m_splitter; }
    BoardSearchOverlay *searchOverlay() const { return m_search; }
    QPushButton *newTaskButton() const { return m_fab; }
    QPushButton *archiveButton() const { return m_archiveButton; }
    QString titleText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render(const BoardViewState &state);
    void rebuildBar(const BoardViewState &state);
    void setBody(QWidget *body, Shows shows);
    void buildProjectBoard(const BoardViewState &state);
    void showProjectBoard(QWidget *body, const QString &projectId);
    void refreshTables(const BoardViewState &state);
    void placeOverlays();
    void applyDivider(double divider);

    AppScope &m_scope;
    BoardPageConfig m_config;
    BoardCubit *m_cubit;
    bool m_started = false;
    Shows m_shows = Shows::loading;
    quint64 m_shownRevision = 0;
    std::shared_ptr<BoardState> m_shownBoard;
    bool m_rebuildAfterDrag = false;
    // A project's board built and waiting for the next turn to show.
    QPointer<QWidget> m_pendingBody;
    BoardAppBar *m_bar = nullptr;
    QWidget *m_body = nullptr;
    QPointer<TaskTable> m_upper, m_lower;
    QPointer<QWidget> m_upperPane;
    QPointer<ArchiveDropZone> m_zone;
    QPointer<QSplitter> m_splitter;
    QPointer<BoardSearchOverlay> m_search;
    QPointer<QPushButton> m_fab;
    QPointer<QPushButton> m_archiveButton;
    bool m_settingSizes = false;
};

struct ArchivePageConfig {
    QString taskKey;
    std::optional<QString> commentId;
    bool embedded = false;
    std::function<void()> onClose;
};

class ArchivePage : public QWidget {
    Q_OBJECT
public:
    ArchivePage(AppScope &scope, ArchivePageConfig config, QWidget *parent);
    ~ArchivePage() override;

    BoardCubit *cubit() const { return m_cubit; }
    BoardAppBar *appBar() const { return m_bar; }
    TaskTable *table() const { return m_table; }
    BoardSearchOverlay *searchOverlay() const { return m_search; }
    BoardPage::Shows shows() const { return m_shows; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void render(const BoardViewState &state);
    void setBody(QWidget *body, BoardPage::Shows shows);

    AppScope &m_scope;
    ArchivePageConfig m_config;
    BoardCubit *m_cubit;
    bool m_started = false;
    BoardPage::Shows m_shows = BoardPage::Shows::loading;
    quint64 m_shownRevision = 0;
    BoardAppBar *m_bar = nullptr;
    QWidget *m_body = nullptr;
    QPointer<TaskTable> m_table;
    QPointer<BoardSearchOverlay> m_search;
};

// The centred text of a board that cannot be shown.
QWidget *projectUnavailableText(QWidget *parent);

} // namespace orvane::app
