/*
 * Gives each task its own git worktree and takes it away again, doing all the work through git
 * commands run as coroutines. prepare reuses or creates the directory before a run; release,
 * releaseAt or releaseUntouched removes it afterwards, the last one under the strictest
 * conditions. A manager holds just the repository path, so what exists is read anew from the disk
 * and from git on each call. The sink for failure lines is the one piece of state shared by all
 * managers.
 */
#include "agent/daemon/worktree_manager.h"

#include "agent/agent_error.h"
#include "agent/daemon/git_command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>

namespace orvane::agent {

namespace {

std::function<void(const QString &)> &errorSink()
{
    // A static inside the function is built on first use, so the sink can be set or read even
    // while other globals are still being initialised.
    static std::function<void(const QString &)> sink;
    return sink;
}

void reportGitFailure(const QString &line)
{
    // An empty std::function means that no sink is set; calling it would throw, hence the test.
    if (errorSink())
        errorSink()(line);
    else
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

const QString kDashes = QStringLiteral("--");

} // namespace

void WorktreeManager::setErrorSink(std::function<void(const QString &)> sink) { errorSink() = std::move(sink); }

// The path is made absolute and cleaned at once, so runDir and later git calls do not depend on
// the current directory at the time they run.
WorktreeManager::WorktreeManager(QString repository)
    : m_repo(QDir::cleanPath(QFileInfo(repository).absoluteFilePath()))
{
}

QString WorktreeManager::runDir(const QString &key) const
{
    // The runs folder lies beside the repository, not in it, so worktrees do not show up as
    // untracked files: "/w/proj" and key "AB-12" give "/w/runs/ab-12".
    return QFileInfo(m_repo).absolutePath() + QStringLiteral("/runs/") + key.toLower();
}

// Returns standard output on success and nothing on failure. The arguments are taken by value
// because a coroutine may resume after the caller's temporaries are gone. Callers pass quiet for
// questions where a failing exit is an ordinary answer, such as whether a branch exists.
QCoro::Task<std::optional<QString>> WorktreeManager::git(QStringList args, bool quiet, QString workingDir)
{
    const QString dir = workingDir.isEmpty() ? m_repo : workingDir;
    const GitOutcome outcome = co_await runGit(args, dir);
    if (outcome.ok())
        co_return outcome.out;
    if (!quiet)
        reportGitFailure(QStringLiteral("git ") + args.join(QLatin1Char(' ')) + QStringLiteral(" -> exit ") +
                         QString::number(outcome.exitCode) + QStringLiteral(": ") + outcome.err.trimmed());
    co_return std::nullopt;
}

QCoro::Task<QString> WorktreeManager::defaultBranch()
{
    const QStringList args{QStringLiteral("symbolic-ref"), QStringLiteral("--short"),
                           QStringLiteral("refs/remotes/origin/HEAD")};
    // Quiet, since a repository without origin/HEAD is normal and the steps below handle it.
    const std::optional<QString> head = co_await git(args, true);
    if (head && head->startsWith(QStringLiteral("origin/"))) {
        // Seven is the length of "origin/"; the rest is kept whole, so "origin/team/dev" gives
        // "team/dev".
        const QString name = head->mid(7).trimmed();
        if (!name.isEmpty())
            co_return name;
    }
    // Without a recorded default of the origin (no origin, or a clone that
    // did not record it) "main" is the base when there is one, never the
    // owner's work in progress that happens to be checked out; a repository
    // without "main" (only "master", say) branches from its checked-out one.
    const QStringList mainTest{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                               QStringLiteral("refs/heads/main")};
    const std::optional<QString> main = co_await git(mainTest, true);
    if (main)
        co_return QStringLiteral("main");
    const QStringList local{QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"),
                            QStringLiteral("HEAD")};
    // With a detached HEAD symbolic-ref fails, and the last line then answers "main" even though
    // that branch was not found.
    const std::optional<QString> checkedOut = co_await git(local, true);
    if (checkedOut && !checkedOut->trimmed().isEmpty())
        co_return checkedOut->trimmed();
    co_return QStringLiteral("main");
}

QStringList worktreeDirectories(const QString &porcelain)
{
    QStringList out;
    // Each block of the porcelain listing opens with a "worktree <path>" line; nine is the length
    // of that prefix, and paths with spaces survive because the line is not split further.
    for (const QString &line : porcelain.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("worktree ")))
            out << line.mid(9).trimmed();
    return out;
}

QCoro::Task<std::optional<QString>> WorktreeManager::worktreeOf(QString branch)
{
    const QStringList args{QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain")};
    const std::optional<QString> listing = co_await git(args, true);
    if (!listing)
        co_return std::nullopt;
    // In a block the path comes before its branch line, so the latest path seen is the one the
    // matching branch belongs to. A detached worktree has no branch line and cannot match.
    std::optional<QString> current;
    const QString wanted = QStringLiteral("branch refs/heads/") + branch;
    for (const QString &line : listing->split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("worktree ")))
            current = line.mid(9).trimmed();
        else if (line.trimmed() == wanted && current)
            co_return current;
    }
    co_return std::nullopt;
}

QCoro::Task<QString> WorktreeManager::prepare(QString key)
{
    const QString dir = runDir(key);
    const QString branch = branchOf(key);
    // An existing directory is handed back untouched, so a task whose last run left uncommitted
    // work continues in it.
    if (QFileInfo::exists(dir))
        co_return dir;
    const QStringList test{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                           QStringLiteral("refs/heads/") + branch};
    // A branch that outlived its worktree is reused with its commits; just a missing one is
    // created from the default branch.
    const std::optional<QString> exists = co_await git(test, true);
    if (!exists) {
        const QString base = co_await defaultBranch();
        const QStringList create{QStringLiteral("branch"), kDashes, branch, base};
        // The result is not tested here: if the branch could not be made, the failure is reported,
        // adding the worktree fails as well and the throw at the end is reached.
        co_await git(create, false);
    }
    const QStringList add{QStringLiteral("worktree"), QStringLiteral("add"), kDashes, dir, branch};
    const std::optional<QString> added = co_await git(add, false);
    if (added)
        co_return dir;
    // Git refuses to check out one branch in two worktrees, so a failed add may mean that the
    // branch is already in use elsewhere. The run then works in that directory, which can be the
    // main checkout, and the caller must use the returned path instead of assuming runDir.
    const std::optional<QString> other = co_await worktreeOf(branch);
    if (other)
        co_return *other;
    throw AgentError(QStringLiteral("git worktree add %1 (%2) не удался; ветка нигде не чекаутена").arg(dir, branch));
}

QCoro::Task<bool> WorktreeManager::release(QString key)
{
    const QString dir = runDir(key);
    if (!QFileInfo::exists(dir))
        co_return true;
    const QStringList status{QStringLiteral("status"), QStringLiteral("--porcelain")};
    // Status runs inside the worktree, not in the main repository. Its porcelain form lists
    // untracked files too, so a new file that was never added also keeps the worktree.
    const std::optional<QString> changes = co_await git(status, false, dir);
    if (changes && !changes->trimmed().isEmpty())
        co_return false;
    // Without --force git itself refuses to remove a worktree holding modified or untracked files.
    // Removing a worktree leaves its branch in place.
    const QStringList remove{QStringLiteral("worktree"), QStringLiteral("remove"), kDashes, dir};
    co_await git(remove, false);
    co_return true;
}

namespace {

// The main repository of a linked worktree, from its ".git" file.
std::optional<QString> mainRepositoryOf(const QString &directory)
{
    QFile dotGit(directory + QStringLiteral("/.git"));
    // In a main checkout ".git" is a folder, so it yields nothing here and cannot be taken for a
    // linked worktree.
    if (!QFileInfo(dotGit.fileName()).isFile() || !dotGit.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(dotGit.read(64 * 1024)).trimmed();
    const QString prefix = QStringLiteral("gitdir: ");
    const QString marker = QStringLiteral("/.git/worktrees/");
    const qsizetype at = text.indexOf(marker);
    // A submodule's ".git" file points into ".git/modules/" and so lacks the marker; it is turned
    // away as well.
    if (!text.startsWith(prefix) || at < 0)
        return std::nullopt;
    // For "gitdir: /w/proj/.git/worktrees/ab-1" the marker is at 15 and the prefix is 8 long, so 7
    // characters from position 8 give "/w/proj".
    return text.mid(prefix.size(), at - prefix.size());
}

} // namespace

QCoro::Task<bool> WorktreeManager::releaseAt(QString directory)
{
    if (!QFileInfo::exists(directory))
        co_return true;
    const std::optional<QString> mainRepo = mainRepositoryOf(directory);
    // A directory that is not a linked worktree is left alone and reported as still there.
    if (!mainRepo)
        co_return false;
    // The command addresses the main repository through -C, so git does not run from inside the
    // directory it is about to delete.
    const QStringList args{QStringLiteral("-C"), *mainRepo, QStringLiteral("worktree"), QStringLiteral("remove"),
                           kDashes, directory};
    const GitOutcome outcome = co_await runGit(args, QString());
    // Success of the command is not enough: the answer comes from the disk, so true means the
    // directory is really gone.
    if (outcome.ok())
        co_return !QFileInfo::exists(directory);
    co_return false;
}

// Checks in turn for a linked worktree, a clean status and no commits of its own, and removes just
// when all three hold. A git command that fails counts as a reason to keep the directory, since
// work could otherwise be lost unseen.
QCoro::Task<bool> WorktreeManager::releaseUntouched(QString directory)
{
    if (!QFileInfo::exists(directory))
        co_return true;
    const std::optional<QString> mainRepo = mainRepositoryOf(directory);
    if (!mainRepo)
        co_return false;
    const QStringList statusArgs{QStringLiteral("status"), QStringLiteral("--porcelain")};
    const GitOutcome status = co_await runGit(statusArgs, directory);
    if (!status.ok() || !status.out.trimmed().isEmpty())
        co_return false;
    // A temporary manager for the main repository, so the base is chosen by the same rule prepare
    // uses.
    WorktreeManager repository(*mainRepo);
    const QString base = co_await repository.defaultBranch();
    // Commits of the worktree's branch that its base does not have.
    const QStringList aheadArgs{QStringLiteral("rev-list"), QStringLiteral("--count"),
                                QStringLiteral("refs/heads/") + base + QStringLiteral("..HEAD"), kDashes};
    const GitOutcome ahead = co_await runGit(aheadArgs, directory);
    // HEAD is the worktree's own, as git runs in that directory: two commits beyond the base print
    // "2" and keep it. A base with no local branch makes rev-list fail, which keeps it too.
    if (!ahead.ok() || ahead.out.trimmed() != QStringLiteral("0"))
        co_return false;
    const bool gone = co_await releaseAt(directory);
    co_return gone;
}

} // namespace orvane::agent
