// agent_standin MODE [options]
//
//   crash [--code N]       prints a session line, then dies by SIGSEGV (or exits with N)
//   tree                   a process tree that ignores SIGTERM: a child with a grandchild,
//                          a grandchild whose parent exits at once (re-parented), and a
//                          child that leaves the process group (setsid); every process
//                          prints {"pid":P,"role":R} and waits
//   balance                complains about an exhausted quota on standard error, in two
//                          pieces, then waits
//   resume --resume ID     refuses to resume: "No conversation found with session ID: ID", exit 1
//   silent                 prints one line, then waits
//   group                  leaves a child in its process group that ignores SIGTERM and
//                          outlives it (no parent-death signal), prints {"pid":P,"role":R}
//                          for both, then waits
//   retrying               says on standard error that it is retrying, then waits
//   flood --bytes N        writes N bytes of JSON lines to standard output and N bytes to
//                          standard error, alternating, then exits 0
//   echo                   prints {"argv":[...],"cwd":...,"env":{NAME:value}} for every
//                          --env NAME, then exits 0
//
// "waits" means: sleeps until killed (at most --max-seconds, 120 by default).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

int g_maxSeconds = 120;

std::string option(int argc, char **argv, const char *name, const char *fallback = "")
{
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}


void writeAll(int fd, const std::string &text)
{
    const char *data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n <= 0)
            return;
        data += n;
        left -= size_t(n);
    }
}

std::string jsonText(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (static_cast<unsigned char>(c) < 0x20)
            out += ' ';
        else
            out += c;
    }
    return out + "\"";
}

void announce(const char *role)
{
    writeAll(1, "{\"pid\":" + std::to_string(::getpid()) + ",\"role\":\"" + role + "\"}\n");
}

[[noreturn]] void waitForever()
{
    for (int i = 0; i < g_maxSeconds * 10; ++i)
        ::usleep(100000);
    ::_exit(0);
}

void ignoreTerm() { std::signal(SIGTERM, SIG_IGN); }

int tree()
{
    ignoreTerm();
    announce("root");
    if (::fork() == 0) { // a child with a grandchild
        announce("child");
        if (::fork() == 0) {
            announce("grandchild");
            waitForever();
        }
        waitForever();
    }
    if (::fork() == 0) { // a parent that exits at once: its child is re-parented
        if (::fork() == 0) {
            ::usleep(200000);
            announce("orphan");
            waitForever();
        }
        ::_exit(0);
    }
    if (::fork() == 0) { // leaves the process group
        ::setsid();
        announce("detached");
        waitForever();
    }
    waitForever();
}

int flood(long long bytes)
{
    const std::string line = "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"" +
                             std::string(200, 'x') + "\"}]}}\n";
    const std::string errLine = "warning: " + std::string(100, 'y') + "\n";
    long long out = 0, err = 0;
    while (out < bytes || err < bytes) {
        if (out < bytes) {
            writeAll(1, line);
            out += (long long)line.size();
        }
        if (err < bytes) {
            writeAll(2, errLine);
            err += (long long)errLine.size();
        }
    }
    writeAll(1, "{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"flooded\"}\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: agent_standin MODE [options]\n");
        return 2;
    }
    g_maxSeconds = std::atoi(option(argc, argv, "--max-seconds", "120").c_str());
    const std::string mode = argv[1];
    if (mode == "crash") {
        writeAll(1, "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"standin-crash\"}\n");
        writeAll(2, "panic: the stand-in crashed on purpose\n");
        const std::string code = option(argc, argv, "--code");
        if (!code.empty())
            return std::atoi(code.c_str());
        struct rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
        return 1;
    }
    if (mode == "tree")
        return tree();
    if (mode == "balance") {
        writeAll(1, "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"standin-balance\"}\n");
        writeAll(2, "API Error: 429 {\"error\":{\"type\":\"Insuff");
        ::usleep(300000);
        writeAll(2, "icient_Quota\",\"message\":\"You exceeded your current quota\"}}\n");
        waitForever();
    }
    if (mode == "resume") {
        writeAll(2, "No conversation found with session ID: " + option(argc, argv, "--resume") + "\n");
        return 1;
    }
    if (mode == "silent") {
        writeAll(1, "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"standin-silent\"}\n");
        waitForever();
    }
    if (mode == "group") {
        const pid_t child = ::fork();
        if (child == 0) {
            std::signal(SIGTERM, SIG_IGN);
            announce("group-child");
            waitForever();
        }
        announce("group-leader");
        waitForever();
    }
    if (mode == "retrying") {
        writeAll(2, "Retrying in 5 seconds… (attempt 1/10)\n");
        waitForever();
    }
    if (mode == "flood")
        return flood(std::atoll(option(argc, argv, "--bytes", "1000000").c_str()));
    if (mode == "echo") {
        std::string out = "{\"argv\":[";
        for (int i = 0; i < argc; ++i)
            out += (i ? "," : "") + jsonText(argv[i]);
        char cwd[4096] = {};
        out += "],\"cwd\":" + jsonText(::getcwd(cwd, sizeof cwd) ? cwd : "") + ",\"env\":{";
        bool first = true;
        for (int i = 2; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--env") != 0)
                continue;
            const char *value = std::getenv(argv[i + 1]);
            out += (first ? "" : ",") + jsonText(argv[i + 1]) + ":" + (value ? jsonText(value) : "null");
            first = false;
        }
        writeAll(1, out + "}}\n");
        return 0;
    }
    std::fprintf(stderr, "agent_standin: unknown mode %s\n", mode.c_str());
    return 2;
}
