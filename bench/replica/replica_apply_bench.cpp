// Applying pulled operations: 100,000 operations in pages of 500 into a
// replica that already holds 100,000 task rows.  Half of the operations edit
// existing tasks (newer versions), half add new comments.  Identifiers are
// ULIDs, as rows and operations made by devices have.
//
// BENCH_SQL, when set, is executed on the connection after it is opened (for
// trying pragmas).  BENCH_WAL_FRAMES, when set, adds the counter
// wal_frames_per_page: the WAL frames (pages) that one pulled page commits.

#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace orvane;

namespace {

constexpr int kRows = 100'000;
constexpr int kOps = 100'000;
constexpr int kPage = 500;

std::vector<QString> g_taskIds;

// WAL frames written by the commits (what a commit costs in I/O), counted by
// a WAL hook that also checkpoints as SQLite's default hook does.
qint64 g_walFrames = 0;
int g_lastWalSize = 0;
int countWalFrames(void *, sqlite3 *db, const char *name, int frames)
{
    g_walFrames += frames >= g_lastWalSize ? frames - g_lastWalSize : frames;
    g_lastWalSize = frames;
    if (frames >= 1000) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}
qint64 g_ulidTime = 1'700'000'000'000;
UlidFactory g_ulids([] { return g_ulidTime++; });

TaskRow task(int i, HlcVersion v)
{
    TaskRow t;
    t.id = g_taskIds[std::size_t(i)];
    t.projectId = QStringLiteral("p%1").arg(i % 20);
    t.projectOrder = i;
    t.status = QStringLiteral("open");
    t.authorId = QStringLiteral("m1");
    t.performerId = QStringLiteral("m2");
    t.title = QStringLiteral("Задача номер %1").arg(i);
    t.description = QStringLiteral("Описание задачи, несколько слов текста для правдоподобия.");
    t.createdAt = 1'700'000'000'000 + i;
    t.setVersion(v);
    return t;
}

CommentRow comment(int i, HlcVersion v)
{
    CommentRow c;
    c.id = g_ulids.next();
    c.taskId = g_taskIds[std::size_t(i % kRows)];
    c.authorId = QStringLiteral("m2");
    c.message = QStringLiteral("Комментарий %1 с текстом средней длины и упоминанием @m1.").arg(i);
    c.createdAt = 1'700'000'100'000 + i;
    c.setVersion(v);
    return c;
}

void applyInPages(Replica &replica, const std::vector<Op> &ops)
{
    for (std::size_t from = 0; from < ops.size(); from += kPage) {
        const std::size_t to = std::min(ops.size(), from + kPage);
        replica.applyRemote(std::vector<Op>(ops.begin() + qsizetype(from), ops.begin() + qsizetype(to)));
        replica.deliverPendingChanges();
    }
}

void BM_ApplyPulledPages(benchmark::State &state)
{
    QTemporaryDir dir;
    auto replica = Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-local"));
    if (qEnvironmentVariableIsSet("BENCH_SQL")) {
        replica->db().exec(qgetenv("BENCH_SQL").toStdString());
    }
    // "unread_state:0": without the upkeep of the derived unread state (its
    // triggers dropped on this connection's file), for its share of the cost.
    if (state.range(1) == 0) {
        for (const char *name : {"unread_task_insert", "unread_task_update", "unread_task_move", "unread_task_delete",
                                 "unread_comment_insert", "unread_comment_update", "unread_comment_delete",
                                 "unread_mark_insert", "unread_mark_update", "unread_mark_delete"}) {
            replica->db().exec(std::string("DROP TRIGGER IF EXISTS ") + name);
        }
    }

    if (g_taskIds.empty()) {
        for (int i = 0; i < kRows; ++i) {
            g_taskIds.push_back(g_ulids.next());
        }
    }
    std::vector<Op> seed;
    seed.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        seed.push_back(task(i, {1'000'000 + i, 0, QStringLiteral("dev-seed")})
                           .toOp(QStringLiteral("upsert_task"), QStringLiteral("m1"), g_ulids.next()));
    }
    applyInPages(*replica, seed);
    seed.clear();

    std::vector<Op> ops;
    ops.reserve(kOps);
    for (int i = 0; i < kOps; ++i) {
        const HlcVersion v{2'000'000 + i, 0, QStringLiteral("dev-remote")};
        if (i % 2 == 0) {
            TaskRow t = task((i * 7) % kRows, v);
            t.status = QStringLiteral("in_progress");
            ops.push_back(t.toOp(QStringLiteral("upsert_task"), QStringLiteral("m2"), g_ulids.next(),
                                 HlcVersion{1'000'000, 0, QStringLiteral("dev-seed")}));
        } else {
            ops.push_back(
                comment(i, v).toOp(QStringLiteral("upsert_comment"), QStringLiteral("m2"), g_ulids.next()));
        }
    }

    // Pages as the sync engine receives them from the wire.
    std::vector<std::vector<Op>> pages;
    for (std::size_t from = 0; from < ops.size(); from += kPage) {
        const std::size_t to = std::min(ops.size(), from + kPage);
        pages.emplace_back(ops.begin() + qsizetype(from), ops.begin() + qsizetype(to));
    }
    ops.clear();

    replica->deliverPendingChanges();
    if (qEnvironmentVariableIsSet("BENCH_WAL_FRAMES")) {
        sqlite3_wal_hook(replica->db().handle(), countWalFrames, nullptr);
    }
    // "relaxed:1" is the apply path as it is (a page commits at the normal
    // synchronous level); "relaxed:0" commits each page at the full level,
    // as every write did before.
    const bool relaxed = state.range(0) != 0;
    for (auto _ : state) {
        for (std::vector<Op> &page : pages) {
            if (relaxed) {
                benchmark::DoNotOptimize(replica->applyRemote(std::move(page)));
            } else {
                replica->inTx([&] { benchmark::DoNotOptimize(replica->applyRemote(std::move(page))); });
            }
        }
    }
    replica->deliverPendingChanges();
    if (qEnvironmentVariableIsSet("BENCH_WAL_FRAMES")) {
        state.counters["wal_frames_per_page"] = double(g_walFrames) / double(pages.size());
    }
    state.counters["ops_per_second"] =
        benchmark::Counter(double(kOps) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ApplyPulledPages)
    ->ArgNames({"relaxed", "unread_state"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
