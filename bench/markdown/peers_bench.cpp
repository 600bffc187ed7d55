// The markdown parser side by side with two C parsers on the same inputs.
//
//   bench_markdown_peers [--benchmark_min_time=1]
//
// Each parser reads the same UTF-8 bytes: runemark turns them into a QString
// (its time includes that) and builds its tree; md4c parses with empty
// callbacks (it builds no tree); cmark-gfm builds its tree with the table,
// strikethrough and task-list extensions and frees it.  Inputs: the mixed
// document of bench_markdown (1 MiB) and about 1 MB of real documentation
// (data/realworld.md).  After the runs a table gives each parser's speed and
// runemark's ratio to md4c (1.0 or more: runemark is as fast or faster).

#include "runemark/plusparse/block_parser.h"

#include "mixed_document.h"
#include "support/testing/project_paths.h"

#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <md4c.h>

#include <QFile>
#include <QString>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Input {
    const char *name;
    QByteArray utf8;
};

std::vector<Input> &inputs()
{
    static std::vector<Input> list = [] {
        std::vector<Input> out;
        out.push_back({"mixed", runemark::bench::mixedDocument(1 << 20).toUtf8()});
        QFile file(orvane::test::sourceDir() + QStringLiteral("/bench/markdown/data/realworld.md"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        out.push_back({"realworld", file.readAll()});
        return out;
    }();
    return list;
}

void parseRunemark(const QByteArray &utf8)
{
    const QString text = QString::fromUtf8(utf8);
    runemark::MdDocument doc = runemark::parseDocument(text);
    benchmark::DoNotOptimize(doc.blocks.data());
}

int noBlock(MD_BLOCKTYPE, void *, void *) { return 0; }
int noSpan(MD_SPANTYPE, void *, void *) { return 0; }
int noText(MD_TEXTTYPE, const MD_CHAR *, MD_SIZE, void *) { return 0; }

void parseMd4c(const QByteArray &utf8)
{
    MD_PARSER parser{};
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = noBlock;
    parser.leave_block = noBlock;
    parser.enter_span = noSpan;
    parser.leave_span = noSpan;
    parser.text = noText;
    const int rc = md_parse(utf8.constData(), static_cast<MD_SIZE>(utf8.size()), &parser, nullptr);
    benchmark::DoNotOptimize(rc);
}

void parseCmarkGfm(const QByteArray &utf8)
{
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char *name : {"table", "strikethrough", "tasklist"})
        if (cmark_syntax_extension *ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, ext);
    cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
    cmark_node *doc = cmark_parser_finish(parser);
    benchmark::DoNotOptimize(doc);
    cmark_node_free(doc);
    cmark_parser_free(parser);
}

template <void (*ParseOne)(const QByteArray &)>
void Parse(benchmark::State &state)
{
    const Input &input = inputs()[static_cast<size_t>(state.range(0))];
    for (auto _ : state)
        ParseOne(input.utf8);
    state.SetBytesProcessed(state.iterations() * input.utf8.size());
    state.SetLabel(input.name);
}

BENCHMARK_TEMPLATE(Parse, parseRunemark)->Name("runemark")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Parse, parseMd4c)->Name("md4c")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Parse, parseCmarkGfm)->Name("cmark-gfm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The console report, plus the table of speeds and ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            const std::string name = run.run_name.function_name;
            speeds_[run.report_label][name] = it->second.value / 1e6;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %12s %12s %12s %16s %16s\n", "input", "runemark", "md4c", "cmark-gfm", "runemark/md4c",
                    "runemark/cmark");
        for (const auto &[input, speeds] : speeds_) {
            auto get = [&](const char *parser) {
                const auto it = speeds.find(parser);
                return it == speeds.end() ? 0.0 : it->second;
            };
            const double r = get("runemark"), m = get("md4c"), c = get("cmark-gfm");
            std::printf("%-10s %9.1f MB/s %7.1f MB/s %7.1f MB/s %16.2f %16.2f\n", input.c_str(), r, m, c,
                        m > 0 ? r / m : 0.0, c > 0 ? r / c : 0.0);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> speeds_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
