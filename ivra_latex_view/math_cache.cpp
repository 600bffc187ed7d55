/*
 * Holds the shared parse results, prepared formulas, shapers and painters in function-local
 * statics, each created on first use. A result from parse() goes into the PreparedKey given to
 * prepared(), so the second cache builds on the first. Nothing here locks, so all calls must come
 * from one thread.
 */
#include "ivra_latex_view/math_cache.h"

#include "ivra_latex_view/licenses.h"

#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/parser/parser.h"

#include <QHash>

namespace ivra::latex {

namespace {

using ParseKey = std::pair<QString, ParseOptions>;

LruCache<ParseKey, std::shared_ptr<const ParseResult>> &parses()
{
    static LruCache<ParseKey, std::shared_ptr<const ParseResult>> cache(MathCache::kCapacity);
    return cache;
}

LruCache<PreparedKey, std::shared_ptr<PreparedFormula>> &layouts()
{
    static LruCache<PreparedKey, std::shared_ptr<PreparedFormula>> cache(MathCache::kCapacity);
    return cache;
}

qint64 g_parses = 0;
qint64 g_prepares = 0;

} // namespace

// Hashes the address of the parse result, matching operator==, which compares pointers and not
// contents. Parsing the same source again after eviction therefore gives a new key.
size_t qHash(const PreparedKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, quintptr(key.result.get()), key.options, key.textFonts, key.fallbackFonts);
}

std::shared_ptr<const ParseResult> MathCache::parse(const QString &source, const ParseOptions &options)
{
    // The lambda runs on a miss only, so g_parses counts real parses and not calls.
    return parses().getOrInsert(ParseKey(source, options), [&] {
        ++g_parses;
        return std::make_shared<const ParseResult>(parseLatex(source, options));
    });
}

std::shared_ptr<PreparedFormula> MathCache::prepared(const PreparedKey &key,
                                                     const std::function<PreparedFormula()> &prepare)
{
    // Callers share ownership, so a formula they hold outlives its eviction from the cache.
    return layouts().getOrInsert(key, [&] {
        ++g_prepares;
        return std::make_shared<PreparedFormula>(prepare());
    });
}

std::shared_ptr<ParagraphTextShaper> MathCache::shaperFor(const MathTextFonts &fonts)
{
    // This table has no limit: each distinct font set keeps its shaper until the process ends.
    static QHash<MathTextFonts, std::shared_ptr<ParagraphTextShaper>> table;
    auto it = table.find(fonts);
    if (it == table.end())
        it = table.insert(fonts, std::make_shared<ParagraphTextShaper>(fonts));
    return it.value();
}

std::shared_ptr<MathPainter> MathCache::painterFor(const MathTextFonts &fonts)
{
    static QHash<MathTextFonts, std::shared_ptr<MathPainter>> table;
    auto it = table.find(fonts);
    if (it == table.end()) {
        // The painter gets the same shaper that shaperFor() returns for these fonts. Registration
        // follows each new painter, but only the first call has an effect.
        it = table.insert(fonts, std::make_shared<MathPainter>(shaperFor(fonts)));
        registerIvraLatexLicenses();
    }
    return it.value();
}

qsizetype MathCache::parseCount() { return parses().size(); }
qsizetype MathCache::preparedCount() { return layouts().size(); }
bool MathCache::hasParse(const QString &source, const ParseOptions &options)
{
    return parses().contains(ParseKey(source, options));
}
qint64 MathCache::parsesRun() { return g_parses; }
qint64 MathCache::preparesRun() { return g_prepares; }

// Shapers, painters and the two run counters are kept, so compare counter differences after a
// clear.
void MathCache::clear()
{
    layouts().clear();
    parses().clear();
}

} // namespace ivra::latex
