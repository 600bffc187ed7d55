// Cold start of the program to its first shown window, with local mode on
// and an open replica of 25,000 tasks (50 projects of 500), as a real child
// process: from the start of the process to the line "first window shown"
// that the program prints at its window's first paint
// (ORVANE_STARTUP_PROBE).  Target: under 400 ms.
//
// The product folder is built once below the system's temporary folder and
// reused.  The server address points at a closed loopback port, so no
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

QString dataHome()
{
    return QDir::temp().filePath(QStringLiteral("orvane-bench-cold-start-25k-v1"));
}

// The product folder with local mode on and the replica filled.
void prepare()
{
    const QString home = dataHome();
    const QString done = QDir(home).filePath(QStringLiteral("ready"));
    qputenv("XDG_DATA_HOME", home.toUtf8());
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
        }
        replica.applyRemote(ops);
    }
    replica.setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), kOwner);
    preferences().setBool(QString::fromLatin1(LocalMode::kLocalModeKey), true);
    LocalMode::close();
    QFile ready(done);
    ready.open(QIODevice::WriteOnly);
}

void BM_ColdStartToFirstWindow(benchmark::State &state)
{
    prepare();
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(dataHome()).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(dataHome()).filePath(QStringLiteral("runtime")));
    QDir().mkpath(QDir(dataHome()).filePath(QStringLiteral("runtime")));
    QFile::setPermissions(QDir(dataHome()).filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("ORVANE_API_URL"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    env.insert(QStringLiteral("ORVANE_STARTUP_PROBE"), QStringLiteral("1"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto _ : state) {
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
            if (out.contains("first window shown")) {
                shown = true;
                break;
            }
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        program.waitForFinished(10000);
        if (!shown) {
            state.SkipWithError("the program showed no window");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ColdStartToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
