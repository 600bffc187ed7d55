/*
 * Finds the git working copies under a directory and describes each by its path, origin URL and
 * last commit subject. discoverRepos() takes the directory itself if it is a repository, otherwise
 * walks the tree below it, then asks git about each path in turn. The walk reads the file system
 * directly and starts no process; git runs only for the paths it found. A missing directory gives
 * an empty list, while one that cannot be opened ends the search with an AgentError.
 */
#include "agent/daemon/repo_discovery.h"

#include "agent/agent_error.h"
#include "agent/daemon/git_command.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace orvane::agent {

QString RepoCandidate::describe() const
{
    QString text = path;
    if (remote)
        text += QStringLiteral(" — ") + *remote;
    if (lastSubject)
        text += QStringLiteral(" — «") + *lastSubject + QStringLiteral("»");
    return text;
}

bool isGitRepo(const QString &directory)
{
    // A plain file counts too, since linked worktrees and submodules have a .git file instead of a
    // directory. lstat does not follow links, so a symbolic link named .git does not count.
    struct stat st;
    return ::lstat(QFile::encodeName(directory + QStringLiteral("/.git")).constData(), &st) == 0 &&
           (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

bool isSkippedDirName(const QString &name)
{
    static const QStringList skipped{"node_modules", "build", "dist",   "out",         "target",
                                     "vendor",       "runs",  "Pods",   "DerivedData", "venv"};
    // Names match whole and by case: "build" is skipped, "Build" and "build2" are not. The walk
    // applies this to children only, so a root with such a name is still searched.
    return name.startsWith(QLatin1Char('.')) || skipped.contains(name);
}

namespace {

constexpr int kMaxDepth = 4;

void walk(const QString &directory, int depth, QStringList &found)
{
    // The walk stops at a repository, so those nested inside it, submodules included, are not
    // listed.
    if (isGitRepo(directory)) {
        found << directory;
        return;
    }
    // The repository test comes first, so with the root at depth 0 a repository at root/a/b/c/d is
    // still found, but nothing below d is looked at.
    if (depth >= kMaxDepth)
        return;
    const QByteArray encoded = QFile::encodeName(directory);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir)
        throw AgentError(QStringLiteral("не читается каталог %1: %2")
                             .arg(directory, QString::fromLocal8Bit(std::strerror(errno))));
    QStringList children;
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QStringLiteral(".") || name == QStringLiteral("..") || isSkippedDirName(name))
            continue;
        // A symbolic link has its own type and is not followed, which keeps the walk free of
        // cycles.
        bool isDir = entry->d_type == DT_DIR;
        // Some file systems do not report entry types; lstat then decides, again without following
        // links.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            const QByteArray child = QFile::encodeName(directory + QLatin1Char('/') + name);
            isDir = ::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir)
            children << directory + QLatin1Char('/') + name;
    }
    ::closedir(dir);
    // Recursion starts after closedir, so a deep tree holds one directory handle at a time.
    for (const QString &child : children)
        walk(child, depth + 1, found);
}

std::optional<QString> trimmedOrNothing(const GitOutcome &outcome)
{
    // A missing origin or a repository without commits makes git exit with an error, and the field
    // then stays unset instead of failing the discovery.
    if (!outcome.ok())
        return std::nullopt;
    const QString text = outcome.out.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QStringList findGitRepos(const QStringList &roots)
{
    QStringList found;
    for (const QString &root : roots) {
        const QFileInfo info(root);
        if (!info.isDir())
            continue;
        QString absolute = QDir::cleanPath(info.absoluteFilePath());
        walk(absolute, 0, found);
    }
    // readdir gives no fixed order; sorting keeps the list stable between runs.
    std::sort(found.begin(), found.end());
    return found;
}

QCoro::Task<RepoCandidate> describeRepo(QString path)
{
    RepoCandidate candidate;
    candidate.path = path;
    const QStringList remoteArgs{QStringLiteral("config"), QStringLiteral("--get"), QStringLiteral("remote.origin.url")};
    const GitOutcome remote = co_await runGit(remoteArgs, path);
    candidate.remote = trimmedOrNothing(remote);
    const QStringList logArgs{QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")};
    const GitOutcome subject = co_await runGit(logArgs, path);
    candidate.lastSubject = trimmedOrNothing(subject);
    co_return candidate;
}

QCoro::Task<QList<RepoCandidate>> discoverRepos(QString workdir)
{
    QList<RepoCandidate> out;
    const QFileInfo info(workdir);
    if (!info.isDir())
        co_return out;
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    const QStringList paths = isGitRepo(absolute) ? QStringList{absolute} : findGitRepos({absolute});
    for (const QString &path : paths) {
        RepoCandidate candidate = co_await describeRepo(path);
        out.append(std::move(candidate));
    }
    co_return out;
}

QString catalogLogLine(const QString &workdir, const QList<RepoCandidate> &catalog)
{
    if (catalog.isEmpty())
        return QStringLiteral("Workdir ") + workdir +
               QStringLiteral(": git-репозиториев нет — прогоны работают с файлами напрямую");
    QStringList names;
    for (const RepoCandidate &c : catalog) {
        QString path = c.path;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // "/srv/code/app" is shown as "app"; the root "/" has no segments and is shown whole.
        names << (segments.isEmpty() ? path : segments.last());
    }
    return QStringLiteral("Workdir %1: репозиториев %2 (%3)")
        .arg(workdir, QString::number(catalog.size()), names.join(QStringLiteral(", ")));
}

} // namespace orvane::agent
