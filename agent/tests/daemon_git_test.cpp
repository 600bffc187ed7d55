// Repository discovery and the worktrees of bot runs, over real git
// repositories with a bare origin in temporary folders.

#include "agent/daemon/repo_discovery.h"
#include "agent/daemon/worktree_manager.h"
#include "daemon_test_support.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::test;
using orvane::test::runTask;
using orvane::test::writeFile;

namespace {

// Runs repository discovery and worktree handling against real git repositories built in a
// temporary folder, then checks the results with git itself. Each test lays out repositories under
// root, calls the code, and compares returned paths, branch names and git's own worktree list. A
// worktree's life goes through prepare, work in its folder, then a release that either removes the
// folder or refuses. Failed git commands reach gitErrors through a process-wide sink, installed
// before each test and cleared after it.
struct GitFixture : ::testing::Test {
    QTemporaryDir tmp;
    QString root;
    QStringList gitErrors;

    void SetUp() override
    {
        // Resolves symlinks in the temporary path first: git prints resolved paths, and the tests
        // compare them with root as plain strings.
        root = QDir(tmp.path()).canonicalPath();
        // The lambda holds this fixture's address, so TearDown must clear the sink before the
        // fixture is destroyed.
        WorktreeManager::setErrorSink([this](const QString &line) { gitErrors << line; });
    }
    void TearDown() override { WorktreeManager::setErrorSink({}); }

    // Returns path, so a call can be used as the repository's location. With commit = false the
    // repository stays without any commit, so main is only a name HEAD points to.
    QString plainRepo(const QString &path, bool commit = true)
    {
        QDir().mkpath(path);
        git(path, {"init", "-q", "-b", "main"});
        if (commit) {
            // The identity is given on the command line, so the commit works on a machine with no
            // git user configured.
            git(path, {"-c", "user.email=a@b", "-c", "user.name=a", "commit", "-q", "--allow-empty", "-m", "Начало"});
        }
        return path;
    }
};

} // namespace

TEST_F(GitFixture, DiscoveryFindsRepositoriesDownToDepthFourOutsideSkippedFolders)
{
    const QString w = root + "/w";
    plainRepo(w + "/b");
    // Made after b but expected before it: the result is in path order, not creation order.
    plainRepo(w + "/a");
    plainRepo(w + "/a/inner");                  // inside a found repository
    plainRepo(w + "/1/2/3/deep4");              // depth 4
    plainRepo(w + "/1/2/3/4/deep5");            // depth 5
    plainRepo(w + "/node_modules/pkg");
    // Folders named runs are passed over; prepare puts its worktrees in a folder of that name.
    plainRepo(w + "/runs/app-1");
    plainRepo(w + "/.hidden/repo");
    QDir().mkpath(w + "/linked");
    QFile::link(w + "/b", w + "/linked/to-b");  // a link is not followed
    // Depth counts the folders below w: 1/2/3/deep4 is four steps and is found, 1/2/3/4/deep5 is
    // five and is not. The search also stops at a repository, so a/inner stays out, and b appears
    // once despite the link.
    EXPECT_EQ(findGitRepos({w}), (QStringList{w + "/1/2/3/deep4", w + "/a", w + "/b"}));

    // A workdir that is a repository is the one candidate.
    const QList<RepoCandidate> one = runTask(discoverRepos(w + "/a"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].path, w + "/a");
    // A missing workdir gives an empty list, unlike an unreadable folder, which throws.
    EXPECT_TRUE(runTask(discoverRepos(root + "/missing")).isEmpty());
}

TEST_F(GitFixture, CandidatesAreDescribedByPathRemoteAndLastSubject)
{
    const QString w = root + "/w";
    QDir().mkpath(w);
    const QString withOrigin = makeRepoWithOrigin(w, "app");
    plainRepo(w + "/empty", false);
    plainRepo(w + "/local");
    const QList<RepoCandidate> found = runTask(discoverRepos(w));
    // The bare origin app.git lies in the same folder and is not counted as a candidate.
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].describe(), withOrigin + " — " + w + "/app.git — «Первый коммит»");
    // Parts that don't exist are left out along with their dash: this repository has neither a
    // remote nor a commit, so only the path remains.
    EXPECT_EQ(found[1].describe(), w + "/empty");
    EXPECT_EQ(found[2].describe(), w + "/local — «Начало»");
    EXPECT_EQ(catalogLogLine(w, found), "Workdir " + w + ": репозиториев 3 (app, empty, local)");
    EXPECT_EQ(catalogLogLine(w, {}), "Workdir " + w + ": git-репозиториев нет — прогоны работают с файлами напрямую");
}

TEST_F(GitFixture, AnUnreadableFolderFailsTheDiscovery)
{
    // Permission bits don't stop root, so the throw could not be provoked.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    const QString w = root + "/w";
    QDir().mkpath(w + "/locked/x");
    // Write permission alone lets the owner neither list nor enter the folder.
    QFile::setPermissions(w + "/locked", QFileDevice::WriteOwner);
    EXPECT_THROW(findGitRepos({w}), AgentError);
    // Gives the permissions back so the temporary folder can be deleted. EXPECT_THROW doesn't end
    // the test on failure, so this line is still reached.
    QFile::setPermissions(w + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(GitFixture, PrepareMakesTheTaskWorktreeFromTheDefaultBranchAndReleaseKeepsTheBranch)
{
    const QString repo = makeRepoWithOrigin(root, "app", true, "trunk");
    WorktreeManager manager(repo);
    EXPECT_EQ(runTask(manager.defaultBranch()), "trunk");
    const QString dir = runTask(manager.prepare("APP-12"));
    // The key in lower case names both the folder and the branch: APP-12 becomes runs/app-12,
    // beside the repository and not inside it.
    EXPECT_EQ(dir, root + "/runs/app-12");
    EXPECT_EQ(git(dir, {"rev-parse", "--abbrev-ref", "HEAD"}), "app-12");
    EXPECT_EQ(worktreeList(repo), (QStringList{repo, dir}));

    // Reused as it stands on the second run.
    writeFile(dir + "/notes.txt", "draft");
    EXPECT_EQ(runTask(manager.prepare("APP-12")), dir);
    // Uncommitted work keeps the worktree.
    EXPECT_FALSE(runTask(manager.release("APP-12")));
    EXPECT_TRUE(QFileInfo::exists(dir + "/notes.txt"));
    // Committed, it goes; the branch stays for review.
    git(dir, {"add", "notes.txt"});
    git(dir, {"commit", "-q", "-m", "notes"});
    EXPECT_TRUE(runTask(manager.release("APP-12")));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_EQ(worktreeList(repo), QStringList{repo});
    EXPECT_FALSE(git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/app-12"}).isEmpty());
    // Releasing twice is harmless: with no worktree left the answer is still true.
    EXPECT_TRUE(runTask(manager.release("APP-12"))) << "nothing to release";

    // The branch exists now: the next prepare checks it out again.
    EXPECT_EQ(runTask(manager.prepare("APP-12")), dir);
    // The folder was deleted by the release, so this file can only come from the commit on app-12.
    // A branch started afresh from trunk would lack it.
    EXPECT_TRUE(QFileInfo::exists(dir + "/notes.txt"));
    EXPECT_TRUE(gitErrors.isEmpty()) << gitErrors.join('\n').toStdString();
}

// Where a task's branch starts: the origin's recorded default, else "main"
// when there is one, else the branch the repository has checked out, else
// "main".
struct BaseBranchCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    // Makes the repository under `root` and gives its path.
    std::function<QString(GitFixture &, const QString &root)> make;
    const char *base;
};

// GoogleTest prints parameters through this function; without it a failure would show the struct's
// raw bytes.
void PrintTo(const BaseBranchCase &c, std::ostream *os) { *os << c.name; }

std::vector<BaseBranchCase> baseBranchCases()
{
    return {
        {"OriginHeadWinsOverTheCheckedOutBranch",
         [](GitFixture &, const QString &root) {
             const QString repo = makeRepoWithOrigin(root, "app", true, "trunk");
             // feature points at the same commit as trunk, so here the check of the branch name,
             // not the commit comparison, tells the two apart.
             git(repo, {"checkout", "-q", "-b", "feature"});
             return repo;
         },
         "trunk"},
        {"CloneWithoutARecordedOriginHead",
         [](GitFixture &, const QString &root) { return makeRepoWithOrigin(root, "app", false, "trunk"); }, "trunk"},
        {"MainWinsOverTheOwnersWorkInProgress",
         [](GitFixture &, const QString &root) {
             const QString repo = makeRepoWithOrigin(root, "app", false, "main");
             git(repo, {"checkout", "-q", "-b", "wip"});
             writeFile(repo + "/wip.txt", "half done\n");
             git(repo, {"add", "wip.txt"});
             // Moves wip one commit past main, so a task branch started from the checked-out
             // branch would fail the commit comparison.
             git(repo, {"commit", "-q", "-m", "Недоделанное"});
             return repo;
         },
         "main"},
        {"MasterOnlyWithoutOrigin",
         [](GitFixture &, const QString &root) {
             const QString repo = root + "/app";
             QDir().mkpath(repo);
             // With no origin and no main, the checked-out branch is what remains to choose.
             git(repo, {"init", "-q", "-b", "master"});
             git(repo, {"-c", "user.email=a@b", "-c", "user.name=a", "commit", "-q", "--allow-empty", "-m", "Начало"});
             return repo;
         },
         "master"},
        {"DetachedHeadFallsBackToMain",
         [](GitFixture &f, const QString &root) {
             const QString repo = f.plainRepo(root + "/app");
             // Detaching leaves HEAD without a branch name, but the main made by plainRepo still
             // exists and resolves to a commit.
             git(repo, {"checkout", "-q", "--detach"});
             return repo;
         },
         "main"},
    };
}

struct BaseBranchTest : GitFixture, ::testing::WithParamInterface<BaseBranchCase> {};

TEST_P(BaseBranchTest, NewTaskBranchesStartFromTheDefaultBranch)
{
    // The fixture is passed in so that a case can call plainRepo.
    const QString repo = GetParam().make(*this, root);
    WorktreeManager manager(repo);
    EXPECT_EQ(runTask(manager.defaultBranch()), GetParam().base);
    const QString dir = runTask(manager.prepare("APP-1"));
    EXPECT_EQ(dir, root + "/runs/app-1");
    // Compares commits, since the new branch has its own name: app-1 must start exactly where the
    // base branch stands.
    EXPECT_EQ(git(dir, {"rev-parse", "HEAD"}), git(repo, {"rev-parse", GetParam().base}));
    EXPECT_TRUE(gitErrors.isEmpty()) << gitErrors.join('\n').toStdString();
}

std::string baseBranchCaseName(const ::testing::TestParamInfo<BaseBranchCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Repositories, BaseBranchTest, ::testing::ValuesIn(baseBranchCases()), baseBranchCaseName);

TEST_F(GitFixture, ABranchCheckedOutElsewhereIsWorkedOnThere)
{
    const QString repo = makeRepoWithOrigin(root, "app");
    git(repo, {"branch", "app-3"});
    const QString owners = root + "/owners-copy";
    git(repo, {"worktree", "add", "-q", owners, "app-3"});
    WorktreeManager manager(repo);
    // Git allows a branch in one worktree at a time, so adding runs/app-3 fails and prepare
    // returns the folder that already has app-3.
    EXPECT_EQ(QDir(runTask(manager.prepare("APP-3"))).canonicalPath(), owners);
    EXPECT_FALSE(QFileInfo::exists(root + "/runs/app-3"));
    EXPECT_EQ(gitErrors.size(), 1) << "the failed worktree add is written to standard error";
    // Only the start is compared, leaving out the exit code and what follows. value(0) gives an
    // empty string if the list is empty, which matters because the size check above doesn't stop
    // the test.
    EXPECT_TRUE(gitErrors.value(0).startsWith("git worktree add -- " + root + "/runs/app-3 app-3 -> exit "));
}

TEST_F(GitFixture, PrepareFailsWhenNoWorktreeCanBeHad)
{
    const QString notARepo = root + "/plain";
    QDir().mkpath(notARepo);
    WorktreeManager manager(notARepo);
    try {
        runTask(manager.prepare("APP-4"));
        FAIL() << "prepare succeeded";
    } catch (const AgentError &e) {
        // Both ways have failed here: the add, and the search for a worktree that already holds
        // the branch. The message names the folder, the branch and both outcomes.
        EXPECT_EQ(e.message(), "git worktree add " + root + "/runs/app-4 (app-4) не удался; ветка нигде не чекаутена");
    }
}

TEST_F(GitFixture, ReleaseAtRemovesOnlyACleanLinkedWorktree)
{
    const QString repo = makeRepoWithOrigin(root, "app");
    EXPECT_TRUE(runTask(WorktreeManager::releaseAt(root + "/missing")));
    QDir().mkpath(root + "/plain");
    // A folder that is no linked worktree is refused and left in place, while a missing one counts
    // as released.
    EXPECT_FALSE(runTask(WorktreeManager::releaseAt(root + "/plain")));
    EXPECT_TRUE(QFileInfo::exists(root + "/plain"));

    const QString linked = root + "/runs/app-5";
    git(repo, {"worktree", "add", "-q", "-b", "app-5", linked});
    writeFile(linked + "/untracked.txt", "x");
    // An untracked file is enough to count as uncommitted work; once it is removed, the same call
    // succeeds.
    EXPECT_FALSE(runTask(WorktreeManager::releaseAt(linked)));
    QFile::remove(linked + "/untracked.txt");
    EXPECT_TRUE(runTask(WorktreeManager::releaseAt(linked)));
    EXPECT_EQ(worktreeList(repo), QStringList{repo});
}

// After a failed run a worktree goes only when it holds nothing to look at.
TEST_F(GitFixture, ReleaseUntouchedKeepsChangesAndCommits)
{
    const QString repo = makeRepoWithOrigin(root, "app");
    EXPECT_TRUE(runTask(WorktreeManager::releaseUntouched(root + "/missing")));
    QDir().mkpath(root + "/plain");
    EXPECT_FALSE(runTask(WorktreeManager::releaseUntouched(root + "/plain")));

    WorktreeManager manager(repo);
    const QString dirty = runTask(manager.prepare("APP-6"));
    writeFile(dirty + "/notes.txt", "x");
    EXPECT_FALSE(runTask(WorktreeManager::releaseUntouched(dirty)));
    EXPECT_TRUE(QFileInfo::exists(dirty + "/notes.txt"));

    const QString committed = runTask(manager.prepare("APP-7"));
    writeFile(committed + "/fix.txt", "fixed\n");
    // The file must be staged, as the commit below takes only what is in the index.
    git(committed, {"add", "fix.txt"});
    git(committed, {"-c", "user.email=a@b", "-c", "user.name=a", "commit", "-q", "-m", "Починил"});
    // The folder is clean by now, and release would remove it, as with APP-12. releaseUntouched
    // also looks for commits made in the worktree and keeps it for them.
    EXPECT_FALSE(runTask(WorktreeManager::releaseUntouched(committed)));
    EXPECT_TRUE(QFileInfo::exists(committed));

    const QString clean = runTask(manager.prepare("APP-8"));
    EXPECT_TRUE(runTask(WorktreeManager::releaseUntouched(clean)));
    EXPECT_FALSE(QFileInfo::exists(clean));
    // Only app-8 is gone; the refused releases left the other two registered with git.
    EXPECT_EQ(worktreeList(repo), (QStringList{repo, QDir(dirty).canonicalPath(), QDir(committed).canonicalPath()}));
    EXPECT_FALSE(git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/app-8"}).isEmpty()) << "the branch stays";
    // The owner can check the branch out again.
    git(repo, {"checkout", "-q", "app-8"});
}
