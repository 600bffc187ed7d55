#pragma once

// Helpers of the layout tests: parse and lay out a formula with the metric
// shaper, name glyphs by their characters, and build nodes by hand.

#include "ivra_latex/src/font/math_font.h"
#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/layout/engine_p.h"
#include "ivra_latex/src/parser/parser.h"
#include "layout/metric_shaper.h"

#include "tex/test_util.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <string>

namespace ivra::latex::test {

inline std::shared_ptr<MetricShaper> metricShaper()
{
    return std::make_shared<MetricShaper>();
}

inline ParseResult parsed(const QString &latex)
{
    return parseLatex(latex, ParseOptions::display());
}

inline std::shared_ptr<const MathLayout> layoutOf(const QString &latex, bool display = false)
{
    LayoutOptions options;
    options.displayMode = display;
    return prepareFormula(parsed(latex), options, metricShaper()).layoutAt(std::nullopt);
}

inline Box boxOf(const QString &latex, bool display = false)
{
    return layoutOf(latex, display)->box;
}

// A parse result around a root row built by hand.
inline ParseResult resultOf(RowPtr root, std::shared_ptr<const TagNode> tag = nullptr,
                            std::optional<TagForm> form = std::nullopt)
{
    return ParseResult(std::make_shared<SourceText>(QString()), std::move(root), {}, std::move(tag),
                       std::move(form));
}

inline RowPtr rowOf(NodeList nodes, bool braced = false)
{
    return std::make_shared<RowNode>(SourceSpan(0, 0), std::move(nodes), braced);
}

inline NodePtr sym(const QString &text, AtomType atom = AtomType::ord, SourceSpan span = {0, 0})
{
    return std::make_shared<SymbolNode>(span, text, atom);
}

// The layout of a tree in a thread with a 1 MB stack (kStackScale MB in a
// sanitized build), as the smallest stack a caller may give; null when it
// did not finish within a minute.
inline std::shared_ptr<const MathLayout> layoutInSmallStack(const ParseResult &tree)
{
    std::shared_ptr<const MathLayout> layout;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        layout = prepareFormula(tree, {}, metricShaper()).layoutAt(std::nullopt);
    }));
    thread->setStackSize(1024 * 1024 * Engine::kStackScale);
    thread->start();
    if (!thread->wait(60000))
        return nullptr;
    return layout;
}

// The main font.
inline const MathFont &lm()
{
    return MathFont::latinModern();
}

// The glyph box of a character in the main font at a size, as the engine
// would make it in text style.
inline double advanceOf(char32_t c, double size = 1)
{
    const MathFont &f = MathFont::latinModern();
    return f.metrics(f.glyph(c)).advance * size;
}

// The box dump with every glyph of the main font named by its character:
// "glyph LM#1234" becomes "glyph 'x'" where the character is found.
QString namedDump(const Box &box);

// A formula and the dump of its box, for tables of layout cases named by
// `name`.
struct DumpCase {
    const char *name;
    const char *latex;
    const char *expected;
};

inline std::string dumpCaseName(const testing::TestParamInfo<DumpCase> &info)
{
    return info.param.name;
}

// The case's box dump is the expected one, and nothing of the formula was
// left unlaid.
inline void expectDump(const DumpCase &c)
{
    const auto layout = layoutOf(QString::fromUtf8(c.latex));
    EXPECT_EQ(s(namedDump(layout->box)), c.expected);
    for (const Diagnostic &d : layout->diagnostics)
        EXPECT_NE(s(d.code), "layoutUnsupported") << s(d.message);
}

// An engine over a formula, for tests of its operations.
struct EngineFixture {
    explicit EngineFixture(const QString &latex = QString(), LayoutOptions options = {})
        : result(parsed(latex)), shaper(metricShaper()), engine(result, options, shaper)
    {
    }
    LayoutContext ctx(MathStyle style = MathStyle::text) const
    {
        LayoutContext c = engine._ctx();
        c.style = style;
        return c;
    }
    ParseResult result;
    std::shared_ptr<MetricShaper> shaper;
    Engine engine;
};

} // namespace ivra::latex::test
