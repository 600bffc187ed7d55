#pragma once

// The replica: the local SQLite copy of everything the account can see and
// the log of the operations that produced it.  One `Replica` owns one
// connection to its file.  Every change to a synchronised table is an `Op`
// appended to op_log and applied by last-writer-wins; each applied operation
// is published on `changes` after its transaction has committed, from the
// event loop (listeners see it after the writing call has returned).
//
// Pulled pages and compaction slices commit at SQLite's NORMAL level (what
// a power cut loses is pulled or compacted again), pulled pages writing
// their rows in multi-row statements; every other write commits at FULL,
// one statement per row.
// A second Replica may be open on the same file (the background jobs):
// WAL, the busy time-out and BEGIN IMMEDIATE serialise their writes.

#include "_shared/replica/hlc.h"
#include "_shared/replica/op.h"
#include "_shared/replica/rows.h"
#include "_shared/replica/sqlite.h"
#include "_shared/replica/turns.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// An inclusive range of op_log sequence numbers.
struct SeqRange {
    qint64 first = 0;
    qint64 last = 0;
    friend bool operator==(const SeqRange &, const SeqRange &) = default;
};
using SeqRanges = std::vector<SeqRange>;

// Misuse of the replica or a file it cannot work with (a newer schema, an
// unknown operation type, a closed replica).
class ReplicaStateError : public Error {
public:
    using Error::Error;
};

// Where a compaction done a slice at a time has got to.
struct CompactionCursor {
    // The entity (in the order of entity ids) after which the next slice
    // begins; none before the first slice.
    std::optional<QString> after;
    // Set by a slice that stopped before the last entity.
    bool more = false;
    // An earlier whole compaction of the same kind, with the same kept
    // ranges: the newest seq the log had when it began and the push
    // watermark it kept above.  Every entity it looked at kept only what the
    // rule keeps, so only entities with an entry added since, or with one of
    // this device's entries pending then, can have more to remove: when
    // those entries are few, only their entities are looked at.
    struct Since {
        qint64 lastSeq = 0;
        qint64 pushSeq = 0;
    };
    std::optional<Since> since;
};

// An operation of op_log with its local sequence number.
struct LoggedOp {
    Op op;
    qint64 seq = 0;
};

class ReplicaWriter;

class Replica : public QObject {
    Q_OBJECT

public:
    static constexpr int kSchemaVersion = 13;
    static constexpr int kOpsPageSize = 200;

    // The 13 tables, in the order they are dropped on a rebuild.
    static const std::vector<const char *> &tableNames();

    // The tables of data derived from the 13 (the search index and the
    // unread state), which the replica creates, checks and rebuilds itself.
    static const std::vector<const char *> &derivedObjectNames();
    // The text the search index holds for a task: both texts lower-cased.
    static QString searchBody(const QString &title, const QString &description);
    // The text of the index of short queries: the mark before, between and
    // after the characters (a surrogate pair is one character) of a body.
    static constexpr QChar kShortSearchMark = QChar(0x0001);
    static QString shortSearchBody(const QString &lowerBody);

    // Opens (creating when missing) the file and prepares it as `opened` does.
    static std::unique_ptr<Replica> open(const QString &path, const QString &deviceId, TimeSource now = {});
    // Prepares a connection the caller has opened: pragmas, schema creation,
    // the version test and, when needed, the rebuild.  On failure the
    // connection is closed and the error propagates.
    static std::unique_ptr<Replica> opened(Database connection, const QString &path, const QString &deviceId,
                                           TimeSource now = {});

    ~Replica() override;

    const QString &deviceId() const { return m_deviceId; }
    const QString &path() const { return m_path; }
    bool isOpen() const { return m_db.isOpen(); }
    // Whether long runs of writes (a pull's slices, the compaction, the
    // search catch-up) had better wait a little for the WAL's checkpoint
    // (Database::logWantsQuiet).
    bool logWantsQuiet() { return m_db.isOpen() && m_db.logWantsQuiet(); }

    HlcClock &clock() { return m_clock; }
    // The version for a new write of this device.  With the version of the
    // stored row an edit is based on, the clock first moves past it, so the
    // edit always wins over the row it replaces.
    HlcVersion nextVersion(const std::optional<HlcVersion> &base = std::nullopt);

    std::optional<QString> getMeta(const QString &key);
    // Insert, or replace the value of an existing key; one statement.
    void setMeta(const QString &key, const QString &value);
    // Stores the number under the key unless the stored value is a greater
    // or equal number; the number stored afterwards.  One transaction, so two
    // connections raising the same counter never lower it.  A counter that
    // may be lost to a power cut (the pull watermark: the pages below it are
    // pulled again) commits at the normal level, as the pages do.
    enum class Durability { Full, MayLoseToPowerCut };
    qint64 raiseMetaCounter(const QString &key, qint64 value, Durability durability = Durability::Full);

    // Publishes what is still waiting, ends `changes` (changesClosed), then
    // closes the connection.  Calls afterwards fail with ReplicaStateError.
    // Destroying an open replica closes it without emitting anything.
    void close();

    // The connection, for the replica's own queries.
    Database &db();

    // Runs the action in one transaction; changes published inside it are
    // held until the outermost transaction commits and dropped when it rolls
    // back.
    template <typename F>
    auto inTx(F &&action) -> decltype(action());

    // Runs a query with positional parameters and builds one record per row
    // with T::fromJson of the row (column name to value), in query order.
    template <typename T>
    std::vector<T> selectRows(std::string_view sql, const std::vector<SqlValue> &params = {});
    template <typename T>
    std::optional<T> selectOne(std::string_view sql, const std::vector<SqlValue> &params = {});
    std::vector<Json> selectJson(std::string_view sql, const std::vector<SqlValue> &params = {});

    // Appends an operation made on this device and applies its row; whether
    // the row was applied.  An operation whose payload row names another
    // key or version than the operation is refused with ReplicaStateError.
    bool appendOp(const Op &op);
    // The same for the operation that carries `row` (VersionedRow::toOp):
    // the row is applied as given, without reading it back from the payload.
    bool appendRow(const VersionedRow &row, const QString &opType, const QString &actorId, const QString &opId,
                   const std::optional<HlcVersion> &base = std::nullopt);
    // Appends and applies pulled operations in one transaction; the ones
    // whose rows were applied, in order.  An operation already logged or
    // older than its row is left out.  One that cannot be stored (a type
    // outside the 12, a payload that is no row of its type or is nested too
    // deep, a row that disagrees with the operation's key or version, a
    // version out of range) is refused on its own: reported on the console
    // and in `refused`, not stored, nothing published; the others apply.
    // (The server sends a page again until its watermark is stored, so one
    // such operation must not hold back the operations around it.)  An
    // SQLite failure rolls the whole list back.
    std::vector<Op> applyRemote(const std::vector<Op> &ops, std::vector<RefusedOp> *refused = nullptr);
    // The same, moving the given operations into the result.
    std::vector<Op> applyRemote(std::vector<Op> &&ops, std::vector<RefusedOp> *refused = nullptr);

    // ---- Pulled operations applied by the writer's connection (startWriter).
    // What a slice of them did, for this replica to take in.
    struct PulledSlice {
        std::vector<Op> applied;
        std::vector<RefusedOp> refused;
        // A stretch of seqs (first is the one before it) that holds none of
        // this device's entries.
        std::optional<SeqRange> othersOnly;
        // How long the slice took to apply, in nanoseconds.
        qint64 tookNs = 0;
    };
    // Applies as applyRemote does (the clock included), on this replica's
    // connection; what it did.
    PulledSlice applyPulled(std::vector<Op> &&ops);
    // Moves the clock past the versions of operations that another
    // connection applies (as applyRemote does before it applies them).
    void observePulled(const std::vector<Op> &ops);
    // Publishes what another connection of this program applied with
    // applyPulled, and notes its stretch of seqs, as if it was applied here.
    void publishPulled(PulledSlice &&slice);

    // Starts the writer: a thread with a connection of its own to this file,
    // for the long runs of writes (ReplicaWriter); this replica's search
    // index catch-up runs there from then on.  Nothing when one runs or the
    // replica has no file.  It goes when the replica closes.
    void startWriter();
    ReplicaWriter *writer() const { return m_writer.get(); }
    // Stores task numbers assigned by the server (task id, number) into
    // tasks that have none and into their logged upsert_task operations;
    // the count of log entries rewritten.
    int applyAssignedOrders(const std::vector<std::pair<QString, qint64>> &assigned);
    // This device's operations with seq above the given one, in seq order,
    // at most 200.
    std::vector<LoggedOp> opsSince(qint64 seq);
    // The count of this device's operations with seq above the given one.
    qint64 ownOpsAfter(qint64 seq);
    // The count of this device's operations with seq in the range.
    qint64 ownOpsIn(SeqRange range);
    // The greatest seq the log has given (0 for an empty log): it grows with
    // every entry appended, by any connection, and never goes back.
    qint64 lastSeq();

    // ---- Queries.  "Live" rows have deleted = 0; "by version" is ascending
    // (hlc_ms, hlc_counter, device_id); "after a watermark" compares that
    // triple as a row value.

    std::vector<MemberRow> members();
    std::optional<MemberRow> member(const QString &memberId);
    // The live member row with is_owner = 1 of the greatest version.
    std::optional<QString> ownerMemberFromJournal();
    std::vector<DeviceRow> deviceRows();
    std::vector<DeviceCmdRow> deviceCmdsFor(const QString &targetDeviceId, const QString &afterId);

    std::vector<ProjectRow> projects();
    std::optional<ProjectRow> project(const QString &projectId);
    std::vector<ProjectRow> projectsByKey(const QString &key);
    std::optional<ProjectRow> projectByKey(const QString &key);
    std::vector<ProjectRow> projectsOfMembers(const QStringList &memberIds);
    std::vector<ProjectMemberRow> projectMembers(const QString &projectId);
    std::optional<ProjectMemberRow> projectMember(const QString &projectId, const QString &memberId);
    // Every project id (deleted ones too) to the time of its last activity.
    std::map<QString, qint64> projectLastActivity();

    std::optional<TaskRow> task(const QString &taskId);
    std::vector<TaskRow> tasks(const QString &projectId, bool all = false, bool archive = false);
    std::optional<TaskRow> taskByKeyOrder(const QString &projectKey, qint64 number);
    std::vector<TaskRow> agentDraftTasks(const QString &memberId);

    std::vector<CommentRow> comments(const QString &taskId);
    std::optional<CommentRow> comment(const QString &commentId);
    qint64 totalComments(const QString &taskId);
    std::vector<CommentRow> agentInboxComments(const QString &performerId, const QString &authorId,
                                               const std::optional<HlcVersion> &watermark = std::nullopt);
    std::vector<CommentRow> agentMentionComments(const QString &memberId, const QString &authorId,
                                                 const std::optional<HlcVersion> &watermark = std::nullopt);
    qint64 totalLikes(const QString &taskId);
    bool liked(const QString &taskId, const QString &memberId);

    std::vector<AttachmentRow> taskAttachments(const QString &taskId);
    std::vector<AttachmentRow> commentAttachments(const QString &commentId);
    std::optional<AttachmentRow> attachment(const QString &attachmentId);
    std::vector<AttachmentRow> agentInboxAttachments(const QString &performerId,
                                                     const std::optional<HlcVersion> &watermark = std::nullopt);

    // ---- The attachment outbox: single statements, no log entries, no changes.
    void outboxInsert(const AttachmentOutboxRow &row);
    void outboxBind(const QStringList &outboxIds, const std::optional<QString> &commentId,
                    const std::optional<QString> &taskId);
    std::vector<AttachmentOutboxRow> outboxByTask(const QString &taskId);
    std::vector<AttachmentOutboxRow> outboxByComment(const QString &commentId);
    std::optional<AttachmentOutboxRow> outboxById(const QString &outboxId);
    void outboxMarkUploaded(const QString &outboxId);
    std::vector<AttachmentOutboxRow> outboxAll();
    void outboxDelete(const QString &outboxId);

    // ---- Eviction and compaction.  `pushSeq` is the push watermark
    // (sync_push_seq, 0 when unset); this device's entries above it are
    // pending and never compacted.  The compactions also keep this device's
    // entries in `kept` (those of batches the server refused, which are
    // never sent): neither removed nor counted as newer than others.

    // Removes the non-pending participant entries of projects that have no
    // project row; the count removed.
    int evictProjectOpTails(qint64 pushSeq);
    // Removes everything of the given projects (rows and log entries) except
    // the newest pending participant entry of each participant; publishes the
    // newest participant operation of each project; the evicted ids.
    QStringList evictProjectData(const QStringList &projectIds, qint64 pushSeq);
    int vacuumComments(qint64 pushSeq, const SeqRanges &kept = {});
    int vacuumTaskReads(qint64 pushSeq, const SeqRanges &kept = {});
    // Keeps the newest set_device entry per device and removes entries and
    // device rows older than one hour; the sum of the removed.
    int vacuumDeviceRows(qint64 pushSeq, const SeqRanges &kept = {});
    // The same compactions a slice at a time, for a caller that gives way
    // between slices: each call compacts the entities after the cursor's
    // (all entries of an entity in one slice) for about kSliceBudget, in
    // one transaction, and moves the cursor on; cursor.more tells whether
    // entities are left.  The slices together remove what one whole call
    // would, each applying the rule to the log as it is at that slice; the
    // device rows go with the last slice.
    int vacuumComments(qint64 pushSeq, const SeqRanges &kept, CompactionCursor &cursor);
    int vacuumTaskReads(qint64 pushSeq, const SeqRanges &kept, CompactionCursor &cursor);
    int vacuumDeviceRows(qint64 pushSeq, const SeqRanges &kept, CompactionCursor &cursor);

    // The work a slice of the compaction does before it gives way.
    static constexpr std::chrono::milliseconds kSliceBudget{3};

    // ---- The search index (derived, never synchronised).  Rows written by
    // any program are noted by triggers and indexed here, at most `maxRows`
    // per call; the count of rows still waiting.
    qint64 catchUpSearchIndex(int maxRows);
    // Rows waiting to be indexed are also indexed from the event loop, a
    // slice at a time, after every commit of this replica and after opening,
    // so that a search seldom finds any waiting (another program's writes
    // are caught up by the next search or commit).  The indexes' segments
    // are merged by the catch-up too, in steps of about kSearchMergePages
    // pages between its slices (never all at once inside a commit).  A turn
    // indexes as many rows as fit in half of kSearchTurnBudget (at most
    // kSearchCatchUpSlice), then takes as many steps as fit in the rest; it
    // only merges while a level of an index holds kSearchCrowdedLevel
    // segments or more, so that no commit of indexed rows finds a level full
    // enough to merge it whole (16 segments, with the indexes' settings; a
    // step of the merges takes a level of 4 or more).
    // While a hold is taken (a pull of pages runs), the catch-up from the
    // event loop waits: the rows stay noted and a search meanwhile scans the
    // tables instead.  It starts again when the last hold is released, so
    // the pages go in without the index's work between them, and the index
    // takes all their rows in turns afterwards.
    class SearchCatchUpHold {
    public:
        explicit SearchCatchUpHold(Replica &replica);
        ~SearchCatchUpHold();
        SearchCatchUpHold(const SearchCatchUpHold &) = delete;
        SearchCatchUpHold &operator=(const SearchCatchUpHold &) = delete;

    private:
        QPointer<Replica> m_replica;
    };
    bool searchCatchUpHeld() const { return m_searchHolds > 0; }
    static constexpr int kSearchCatchUpSlice = 100;
    static constexpr int kSearchMergePages = 16;
    static constexpr int kSearchCrowdedLevel = 8;
    static constexpr std::chrono::microseconds kSearchTurnBudget{4000};
    // How long a run of writes waits before it looks again whether the WAL
    // still wants quiet.
    static constexpr std::chrono::milliseconds kQuietWait{5};

    // Delivers the published changes now instead of from the event loop.
    void deliverPendingChanges();

signals:
    // One per applied (or renumbered, or evicted-participant) operation,
    // emitted from the event loop after the commit.  Changes committed while
    // nothing is connected are not kept for later listeners.
    void changes(const orvane::ReplicaChange &change);
    // The end of the `changes` stream (the replica was closed).
    void changesClosed();

private:
    friend class ReplicaWriter;
    Replica(Database db, QString path, QString deviceId, TimeSource now);
    // The writer's replica: opened as open() does, but it never publishes
    // nor indexes on its own (its owner asks for each turn of the index).
    static std::unique_ptr<Replica> openForWriter(const QString &path, const QString &deviceId);
    // Prepares the replica (prepare); on failure closes its connection and
    // lets the error propagate.
    static std::unique_ptr<Replica> prepared(std::unique_ptr<Replica> replica);
    // One that is not open, for a writer that could not open its file.
    static std::unique_ptr<Replica> closedForWriter(const QString &path, const QString &deviceId);

    void ensureOpen() const;
    void prepare();
    bool eraColumnsMissing();
    void rebuild();
    void observeStoredVersions();
    // Whether the derived data shows, without reading the tables, that it
    // is current with them (replica_derived_proof.cpp); what it shows that
    // with is stored once it has been checked against them.
    bool derivedDataProvedCurrent();
    void recordDerivedDataChecked();
    static QString checkedSchemaMark(qint64 schemaVersion);
    // The check against the tables, and the rebuild when they disagree.
    void prepareSearchIndex();
    void dropSearchIndex();
    void prepareUnreadState();
    void dropUnreadState();
    // The statements each part of the derived data is made by, its
    // triggers as the file holds them, and its own part of the test above
    // (on the rows of derived_state).
    static QByteArray searchIndexForm();
    bool searchTriggersAsWritten();
    bool searchIndexProvedCurrent(const std::map<QString, QString> &state);
    static QByteArray unreadStateForm();
    bool unreadTriggersAsWritten();
    bool unreadStateProvedCurrent(const std::map<QString, QString> &state);

    enum class Origin { Local, Remote };
    // Appends and applies one operation inside the open transaction; whether
    // the row was applied.
    // `refusal` receives the reason when a pulled operation is refused.
    // `row`, when given, is the row of the operation's payload.
    bool appendInTx(const Op &op, Origin origin, QString *refusal, const VersionedRow *row);
    bool appendLocal(const Op &op, const VersionedRow *row);
    void publishCommitted(std::vector<Op> ops);
    void scheduleSearchCatchUp();
    void searchCatchUpSlice();
    // One turn of the catch-up, as described at SearchCatchUpHold; whether
    // work is left.  None when the WAL wants quiet first.
    std::optional<bool> searchCatchUpTurn();
    // Indexes waiting rows, at most maxRows; whether rows are still waiting.
    bool indexWaitingRows(int maxRows, int *indexed = nullptr);
    // Turns off the indexes' own merging inside each commit (the catch-up
    // merges them itself), where a file has it on.
    void settleSearchMerging();
    // One step of at most `pages` pages of the merges due, on the indexes
    // in turn (each step its own transaction); whether a step merged.
    // Indexes found with nothing to merge are no longer due.
    // The indexes of `first` are tried before the others.
    bool mergeSearchSegments(int pages, unsigned first = 0);
    // The indexes (a bit each, as above) with a level of at least
    // kSearchCrowdedLevel segments.
    unsigned crowdedSearchIndexes();
    bool hasListeners() const;
    // The log's greatest seq (0 when empty).
    qint64 newestSeq();
    // Where a search for this device's entries after `seq` starts: past
    // the stretch of the log known to hold none of them.
    qint64 ownSearchStart(qint64 seq) const;
    // Notes that the log holds none of this device's entries in (after, upto].
    void noteNoOwnEntries(qint64 after, qint64 upto);

    // The entities in (after, upto], each bound when given, and among the
    // list (a JSON array of entity ids) when one is given.
    struct EntityRange {
        std::optional<QString> after;
        std::optional<QString> upto;
        std::optional<std::string> among;
    };
    int keepNewestPerEntity(const QStringList &opTypes, qint64 pushSeq, const SeqRanges &kept,
                            const EntityRange &range = {});
    int dropOldDeviceEntries(qint64 pushSeq, const SeqRanges &kept, qint64 cutoff, const EntityRange &range = {});
    // Runs `window` on consecutive ranges of entities after the cursor's
    // for about kSliceBudget, in one transaction; the sum of its counts.
    // With cursor.since and few entries since, the ranges hold only the
    // entities of those entries.
    int compactSlice(CompactionCursor &cursor, const std::function<int(const EntityRange &)> &window);

    Database m_db;
    QString m_path;
    QString m_deviceId;
    TimeSource m_now;
    HlcClock m_clock;
    int m_txDepth = 0;
    std::vector<Op> m_uncommitted; // published inside an open inTx
    std::vector<Op> m_pending;     // committed, waiting for delivery
    bool m_deliveryScheduled = false;
    bool m_searchCatchUpScheduled = false;
    int m_searchHolds = 0;
    // False for a writer's replica: its catch-up runs only when asked.
    bool m_catchesUpItself = true;
    // A commit asked for a turn while one was on its way.
    bool m_searchAskedAgain = false;
    std::unique_ptr<ReplicaWriter> m_writer;
    // The indexes that may have segments to merge, a bit each (the task and
    // comment indexes, then their indexes of short queries).
    unsigned m_searchMergesDue = 0;
    unsigned m_searchMergeNext = 0; // the index whose merge is tried first
    // The rows of the catch-up's next turn, and what a step of the merges
    // costs (the dearest of late, in nanoseconds).
    turns::SliceSize m_searchRows{kSearchCatchUpSlice / 4, kSearchCatchUpSlice, kSearchTurnBudget / 2};
    qint64 m_searchMergeStepNs = 0;
    // A stretch (after, upto] of seqs that holds none of this device's log
    // entries.  It stays true: seqs only grow (the log's AUTOINCREMENT), so
    // every entry written later, by any connection, lies above the newest
    // committed seq there was when the stretch was seen (so it is noted
    // only outside a transaction: one rolled back gives its seqs again),
    // and removed entries leave it true.  It spares the searches for this device's entries above the
    // push watermark (no index leads with the device) a scan of the
    // entries of other devices already looked at, or pulled since.
    qint64 m_noOwnAfter = 0;
    qint64 m_noOwnUpto = 0;
};

template <typename F>
auto Replica::inTx(F &&action) -> decltype(action())
{
    ensureOpen();
    struct Depth {
        Replica *r;
        std::size_t mark;
        bool committed = false;
        explicit Depth(Replica *replica) : r(replica), mark(replica->m_uncommitted.size()) { ++r->m_txDepth; }
        ~Depth()
        {
            if (!committed) {
                r->m_uncommitted.resize(mark);
            }
            if (--r->m_txDepth == 0) {
                std::vector<Op> ops = std::move(r->m_uncommitted);
                r->m_uncommitted.clear();
                if (committed) {
                    r->publishCommitted(std::move(ops));
                    r->scheduleSearchCatchUp();
                }
            }
        }
    } depth(this);
    if constexpr (std::is_void_v<decltype(action())>) {
        m_db.inTx(std::forward<F>(action));
        depth.committed = true;
    } else {
        auto result = m_db.inTx(std::forward<F>(action));
        depth.committed = true;
        return result;
    }
}

template <typename T>
std::vector<T> Replica::selectRows(std::string_view sql, const std::vector<SqlValue> &params)
{
    ensureOpen();
    Statement statement = m_db.prepare(sql);
    statement.bindList(params);
    std::vector<T> rows;
    while (statement.step()) {
        rows.push_back(T::fromJson(statement.rowJson()));
    }
    return rows;
}

template <typename T>
std::optional<T> Replica::selectOne(std::string_view sql, const std::vector<SqlValue> &params)
{
    ensureOpen();
    Statement statement = m_db.prepare(sql);
    statement.bindList(params);
    if (statement.step()) {
        return T::fromJson(statement.rowJson());
    }
    return std::nullopt;
}

} // namespace orvane
