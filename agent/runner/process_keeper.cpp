#include "agent/runner/process_keeper.h"

#ifdef __linux__
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvane::agent {

#ifdef __linux__

namespace {

volatile sig_atomic_t g_killRequested = 0;
volatile sig_atomic_t g_hostGone = 0;

void onKillRequest(int) { g_killRequested = 1; }
void onHostDeath(int) { g_hostGone = 1; }
void onPassing(int) {}

// The parent-death signal of the keeper: not one a user or a terminal sends.
constexpr int kHostDeath = SIGUSR1;

struct LinuxDirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// "/proc/<digits>/stat" into `out` (64 bytes); false when `name` is not a number.
bool statPath(const char *name, char *out)
{
    const char prefix[] = "/proc/";
    int n = 0;
    for (const char *p = prefix; *p; ++p)
        out[n++] = *p;
    if (!*name)
        return false;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 40)
            return false;
        out[n++] = *p;
    }
    const char suffix[] = "/stat";
    for (const char *p = suffix; *p; ++p)
        out[n++] = *p;
    out[n] = '\0';
    return true;
}

long numberOf(const char *name)
{
    long value = 0;
    for (const char *p = name; *p; ++p)
        value = value * 10 + (*p - '0');
    return value;
}

// SIGKILL to every living child of this keeper; gives how many.  A child's
// own children come to the keeper when it dies, and the next wave ends them.
int killChildren(pid_t self)
{
    const int dir = int(::syscall(SYS_openat, AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0)
        return 0;
    int killed = 0;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(entries + at);
            at += entry->d_reclen;
            char path[64];
            if (!statPath(entry->d_name, path))
                continue;
            const int fd = int(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
            if (fd < 0)
                continue;
            char stat[512];
            const long got = ::syscall(SYS_read, fd, stat, sizeof stat - 1);
            ::syscall(SYS_close, fd);
            if (got <= 0)
                continue;
            stat[got] = '\0';
            // "<pid> (<comm>) <state> <ppid> ..."; the name may hold ')' itself.
            long close = -1;
            for (long i = 0; i < got; ++i)
                if (stat[i] == ')')
                    close = i;
            if (close < 0 || close + 4 >= got)
                continue;
            const char state = stat[close + 2];
            long ppid = 0;
            for (long i = close + 4; i < got && stat[i] >= '0' && stat[i] <= '9'; ++i)
                ppid = ppid * 10 + (stat[i] - '0');
            if (ppid != self || state == 'Z')
                continue;
            if (::kill(pid_t(numberOf(entry->d_name)), SIGKILL) == 0)
                ++killed;
        }
    }
    ::syscall(SYS_close, dir);
    return killed;
}

[[noreturn]] void dieLike(int status)
{
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    // The same signal, without a core of the keeper.
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

[[noreturn]] void keep(pid_t host, pid_t agent)
{
    // The agent's standard streams and every other descriptor are the
    // agent's: the host sees its output end, and learns that the program
    // started, from the agent alone.
    const int null = int(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR));
    if (null >= 0) {
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
    }
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
        for (int fd = 3; fd < 4096; ++fd)
            ::syscall(SYS_close, fd);

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // a signal interrupts the wait below
    action.sa_handler = onKillRequest;
    ::sigaction(kKillRequest, &action, nullptr);
    action.sa_handler = onHostDeath;
    ::sigaction(kHostDeath, &action, nullptr);
    action.sa_handler = onPassing;
    const int passing[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
    for (const int signal : passing)
        ::sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const pid_t self = ::getpid();
    int agentStatus = 0;
    bool agentDone = false;
    for (;;) {
        if (g_hostGone || ::getppid() != host || g_killRequested || agentDone)
            killChildren(self);
        int status = 0;
        const pid_t child = ::waitpid(-1, &status, 0);
        if (child == agent) {
            agentStatus = status;
            agentDone = true;
        } else if (child < 0 && errno == ECHILD) {
            break;
        }
    }
    if (g_killRequested || !agentDone)
        agentStatus = SIGKILL; // as WTERMSIG: died by SIGKILL
    dieLike(agentStatus);
}

[[noreturn]] void runKeeper(pid_t host, char **argv)
{
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        // No keeper to be had: the agent runs in the keeper's place.
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    // Blocked until the keeper's handlers are in place: a kill request or
    // the host's death that comes early is not lost.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, kKillRequest);
    sigaddset(&blocked, kHostDeath);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &blocked, &before);
    if (::prctl(PR_SET_PDEATHSIG, kHostDeath) != 0 || ::getppid() != host)
        ::_exit(127);
    const pid_t keeper = ::getpid();
    const pid_t agent = ::fork();
    if (agent < 0)
        ::_exit(127);
    if (agent == 0) {
        // The agent: not a subreaper, dies with its keeper, its signal mask
        // as the host gave it.
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != keeper)
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execvp(argv[0], argv);
        const char message[] = "orvane-keeper: the agent program cannot be started\n";
        ::syscall(SYS_write, 2, message, sizeof message - 1);
        ::_exit(127);
    }
    ::prctl(PR_SET_NAME, "orvane-keeper");
    keep(host, agent);
}

// A program that links the agent runtime is its own keeper: started with
// the keeper variable set, it keeps the program named by its arguments and
// never reaches main.  (glibc hands the arguments to constructors.)
__attribute__((constructor)) void keeperEntry(int argc, char **argv, char **)
{
    const char *host = ::getenv(kKeeperVariable);
    if (!host)
        return;
    long pid = 0;
    for (const char *p = host; *p >= '0' && *p <= '9'; ++p)
        pid = pid * 10 + (*p - '0');
    ::unsetenv(kKeeperVariable);
    if (argc < 2 || pid <= 1)
        ::_exit(127);
    runKeeper(pid_t(pid), argv + 1);
}

} // namespace

const char *keeperProgram() { return "/proc/self/exe"; }

#else

const char *keeperProgram() { return nullptr; }

#endif

} // namespace orvane::agent
