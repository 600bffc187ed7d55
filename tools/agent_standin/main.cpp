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
//   escape --tag T         starts children that try to outlive it, each a `sleep 3600.T`
//                          (6 in all, and one shell): `sh -c 'sleep &'`, `sh -c 'sleep & sleep'`, one that
//                          ignores SIGTERM, one double-forked into a session of its own
//                          (setsid) and `env -i setsid sleep`; prints "escaped" once all
//                          are started, then waits
//   group                  leaves a child in its process group that ignores SIGTERM and
//                          outlives it (no parent-death signal), prints {"pid":P,"role":R}
//                          for both, then waits
//   retrying               says on standard error that it is retrying, then waits
//   flood --bytes N        writes N bytes of JSON lines to standard output and N bytes to
//                          standard error, alternating, then exits 0
//   echo                   prints {"argv":[...],"cwd":...,"env":{NAME:value}} for every
//                          --env NAME, then exits 0
//   -p ...                 plays Claude Code's streamed session: for every JSON line on
//                          standard input an init line, an assistant line and a "result"
//                          ("answer N: CONTENT"; session "standin-claude", or the --resume
//                          one); a message containing WAIT gets no answer; a message
//                          containing NORESULT gets a "result" without its text, one with
//                          BALANCE a quota refusal on standard error, one with APIERROR401 or
//                          APIERROR402 an error result with that status; at the end of input, or
//                          at a message containing QUIT, it exits with the code after
//                          "--model exit-"
//   exec ...               plays one Codex turn: reads the message from standard input and
//                          prints thread.started (the thread after "resume", else
//                          "thread-standin-PID"), a command, the answer "codex: MESSAGE"
//                          (plus " (resumed THREAD)") and turn.completed.  A message containing FAIL2 writes a line to
//                          standard error and exits 2 instead; COMPLETEDEXIT1 completes and
//                          exits 1; TURNFAILED reports turn.failed; RETRIED reports a retry
//                          (an "error" event) and then completes; GIVEUP and NOFUNDS report
//                          retries and fail the turn (NOFUNDS with a 402); WAIT waits; ENV prints
//                          ORVANE_MCP_TOKEN and ORVANE_PROVIDER_KEY in its answer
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

// Starts a program without waiting for it; `ignoreTerm` makes it ignore
// SIGTERM (kept across exec).
void spawn(std::vector<std::string> args, bool ignoresTerm = false)
{
    if (::fork() != 0)
        return;
    if (ignoresTerm)
        std::signal(SIGTERM, SIG_IGN);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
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

std::string contentOf(const std::string &line)
{
    // The text of "content":"..." in a message line (escapes kept as written).
    const std::string key = "\"content\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return std::string();
    std::string out;
    for (size_t i = at + key.size(); i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line[++i];
            continue;
        }
        if (line[i] == '"')
            break;
        out += line[i];
    }
    return out;
}

int claudeSession(int argc, char **argv)
{
    std::string session = "standin-claude";
    int code = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--resume") == 0)
            session = argv[i + 1];
        if (std::strcmp(argv[i], "--model") == 0 && std::strncmp(argv[i + 1], "exit-", 5) == 0)
            code = std::atoi(argv[i + 1] + 5);
    }
    std::string line;
    int turn = 0;
    int c;
    while ((c = std::getchar()) != EOF) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        const std::string content = contentOf(line);
        line.clear();
        ++turn;
        writeAll(1, "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":" + jsonText(session) + "}\n");
        writeAll(1, "{\"type\":\"assistant\",\"session_id\":" + jsonText(session) +
                        ",\"message\":{\"content\":[{\"type\":\"text\",\"text\":" + jsonText("thinking about " + content) +
                        "},{\"type\":\"tool_use\",\"name\":\"Bash\",\"input\":{\"command\":\"ls   -la\"}}]}}\n");
        if (content.find("WAIT") != std::string::npos)
            continue;
        if (content.find("QUIT") != std::string::npos)
            return code;
        if (content.find("BALANCE") != std::string::npos) {
            writeAll(2, "API Error: 429 {\"error\":{\"type\":\"insufficient_quota\"}}\n");
            continue;
        }
        if (content.find("APIERROR") != std::string::npos) {
            // The provider refused: an error result, as Claude Code reports it.
            const bool payment = content.find("APIERROR402") != std::string::npos;
            writeAll(1, "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":true,\"num_turns\":1,"
                        "\"api_error_status\":" + std::string(payment ? "402" : "401") + ",\"session_id\":" +
                            jsonText(session) + ",\"result\":" +
                            jsonText(payment ? "API Error: 402 no money left" : "Not logged in · Please run /login") +
                            "}\n");
            continue;
        }
        if (content.find("NORESULT") != std::string::npos) {
            writeAll(1, "{\"type\":\"result\",\"subtype\":\"success\",\"session_id\":" + jsonText(session) + "}\n");
            continue;
        }
        // The result line in two writes, so it arrives in two pieces.
        const std::string result = "{\"type\":\"result\",\"subtype\":\"success\",\"session_id\":" + jsonText(session) +
                                   ",\"result\":" + jsonText("answer " + std::to_string(turn) + ": " + content) + "}\n";
        writeAll(1, result.substr(0, result.size() / 2));
        ::usleep(50000);
        writeAll(1, result.substr(result.size() / 2));
    }
    return code;
}

int codexTurn(int argc, char **argv)
{
    std::string thread = "thread-standin-" + std::to_string(::getpid());
    bool resumed = false;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "resume") == 0) {
            thread = argv[i + 1];
            resumed = true;
        }
    std::string message;
    int c;
    while ((c = std::getchar()) != EOF)
        message += char(c);
    writeAll(1, "{\"type\":\"thread.started\",\"thread_id\":" + jsonText(thread) + "}\n");
    writeAll(1, "{\"type\":\"turn.started\"}\n");
    if (message.find("FAIL2") != std::string::npos) {
        writeAll(2, "  fatal: the stand-in turn failed  \n");
        return 2;
    }
    if (message.find("TURNFAILED") != std::string::npos) {
        writeAll(1, "{\"type\":\"turn.failed\",\"error\":{\"message\":\"model refused\"}}\n");
        return 1;
    }
    // Codex reports each retry of a model request as an "error" event.
    const bool refused = message.find("NOFUNDS") != std::string::npos;
    if (refused || message.find("GIVEUP") != std::string::npos || message.find("RETRIED") != std::string::npos) {
        const std::string why = refused ? "unexpected status 402 Payment Required: no funds" : "unexpected status 500: down";
        writeAll(1, "{\"type\":\"error\",\"message\":" + jsonText("Reconnecting... 1/5 (" + why + ")") + "}\n");
        if (message.find("RETRIED") == std::string::npos) {
            writeAll(1, "{\"type\":\"error\",\"message\":" + jsonText(why) + "}\n");
            writeAll(1, "{\"type\":\"turn.failed\",\"error\":{\"message\":" + jsonText(why) + "}}\n");
            return 1;
        }
    }
    if (message.find("WAIT") != std::string::npos)
        waitForever();
    if (message.find("BALANCE") != std::string::npos) {
        writeAll(2, "stream error: 402 Payment Required\n");
        waitForever();
    }
    writeAll(1, "{\"type\":\"item.started\",\"item\":{\"type\":\"command_execution\",\"command\":\"ls\"}}\n");
    std::string answer = "codex: " + message;
    if (resumed)
        answer += " (resumed " + thread + ")";
    if (message.find("ENV") != std::string::npos) {
        const char *token = std::getenv("ORVANE_MCP_TOKEN");
        const char *key = std::getenv("ORVANE_PROVIDER_KEY");
        answer += std::string(" token=") + (token ? token : "-") + " key=" + (key ? key : "-");
    }
    writeAll(1, "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":" + jsonText(answer) + "}}\n");
    writeAll(1, "{\"type\":\"turn.completed\",\"usage\":{}}\n");
    return message.find("COMPLETEDEXIT1") != std::string::npos ? 1 : 0;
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
    if (mode == "escape") {
        const std::string nap = "3600." + option(argc, argv, "--tag", "1");
        spawn({"sh", "-c", "sleep " + nap + " &"});
        spawn({"sh", "-c", "sleep " + nap + " & sleep " + nap});
        spawn({"sleep", nap}, true);
        if (::fork() == 0) { // double fork into a session of its own
            if (::fork() == 0) {
                ::setsid();
                ::execlp("sleep", "sleep", nap.c_str(), static_cast<char *>(nullptr));
                ::_exit(127);
            }
            ::_exit(0);
        }
        spawn({"env", "-i", "setsid", "sleep", nap});
        writeAll(1, "escaped\n");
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
    if (mode == "-p")
        return claudeSession(argc, argv);
    if (mode == "exec")
        return codexTurn(argc, argv);
    std::fprintf(stderr, "agent_standin: unknown mode %s\n", mode.c_str());
    return 2;
}
