#pragma once

// The local client: answers the tracker's operations from the replica and
// performs every change as one stamped operation appended to the replica's
// operation log (the sync engine carries it to the server later).
//
// A client acts for one member (`actingMemberId`): the signed-in user for the
// screens, the bot's member for each running bot.  That member is the actor
// of every operation, the viewer of every board and the author of every task
// and comment the client creates.  The account owner (meta
// "owner_member_id") leads every project created on this computer.
//
// The client caches nothing: every answer is read from the replica at the
// moment of the call, so several clients over one replica always agree.  It
// checks no permissions; the server decides on each pushed operation.
//
// Every write runs in one replica transaction: a write that fails (a missing
// row, a refused key, an SQLite error) leaves the tables and the operation
// log as they were, and the changes of a write are published only after its
// commit.

#include "_shared/orvane_api.h"
#include "_shared/replica/replica.h"
#include "_shared/device_cmd.h"
#include "_shared/local_reads.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvane {

// One project among several that share a key.
struct AmbiguousProjectCandidate {
    QString projectId;
    QString name;
    // The title of the task with the asked number in that project, when a
    // number was asked and the project has such a task.
    std::optional<QString> taskTitle;

    bool operator==(const AmbiguousProjectCandidate &) const = default;
};

// A project key that names several of the account's projects, asked for
// without a project id.  "Ключ адресует <n> проекта(ов): <names>".
class AmbiguousProjectKeyException : public Error {
public:
    explicit AmbiguousProjectKeyException(QList<AmbiguousProjectCandidate> candidates);
    const QList<AmbiguousProjectCandidate> &candidates() const { return m_candidates; }

private:
    QList<AmbiguousProjectCandidate> m_candidates;
};

class LocalOrvane : public OrvaneApi {
public:
    // The meta keys the client reads and writes.
    static constexpr const char *kOwnerMemberIdKey = "owner_member_id";
    static constexpr const char *kOwnerEmailKey = "owner_email";
    static constexpr const char *kIdempotencyPrefix = "idem:";

    // The replica is not owned; it must outlive the client.
    LocalOrvane(Replica &replica, QString actingMemberId);

    Replica &replica() const { return m_replica; }
    const QString &actingMemberId() const { return m_actingMemberId; }

    // The account owner's member id: the meta entry, else the owner member
    // recorded in the replica (stored into meta), else a new owner member.
    static QString ensureOwnerFromJournal(Replica &replica, const std::optional<QString> &email = std::nullopt);
    // The account owner's member id, creating the member "Я" when the meta
    // table names none.
    static QString ensureOwner(Replica &replica, const std::optional<QString> &email = std::nullopt);

    // The e-mail domain of bot members created here (a setting).
    static QString agentEmailDomain();
    static void setAgentEmailDomain(const QString &domain);

    // --- OrvaneApi -------------------------------------------------------
    QCoro::Task<QString> comment(QString taskId, QString message) override;
    QCoro::Task<void> editComment(QString commentId, QString message) override;
    QCoro::Task<void> deleteComment(QString commentId) override;
    QCoro::Task<QList<CommentView>> getTaskComments(QString taskId) override;

    QCoro::Task<CreatedAgent> createAgent(QString name) override;
    QCoro::Task<void> deleteAgent(QString memberId) override;
    QCoro::Task<void> renameAgent(QString memberId, QString name) override;
    QCoro::Task<MyAgents> getMyAgents() override;
    QCoro::Task<QList<OrvaneUser>> getPossibleParticipants() override;

    QCoro::Task<QString> createProject(ProjectData data) override;
    QCoro::Task<void> editProject(QString projectId, ProjectData data) override;
    QCoro::Task<Project> getProject(QString projectId) override;
    QCoro::Task<QList<ProjectView>> getProjects() override;
    // The same list read on the replica's writer thread, from what has been
    // committed, while the calling thread goes on: for the projects page,
    // which reads it again after every change (each project's last activity
    // reads all its tasks and their newest comments).  None without a writer,
    // or where the writer could not read it; the caller then reads in place.
    // The caller checks, after the wait, that what it holds still lives.
    // The first `marked` projects come with their marks, where the viewer
    // has a read epoch (none is written there).
    QCoro::Task<std::optional<QList<ProjectView>>> projectsOnTheWritersThread(int marked = 0);

    QCoro::Task<BoardState> getBoardByKey(QString key, std::optional<QString> projectId,
                                          std::optional<bool> archive) override;
    // The same board read on the replica's writer thread, as the projects
    // list above: for a board screen, which reads it again after every
    // change.  A failure of the read (an ambiguous or unknown key) is thrown
    // here as getBoardByKey throws it; none without a writer, or where its
    // replica is not open, and the caller reads in place then.  The caller
    // checks, after the wait, that what it holds still lives.
    QCoro::Task<std::optional<BoardState>> boardOnTheWritersThread(QString key, std::optional<QString> projectId,
                                                                   std::optional<bool> archive);
    QCoro::Task<BoardState> getPersonalBoard() override;

    QCoro::Task<QString> newTask(QString projectId, QString idempotencyKey, TaskData data) override;
    QCoro::Task<QString> editTask(QString taskId, TaskData data) override;
    QCoro::Task<QString> updateStatus(QString taskId, QString status, std::optional<QString> performerId) override;
    QCoro::Task<void> moveSolvedToClosed(QString projectId) override;
    QCoro::Task<void> setTaskLike(TaskLike like) override;

    QCoro::Task<OrvaneUser> whoami() override;

    // --- Reads of the local client alone ---------------------------------
    // The task with that number in the oldest live project with the key.
    QCoro::Task<TaskView> getTaskByKey(QString projectKey, qint64 number);
    // Deleted rows are found too.
    std::optional<TaskView> taskById(const QString &taskId) const;
    std::optional<OrvaneUser> memberById(const QString &memberId) const;
    // True when an account project has the key.
    bool accountHasProject(const QString &projectKey) const;
    // The open tasks assigned to the acting member's bots.
    QCoro::Task<BoardState> getBotsBoard();
    // The live members owned by the acting member, in member-table order.
    std::vector<MemberRow> ownedBots() const;

    // --- Writes of the local client alone --------------------------------
    // Makes the member a live participant of the project with the role.
    QCoro::Task<void> setProjectMember(QString projectId, QString memberId, ProjectRoleType role);
    // Removes from the replica every live project the account can no longer
    // see: the projects in which neither the account owner nor one of the
    // owner's bots has a live membership.  (Decided by the account owner,
    // also for a bot's client, whose own view is narrower than the
    // account's.)
    void evictInaccessibleProjects();
    // Records the device that runs a bot; nothing is written when unchanged.
    void setMemberHost(const QString &memberId, const QString &host);
    // Stores a bot's rules, trimmed; nothing is written when unchanged.
    void setMemberRules(const QString &memberId, const QString &rules);
    // Records an uploaded file as an attachment of a task or of a comment.
    void attachUploaded(const QString &attachmentId, const QString &taskId, const std::optional<QString> &commentId,
                        const QString &fileName, const std::optional<QString> &mime, qint64 size,
                        const std::optional<QString> &sha256);
    // Marks an attachment deleted; nothing happens for an unknown or already
    // deleted one.
    void deleteAttachment(const QString &attachmentId);

    // --- Building blocks of the local client -----------------------------
    // Rows by id, deleted ones included; NotFoundException ("Участник <id>",
    // "Задача <id>", "Комментарий <id>", "Проект <id>") when there is none.
    MemberRow memberRow(const QString &id) const;
    TaskRow taskRow(const QString &id) const;
    CommentRow commentRow(const QString &id) const;
    ProjectRow projectRow(const QString &id) const;
    std::optional<ProjectMemberRow> projectMemberRow(const QString &projectId, const QString &memberId) const;
    // A member row as a user.
    OrvaneUser userOf(const MemberRow &row) const;
    // The live projects in which the acting member or one of its live bots
    // has a live membership, by key.
    std::vector<ProjectRow> accountProjects() const;
    // The same for another member and its live bots.
    std::vector<ProjectRow> projectsOfMemberAndBots(const QString &memberId) const;
    // The account owner's member id; fails when the replica names none.
    QString accountOwnerId() const;
    // The address of a new bot member: "agent-" + the last 10 characters of
    // its lower-cased id + "@" + the bots' domain, the suffix growing while a
    // live member already has the address.
    QString agentEmail(const QString &memberId) const;

private:
    // The single write path: appends `row` (whose version is already set) as
    // one operation of the acting member; whether the row was applied.
    bool append(const VersionedRow &row, const char *opType, const std::optional<HlcVersion> &base = std::nullopt);

    QString commentSync(const QString &taskId, const QString &message);
    QString newTaskSync(const QString &projectId, const QString &idempotencyKey, const TaskData &data);
    QString updateStatusSync(const QString &taskId, const QString &status, const std::optional<QString> &performerId);
    void setProjectMemberSync(const QString &projectId, const QString &memberId, ProjectRoleType role);
    void removeProjectMember(const QString &projectId, const QString &memberId);
    void validateProjectKey(const QString &key) const;
    bool liveProjectHasKey(const QString &key, const std::optional<QString> &exceptId) const;
    // The member ids of the edited participants, looked up before anything
    // is written.
    std::vector<std::pair<QString, ProjectRoleType>> resolveParticipants(const ProjectData &data) const;
    void applyParticipants(const QString &projectId, const std::vector<std::pair<QString, ProjectRoleType>> &edited,
                           const QStringList &deleted);
    // Writes a changed member row on top of `current`.
    void rewriteMember(const MemberRow &current, MemberRow changed);

    Replica &m_replica;
    QString m_actingMemberId;

    // ---------------------------------------------------------------------
    // Unread marks and the task search, the bot inbox, the project context
    // digest, devices and device commands (local_orvane_reads.cpp).
public:
    HlcVersion unreadEpoch();
    qint64 unreadTotal();
    // The same count made on the replica's writer thread, for the dock's
    // badge, which counts again after every change; the viewer's read epoch
    // is set here first where it is missing.  None without a writer, or
    // where the count failed there; the caller counts in place then.  The
    // caller checks, after the wait, that what it holds still lives.
    QCoro::Task<std::optional<qint64>> unreadTotalOnTheWritersThread();
    qint64 unreadTaskCount(const QString &projectId);
    qint64 unreadArchiveCount(const QString &projectId);
    QHash<QString, QString> unreadMentionTasks(const std::optional<QString> &projectId = std::nullopt);
    qint64 unreadMentionCount(const std::optional<QString> &projectId = std::nullopt);
    bool hasUnreadMention(const QString &projectId, const QString &taskId);
    qint64 unreadCommentsOf(const QString &projectId, const QString &taskId);
    // The task's comments written after `newest`, newest first (read at
    // once: a thread that holds the rest adds only these).
    QList<CommentView> taskCommentsAfter(const QString &taskId, const CommentView &newest);
    void markTaskRead(const QString &projectId, const QString &taskId);
    void markTaskCommentsRead(const QString &projectId, const QString &taskId);
    std::vector<TaskSearchHit> searchTasks(const QString &query,
                                           const std::optional<QString> &projectId = std::nullopt);

    QCoro::Task<AgentInbox> getAgentInbox(QString watermarkText);
    QCoro::Task<QList<AgentAssignmentItem>> getAgentInterrupted();
    QCoro::Task<QString> getCharter();
    static QString inboxWatermarkKey(const QString &memberId);
    static std::optional<HlcVersion> decodeInboxWatermark(const QString &text);

    QCoro::Task<QString> getProjectContext(QString keyText, std::optional<qint64> tokenBudget = std::nullopt,
                                           std::optional<QString> excludedTaskId = std::nullopt);

    std::vector<DeviceRow> devices();
    void setDevice(std::optional<qint64> battery, bool caffeine, const QString &name);
    QString sendDeviceCmd(const QString &targetDeviceId, const QString &kind, const QString &payload = QString());
    // Runs the fetched commands that the account owner sent; commands of any
    // other sender are consumed without running and logged.
    QCoro::Task<QString> drainDeviceCmds(DeviceCmdFetch fetch, DeviceCmdHandlers handlers, QDateTime now,
                                         QString watermark);

private:
    LocalReads reads() const { return LocalReads(m_replica, m_actingMemberId); }
};

} // namespace orvane
