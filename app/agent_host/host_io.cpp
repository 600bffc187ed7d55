/*
 * Runs outside commands and turns their results into answers about the bots and agent tools on
 * this computer. Tool detection, model listing and the folder dialogs all go through one process
 * runner, which reports failure in its outcome rather than by throwing, so each caller decides
 * what a failed start, a timeout or a bad exit code means. Tool detection first takes the login
 * shell's PATH, then asks that shell for each tool, then tries folders by hand. Configuration
 * edits read the whole JSON object, change a few keys and write it back. The end-to-end check
 * starts a real tool session, asks one question and reduces every ending to a yes or no with text.
 */
#include "app/agent_host/host_io.h"

#include "_shared/base_url.h"
#include "agent/agent_error.h"
#include "agent/agent_paths.h"
#include "agent/mcp/mcp_setup.h"
#include "agent/runner/agent_runner.h"
#include "agent/runner/runner_session.h"
#include "agent/session_store.h"
#include "app/local/launch.h"
#include "support/json.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace orvane::agent_host {

namespace {

// A failed check's text with the tool's first error line: in place of the
// bare exit code's tail (which may be cut mid-word), after another failure,
// or alone when the tool gave neither an answer nor an error.
QString withToolsWords(const QString &failure, const QString &toolLine)
{
    // Nothing to add when the tool said nothing, or when its line is already part of the failure;
    // otherwise the user would read it twice.
    if (toolLine.isEmpty() || failure.contains(toolLine))
        return failure;
    if (failure.trimmed().isEmpty())
        return toolLine;
    // Built from the text made for code 0 with its last character dropped, so the pattern follows
    // any rewording of that text. It fits only while the wording puts the code last; `-?\d+` then
    // takes a code of any length, also a negative one.
    static const QRegularExpression exitCode(QStringLiteral("^") + QRegularExpression::escape(agent::exitCodeErrorText(0).chopped(1)) +
                                             QStringLiteral("-?\\d+"));
    const QRegularExpressionMatch exited = exitCode.match(failure);
    // Only the matched start, up to and including the code, is kept; whatever followed it gives
    // way to the tool's line.
    if (exited.hasMatch())
        return exited.captured(0) + QStringLiteral(": ") + toolLine;
    return failure + QLatin1Char('\n') + toolLine;
}

} // namespace

using agent::AgentError;

// Arguments are taken by value because the coroutine suspends and a caller's temporaries may be
// gone when it resumes. Read the outcome in order: `started` false means only `error` is set;
// `timedOut` means `exitCode` is still -1 and the output is left out; otherwise `exitCode`, `out`
// and `err` hold.
QCoro::Task<CommandOutcome> runCommand(QString program, QStringList args, QProcessEnvironment env,
                                       std::chrono::milliseconds limit)
{
    CommandOutcome outcome;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments(args);
    // A program that cannot start fails at once (the exec error comes back
    // through the fork's pipe), so this wait is short.
    process.start();
    if (!process.waitForStarted(10000)) {
        outcome.error = process.errorString();
        co_return outcome;
    }
    outcome.started = true;
    // With its input closed, a tool that reads standard input sees the end of it at once instead
    // of waiting there until the limit.
    process.closeWriteChannel();
    auto qprocess = qCoro(process);
    const bool finished = co_await qprocess.waitForFinished(limit);
    if (!finished) {
        outcome.timedOut = true;
        // Dividing by a floating 1000 keeps fractions: 30000 ms reads "30 s", 1500 ms reads "1.5
        // s".
        outcome.error = QStringLiteral("timed out after %1 s").arg(limit.count() / 1000.0);
        process.kill();
        // Gives the killed process up to 2 s to end, so that the QProcess is not destroyed while
        // its child still runs.
        process.waitForFinished(2000);
        co_return outcome;
    }
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    // After a crash the exit code has no meaning, so -1 stands in and the reason goes to `error`.
    // `started` stays true and `timedOut` false, so callers see this as a non-zero exit.
    if (process.exitStatus() == QProcess::CrashExit) {
        outcome.exitCode = -1;
        outcome.error = process.errorString();
    } else {
        outcome.exitCode = process.exitCode();
    }
    co_return outcome;
}

// Goes on to the next dialog only when a program could not be started. Once a dialog was shown its
// result is final, so cancelling the first does not open the second.
QCoro::Task<std::optional<QString>> DialogFolderChooser::choose()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const std::vector<std::pair<QString, QStringList>> dialogs{
        {QStringLiteral("zenity"), {QStringLiteral("--file-selection"), QStringLiteral("--directory")}},
        {QStringLiteral("kdialog"), {QStringLiteral("--getexistingdirectory"), QDir::homePath()}}};
    for (const auto &[program, args] : dialogs) {
        // A person may leave the dialog open for long, hence a limit of a day; running into it
        // leaves `exitCode` at -1 and counts as a cancel below.
        CommandOutcome outcome = co_await runCommand(program, args, env, std::chrono::hours(24));
        if (!outcome.started)
            continue;
        if (outcome.exitCode != 0)
            co_return std::nullopt;
        co_return outcome.out.trimmed();
    }
    co_return std::nullopt;
}

HostIo::HostIo(Options options) : m_options(std::move(options))
{
    // The shell is settled once here; the later methods use `m_options.shell` without checking it
    // for being empty.
    if (m_options.shell.isEmpty()) {
        const QString shell = qEnvironmentVariable("SHELL");
        m_options.shell = shell.isEmpty() ? QStringLiteral("/bin/sh") : shell;
    }
}

// Asks for a one-word reply without tools, to keep the check short. The reply's wording is not
// compared: verifyBotEndToEnd accepts any text that is not blank.
QString HostIo::verifyQuestion()
{
    return QStringLiteral("Это тестовая проверка настройки. Ответь одним словом: готово. Инструменты не используй.");
}

// Both streams are joined because a tool may print its version, or its complaint, on either.
// Silence on both gives an empty string, which the detection tests for.
QString HostIo::versionText(const CommandOutcome &outcome) { return (outcome.out + QLatin1Char(' ') + outcome.err).trimmed(); }

std::vector<agent::MacBot> HostIo::localMacBots() const
{
    std::vector<agent::MacBot> bots;
    QStringList paths;
    // A failure to list the configurations gives an empty list, the same as having no bots.
    try {
        paths = agent::namedAgentConfigs();
    } catch (...) {
        return bots;
    }
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Each file has its own try, so one broken configuration, whether it parses to none or
        // throws, drops that bot alone.
        try {
            if (std::optional<agent::MacBot> bot = agent::MacBot::parse(path, file.readAll()))
                bots.push_back(*bot);
        } catch (...) {
        }
    }
    return bots;
}

// A missing log is normal for a bot that has not run and gives an empty text; a log that exists
// but cannot be opened throws.
QString HostIo::macBotLogTail(const QString &configPath, int lines) const
{
    QFile file(QFileInfo(configPath).dir().filePath(QStringLiteral("agent.log")));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw AgentError(QStringLiteral("не удалось прочитать лог: ") + file.errorString());
    QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // A file ending in a newline splits into one extra empty piece, which would otherwise use up
    // one of the requested lines.
    if (!all.isEmpty() && all.back().isEmpty())
        all.removeLast();
    // With 100 lines and 40 asked for, `from` is 60; with 10 lines, 10 - 40 is raised to 0 and the
    // whole log is shown. A negative `lines` counts as 0 and gives an empty text.
    const qsizetype from = std::max<qsizetype>(0, all.size() - std::max(0, lines));
    return all.mid(from).join(QLatin1Char('\n'));
}

std::optional<agent::CodexMcp> HostIo::macBotCodexMcp(const QString &configPath) const
{
    QFile file(QFileInfo(configPath).dir().filePath(QStringLiteral("codex-mcp.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most the first 1 MiB is read, so an oversized file reaches the parser cut short.
    return agent::parseCodexMcp(file.read(1024 * 1024));
}

namespace {

// A bot's configuration file as a JSON object; a missing file or one that is
// not an object fails.
Json readBotConfigObject(const QString &configPath)
{
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly))
        throw AgentError(QStringLiteral("нет файла конфигурации: ") + configPath);
    Json object = parseJson(file.readAll());
    file.close();
    if (!object.is_object())
        throw AgentError(QStringLiteral("конфигурация — не JSON-объект: ") + configPath);
    return object;
}

} // namespace

// Keys not named here survive, since the stored object is edited and not rebuilt. The
// configuration is written before the session is cleared, so a write that throws leaves the old
// configuration together with its session.
void HostIo::updateMacBotConfig(const QString &configPath, const Update &update) const
{
    Json object = readBotConfigObject(configPath);
    // A stored session belongs to the folder and the tool it was made in.
    auto text = [&](const char *key) {
        const auto it = object.find(key);
        return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                                     : QString();
    };
    // A configuration without a runner means "claude", so saving "claude" into it for the first
    // time is not a change of tool and keeps the session.
    const QString oldRunner = text("runner").isEmpty() ? QStringLiteral("claude") : text("runner");
    // Must be worked out before the assignments below overwrite the old values. A change of model
    // or provider alone does not count as a move.
    const bool moved = oldRunner != update.runner.trimmed() || text("workdir") != update.workdir.trimmed();
    object["runner"] = update.runner.toStdString();
    const std::vector<std::pair<const char *, QString>> texts{{"runnerPath", update.runnerPath},
                                                              {"model", update.model},
                                                              {"provider", update.provider},
                                                              {"workdir", update.workdir}};
    // A blank field removes its key, so "not set" has one form in the file: no key, rather than an
    // empty string.
    for (const auto &[key, value] : texts) {
        const QString trimmed = value.trimmed();
        if (trimmed.isEmpty())
            object.erase(key);
        else
            object[key] = trimmed.toStdString();
    }
    // Three cases: a reset removes the key and wins over a given number, a number without a reset
    // replaces it, and neither leaves the stored value as it was.
    if (update.resetContextTokens)
        object.erase("initialProjectContextTokens");
    else if (update.initialProjectContextTokens)
        object["initialProjectContextTokens"] = *update.initialProjectContextTokens;
    agent::writeBotConfigFile(configPath, object);
    if (moved) {
        agent::SessionStore sessions = agent::SessionStore::forConfig(configPath);
        if (QFileInfo::exists(sessions.path()))
            sessions.clear();
    }
}

void HostIo::renameMacBot(const QString &configPath, const QString &name) const
{
    Json object = readBotConfigObject(configPath);
    // Runner and folder stay the same, so the stored session is left in place, unlike in
    // updateMacBotConfig.
    object["name"] = name.trimmed().toStdString();
    agent::writeBotConfigFile(configPath, object);
}

bool HostIo::deleteMacBot(const QString &configPath) const
{
    // Both paths are made canonical so that they compare as plain strings. For agents directory A,
    // the configuration A/bot/config.json allows deleting A/bot; A/config.json gives A itself and
    // A/x/y/config.json gives A/x/y, and both are refused. A link in A to a folder elsewhere
    // resolves to that folder and is refused too.
    const QString agents = QFileInfo(agent::agentsDir()).canonicalFilePath();
    const QString folder = QFileInfo(QFileInfo(configPath).absolutePath()).canonicalFilePath();
    // canonicalFilePath() returns an empty string for a path that does not exist, so a folder
    // already gone ends here with false.
    if (agents.isEmpty() || folder.isEmpty())
        return false;
    // Only a folder directly inside the agents directory, links resolved.
    if (QFileInfo(folder).absolutePath() != agents || folder == agents)
        return false;
    return QDir(folder).removeRecursively();
}

std::vector<agent::MacBot> HostIo::botsUsingProvider(const QString &providerId) const
{
    std::vector<agent::MacBot> out;
    // The configurations are read from disk again on every call, so the answer reflects the files
    // as they are now; unreadable ones are passed over.
    for (const agent::MacBot &bot : localMacBots())
        if (bot.provider == providerId)
            out.push_back(bot);
    return out;
}

QCoro::Task<std::optional<QString>> HostIo::pickDirectory()
{
    // The default dialog lives in the coroutine's frame, so it stays valid while the choice is
    // awaited. A chooser from the options is not owned here and must outlive the call.
    DialogFolderChooser dialog;
    FolderChooser *chooser = m_options.chooser ? m_options.chooser : &dialog;
    std::optional<QString> chosen = co_await chooser->choose();
    if (!chosen)
        co_return std::nullopt;
    QString path = chosen->trimmed();
    // Dialogs may differ in whether they end a folder with a slash; "/home/u/" and "/home/u" both
    // come out as "/home/u".
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    co_return path;
}

// Throws only when the shell cannot be started. A shell that ran but printed nothing, or timed
// out, falls back to this program's own PATH and then to a fixed list, so the result is not empty.
QCoro::Task<QString> HostIo::loginShellPath()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList args{QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("echo $PATH")};
    CommandOutcome outcome = co_await runCommand(m_options.shell, args, env, m_options.versionLimit);
    if (!outcome.started)
        throw AgentError(QStringLiteral("login shell не запустился (") + outcome.error + QStringLiteral(")"));
    const QString path = outcome.out.trimmed();
    if (!path.isEmpty())
        co_return path;
    const QString own = env.value(QStringLiteral("PATH"));
    co_return own.isEmpty() ? QStringLiteral("/usr/local/bin:/usr/bin:/bin") : own;
}

// This program's environment with only PATH replaced by the login shell's, so tools are tried with
// the folders the user's terminal would have.
QCoro::Task<QProcessEnvironment> HostIo::runnerEnv()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString path = co_await loginShellPath();
    env.insert(QStringLiteral("PATH"), path);
    co_return env;
}

// `name` becomes part of the shell script as it is, so it must be a plain tool name; detectRunner
// passes on one of three fixed ones. Returns the shell's answer without running it, while a file
// found by folder must first answer `--version`. Each failed step is told to `report`.
QCoro::Task<std::optional<QString>> HostIo::whichViaLoginShell(QString name,
                                                                std::function<void(const QString &)> report)
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QStringList args{QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("which ") + name};
    CommandOutcome outcome = co_await runCommand(m_options.shell, args, system, m_options.versionLimit);
    const QString found = outcome.out.trimmed();
    // An answer without a slash, such as the bare name of a shell function, is not a path that
    // could be started, so the folder search goes on.
    if (outcome.started && outcome.exitCode == 0 && !found.isEmpty() && found.contains(QLatin1Char('/')))
        co_return found;
    if (outcome.started)
        report(name + QStringLiteral(": «which» через ") + m_options.shell + QStringLiteral(" ничего не нашёл"));
    else
        report(name + QStringLiteral(": login shell не запустился (") + outcome.error + QStringLiteral(")"));
    // Then the usual folders, and the folders of the PATH the program was
    // started with (a terminal's, where the login shell's differs).
    QStringList folders = m_options.fallbackFolders;
    for (const QString &folder : system.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A relative PATH entry is skipped because its meaning depends on the working directory; a
        // folder already listed is not tried twice.
        if (!folders.contains(folder) && QDir::isAbsolutePath(folder))
            folders << folder;
    }
    for (const QString &folder : folders) {
        const QString file = folder + QLatin1Char('/') + name;
        if (!QFileInfo(file).isFile())
            continue;
        QProcessEnvironment env = system;
        // The tool's own folder goes first, so a script started through `env` finds an interpreter
        // installed beside it even when this program's PATH lacks that folder.
        env.insert(QStringLiteral("PATH"), folder + QLatin1Char(':') + system.value(QStringLiteral("PATH")));
        const QStringList version{QStringLiteral("--version")};
        CommandOutcome ran = co_await runCommand(file, version, env, m_options.versionLimit);
        // The search continues after a copy that does not start or hangs, as a later folder may
        // hold a working one.
        if (!ran.started || ran.timedOut) {
            report(name + QStringLiteral(": найден в ") + folder +
                   QStringLiteral(", но спавн из приложения не удался — проверь «Конфиденциальность → Инструменты "
                                  "разработчика» (") +
                   ran.error + QStringLiteral(")"));
            continue;
        }
        // Any output is enough even with a non-zero code; detectRunner applies the same rule when
        // it runs the file again.
        if (ran.exitCode == 0 || !versionText(ran).isEmpty())
            co_return file;
        report(name + QStringLiteral(": найден в ") + folder + QStringLiteral(", но не запускается (код ") +
               QString::number(ran.exitCode) + QStringLiteral(")"));
    }
    co_return std::nullopt;
}

QCoro::Task<DetectedRunners> HostIo::detectRunnersDetailed(RunnerProgress progress)
{
    // Awaited before any search begins, so a login shell that cannot start makes the whole
    // detection throw.
    const QProcessEnvironment env = co_await runnerEnv();
    // The tools are looked for side by side (each start of a tool takes
    // seconds); the result keeps their order and their notes.
    std::vector<QCoro::Task<DetectedRunners>> looking;
    // A QCoro task starts running when it is created, so all three searches are under way before
    // the first is awaited. Awaiting inside this loop would run them one after another.
    for (const QString &name : {QStringLiteral("opencode"), QStringLiteral("claude"), QStringLiteral("codex")})
        looking.push_back(detectRunnerReporting(name, env, progress));
    DetectedRunners result;
    // Awaiting in creation order fixes the order of the result, whichever search ends first.
    for (QCoro::Task<DetectedRunners> &task : looking) {
        DetectedRunners one = co_await std::move(task);
        result.found.insert(result.found.end(), one.found.begin(), one.found.end());
        result.notes << one.notes;
    }
    co_return result;
}

QCoro::Task<DetectedRunners> HostIo::detectRunnerReporting(QString name, QProcessEnvironment env,
                                                           RunnerProgress progress)
{
    QCoro::Task<DetectedRunners> detecting = detectRunner(name, env);
    DetectedRunners one = co_await std::move(detecting);
    // Called here, and not after the collecting loop, so that a quick tool is announced while
    // slower ones are still searched for. detectRunner adds at most one entry, so `front()` is the
    // whole find.
    if (progress)
        progress(name, one.found.empty() ? std::nullopt : std::optional<QString>(one.found.front().second));
    co_return one;
}

QCoro::Task<DetectedRunners> HostIo::detectRunner(QString name, QProcessEnvironment env)
{
    DetectedRunners result;
    // The lambda refers to `result` in this coroutine's frame; that holds because the search is
    // awaited below before the frame can end.
    std::function<void(const QString &)> report = [&result](const QString &note) { result.notes << note; };
    QCoro::Task<std::optional<QString>> finding = whichViaLoginShell(name, report);
    const std::optional<QString> path = co_await std::move(finding);
    if (!path)
        co_return result;
    const QStringList version{QStringLiteral("--version")};
    // Runs the found file with the login shell's PATH, since an answer from `which` has not been
    // tried yet.
    CommandOutcome ran = co_await runCommand(*path, version, env, m_options.versionLimit);
    if (!ran.started || ran.timedOut) {
        result.notes << name + QStringLiteral(": ") + *path + QStringLiteral(" не запускается из приложения: ") +
                            ran.error;
        co_return result;
    }
    const QString text = versionText(ran);
    // Code 0 lists the tool without a note. Another code with some output, say code 1 and "2.0",
    // still lists it but adds a note; another code in silence gives only a note.
    if (ran.exitCode == 0) {
        result.found.emplace_back(name, *path);
    } else if (!text.isEmpty()) {
        result.found.emplace_back(name, *path);
        // Long output is cut from the front: of 200 characters the last 120 are shown after an
        // ellipsis.
        const QString shown = text.size() > 120 ? QStringLiteral("…") + text.right(120) : text;
        result.notes << name + QStringLiteral(": --version вернул код ") + QString::number(ran.exitCode) +
                            QStringLiteral(" — включаю по выводу: ") + shown;
    } else {
        result.notes << name + QStringLiteral(": запускается, но --version упал (код ") +
                            QString::number(ran.exitCode) + QStringLiteral(") без вывода");
    }
    co_return result;
}

QCoro::Task<std::vector<std::pair<QString, QString>>> HostIo::detectRunners()
{
    DetectedRunners detected = co_await detectRunnersDetailed();
    co_return detected.found;
}

// Any failure, from the login shell to the command itself, gives an empty list, so callers cannot
// tell it from a tool without models.
QCoro::Task<QStringList> HostIo::runnerModels(QString executable)
{
    QStringList models;
    try {
        const QProcessEnvironment env = co_await runnerEnv();
        const QStringList args{QStringLiteral("models")};
        CommandOutcome ran = co_await runCommand(executable, args, env, m_options.versionLimit);
        if (!ran.started || ran.timedOut || ran.exitCode != 0)
            co_return models;
        for (const QString &line : ran.out.split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            // Only lines with a slash are taken as model names; headings and messages without one
            // are dropped.
            if (trimmed.contains(QLatin1Char('/')))
                models << trimmed;
        }
        std::sort(models.begin(), models.end());
    } catch (...) {
        models.clear();
    }
    co_return models;
}

// For example, a coloured "Error:", then "no such file", then "at main.js:3" gives "Error: no such
// file": the colours go, the "at" line is noise, and the line ending in a colon takes the next
// kept one along.
QString HostIo::firstErrorLine(const QString &errorOutput)
{
    static const QRegularExpression colour(QStringLiteral("\\x1b\\[[0-9;?]*[ -/]*[@-~]"));
    // A Rust backtrace and its notes, node's warnings, plain warnings.
    static const QRegularExpression noise(
        QStringLiteral("^(stack backtrace:|note: |\\d+: |at |warning\\b|\\(node:\\d+\\)|\\(Use `node )"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression saysError(
        QStringLiteral("error|cannot|can't|could not|couldn't|failed|fatal|panicked|denied|not found|invalid|"
                       "refused|unauthori[sz]ed|forbidden|not allowed|unable|ошибк|не удалось|нельзя"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (QString line : errorOutput.split(QLatin1Char('\n'))) {
        // Colours go first, because the noise pattern is anchored at the start of the line and a
        // leading escape code would hide a match.
        line.remove(colour);
        line = line.trimmed();
        // The letter test drops rules and markers such as "-----" or "^^^^".
        if (line.isEmpty() || noise.match(line).hasMatch() ||
            !std::any_of(line.begin(), line.end(), [](QChar c) { return c.isLetter(); }))
            continue;
        lines << line;
    }
    if (lines.isEmpty())
        return {};
    qsizetype at = 0;
    while (at < lines.size() && !saysError.match(lines[at]).hasMatch())
        ++at;
    // When no line names an error, the first kept line is used, so some words of the tool are
    // still shown.
    if (at == lines.size())
        at = 0;
    QString line = lines[at];
    if (line.endsWith(QLatin1Char(':')) && at + 1 < lines.size())
        line += QLatin1Char(' ') + lines[at + 1];
    constexpr qsizetype kLimit = 300;
    if (line.size() > kLimit) {
        // Looks back from position 300 for a space. One at 290 gives a cut there; one at 100 lies
        // in the first half and would lose too much, so the line is cut at 300 instead. The
        // ellipsis comes on top of that.
        const qsizetype space = line.lastIndexOf(QLatin1Char(' '), kLimit);
        line = line.left(space > kLimit / 2 ? space : kLimit) + QStringLiteral("…");
    }
    return line;
}

// Writing the MCP file and creating the tool stand outside the try, so their exceptions reach the
// caller. From opening the session on, an exception derived from std::exception becomes a failed
// outcome with its text.
QCoro::Task<VerifyOutcome> HostIo::verifyBotEndToEnd(QString configPath, std::optional<QString> model,
                                                     std::optional<agent::ModelProvider> provider, QString runner,
                                                     std::optional<QString> runnerPath, QString token,
                                                     QString workdir)
{
    // A blank model means none; this has to come before both the MCP file and the tool receive it.
    if (model && model->trimmed().isEmpty())
        model.reset();
    QCoro::Task<QString> writing =
        agent::writeBotMcpConfig(model, configPath, provider, runner, builtInBaseUrl(), token);
    const QString mcpFile = co_await std::move(writing);
    std::unique_ptr<agent::AgentRunner> tool = agent::AgentRunner::byName(runner, mcpFile, model, runnerPath, provider);
    // The tool's own words, for a check that fails (its processes may
    // outlive this check).
    auto errorOutput = std::make_shared<QString>();
    tool->watchStandardError([errorOutput](const QString &piece) {
        // The size is tested before adding, so the last piece may go past 64 K characters. The
        // beginning of the output is what is kept.
        if (errorOutput->size() < 64 * 1024)
            *errorOutput += piece;
    });
    VerifyOutcome outcome;
    std::shared_ptr<agent::RunnerSession> session;
    try {
        const std::chrono::milliseconds limit = m_options.verifyLimit;
        auto guarded = std::make_shared<bool>(false);
        QTimer opening;
        opening.setSingleShot(true);
        opening.start(limit);
        QCoro::Task<std::unique_ptr<agent::RunnerSession>> starting =
            tool->startSession(verifyQuestion(), workdir, {}, std::nullopt);
        session = co_await std::move(starting);
        // Nothing is connected to this timer; it serves as a clock, and being inactive means that
        // the limit passed during opening. `session` is already set when this throws, so the kill
        // after the try block reaches it.
        if (!opening.isActive())
            throw AgentError(QStringLiteral("сессия не открылась за 180 с"));
        opening.stop();
        // Finishing is not waited for; the session lives until it has ended.
        launch([](std::shared_ptr<agent::RunnerSession> s) -> QCoro::Task<void> {
            // The session comes in as a parameter, not a capture: parameters are copied into the
            // coroutine's frame, while captures live in the lambda object, which is gone once the
            // launch statement ends.
            QCoro::Task<void> finishing = s->finish();
            co_await std::move(finishing);
        }(session));
        QTimer waiting;
        waiting.setSingleShot(true);
        waiting.start(limit);
        // The session may have ended already, in which case there is nothing to wait for and its
        // event is read directly.
        if (!session->doneEvent()) {
            agent::RunnerSession *qsession = session.get();
            bool timedOut = false;
            QObject::connect(&waiting, &QTimer::timeout, qsession, [&timedOut, qsession] {
                // The flag is set before the kill, so that the end the kill brings about can be
                // told from an ordinary one.
                timedOut = true;
                qsession->kill();
            });
            QCoro::Task<agent::RunnerDoneEvent> done = session->done();
            agent::RunnerDoneEvent event = co_await std::move(done);
            // Tested before the event is looked at, so the user reads that time ran out and not
            // whatever error the killed session reports.
            if (timedOut)
                throw AgentError(QStringLiteral("нет ответа за 180 с"));
            (void)event;
        }
        const agent::RunnerDoneEvent event = *session->doneEvent();
        const QString text = event.result.text.trimmed();
        // Success needs both text and no error. An empty answer without an error fails with an
        // empty output, which withToolsWords then fills with the tool's own line.
        outcome.ok = !text.isEmpty() && !event.error;
        outcome.output = event.error ? *event.error : text;
    } catch (const std::exception &e) {
        outcome.ok = false;
        outcome.output = QString::fromUtf8(e.what());
    }
    // Reached with a running session when the check gave up early, for example after a late
    // opening; without the kill the tool would go on working.
    if (session && !session->doneEvent())
        session->kill();
    if (!outcome.ok)
        outcome.output = withToolsWords(outcome.output, firstErrorLine(*errorOutput));
    co_return outcome;
}

} // namespace orvane::agent_host
