#pragma once

// The process-wide caches of the math component: parse results by (source,
// parse options) and prepared formulas by (parse result, layout options,
// text fonts, fallback fonts), at most 256 of each, least recently used
// first out; and one shaper and one painter per text-font set.  UI thread
// only.
//
// A prepared-formula key holds its parse result by shared ownership, so the
// identity it compares by can never be that of a freed and reused result.

#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/options.h"
#include "ivra_latex/src/parser/result.h"
#include "ivra_latex_view/lru_cache.h"
#include "ivra_latex_view/math_painter.h"
#include "ivra_latex_view/text_fonts.h"
#include "ivra_latex_view/text_shaper.h"

#include <functional>
#include <memory>

namespace ivra::latex {

struct PreparedKey {
    std::shared_ptr<const ParseResult> result;
    LayoutOptions options;
    MathTextFonts textFonts;
    size_t fallbackFonts = 0;

    bool operator==(const PreparedKey &o) const
    {
        return result == o.result && options == o.options && textFonts == o.textFonts &&
               fallbackFonts == o.fallbackFonts;
    }
};

size_t qHash(const PreparedKey &key, size_t seed = 0) noexcept;

class MathCache {
public:
    static constexpr qsizetype kCapacity = 256;

    // The parse of a source, from the cache or parsed now.  The package
    // emulations are installed before the first parse.
    static std::shared_ptr<const ParseResult> parse(const QString &source, const ParseOptions &options);
    static std::shared_ptr<PreparedFormula> prepared(const PreparedKey &key,
                                                     const std::function<PreparedFormula()> &prepare);

    static std::shared_ptr<ParagraphTextShaper> shaperFor(const MathTextFonts &fonts);
    static std::shared_ptr<MathPainter> painterFor(const MathTextFonts &fonts);

    // For tests and benchmarks.
    static qsizetype parseCount();
    static qsizetype preparedCount();
    static bool hasParse(const QString &source, const ParseOptions &options);
    static qint64 parsesRun();
    static qint64 preparesRun();
    static void clear();
};

} // namespace ivra::latex
