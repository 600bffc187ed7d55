#pragma once

// The list of the signed-in user's projects: a search over tasks and
// comments, the entries "My Tasks" and "Bot Tasks", and one row per project
// with its last activity and its unread and mention marks.  Its state
// container loads the projects through the current client and loads them
// again 500 ms after the last replica change; when local mode opens another
// replica (a sign-in, "Reset local data") the list follows the new one.

#include "_shared/model.h"
#include "_shared/sync/sync_state.h"
#include "_shared/task_search.h"
#include "app/router/screen_factory.h"
#include "app/utils/state_container.h"

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;
class QSpacerItem;

namespace orvane {
class Replica;
}

namespace orvane::app {

class AppScope;

class ProjectsCubit : public StateContainer<std::optional<QList<ProjectView>>> {
    Q_OBJECT
public:
    explicit ProjectsCubit(AppScope &scope, QObject *parent = nullptr);
    ~ProjectsCubit() override;

    QCoro::Task<void> fetchProjects();
    // Follows the change stream of the replica open now (again after local
    // mode opened another one).
    void wireReplica();
    void close();
    Replica *wiredReplica() const { return followedReplica(); }
    QTimer &refreshTimer() { return m_refresh; }

signals:
    void stateChanged(const QList<orvane::ProjectView> &projects);

private:
    void announce() override { emit stateChanged(*state()); }

    AppScope &m_scope;
    QMetaObject::Connection m_waitOwner;
    QTimer m_refresh;
};

// The selected look of a row.
QColor selectedRowColor();

class ProjectsPage : public QWidget {
    Q_OBJECT
public:
    ProjectsPage(AppScope &scope, ProjectsPageArgs args, bool redirectSignedOut, QWidget *parent);
    ~ProjectsPage() override;

    // The fonts the list draws with: its title's and its rows'.
    static QList<QFont> fontsInUse();

    ProjectsCubit *cubit() const { return m_cubit; }
    QLineEdit *searchField() const { return m_search; }
    QWidget *searchResults() const { return m_results; }
    QList<QPushButton *> projectRows() const { return m_rows; }
    QPushButton *myTasksButton() const { return m_myTasks; }
    QPushButton *botTasksButton() const { return m_botTasks; }
    QPushButton *caffeineButton() const { return m_caffeine; }
    QString titleText() const;
    bool showsFirstFill() const;
    void setSelection(const std::optional<QString> &selectedKey, bool inboxSelected, bool botsSelected);

    // Rows whose unread and mention counts were asked (the rows in view).
    int markedRows() const;
    static constexpr int kRowsMarkedAtOnce = 20;
    // Rows are made at most this many in one turn of the event loop (the
    // first screenful at once, the others in the turns after it), so that
    // a long list never holds the window for long.
    static constexpr int kRowsMadePerTurn = 10;
    // In the turns after the first, which share the window with the first
    // board's build and paints, fewer.
    static constexpr int kRowsMadePerLaterTurn = 5;
    // Projects listed that have no row yet.
    int rowsToMake() const { return m_rowsToMake; }

    // Local mode on and no local client yet.
    bool firstFillInProgress() const;

    // The title by the sync and network state: "Projects", "Updating" or
    // "Connecting" (the last two with moving dots).
    enum class TitleState { projects, updating, connecting };
    static TitleState titleState(const std::optional<SyncState> &sync, bool networkOk);
    // Whether the chip of sync problems shows.
    static bool showsProblemChip(const std::optional<SyncState> &sync);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void markRow(QPushButton *row);
    void markVisibleRows();
    void updateTitle();
    void updateCaffeine();
    static QCoro::Task<void> toggleCaffeine(QPointer<ProjectsPage> self);
    void buildList();
    // A continuation only makes the rows still missing: the rows there
    // already show the current state.
    enum class ListPass { full, continuation };
    void renderList(ListPass pass = ListPass::full);
    void renderBoardButtons();
    void renderResults();
    void openHit(const TaskSearchHit &hit);
    bool localModeOn() const;
    static QCoro::Task<void> firstLoad(QPointer<ProjectsPage> self);

    AppScope &m_scope;
    ProjectsPageArgs m_args;
    bool m_redirect;
    ProjectsCubit *m_cubit;
    bool m_started = false;
    QWidget *m_bar = nullptr;
    QWidget *m_titleBox = nullptr;
    QWidget *m_chipBox = nullptr;
    QPushButton *m_caffeine = nullptr;
    QPointer<QScrollArea> m_rowsScroll;
    QPointer<QObject> m_rowsViewport; // watched for resizes (compared, never cast)
    std::optional<TitleState> m_titleShown;
    QWidget *m_body = nullptr;
    QWidget *m_searchBox = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_clear = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_results = nullptr;
    QString m_shownQuery;
    std::vector<TaskSearchHit> m_shownHits;
    QWidget *m_placeholder = nullptr;
    QVBoxLayout *m_bodyColumn = nullptr;
    QPointer<QWidget> m_rowsHost;
    QVBoxLayout *m_rowColumn = nullptr;
    QSpacerItem *m_rowsToCome = nullptr; // the room of the rows not made yet
    QHBoxLayout *m_boardsRow = nullptr;
    QList<QPushButton *> m_rows;
    int m_rowsToMake = 0;
    QTimer m_moreRows;
    QPushButton *m_myTasks = nullptr;
    QPushButton *m_botTasks = nullptr;
};

} // namespace orvane::app
