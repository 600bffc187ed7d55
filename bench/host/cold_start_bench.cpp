// Cold start of the program, signed in (local mode on and the account's
// token), to the projects page, as a real child process: from the start of
// the process to the line "projects page shown" that the program prints
// when the first row of the projects page paints (ORVANE_STARTUP_PROBE=
// projects).  Also the first shown window ("first window shown").  Each
// start must end with status 0, or the benchmark fails.
//
//   BM_ColdStart<...>/25k   a replica of 25,000 tasks (50 projects of 500) and
//                           25,000 comments; target 300 ms to the projects page
//   BM_ColdStart<...>/1g    the same with comments up to a 1 GB file; built
//                           only with ORVANE_BENCH_BIG=1 (it takes minutes);
//                           target 400 ms
//
// The product folders are built once below the system's temporary folder and
// reused.  The token is the one an earlier version left in the preferences,
// which the program reads there when no secret store answers (no session
// bus here).  The server address points at a closed loopback port, so no
// request leaves the machine; runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"
#include "app/local/local_mode.h"
#include "app/local/preferences.h"
#include "support/testing/run_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string>
#include <QProcess>
#include <QTcpServer>

using namespace orvane;

namespace {

constexpr int kProjects = 50;
constexpr int kTasks = 500;
const QString kOwner = QStringLiteral("member-owner");
const QString kEmail = QStringLiteral("bench@orvane.test");

Op opOf(const VersionedRow &row, const char *type, const QString &actor)
{
    return row.toOp(QString::fromLatin1(type), actor, newUlid());
}

enum class Size { k25, g1 };

QString dataHome(Size size)
{
    return QDir::temp().filePath(size == Size::k25 ? QStringLiteral("orvane-bench-cold-start-signed-in-25k-v1")
                                                   : QStringLiteral("orvane-bench-cold-start-signed-in-1g-v1"));
}

// The product folder with local mode on, the token and the replica filled.
void prepare(Size size)
{
    const QString home = dataHome(size);
    const QString done = QDir(home).filePath(QStringLiteral("ready"));
    LocalMode::close();
    qputenv("XDG_DATA_HOME", home.toUtf8());
    installPreferences(nullptr); // the store of this folder
    if (QFile::exists(done))
        return;
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    orvane::test::runTask(LocalMode::openForBootstrap(kEmail));
    Replica &replica = *LocalMode::replica();
    qint64 ms = 1'700'000'000'000;
    auto next = [&] { return HlcVersion{++ms, 0, QStringLiteral("dev-server")}; };
    MemberRow owner;
    owner.id = kOwner;
    owner.kind = QStringLiteral("human");
    owner.name = QStringLiteral("Я");
    owner.email = kEmail;
    owner.setVersion(next());
    replica.applyRemote({opOf(owner, op_type::kSetMember, kOwner)});
    for (int p = 0; p < kProjects; ++p) {
        std::vector<Op> ops;
        ProjectRow project;
        project.id = QStringLiteral("project-%1").arg(p);
        project.key = QStringLiteral("P%1").arg(p, 2, 10, QLatin1Char('0'));
        project.name = QStringLiteral("Проект %1").arg(p);
        project.setVersion(next());
        project.createdAt = ms;
        ops.push_back(opOf(project, op_type::kUpsertProject, kOwner));
        ProjectMemberRow member;
        member.projectId = project.id;
        member.memberId = kOwner;
        member.role = QStringLiteral("lead");
        member.setVersion(next());
        ops.push_back(opOf(member, op_type::kSetProjectMember, kOwner));
        for (int t = 1; t <= kTasks; ++t) {
            TaskRow task;
            task.id = QStringLiteral("task-%1-%2").arg(p).arg(t);
            task.projectId = project.id;
            task.projectOrder = t;
            task.status = t % 4 == 0 ? QStringLiteral("closed") : QStringLiteral("open");
            task.authorId = kOwner;
            task.title = QStringLiteral("Задача %1 проекта %2").arg(t).arg(p);
            task.description = QStringLiteral("Описание задачи с **разметкой** и `кодом`.");
            task.setVersion(next());
            task.createdAt = ms;
            ops.push_back(opOf(task, op_type::kUpsertTask, kOwner));
            CommentRow comment;
            comment.id = QStringLiteral("comment-%1-%2").arg(p).arg(t);
            comment.taskId = task.id;
            comment.authorId = kOwner;
            comment.message = QStringLiteral("Комментарий к задаче %1 с **разметкой**.").arg(t);
            comment.createdAt = ms;
            comment.setVersion(next());
            ops.push_back(opOf(comment, op_type::kUpsertComment, kOwner));
        }
        replica.applyRemote(ops);
    }
    if (size == Size::g1) {
        // Comments of about 2 KB until the file holds a gigabyte.
        const QString text = QString(QStringLiteral("Длинный комментарий, строка текста. ")).repeated(56);
        for (int batch = 0; QFileInfo(LocalMode::replicaPath()).size() < 1'000'000'000; ++batch) {
            std::vector<Op> ops;
            for (int i = 0; i < 5000; ++i) {
                CommentRow comment;
                comment.id = QStringLiteral("big-%1-%2").arg(batch).arg(i);
                comment.taskId = QStringLiteral("task-%1-%2").arg(i % kProjects).arg(1 + i % kTasks);
                comment.authorId = kOwner;
                comment.message = text;
                comment.createdAt = ms;
                comment.setVersion(next());
                ops.push_back(opOf(comment, op_type::kUpsertComment, kOwner));
            }
            replica.applyRemote(ops);
        }
    }
    replica.setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), kOwner);
    preferences().setBool(QString::fromLatin1(LocalMode::kLocalModeKey), true);
    preferences().setString(QStringLiteral("orvane.auth.token"), QStringLiteral("bench-token"));
    LocalMode::close();
    QFile ready(done);
    ready.open(QIODevice::WriteOnly);
}

// One start to the line `until`; its time, or none when the program did not
// get there or did not end with status 0 (the error is set).
std::optional<double> timedStart(benchmark::State &state, const QProcessEnvironment &env, const QByteArray &until)
{
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(ORVANE_PROGRAM), {});
    QByteArray out;
    bool shown = false;
    while (program.waitForReadyRead(10000)) {
        out += program.readAllStandardOutput();
        if (out.contains(until)) {
            shown = true;
            break;
        }
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const bool ended = program.waitForFinished(10000);
    if (!shown) {
        state.SkipWithError(("the program never printed \"" + until + "\"").constData());
        return std::nullopt;
    }
    if (!ended || program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        const std::string error = "the program ended with " +
                                  (program.exitStatus() != QProcess::NormalExit
                                       ? std::string("a crash")
                                       : "status " + std::to_string(program.exitCode()));
        state.SkipWithError(error.c_str());
        return std::nullopt;
    }
    return seconds;
}

void coldStart(benchmark::State &state, Size size, const char *probe, const QByteArray &until)
{
    if (size == Size::g1 && qgetenv("ORVANE_BENCH_BIG") != "1") {
        state.SkipWithError("the 1 GB replica is built only with ORVANE_BENCH_BIG=1");
        return;
    }
    prepare(size);
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    const QString home = dataHome(size);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(home).filePath(QStringLiteral("runtime")));
    // No session bus: no secret store, so the token left in the preferences
    // is read.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + QDir(home).filePath(QStringLiteral("no-bus")));
    QDir().mkpath(QDir(home).filePath(QStringLiteral("runtime")));
    QFile::setPermissions(QDir(home).filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("ORVANE_API_URL"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    env.insert(QStringLiteral("ORVANE_STARTUP_PROBE"), QString::fromLatin1(probe));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto _ : state) {
        const std::optional<double> seconds = timedStart(state, env, until);
        if (!seconds)
            break;
        state.SetIterationTime(*seconds);
    }
}

void BM_ColdStartToProjectsPage(benchmark::State &state)
{
    coldStart(state, Size(state.range(0)), "projects", "projects page shown");
}
void BM_ColdStartToFirstWindow(benchmark::State &state)
{
    coldStart(state, Size(state.range(0)), "1", "first window shown");
}
BENCHMARK(BM_ColdStartToProjectsPage)->Arg(int(Size::k25))->Arg(int(Size::g1))->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ColdStartToFirstWindow)->Arg(int(Size::k25))->Arg(int(Size::g1))->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
