/*
 * Starts an installed agent tool in a private home folder, feeds it one input and collects its
 * JSON output, error text and exit code. A test gets the tool's path or skips, builds a provider
 * with standIn, makes a runner, and passes its arguments and the isolated environment to runTool.
 * The search helpers then look through the collected events or through the requests the model
 * service recorded. Runs that should share a session have to be given the same home folder.
 */
#pragma once

// Running the pinned agent tools in the tests: a HOME of the test's own, the
// offline switches, and one run of a tool read as its JSON events.

#include "agent/mcp/mcp_setup.h"
#include "agent/runner/agent_runner.h"
#include "agent/runner/output_lines.h"
#include "agent_test_support.h"

#include <QDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace orvane::test {


using namespace std::chrono_literals;
using agent::AgentProcess;
using agent::AgentRunner;
using agent::JsonLineReader;
using agent::ModelProvider;

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// toolPath has to stay declared in the test. The name must be a string literal, since it is joined
// to the neighbouring literals, and one scope can use the macro once.
#define REQUIRE_TOOL(name)                                                                                           \
    const QString toolPath = ::orvane::test::realToolPath(QStringLiteral(name));                                            \
    if (toolPath.isEmpty())                                                                                          \
        GTEST_SKIP() << "the agent tool " name " is not installed (scripts/install-deps installs it unless "         \
                        "ORVANE_SKIP_AGENT_TOOLS=1)";

// Everything a tool may read or write lives in the test's folder, and the
// tool stays offline.
inline AgentProcess::Environment isolated(const QString &home)
{
    // The tools' own folder variables are set beside HOME because they take precedence over a
    // default worked out from HOME.
    AgentProcess::Environment env{
        {QStringLiteral("HOME"), home},
        {QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config")},
        {QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share")},
        {QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache")},
        {QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state")},
        {QStringLiteral("CLAUDE_CONFIG_DIR"), home + QStringLiteral("/.claude")},
        {QStringLiteral("CODEX_HOME"), home + QStringLiteral("/.codex")},
        {QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1")},
        {QStringLiteral("DISABLE_AUTOUPDATER"), QStringLiteral("1")},
        {QStringLiteral("DISABLE_TELEMETRY"), QStringLiteral("1")},
        {QStringLiteral("DISABLE_ERROR_REPORTING"), QStringLiteral("1")},
        {QStringLiteral("DO_NOT_TRACK"), QStringLiteral("1")},
        {QStringLiteral("OPENCODE_DISABLE_AUTOUPDATE"), QStringLiteral("1")},
        {QStringLiteral("OPENCODE_DISABLE_SHARE"), QStringLiteral("1")},
        {QStringLiteral("OPENCODE_DISABLE_LSP_DOWNLOAD"), QStringLiteral("1")},
        {QStringLiteral("OPENCODE_DISABLE_DEFAULT_PLUGINS"), QStringLiteral("1")},
        {QStringLiteral("OPENCODE_DISABLE_MODELS_FETCH"), QStringLiteral("1")},
    };
    // The tools refuse their unattended mode as root outside a sandbox; the
    // test says it is one, for the child only.
    if (::geteuid() == 0)
        env.push_back({QStringLiteral("IS_SANDBOX"), QStringLiteral("1")});
    // Codex expects the folder named by CODEX_HOME to exist already. mkpath leaves an existing
    // folder and its contents alone, so calling this again for a second run keeps the first run's
    // session.
    QDir().mkpath(home + QStringLiteral("/.claude"));
    QDir().mkpath(home + QStringLiteral("/.codex"));
    return env;
}

// The fixed id is relied on elsewhere: it is the first half of the model name standin/m and part
// of Codex's model_providers.standin keys.
inline ModelProvider standIn(const QString &kind, const QString &baseURL)
{
    ModelProvider p;
    p.id = QStringLiteral("standin");
    p.name = QStringLiteral("Stand-in");
    p.kind = kind;
    p.baseURL = baseURL;
    p.apiKey = QStringLiteral("sk-standin");
    return p;
}

// What one run left behind: events in the order they were printed, all error output joined, and
// the exit code, or -1 when the tool did not finish in time.
struct ToolRun {
    std::vector<Json> events;
    QString err;
    int code = 0;
};

// The runner only creates and starts the process; the output is gathered by handlers that refer to
// this function's locals, which is why it waits for the exit before returning. The caller judges
// the exit code.
inline ToolRun runTool(AgentRunner &runner, const QStringList &args, const QString &workdir, const AgentProcess::Environment &env,
            const QByteArray &input = {})
{
    std::unique_ptr<AgentProcess> process = runner.newProcess();
    ToolRun run;
    JsonLineReader reader;
    // Connected before the start so that no early output is missed. A piece may end in the middle
    // of a line; the reader holds the rest until the next piece.
    QObject::connect(process.get(), &AgentProcess::standardOutput,
                     [&](const QString &piece) { reader.addChunk(piece, [&](const Json &e) { run.events.push_back(e); }); });
    QObject::connect(process.get(), &AgentProcess::standardError, [&](const QString &piece) { run.err += piece; });
    runTask(runner.start(*process, args, workdir, env));
    process->write(input);
    // Closed even when the input is empty: a tool that reads standard input to its end would
    // otherwise wait until the time limit.
    process->closeInput();
    // An empty result means 120 seconds passed. That fails the test here, and the -1 below also
    // fails a caller's check for 0.
    const std::optional<int> code = runTask(process->waitForExit(120s));
    EXPECT_TRUE(code) << "the tool did not finish";
    run.code = code.value_or(-1);
    return run;
}

// The pointer leads into the given vector, so it is valid only as long as that ToolRun lives
// unchanged. Null means no event of the type.
inline const Json *firstOfType(const std::vector<Json> &events, const char *type)
{
    for (const Json &e : events)
        if (e.value("type", std::string()) == type)
            return &e;
    return nullptr;
}

// Searches the serialized body, so nesting does not matter. The default dump keeps Cyrillic as
// UTF-8 but escapes quotes and line breaks, so a text containing those would have to be given
// escaped.
inline bool anyRequestContains(const Json &requests, const std::string &text)
{
    for (const Json &r : requests)
        if (r["body"].dump().find(text) != std::string::npos)
            return true;
    return false;
}

// Codex's command line for an unattended run offline: the provider as -c
// options (TOML strings), then `extra` options, the model and a resumed thread.
inline QStringList codexExecArgs(const ModelProvider &provider, const QString &model, const QStringList &extra,
                                 const std::optional<QString> &resume)
{
    // Yields two arguments: model_provider and standin become -c and model_provider="standin".
    auto option = [](const QString &key, const QString &value) {
        return QStringList{QStringLiteral("-c"), key + QLatin1Char('=') + agent::tomlString(value)};
    };
    QStringList a{QStringLiteral("exec"), QStringLiteral("--json"), QStringLiteral("--skip-git-repo-check"),
                  QStringLiteral("--dangerously-bypass-approvals-and-sandbox")};
    // Offline: no plugin, app or update traffic, and no user configuration.
    a << QStringLiteral("--ignore-user-config") << QStringLiteral("--disable") << QStringLiteral("plugins")
      << QStringLiteral("--disable") << QStringLiteral("apps") << QStringLiteral("--disable")
      << QStringLiteral("in_app_updates") << QStringLiteral("--disable") << QStringLiteral("remote_plugin")
      << QStringLiteral("-c") << QStringLiteral("analytics.enabled=false");
    const QString p = QStringLiteral("model_providers.") + provider.id;
    // Codex is told the name of the variable holding the key, not the key; the runner's
    // environment sets ORVANE_PROVIDER_KEY for it. The name must be the same in both places.
    a << option(QStringLiteral("model_provider"), provider.id) << option(p + QStringLiteral(".name"), provider.name)
      << option(p + QStringLiteral(".base_url"), provider.normalizedBaseURL())
      << option(p + QStringLiteral(".env_key"), QStringLiteral("ORVANE_PROVIDER_KEY"))
      << option(p + QStringLiteral(".wire_api"), QStringLiteral("responses"));
    // Steps through key and value pairs: six entries give i = 0, 2 and 4. A last key without a
    // value is ignored.
    for (qsizetype i = 0; i + 1 < extra.size(); i += 2)
        a << option(extra[i], extra[i + 1]);
    a << QStringLiteral("--model") << model;
    // A subcommand of exec, so it has to follow the options above.
    if (resume)
        a << QStringLiteral("resume") << *resume;
    return a;
}

} // namespace orvane::test
