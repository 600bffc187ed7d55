#include "_shared/sync/sync_engine.h"

#include "_shared/replica/replica.h"
#include "_shared/replica/turns.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace orvane {

const char *syncPhaseName(SyncPhase phase)
{
    switch (phase) {
    case SyncPhase::idle: return "idle";
    case SyncPhase::syncing: return "syncing";
    case SyncPhase::backingOff: return "backingOff";
    case SyncPhase::authError: return "authError";
    }
    return "?";
}

namespace {

QString describe(const std::exception &error) { return QString::fromUtf8(error.what()); }

Json setAsideToJson(const std::vector<SetAsideBatch> &batches)
{
    Json list = Json::array();
    for (const auto &b : batches)
        list.push_back(Json{{"first_op_id", b.firstOpId.toStdString()},
                            {"last_op_id", b.lastOpId.toStdString()},
                            {"first_seq", b.firstSeq},
                            {"last_seq", b.lastSeq},
                            {"report", b.report.toStdString()}});
    return list;
}

std::vector<SetAsideBatch> setAsideFromJson(const std::optional<QString> &text)
{
    std::vector<SetAsideBatch> batches;
    if (!text)
        return batches;
    try {
        const Json list = parseJson(*text);
        if (!list.is_array())
            return batches;
        for (const Json &entry : list) {
            SetAsideBatch b;
            b.firstOpId = requireString(entry, "first_op_id");
            b.lastOpId = requireString(entry, "last_op_id");
            b.firstSeq = requireInt(entry, "first_seq");
            b.lastSeq = requireInt(entry, "last_seq");
            b.report = requireString(entry, "report");
            batches.push_back(std::move(b));
        }
    } catch (const JsonError &) {
        // A damaged record is not a reason to stop syncing.
    }
    return batches;
}

Json refusedToJson(const RefusedOps &refused)
{
    Json recent = Json::array();
    for (const RefusedOp &op : refused.recent)
        recent.push_back(Json{{"op_id", op.opId.toStdString()}, {"reason", op.reason.toStdString()}});
    return Json{{"count", refused.count}, {"recent", std::move(recent)}};
}

RefusedOps refusedFromJson(const std::optional<QString> &text)
{
    RefusedOps refused;
    if (!text)
        return refused;
    try {
        const Json record = parseJson(*text);
        refused.count = requireInt(record, "count");
        for (const Json &entry : requireField(record, "recent"))
            refused.recent.push_back({requireString(entry, "op_id"), requireString(entry, "reason")});
    } catch (const JsonError &) {
        // A damaged record is not a reason to stop syncing.
    }
    return refused;
}

QCoro::Task<void> sleepOn(std::shared_ptr<Sleeps> sleeps, std::chrono::milliseconds wait)
{
    co_await sleeps->sleep(wait);
}

} // namespace

SyncEngine::SyncEngine(AfterSweep afterSweep, Replica &replica, SyncTransport &transport, SyncEngineOptions options)
    : m_afterSweep(std::move(afterSweep)), m_replica(replica), m_replicaLives(&replica), m_transport(transport),
      m_options(std::move(options))
{
    // The first slice is small: the cost of an operation is not known yet.
    m_applySize = m_options.applyBudget.count() > 0
                      ? turns::SliceSize(std::min(m_options.applySlice, 10), m_options.applySlice, m_options.applyBudget)
                      : turns::SliceSize(m_options.applySlice, m_options.applySlice, {});
    if (!m_options.delay) {
        // The engine's own timers: its end cuts their waits short.
        std::shared_ptr<Sleeps> sleeps = m_sleeps;
        m_options.delay = [sleeps](std::chrono::milliseconds wait) { return sleepOn(sleeps, wait); };
    }
    if (!m_options.now)
        m_options.now = [] { return QDateTime::currentDateTime(); };
    if (!m_options.log)
        m_options.log = [](const QString &line) {
            std::fputs(("sync: " + line + '\n').toUtf8().constData(), stdout);
            std::fflush(stdout);
        };
    if (!m_options.vacuum) {
        m_options.vacuum = SyncVacuum{[](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                          return r.vacuumComments(seq, kept, cursor);
                                      },
                                      [](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                          return r.vacuumTaskReads(seq, kept, cursor);
                                      },
                                      [](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                          return r.vacuumDeviceRows(seq, kept, cursor);
                                      }};
    }
    if (m_options.writeOnWriterThread)
        m_replica.startWriter();
    m_pushSeq = _readSeq(pushSeqKey);
    m_pullSeq = _readSeq(pullSeqKey);
    m_setAside = setAsideFromJson(m_replica.getMeta(setAsideKey));
    m_state.setAside = m_setAside;
    m_refused = refusedFromJson(m_replica.getMeta(refusedKey));
    m_state.refused = m_refused;
}

SyncEngine::~SyncEngine()
{
    *m_alive = false;
    QObject::disconnect(m_changes);
    // Waiters of pokeAndAwaitSweep end with the engine, and so do a backoff
    // wait and the engine's own timers (each sees the engine gone).
    m_sweepEnd->complete();
    m_sleeps->cancelAll();
    if (m_wake)
        m_wake->complete();
}

bool SyncEngine::_cutOff(const SyncEngine *engine, const std::shared_ptr<bool> &alive)
{
    return !*alive || !engine->m_replicaLives || !engine->m_replicaLives->isOpen();
}

SweepGate &SyncEngine::_gate()
{
    if (!m_gate)
        m_gate = std::make_unique<SweepGate>([this]() { return _sweep(); });
    return *m_gate;
}

qint64 SyncEngine::_readSeq(const char *key)
{
    const std::optional<QString> value = m_replica.getMeta(QString::fromLatin1(key));
    if (!value)
        return 0;
    bool ok = false;
    const qint64 parsed = value->toLongLong(&ok);
    return ok ? parsed : 0;
}

namespace {

// Stores the pull watermark; the one stored afterwards.  Another connection
// to the file (the background pull) may have stored a greater one meanwhile,
// after applying what lies below it: that one stays and is taken over.
qint64 raisePullSeq(Replica &replica, qint64 value)
{
    return replica.raiseMetaCounter(QString::fromLatin1(SyncEngine::pullSeqKey), value,
                                    Replica::Durability::MayLoseToPowerCut);
}

} // namespace

void SyncEngine::_saveSeq(const char *key, qint64 value)
{
    if (qstrcmp(key, pushSeqKey) == 0) {
        m_replica.setMeta(QString::fromLatin1(key), QString::number(value));
        m_pushSeq = value;
    } else {
        m_pullSeq = raisePullSeq(m_replica, value);
    }
}

void SyncEngine::_recordSetAside(const SetAsideBatch &batch)
{
    m_setAside.push_back(batch);
    _saveSetAside();
}

void SyncEngine::_saveSetAside()
{
    m_replica.setMeta(QString::fromLatin1(setAsideKey), QString::fromUtf8(dumpCompact(setAsideToJson(m_setAside))));
}

void SyncEngine::_forgetVanishedSetAside()
{
    // A set-aside batch whose entries have all left the log (its project was
    // evicted) has nothing left to keep or to report.
    const auto vanished = [this](const SetAsideBatch &batch) {
        return m_replica.ownOpsIn({batch.firstSeq, batch.lastSeq}) == 0;
    };
    const auto from = std::remove_if(m_setAside.begin(), m_setAside.end(), vanished);
    if (from == m_setAside.end())
        return;
    m_setAside.erase(from, m_setAside.end());
    _saveSetAside();
}

void SyncEngine::_recordRefused(const std::vector<RefusedOp> &refused)
{
    if (refused.empty())
        return;
    for (const RefusedOp &op : refused) {
        _log(QStringLiteral("refused pulled op ") + op.report());
        if (m_refusedThisSweep == 0) {
            m_error = QStringLiteral("Операция с сервера отклонена: ") + op.report();
            m_errorReportsRefused = true;
        }
        ++m_refusedThisSweep;
        ++m_refused.count;
        // Texts from outside: kept short, however long they came.
        m_refused.recent.push_back({op.opId.left(200), op.reason.left(400)});
    }
    if (m_refused.recent.size() > RefusedOps::kKept)
        m_refused.recent.erase(m_refused.recent.begin(),
                               m_refused.recent.end() - qsizetype(RefusedOps::kKept));
    m_replica.setMeta(QString::fromLatin1(refusedKey), QString::fromUtf8(dumpCompact(refusedToJson(m_refused))));
}

void SyncEngine::_log(const QString &line) const { m_options.log(line); }

std::chrono::seconds SyncEngine::backoffFor(int failures)
{
    if (failures < 1)
        failures = 1;
    if (failures > 7)
        return maxBackoff;
    return std::min(std::chrono::seconds(qint64(1) << (failures - 1)), maxBackoff);
}

void SyncEngine::start()
{
    if (m_started || m_stopped || m_accessRefused)
        return;
    m_started = true;
    m_changes = connect(&m_replica, &Replica::changes, this, &SyncEngine::_onChange);
    _gate().trigger();
}

void SyncEngine::_onChange(const ReplicaChange &change)
{
    // Operations of other devices are the ones this engine pulls itself.
    if (change.op.deviceId == m_replica.deviceId())
        nudge();
}

void SyncEngine::nudge()
{
    if (m_wake)
        return; // the backoff's own end starts the next sweep
    poke();
}

void SyncEngine::poke()
{
    if (m_stopped || m_accessRefused)
        return;
    if (m_wake) {
        m_wake->complete(); // the wait's end triggers the gate
        return;
    }
    _gate().trigger();
}

void SyncEngine::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    QObject::disconnect(m_changes);
    if (!m_statesClosed) {
        m_statesClosed = true;
        // After the states already on their way.
        QMetaObject::invokeMethod(this, &SyncEngine::statesClosed, Qt::QueuedConnection);
    }
}

QCoro::Task<void> SyncEngine::bootstrap()
{
    // The first sync ends before the search index takes its rows in.
    const Replica::SearchCatchUpHold searchWaits(m_replica);
    start();
    co_await idle();
}

QCoro::Task<void> SyncEngine::idle() { co_await _gate().idle(); }

QCoro::Task<void> SyncEngine::pokeAndAwaitSweep()
{
    // The next sweep to begin is the one this poke asks for: a poke while a
    // sweep runs queues one more pass, and a poke during a backoff wait ends
    // the wait, whose end then starts the sweep.  Waiting for idle() alone
    // would complete before a sweep that has not begun yet.
    const qint64 target = m_sweepsStarted + 1;
    auto alive = m_alive;
    poke();
    while (*alive && m_sweepsEnded < target && !m_stopped && !m_accessRefused) {
        std::shared_ptr<Completion> end = m_sweepEnd;
        co_await Completion::wait(end);
    }
}

void SyncEngine::_sweepEnded()
{
    ++m_sweepsEnded;
    std::shared_ptr<Completion> end = std::move(m_sweepEnd);
    m_sweepEnd = std::make_shared<Completion>();
    // From the event loop: a waiter resumes after the sweep has unwound, not
    // inside it.
    QTimer::singleShot(0, [end] { end->complete(); });
}

void SyncEngine::_setState(SyncPhase phase)
{
    SyncState next;
    next.phase = phase;
    next.pending = m_replicaLives && m_replicaLives->isOpen() ? m_replica.ownOpsAfter(m_pushSeq) : 0;
    next.lastSyncAt = m_lastSyncAt;
    next.error = m_error;
    next.errorReportsRefused = m_error && m_errorReportsRefused;
    next.setAside = m_setAside;
    next.refused = m_refused;
    if (phase == SyncPhase::syncing)
        next.pull = m_pullProgress;
    m_state = next;
    if (m_statesClosed)
        return;
    QMetaObject::invokeMethod(
        this, [this, next] { Q_EMIT states(next); }, Qt::QueuedConnection);
}

QCoro::Task<void> SyncEngine::_sweep()
{
    ++m_sweepsStarted;
    // Counted as ended on every way out, unless the engine is gone.
    struct EndMark {
        SyncEngine *engine;
        std::shared_ptr<bool> alive;
        ~EndMark()
        {
            if (*alive)
                engine->_sweepEnded();
        }
    } endMark{this, m_alive};
    auto alive = m_alive;
    if (m_stopped || m_accessRefused || _cutOff(this, alive))
        co_return;
    // The search index takes the pulled rows in once the sweep has ended,
    // not between its pages and compaction slices.
    const Replica::SearchCatchUpHold searchWaits(m_replica);
    _log(QStringLiteral("sweep: push=%1 pull=%2").arg(m_pushSeq).arg(m_pullSeq));
    m_refusedThisSweep = 0;
    m_pullProgress.reset();
    _setState(SyncPhase::syncing);

    enum class Failure { none, forbidden, other };
    Failure failure = Failure::none;
    QString message;
    try {
        if (m_firstSweep) {
            // A new device first learns what the server holds, then pushes.
            m_firstSweep = false;
            co_await _pullPages();
            if (_cutOff(this, alive))
                co_return;
            const int setAside = co_await _pushBatches();
            if (_cutOff(this, alive))
                co_return;
            if (!m_stopped) {
                co_await _afterSweep(setAside);
                if (_cutOff(this, alive))
                    co_return;
            }
        } else {
            int setAside = 0;
            bool pushFailed = false;
            try {
                setAside = co_await _pushBatches();
            } catch (const SyncForbiddenException &) {
                throw;
            } catch (const SyncTransportException &error) {
                pushFailed = true;
                message = error.message();
            }
            if (_cutOff(this, alive))
                co_return;
            // Pull all the same: what others wrote still arrives.
            co_await _pullPages();
            if (_cutOff(this, alive))
                co_return;
            if (pushFailed) {
                failure = Failure::other;
            } else if (!m_stopped) {
                co_await _afterSweep(setAside);
                if (_cutOff(this, alive))
                    co_return;
            }
        }
    } catch (const SyncForbiddenException &error) {
        failure = Failure::forbidden;
        message = error.message();
    } catch (const SyncTransportException &error) {
        failure = Failure::other;
        message = error.message();
    } catch (const std::exception &error) {
        failure = Failure::other;
        message = describe(error);
    }
    if (_cutOff(this, alive))
        co_return;
    if (failure == Failure::forbidden) {
        m_accessRefused = true;
        m_error = message;
        m_errorReportsRefused = false;
        _setState(SyncPhase::authError);
    } else if (failure == Failure::other && !m_stopped) {
        _scheduleBackoff(message);
    }
}

QCoro::Task<int> SyncEngine::_pushBatches()
{
    int setAside = 0;
    auto alive = m_alive;
    while (!m_stopped) {
        const std::vector<LoggedOp> batch = m_replica.opsSince(m_pushSeq);
        if (batch.empty())
            break;
        std::vector<Op> ops;
        ops.reserve(batch.size());
        for (const LoggedOp &logged : batch)
            ops.push_back(logged.op);
        const LoggedOp &first = batch.front();
        const LoggedOp &last = batch.back();

        std::optional<QString> refusal;
        SyncPushResult result;
        try {
            result = co_await m_transport.push(std::move(ops));
        } catch (const SyncBadRequestException &error) {
            refusal = error.message();
        }
        if (_cutOff(this, alive))
            co_return setAside;
        if (refusal) {
            // The batch is set aside: its operations stay in the local log
            // and tables, the record of it stays, and it is not sent again.
            SetAsideBatch record;
            record.firstOpId = first.op.opId;
            record.lastOpId = last.op.opId;
            record.firstSeq = first.seq;
            record.lastSeq = last.seq;
            record.report = QStringLiteral("Батч ") + first.op.opId + QChar(0x2013) + last.op.opId +
                            QStringLiteral(" отклонён сервером: ") + *refusal;
            m_error = record.report;
            m_errorReportsRefused = false;
            _log(QStringLiteral("batch set aside: seq %1-%2 (%3 op(s)), server said: %4")
                     .arg(first.seq)
                     .arg(last.seq)
                     .arg(batch.size())
                     .arg(*refusal));
            _recordSetAside(record);
            _saveSeq(pushSeqKey, last.seq);
            ++setAside;
            continue;
        }
        if (!result.assigned.empty())
            m_replica.applyAssignedOrders(result.assigned);
        _saveSeq(pushSeqKey, last.seq);
    }
    co_return setAside;
}

QCoro::Task<void> SyncEngine::_pullPages()
{
    auto alive = m_alive;
    if (m_stopped)
        co_return;
    // What another connection pulled and stored since is not asked for again.
    m_pullSeq = std::max(m_pullSeq, _readSeq(pullSeqKey));
    SyncPullResult page = co_await m_transport.pull(m_pullSeq, pageSize);
    PullProgress progress;
    while (true) {
        if (_cutOff(this, alive))
            co_return;
        // The next page is asked for before this one is applied, so the
        // server and the network work while the replica does.
        std::optional<QCoro::Task<SyncPullResult>> next;
        if (page.hasMore && page.watermark > m_pullSeq && !m_stopped && m_options.prefetchPages)
            next.emplace(m_transport.pull(page.watermark, pageSize));
        _recordRefused(page.refused);
        const qint64 pageOps = qint64(page.ops.size());
        co_await _applyPage(page.ops);
        if (_cutOff(this, alive))
            co_return;
        const bool advanced = page.watermark > m_pullSeq;
        if (advanced && !_writer()) {
            _saveSeq(pullSeqKey, page.watermark);
        } else if (advanced) {
            co_await _savePullSeqOnWriter(page.watermark);
            if (_cutOff(this, alive))
                co_return;
        }
        if (page.hasMore && (pageOps > 0 || !page.refused.empty())) {
            // What a long pull has done so far, for the wait of a sign-in.
            progress.received += pageOps + qint64(page.refused.size());
            progress.total.reset();
            if (page.remaining)
                progress.total = progress.received + *page.remaining;
            m_pullProgress = progress;
            _setState(SyncPhase::syncing);
        }
        // A page that says more remain without moving the watermark would
        // make this loop ask for the same page forever; the next sweep asks again.
        if (!page.hasMore || !advanced || m_stopped)
            break;
        // (No co_await inside ?: — g++ 12 evaluates both arms.)
        if (next)
            page = co_await std::move(*next);
        else
            page = co_await m_transport.pull(m_pullSeq, pageSize);
    }
}

QCoro::Task<void> SyncEngine::_applyPage(std::vector<Op> &ops)
{
    // A page is applied in slices with a turn of the event loop before each
    // (the reply that brought the page has just held the thread to read it),
    // so the UI thread is never held for a whole page.  Each slice is one
    // transaction of as many operations as fit in the budget; a page cut
    // short is pulled again (operations already in the log are skipped).
    auto alive = m_alive;
    size_t start = 0;
    while (start < ops.size()) {
        size_t end = ops.size();
        if (m_options.applySlice > 0) {
            co_await turns::next();
            if (_cutOff(this, alive))
                co_return;
            co_await _letTheLogBeCopied();
            if (_cutOff(this, alive))
                co_return;
            end = std::min(ops.size(), start + size_t(m_applySize.next()));
        }
        // The slice's operations are moved in, not copied: nothing reads
        // them here afterwards.
        std::vector<Op> slice(std::make_move_iterator(ops.begin() + qsizetype(start)),
                              std::make_move_iterator(ops.begin() + qsizetype(end)));
        start = end;
        if (_writer()) {
            co_await _applyOnWriter(std::move(slice));
            if (_cutOff(this, alive))
                co_return;
            continue;
        }
        std::vector<RefusedOp> refused;
        QElapsedTimer took;
        took.start();
        const int count = int(slice.size());
        m_replica.applyRemote(std::move(slice), &refused);
        m_applySize.took(count, took.nsecsElapsed());
        _recordRefused(refused);
    }
}

QCoro::Task<int> SyncEngine::_vacuumInSlices(const SyncVacuum::Step &step, const SeqRanges &kept,
                                             std::optional<CompactionCursor::Since> since)
{
    int removed = 0;
    if (!step)
        co_return removed;
    auto alive = m_alive;
    CompactionCursor cursor;
    cursor.since = since;
    while (true) {
        cursor.more = false;
        removed += co_await _vacuumSlice(step, kept, cursor);
        if (_cutOff(this, alive))
            co_return removed;
        // A stopped engine leaves the rest to the next one.
        if (!cursor.more || m_stopped)
            break;
        co_await turns::next();
        if (_cutOff(this, alive))
            co_return removed;
        co_await _letTheLogBeCopied();
        if (_cutOff(this, alive))
            co_return removed;
    }
    co_return removed;
}

ReplicaWriter *SyncEngine::_writer() const
{
    return m_options.writeOnWriterThread && m_replicaLives ? m_replica.writer() : nullptr;
}

QCoro::Task<void> SyncEngine::_applyOnWriter(std::vector<Op> slice)
{
    auto alive = m_alive;
    const int count = int(slice.size());
    // The clock moves past the slice's versions here, as the writer's own
    // does there: this replica's next writes win over what it applies.
    m_replica.observePulled(slice);
    auto ops = std::make_shared<std::vector<Op>>(std::move(slice));
    std::function<Replica::PulledSlice(Replica &)> job = [ops](Replica &writer) {
        return writer.applyPulled(std::move(*ops));
    };
    QCoro::Task<std::optional<Replica::PulledSlice>> applying = _writer()->run(std::move(job));
    std::optional<Replica::PulledSlice> applied = co_await std::move(applying);
    if (_cutOff(this, alive))
        co_return;
    // (The writer goes only with its replica.)
    if (!applied)
        throw ReplicaStateError(QStringLiteral("Реплика закрыта"));
    m_applySize.took(count, applied->tookNs);
    m_logUnflushed = true;
    std::vector<RefusedOp> refused = std::move(applied->refused);
    m_replica.publishPulled(std::move(*applied));
    _recordRefused(refused);
}

QCoro::Task<void> SyncEngine::_savePullSeqOnWriter(qint64 value)
{
    auto alive = m_alive;
    std::function<qint64(Replica &)> job = [value](Replica &writer) { return raisePullSeq(writer, value); };
    QCoro::Task<std::optional<qint64>> saving = _writer()->run(std::move(job));
    const std::optional<qint64> stored = co_await std::move(saving);
    if (_cutOff(this, alive) || !stored)
        co_return;
    m_pullSeq = *stored;
}

QCoro::Task<void> SyncEngine::_flushLogOnWriter()
{
    if (!m_logUnflushed || !_writer())
        co_return;
    m_logUnflushed = false;
    auto alive = m_alive;
    std::function<bool(Replica &)> job = [](Replica &writer) { return writer.db().flushLog(); };
    QCoro::Task<std::optional<bool>> flushing = _writer()->run(std::move(job));
    const std::optional<bool> flushed = co_await std::move(flushing);
    // A failed flush leaves the writing to the next full commit.
    if (!_cutOff(this, alive) && flushed && !*flushed)
        _log(QStringLiteral("log flush failed"));
}

QCoro::Task<int> SyncEngine::_vacuumSlice(const SyncVacuum::Step &step, const SeqRanges &kept,
                                          CompactionCursor &cursor)
{
    if (!_writer())
        co_return step(m_replica, m_pushSeq, kept, cursor);
    auto alive = m_alive;
    struct Slice {
        CompactionCursor cursor;
        int removed = 0;
    };
    std::function<Slice(Replica &)> job = [step, pushSeq = m_pushSeq, kept, cursor](Replica &writer) {
        Slice slice{cursor};
        slice.removed = step(writer, pushSeq, kept, slice.cursor);
        return slice;
    };
    QCoro::Task<std::optional<Slice>> compacting = _writer()->run(std::move(job));
    std::optional<Slice> done = co_await std::move(compacting);
    if (_cutOff(this, alive) || !done)
        co_return 0;
    cursor = done->cursor;
    co_return done->removed;
}

QCoro::Task<void> SyncEngine::_letTheLogBeCopied()
{
    // The window stays free meanwhile; the wait ends with the engine.  (The
    // writer's thread waits for its own log before each job.)
    if (_writer())
        co_return;
    auto alive = m_alive;
    while (m_replicaLives && m_replica.logWantsQuiet()) {
        std::shared_ptr<Sleeps> sleeps = m_sleeps;
        co_await sleepOn(sleeps, Replica::kQuietWait);
        if (_cutOff(this, alive))
            co_return;
    }
}

QCoro::Task<void> SyncEngine::_afterSweep(int setAside)
{
    // The push watermark bounds the compaction.  Entries of set-aside
    // batches are never sent, so they are kept by their own ranges, like
    // this device's unpushed entries; everything around them is compacted.
    // It runs a slice at a time, the event loop turning between slices.
    auto alive = m_alive;
    std::optional<QString> vacuumFailure;
    try {
        _forgetVanishedSetAside();
        SeqRanges kept;
        kept.reserve(m_setAside.size());
        for (const SetAsideBatch &batch : m_setAside)
            kept.push_back({batch.firstSeq, batch.lastSeq});
        const SyncVacuum &vacuum = *m_options.vacuum;
        // Comments and read marks are compacted by what the log holds: with
        // no entry added since their last whole compaction, at the same push
        // watermark and kept ranges, they would find nothing to remove (the
        // device entries also go by age, so they are looked at every time).
        const Compacted now{m_replica.lastSeq(), m_pushSeq, kept};
        int comments = 0;
        int reads = 0;
        if (m_compacted != now) {
            // After a whole compaction with the same kept ranges, only what
            // was added or pending since is looked at again.
            std::optional<CompactionCursor::Since> since;
            if (m_compacted && m_compacted->kept == kept)
                since = CompactionCursor::Since{m_compacted->lastSeq, m_compacted->pushSeq};
            comments = co_await _vacuumInSlices(vacuum.comments, kept, since);
            if (_cutOff(this, alive))
                co_return;
            reads = co_await _vacuumInSlices(vacuum.taskReads, kept, since);
            if (_cutOff(this, alive))
                co_return;
            if (!m_stopped)
                m_compacted = now;
        }
        const int devices = co_await _vacuumInSlices(vacuum.deviceRows, kept);
        if (_cutOff(this, alive))
            co_return;
        if (comments + reads + devices > 0)
            _log(QStringLiteral("vacuum: %1 comment(s), %2 read-mark(s), %3 device-row(s)")
                     .arg(comments)
                     .arg(reads)
                     .arg(devices));
    } catch (const std::exception &error) {
        vacuumFailure = describe(error);
    }
    if (_cutOff(this, alive))
        co_return;
    if (vacuumFailure)
        _log(QStringLiteral("vacuum failed: ") + *vacuumFailure);
    // The pulled pages were committed without waiting for the disk, and a
    // commit at the full level writes out all the log holds before its own
    // change: they are written out here, on the writer's thread, so that the
    // first such commit on the window's thread after the sweep (the owner's
    // entry after a first sign-in, a user's edit) does not write them.
    co_await _flushLogOnWriter();
    if (_cutOff(this, alive))
        co_return;
    if (m_afterSweep)
        _runAfterSweepAction(m_alive);
    m_failures = 0;
    m_lastSyncAt = m_options.now();
    if (setAside == 0 && m_refusedThisSweep == 0)
        m_error.reset();
    _log(QStringLiteral("sweep done: push=%1 pull=%2 quarantined=%3").arg(m_pushSeq).arg(m_pullSeq).arg(setAside));
    _setState(SyncPhase::idle);
}

QCoro::Task<void> SyncEngine::_runAfterSweepAction(std::shared_ptr<bool> alive)
{
    QString failure;
    try {
        AfterSweep action = m_afterSweep;
        co_await action();
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (*alive && !failure.isNull())
        _log(QStringLiteral("after-sweep cleanup failed: ") + failure);
}

void SyncEngine::_scheduleBackoff(const QString &message)
{
    ++m_failures;
    m_error = message;
    m_errorReportsRefused = false;
    _setState(SyncPhase::backingOff);
    m_backingOff = true;
    const std::chrono::seconds wait = backoffFor(m_failures);
    _log(QStringLiteral("backoff %1s after %2 failure(s): %3").arg(wait.count()).arg(m_failures).arg(message));
    m_wake = std::make_shared<Completion>();
    _backoffWait(wait, m_wake, m_alive);
}

QCoro::Task<void> SyncEngine::_backoffWait(std::chrono::milliseconds wait, std::shared_ptr<Completion> wake,
                                           std::shared_ptr<bool> alive)
{
    // The delay completes the wake-up unless a poke did first.
    auto timer = [](SyncEngineOptions::Delay delay, std::chrono::milliseconds ms,
                    std::shared_ptr<Completion> done) -> QCoro::Task<void> {
        co_await delay(ms);
        done->complete();
    };
    timer(m_options.delay, wait, wake);
    co_await Completion::wait(wake);
    if (!*alive)
        co_return;
    if (m_wake == wake)
        m_wake.reset();
    m_backingOff = false;
    if (!m_stopped && !m_accessRefused)
        _gate().trigger();
}

QCoro::Task<void> SyncEngine::awaitDeepLinkSync(std::function<bool()> ready)
{
    auto alive = m_alive;
    const QDateTime started = m_options.now();
    poke();
    auto delay = m_options.delay;
    while (true) {
        if (!*alive)
            co_return;
        if (ready && ready())
            co_return;
        if (m_state.phase == SyncPhase::authError)
            co_return;
        if (m_state.lastSyncAt && *m_state.lastSyncAt >= started && !m_state.error)
            co_return;
        if (started.msecsTo(m_options.now()) >= qint64(std::chrono::milliseconds(deepLinkWait).count()))
            co_return;
        co_await delay(deepLinkPoll);
    }
}

} // namespace orvane
