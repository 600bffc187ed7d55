/*
 * Lets a test run a Daemon against scripted collaborators and look at what it did. FakeStarter
 * picks a SessionScript for a start and turns it into a FakeSession, which plays the script from
 * the event loop and reports its turns and its end through the RunnerSession base. DaemonFixture
 * passes the starter, the fetcher, the clock, the gate and the recording callbacks to the daemon
 * in inputs(). A test sets the fields, calls startDaemon(), and calls idle() after a change before
 * it reads the records. The callbacks point back into the fixture, so the daemon has to go first.
 */
#pragma once

// Test support of the bot daemon: scripted agent sessions and their starter,
// an attachment fetcher over local files, git repositories with a bare
// origin in temporary folders, and a daemon over the replica of
// McpReplicaFixture with its log, notifications and run gate recorded.

#include "agent/daemon/daemon.h"
#include "agent/daemon/git_command.h"
#include "agent_test_support.h"
#include "mcp_test_support.h"

#include <QCoroTimer>
#include <QDir>
#include <QTimer>

#include <deque>

namespace orvane::test {

using namespace orvane::agent;

// What one scripted session does.
struct SessionScript {
    QString finalText = QStringLiteral("Готово: сделал");
    // Reported together with finalText; the text is blanked just for an error passed to end().
    std::optional<QString> error;
    std::optional<QString> sessionId = QStringLiteral("sess-0123456789");
    // Finished turns reported before the session may end.
    int turns = 1;
    // Stays live after its turns until the test ends it.
    bool hold = false;
    // Run once the session has started (for example an answer through the tools).
    std::function<void(const QString &workdir)> onStart;
    // Tail lines passed to onTail at start.
    QStringList tails;
    // An identifier the tool reports once it runs (sessionId is the one
    // known at the start and the one the final event names).
    std::optional<QString> reports;
};

class FakeSession : public RunnerSession {
public:
    FakeSession(SessionScript script, std::function<void(const QString &)> onTail)
        : m_script(std::move(script)), m_onTail(std::move(onTail))
    {
    }

    void begin(const QString &workdir)
    {
        // The zero timer puts the script off to a later pass of the event loop, so the starter can
        // hand the session over before a signal is emitted. With `this` as its context the timer
        // is dropped if the session is destroyed first.
        QTimer::singleShot(0, this, [this, workdir] {
            if (m_script.onStart)
                m_script.onStart(workdir);
            if (m_script.reports) {
                // Stored before the signal, so a slot that asks sessionId() already gets the
                // reported identifier instead of the script's.
                m_reported = m_script.reports;
                Q_EMIT sessionIdKnown(*m_reported);
            }
            for (const QString &t : m_script.tails)
                if (m_onTail)
                    m_onTail(t);
            for (int i = 0; i < m_script.turns; ++i)
                emitTurnDone();
            // With turns = 0 and no hold the session ends by itself here. With turns = 1 it stays
            // live until finish(), kill() or end().
            if (m_script.turns == 0 && !m_script.hold)
                end();
        });
    }

    void send(const QString &text) override { sent << text; }
    QCoro::Task<void> finish() override
    {
        // Counted for a held session too, although the call then leaves it live; the test ends it
        // with end(), or with setHold(false) and another finish().
        finishCalls++;
        if (!m_script.hold)
            end();
        co_return;
    }
    void kill() override
    {
        killed = true;
        // Ends even a held session, with the error text for exit code -9 in place of the script's
        // outcome.
        end(exitCodeErrorText(-9));
    }
    QCoro::Task<void> killTree() override
    {
        kill();
        co_return;
    }
    std::optional<QString> sessionId() const override { return m_reported ? m_reported : m_script.sessionId; }

    // Ends the session with the script's outcome, or with `error`.
    void end(std::optional<QString> error = std::nullopt)
    {
        // Keeps the outcome single: a kill() after a finished session must not report a second
        // one.
        if (doneEvent())
            return;
        RunnerDoneEvent event;
        // An error passed in wins over the script's: with m_script.error "a", end("b") reports "b"
        // and no text, while end() reports "a" together with finalText.
        event.result.text = error ? QString() : m_script.finalText;
        event.result.sessionId = m_script.sessionId;
        event.error = error ? error : m_script.error;
        emitDone(event);
    }
    void turn() { emitTurnDone(); }
    void setHold(bool hold) { m_script.hold = hold; }

    QStringList sent;
    int finishCalls = 0;
    bool killed = false;

private:
    SessionScript m_script;
    std::function<void(const QString &)> m_onTail;
    std::optional<QString> m_reported;
};

struct StartCall {
    QString prompt;
    QString workdir;
    std::optional<QString> resume;
};

class FakeStarter {
public:
    std::deque<SessionScript> scripts;
    SessionScript fallback;
    std::vector<StartCall> calls;
    // The caller owns the sessions, so these are QPointers that turn null once a session is
    // destroyed.
    std::vector<QPointer<FakeSession>> sessions;
    // Thrown at the next start when set.
    std::optional<QString> startFailure;

    // The returned function captures this object by pointer, so the FakeStarter must outlive it
    // and must not move.
    SessionStarter starter()
    {
        return [this](AgentRunner &, QString prompt, QString workdir, std::function<void(const QString &)> onTail,
                      std::optional<QString> resume) -> QCoro::Task<std::unique_ptr<RunnerSession>> {
            // Recorded before the failure check, so a failed start adds to calls but not to
            // sessions.
            calls.push_back({prompt, workdir, resume});
            // The exchange clears the failure, so it hits one start, and the queued scripts stay
            // untouched for the next.
            if (startFailure)
                throw AgentError(*std::exchange(startFailure, std::nullopt));
            SessionScript script = fallback;
            // With two scripts queued, the first two starts take them in order and the third gets
            // the fallback.
            if (!scripts.empty()) {
                script = scripts.front();
                scripts.pop_front();
            }
            auto session = std::make_unique<FakeSession>(script, onTail);
            session->begin(workdir);
            sessions.emplace_back(session.get());
            co_return std::unique_ptr<RunnerSession>(std::move(session));
        };
    }

    // Null before the first start, and also when the latest session has been destroyed.
    FakeSession *last() const { return sessions.empty() ? nullptr : sessions.back().data(); }
};

class FileFetcher : public AttachmentFetcher {
public:
    std::map<QString, QString> files; // attachment id -> local path
    QCoro::Task<std::optional<QString>> localFile(AttachmentView attachment) override
    {
        const auto it = files.find(attachment.id);
        if (it == files.end())
            co_return std::nullopt;
        co_return it->second;
    }
};

// Runs git and fails the test when it fails; gives standard output trimmed.
inline QString git(const QString &dir, const QStringList &args)
{
    const GitOutcome outcome = orvane::test::runTask(runGit(args, dir));
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this function has to
    // return one; after a failure the caller goes on with whatever was printed.
    EXPECT_TRUE(outcome.ok()) << "git " << args.join(' ').toStdString() << ": " << outcome.err.toStdString();
    return outcome.out.trimmed();
}

// A bare origin and a clone of it with one commit on "main", the origin's
// HEAD recorded; `parent/<name>` and `parent/<name>.git`.
inline QString makeRepoWithOrigin(const QString &parent, const QString &name, bool recordHead = true,
                                  const QString &branch = QStringLiteral("main"))
{
    const QString bare = parent + QLatin1Char('/') + name + QStringLiteral(".git");
    const QString repo = parent + QLatin1Char('/') + name;
    QDir().mkpath(bare);
    git(bare, {"init", "-q", "--bare", "-b", branch});
    git(parent, {"clone", "-q", bare, repo});
    // A commit needs an identity; set in the repository, it does not depend on the settings of the
    // machine.
    git(repo, {"config", "user.email", "bot@example.com"});
    git(repo, {"config", "user.name", "Bot"});
    // The clone has no commit yet, so this just names the branch that the first commit will
    // create.
    git(repo, {"checkout", "-q", "-b", branch});
    orvane::test::writeFile(repo + QStringLiteral("/README.md"), "hello\n");
    git(repo, {"add", "README.md"});
    git(repo, {"commit", "-q", "-m", "Первый коммит"});
    git(repo, {"push", "-q", "origin", branch});
    // Has to follow the push, which creates the origin/<branch> reference that set-head points to.
    if (recordHead)
        git(repo, {"remote", "set-head", "origin", branch});
    return repo;
}

// Reads the "worktree <path>" lines; the prefix has 9 characters, so "worktree /tmp/r" gives
// "/tmp/r". Canonical paths resolve symbolic links, so compare them with canonical paths; a folder
// that is gone gives an empty string.
inline QStringList worktreeList(const QString &repo)
{
    QStringList out;
    for (const QString &line : git(repo, {"worktree", "list", "--porcelain"}).split('\n'))
        if (line.startsWith("worktree "))
            out << QDir(line.mid(9)).canonicalPath();
    return out;
}

struct DaemonFixture : McpReplicaFixture {
    QTemporaryDir botDir;
    QTemporaryDir workDir;
    QStringList logLines;
    std::vector<std::pair<QString, QString>> notifications;
    bool gateOpen = true;
    int gateAsks = 0;
    QDateTime clock = QDateTime(QDate(2026, 3, 2), QTime(9, 5), Qt::LocalTime);
    FakeStarter starter;
    std::shared_ptr<FileFetcher> fetcher = std::make_shared<FileFetcher>();
    std::unique_ptr<AgentRunner> runner;
    std::unique_ptr<Daemon> daemon;
    AgentConfig config;
    std::optional<QString> storedWatermark;
    std::optional<QString> persisted;
    std::vector<QString> fatalReasons;
    QString deviceId = QStringLiteral("dev-A");
    std::chrono::milliseconds pulseInterval{30000};

    void SetUp() override
    {
        McpReplicaFixture::SetUp();
        AgentProcess::setHostScope(botDir.path());
        config.server = QStringLiteral("https://tracker.example");
        config.runner = QStringLiteral("claude");
        config.workdir = workDir.path();
        runner = AgentRunner::byName(QStringLiteral("claude"), QString(), std::nullopt,
                                     orvane::test::agentStandinPath(), std::nullopt);
    }

    void TearDown() override
    {
        // The daemon is stopped and destroyed while the replica it listens to and the client it
        // uses still exist. A test that never started it, or stopped it itself, skips the stop.
        if (daemon && !daemon->stopped())
            runTask(daemon->stop());
        daemon.reset();
        McpReplicaFixture::TearDown();
    }

    // Values such as config, storedWatermark, deviceId and pulseInterval are copied here and must
    // be set before startDaemon(). The gate, the clock and the rules are read through `this` at
    // each call, so a test can change them while the daemon runs.
    DaemonInputs inputs()
    {
        DaemonInputs in;
        in.config = config;
        in.client = botClient.get();
        in.runner = runner.get();
        in.startSession = starter.starter();
        in.fetcher = fetcher;
        in.triggers.push_back(triggerOf(replica.get(), &Replica::changes));
        in.log = [this](const QString &line) { logLines << line; };
        in.fatal = [this](QString reason) -> QCoro::Task<void> {
            fatalReasons.push_back(reason);
            co_return;
        };
        in.storedWatermark = storedWatermark;
        in.persistWatermark = [this](const QString &w) { persisted = w; };
        in.deviceId = deviceId;
        in.runGate = [this]() -> QCoro::Task<bool> {
            ++gateAsks;
            co_return gateOpen;
        };
        in.botRules = [this] { return rulesText; };
        in.configPath = botDir.filePath(QStringLiteral("config.json"));
        in.notify = [this](const QString &title, const QString &body) { notifications.emplace_back(title, body); };
        in.clock = [this] { return clock; };
        in.pulseInterval = pulseInterval;
        in.stopLinkBase = QStringLiteral("https://orvane.example");
        return in;
    }

    void startDaemon()
    {
        daemon = std::make_unique<Daemon>(inputs());
        runTask(daemon->start());
        idle();
    }

    // Lets changes, sweeps, admissions and runs settle.
    void idle()
    {
        // One round can make work for the next: a comment added by a run is a replica change that
        // a later round delivers. The check on `daemon` allows a call before startDaemon().
        for (int i = 0; i < 4; ++i) {
            replica->deliverPendingChanges();
            QCoreApplication::processEvents();
            if (daemon)
                runTask(daemon->idle());
        }
    }

    QList<CommentView> comments(const QString &taskId) { return runTask(client->getTaskComments(taskId)); }
    QStringList messages(const QString &taskId)
    {
        QStringList out;
        for (const CommentView &c : comments(taskId))
            out << c.message;
        return out;
    }
    QString say(const QString &taskId, const QString &text) { return runTask(client->comment(taskId, text)); }
    // Matches a whole log line; loggedStart() is for lines whose end varies.
    bool logged(const QString &line) const { return logLines.contains(line); }
    bool loggedStart(const QString &prefix) const
    {
        for (const QString &l : logLines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
};

} // namespace orvane::test
