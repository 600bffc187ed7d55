// The markdown parser side by side with two C parsers on the same inputs.
//
//   bench_markdown_peers [--benchmark_min_time=1]
//
// Each parser reads the same UTF-8 bytes: runemark turns them into a QString
// (its time includes that) and builds its tree; md4c parses with empty
// callbacks (it builds no tree); cmark-gfm builds its tree with the table,
// strikethrough and task-list extensions and frees it.  Inputs: the mixed
// document of bench_markdown (1 MiB), about 1 MB of real documentation
// (data/realworld.md), and the same documentation with every line ending in
// "\r\n" (as pasted from Windows) and in "\r" alone.  After the runs a
// table gives each parser's speed, its time per document and runemark's
// ratio to md4c (1.0 or more: runemark is as fast or faster).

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
        const QByteArray realworld = file.readAll();
        out.push_back({"realworld", realworld});
        out.push_back({"realworld-crlf", QByteArray(realworld).replace("\n", "\r\n")});
        out.push_back({"realworld-cr", QByteArray(realworld).replace('\n', '\r')});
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

BENCHMARK_TEMPLATE(Parse, parseRunemark)->Name("runemark")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Parse, parseMd4c)->Name("md4c")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Parse, parseCmarkGfm)->Name("cmark-gfm")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The console report, plus the table of speeds and ratios at the end.  With
// repetitions the table takes the medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred)
                continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end())
                continue;
            Figures &f = figures_[run.report_label][run.run_name.function_name];
            if (f.median && !median)
                continue;
            f = {it->second.value / 1e6, run.GetAdjustedCPUTime(), median};
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-15s %12s %12s %12s %12s %14s %15s %12s\n", "input", "runemark", "md4c", "cmark-gfm",
                    "runemark ms", "runemark/md4c", "runemark/cmark", "time vs LF");
        for (const auto &[input, parsers] : figures_) {
            auto get = [&](const std::string &of, const char *parser) {
                const auto in = figures_.find(of);
                if (in == figures_.end())
                    return Figures{};
                const auto it = in->second.find(parser);
                return it == in->second.end() ? Figures{} : it->second;
            };
            const Figures r = get(input, "runemark"), m = get(input, "md4c"), c = get(input, "cmark-gfm");
            // Line-end variants against the same text with line feeds: its
            // time per document over theirs (1.0: as fast).
            const std::string plain = input.substr(0, input.find('-'));
            const Figures lf = get(plain, "runemark");
            std::printf("%-15s %7.1f MB/s %7.1f MB/s %7.1f MB/s %12.3f %14.2f %15.2f", input.c_str(), r.mbPerSecond,
                        m.mbPerSecond, c.mbPerSecond, r.time, m.mbPerSecond > 0 ? r.mbPerSecond / m.mbPerSecond : 0.0,
                        c.mbPerSecond > 0 ? r.mbPerSecond / c.mbPerSecond : 0.0);
            if (plain != input && r.time > 0 && lf.time > 0)
                std::printf(" %12.2f", lf.time / r.time);
            std::printf("\n");
        }
    }

private:
    struct Figures {
        double mbPerSecond = 0;
        double time = 0; // per document, in the run's unit
        bool median = false;
    };
    std::map<std::string, std::map<std::string, Figures>> figures_;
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
