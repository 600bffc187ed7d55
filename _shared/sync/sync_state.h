#pragma once

// The sync engine's published state.

#include "_shared/replica/op.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>
#include <vector>

namespace orvane {

enum class SyncPhase {
    idle,       // no sweep running; the last one ended well (or none ran yet)
    syncing,    // a sweep is running
    backingOff, // the last sweep failed; waiting before the next one
    authError,  // the server refused access; no more sweeps
};

const char *syncPhaseName(SyncPhase phase);

// A batch of this device's operations that the server refused as bad (HTTP
// 400).  Its operations stay in the local log and tables and are not sent
// again; the record stays (also across restarts) until someone deals with it.
struct SetAsideBatch {
    QString firstOpId;
    QString lastOpId;
    qint64 firstSeq = 0;
    qint64 lastSeq = 0;
    QString report; // "Батч <first>–<last> отклонён сервером: <message>"

    friend bool operator==(const SetAsideBatch &, const SetAsideBatch &) = default;
};

// Pulled operations that the replica could not store and refused one by one
// (the rest of each page applied); kept, also across restarts, like the
// set-aside batches.
struct RefusedOps {
    // Every operation refused so far.
    qint64 count = 0;
    // The latest of them, oldest first, at most `kKept`.
    std::vector<RefusedOp> recent;
    static constexpr std::size_t kKept = 100;

    friend bool operator==(const RefusedOps &, const RefusedOps &) = default;
};

// How far the pull of a running sweep has got: the operations received in it
// so far and, when the server tells how many follow, the count of the whole
// pull (what the sign-in shows while the first sync runs).
struct PullProgress {
    qint64 received = 0;
    std::optional<qint64> total;

    friend bool operator==(const PullProgress &, const PullProgress &) = default;
};

struct SyncState {
    SyncPhase phase = SyncPhase::idle;
    // This device's operations after the push watermark, counted when the state was made.
    qint64 pending = 0;
    // When the last good sweep ended.
    std::optional<QDateTime> lastSyncAt;
    // The last failure's message, or the report of a batch set aside in the last sweep.
    std::optional<QString> error;
    // Every batch set aside so far, oldest first.
    std::vector<SetAsideBatch> setAside;
    // The pulled operations refused so far.
    RefusedOps refused;
    // While a sweep pulls, once its first page has been applied.
    std::optional<PullProgress> pull;
    // The error only reports pulled operations that were refused and
    // skipped (the rest of their pages applied): no failure of the sweep.
    bool errorReportsRefused = false;

    // A good sweep has ended and nothing failed since: no error, or only the
    // report of skipped operations.  (What a first sync must reach.)
    bool syncedWell() const { return lastSyncAt.has_value() && (!error || errorReportsRefused); }

    friend bool operator==(const SyncState &, const SyncState &) = default;
};

} // namespace orvane

Q_DECLARE_METATYPE(orvane::SyncState)
