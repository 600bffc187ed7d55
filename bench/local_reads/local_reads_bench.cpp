// The reads the screens repeat after every replica change, on a replica of
// 50 projects × 500 tasks × 20 comments: the unread total, the board of one
// project, a thread and the task search.
//
// The replica is built once (through the replica's apply path, one big batch
// per project, as pulled from the server) into a folder below the system's
// temporary folder and reused by later runs.  Each read runs on two copies:
// "indexed:0" with the indexes the schema has, "indexed:1" with the extra
// indexes below, so their effect can be read off the figures.  Each read runs
// once before it is timed, so the figures are those of a warm page cache.

#include "_shared/local_orvane.h"
#include "_shared/local_read_sql.h"
#include "_shared/task_search.h"
#include "_shared/unread_queries.h"
#include "_shared/replica/ulid.h"
#include "support/testing/run_task.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>
#include <random>

using namespace orvane;

namespace {

constexpr int kProjects = 50;
constexpr int kTasks = 500;
constexpr int kComments = 20;
const QString kShape = QStringLiteral("50x500x20/v2");
// The indexed copy is remade when this list changes.
const QString kIndexedShape = QStringLiteral("idx_task_version");
const QString kServer = QStringLiteral("dev-server");

const char *const kExtraIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_task_version ON task(hlc_ms, hlc_counter, device_id)",
};

const QStringList kWords = {
    QStringLiteral("отчёт"),   QStringLiteral("сборка"),  QStringLiteral("ошибка"),   QStringLiteral("клиент"),
    QStringLiteral("сервер"),  QStringLiteral("доска"),   QStringLiteral("проверка"), QStringLiteral("релиз"),
    QStringLiteral("дизайн"),  QStringLiteral("макет"),   QStringLiteral("оплата"),   QStringLiteral("вход"),
    QStringLiteral("поиск"),   QStringLiteral("кнопка"),  QStringLiteral("экран"),    QStringLiteral("тест"),
    QStringLiteral("deploy"),  QStringLiteral("api"),     QStringLiteral("logs"),     QStringLiteral("cache"),
    QStringLiteral("таблица"), QStringLiteral("файл"),    QStringLiteral("письмо"),   QStringLiteral("заказ"),
};

struct Bench {
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    QString owner;
    QString boardKey;
    QString threadTask;
};

QString sentence(std::mt19937 &rng, int words)
{
    QStringList parts;
    for (int i = 0; i < words; ++i) {
        parts.push_back(kWords[int(rng() % kWords.size())]);
    }
    return parts.join(QLatin1Char(' '));
}

Op opOf(const VersionedRow &row, const char *type, const QString &actor)
{
    return row.toOp(QString::fromLatin1(type), actor, newUlid());
}

// The viewer's marks: the task opened and its comments read.
template <typename Next>
void appendReadMarks(std::vector<Op> &ops, const QString &taskId, const QString &owner, Next &next)
{
    for (const QString &key : {taskId, commentsReadId(taskId)}) {
        TaskReadRow mark;
        mark.taskId = key;
        mark.setVersion(next());
        ops.push_back(opOf(mark, op_type::kMarkTaskRead, owner));
    }
}

void build(Replica &replica, const QString &owner)
{
    std::mt19937 rng(42);
    qint64 ms = 1'700'000'000'000;
    auto next = [&] { return HlcVersion{++ms, 0, kServer}; };

    // The unread epoch comes first: everything below may be unread.
    TaskReadRow epoch;
    epoch.setVersion(next());
    std::vector<Op> setup{opOf(epoch, op_type::kMarkTaskRead, owner)};
    QStringList people;
    for (int i = 0; i < 6; ++i) {
        MemberRow m;
        m.id = QStringLiteral("member-%1").arg(i);
        m.kind = QStringLiteral("human");
        m.name = QStringLiteral("Участник %1").arg(i);
        m.email = QStringLiteral("m%1@example.com").arg(i);
        m.setVersion(next());
        setup.push_back(opOf(m, op_type::kSetMember, m.id));
        people.push_back(m.id);
    }
    replica.applyRemote(setup);

    for (int p = 0; p < kProjects; ++p) {
        std::vector<Op> ops;
        ops.reserve(std::size_t(kTasks) * (kComments + 3) + 10);
        ProjectRow project;
        project.id = QStringLiteral("project-%1").arg(p);
        project.key = QStringLiteral("P%1").arg(p, 2, 10, QLatin1Char('0'));
        project.name = QStringLiteral("Проект %1").arg(p);
        project.setVersion(next());
        project.createdAt = ms;
        ops.push_back(opOf(project, op_type::kUpsertProject, owner));
        QStringList members{owner};
        members.append(people);
        for (const QString &m : members) {
            ProjectMemberRow pm;
            pm.projectId = project.id;
            pm.memberId = m;
            pm.role = m == owner ? QStringLiteral("lead") : QStringLiteral("employee");
            pm.setVersion(next());
            ops.push_back(opOf(pm, op_type::kSetProjectMember, owner));
        }
        for (int t = 1; t <= kTasks; ++t) {
            TaskRow task;
            task.id = QStringLiteral("task-%1-%2").arg(p).arg(t);
            task.projectId = project.id;
            task.projectOrder = t;
            task.status = t % 10 == 0 ? QStringLiteral("closed") : t % 10 == 1 ? QStringLiteral("solved")
                                                                               : QStringLiteral("open");
            task.authorId = people[int(rng() % people.size())];
            if (t % 3 == 0) {
                task.performerId = owner;
            }
            task.title = sentence(rng, 4);
            task.description = sentence(rng, 25);
            task.setVersion(next());
            task.createdAt = ms;
            ops.push_back(opOf(task, op_type::kUpsertTask, task.authorId));
            for (int c = 0; c < kComments; ++c) {
                CommentRow comment;
                comment.id = QStringLiteral("comment-%1-%2-%3").arg(p).arg(t).arg(c);
                comment.taskId = task.id;
                comment.authorId = c % 4 == 0 ? owner : people[int(rng() % people.size())];
                comment.message = sentence(rng, 14);
                if (rng() % 100 == 0) {
                    comment.message += QStringLiteral(" @Я посмотри");
                }
                if (p == 7 && t == 250 && c == 3) {
                    comment.message += QStringLiteral(" уникальныйтокен");
                }
                comment.setVersion(next());
                comment.createdAt = ms;
                ops.push_back(opOf(comment, op_type::kUpsertComment, comment.authorId));
            }
            // The viewer has opened and read nine tasks in ten.
            if (t % 10 != 5) {
                appendReadMarks(ops, task.id, owner, next);
            }
        }
        replica.applyRemote(ops);
    }
}

Bench &bench(bool indexed)
{
    static std::unique_ptr<Bench> benches[2];
    std::unique_ptr<Bench> &b = benches[indexed ? 1 : 0];
    if (b) {
        return *b;
    }
    const QString folder = QDir::temp().filePath(QStringLiteral("orvane-bench-local-reads"));
    QDir().mkpath(folder);
    const QString base = folder + QStringLiteral("/schema.sqlite3");
    const QString path = indexed ? folder + QStringLiteral("/indexed.sqlite3") : base;

    b = std::make_unique<Bench>();
    {
        std::unique_ptr<Replica> probe = Replica::open(base, QStringLiteral("dev-bench"));
        if (probe->getMeta(QStringLiteral("bench_shape")) != kShape) {
            probe->close();
            probe.reset();
            for (const QString &f : {base, base + "-wal", base + "-shm", folder + "/indexed.sqlite3"}) {
                QFile::remove(f);
            }
            probe = Replica::open(base, QStringLiteral("dev-bench"));
            const QString owner = LocalOrvane::ensureOwner(*probe, QStringLiteral("owner@example.com"));
            build(*probe, owner);
            probe->setMeta(QStringLiteral("bench_shape"), kShape);
            probe->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        probe->close();
    }
    if (indexed && QFile::exists(path)) {
        std::unique_ptr<Replica> r = Replica::open(path, QStringLiteral("dev-bench"));
        const bool current = r->getMeta(QStringLiteral("bench_indexes")) == kIndexedShape;
        r->close();
        if (!current) {
            for (const QString &f : {path, path + "-wal", path + "-shm"}) {
                QFile::remove(f);
            }
        }
    }
    if (indexed && !QFile::exists(path)) {
        QFile::copy(base, path);
        std::unique_ptr<Replica> r = Replica::open(path, QStringLiteral("dev-bench"));
        for (const char *sql : kExtraIndexes) {
            r->db().exec(sql);
        }
        r->db().exec("ANALYZE");
        r->setMeta(QStringLiteral("bench_indexes"), kIndexedShape);
        r->close();
    }
    b->replica = Replica::open(path, QStringLiteral("dev-bench"));
    b->owner = *b->replica->getMeta(QStringLiteral("owner_member_id"));
    b->client = std::make_unique<LocalOrvane>(*b->replica, b->owner);
    b->boardKey = QStringLiteral("P17");
    b->threadTask = QStringLiteral("task-17-250");
    return *b;
}

void BM_UnreadTotal(benchmark::State &state)
{
    Bench &b = bench(state.range(0) != 0);
    b.client->unreadTotal();
    qint64 total = 0;
    for (auto _ : state) {
        total = b.client->unreadTotal();
        benchmark::DoNotOptimize(total);
    }
    state.counters["unread"] = double(total);
}

// The same total from the plain count, which reads the comments themselves.
void BM_UnreadTotalPlain(benchmark::State &state)
{
    Bench &b = bench(false);
    const HlcVersion epoch = b.client->unreadEpoch();
    qint64 total = 0;
    for (auto _ : state) {
        total = unreadTaskCountWith(*b.replica, b.owner, epoch, std::nullopt, {}, false);
        benchmark::DoNotOptimize(total);
    }
    state.counters["unread"] = double(total);
}

// A board of 4,000 cards with 20,000 comments, in a replica of its own.
constexpr int kBigTasks = 4000;
constexpr int kBigComments = 5;
const QString kBigShape = QStringLiteral("4000x5/v1");

QString bigReplicaPath()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("orvane-bench-local-reads"));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/big-board.sqlite3");
    std::unique_ptr<Replica> probe = Replica::open(path, QStringLiteral("dev-bench"));
    if (probe->getMeta(QStringLiteral("bench_shape")) == kBigShape) {
        probe->close();
        return path;
    }
    probe->close();
    probe.reset();
    for (const QString &f : {path, path + "-wal", path + "-shm"}) {
        QFile::remove(f);
    }
    probe = Replica::open(path, QStringLiteral("dev-bench"));
    const QString owner = LocalOrvane::ensureOwner(*probe, QStringLiteral("owner@example.com"));
    std::mt19937 rng(7);
    qint64 ms = 1'700'000'000'000;
    auto next = [&] { return HlcVersion{++ms, 0, kServer}; };
    TaskReadRow epoch;
    epoch.setVersion(next());
    std::vector<Op> ops{opOf(epoch, op_type::kMarkTaskRead, owner)};
    MemberRow other;
    other.id = QStringLiteral("member-1");
    other.kind = QStringLiteral("human");
    other.name = QStringLiteral("Участник");
    other.setVersion(next());
    ops.push_back(opOf(other, op_type::kSetMember, other.id));
    ProjectRow project;
    project.id = QStringLiteral("project-big");
    project.key = QStringLiteral("BIG");
    project.name = QStringLiteral("Большой");
    project.setVersion(next());
    project.createdAt = ms;
    ops.push_back(opOf(project, op_type::kUpsertProject, owner));
    for (const QString &m : {owner, other.id}) {
        ProjectMemberRow pm;
        pm.projectId = project.id;
        pm.memberId = m;
        pm.role = m == owner ? QStringLiteral("lead") : QStringLiteral("employee");
        pm.setVersion(next());
        ops.push_back(opOf(pm, op_type::kSetProjectMember, owner));
    }
    for (int t = 1; t <= kBigTasks; ++t) {
        TaskRow task;
        task.id = QStringLiteral("big-%1").arg(t);
        task.projectId = project.id;
        task.projectOrder = t;
        task.status = t % 10 == 0 ? QStringLiteral("closed") : QStringLiteral("open");
        task.authorId = other.id;
        task.title = sentence(rng, 4);
        task.description = sentence(rng, 25);
        task.setVersion(next());
        task.createdAt = ms;
        ops.push_back(opOf(task, op_type::kUpsertTask, other.id));
        for (int c = 0; c < kBigComments; ++c) {
            CommentRow comment;
            comment.id = QStringLiteral("big-%1-%2").arg(t).arg(c);
            comment.taskId = task.id;
            comment.authorId = c % 2 == 0 ? other.id : owner;
            comment.message = sentence(rng, 14);
            comment.setVersion(next());
            comment.createdAt = ms;
            ops.push_back(opOf(comment, op_type::kUpsertComment, comment.authorId));
        }
        if (t % 10 != 5) {
            appendReadMarks(ops, task.id, owner, next);
        }
    }
    probe->applyRemote(ops);
    probe->setMeta(QStringLiteral("bench_shape"), kBigShape);
    probe->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    probe->close();
    return path;
}

// The boards must be those the plain reads compose (every task by its own
// queries, unread marks from the comments): a board that differs fails this
// benchmark, which times nothing else.
bool boardIsPlain(benchmark::State &state, Replica &replica, const QString &viewer, const QString &key,
                  std::optional<bool> archive)
{
    LocalReads reads(replica, viewer);
    if (reads.getBoardByKey(key, std::nullopt, archive) == reads.plainBoardByKey(key, std::nullopt, archive)) {
        return true;
    }
    state.SkipWithError(("the board " + key + " differs from the board of the plain reads").toUtf8().constData());
    return false;
}

void BM_BoardsAreThoseOfThePlainReads(benchmark::State &state)
{
    const QString path = bigReplicaPath();
    std::unique_ptr<Replica> replica = Replica::open(path, QStringLiteral("dev-bench"));
    const QString owner = *replica->getMeta(QStringLiteral("owner_member_id"));
    Bench &b = bench(false);
    for (auto _ : state) {
        const bool same = boardIsPlain(state, *replica, owner, QStringLiteral("BIG"), std::nullopt)
                          && boardIsPlain(state, *replica, owner, QStringLiteral("BIG-7"), false)
                          && boardIsPlain(state, *replica, owner, QStringLiteral("BIG"), true)
                          && boardIsPlain(state, *b.replica, b.owner, b.boardKey, std::nullopt)
                          && boardIsPlain(state, *b.replica, b.owner, b.boardKey + "-3", false)
                          && boardIsPlain(state, *b.replica, b.owner, b.boardKey, true);
        if (!same) {
            break;
        }
    }
}

// Warm: the same connection reads the board again and again.
void BM_BigBoard(benchmark::State &state)
{
    const QString path = bigReplicaPath();
    std::unique_ptr<Replica> replica = Replica::open(path, QStringLiteral("dev-bench"));
    LocalOrvane client(*replica, *replica->getMeta(QStringLiteral("owner_member_id")));
    test::runTask(client.getBoardByKey(QStringLiteral("BIG"), std::nullopt, std::nullopt));
    qsizetype tasks = 0;
    for (auto _ : state) {
        const BoardState board = test::runTask(client.getBoardByKey(QStringLiteral("BIG"), std::nullopt, std::nullopt));
        tasks = board.tasks.size();
        benchmark::DoNotOptimize(tasks);
    }
    state.counters["tasks"] = double(tasks);
}

// The same board from the plain reads, in the same run.
void BM_BigBoardPlain(benchmark::State &state)
{
    const QString path = bigReplicaPath();
    std::unique_ptr<Replica> replica = Replica::open(path, QStringLiteral("dev-bench"));
    LocalReads reads(*replica, *replica->getMeta(QStringLiteral("owner_member_id")));
    reads.plainBoardByKey(QStringLiteral("BIG"), std::nullopt, std::nullopt);
    qsizetype tasks = 0;
    for (auto _ : state) {
        const BoardState board = reads.plainBoardByKey(QStringLiteral("BIG"), std::nullopt, std::nullopt);
        tasks = board.tasks.size();
        benchmark::DoNotOptimize(tasks);
    }
    state.counters["tasks"] = double(tasks);
}

// The first board after opening the replica (the file in the page cache,
// the connection's statements and pages not yet).
void BM_BigBoardFirstRead(benchmark::State &state)
{
    const QString path = bigReplicaPath();
    qsizetype tasks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Replica> replica = Replica::open(path, QStringLiteral("dev-bench"));
        auto client = std::make_unique<LocalOrvane>(*replica, *replica->getMeta(QStringLiteral("owner_member_id")));
        state.ResumeTiming();
        const BoardState board = test::runTask(client->getBoardByKey(QStringLiteral("BIG"), std::nullopt, std::nullopt));
        tasks = board.tasks.size();
        state.PauseTiming();
        client.reset();
        replica->close();
        replica.reset();
        state.ResumeTiming();
    }
    state.counters["tasks"] = double(tasks);
}

// Opening the replica of 500,000 comments again (the file in the page
// cache): the schema's checks and those of the derived data.  "waiting" is
// the rows left to index afterwards (0 unless the open rebuilt the index).
void BM_OpenReplica(benchmark::State &state)
{
    Bench &b = bench(false);
    // As a replica in use is: everything indexed (once, kept in the file).
    while (b.replica->catchUpSearchIndex(20000) > 0) {
    }
    const QString path = b.replica->path();
    qint64 waiting = 0;
    for (auto _ : state) {
        std::unique_ptr<Replica> replica = Replica::open(path, QStringLiteral("dev-bench"));
        state.PauseTiming();
        waiting = replica->selectJson("SELECT count(*) AS n FROM search_pending")[0]["n"].get<qint64>();
        replica->close();
        replica.reset();
        state.ResumeTiming();
    }
    state.counters["waiting"] = double(waiting);
}

void BM_Board(benchmark::State &state)
{
    Bench &b = bench(state.range(0) != 0);
    test::runTask(b.client->getBoardByKey(b.boardKey, std::nullopt, std::nullopt));
    qsizetype tasks = 0;
    for (auto _ : state) {
        const BoardState board = test::runTask(b.client->getBoardByKey(b.boardKey, std::nullopt, std::nullopt));
        tasks = board.tasks.size();
        benchmark::DoNotOptimize(tasks);
    }
    state.counters["tasks"] = double(tasks);
}

void BM_ActiveBoard(benchmark::State &state)
{
    Bench &b = bench(state.range(0) != 0);
    test::runTask(b.client->getBoardByKey(b.boardKey + "-3", std::nullopt, false));
    qsizetype tasks = 0;
    for (auto _ : state) {
        const BoardState board = test::runTask(b.client->getBoardByKey(b.boardKey + "-3", std::nullopt, false));
        tasks = board.tasks.size();
        benchmark::DoNotOptimize(tasks);
    }
    state.counters["tasks"] = double(tasks);
}

void BM_Thread(benchmark::State &state)
{
    Bench &b = bench(state.range(0) != 0);
    test::runTask(b.client->getTaskComments(b.threadTask));
    for (auto _ : state) {
        const QList<CommentView> thread = test::runTask(b.client->getTaskComments(b.threadTask));
        benchmark::DoNotOptimize(thread.size());
    }
}

void BM_Projects(benchmark::State &state)
{
    Bench &b = bench(state.range(0) != 0);
    test::runTask(b.client->getProjects());
    for (auto _ : state) {
        const QList<ProjectView> projects = test::runTask(b.client->getProjects());
        benchmark::DoNotOptimize(projects.size());
    }
}

// "index:0" is the plain search that reads every row (the specified
// queries), "index:1" the program's search with the trigram index (the
// newest rows first, the index when they hold no match), "index:2" the
// search through the index whenever its count says it narrows the rows; all
// on the schema's copy, in the same run.  The index is caught up before
// timing.
void search(benchmark::State &state, const QString &query, bool inProject)
{
    Bench &b = bench(false);
    const SearchRows how = state.range(0) == 0 ? SearchRows::Plain
                           : state.range(0) == 1 ? SearchRows::NewestFirst
                                                 : SearchRows::Indexed;
    while (b.replica->catchUpSearchIndex(100000) > 0) {
    }
    std::size_t hits = 0;
    const std::optional<QString> project = inProject ? std::optional<QString>(QStringLiteral("project-17")) : std::nullopt;
    const QString q = query.trimmed().toLower();
    searchTasksWith(*b.replica, q, project, how);
    for (auto _ : state) {
        hits = searchTasksWith(*b.replica, q, project, how).size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}

// The test that marking a task read makes first: "task:0" asks for the
// unread pairs of the whole project (the plain query), "task:1" for the one
// task's pair.
void BM_MarkReadCheck(benchmark::State &state)
{
    Bench &b = bench(false);
    const HlcVersion epoch = b.client->unreadEpoch();
    const QString project = QStringLiteral("project-17");
    bool fresh = false;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            fresh = unreadByTask(*b.replica, project, b.owner, epoch).value(b.threadTask).neverOpened;
        } else {
            fresh = unreadOfTask(*b.replica, project, b.threadTask, b.owner, epoch).value_or(UnreadPair{}).neverOpened;
        }
        benchmark::DoNotOptimize(fresh);
    }
}

// The whole call on tasks never opened: the check and the append of the
// mark (a local write, committed at the full synchronous level).
void BM_MarkTaskRead(benchmark::State &state)
{
    Bench &b = bench(false);
    // Each run takes the next project, whose tasks are not yet marked.
    const QString key = QStringLiteral("bench_mark_read_project");
    const int p = (b.replica->getMeta(key).value_or(QStringLiteral("0")).toInt() + 1) % kProjects;
    b.replica->setMeta(key, QString::number(p));
    int t = 5;
    // The pages each mark's commit writes (WAL frames of 16 KiB).
    int written = 0;
    int unused = 0;
    sqlite3_db_status(b.replica->db().handle(), SQLITE_DBSTATUS_CACHE_WRITE, &unused, &unused, 1);
    for (auto _ : state) {
        b.client->markTaskRead(QStringLiteral("project-%1").arg(p), QStringLiteral("task-%1-%2").arg(p).arg(t));
        t += 10;
    }
    sqlite3_db_status(b.replica->db().handle(), SQLITE_DBSTATUS_CACHE_WRITE, &written, &unused, 0);
    state.counters["wal_frames_per_mark"] = double(written) / double(std::max<qint64>(state.iterations(), 1));
}

// A word of many titles: 50 title hits end the search early.
void BM_SearchCommonWord(benchmark::State &state) { search(state, QStringLiteral("Релиз"), false); }
// A word in no title or description and in one comment: every task and
// every comment is looked at.
void BM_SearchRareWord(benchmark::State &state) { search(state, QStringLiteral("УникальныйТокен"), false); }
void BM_SearchRareAscii(benchmark::State &state) { search(state, QStringLiteral("zebra"), false); }
void BM_SearchRareInProject(benchmark::State &state) { search(state, QStringLiteral("уникальныйтокен"), true); }
// A word of many descriptions and comments but few titles.
void BM_SearchCommentWord(benchmark::State &state) { search(state, QStringLiteral("проверка"), false); }
// Two letters found nowhere: too short for the index, every row is read.
void BM_SearchRareShort(benchmark::State &state) { search(state, QStringLiteral("щъ"), false); }
// One character found nowhere, and a pair of many titles.
void BM_SearchRareOneCharacter(benchmark::State &state) { search(state, QStringLiteral("Ю"), false); }
void BM_SearchCommonPair(benchmark::State &state) { search(state, QStringLiteral("ёт"), false); }

// 4,000 local-time conversions (one board's cards): "follow:1" as the reads
// convert (the system zone named in TZ), "follow:0" with TZ unset, where
// glibc looks at /etc/localtime on every conversion.
void BM_LocalTimeConversions(benchmark::State &state)
{
    const bool follow = state.range(0) != 0;
    const QByteArray saved = qgetenv("TZ");
    if (!follow) {
        qunsetenv("TZ");
    }
    qint64 ms = 1'700'000'000'000;
    for (auto _ : state) {
        for (int i = 0; i < 4000; ++i) {
            ms += 61'000;
            const QDateTime local = follow ? reads::localTimeOfMs(ms) : QDateTime::fromMSecsSinceEpoch(ms);
            benchmark::DoNotOptimize(local.time().hour());
        }
    }
    if (!saved.isEmpty()) {
        qputenv("TZ", saved);
    }
}

BENCHMARK(BM_LocalTimeConversions)->ArgName("follow")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreadTotal)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnreadTotalPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardsAreThoseOfThePlainReads)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigBoard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigBoardPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigBoardFirstRead)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkReadCheck)->ArgName("task")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkTaskRead)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenReplica)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActiveBoard)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thread)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Projects)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommonWord)->ArgName("index")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareWord)->ArgName("index")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareAscii)->ArgName("index")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareInProject)->ArgName("index")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommentWord)->ArgName("index")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareShort)->ArgName("index")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareOneCharacter)->ArgName("index")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommonPair)->ArgName("index")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
