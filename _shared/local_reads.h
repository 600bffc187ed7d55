#pragma once

// The reads of the local client, answered from the replica at each call:
// boards, project lists, threads, unread marks and mention counts, the bot
// inbox and interrupted runs, the project context digest, the device rows and
// commands.  `LocalReads` acts for one member (the viewer of every board and
// the actor of the few marks and device rows it writes); it keeps nothing
// between calls.

#include "_shared/model.h"
#include "_shared/orvane_api.h"
#include "_shared/replica/hlc.h"
#include "_shared/replica/rows.h"
#include "_shared/task_search.h"
#include "_shared/unread_queries.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace orvane {

class Replica;
namespace reads {
struct TaskExtras;
class UserBook;
}

// A bot's inbox: tasks newly assigned to it and the items after its
// watermark.
struct AgentInbox {
    QList<AgentAssignmentItem> assignments;
    QList<AgentInboxItem> items;
};

// The progress placeholder a bot run starts its comment with.
inline const QString kAgentProgressPlaceholder = QStringLiteral("⏳ Готовлю ответ…");

class LocalReads {
public:
    LocalReads(Replica &replica, QString actingMemberId);

    // Boards, projects, threads.
    BoardState getBoardByKey(const QString &key, const std::optional<QString> &projectId,
                             std::optional<bool> archive);
    // The same board from the plain reads (each task's counts, likes and
    // attachments by queries of its own, unread marks from the comments
    // themselves), which getBoardByKey must equal; for tests and benchmarks.
    BoardState plainBoardByKey(const QString &key, const std::optional<QString> &projectId,
                               std::optional<bool> archive);
    BoardState getPersonalBoard();
    BoardState getBotsBoard();
    QList<ProjectView> getProjects();
    Project getProject(const QString &projectId);
    QList<CommentView> getTaskComments(const QString &taskId);
    // The comments written after `newest` (one of the task's), newest first.
    QList<CommentView> getTaskCommentsAfter(const QString &taskId, const CommentView &newest);
    TaskView getTaskByKey(const QString &projectKey, qint64 number);
    std::optional<TaskView> taskById(const QString &taskId);
    std::optional<OrvaneUser> memberById(const QString &memberId);
    bool accountHasProject(const QString &projectKey);
    std::vector<MemberRow> ownedBots();
    QList<OrvaneUser> getPossibleParticipants();
    MyAgents getMyAgents();
    OrvaneUser whoami();

    // Unread marks.
    HlcVersion unreadEpoch();
    qint64 unreadTotal();
    // The same at a read epoch already known: it never writes.
    qint64 unreadTotalSince(const HlcVersion &epoch);
    // A project's marks at a read epoch already known: it never writes.
    ProjectMarks projectMarksSince(const HlcVersion &epoch, const QString &projectId);
    qint64 unreadTaskCount(const QString &projectId);
    qint64 unreadArchiveCount(const QString &projectId);
    QHash<QString, QString> unreadMentionTasks(const std::optional<QString> &projectId);
    qint64 unreadMentionCount(const std::optional<QString> &projectId);
    bool hasUnreadMention(const QString &projectId, const QString &taskId);
    qint64 unreadCommentsOf(const QString &projectId, const QString &taskId);
    // Whether a mark was appended.
    bool markTaskRead(const QString &projectId, const QString &taskId);
    bool markTaskCommentsRead(const QString &projectId, const QString &taskId);
    std::vector<TaskSearchHit> searchTasks(const QString &query, const std::optional<QString> &projectId);

    // The bot inbox.
    AgentInbox getAgentInbox(const QString &watermarkText);
    QList<AgentAssignmentItem> getAgentInterrupted();
    QString getCharter();
    static QString inboxWatermarkKey(const QString &memberId);
    static std::optional<HlcVersion> decodeInboxWatermark(const QString &text);
    static QString inboxWatermarkText(const HlcVersion &version);

    // The project context digest of a project key or task key.
    QString getProjectContext(const QString &keyText, std::optional<qint64> tokenBudget,
                              const std::optional<QString> &excludedTaskId);

    // Devices.
    std::vector<DeviceRow> devices();
    void setDevice(std::optional<qint64> battery, bool caffeine, const QString &name);
    // The id of the new command.
    QString sendDeviceCmd(const QString &targetDeviceId, const QString &kind, const QString &payload = QString());

private:
    // Derived: through the replica's derived data; Plain: from the tables.
    enum class BoardReads { Derived, Plain };
    BoardState boardByKey(const QString &key, const std::optional<QString> &projectId, std::optional<bool> archive,
                          BoardReads how);
    std::vector<ProjectRow> accountProjects();
    QList<CommentView> commentViews(const std::vector<CommentRow> &rows);
    // The rows as opened tasks, appended to the board's tasks.
    void appendTaskViews(std::vector<TaskRow> rows, QList<BoardTask> &tasks, BoardReads how = BoardReads::Derived);
    TaskView taskView(TaskRow row, const reads::TaskExtras &extras, reads::UserBook &users,
                      const UnreadPair *pair, bool mention);
    ProjectView projectView(const ProjectRow &row, std::optional<qint64> lastActivity = std::nullopt,
                            bool withCounters = true);
    QList<UserRole> participantsOf(const QStringList &projectIds);
    BoardState boardOfPerformers(const QStringList &performerIds);
    QString viewerMentionName();
    void append(const VersionedRow &row, const char *opType, const std::optional<HlcVersion> &base = std::nullopt);

    Replica &m_replica;
    QString m_acting;
};

} // namespace orvane
