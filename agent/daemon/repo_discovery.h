#pragma once

// The git repositories of a bot's workdir: the workdir itself when it is a
// repository, else every repository found down to depth 4 below it, each
// described by its path, its origin remote and its last commit's subject.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::agent {

struct RepoCandidate {
    QString path;
    std::optional<QString> remote;
    std::optional<QString> lastSubject;

    // path, " — " + remote, " — «" + subject + "»".
    QString describe() const;
    bool operator==(const RepoCandidate &) const = default;
};

// "<directory>/.git" exists (a folder, or a file for a linked worktree or a
// submodule).
bool isGitRepo(const QString &directory);
// Directory names the walk never enters.
bool isSkippedDirName(const QString &name);
// The repositories under the roots, sorted; throws AgentError when a folder
// cannot be listed.
QStringList findGitRepos(const QStringList &roots);
// The candidates of a workdir (empty when it is not a directory).
QCoro::Task<QList<RepoCandidate>> discoverRepos(QString workdir);
QCoro::Task<RepoCandidate> describeRepo(QString path);

// "Workdir <w>: git-репозиториев нет — …" or "Workdir <w>: репозиториев <n> (<names>)".
QString catalogLogLine(const QString &workdir, const QList<RepoCandidate> &catalog);

} // namespace orvane::agent
