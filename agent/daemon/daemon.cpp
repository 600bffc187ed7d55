/*
 * Turns inbox messages and assignments into agent runs and posts the outcome as task comments. A
 * trigger passes through the sweep gate to sweep(), which fills the pending list; tryRun() admits
 * a task within the limits, admitted() settles the working directory, run() prepares files and
 * prompt, and driveSession() works with the agent. These coroutines share the daemon's maps and
 * counters, so steps that belong together stand between two waits, and the liveness flag is read
 * after waits. start() comes first, because it learns the identity that later steps compare
 * authors with; stop() ends sessions before waiting for runs.
 */
#include "agent/daemon/daemon.h"

#include "agent/agent_error.h"
#include "agent/daemon/run_texts.h"
#include "agent/daemon/worktree_manager.h"
#include "agent/mcp/mcp_tools.h"
#include "agent/runner/runner_patterns.h"
#include "_shared/sync/completion.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::agent {

namespace {

// The stored exception has to be thrown again to learn its type. The last handler covers
// exceptions that carry no text, DaemonGone among them.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

// Shortens an identifier for log lines: twelve characters become the first eight, and eight or
// fewer stay whole.
QString shortSession(const QString &id) { return id.size() > 8 ? id.left(8) : id; }

// Every coroutine of the daemon holds the daemon's lifetime token and checks
// it after each of its waits: when the daemon ended meanwhile (the bot was
// stopped, moved or restarted while a download or a git command took long),
// the coroutine leaves by this exception without touching the daemon again.
// It is not a std::exception, so the handlers that log a failure let it
// pass; the ones that catch everything check the token before they log.
struct DaemonGone {};

// Callers pass their own shared copy of the flag. It stays readable after the daemon is destroyed,
// which a member reached through `this` would not.
void stillAlive(const std::shared_ptr<bool> &alive)
{
    if (!*alive)
        throw DaemonGone();
}

// Starts `work` without waiting and completes `done` when it ends.
QCoro::Task<void> runThenComplete(std::function<QCoro::Task<void>()> work, std::shared_ptr<Completion> done)
{
    // The failure is dropped so that `done` completes either way; a waiter learns that the work
    // ended, not how it ended.
    try {
        co_await work();
    } catch (...) {
    }
    done->complete();
}

// Whether `work` ended within `limit`; it goes on by itself after that.
QCoro::Task<bool> completesWithin(std::function<QCoro::Task<void>()> work, std::chrono::milliseconds limit)
{
    // Two events can complete `either`: the end of the work or the timer. The result is then read
    // from `done`, so work that ends at 3 s under a 5 s limit gives true, and at the limit without
    // an end false. Work that finished before its first wait returns early, because its signal
    // fired before anyone was connected.
    auto done = std::make_shared<Completion>();
    runThenComplete(std::move(work), done);
    if (done->isCompleted())
        co_return true;
    auto either = std::make_shared<Completion>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(done.get(), &Completion::completed, either.get(), [either] { either->complete(); });
    QObject::connect(&timer, &QTimer::timeout, either.get(), [either] { either->complete(); });
    timer.start(limit);
    co_await Completion::wait(either);
    co_return done->isCompleted();
}

// lstat looks at the link itself; stat would follow it and report the target. A path that does not
// exist gives false.
bool isSymlink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Copies `source` to a new file `target`: never over an existing file, never
// through a symbolic link.
void copyNew(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw AgentError(in.errorString());
    // O_EXCL makes the existence check and the creation one step of the system, so a file that
    // appears in between makes the open fail instead of being overwritten.
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0)
        throw AgentError(QString::fromLocal8Bit(std::strerror(errno)));
    QFile out;
    // Once this open succeeds, QFile owns the descriptor and closes it on every way out,
    // exceptions included. Until then closing it is up to this function.
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw AgentError(out.errorString());
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        // An empty chunk alone may simply be the end of the file; together with an error state it
        // is a failed read, which would otherwise pass for a complete copy.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            throw AgentError(in.errorString());
        if (out.write(chunk) != chunk.size())
            throw AgentError(out.errorString());
    }
}

// "<working directory>/attachments/<key>": both levels real folders (not
// links) inside the working directory.
void makeAttachmentFolder(const QString &folder)
{
    // Links are looked for twice: before, so that mkpath does not create folders through one, and
    // after, because the path may have changed while the folders were made.
    const QString parent = QFileInfo(folder).absolutePath();
    if (isSymlink(parent) || isSymlink(folder))
        throw AgentError(QStringLiteral("каталог вложений — символическая ссылка: ") + folder);
    if (!QDir().mkpath(folder))
        throw AgentError(QStringLiteral("не создаётся каталог ") + folder);
    if (isSymlink(parent) || isSymlink(folder))
        throw AgentError(QStringLiteral("каталог вложений — символическая ссылка: ") + folder);
}

} // namespace

// What the pulse timer and the run share: the latest output, the text last sent, the progress
// comment's identifier (empty once it is deleted) and the stop link. It is held by shared_ptr
// because callbacks of the session keep it too.
struct Daemon::RunState {
    QString tail;
    QString lastText;
    std::optional<QString> progressId;
    QString link;
};

SessionStarter toolSessions()
{
    return [](AgentRunner &runner, QString prompt, QString workdir, std::function<void(const QString &)> onTail,
              std::optional<QString> resume) -> QCoro::Task<std::unique_ptr<RunnerSession>> {
        std::unique_ptr<RunnerSession> session =
            co_await runner.startSession(std::move(prompt), std::move(workdir), std::move(onTail), std::move(resume));
        co_return session;
    };
}

// Absent inputs get defaults before anything uses them: the platform's process table, the system
// clock and the runner's own sessions. The day is taken from the clock afterwards, so a clock
// passed in decides which day the budget counts for.
Daemon::Daemon(DaemonInputs inputs, QObject *parent)
    : QObject(parent), m_in(std::move(inputs)), m_client(*m_in.client),
      m_store(SessionStore::forConfig(m_in.configPath)), m_processes(AgentProcessRecord::forConfig(m_in.configPath)),
      m_table(m_in.processTable ? m_in.processTable : ProcessTable::platformDefault())
{
    if (!m_in.clock)
        m_in.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_in.startSession)
        m_in.startSession = toolSessions();
    m_day = now().toLocalTime().date();
    m_gateRetry.setSingleShot(true);
    connect(&m_gateRetry, &QTimer::timeout, this, [this] { gateOpened(); });
    m_sweeps = std::make_unique<SweepGate>([this] { return sweep(); });
    m_sweeps->setFailureHandler([this](std::exception_ptr e) { log(QStringLiteral("sweep: ") + errorText(e)); });
    m_store.setErrorSink([this](const QString &line) { log(line); });
    // The record follows every start and exit of an agent process, so a host
    // that dies leaves it for the next start whether or not the agent has
    // printed anything yet.
    if (m_in.runner) {
        std::weak_ptr<bool> alive = m_alive;
        m_in.runner->setPidsListener([this, alive] {
            const std::shared_ptr<bool> living = alive.lock();
            if (living && *living)
                recordProcesses();
        });
    }
}

// The flag is cleared first: completing the waits below can resume coroutines, and these must
// already see that the daemon is gone.
Daemon::~Daemon()
{
    *m_alive = false;
    for (const auto &c : m_subscriptions)
        QObject::disconnect(c);
    // Whoever still waits for the admissions or the catalogue (a stop that
    // gave up on them) ends now: a run that outlives the daemon never counts
    // itself out.
    if (m_admissionsDone)
        m_admissionsDone->complete();
    if (m_catalogDiscovery)
        m_catalogDiscovery->complete();
}

void Daemon::log(const QString &line) const
{
    if (m_in.log)
        m_in.log(line);
}

QDateTime Daemon::now() const { return m_in.clock(); }

QString Daemon::stopLinkOf(const QString &key) const
{
    return stopLink(m_in.stopLinkBase.value_or(trackerWebBaseUrl()), key);
}

// A key that does not parse gives none, which makes tryRun leave the task alone instead of
// throwing out of a sweep.
std::optional<QString> Daemon::projectOf(const QString &key) const
{
    try {
        return parseTaskKey(key).projectKey;
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

void Daemon::requestSweep()
{
    if (!m_stopped)
        m_sweeps->trigger();
}

// A key that is pending already keeps its place in the order and has only its time renewed, so a
// task with many messages does not lose its turn. The map and the order list change together here.
void Daemon::makePending(const QString &key)
{
    if (m_pending.find(key) == m_pending.end())
        m_pendingOrder.push_back(key);
    m_pending[key] = now();
}

QStringList Daemon::pendingKeys() const
{
    QStringList out;
    for (const QString &key : m_pendingOrder)
        out << key;
    return out;
}

QStringList Daemon::queued(const QString &key) const
{
    const auto it = m_queued.find(key);
    return it == m_queued.end() ? QStringList() : it->second;
}

QStringList Daemon::sentIn(const QString &key) const
{
    const auto it = m_sentIn.find(key);
    return it == m_sentIn.end() ? QStringList() : it->second;
}

bool Daemon::hasLiveSession(const QString &key) const { return sessionLive(key); }

int Daemon::projectRuns(const QString &projectKey) const
{
    const auto it = m_projectRuns.find(projectKey);
    return it == m_projectRuns.end() ? 0 : it->second;
}

// An entry stays in the map for a while after its session has ended, so presence is not enough; a
// session with a done event can take no more messages.
bool Daemon::sessionLive(const QString &key) const
{
    const auto it = m_sessions.find(key);
    return it != m_sessions.end() && it->second && !it->second->doneEvent();
}

void Daemon::notifyRun(const QString &key, const QString &text)
{
    if (m_in.notify)
        m_in.notify(QStringLiteral("orvane: ") + key, text);
}

// Called on each output and each process change, hence the early return when the pids are the same
// as last time.
void Daemon::recordProcesses()
{
    if (!m_in.runner)
        return;
    const std::vector<qint64> &pids = m_in.runner->pids();
    if (pids == m_lastPids)
        return;
    m_lastPids = pids;
    // With procfs the listing can be read at once, without a wait. Otherwise bare entries stand in
    // for it with an empty start time, because write() drops a pid that the listing does not hold.
    const auto *procfs = dynamic_cast<ProcfsProcessTable *>(m_table.get());
    if (procfs) {
        m_processes.write(pids, procfs->listNow());
        return;
    }
    std::vector<ProcessInfo> bare;
    for (const qint64 pid : pids)
        bare.push_back(ProcessInfo{pid, 0, pid, QString()});
    m_processes.write(pids, bare);
}

// Repeats an operation until it succeeds, the daemon stops or dies, or the server answers with a
// refusal or "not found", which repeating would not change. `label` names the operation in the
// log.
template <typename T>
QCoro::Task<T> Daemon::retry(QString label, std::function<QCoro::Task<T>()> operation)
{
    std::shared_ptr<bool> alive = m_alive;
    for (;;) {
        if (m_stopped)
            throw AgentError(QStringLiteral("демон остановлен"));
        std::exception_ptr failure;
        try {
            T value = co_await operation();
            stillAlive(alive);
            co_return value;
        } catch (const ForbiddenException &) {
            throw;
        } catch (const NotFoundException &) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        // Repeated outside the try block because the catch-all above also catches DaemonGone;
        // without this the loop would go on to log through a destroyed daemon.
        stillAlive(alive);
        const qint64 seconds = m_in.config.pollSeconds.count();
        log(QStringLiteral("%1: %2 — повторю через %3с").arg(label, errorText(failure), QString::number(seconds)));
        // A setting of 10 gives 10000 ms, and a negative one gives no pause.
        const auto pause = std::chrono::milliseconds(std::max<qint64>(seconds, 0) * 1000);
        co_await QCoro::sleepFor(pause);
        stillAlive(alive);
    }
}

// Deletes the progress comments that an interrupted run of this bot left in a task and hands back
// the others through `left`. The author check keeps a member's comment that looks like a progress
// text from being deleted.
QCoro::Task<void> Daemon::removePlaceholders(QString key, QString taskId, bool logEach, QList<CommentView> *left)
{
    std::shared_ptr<bool> alive = m_alive;
    QList<CommentView> comments = co_await m_client.getTaskComments(taskId);
    stillAlive(alive);
    QList<CommentView> kept;
    int removed = 0;
    for (const CommentView &c : comments) {
        if (c.author.id == m_agentId && !c.id.isEmpty() && isDraftPulseMessage(c.message)) {
            bool deleted = false;
            // A failed deletion is not passed on: tidying up must not keep a task from being
            // picked up. The comment is then left out of `left` too, so it cannot count as an
            // answer of the bot.
            try {
                co_await m_client.deleteComment(c.id);
                deleted = true;
            } catch (...) {
            }
            stillAlive(alive);
            if (deleted) {
                ++removed;
                if (logEach)
                    log(QStringLiteral("🧹 %1: убрал висячий черновик прогона").arg(key));
                continue;
            }
            // A placeholder that could not be deleted still counts as found.
            ++removed;
            continue;
        }
        kept.append(c);
    }
    Q_UNUSED(removed);
    if (left)
        *left = kept;
}

// The steps depend on their order: old processes are killed before new ones can start, the
// identity is known before comments are sorted by author, and the session store is loaded before a
// run can ask for it. Triggers are connected last, so no sweep runs alongside the recovery of
// earlier work.
QCoro::Task<void> Daemon::start()
{
    // Agents of an earlier life of this bot whose host died without stopping them.
    std::shared_ptr<bool> alive = m_alive;
    {
        const int stopped = co_await m_processes.stopLeftovers(*m_table);
        stillAlive(alive);
        if (stopped > 0)
            log(QStringLiteral("🧹 остановлено процессов агента прошлого запуска: %1").arg(stopped));
    }

    std::function<QCoro::Task<OrvaneUser>()> who = [this] { return m_client.whoami(); };
    const OrvaneUser me = co_await retry<OrvaneUser>(QStringLiteral("whoami"), who);
    stillAlive(alive);
    // A token without an owner belongs to a person, not an agent. Going on would leave nobody
    // whose messages count as the owner's.
    if (!me.ownerId || me.ownerId->isEmpty())
        throw AgentError(QStringLiteral("Токен не агентский: %1. Возьмите токен, выданный при создании агента.")
                             .arg(me.email));
    m_agentId = me.id;
    m_ownerId = *me.ownerId;

    std::function<QCoro::Task<QString>()> charter = [this] { return m_client.getCharter(); };
    m_charter = co_await retry<QString>(QStringLiteral("устав"), charter);
    stillAlive(alive);

    co_await m_store.load();
    stillAlive(alive);

    const QString runnerCommand = m_in.runner ? m_in.runner->executable() : QStringLiteral("—");
    const QString workdir = m_in.config.workdir.value_or(QStringLiteral("— не задан"));
    log(QStringLiteral("Агент %1 слушает %2 (сборка %3, раннер %4, workdir %5)")
            .arg(me.getNameOrEmail(), m_in.config.server, QString::fromLatin1(kBuildLabel), runnerCommand, workdir));
    if (m_in.config.runnerPath && !QFileInfo::exists(*m_in.config.runnerPath))
        log(QStringLiteral("⚠ Раннер не найден: %1 — раннер переставлен? Обновите runnerPath в config.json.")
                .arg(*m_in.config.runnerPath));

    m_watermark = m_in.storedWatermark.value_or(QStringLiteral("0"));

    // This first read covers the time the bot was away. It marks tasks as pending without queueing
    // texts, so prompt() later takes the messages from the comments.
    std::function<QCoro::Task<AgentInbox>()> readInbox = [this] { return m_client.getAgentInbox(m_watermark); };
    const AgentInbox inbox = co_await retry<AgentInbox>(QStringLiteral("инбокс"), readInbox);
    stillAlive(alive);
    if (!inbox.items.isEmpty()) {
        // Moved to the newest item at once, so the first sweep asks for what came after it and
        // does not handle the same messages again.
        m_watermark = inbox.items.last().id;
        if (m_in.persistWatermark)
            m_in.persistWatermark(m_watermark);
        std::vector<std::pair<QString, QString>> tasks; // key, task id
        std::set<QString> seen;
        for (const AgentInboxItem &item : inbox.items) {
            const std::optional<QString> key = checkedTaskKey(item.projectKey, item.projectOrder);
            // Several items of one task need one look at its comments: three messages in the same
            // task give one entry, in the place of the first.
            if (!key || !seen.insert(*key).second)
                continue;
            tasks.emplace_back(*key, item.taskId);
        }
        for (const auto &[key, taskId] : tasks) {
            QList<CommentView> left;
            try {
                co_await removePlaceholders(key, taskId, true, &left);
            } catch (const std::exception &e) {
                log(QStringLiteral("инбокс %1: %2").arg(key, QString::fromUtf8(e.what())));
                continue;
            }
            // Counted over the comments without placeholders. Zero means the task was answered
            // before the bot went away, and it stays out of the pending list.
            const qsizetype n = messagesSinceLastAnswer(left, m_agentId, m_ownerId).size();
            if (n > 0) {
                log(QStringLiteral("⏳ После простоя %1: ждёт ответа (%2 сообщ.)").arg(key).arg(n));
                makePending(key);
            }
        }
    }

    const QList<AgentAssignmentItem> interrupted = co_await m_client.getAgentInterrupted();
    stillAlive(alive);
    // Tasks that the server lists as interrupted. Those made pending by the inbox above are
    // skipped, since their placeholders have been dealt with and they will run anyway.
    for (const AgentAssignmentItem &item : interrupted) {
        const std::optional<QString> key = checkedTaskKey(item.projectKey, item.projectOrder);
        if (!key || m_pending.count(*key))
            continue;
        const QList<CommentView> before = co_await m_client.getTaskComments(item.taskId);
        stillAlive(alive);
        // Looked for before the deletion, because a leftover progress comment is the sign that a
        // run was really cut off; without one the task is not taken up.
        const bool hadPlaceholder = std::any_of(before.begin(), before.end(), [this](const CommentView &c) {
            return c.author.id == m_agentId && !c.id.isEmpty() && isDraftPulseMessage(c.message);
        });
        QList<CommentView> left;
        co_await removePlaceholders(*key, item.taskId, false, &left);
        stillAlive(alive);
        if (!hadPlaceholder)
            continue;
        const qsizetype n = messagesSinceLastAnswer(left, m_agentId, m_ownerId).size();
        QString line = QStringLiteral("↻ %1: прогон прерван рестартом — подхватываю").arg(*key);
        if (n > 0)
            line += QStringLiteral(" (%1 сообщ.)").arg(n);
        log(line);
        // Without this mark run() would see that the bot has written here, find no new message and
        // decline to start.
        m_resumable.insert(*key);
        makePending(*key);
    }

    std::weak_ptr<bool> weakAlive = m_alive;
    for (const Trigger &trigger : m_in.triggers) {
        if (!trigger)
            continue;
        // The callback holds the flag weakly and tests it, since a trigger may fire after the
        // daemon has stopped or gone.
        m_subscriptions.push_back(trigger(this, [this, weakAlive] {
            const std::shared_ptr<bool> living = weakAlive.lock();
            if (living && *living && !m_stopped)
                m_sweeps->trigger();
        }));
    }
    requestSweep();
}

// One pass: fetch the news, sort it into live sessions or the pending list, then try to start what
// is pending. A failed fetch is logged and left to a later sweep; a refused token stops the daemon
// for good.
QCoro::Task<void> Daemon::sweep()
{
    if (m_stopped)
        co_return;
    std::shared_ptr<bool> alive = m_alive;
    std::optional<QString> refused;
    try {
        const AgentInbox inbox = co_await m_client.getAgentInbox(m_watermark);
        stillAlive(alive);
        for (const AgentInboxItem &item : inbox.items) {
            // Moved before the key is checked, so an item with an unusable key is passed over and
            // does not come up again in the next sweep.
            m_watermark = item.id;
            const std::optional<QString> key = checkedTaskKey(item.projectKey, item.projectOrder);
            if (!key) {
                log(QStringLiteral("инбокс: сообщение задачи без годного ключа пропущено (%1-%2)")
                        .arg(item.projectKey.left(32))
                        .arg(item.projectOrder));
                continue;
            }
            // A message for a task whose agent is at work goes straight into that session;
            // otherwise it is queued and the task becomes pending for a run of its own.
            if (sessionLive(*key)) {
                log(QStringLiteral("➡ %1: досылка в идущий прогон — %2").arg(*key, firstLine(item.message)));
                QStringList copies;
                const auto folder = m_runAttachments.find(*key);
                if (folder != m_runAttachments.end()) {
                    std::shared_ptr<RunAttachments> target = folder->second;
                    copies = co_await materialize(target, item.attachments);
                    stillAlive(alive);
                }
                QString text = kSendIntoSessionPrefix + item.message;
                if (!copies.isEmpty())
                    text += QStringLiteral("\n\nНовые вложения (положены в каталог прогона):\n") +
                            copies.join(QLatin1Char('\n'));
                // The session may have ended while the attachments were copied.
                const auto session = m_sessions.find(*key);
                if (session != m_sessions.end() && session->second && !session->second->doneEvent()) {
                    session->second->send(text);
                    // Noted until the next completed turn clears it. If the run ends before such a
                    // turn, run() puts these messages back into the queue.
                    m_sentIn[*key].append(item.message);
                } else {
                    makePending(*key);
                    m_queued[*key].append(item.message);
                }
            } else {
                makePending(*key);
                m_queued[*key].append(item.message);
            }
            // Messages written on this very device raise no notification, as their author is
            // sitting in front of it.
            if (m_in.config.notify && item.device != m_in.deviceId)
                notifyRun(*key, item.taskTitle + QStringLiteral(": ") + item.message);
        }
        // Stored once after the whole batch, and not at all for an empty one, which saves a write
        // on most quiet sweeps.
        if (!inbox.items.isEmpty() && m_in.persistWatermark)
            m_in.persistWatermark(m_watermark);
        for (const AgentAssignmentItem &a : inbox.assignments) {
            const std::optional<QString> key = checkedTaskKey(a.projectKey, a.projectOrder);
            // An assignment starts a task once: m_started remembers it after its run has ended, so
            // an item that the server still lists does not start it again. A new message still
            // does, through the loop above.
            if (!key || m_pending.count(*key) || m_running.count(*key) || m_started.count(*key))
                continue;
            log(QStringLiteral("✉ Назначена %1: %2").arg(*key, a.taskTitle));
            makePending(*key);
        }
    } catch (const ForbiddenException &e) {
        m_stopped = true;
        refused = QStringLiteral("Сервер отклонил токен агента: ") + e.message();
    } catch (const std::exception &e) {
        log(QStringLiteral("sweep: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Kept for after the handler because C++ does not allow co_await inside a catch block.
    if (refused) {
        if (m_in.fatal) {
            const QString reason = *refused;
            co_await m_in.fatal(reason);
        }
        co_return;
    }
    // A copy, because tryRun runs until its first wait before it returns and takes admitted keys
    // out of m_pendingOrder, which would break iteration over the original.
    const std::vector<QString> keys = m_pendingOrder;
    for (const QString &key : keys)
        tryRun(key); // not awaited: admissions run on by themselves
}

// Takes one pending task through its whole life: limits, gate, run and the return of its slot. A
// task that is turned away by a limit stays pending, and a later sweep tries it again.
QCoro::Task<void> Daemon::tryRun(QString key)
{
    if (m_stopped || m_retiring || m_running.count(key) || !m_pending.count(key))
        co_return;
    const std::optional<QString> project = projectOf(key);
    if (!project)
        co_return;
    if (m_gateClosed)
        co_return; // waits for the gate's retry
    // With one slot, a second task of the project waits until the first run gives the slot back
    // and asks for a sweep. Without the setting, projects have no limit.
    if (m_in.config.projectSlots && projectRuns(*project) >= *m_in.config.projectSlots)
        co_return;
    // The budget follows the local calendar day: the first attempt after midnight resets the
    // count. With a budget of 100 the 101st attempt of the day is refused here and its task stays
    // pending.
    const QDate today = now().toLocalTime().date();
    if (today != m_day) {
        m_day = today;
        m_runsToday = 0;
    }
    if (m_runsToday >= m_in.config.dailyRunBudget) {
        log(QStringLiteral("Дневной бюджет прогонов исчерпан — %1 не запускается").arg(key));
        co_return;
    }
    // Admission: every check above and these counts in one step.
    const bool wasStarted = m_started.count(key) > 0;
    m_running.insert(key);
    m_started.insert(key);
    m_projectRuns[*project] += 1;
    m_runsToday += 1;
    m_pending.erase(key);
    m_pendingOrder.erase(std::remove(m_pendingOrder.begin(), m_pendingOrder.end(), key), m_pendingOrder.end());
    ++m_admissions;
    // One completion serves all admissions that overlap: it is made when the first begins and
    // completes when the count falls back to zero. A finished one cannot be reused, so the next
    // group gets a new one.
    if (!m_admissionsDone || m_admissionsDone->isCompleted())
        m_admissionsDone = std::make_shared<Completion>();
    std::shared_ptr<Completion> admissionsDone = m_admissionsDone;
    std::shared_ptr<bool> alive = m_alive;

    bool open = true;
    // The gate is asked after the counts were taken, since it may wait and other tasks are
    // admitted meanwhile. A gate that throws counts as closed.
    if (m_in.runGate) {
        try {
            open = co_await m_in.runGate();
        } catch (...) {
            open = false;
        }
    }
    if (!*alive)
        co_return;
    if (!open) {
        log(QStringLiteral("Гейт запуска закрыт (хост перегрет) — %1 ждёт следующего свипа").arg(key));
        // Takes back all that the admission counted, the day's budget included, since no run took
        // place. The started mark goes only if this attempt set it; an earlier run's mark must
        // stay.
        m_running.erase(key);
        if (!wasStarted)
            m_started.erase(key);
        if (--m_projectRuns[*project] <= 0)
            m_projectRuns.erase(*project);
        m_runsToday -= 1;
        // Back in its place among the pending tasks; tried again when the
        // gate opens or after the pause, not at every sweep.
        makePending(key);
        m_gateClosed = true;
        // At least one second, so a poll setting of zero does not turn a closed gate into a tight
        // loop.
        m_gateRetry.start(std::chrono::milliseconds(std::max<qint64>(m_in.config.pollSeconds.count(), 1) * 1000));
        if (--m_admissions == 0)
            admissionsDone->complete();
        requestSweep();
        co_return;
    }
    // admitted() handles failures of the run itself, so the clean-up below is reached whether the
    // run went well or not. The day's count is not given back: a failed run has used its share.
    co_await admitted(key);
    if (!*alive)
        co_return;
    m_running.erase(key);
    // A stop the run never met does not carry over to the task's next run.
    m_ownerStopped.erase(key);
    if (--m_projectRuns[*project] <= 0)
        m_projectRuns.erase(*project);
    if (--m_admissions == 0)
        admissionsDone->complete();
    Q_EMIT admissionEnded(key);
    // A slot is free now, and the run may have put its own task back into the pending list.
    requestSweep();
}

// Decides whether there is a place to work in, and reports what goes wrong outside run()'s own
// handling as a comment in the task.
QCoro::Task<void> Daemon::admitted(QString key)
{
    std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        const std::optional<QString> &workdir = m_in.config.workdir;
        // A workdir deleted since the catalog was made is not made again by
        // the run: the catalog goes (a new one is made when the folder is
        // back) and the task hears that the folder is missing.
        const bool missing = workdir && !QFileInfo(*workdir).isDir();
        if (missing)
            m_catalog.reset();
        QList<RepoCandidate> found;
        if (!missing && !m_retiring) {
            found = co_await catalog();
            stillAlive(alive);
        }
        if (m_retiring) {
            // The bot is being deleted: nothing starts any more.
        } else if (!missing && (!found.isEmpty() || (workdir && QFileInfo(*workdir).isDir()))) {
            // An empty catalogue is enough as long as the folder exists: the agent then works on
            // plain files without a repository.
            co_await run(key, found);
        } else {
            // Reached with a folder that is missing or not configured. The task learns the reason,
            // since a line in the log would not reach the person who assigned it.
            const TaskView task = co_await taskByKey(key);
            stillAlive(alive);
            const QString state = workdir ? *workdir + QStringLiteral(" не существует") : QStringLiteral("не задан");
            const QString text = QStringLiteral("Демон: workdir %1. Задайте каталог в конфиге (поле workdir) — "
                                                "git-репозиторий, каталог с ними или просто рабочие файлы. Задача "
                                                "не запущена.")
                                     .arg(state);
            co_await m_client.comment(task.taskId(), text);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The catch-all above also takes DaemonGone, so the flag is tested before the log or the
    // client is touched.
    if (!failure || !*alive)
        co_return;
    const QString error = errorText(failure);
    log(QStringLiteral("run ") + key + QStringLiteral(": ") + error);
    // The report is a last effort. If the server cannot be reached either, the log line above
    // remains and the admission still ends in order.
    try {
        const TaskView task = co_await taskByKey(key);
        stillAlive(alive);
        const QString text = QStringLiteral("Прогон упал с ошибкой:\n\n```\n") + error + QStringLiteral("\n```");
        co_await m_client.comment(task.taskId(), text);
    } catch (...) {
    }
}

QCoro::Task<TaskView> Daemon::taskByKey(QString key)
{
    const TaskKey parsed = parseTaskKey(key);
    const QString projectKey = parsed.projectKey;
    const qint64 number = parsed.number.value_or(0);
    TaskView task = co_await m_client.getTaskByKey(projectKey, number);
    co_return task;
}

// Finds the repositories once and keeps the list until admitted() drops it. Runs that ask while
// the search is going on wait for it instead of scanning the same folder again.
QCoro::Task<QList<RepoCandidate>> Daemon::catalog()
{
    std::shared_ptr<bool> alive = m_alive;
    for (;;) {
        if (m_catalog) {
            QList<RepoCandidate> cached = *m_catalog;
            co_return cached;
        }
        if (m_catalogDiscovery && !m_catalogDiscovery->isCompleted()) {
            // The local copy keeps the completion alive during the wait. A waiter that wakes to
            // find no catalogue, because the search failed, goes on to search for itself.
            std::shared_ptr<Completion> pending = m_catalogDiscovery;
            co_await Completion::wait(pending);
            stillAlive(alive);
            if (m_catalog)
                continue;
        }
        auto discovery = std::make_shared<Completion>();
        m_catalogDiscovery = discovery;
        try {
            QList<RepoCandidate> found;
            if (m_in.config.workdir)
                found = co_await discoverRepos(*m_in.config.workdir);
            stillAlive(alive);
            if (m_in.config.workdir)
                log(catalogLogLine(*m_in.config.workdir, found));
            else
                log(catalogLogLine(QStringLiteral("— не задан"), found));
            m_catalog = found;
            discovery->complete();
            co_return found;
        } catch (...) {
            // Completed on failure too; otherwise the runs waiting for this search would hang
            // until the daemon ends.
            discovery->complete();
            throw;
        }
    }
}

QCoro::Task<void> Daemon::postQuietly(QString taskId, QString text)
{
    try {
        co_await m_client.comment(taskId, text);
    } catch (...) {
    }
}

QCoro::Task<void> Daemon::deleteQuietly(QString commentId)
{
    try {
        co_await m_client.deleteComment(commentId);
    } catch (...) {
    }
}

// Copies attachments into the run's folder and gives one prompt line for each that is there. One
// that cannot be fetched or copied is left out, and the run goes on without it.
QCoro::Task<QStringList> Daemon::materialize(std::shared_ptr<RunAttachments> target, QList<AttachmentView> attachments)
{
    std::shared_ptr<bool> alive = m_alive;
    QStringList lines;
    if (attachments.isEmpty())
        co_return lines;
    // Starts from the names on disk, hidden ones included, so a copy gets a different name from
    // files already lying there. A linked folder is not listed; makeAttachmentFolder refuses it
    // below.
    std::set<QString> names;
    if (!isSymlink(target->folder))
        for (const QString &name : QDir(target->folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            names.insert(name);
    for (const AttachmentView &attachment : attachments) {
        // An attachment copied earlier in this run is not copied again; its line from then is
        // returned, so the agent hears the same path.
        const auto known = target->lines.find(attachment.id);
        if (known != target->lines.end()) {
            lines << known->second;
            continue;
        }
        const QString baseName = attachmentBaseName(attachment.originalFileName);
        try {
            std::optional<QString> local;
            if (m_in.fetcher)
                local = co_await m_in.fetcher->localFile(attachment);
            stillAlive(alive);
            if (!local)
                continue;
            makeAttachmentFolder(target->folder);
            // Names taken meanwhile (by the agent or the user) are never overwritten.
            for (const QString &name : QDir(target->folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
                names.insert(name);
            QString chosen = deduplicateName(names, baseName);
            QString path = target->folder + QLatin1Char('/') + chosen;
            for (int tries = 0; QFileInfo::exists(path) || isSymlink(path); ++tries) {
                if (tries > 1000)
                    throw AgentError(QStringLiteral("нет свободного имени"));
                chosen = deduplicateName(names, baseName);
                path = target->folder + QLatin1Char('/') + chosen;
            }
            copyNew(*local, path);
            // The size reported with the attachment is preferred; without one the finished copy is
            // measured.
            const qint64 size = attachment.size.value_or(QFileInfo(path).size());
            const QString line = QStringLiteral("- ") + path + QStringLiteral(" (") + humanSize(size) +
                                 QLatin1Char(')');
            target->lines[attachment.id] = line;
            // The list of what this run put there. run() removes exactly these files at the end
            // and leaves others in the folder alone.
            target->copies.push_back(path);
            lines << line;
        } catch (const std::exception &e) {
            log(QStringLiteral("вложение %1: %2 — пропускаю").arg(baseName, QString::fromUtf8(e.what())));
        }
    }
    co_return lines;
}

// Gathers what the agent is told at the start: context card, neighbouring tasks, new messages,
// rules, charter and the task itself. The comments are read anew here, as some may have come in
// while the worktree was made.
QCoro::Task<QString> Daemon::prompt(TaskView task, QString key, QString workspace, QStringList attachmentLines)
{
    std::shared_ptr<bool> alive = m_alive;
    const QString taskId = task.taskId();
    const QList<CommentView> comments = co_await m_client.getTaskComments(taskId);
    stillAlive(alive);
    PromptParts parts;
    // The first context card in comment order is used, and later ones are ignored.
    for (const CommentView &c : comments)
        if (c.message.startsWith(kContextCardMarker)) {
            parts.card = contextCardBodyOf(c.message);
            break;
        }
    const QString projectKey = projectOf(key).value_or(QString());
    const std::optional<qint64> budget = m_in.config.initialProjectContextTokens;
    const std::optional<QString> excluded = taskId;
    parts.neighbours = co_await m_client.getProjectContext(projectKey, budget, excluded);
    stillAlive(alive);
    // The queue is moved into the prompt and erased in the same step. Left in place, driveSession
    // would send the same messages to the agent a second time. No entry means none, and the new
    // messages then have to come from the comments.
    std::optional<QStringList> queued;
    const auto q = m_queued.find(key);
    if (q != m_queued.end()) {
        queued = q->second;
        m_queued.erase(q);
    }
    parts.messages = renderNewMessages(queued, comments, m_agentId, m_ownerId);
    parts.rules = m_in.botRules ? m_in.botRules() : std::nullopt;
    parts.charter = m_charter;
    parts.key = key;
    parts.title = task.title;
    parts.description = task.description;
    parts.attachmentLines = attachmentLines;
    parts.workspace = workspace;
    parts.assignee = task.performerId && *task.performerId == m_agentId;
    co_return buildPrompt(parts);
}

// One run from the progress comment to the final reply. The success path tidies up inside the try
// block; each failure, including an error reported by the session, is caught there and handled
// once below, where waiting is allowed again.
QCoro::Task<void> Daemon::run(QString key, QList<RepoCandidate> catalogList)
{
    std::shared_ptr<bool> alive = m_alive;
    TaskView task = co_await taskByKey(key);
    stillAlive(alive);
    const QString taskId = task.taskId();
    QList<CommentView> comments = co_await m_client.getTaskComments(taskId);
    stillAlive(alive);
    // The mark is used up by this run; it is erased whether or not it turns out to be needed.
    const bool resumable = m_resumable.erase(key) > 0;
    const bool botWrote = std::any_of(comments.begin(), comments.end(),
                                      [this](const CommentView &c) { return c.author.id == m_agentId; });
    const auto q = m_queued.find(key);
    const std::optional<QStringList> queuedNow =
        q == m_queued.end() ? std::nullopt : std::optional<QStringList>(q->second);
    const bool hasNew = !renderNewMessages(queuedNow, comments, m_agentId, m_ownerId).isEmpty();
    // A task the bot has written in needs a new message or an interrupted run to start again. A
    // fresh assignment, where the bot has no comment yet, starts even without any message.
    if (botWrote && !resumable && !hasNew) {
        log(QStringLiteral("◦ %1: неотвеченных сообщений нет — прогон не запускаю").arg(key));
        co_return;
    }
    log(QStringLiteral("▶ Прогон %1: %2").arg(key, task.title));

    auto state = std::make_shared<RunState>();
    state->link = stopLinkOf(key);
    state->lastText = pulseTick(now(), QString(), state->link);
    const QString firstText = state->lastText;
    // The progress comment also marks where the run began: answers are later recognised by an
    // identifier that sorts after this one. If posting it fails, the exception leaves to
    // admitted() and no agent is started.
    state->progressId = co_await m_client.comment(taskId, firstText);
    if (!*alive)
        co_return;

    QTimer pulseTimer;
    pulseTimer.setInterval(m_in.pulseInterval);
    // True while an edit is on its way. It keeps edits from overlapping, so an older text cannot
    // land after a newer one, and the clean-up waits for it.
    auto editing = std::make_shared<bool>(false);
    // The timer lives in this frame, which may outlast the daemon.
    QObject::connect(&pulseTimer, &QTimer::timeout, &pulseTimer, [this, state, alive, editing] {
        if (!*alive || *editing || !state->progressId)
            return;
        const QString text = pulseTick(now(), state->tail, state->link);
        if (text == state->lastText)
            return;
        // Set before the edit is sent. A failed edit is therefore not repeated with the same text;
        // the next different text brings the comment up to date.
        state->lastText = text;
        *editing = true;
        auto edit = [](LocalOrvane &client, QString id, QString body, std::shared_ptr<bool> busy) -> QCoro::Task<void> {
            try {
                co_await client.editComment(id, body);
            } catch (...) {
            }
            *busy = false;
        };
        edit(m_client, *state->progressId, text, editing);
    });
    pulseTimer.start();

    const QString lowerKey = key.toLower();
    QString workingDir;
    std::function<QCoro::Task<bool>()> releaseStep;
    // After a failure: the worktree of the run goes when it holds nothing.
    std::function<QCoro::Task<bool>()> failedRelease;
    std::shared_ptr<RunAttachments> attachments;
    std::exception_ptr failure;
    try {
        const QString workdir = m_in.config.workdir.value_or(QString());
        QString workspace;
        // Three layouts: a workdir that is a repository gets a worktree for this task; one that
        // holds repositories gets the folder "runs/<key>" for the agent's worktrees; plain files
        // are worked on directly, with nothing to release.
        if (!workdir.isEmpty() && isGitRepo(workdir)) {
            auto manager = std::make_shared<WorktreeManager>(workdir);
            workingDir = co_await manager->prepare(key);
            stillAlive(alive);
            workspace = worktreeWorkspace(workingDir, lowerKey);
            releaseStep = [manager, key] { return manager->release(key); };
            failedRelease = [dir = manager->runDir(key)] { return WorktreeManager::releaseUntouched(dir); };
        } else {
            workingDir = workdir;
            QString runDir;
            if (!catalogList.isEmpty()) {
                QDir().mkpath(workdir + QStringLiteral("/runs"));
                runDir = workdir + QStringLiteral("/runs/") + lowerKey;
                releaseStep = [runDir] { return WorktreeManager::releaseAt(runDir); };
                failedRelease = [runDir] { return WorktreeManager::releaseUntouched(runDir); };
            } else {
                releaseStep = []() -> QCoro::Task<bool> { co_return true; };
            }
            workspace = workspaceSection(workdir, catalogList, runDir, lowerKey);
        }

        // Attachments of the task and of all its comments go into one folder under the lower-case
        // key, so that tasks sharing a plain workdir keep theirs apart.
        attachments = std::make_shared<RunAttachments>();
        attachments->folder = workingDir + QStringLiteral("/attachments/") + lowerKey;
        QList<AttachmentView> all = task.attachments;
        for (const CommentView &c : comments)
            all += c.attachments;
        const QStringList lines = co_await materialize(attachments, all);
        stillAlive(alive);
        // From here on sweep() can find the folder and add the files of messages that arrive
        // during the run.
        m_runAttachments[key] = attachments;

        const QString text = co_await prompt(task, key, workspace, lines);
        stillAlive(alive);
        std::function<void(const QString &)> onTail = [state](const QString &tail) { state->tail = tail; };
        const RunnerDoneEvent event = co_await driveSession(key, text, workingDir, onTail);
        if (!*alive)
            co_return;
        // The identifier is stored before the error is looked at, so a failed run can be continued
        // in the same session later.
        if (event.result.sessionId && !event.result.sessionId->isEmpty())
            m_store.put(key, *event.result.sessionId);
        // Thrown so that an error reported by the session takes the same way as any other failure.
        if (event.error)
            throw AgentError(*event.error);

        // Only the copies go: a file the user (or the agent) put there stays.
        for (const QString &copy : attachments->copies)
            QFile::remove(copy);
        // rmdir removes empty folders only, so a file left by the agent or the user keeps its
        // folder, and the parent stays while another task has files there.
        QDir().rmdir(attachments->folder);
        QDir().rmdir(QFileInfo(attachments->folder).absolutePath());
        const bool clean = co_await releaseStep();
        stillAlive(alive);
        log(QStringLiteral("✔ %1 завершён").arg(key) +
            (clean ? QString() : QStringLiteral(", worktree оставлен (есть незакоммиченное)")));
        const QString finalText = event.result.text.trimmed();
        if (!finalText.isEmpty())
            log(QStringLiteral("  итог: ") + firstLine(finalText));

        const QList<CommentView> after = co_await m_client.getTaskComments(taskId);
        stillAlive(alive);
        const QString progressId = state->progressId.value_or(QString());
        // The agent may have answered by itself during the run. A comment of the bot later than
        // the progress comment counts as such an answer; a context card does not.
        const bool answered = std::any_of(after.begin(), after.end(), [&](const CommentView &c) {
            return c.author.id == m_agentId && c.id > progressId && !isContextCardMessage(c.message);
        });
        // finalReply is told whether the agent has answered already. If it gives no text and there
        // was no answer, a warning is posted, so the task does not fall silent.
        const std::optional<QString> reply = finalReply(event.result.text, answered);
        if (reply)
            co_await m_client.comment(taskId, *reply);
        else if (!answered)
            co_await m_client.comment(taskId, kEmptyAnswerWarning);
        stillAlive(alive);
        pulseTimer.stop();
        // An edit under way lands before the deletion, never after it.
        while (*editing) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            stillAlive(alive);
        }
        co_await m_client.deleteComment(progressId);
        stillAlive(alive);
        // Emptied so that the failure path below does not delete the comment a second time if a
        // later step throws.
        state->progressId.reset();

        // What is left here was sent after the last completed turn, so the agent may not have
        // acted on it. It goes back to the queue; the key still counts as running, and the sweep
        // at the end of tryRun starts the new run.
        const auto sent = m_sentIn.find(key);
        if (sent != m_sentIn.end()) {
            const QStringList tail = sent->second;
            m_sentIn.erase(sent);
            if (!tail.isEmpty()) {
                m_queued[key] += tail;
                makePending(key);
                log(QStringLiteral("↩ %1: %2 досланных без хода после них — хвост в очередь, подниму прогон заново")
                        .arg(key)
                        .arg(tail.size()));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    pulseTimer.stop();
    if (!*alive)
        co_return;
    m_runAttachments.erase(key);
    if (!failure)
        co_return;

    const QString error = errorText(failure);
    // The progress comment is left in place on purpose: at the next start it is the sign by which
    // start() recognises the interrupted run and takes it up again.
    if (m_stopped) {
        log(QStringLiteral("run ") + key + QStringLiteral(": остановлен вместе с демоном — оставлен для подхвата при старте"));
        co_return;
    }
    // Erasing tells in one step whether the owner stopped this run and uses the mark up. A stop is
    // reported as such, not as a failure with an error text.
    if (m_ownerStopped.erase(key)) {
        log(QStringLiteral("run ") + key + QStringLiteral(": ") + kOwnerStopText);
        co_await postQuietly(taskId, kOwnerStopText);
        if (!*alive)
            co_return;
    } else {
        log(QStringLiteral("run ") + key + QStringLiteral(": ") + error);
        const QString text = QStringLiteral("⚠ Прогон упал с ошибкой:\n\n```\n") + error + QStringLiteral("\n```");
        co_await postQuietly(taskId, text);
        if (!*alive)
            co_return;
    }
    // An edit that arrived after the deletion would fail or show the progress text again, so the
    // edit is waited for before the comment goes.
    while (*editing) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!*alive)
            co_return;
    }
    if (state->progressId) {
        const QString id = *state->progressId;
        co_await deleteQuietly(id);
        if (!*alive)
            co_return;
    }
    // A worktree with no change and no commit of its own holds nothing to
    // look at, and would keep the task's branch checked out: it goes (the
    // copies of the attachments first, they are the run's own).  One with
    // changes or commits stays for inspection.
    if (failedRelease) {
        if (attachments) {
            for (const QString &copy : attachments->copies)
                QFile::remove(copy);
            QDir().rmdir(attachments->folder);
            QDir().rmdir(QFileInfo(attachments->folder).absolutePath());
        }
        // The answer is true when the worktree was removed. The copies had to go first, since they
        // would count as content of an otherwise untouched worktree.
        const bool gone = co_await failedRelease();
        if (!*alive)
            co_return;
        if (gone)
            log(QStringLiteral("🧹 %1: worktree прогона убран — в нём ничего не сделано").arg(key));
    }
}

// Runs the agent until its session ends and gives the final event. Errors come back inside the
// event where possible, so run() can store the session identifier before it treats the error.
QCoro::Task<RunnerDoneEvent> Daemon::driveSession(QString key, QString promptText, QString workingDir,
                                                  std::function<void(const QString &)> onTail)
{
    std::shared_ptr<bool> alive = m_alive;
    std::optional<QString> stored = m_store[key];
    if (stored)
        log(QStringLiteral("↻ %1: продолжаю сессию %2").arg(key, shortSession(*stored)));
    if (!m_in.startSession)
        throw AgentError(QStringLiteral("раннер не умеет запускать сессии"));
    std::function<void(const QString &)> tailAndRecord = [this, onTail, alive](const QString &tail) {
        if (onTail)
            onTail(tail);
        if (*alive)
            recordProcesses();
    };
    // At most two passes: the first may resume a stored session, the second starts cold. Both
    // reasons for repeating need `resume`, which is none on the second pass.
    for (int attempt = 0;; ++attempt) {
        if (m_stopped) {
            RunnerDoneEvent gone;
            gone.result.sessionId = stored;
            gone.error = QStringLiteral("демон остановлен");
            co_return gone;
        }
        // Catches a stop pressed while the worktree or the prompt was being prepared, when there
        // was no session to kill yet.
        if (m_ownerStopped.count(key)) {
            RunnerDoneEvent stop;
            stop.result.sessionId = stored;
            stop.error = kOwnerStopText;
            co_return stop;
        }
        const std::optional<QString> resume = attempt == 0 ? stored : std::nullopt;
        std::unique_ptr<RunnerSession> started =
            co_await m_in.startSession(*m_in.runner, promptText, workingDir, tailAndRecord, resume);
        std::shared_ptr<RunnerSession> session(std::move(started));
        // Starting the tool may take long, and the daemon may have stopped meanwhile. The new
        // session is not in m_sessions yet, so stop() could not see it, and it has to be ended
        // here.
        if (!*alive || m_stopped) {
            session->kill();
            RunnerDoneEvent gone;
            gone.result.sessionId = session->sessionId();
            gone.error = QStringLiteral("демон остановлен");
            co_return gone;
        }
        recordProcesses();
        // The same for an owner's stop that came during the start: stopRun found no session and
        // left only its mark.
        if (m_ownerStopped.count(key)) {
            session->kill();
            RunnerDoneEvent stop;
            stop.result.sessionId = session->sessionId();
            stop.error = kOwnerStopText;
            co_return stop;
        }
        // From this point sweep() sends new messages into the session, and stopRun() and stop()
        // can reach it.
        m_sessions[key] = session;
        // The identifier is kept as soon as the tool reports it (now, or
        // later while it works), so a run cut off by a crash resumes it.
        // What was stored before is put back when the session ends naming
        // none (the tool's own failure before any turn).
        const std::optional<QString> before = m_store[key];
        auto keepId = [this, key](const QString &id) {
            if (!id.isEmpty() && m_store[key] != id)
                m_store.put(key, id);
        };
        const QMetaObject::Connection idListener =
            QObject::connect(session.get(), &RunnerSession::sessionIdKnown, session.get(),
                             [keepId, alive](const QString &id) {
                                 if (*alive)
                                     keepId(id);
                             });
        // The identifier may have been known before the listener was connected, so it is also
        // asked for once directly.
        if (const std::optional<QString> id = session->sessionId())
            keepId(*id);
        // Messages that came in after prompt() emptied the queue and before the session was
        // registered. Without this they would wait until the run had ended.
        const auto q = m_queued.find(key);
        if (q != m_queued.end()) {
            const QStringList messages = q->second;
            m_queued.erase(q);
            for (const QString &message : messages) {
                log(QStringLiteral("➡ %1: досылка очереди в идущий прогон — %2").arg(key, firstLine(message)));
                session->send(kSendIntoSessionPrefix + message);
            }
        }
        // Shared with the listener. After the session it tells a resume that failed before any
        // work (zero turns) from a failure later on.
        auto turns = std::make_shared<int>(0);
        RunnerSession *raw = session.get();
        // The session can outlive the daemon (its driver waits on it): the
        // daemon's flag, not the flag's owner, says whether it still lives.
        const QMetaObject::Connection listener =
            QObject::connect(raw, &RunnerSession::turnDone, raw, [this, key, turns, raw, alive] {
                ++*turns;
                if (!*alive)
                    return;
                // A completed turn means the agent has had the messages sent so far, so they need
                // not be queued again if the run ends now.
                m_sentIn.erase(key);
                recordProcesses();
                const auto queuedNow = m_queued.find(key);
                // With nothing waiting, the session is asked to finish; otherwise it would stay
                // open for more input and session->done() would not return.
                if (queuedNow == m_queued.end() || queuedNow->second.isEmpty()) {
                    // The QPointer becomes null if the session is deleted before the coroutine
                    // looks at it. The call is not awaited, since a slot cannot wait.
                    auto finishing = [](QPointer<RunnerSession> s) -> QCoro::Task<void> {
                        if (!s)
                            co_return;
                        try {
                            co_await s->finish();
                        } catch (...) {
                        }
                    };
                    finishing(QPointer<RunnerSession>(raw));
                }
            });
        RunnerDoneEvent event;
        // An exception from the session is turned into an error event, so the bookkeeping below
        // runs in this case too.
        try {
            event = co_await session->done();
        } catch (const std::exception &e) {
            event.error = QString::fromUtf8(e.what());
        }
        QObject::disconnect(listener);
        QObject::disconnect(idListener);
        if (!*alive)
            co_return event;
        // A session that ends without naming itself leaves no trace in the store: the earlier
        // identifier returns, or, if there was none, the entry goes.
        if (!event.result.sessionId || event.result.sessionId->isEmpty()) {
            if (before && m_store[key] != before)
                m_store.put(key, *before);
            else if (!before && m_store[key])
                m_store.remove(key);
        }
        // The entry is removed only if it is still this session; stop() may have taken the map's
        // content away in the meantime.
        const auto live = m_sessions.find(key);
        if (live != m_sessions.end() && live->second == session)
            m_sessions.erase(live);
        recordProcesses();
        // An agent that killed its own keeper left what it started running
        // outside any tree: ended now, not at the bot's next start.
        if (dynamic_cast<ProcfsProcessTable *>(m_table.get())) {
            const std::shared_ptr<ProcessTable> table = m_table;
            const int stray = co_await AgentProcessRecord::stopStrays(*table);
            if (!*alive)
                co_return event;
            if (stray > 0)
                log(QStringLiteral("🧹 остановлено процессов агента, ушедших от своего сторожа: %1").arg(stray));
        }
        // A stored session that fails before its first turn is taken as not resumable, and the
        // same prompt starts a new one. After one turn or more the error is returned, as a repeat
        // could do work twice.
        if (event.error && *turns == 0 && resume && !m_stopped) {
            log(QStringLiteral("↻ %1: сессия %2 не возобновилась (%3) — холодный старт")
                    .arg(key, shortSession(*resume), *event.error));
            continue;
        }
        // Here the tool reports no error, but its answer says that the context window is full. The
        // stored identifier is removed first, so later runs do not resume the same full session.
        if (resume && !event.error && contextWindowPattern().match(event.result.text).hasMatch()) {
            log(QStringLiteral("↻ %1: сессия %2 исчерпала контекстное окно — холодный старт")
                    .arg(key, shortSession(*resume)));
            m_store.remove(key);
            continue;
        }
        co_return event;
    }
}

// The mark is set even when no session is live yet; driveSession checks it before and after
// starting one. A task that is not running is ignored, so a late press does not mark its next run.
void Daemon::stopRun(const QString &key)
{
    if (!m_running.count(key))
        return;
    m_ownerStopped.insert(key);
    const auto it = m_sessions.find(key);
    if (it != m_sessions.end() && it->second && !it->second->doneEvent())
        it->second->kill();
    log(QStringLiteral("⏹ %1: прогон остановлен владельцем (кнопка run_stop)").arg(key));
}

// For a bot that is being deleted: nothing new is admitted, running tasks are stopped like by
// their owner, and their admissions get a limited time to end. The daemon itself is not stopped by
// this; stop() is a separate call.
QCoro::Task<void> Daemon::retire()
{
    if (m_stopped)
        co_return;
    m_retiring = true;
    m_pending.clear();
    m_pendingOrder.clear();
    // A copy of the keys, so that the loop does not depend on m_running staying unchanged while
    // sessions are killed.
    const std::vector<QString> keys(m_running.begin(), m_running.end());
    for (const QString &key : keys) {
        m_ownerStopped.insert(key);
        const auto it = m_sessions.find(key);
        if (it != m_sessions.end() && it->second && !it->second->doneEvent())
            it->second->kill();
        log(QStringLiteral("⏹ %1: прогон остановлен — бот удаляется").arg(key));
    }
    if (m_admissions > 0 && m_admissionsDone) {
        std::shared_ptr<Completion> admissions = m_admissionsDone;
        std::function<QCoro::Task<void>()> wait = [admissions] { return Completion::wait(admissions); };
        // The result is not used: after the limit the retirement goes on even if a run is still
        // closing down.
        co_await completesWithin(wait, m_in.admissionsWait);
    }
}

// Called by the retry timer. Clearing the flag lets the sweep admit again, and the first admitted
// task then asks the gate itself.
void Daemon::gateOpened()
{
    m_gateRetry.stop();
    if (!m_gateClosed)
        return;
    m_gateClosed = false;
    requestSweep();
}

// Sets the flag before the first wait, so runs that wake during the stop already see it and leave
// their tasks to be resumed. Sessions are ended before the admissions are waited for, because an
// admission ends only after its session does.
QCoro::Task<void> Daemon::stop()
{
    m_stopped = true;
    m_gateRetry.stop();
    // A tool still being brought up stops coming up now, instead of coming
    // up after its bot is gone (beside a restarted one).
    if (m_in.runner)
        m_in.runner->cancelStarts();
    for (const auto &c : m_subscriptions)
        QObject::disconnect(c);
    m_subscriptions.clear();
    // Taken out of the member first, because ending runs erase from m_sessions while this function
    // waits.
    std::map<QString, std::shared_ptr<RunnerSession>> sessions;
    sessions.swap(m_sessions);
    std::vector<std::shared_ptr<Completion>> kills;
    for (auto &[key, session] : sessions) {
        if (!session)
            continue;
        std::shared_ptr<RunnerSession> held = session;
        auto done = std::make_shared<Completion>();
        std::function<QCoro::Task<void>()> kill = [held]() -> QCoro::Task<void> {
            std::function<QCoro::Task<void>()> tree = [held] { return held->killTree(); };
            // All kills are started before any is waited for, so several sessions share about five
            // seconds instead of taking five each.
            co_await completesWithin(tree, std::chrono::seconds(5));
        };
        runThenComplete(kill, done);
        kills.push_back(done);
    }
    for (const auto &done : kills)
        co_await Completion::wait(done);
    // The runs see the daemon's stop as their sessions end.
    if (m_admissions > 0 && m_admissionsDone) {
        std::shared_ptr<Completion> admissions = m_admissionsDone;
        std::function<QCoro::Task<void>()> wait = [admissions] { return Completion::wait(admissions); };
        co_await completesWithin(wait, m_in.admissionsWait);
    }
    // A sweep may still be waiting for the server. It gets five seconds, so a slow answer cannot
    // hold up the stop.
    if (m_sweeps->running()) {
        std::function<QCoro::Task<void>()> wait = [this] { return m_sweeps->idle(); };
        co_await completesWithin(wait, std::chrono::seconds(5));
    }
    // Brings the record in line with the processes that are left; if none is, its file is removed.
    recordProcesses();
}

// Quiet means no sweep and no admission beyond those with a live session. Two admissions with one
// live session are not settled: the other is still preparing or closing down.
bool Daemon::settled() const
{
    if (m_sweeps->running())
        return false;
    int live = 0;
    for (const auto &[key, session] : m_sessions)
        if (session && !session->doneEvent())
            ++live;
    return m_admissions <= live;
}

// Waits for three settled looks in a row, since between two steps the state can seem quiet for a
// moment. The wait is bounded: 6000 rounds of 5 ms are at least 30 seconds, after which it returns
// even if unsettled.
QCoro::Task<void> Daemon::idle()
{
    int calm = 0;
    std::shared_ptr<bool> alive = m_alive;
    for (int i = 0; i < 6000 && calm < 3; ++i) {
        calm = settled() ? calm + 1 : 0;
        const std::chrono::milliseconds pause(calm == 0 ? 5 : 1);
        co_await QCoro::sleepFor(pause);
        if (!*alive)
            co_return;
    }
}

} // namespace orvane::agent

namespace orvane::agent {

// Gives the handler for stop commands from other devices. The daemons are asked for at each
// command and not captured, so bots started or removed later are taken into account.
DeviceCmdHandlers runStopHandlers(std::function<std::vector<QPointer<Daemon>>()> daemons)
{
    DeviceCmdHandlers handlers;
    handlers[device_cmd_kind::runStop] = [daemons](DeviceCmdRow command) -> QCoro::Task<void> {
        // The payload is text from outside this process; one that is no task key is ignored
        // without an error.
        const std::optional<QString> key = checkedTaskKey(command.payload.trimmed());
        if (!key)
            co_return;
        // Each daemon gets the key, and those not running the task ignore it. The QPointer is
        // tested because a daemon may have been deleted since the list was made.
        for (const QPointer<Daemon> &daemon : daemons())
            if (daemon)
                daemon->stopRun(*key);
        co_return;
    };
    return handlers;
}

} // namespace orvane::agent
