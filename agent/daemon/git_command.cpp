/*
 * Runs git as a child process from an argument vector, gathers both output streams while the
 * coroutine waits for the exit, and returns them with the exit code, taking the program name from
 * one process-wide slot at each start.
 */
#include "agent/daemon/git_command.h"

#include <QCoroProcess>
#include <QProcess>

namespace orvane::agent {

namespace {

QString &programSlot()
{
    static QString program = QStringLiteral("git");
    return program;
}

} // namespace

QString gitProgram() { return programSlot(); }
void setGitProgram(const QString &program) { programSlot() = program.isEmpty() ? QStringLiteral("git") : program; }

QCoro::Task<GitOutcome> runGit(QStringList args, QString workingDir)
{
    QProcess git;
    git.setProcessChannelMode(QProcess::SeparateChannels);
    if (!workingDir.isEmpty())
        git.setWorkingDirectory(workingDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With prompts off, git fails instead of asking for credentials on a terminal; the wait below
    // has no time limit, so a prompt could hold it forever.
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    git.setProcessEnvironment(env);
    QByteArray out;
    QByteArray err;
    QObject::connect(&git, &QProcess::readyReadStandardOutput, &git, [&] { out += git.readAllStandardOutput(); });
    QObject::connect(&git, &QProcess::readyReadStandardError, &git, [&] { err += git.readAllStandardError(); });
    auto coro = qCoro(git);
    const QString program = gitProgram();
    const bool started = co_await coro.start(program, args);
    GitOutcome outcome;
    // exitCode keeps its initial -1 here, so ok() is false and err carries Qt's text rather than
    // git's.
    if (!started) {
        outcome.err = git.errorString();
        co_return outcome;
    }
    co_await coro.waitForFinished(-1);
    // Takes whatever the handlers have not yet read; they append to the same buffers, so the order
    // of bytes holds.
    out += git.readAllStandardOutput();
    err += git.readAllStandardError();
    outcome.exitCode = git.exitStatus() == QProcess::NormalExit ? git.exitCode() : -1;
    outcome.out = QString::fromUtf8(out);
    outcome.err = QString::fromUtf8(err);
    co_return outcome;
}

} // namespace orvane::agent
