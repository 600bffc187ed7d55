// A deterministic simulation of several devices syncing through the stand-in
// server (one real child process): seeded schedules of local writes, sweeps,
// refused and failed requests, duplicated and reordered pages, and restarts
// of a device.  After each schedule drains every device holds the same rows,
// no acknowledged write is lost, and no read ever went back to an older
// version of a row.
//
// ORVANE_CONVERGENCE_SEEDS sets the number of seeds (200 by default),
// ORVANE_CONVERGENCE_FIRST_SEED the first one.

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/rows.h"
#include "_shared/replica/ulid.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "support/testing/run_task.h"
#include "support/testing/run_task.h"
#include "tracker_server_process.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <malloc.h>

#include <map>
#include <random>
#include <set>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::TrackerServerProcess;
using orvane::test::waitUntil;

namespace {

using Version = std::tuple<qint64, qint64, QString>;

Version versionOf(const Json &row)
{
    return {row["hlc_ms"].get<qint64>(), row["hlc_counter"].get<qint64>(), toQString(row["device_id"].get<std::string>())};
}

// Simulated wall time, shared by every device (each adds its own skew).
struct SimClock {
    qint64 ms = 1700000000000;
};

// One device: its replica file, transport and engine.
struct Device {
    QString id;
    QString path;
    qint64 skew = 0;
    SimClock *clock = nullptr;
    std::unique_ptr<Replica> replica;
    std::unique_ptr<HttpSyncTransport> transport;
    std::unique_ptr<SyncEngine> engine;
    std::unique_ptr<LocalOrvane> client;
    // Ends the backoff waits of the open engine when it closes.
    std::shared_ptr<Completion> closing;
    std::map<QString, Version> seen; // the newest version read of each row
    std::vector<Op> written;         // every committed write of this device
    qint64 recordedSeq = 0;

    // Notes the writes this device has committed since the last call.
    void recordWrites()
    {
        for (const Json &row : replica->selectJson("SELECT seq, payload FROM op_log WHERE device_id = ? AND seq > ? "
                                                   "ORDER BY seq",
                                                   {id, recordedSeq})) {
            recordedSeq = row["seq"].get<qint64>();
            written.push_back(Op::fromLogJson(parseJson(row["payload"].get<std::string>())));
        }
    }

    void open(const QString &baseUrl)
    {
        SimClock *c = clock;
        const qint64 s = skew;
        replica = Replica::open(path, id, [c, s] { return c->ms + s; });
        transport = std::make_unique<HttpSyncTransport>(nullptr, baseUrl,
                                                        std::make_shared<FixedTokenProvider>(QStringLiteral("tok")),
                                                        HttpSyncTransport::ConnectionIdGetter{}, 150ms);
        SyncEngineOptions options;
        // Backoff waits end only by a poke (the schedule decides when devices
        // retry) or when the device closes, so none is left waiting.
        closing = std::make_shared<Completion>();
        options.delay = [ends = closing](std::chrono::milliseconds) { return Completion::wait(ends); };
        options.log = [](const QString &) {};
        engine = std::make_unique<SyncEngine>([]() -> QCoro::Task<void> { co_return; }, *replica, *transport, options);
        engine->start();
        client = std::make_unique<LocalOrvane>(*replica, LocalOrvane::ensureOwner(*replica));
        recordWrites();
    }

    ~Device()
    {
        if (closing)
            closing->complete();
    }

    void close()
    {
        client.reset();
        engine->stop();
        runTask(engine->idle());
        engine.reset();
        closing->complete();
        replica->close();
        replica.reset();
    }

    // Waits until no sweep runs and no change is waiting to be delivered.
    bool settle()
    {
        for (int round = 0; round < 3; ++round) {
            replica->deliverPendingChanges();
            QCoreApplication::processEvents();
            runTask(engine->idle());
        }
        return true;
    }

    std::vector<Json> rows(const char *table)
    {
        const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY " +
                                (std::string(table) == "task_like" ? "task_id, member_id" : "id");
        return replica->selectJson(sql);
    }
};

class ConvergenceTest : public ::testing::TestWithParam<int> {
protected:
    static inline TrackerServerProcess *server = nullptr;

    static void SetUpTestSuite()
    {
        // Replicas are opened and closed hundreds of times: keep freed memory
        // instead of handing it back to the system after each close.
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
        mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
        server = new TrackerServerProcess({"--token", "tok"});
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // All operations the server holds, by op_id.
    static std::map<QString, Op> serverOps()
    {
        HttpSyncTransport wire(nullptr, server->baseUrl(), std::make_shared<FixedTokenProvider>(QStringLiteral("tok")));
        std::map<QString, Op> ops;
        qint64 since = 0;
        while (true) {
            SyncPullResult page = runTask(wire.pull(since));
            for (Op &op : page.ops)
                ops.emplace(op.opId, std::move(op));
            since = page.watermark;
            if (!page.hasMore)
                break;
        }
        return ops;
    }

    void runSeed(quint32 seed, int steps);
};

// Checks that no row of the device has gone back to an older version.
void checkMonotonic(Device &device, const char *table, quint32 seed)
{
    for (const Json &row : device.rows(table)) {
        const QString key = QString::fromLatin1(table) + ":" + toQString(row["id"].get<std::string>());
        const Version now = versionOf(row);
        auto it = device.seen.find(key);
        if (it != device.seen.end()) {
            EXPECT_FALSE(now < it->second) << "seed " << seed << ": " << device.id.toStdString() << " read "
                                           << key.toStdString() << " at an older version";
        }
        device.seen[key] = std::max(now, it == device.seen.end() ? now : it->second);
    }
}

Op commentWrite(Device &device, std::mt19937 &random, int pool)
{
    const QString id = QStringLiteral("c%1").arg(random() % pool);
    CommentRow row;
    std::optional<HlcVersion> base;
    if (auto stored = device.replica->selectOne<CommentRow>("SELECT * FROM comment WHERE id = ?", {id})) {
        row = *stored;
        base = stored->version();
        row.editedAt = 1700000000000 + qint64(random() % 100000);
    } else {
        row.id = id;
        row.taskId = QStringLiteral("t%1").arg(random() % 3);
        row.authorId = "m1";
        row.createdAt = 1700000000000;
    }
    row.message = QStringLiteral("%1 says %2").arg(device.id).arg(random() % 1000);
    row.deleted = random() % 10 == 0;
    row.setVersion(device.replica->nextVersion(base));
    row.createdHlcMs.reset();
    row.createdHlcCounter.reset();
    row.createdDeviceId.reset();
    if (base) {
        // Edits keep the created version of the comment.
        auto stored = device.replica->selectOne<CommentRow>("SELECT * FROM comment WHERE id = ?", {id});
        row.createdHlcMs = stored->createdHlcMs;
        row.createdHlcCounter = stored->createdHlcCounter;
        row.createdDeviceId = stored->createdDeviceId;
    }
    return row.toOp(row.deleted ? op_type::kDeleteComment : op_type::kUpsertComment, "m1", newUlid(), base);
}

Op taskWrite(Device &device, std::mt19937 &random, int pool)
{
    const QString id = QStringLiteral("t%1").arg(random() % pool);
    TaskRow row;
    std::optional<HlcVersion> base;
    if (auto stored = device.replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = ?", {id})) {
        row = *stored;
        base = stored->version();
    } else {
        row.id = id;
        row.projectId = QStringLiteral("p%1").arg(random() % 2);
        row.authorId = "m1";
        row.createdAt = 1700000000000;
        row.description = "";
    }
    static const char *statuses[] = {"open", "in_progress", "solved", "backlog"};
    row.status = statuses[random() % 4];
    row.title = QStringLiteral("title %1 by %2").arg(random() % 100).arg(device.id);
    row.setVersion(device.replica->nextVersion(base));
    return row.toOp(op_type::kUpsertTask, "m1", newUlid(), base);
}

// One local write: through the replica's write path (rows made here) or
// through the local client, as the screens and the bots write.
void localWrite(Device &device, std::mt19937 &random)
{
    const unsigned kind = random() % 6;
    if (kind < 2) {
        device.replica->appendOp(commentWrite(device, random, 6));
        return;
    }
    if (kind == 2) {
        device.replica->appendOp(taskWrite(device, random, 4));
        return;
    }
    auto pick = [&](const char *sql) -> std::optional<QString> {
        const std::vector<Json> rows = device.replica->selectJson(sql);
        if (rows.empty())
            return std::nullopt;
        return toQString(rows[random() % rows.size()]["id"].get<std::string>());
    };
    try {
        if (kind == 3) {
            if (auto task = pick("SELECT id FROM task ORDER BY id"))
                runTask(device.client->comment(*task, QStringLiteral("via client %1").arg(random() % 1000)));
        } else if (kind == 4) {
            if (auto comment = pick("SELECT id FROM comment WHERE deleted = 0 ORDER BY id"))
                runTask(device.client->editComment(*comment, QStringLiteral("edited %1").arg(random() % 1000)));
        } else {
            static const char *statuses[] = {"open", "in_progress", "solved", "closed"};
            if (auto task = pick("SELECT id FROM task ORDER BY id"))
                runTask(device.client->updateStatus(*task, statuses[random() % 4], std::nullopt));
        }
    } catch (const Error &) {
        // Refused by the client (for example a row it does not hold): nothing was written.
    }
}

void ConvergenceTest::runSeed(quint32 seed, int steps)
{
    std::mt19937 random(seed);
    server->wipe();
    // On a memory file system when there is one: the schedule is about sync, not fsync.
    QTemporaryDir dir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/orvane-convergence-XXXXXX") : QString());
    SimClock clock;
    const int deviceCount = random() % 8 == 0 ? 4 : 3;
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < deviceCount; ++i) {
        auto device = std::make_unique<Device>();
        device->id = QStringLiteral("dev-%1").arg(i);
        device->path = dir.filePath(device->id + ".sqlite3");
        device->skew = qint64(random() % 20001) - 10000; // up to ±10 s
        device->clock = &clock;
        device->open(server->baseUrl());
        devices.push_back(std::move(device));
    }
    for (auto &device : devices)
        device->settle();

    const Json pushFaults = Json::array({"refuse", "error", "html", "truncated", "drop", "drop-after-store",
                                         Json{{"status", 502}, {"body", "[]"}}, "forbidden", "stall"});
    const Json pullFaults = Json::array({"error", "html", "truncated", "drop", "duplicate", "shuffle", "stale",
                                         "duplicate", "shuffle", "forbidden", "stall"});
    for (int step = 0; step < steps; ++step) {
        clock.ms += qint64(random() % 40);
        Device &device = *devices[random() % devices.size()];
        const unsigned action = random() % 100;
        if (action < 45) {
            // A burst of local writes; each pokes the device's engine.
            const int writes = 1 + int(random() % 3);
            for (int w = 0; w < writes; ++w)
                localWrite(device, random);
            device.recordWrites();
        } else if (action < 65) {
            device.engine->poke();
        } else if (action < 75) {
            const Json &pick = pushFaults[random() % pushFaults.size()];
            if (pick == "stall" && random() % 4 != 0)
                continue; // stalls cost a time-out: keep them rare
            server->queueFaults(Json{{"push", Json::array({pick})}});
            device.engine->poke();
        } else if (action < 87) {
            const Json &pick = pullFaults[random() % pullFaults.size()];
            if (pick == "stall" && random() % 4 != 0)
                continue;
            server->queueFaults(Json{{"pull", Json::array({pick})}});
            device.engine->poke();
        } else if (action < 95) {
            device.close();
            device.open(server->baseUrl());
        } else {
            // Writes while a sweep is on the wire.
            device.engine->poke();
            localWrite(device, random);
            device.recordWrites();
        }
        device.settle();
        for (auto &d : devices) {
            checkMonotonic(*d, "comment", seed);
            checkMonotonic(*d, "task", seed);
        }
        if (::testing::Test::HasFailure())
            return;
    }

    // Drain: no more faults; a device whose access was refused starts a new engine.
    // A sweep that timed out on a loaded machine backs off: the drain goes on
    // until every device is idle and nothing moved.
    server->reset();
    for (int round = 0; round < 12; ++round) {
        bool moved = false;
        for (auto &device : devices) {
            if (device->engine->state().phase == SyncPhase::authError) {
                device->close();
                device->open(server->baseUrl());
            }
            const qint64 pulled = device->engine->pullWatermark();
            const qint64 pushed = device->engine->pushWatermark();
            device->engine->poke();
            device->settle();
            moved = moved || pulled != device->engine->pullWatermark() || pushed != device->engine->pushWatermark()
                    || device->engine->state().phase != SyncPhase::idle;
        }
        if (!moved && round > 0)
            break;
    }
    for (auto &device : devices) {
        ASSERT_EQ(device->engine->state().phase, SyncPhase::idle) << "seed " << seed;
        ASSERT_EQ(device->engine->state().pending, 0) << "seed " << seed;
        checkMonotonic(*device, "comment", seed);
        checkMonotonic(*device, "task", seed);
    }

    const std::map<QString, Op> stored = serverOps();
    // Entities whose writes a device set aside may differ on that device.
    std::map<QString, std::set<QString>> setAsideEntities; // device -> entity ids
    for (auto &device : devices) {
        std::set<QString> setAsideIds;
        for (const SetAsideBatch &batch : device->engine->state().setAside)
            for (const Json &entry : device->replica->selectJson(
                     "SELECT op_id, entity_id FROM op_log WHERE seq BETWEEN ? AND ? AND device_id = ?",
                     {batch.firstSeq, batch.lastSeq, device->id})) {
                setAsideIds.insert(toQString(entry["op_id"].get<std::string>()));
                setAsideEntities[device->id].insert(toQString(entry["entity_id"].get<std::string>()));
            }
        // No acknowledged write is lost: it reached the server or was set
        // aside and is still in the device's log.
        for (const Op &op : device->written) {
            const bool onServer = stored.count(op.opId) > 0;
            const bool kept = setAsideIds.count(op.opId) > 0 &&
                              !device->replica->selectJson("SELECT 1 FROM op_log WHERE op_id = ?", {op.opId}).empty();
            EXPECT_TRUE(onServer || kept) << "seed " << seed << ": write " << op.toString().toStdString() << " of "
                                          << device->id.toStdString() << " was lost";
        }
    }
    std::set<QString> anySetAside;
    for (auto &[_, ids] : setAsideEntities)
        anySetAside.insert(ids.begin(), ids.end());

    // Every device holds the same rows (apart from entities with set-aside writes).
    for (const char *table : {"comment", "task"}) {
        auto filtered = [&](Device &device) {
            std::vector<Json> rows;
            for (Json &row : device.rows(table))
                if (!anySetAside.count(toQString(row["id"].get<std::string>())))
                    rows.push_back(std::move(row));
            return rows;
        };
        const std::vector<Json> reference = filtered(*devices[0]);
        for (size_t i = 1; i < devices.size(); ++i) {
            const std::vector<Json> rows = filtered(*devices[i]);
            EXPECT_EQ(Json(rows), Json(reference))
                << "seed " << seed << ": " << table << " of " << devices[i]->id.toStdString() << " differs from "
                << devices[0]->id.toStdString();
        }
        // And each row is the newest version the server holds of it.
        std::map<QString, Version> newest;
        for (const auto &[_, op] : stored)
            if ((std::string(table) == "task") == (op.opType == op_type::kUpsertTask)) {
                Version v{op.hlcMs, op.hlcCounter, op.deviceId};
                auto &slot = newest[op.entityId];
                slot = std::max(slot, v);
            }
        for (const Json &row : reference)
            EXPECT_EQ(versionOf(row), newest[toQString(row["id"].get<std::string>())]) << "seed " << seed;
    }
    // Every task the server knows has its number on every device.
    for (auto &device : devices)
        for (const Json &row : device->rows("task"))
            if (!anySetAside.count(toQString(row["id"].get<std::string>()))) {
                EXPECT_TRUE(row["project_order"].is_number_integer())
                    << "seed " << seed << ": task " << row["id"] << " of " << device->id.toStdString() << " has no number";
            }
    for (auto &device : devices)
        device->close();
}

} // namespace

// The seeds run in four shards, so that CTest can run them side by side.
constexpr int shardCount = 4;

TEST_P(ConvergenceTest, SeededSchedulesConverge)
{
    const int seeds = qEnvironmentVariableIsSet("ORVANE_CONVERGENCE_SEEDS")
                          ? qEnvironmentVariableIntValue("ORVANE_CONVERGENCE_SEEDS")
                          : 200;
    const quint32 first = quint32(qEnvironmentVariableIntValue("ORVANE_CONVERGENCE_FIRST_SEED"));
    const int steps = qEnvironmentVariableIsSet("ORVANE_CONVERGENCE_STEPS")
                          ? qEnvironmentVariableIntValue("ORVANE_CONVERGENCE_STEPS")
                          : 10;
    const int shard = GetParam();
    for (quint32 seed = first + quint32(shard); seed < first + quint32(seeds); seed += shardCount) {
        runSeed(seed, steps);
        if (HasFailure()) {
            std::fprintf(stderr,
                         "convergence failed for seed %u (rerun: ORVANE_CONVERGENCE_FIRST_SEED=%u "
                         "ORVANE_CONVERGENCE_SEEDS=1 --gtest_filter='*Convergence*/0')\n",
                         seed, seed);
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, ConvergenceTest, ::testing::Range(0, shardCount));
