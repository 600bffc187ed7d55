// Reads of the local client: every answer is built from the replica at the
// moment of the call (see local_reads.h).

#include "_shared/local_orvane.h"
#include "_shared/replica/replica_writer.h"
#include "_shared/unread_queries.h"

namespace orvane {

namespace {

// A read of the replica on its writer's thread, by the writer's own
// connection: none without a writer, where the writer's replica is not
// open, where `read` gives none, or where the writer went before the read
// came back.  (The caller touches nothing of its client after the wait: it
// may have gone with its replica.)
template <typename R>
QCoro::Task<std::optional<R>> readOnTheWritersThread(Replica &replica, std::function<std::optional<R>(Replica &)> read)
{
    // Runs on the caller's side up to the first co_await, so `replica` is used only here, while
    // the caller surely still holds it. Without a writer the answer is none, and each caller has
    // to be ready to read in place instead.
    ReplicaWriter *writer = replica.writer();
    if (!writer)
        co_return std::nullopt;
    // The job is handed the replica of the writer's thread as `there` and captures nothing of the
    // caller's replica. Whether that replica is open is asked inside the job, on the thread that
    // uses it, because the answer could change between queueing and running.
    std::function<std::optional<R>(Replica &)> job = [read = std::move(read)](Replica &there) -> std::optional<R> {
        if (!there.isOpen())
            return std::nullopt;
        return read(there);
    };
    QCoro::Task<std::optional<std::optional<R>>> reading = writer->run(std::move(job));
    // Two layers of optional come back: the outer one is empty when the writer went before the job
    // gave a result, the inner one is the answer of the read itself. Both kinds of none become the
    // same std::nullopt for the caller.
    std::optional<std::optional<R>> result = co_await std::move(reading);
    if (!result)
        co_return std::nullopt;
    co_return std::move(*result);
}

} // namespace

// The message is made while the base class is initialized, which comes before m_candidates, so
// `candidates` is still whole when its names are read and is moved only afterwards. The names go
// in with the last arg(), so a "%1" within a project's name is not taken for a placeholder. Two
// candidates A and B give the number 2 and the list "A, B".
AmbiguousProjectKeyException::AmbiguousProjectKeyException(QList<AmbiguousProjectCandidate> candidates)
    : Error([&] {
          QStringList names;
          for (const AmbiguousProjectCandidate &c : candidates)
              names.push_back(c.name);
          return QStringLiteral("Ключ адресует %1 проекта(ов): %2").arg(candidates.size()).arg(names.join(QStringLiteral(", ")));
      }()),
      m_candidates(std::move(candidates))
{
}

// A QCoro::Task starts at once, so with no co_await in the body the read is finished, on the
// calling thread, before the call returns. An exception of the read is kept in the task and comes
// out when the caller awaits it. The other one-line coroutines here work the same way.
QCoro::Task<OrvaneUser> LocalOrvane::whoami()
{
    co_return reads().whoami();
}

QCoro::Task<QList<CommentView>> LocalOrvane::getTaskComments(QString taskId)
{
    co_return reads().getTaskComments(taskId);
}

QCoro::Task<MyAgents> LocalOrvane::getMyAgents()
{
    co_return reads().getMyAgents();
}

QCoro::Task<QList<OrvaneUser>> LocalOrvane::getPossibleParticipants()
{
    co_return reads().getPossibleParticipants();
}

QCoro::Task<Project> LocalOrvane::getProject(QString projectId)
{
    co_return reads().getProject(projectId);
}

QCoro::Task<QList<ProjectView>> LocalOrvane::getProjects()
{
    co_return reads().getProjects();
}

// Reads the project list off the caller's thread and fills in the unread marks of the first
// `marked` projects only. With marked = 3 and five projects, the first three get marks and the
// last two come back without them.
QCoro::Task<std::optional<QList<ProjectView>>> LocalOrvane::projectsOnTheWritersThread(int marked)
{
    // None where the read failed there: the caller reads in place then.
    std::function<std::optional<QList<ProjectView>>(Replica &)> read =
        [acting = m_actingMemberId, marked](Replica &replica) -> std::optional<QList<ProjectView>> {
        // An exception here must not leave the job: it is turned into none, which the caller
        // answers by reading again in place, where the same failure can show itself directly.
        try {
            LocalReads reads(replica, acting);
            QList<ProjectView> projects = reads.getProjects();
            // The counts read the viewer's epoch, which the writer's replica
            // never writes: without one, the caller counts.
            const std::optional<HlcVersion> epoch = marked > 0 ? taskReadVersion(replica) : std::nullopt;
            // The epoch is also left empty when `marked` is zero or negative, so a caller that
            // asks for no marks pays for no counting and still gets the full list.
            if (!epoch)
                return projects;
            // Both bounds are needed: `marked` may be larger than the list, and marked = 5 with
            // three projects stops after the third.
            for (qsizetype i = 0; i < projects.size() && i < marked; ++i)
                projects[i].marks = reads.projectMarksSince(*epoch, projects[i].id);
            return projects;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    // The job holds copies of the acting member's id and of `marked`, not `this`, so it can still
    // run when the client is gone. Nothing after the co_await may touch a member of the client for
    // the same reason.
    QCoro::Task<std::optional<QList<ProjectView>>> reading = readOnTheWritersThread(m_replica, std::move(read));
    std::optional<QList<ProjectView>> projects = co_await std::move(reading);
    co_return projects;
}

QCoro::Task<BoardState> LocalOrvane::getBoardByKey(QString key, std::optional<QString> projectId,
                                                   std::optional<bool> archive)
{
    co_return reads().getBoardByKey(key, projectId, archive);
}

// Gives none only when no read took place on the writer's thread, which tells the caller to read
// in place. A read that ran and failed is different: its exception is carried back and thrown to
// the caller, so the failing read is not repeated.
QCoro::Task<std::optional<BoardState>> LocalOrvane::boardOnTheWritersThread(QString key,
                                                                            std::optional<QString> projectId,
                                                                            std::optional<bool> archive)
{
    // A failure of the read there is thrown here.
    struct Read {
        // One of the two is set after the read: the board when it succeeded, the failure when it
        // threw.
        std::optional<BoardState> board;
        std::exception_ptr failure;
    };
    std::function<std::optional<Read>(Replica &)> read = [acting = m_actingMemberId, key = std::move(key),
                                                          projectId = std::move(projectId),
                                                          archive](Replica &replica) -> std::optional<Read> {
        Read done;
        try {
            done.board = LocalReads(replica, acting).getBoardByKey(key, projectId, archive);
        } catch (...) {
            // Catches everything, not only std::exception, so no failure can be mistaken for a
            // read that never ran. The exception_ptr keeps the original type across the threads.
            done.failure = std::current_exception();
        }
        return done;
    };
    QCoro::Task<std::optional<Read>> reading = readOnTheWritersThread(m_replica, std::move(read));
    std::optional<Read> done = co_await std::move(reading);
    if (!done)
        co_return std::nullopt;
    // Thrown from the coroutine body, so it reaches the caller through the awaited task just as a
    // failure of getBoardByKey() would.
    if (done->failure)
        std::rethrow_exception(done->failure);
    co_return std::move(done->board);
}

QCoro::Task<BoardState> LocalOrvane::getPersonalBoard()
{
    co_return reads().getPersonalBoard();
}

QCoro::Task<TaskView> LocalOrvane::getTaskByKey(QString projectKey, qint64 number)
{
    co_return reads().getTaskByKey(projectKey, number);
}

std::optional<TaskView> LocalOrvane::taskById(const QString &taskId) const
{
    return reads().taskById(taskId);
}

std::optional<OrvaneUser> LocalOrvane::memberById(const QString &memberId) const
{
    return reads().memberById(memberId);
}

bool LocalOrvane::accountHasProject(const QString &projectKey) const
{
    return reads().accountHasProject(projectKey);
}

QCoro::Task<BoardState> LocalOrvane::getBotsBoard()
{
    co_return reads().getBotsBoard();
}

std::vector<MemberRow> LocalOrvane::ownedBots() const
{
    return reads().ownedBots();
}

HlcVersion LocalOrvane::unreadEpoch()
{
    return reads().unreadEpoch();
}

qint64 LocalOrvane::unreadTotal()
{
    return reads().unreadTotal();
}

// Counts in three steps whose order matters: make sure there is a writer, make sure the epoch
// exists, then count on the writer's thread. None means that the caller has to count by itself.
QCoro::Task<std::optional<qint64>> LocalOrvane::unreadTotalOnTheWritersThread()
{
    // Asked before the epoch is touched, so that a client without a writer leaves the replica
    // unchanged and returns at once.
    if (!m_replica.writer())
        co_return std::nullopt;
    // Counting needs the viewer's read epoch: where there is none yet it is
    // written here (the writer's replica never writes a mark).
    unreadEpoch();
    std::function<std::optional<qint64>(Replica &)> read = [acting = m_actingMemberId](Replica &replica) {
        std::optional<qint64> total;
        try {
            // The epoch is read again through the writer's own replica instead of being passed in.
            // If it is not found there, or if the count throws, `total` stays empty and the caller
            // gets none, not a false zero.
            if (const std::optional<HlcVersion> epoch = taskReadVersion(replica))
                total = LocalReads(replica, acting).unreadTotalSince(*epoch);
        } catch (const std::exception &) {
        }
        return total;
    };
    QCoro::Task<std::optional<qint64>> counting = readOnTheWritersThread(m_replica, std::move(read));
    const std::optional<qint64> total = co_await std::move(counting);
    co_return total;
}

qint64 LocalOrvane::unreadTaskCount(const QString &projectId)
{
    return reads().unreadTaskCount(projectId);
}

qint64 LocalOrvane::unreadArchiveCount(const QString &projectId)
{
    return reads().unreadArchiveCount(projectId);
}

QHash<QString, QString> LocalOrvane::unreadMentionTasks(const std::optional<QString> &projectId)
{
    return reads().unreadMentionTasks(projectId);
}

qint64 LocalOrvane::unreadMentionCount(const std::optional<QString> &projectId)
{
    return reads().unreadMentionCount(projectId);
}

bool LocalOrvane::hasUnreadMention(const QString &projectId, const QString &taskId)
{
    return reads().hasUnreadMention(projectId, taskId);
}

QList<CommentView> LocalOrvane::taskCommentsAfter(const QString &taskId, const CommentView &newest)
{
    return reads().getTaskCommentsAfter(taskId, newest);
}

qint64 LocalOrvane::unreadCommentsOf(const QString &projectId, const QString &taskId)
{
    return reads().unreadCommentsOf(projectId, taskId);
}

void LocalOrvane::markTaskRead(const QString &projectId, const QString &taskId)
{
    reads().markTaskRead(projectId, taskId);
}

void LocalOrvane::markTaskCommentsRead(const QString &projectId, const QString &taskId)
{
    reads().markTaskCommentsRead(projectId, taskId);
}

std::vector<TaskSearchHit> LocalOrvane::searchTasks(const QString &query, const std::optional<QString> &projectId)
{
    return reads().searchTasks(query, projectId);
}

QCoro::Task<AgentInbox> LocalOrvane::getAgentInbox(QString watermarkText)
{
    co_return reads().getAgentInbox(watermarkText);
}

QCoro::Task<QList<AgentAssignmentItem>> LocalOrvane::getAgentInterrupted()
{
    co_return reads().getAgentInterrupted();
}

QCoro::Task<QString> LocalOrvane::getCharter()
{
    co_return reads().getCharter();
}

QString LocalOrvane::inboxWatermarkKey(const QString &memberId)
{
    return LocalReads::inboxWatermarkKey(memberId);
}

std::optional<HlcVersion> LocalOrvane::decodeInboxWatermark(const QString &text)
{
    return LocalReads::decodeInboxWatermark(text);
}

QCoro::Task<QString> LocalOrvane::getProjectContext(QString keyText, std::optional<qint64> tokenBudget,
                                                    std::optional<QString> excludedTaskId)
{
    co_return reads().getProjectContext(keyText, tokenBudget, excludedTaskId);
}

std::vector<DeviceRow> LocalOrvane::devices()
{
    return reads().devices();
}

void LocalOrvane::setDevice(std::optional<qint64> battery, bool caffeine, const QString &name)
{
    reads().setDevice(battery, caffeine, name);
}

QString LocalOrvane::sendDeviceCmd(const QString &targetDeviceId, const QString &kind, const QString &payload)
{
    return reads().sendDeviceCmd(targetDeviceId, kind, payload);
}

// Passes the fetch, the handlers and the watermark on to the free function of the same name and
// adds the one thing that needs the replica: a check, made per command, of whether the command
// came from the owner. The text returned is the one that function gives.
QCoro::Task<QString> LocalOrvane::drainDeviceCmds(DeviceCmdFetch fetch, DeviceCmdHandlers handlers, QDateTime now,
                                                  QString watermark)
{
    // The check captures this pointer by value rather than `this`. It does not own the replica,
    // which therefore has to outlive the whole draining, including the times it is suspended.
    Replica *replica = &m_replica;
    // Named before the co_await: g++ 12 destroys temporaries of a co_await
    // expression twice.
    DeviceCmdSenderCheck fromOwner =
        [replica](const DeviceCmdRow &command) { return deviceCmdFromOwner(*replica, command); };
    QCoro::Task<QString> draining = orvane::drainDeviceCmds(std::move(fetch), std::move(handlers), std::move(now),
                                                            std::move(watermark), fromOwner);
    co_return co_await std::move(draining);
}

} // namespace orvane
