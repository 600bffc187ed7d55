/*
 * Decides whether a quit may go ahead. shouldTerminate asks the application for its run count over
 * the channel, has the user confirm when the count is above zero, and then lets KeepAwakeUndo
 * restore the sleep setting. KeepAwakeUndo first reads the settings through its runner and starts
 * a second command only when they show sleep disabled. By default that runner is runProcess, which
 * turns each failure into an empty optional, so its callers handle one kind of "no answer". The
 * guard can be destroyed while a coroutine is suspended, which is why shouldTerminate checks a
 * QPointer after waiting.
 */
#include "host/quit_guard.h"

#include "app/utils/uncaught.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <memory>

#include <signal.h>
#include <unistd.h>

namespace orvane::host {

// The parameters are taken by value because the coroutine's frame must own them across its
// suspensions; references could outlive the caller's temporaries.
QCoro::Task<std::optional<QString>> runProcess(QString program, QStringList arguments,
                                               std::chrono::milliseconds limit)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // A command that tries to read input gets end-of-file at once instead of waiting for someone
    // to type.
    process->setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so a command that overstays is stopped with
    // whatever it started.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    // A program that is not there fails at once, not after the wait below.
    if (!QFileInfo(program).isExecutable())
        co_return std::nullopt;
    auto coro = qCoro(*process);
    const bool started = co_await coro.start(QIODevice::ReadWrite, std::chrono::seconds(5));
    if (!started)
        co_return std::nullopt;
    // QProcess reads both pipes from the event loop while we wait.
    const bool finished = co_await coro.waitForFinished(limit);
    if (!finished) {
        // A negative pid addresses the whole group made by setpgid: for pid 4200 the signal goes
        // to group 4200. The check matters because pid 0 would become kill(0, ...), which signals
        // this program's own group.
        if (process->processId() > 0)
            ::kill(-pid_t(process->processId()), SIGKILL);
        process->kill();
        // Gives the killed process time to be reaped here without blocking the event loop; the
        // QProcess destructor would otherwise block until it has ended.
        co_await coro.waitForFinished(std::chrono::seconds(2));
        co_return std::nullopt;
    }
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        co_return std::nullopt;
    const QByteArray out = process->readAllStandardOutput();
    process->readAllStandardError();
    // Stateless makes a sequence cut off at the end of the output an error, rather than a rest
    // kept for a next chunk.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a lazy proxy, so the explicit QString type is what runs the conversion
    // before hasError is asked.
    QString text = decode(out);
    if (decode.hasError())
        co_return std::nullopt;
    co_return text;
}

KeepAwakeUndo::KeepAwakeUndo(Options options) : m_options(std::move(options))
{
    // A std::function cannot carry a default argument, so the lambda is what applies runProcess's
    // 10 second limit.
    if (!m_options.run)
        m_options.run = [](QString program, QStringList args) { return runProcess(program, args); };
}

bool KeepAwakeUndo::sleepDisabled(const QString &pmsetOutput)
{
    static const QRegularExpression pattern(QStringLiteral("SleepDisabled\\s+1"));
    return pattern.match(pmsetOutput).hasMatch();
}

QCoro::Task<void> KeepAwakeUndo::run(QuitReason reason)
{
    if (reason != QuitReason::user)
        co_return;
    if (!m_options.setByThisProgram || !m_options.setByThisProgram())
        co_return;
    // Named before the co_await (g++ 12 and temporaries of awaited calls).
    const QString pmset = QStringLiteral("/usr/bin/pmset");
    QStringList show;
    show << QStringLiteral("-g");
    const std::optional<QString> settings = co_await m_options.run(pmset, show);
    if (!settings || !sleepDisabled(*settings))
        co_return;
    const QString sudo = QStringLiteral("/usr/bin/sudo");
    QStringList undo;
    // With -n sudo fails instead of prompting for a password. The result is ignored, so a refusal
    // does not stop the quit.
    undo << QStringLiteral("-n") << pmset << QStringLiteral("-a") << QStringLiteral("disablesleep")
         << QStringLiteral("0");
    co_await m_options.run(sudo, undo);
}

QuitGuard::QuitGuard(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {}

QString QuitGuard::questionTitle(qint64 runs) { return QStringLiteral("Идут прогоны агентов: ") + QString::number(runs); }

QString QuitGuard::questionText()
{
    // Interrupted runs are taken up again at the next start, so the answers
    // are late, not lost.
    return QStringLiteral("При выходе из orvane прогоны будут прерваны — боты ответят на эти задачи при следующем запуске.");
}

QString QuitGuard::quitAnywayLabel() { return QStringLiteral("Всё равно выйти"); }

QString QuitGuard::cancelLabel() { return QStringLiteral("Отмена"); }

QCoro::Task<void> QuitGuard::undo(QuitReason reason)
{
    if (m_options.undo)
        co_await m_options.undo->run(reason);
}

namespace {

// The answer of one call, delivered by a signal so it can be awaited with a
// time limit while the call itself runs on.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    std::optional<ChannelReply> reply;
signals:
    void answered();
};

} // namespace

QCoro::Task<bool> QuitGuard::shouldTerminate(QuitReason reason)
{
    QPointer<QuitGuard> self(this);
    QPointer<MethodChannel> channel = m_channel;
    if (!channel) {
        co_await undo(reason);
        co_return true;
    }
    // This coroutine alone owns the answer; the launched call holds a weak pointer. After the time
    // limit the call may still finish, finds nothing to lock and drops its reply.
    auto pending = std::make_shared<PendingAnswer>();
    std::weak_ptr<PendingAnswer> weak = pending;
    orvane::launch([](QPointer<MethodChannel> channel, std::weak_ptr<PendingAnswer> weak) -> QCoro::Task<void> {
        if (!channel)
            co_return;
        ChannelReply reply = co_await channel->callApp(QStringLiteral("activeRunCount"));
        if (auto target = weak.lock()) {
            target->reply = reply;
            emit target->answered();
        }
    }(channel, weak));
    // The reply may already have arrived while launch ran. Its signal is then past, and waiting
    // for it would use up the whole limit.
    if (!pending->reply)
        co_await qCoro(pending.get(), &PendingAnswer::answered, m_options.answerLimit);
    // A guard destroyed during the wait counts as leave to quit, without question or undo, since
    // its members are gone.
    if (!self)
        co_return true;
    // No reply in time and a reply without an integer both give nullopt, and the question is
    // skipped just as for a count of 0.
    const std::optional<qint64> runs = pending->reply ? pending->reply->integer() : std::nullopt;
    if (runs && *runs > 0 && m_options.confirm) {
        const bool quit = co_await m_options.confirm(*runs);
        if (!self)
            co_return quit;
        if (!quit)
            co_return false;
    }
    co_await undo(reason);
    co_return true;
}

} // namespace orvane::host

#include "quit_guard.moc"
