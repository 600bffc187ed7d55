#pragma once

// The front door of the math layout: a parsed formula, the layout options
// and a text shaper make a PreparedFormula, which lays the formula out on
// request and keeps the layouts it made.  Everything runs on the caller's
// thread; a prepared formula is used by one thread at a time.
//
// A layout is one Box (box.h) holding a flat list of display items
// (items.h), in em of the base size with y growing downwards.  The Engine of
// engine_p.h does the work over the part files it names; what the layout
// draws itself has files of its own (proof trees, tikz-cd and amscd
// diagrams, enclosures, marked, drawn and substituted symbols, dingbats).
// Beside them: stretchy glyphs, math alphabets, line-break opportunities
// and hyphenation for paragraph cells, and hit testing.  The text shaper
// (shaper.h) is implemented by the display component.

#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/layout/box.h"
#include "ivra_latex/src/layout/options.h"
#include "ivra_latex/src/layout/shaper.h"
#include "ivra_latex/src/parser/result.h"

#include <QList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ivra::latex {

class Engine;

struct EquationNumber {
    // The number goes to the left edge (a \leqno-style tag).
    bool left = false;
    Box box;
    // Its baseline below the formula's baseline.
    double y = 0;
};

struct MathLayout {
    Box box;
    QList<EquationNumber> numbers;
    // This layout runs left to right only.
    bool rightToLeft = false;
    // What the layout left out: a formula nested beyond the layout's depth
    // or drawing more items than one layout may make, and constructions it
    // does not lay out yet.  Input errors are drawn, not listed here.
    QList<Diagnostic> diagnostics;

    const QList<DisplayItem> &items() const { return box.items; }
    bool leqno() const;
};

class PreparedFormula {
public:
    // The most layouts kept; the oldest made goes first.
    static constexpr int kMaxLayouts = 16;

    // The unbroken layout for no width.  A width is kept under its own
    // entry; until a formula breaker exists it gets the unbroken layout.
    std::shared_ptr<const MathLayout> layoutAt(std::optional<double> width);

    qsizetype cachedLayouts() const { return qsizetype(m_layouts.size()); }
    const ParseResult &result() const;

private:
    friend PreparedFormula prepareFormula(const ParseResult &, const LayoutOptions &, std::shared_ptr<TextShaper>);
    explicit PreparedFormula(std::shared_ptr<Engine> engine) : m_engine(std::move(engine)) {}

    std::shared_ptr<Engine> m_engine;
    std::vector<std::pair<std::optional<double>, std::shared_ptr<const MathLayout>>> m_layouts;
};

// Nothing is laid out yet.
PreparedFormula prepareFormula(const ParseResult &result, const LayoutOptions &options,
                               std::shared_ptr<TextShaper> shaper);

} // namespace ivra::latex
