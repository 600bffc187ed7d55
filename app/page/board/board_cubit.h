#pragma once

// The state container behind every board screen: the board of a project,
// the personal board, the bots board and a project's archive.  It loads the
// board through the current client, follows replica changes (one load 500 ms
// after the last change) and live events (at once), shows status changes,
// edits and new tasks at once and confirms them through the client, and
// opens the task view and the task editor as dialogs.
//
// Loads may overlap; only the load started last is shown, so a slow early
// load never replaces a newer board.  A status change stays on the board
// until its own write answers, whatever loads arrive meanwhile.

#include "_shared/local_orvane.h"
#include "_shared/model.h"
#include "app/utils/state_container.h"
#include "app/widgets/task_forms.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace orvane {
class Replica;
}

namespace orvane::app {

class AppScope;

// What the board screens draw.  Successive states may share one board: the
// optimistic operations change its task list in place.
struct BoardViewState {
    std::shared_ptr<BoardState> board;
    double divider = 0.375;
    bool searchOpen = false;
    std::optional<QList<AmbiguousProjectCandidate>> candidates;
    std::optional<QString> error;
    // Grows with every change of the board (not with the search or the
    // divider), so that screens rebuild their tables only then.
    quint64 revision = 0;

    // Each keeps divider and search, drops candidates and error, and changes
    // the board (when there is one) in place.
    BoardViewState withTaskStatusUpdate(const QString &taskId, const QString &status,
                                        const std::optional<QString> &performerId) const;
    BoardViewState moveSolvedToClosed() const;
    BoardViewState withRemoveTask(const QString &idempotencyKey) const;
    BoardViewState withTaskEdit(const QString &taskId, const TaskData &data) const;
    BoardViewState withAddTask(const TaskThumbnailView &thumbnail) const;

private:
    BoardViewState kept() const;
};

class BoardCubit : public StateContainer<BoardViewState> {
    Q_OBJECT
public:
    using Source = std::function<QCoro::Task<BoardState>()>;

    BoardCubit(AppScope &scope, bool archive, std::optional<QString> commentId, std::optional<QString> taskKey,
               std::optional<QString> projectId = std::nullopt, Source source = {}, QObject *parent = nullptr);
    ~BoardCubit() override;

    bool dragging() const { return m_dragging; }
    const std::optional<QString> &taskKey() const { return m_taskKey; }
    const std::optional<QString> &projectId() const { return m_projectId; }
    bool isArchive() const { return m_archive; }
    bool hasSource() const { return bool(m_source); }

    // Loads the board and shows it; none for an ambiguous key; rethrows
    // other failures.
    QCoro::Task<std::optional<BoardState>> fetchTasks();
    // fetchTasks without failure.
    void refetch();
    void emitIfAlive(BoardViewState state, bool boardChanged = true);

    // Shows the change at once, then asks the client; a refusal puts the
    // task back and shows "Failed to change status".
    QCoro::Task<void> onStatusChange(QPointer<QWidget> context, TaskView task, QString status,
                                     std::optional<QString> performerId);
    void moveSolvedToClosed();
    void toggleSearch();
    void onDividerDrag(double divider);

    // The task editor as a dialog; completes when it closes.
    QCoro::Task<void> editTask(QList<AttachmentView> attachments, QPointer<QWidget> context,
                               std::optional<QString> taskId, QString projectId, QList<UserRole> participants,
                               std::optional<TaskData> dataToEdit = std::nullopt);
    QCoro::Task<void> onSave(QPointer<QWidget> context, QString projectId, std::optional<QString> taskId,
                             TaskData data, QList<AttachmentView> attachments);
    QCoro::Task<void> chooseProject(QPointer<QWidget> context, AmbiguousProjectCandidate candidate);
    bool showDeepLinkTask(QWidget *context, const BoardState &board);
    // The task view as a dialog; completes when it closes.
    QCoro::Task<void> showTask(QPointer<QWidget> context, BoardState board, TaskView task,
                               std::optional<QString> commentId);
    std::optional<QString> livePerformerId(const TaskView &task) const;

    void onTaskDragStarted();
    void onTaskDragEnded();
    // The first load as a screen starts it: load, then the deep link's task,
    // under the failure alert.
    void startFirstLoad(QWidget *context);
    void close();

    // Whether a live event of that project key concerns this board.
    bool matchesProjectKey(const std::optional<QString> &projectKey) const;

    // The user to show for a member: from the board's participants, else
    // from the replica, else a bare user with the identifier.
    OrvaneUser userOf(const BoardState &board, const QString &memberId) const;

    // For tests: the debounce of replica changes.
    QTimer &refreshTimer() { return m_refresh; }

signals:
    void stateChanged(const orvane::app::BoardViewState &state);
    void draggingChanged(bool dragging);

private:
    struct PendingStatus {
        quint64 token;
        QString status;
        std::optional<QString> performerId;
        // The last load started before the write answered.
        std::optional<quint64> answeredAtLoad;
    };
    void announce() override { emit stateChanged(state()); }
    void wireReplica();
    void applyPending(BoardState &board) const;
    QCoro::Task<void> firstLoad(QPointer<QWidget> context);

    AppScope &m_scope;
    bool m_archive;
    std::optional<QString> m_commentId;
    std::optional<QString> m_taskKey;
    std::optional<QString> m_projectId;
    Source m_source;
    bool m_dragging = false;
    std::unique_ptr<QObject> m_live;
    QTimer m_refresh;
    quint64 m_statusSeq = 0;
    // Status changes whose write has not answered yet, by task.
    QHash<QString, PendingStatus> m_pending;
};

// The project part of a key: the text before the last "-" of a task key, the
// whole key otherwise.
QString projectPartOfKey(const QString &key);

} // namespace orvane::app
