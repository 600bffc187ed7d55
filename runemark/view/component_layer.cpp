/*
 * Turns text into inline spans by matching it against the union of the components' expressions.
 * MarkdownComponent::generate picks the components, fetches one combined pattern for them and
 * walks its matches. Gaps go to Generation::stretch and matches to Generation::match, and both can
 * lead back into generate, for inline content inside blocks or for a component's inner text.
 * Compiled patterns sit in two size-limited caches, and a counter tells generate when its
 * remembered pattern is out of date. The caches, the table slot and the depth counters are
 * function-local statics used without a lock, so calls must not run at the same time on several
 * threads.
 */
#include "runemark/view/component_layer.h"

#include "runemark/view/block_components.h"
#include "runemark/view/inline_components.h"

#include <unordered_map>

namespace runemark {

using orvane::EcmaRegex;
using orvane::RegexMatch;

namespace {

constexpr size_t kRegexCacheLimit = 64;

// The letters are appended in a fixed order, so equal flags give equal strings and the result can
// be part of a cache key.
QString ownFlags(const EcmaRegex &e)
{
    QString f;
    if (e.ignoreCase())
        f += u'i';
    if (e.multiline())
        f += u'm';
    if (e.dotAll())
        f += u's';
    if (e.unicode())
        f += u'u';
    return f;
}

// Goes up whenever the combined cache is emptied. generate compares it with the value it saved, so
// its remembered pattern does not outlive the cache entry it came from.
size_t &cacheGenerationCounter()
{
    static size_t generation = 0;
    return generation;
}

size_t cacheGeneration()
{
    return cacheGenerationCounter();
}

std::unordered_map<QString, CombinedPattern> &combinedCache()
{
    static std::unordered_map<QString, CombinedPattern> cache;
    return cache;
}

std::unordered_map<QString, EcmaRegex> &anchoredCache()
{
    static std::unordered_map<QString, EcmaRegex> cache;
    return cache;
}

std::function<std::vector<MarkdownComponentPtr>()> &globalFactory()
{
    static std::function<std::vector<MarkdownComponentPtr>()> f;
    return f;
}

// Starts as the block layer's table component. A null pointer stored here later is kept as it is
// and handed to makeInlineComponents.
MarkdownComponentPtr &tableSlot()
{
    static MarkdownComponentPtr t = blockComponent(QStringLiteral("TableMd"));
    return t;
}

} // namespace

namespace layer_detail {

CombinedPattern combinedRegexFor(const std::vector<const MarkdownComponent *> &components)
{
    // One component that ignores case makes the whole union ignore case. The union may then find
    // text that a case-sensitive component refuses; Generation::match settles that with each
    // component's own flags.
    bool allCaseSensitive = true, anyUnicode = false;
    for (const auto *c : components) {
        allCaseSensitive = allCaseSensitive && !c->exp().ignoreCase();
        anyUnicode = anyUnicode || c->exp().unicode();
    }
    QString key;
    if (!anyUnicode) {
        QStringList sources;
        for (const auto *c : components)
            sources << c->exp().source();
        const QString source = sources.join(u'|');
        // The prefix keeps the two case modes apart: sources a and b give the key "a|b" when both
        // are case-sensitive and "i:a|b" otherwise.
        key = allCaseSensitive ? source : QStringLiteral("i:") + source;
        auto &cache = combinedCache();
        if (auto it = cache.find(key); it != cache.end())
            return it->second;
        CombinedPattern compiled = EcmaRegex(source, allCaseSensitive ? QStringLiteral("ms") : QStringLiteral("ims"));
        // A full cache is emptied whole, so the 65th distinct pattern becomes its only entry.
        // Patterns are returned by value, which keeps the ones already handed out usable.
        if (cache.size() >= kRegexCacheLimit) {
            cache.clear();
            ++cacheGenerationCounter();
        }
        cache.emplace(key, compiled);
        return compiled;
    }
    // With a unicode expression in the list, each source carries its own flag digit, because the
    // same sources with other unicode flags compile differently. A plain a and a unicode b, both
    // case-sensitive, give "u::", then "0a", a NUL and "1b".
    key = QStringLiteral("u:") + (allCaseSensitive ? QString() : QStringLiteral("i")) + u':';
    QStringList parts;
    std::vector<const EcmaRegex *> expressions;
    for (const auto *c : components) {
        parts << (c->exp().unicode() ? QStringLiteral("1") : QStringLiteral("0")) + c->exp().source();
        expressions.push_back(&c->exp());
    }
    key += parts.join(QChar(0));
    auto &cache = combinedCache();
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    CombinedPattern compiled = std::make_shared<const MixedFlagAlternation>(expressions, allCaseSensitive);
    if (cache.size() >= kRegexCacheLimit) {
        cache.clear();
        ++cacheGenerationCounter();
    }
    cache.emplace(key, compiled);
    return compiled;
}

EcmaRegex anchoredRegexFor(const EcmaRegex &expression)
{
    // Source, multi-line, dot-all, case and unicode flags.
    const QString key = ownFlags(expression) + QChar(0) + expression.source();
    auto &cache = anchoredCache();
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    // The non-capturing group makes both anchors apply to every alternative of a source such as
    // "a|b", and leaves the numbers of its capture groups unchanged.
    EcmaRegex anchored(QStringLiteral("^(?:") + expression.source() + QStringLiteral(")$"), ownFlags(expression));
    // The generation counter stays as it is here, since generate remembers only combined patterns
    // between calls.
    if (cache.size() >= kRegexCacheLimit)
        cache.clear();
    cache.emplace(key, anchored);
    return anchored;
}

size_t combinedCacheSize()
{
    return combinedCache().size();
}

size_t anchoredCacheSize()
{
    return anchoredCache().size();
}

// Raising the counter makes the next generate call go back to the emptied cache instead of using
// its remembered pattern.
void clearCaches()
{
    ++cacheGenerationCounter();
    combinedCache().clear();
    anchoredCache().clear();
}

// The key must have the form combinedRegexFor builds, including its "i:" or "u:" prefix.
bool combinedCacheHolds(const QString &key)
{
    return combinedCache().count(key) > 0;
}

} // namespace layer_detail

// ---------------------------------------------------- mixed-flag patterns

MixedFlagAlternation::MixedFlagAlternation(const std::vector<const EcmaRegex *> &expressions, bool caseSensitive)
{
    // Multi-line and dot-all are always on here, whatever the expressions' own flags, as in the
    // single-pattern case.
    const QString base = caseSensitive ? QStringLiteral("ms") : QStringLiteral("ims");
    for (const EcmaRegex *e : expressions)
        singles_.emplace_back(e->source(), base + (e->unicode() ? QStringLiteral("u") : QString()));
    // Expressions a, unicode b and c give singles a, b, c in list order, and the groups "a|c" and
    // "b". A side with no expressions gets no group, since an empty pattern would match
    // everywhere.
    for (bool unicode : {false, true}) {
        QStringList sources;
        for (const EcmaRegex *e : expressions)
            if (e->unicode() == unicode)
                sources << e->source();
        if (!sources.isEmpty())
            groups_.emplace_back(sources.join(u'|'), base + (unicode ? QStringLiteral("u") : QString()));
    }
}

// List order decides which single wins. One that runs out of steps does not stop the later ones,
// so limitHit can be set although a match is returned. It is never reset here; the caller must
// start it at false.
std::optional<RegexMatch> MixedFlagAlternation::matchAsPrefix(const QString &text, qsizetype start, bool *limitHit) const
{
    for (const EcmaRegex &single : singles_) {
        bool hit = false;
        if (auto m = single.matchAt(text, start, &hit))
            return m;
        if (hit && limitHit)
            *limitHit = true;
    }
    return std::nullopt;
}

std::vector<RegexMatch> MixedFlagAlternation::allMatches(const QString &text, bool *limitHit) const
{
    std::vector<RegexMatch> out;
    // The next match of each group, kept until the scan passes its start. With groups "a|c" and
    // "b" on "xbxa", the first round finds a at 3 and b at 1. After b is taken, pos is 2, the
    // match at 3 still counts and only the second group searches again.
    std::vector<std::optional<RegexMatch>> kept(groups_.size());
    std::vector<bool> exhausted(groups_.size(), false);
    qsizetype pos = 0;
    while (pos <= text.size()) {
        for (size_t g = 0; g < groups_.size(); ++g) {
            if (exhausted[g] || (kept[g] && kept[g]->start() >= pos))
                continue;
            bool hit = false;
            kept[g] = groups_[g].search(text, pos, &hit);
            // A group that ran out may have missed an earlier match, so the scan ends here instead
            // of trusting the other group's position.
            if (hit) {
                if (limitHit)
                    *limitHit = true;
                return out;
            }
            if (!kept[g])
                exhausted[g] = true;
        }
        qsizetype earliest = -1;
        for (const auto &m : kept)
            if (m && (earliest < 0 || m->start() < earliest))
                earliest = m->start();
        if (earliest < 0)
            break;
        bool hit = false;
        if (auto m = matchAsPrefix(text, earliest, &hit)) {
            // An empty match moves on by one extra position; otherwise the same place would be
            // found forever.
            pos = m->end() > m->start() ? m->end() : m->end() + 1;
            out.push_back(*m);
        } else {
            if (hit) {
                if (limitHit)
                    *limitHit = true;
                return out;
            }
            // No single matches at this position, so the search resumes just after it.
            pos = earliest + 1;
        }
    }
    return out;
}

// ---------------------------------------------------------------- layer

std::vector<MarkdownComponentPtr> MarkdownComponent::globalComponents()
{
    // An empty factory function brings back the default block components.
    return globalFactory() ? globalFactory()() : makeBlockComponents();
}

void MarkdownComponent::setGlobalComponentsFactory(std::function<std::vector<MarkdownComponentPtr>()> factory)
{
    globalFactory() = std::move(factory);
}

void MarkdownComponent::setInlineTableComponent(MarkdownComponentPtr table)
{
    tableSlot() = std::move(table);
}

const std::vector<MarkdownComponentPtr> &MarkdownComponent::inlineComponents()
{
    static std::vector<MarkdownComponentPtr> list;
    static MarkdownComponentPtr builtWithTable;
    static bool built = false;
    // The list is rebuilt when the table component has changed since it was built. That alters the
    // vector behind references returned earlier, so generate copies the list before using it.
    if (!built || builtWithTable != tableSlot()) {
        list = makeInlineComponents(tableSlot());
        builtWithTable = tableSlot();
        built = true;
    }
    return list;
}

namespace {

// The working state of one generate call. The references and the raw pointers in kept are borrowed
// from that call, which must outlive this object.
struct Generation {
    const BuildContext &context;
    const QString &text;
    const RunemarkConfig &config;
    bool global;
    std::vector<const MarkdownComponent *> kept;
    InlineSpanList out;
    // The anchored forms of the kept components, looked up once per call.
    std::vector<std::optional<EcmaRegex>> anchored = {};

    // Handles the text between matches. At block level it is generated again with the inline
    // components; at inline level it becomes one plain span, which ends the recursion.
    void stretch(qsizetype from, qsizetype to)
    {
        if (to <= from)
            return;
        const QString piece = text.mid(from, to - from);
        if (global) {
            InlineSpanList inner = MarkdownComponent::generate(context, piece, config.copyWith(), false);
            out.insert(out.end(), inner.begin(), inner.end());
        } else {
            out.push_back(textSpan(piece, config.style));
        }
    }

    // The combined pattern does not say which component matched, so each one's anchored expression
    // is tried in list order and the first to accept builds the span. If none does, the text is
    // kept as plain text.
    void match(const QString &matched)
    {
        anchored.resize(kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            const MarkdownComponent *c = kept[i];
            // Compiled or looked up only when reached, so components after the accepting one cost
            // nothing.
            if (!anchored[i])
                anchored[i] = layer_detail::anchoredRegexFor(c->exp());
            bool hit = false;
            if (anchored[i]->exec(matched, 0, &hit)) {
                out.push_back(c->span(context, matched, config));
                return;
            }
        }
        out.push_back(textSpan(matched, config.style));
    }
};

} // namespace

InlineSpanList MarkdownComponent::generate(const BuildContext &context, const QString &text,
                                           const RunemarkConfig &config, bool includeGlobalComponents)
{
    // Counts the generate calls now on the stack, whichever components started them. Nesting
    // lowers it again on every way out, early returns included.
    static int depth = 0;
    if (depth >= kMaxComponentDepth)
        return {textSpan(text, config.style)};
    struct Nesting {
        Nesting() { ++depth; }
        ~Nesting() { --depth; }
    } nesting;
    // Holds shared ownership of the components while g.kept has bare pointers to them. A nested
    // call may rebuild the shared inline list meanwhile.
    std::vector<MarkdownComponentPtr> candidates;
    if (includeGlobalComponents)
        candidates = globalComponents();
    else if (config.inlineComponents)
        candidates = *config.inlineComponents;
    else
        candidates = inlineComponents();
    // The caller's patterns go in front, so they win over the other inline components when both
    // accept the same text.
    if (!includeGlobalComponents && config.inlinePatterns && !config.inlinePatterns->empty()) {
        std::vector<MarkdownComponentPtr> withPatterns;
        for (const auto &p : *config.inlinePatterns)
            withPatterns.push_back(std::make_shared<InlinePatternMd>(p));
        withPatterns.insert(withPatterns.end(), candidates.begin(), candidates.end());
        candidates = std::move(withPatterns);
    }
    Generation g{context, text, config, includeGlobalComponents, {}, {}};
    for (const auto &c : candidates)
        if (c->inScope(config.scope))
            g.kept.push_back(c.get());
    if (g.kept.empty())
        return {textSpan(text, config.style)};

    // The same expressions as the previous call (the common case while
    // nested emphasis is generated) reuse its pattern without rebuilding the
    // cache key; the cache still decides what is compiled.
    struct ExpKey {
        QString source;
        bool ignoreCase, unicode;
        bool operator==(const ExpKey &) const = default;
    };
    static std::vector<ExpKey> lastKeys;
    static std::optional<CombinedPattern> lastPattern;
    static size_t lastCacheGeneration = 0;
    std::vector<ExpKey> keys;
    keys.reserve(g.kept.size());
    for (const auto *c : g.kept)
        keys.push_back({c->exp().source(), c->exp().ignoreCase(), c->exp().unicode()});
    if (!lastPattern || lastKeys != keys || lastCacheGeneration != cacheGeneration()) {
        lastPattern = layer_detail::combinedRegexFor(g.kept);
        lastKeys = std::move(keys);
        lastCacheGeneration = cacheGeneration();
    }
    // A copy is needed: stretch and match can call generate again, which may replace lastPattern
    // while this loop still runs.
    const CombinedPattern pattern = *lastPattern;
    qsizetype pos = 0;
    // Used when the step limit is hit. Unlike stretch, it adds the remaining text as one plain
    // span even at block level, without another search.
    auto plainRest = [&] {
        if (pos < text.size())
            g.out.push_back(textSpan(text.mid(pos), config.style));
        pos = text.size();
    };
    if (const auto *single = std::get_if<EcmaRegex>(&pattern)) {
        qsizetype from = 0;
        while (from <= text.size()) {
            bool hit = false;
            auto m = single->exec(text, from, &hit);
            if (hit) {
                // Out of steps: the rest stays plain text.
                plainRest();
                return std::move(g.out);
            }
            if (!m)
                break;
            g.stretch(pos, m->start());
            g.match(m->text());
            // After an empty match at 3, pos is 3 and from is 4. The search moves on, while the
            // character at 3 still belongs to the next stretch.
            pos = m->end();
            from = m->end() > m->start() ? m->end() : m->end() + 1;
        }
    } else {
        bool hit = false;
        const auto matches = std::get<std::shared_ptr<const MixedFlagAlternation>>(pattern)->allMatches(text, &hit);
        for (const RegexMatch &m : matches) {
            g.stretch(pos, m.start());
            g.match(m.text());
            pos = m.end();
        }
        // The matches found before the limit are already in the output; only the text after the
        // last one stays plain.
        if (hit) {
            plainRest();
            return std::move(g.out);
        }
    }
    g.stretch(pos, text.size());
    // The list is a member of g, so returning it without the move would copy it.
    return std::move(g.out);
}

// The first call's context decides the spans; later calls return the same list whatever context
// they pass. The reference stays valid as long as the widget.
const InlineSpanList &MdWidget::spans(const BuildContext &context) const
{
    if (!spans_)
        spans_ = MarkdownComponent::generate(context, text, config, includeGlobalComponents);
    return *spans_;
}

QString MdWidget::describe() const
{
    return QStringLiteral("(md %1%2)").arg(quotedText(text), includeGlobalComponents ? QStringLiteral(" blocks") : QString());
}

RenderBoxPtr MdWidget::createBox(const BuildContext &context) const
{
    // List items build their bodies when their boxes are made, one inside
    // the other, outside any generate() call: bound that nesting too.
    static int depth = 0;
    if (depth >= kMaxComponentDepth)
        return config.getRich(textSpan(text, config.style), false, false)->createBox(context);
    // Stays alive until createBox below has returned, so boxes made inside it count as nested.
    struct Nesting {
        Nesting() { ++depth; }
        ~Nesting() { --depth; }
    } nesting;
    const InlineSpanPtr root = textSpan(QString(), config.style, spans(context));
    return config.getRich(root, false, false)->createBox(context);
}

// Searches the matched text again because the builder needs the match with its groups, not only
// the string. Without a match, or when the builder returns null, the text is shown plain.
InlineSpanPtr InlinePatternMd::span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const
{
    if (auto m = pattern_->pattern.search(text, 0))
        if (InlineSpanPtr built = pattern_->builder(context, *m, config.style))
            return scaleInlineSpanWidgets(built);
    return textSpan(text, config.style);
}

} // namespace runemark
