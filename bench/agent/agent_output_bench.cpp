// 10 MB of an agent tool's standard output (stream-json events: assistant
// text with Cyrillic, tool calls, tool results with long file contents) in
// 64 KiB pipe reads, each piece decoded as UTF-8, read as JSON lines by the
// session, fed to the run tail and classified by the stall guard; standard
// error (a tenth of the size) goes through the balance watch.  Target: more
// than 50 MB/s with the tail within 12 lines and 1,500 characters.
//
//   build/bench/agent/bench_agent_output

#include "agent/runner/output_lines.h"
#include "agent/runner/run_tail.h"
#include "agent/runner/runner_patterns.h"
#include "agent/runner/stall_guard.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace orvane;
using namespace orvane::agent;

namespace {

QByteArray makeOutput(qsizetype bytes)
{
    QByteArray out;
    int i = 0;
    while (out.size() < bytes) {
        Json event;
        switch (i % 3) {
        case 0:
            event = Json{{"type", "assistant"},
                         {"session_id", "3f1c"},
                         {"message", Json{{"content", Json::array({Json{{"type", "text"},
                                                                        {"text", "Смотрю файл номер " + std::to_string(i) + " и думаю, что делать дальше. " + std::string(300, 'a')}}})}}}};
            break;
        case 1:
            event = Json{{"type", "assistant"},
                         {"message", Json{{"content", Json::array({Json{{"type", "tool_use"},
                                                                        {"name", "Bash"},
                                                                        {"input", Json{{"command", "grep -rn foo src/ | head -" + std::to_string(i)}}}}})}}}};
            break;
        default:
            event = Json{{"type", "user"},
                         {"message", Json{{"content", Json::array({Json{{"type", "tool_result"},
                                                                        {"content", std::string(2000, 'x') + "\nконец файла\n"}}})}}}};
        }
        out += dumpCompact(event) + '\n';
        ++i;
    }
    return out;
}

std::optional<QString> tailLine(const Json &event)
{
    if (event.value("type", std::string()) != "assistant")
        return std::nullopt;
    const Json &content = event["message"]["content"];
    if (!content.is_array() || content.empty())
        return std::nullopt;
    const Json &part = content[0];
    if (part.value("type", std::string()) == "tool_use")
        return QStringLiteral("🔧 ") + toQString(part.value("name", std::string()));
    return toQString(part.value("text", std::string())).left(200);
}

// state.range(0): 1 when the session reads the lines through the tail's
// reader, 0 when it decodes them a second time with a reader of its own.
void BM_AgentOutput(benchmark::State &state)
{
    const bool shared = state.range(0) == 1;
    const QByteArray output = makeOutput(10 * 1000 * 1000);
    const QByteArray errors = QByteArray("warning: retry after ECONNRESET, insufficient ") .repeated(int(output.size() / 10 / 46));
    constexpr qsizetype pieceBytes = 64 * 1024;
    qsizetype maxTailChars = 0;
    int maxTailLines = 0;
    for (auto _ : state) {
        Utf8Pieces out;
        Utf8Pieces err;
        JsonLineReader session;
        QString lastSession;
        RunTail tail([&](const QString &text) { maxTailChars = std::max(maxTailChars, text.size()); }, tailLine);
        StallGuard guard([](const QString &) {});
        BalanceWatch balance;
        for (qsizetype at = 0; at < output.size(); at += pieceBytes) {
            const QString piece = out.decode(output.mid(at, pieceBytes));
            guard.classify(piece);
            auto onEvent = [&](const Json &event) {
                const auto id = event.find("session_id");
                if (id != event.end() && id->is_string())
                    lastSession = toQString(id->get<std::string>());
            };
            if (shared) {
                tail.addChunk(piece, onEvent);
            } else {
                session.addChunk(piece, onEvent);
                tail.addChunk(piece);
            }
            maxTailLines = std::max(maxTailLines, int(tail.lines().size()));
        }
        for (qsizetype at = 0; at < errors.size(); at += pieceBytes) {
            const QString piece = err.decode(errors.mid(at, pieceBytes));
            guard.classify(piece);
            balance.add(piece);
        }
        benchmark::DoNotOptimize(lastSession);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (output.size() + errors.size()));
    state.counters["tail_lines_max"] = maxTailLines;
    state.counters["tail_chars_max"] = double(maxTailChars);
}
BENCHMARK(BM_AgentOutput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
