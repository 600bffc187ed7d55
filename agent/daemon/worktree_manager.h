#pragma once

// The git worktree of each task of a bot whose workdir is one repository:
// "<parent of the repository>/runs/<key in lower case>" on the branch named
// like the key in lower case, made from the default branch.  A worktree is
// removed after its run unless it holds uncommitted changes; the branch
// always stays for review.  Every ref and path reaches git after "--".

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::agent {

class WorktreeManager {
public:
    explicit WorktreeManager(QString repository);

    const QString &repository() const { return m_repo; }
    QString runDir(const QString &key) const;
    static QString branchOf(const QString &key) { return key.toLower(); }

    // The directory the run works in; throws AgentError when no worktree can
    // be had.  The key must be a checked task key.
    QCoro::Task<QString> prepare(QString key);
    // True when the worktree was removed or did not exist, false when it
    // stays with uncommitted changes.
    QCoro::Task<bool> release(QString key);
    // For a linked worktree the agent made itself: true when it is gone.
    static QCoro::Task<bool> releaseAt(QString directory);
    // After a failed run: removes the linked worktree at `directory` when it
    // holds nothing to look at, that is no uncommitted change and no commit
    // beyond its repository's default branch (its branch stays).  True when
    // it is gone or was never there.
    static QCoro::Task<bool> releaseUntouched(QString directory);
    // The origin's recorded default branch, else "main" when the repository
    // has one, else the branch checked out in it, else "main".
    QCoro::Task<QString> defaultBranch();

    // Where failure lines go (standard error unless set).
    static void setErrorSink(std::function<void(const QString &)> sink);

private:
    QCoro::Task<std::optional<QString>> git(QStringList args, bool quiet, QString workingDir = {});
    QCoro::Task<std::optional<QString>> worktreeOf(QString branch);

    QString m_repo;
};

// The directories of `git worktree list --porcelain` output, in order.
QStringList worktreeDirectories(const QString &porcelain);

} // namespace orvane::agent
