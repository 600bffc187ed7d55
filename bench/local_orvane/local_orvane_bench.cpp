// Write speed of the local client on a real replica file: 10,000 tasks, then
// 100,000 comments spread over them, each through the client's interface.
// Reports writes per second and the median and 99th percentile of one write.

#include "_shared/local_orvane.h"
#include "support/testing/run_task.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace orvane;

namespace {

// Times single writes through LocalOrvane to a replica file on disk. Both benchmarks share the one
// Store: BM_NewTask fills tasks, and BM_Comment writes to those tasks, so it has to run second.
// Each write is clocked on its own, and report turns the samples into counters.
struct Store {
    // Members are destroyed in reverse order: the client goes before the replica it was built on,
    // and the folder goes last.
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    std::vector<QString> tasks;

    Store()
    {
        const QString path = qEnvironmentVariableIsSet("ORVANE_BENCH_DIR")
                                 ? qEnvironmentVariable("ORVANE_BENCH_DIR") + QStringLiteral("/replica.sqlite3")
                                 : dir.filePath(QStringLiteral("replica.sqlite3"));
        // A folder named by the variable outlives the run, so the file of an earlier run may still
        // be there.
        QFile::remove(path);
        replica = Replica::open(path, QStringLiteral("bench-device"));
        const QString owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("owner@example.com"));
        client = std::make_unique<LocalOrvane>(*replica, owner);
    }
};

Store &store()
{
    static Store s;
    return s;
}

void report(benchmark::State &state, std::vector<double> &micros)
{
    std::sort(micros.begin(), micros.end());
    // Without samples, the index size() - 1 below would wrap around.
    if (micros.empty())
        return;
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 10,000 sorted samples this is index 9,900, and the median is index 5,000.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.SetItemsProcessed(qint64(micros.size()));
}

void BM_NewTask(benchmark::State &state)
{
    Store &s = store();
    std::vector<double> micros;
    micros.reserve(size_t(state.max_iterations));
    TaskData data;
    data.title = QStringLiteral("Задача для замера скорости");
    data.description = QStringLiteral("Описание задачи: несколько строк текста.\nВторая строка.");
    int n = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The number cycles through 20 keys, P0 to P19, so 10,000 tasks make 500 for each.
        s.tasks.push_back(test::runTask(
            s.client->newTask(QStringLiteral("P") + QString::number(n % 20), QStringLiteral("bench-") + QString::number(n), data)));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        ++n;
        // Runs after the sample is taken: its cost is left out of the median and p99 but counts in
        // the library's own time per iteration.
        s.replica->deliverPendingChanges();
    }
    report(state, micros);
}

void BM_Comment(benchmark::State &state)
{
    Store &s = store();
    // Happens when a filter selects this benchmark alone; the modulo below needs a size above
    // zero.
    if (s.tasks.empty()) {
        state.SkipWithError("no tasks");
        return;
    }
    std::vector<double> micros;
    micros.reserve(size_t(state.max_iterations));
    const QString message = QStringLiteral("Комментарий к задаче, **markdown** и @упоминание.");
    size_t n = 0;
    for (auto _ : state) {
        // Goes round the tasks in turn: 100,000 comments over 10,000 tasks give ten each.
        const QString &task = s.tasks[n++ % s.tasks.size()];
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(test::runTask(s.client->comment(task, message)));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        s.replica->deliverPendingChanges();
    }
    report(state, micros);
}

// A fixed count keeps the library from choosing one by trial runs, which would add more tasks to
// the shared store.
BENCHMARK(BM_NewTask)->Iterations(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Comment)->Iterations(100'000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so whatever is left is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
