/*
 * Compiles a grammar's rules into states and keyword tables, built on first request and then
 * cached. CompiledGrammar::of() finds or makes the compiled form; root(), stateFor() and inner()
 * hand out states, which compileState() builds by flattening the rules, joining them into one
 * combined expression and making the dispatch last. States point back at the grammar's rule
 * objects and caches are keyed by their addresses, so the rules have to stay in place while the
 * compiled form is used. Filling a cache takes no lock, so concurrent callers have to serialize.
 */
#include "ivra_highlight/src/engine/compiler.h"

#include "ivra_highlight/src/engine/dispatch.h"
#include "ivra_highlight/src/engine/regex_util.h"

#include <algorithm>
#include <deque>
#include <stdexcept>

namespace ivra::highlight {

namespace scope_names {

namespace {

// A name's id is its index in names. The deque keeps references to old elements valid when it
// grows at the end, which name() relies on, as it returns a reference.
struct Names {
    QHash<QString, int> ids;
    std::deque<QString> names;
};

Names &names()
{
    static Names n;
    return n;
}

} // namespace

int intern(const QString &name)
{
    if (name.isEmpty())
        return -1;
    Names &n = names();
    const auto it = n.ids.constFind(name);
    if (it != n.ids.cend())
        return *it;
    const int id = int(n.names.size());
    n.names.push_back(name);
    n.ids.insert(name, id);
    return id;
}

// The id must come from intern(). A negative one becomes a huge index and at() throws, so callers
// test for -1 first, as scopeOf() does.
const QString &name(int id)
{
    return names().names.at(std::size_t(id));
}

} // namespace scope_names

QString toString(AlternativeKind kind)
{
    switch (kind) {
    case AlternativeKind::end: return QStringLiteral("AlternativeKind.end");
    case AlternativeKind::token: return QStringLiteral("AlternativeKind.token");
    case AlternativeKind::region: return QStringLiteral("AlternativeKind.region");
    case AlternativeKind::keyword: return QStringLiteral("AlternativeKind.keyword");
    }
    return {};
}

namespace {

// Groups keep the pattern's own numbering: in a combined match, group 2 of an alternative with
// groupIndex 4 is group 6.
std::vector<CaptureScope> captureScopes(const CaptureMap &map)
{
    std::vector<CaptureScope> out;
    out.reserve(map.size());
    for (const auto &[group, scope] : map)
        out.push_back({group, scope_names::intern(scope)});
    return out;
}

} // namespace

const orvane::EcmaRegex &Alternative::alone() const
{
    if (!m_alone)
        m_alone.emplace(grammar->regExp(pattern));
    return *m_alone;
}

// Null is a valid outcome, so m_fastTried records the attempt; testing m_fast alone would compile
// an unsupported pattern again at each call. needsCaptures must be final before the first call,
// because it is passed to the compilation.
const FastPattern *Alternative::fast() const
{
    if (!m_fastTried) {
        m_fastTried = true;
        m_fast = compileFastPattern(pattern, grammar->ignoreCase(), needsCaptures);
    }
    return m_fast.get();
}

CompiledState::CompiledState() = default;
CompiledState::~CompiledState() = default;

// With no alternatives the joined text is empty, and an empty expression would match at every
// position, hence the null.
const orvane::EcmaRegex *CompiledState::combined() const
{
    if (alternatives.empty())
        return nullptr;
    if (!m_combined)
        m_combined.emplace(grammar->regExp(combinedText));
    return &*m_combined;
}

// Finds the wrapper group that took part in the match. lastHit remembers, per first character,
// which alternative won last time; slot 128 is shared by non-ASCII characters and a match at the
// end of the text. The remembered index is only a guess and is checked before use, so a stale one
// costs a scan but does not change the answer.
const Alternative &CompiledState::matched(const orvane::RegexMatch &match)
{
    const qsizetype start = match.start();
    const QString &text = match.subject();
    const int c = (start >= text.size() || text[start].unicode() > 127) ? 128 : text[start].unicode();
    const std::size_t hit = lastHit[std::size_t(c)];
    if (hit < alternatives.size() && match.hasCaptured(alternatives[hit]->groupIndex))
        return *alternatives[hit];
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (match.hasCaptured(alternatives[i]->groupIndex)) {
            lastHit[std::size_t(c)] = quint16(i);
            return *alternatives[i];
        }
    }
    throw std::logic_error("match did not come from any alternative");
}

CompiledKeywords::CompiledKeywords(const KeywordRule &rule, CompiledGrammar &grammar) : ignoreCase(grammar.ignoreCase())
{
    QHash<QString, std::size_t> index;
    for (const auto &[scope, words] : rule.words) {
        for (const QString &word : words) {
            const QString key = ignoreCase ? word.toLower() : word;
            const auto it = index.constFind(key);
            if (it != index.cend()) {
                // A repeated word keeps its first position but takes the later scope, so the last
                // list naming it decides.
                wordList[*it].second = scope;
            } else {
                index.insert(key, wordList.size());
                wordList.emplace_back(key, scope);
            }
        }
    }
    for (const auto &[word, scope] : wordList) {
        const auto *units = reinterpret_cast<const char16_t *>(word.constData());
        m_buckets[hash(units, 0, word.size())].push_back({word, scope_names::intern(scope)});
    }
    for (const TokenRulePtr &t : rule.fallback) {
        countGroups(t->pattern, ignoreCase, grammar.grammar().name);
        Fallback f;
        f.rule = t.get();
        f.regex.emplace(grammar.regExp(t->pattern));
        f.fast = compileFastPattern(t->pattern, ignoreCase, !t->captures.empty());
        f.scope = scope_names::intern(t->scope);
        f.captures = captureScopes(t->captures);
        fallback.push_back(std::move(f));
    }
}

// FNV-1a over UTF-16 units. With ignoreCase, A to Z are folded as they are read (S, 83, becomes s,
// 115), so SELECT hashes like the stored select without a lowered copy. Overflow wraps, as
// unsigned arithmetic does.
std::uint32_t CompiledKeywords::hash(const char16_t *text, qsizetype start, qsizetype end) const
{
    std::uint32_t h = 0x811C9DC5u;
    for (qsizetype i = start; i < end; ++i) {
        std::uint32_t u = text[i];
        if (ignoreCase && u >= u'A' && u <= u'Z')
            u += 32;
        h ^= u;
        h *= 16777619u;
    }
    return h;
}

// The hash only picks the bucket; length and then each unit are compared, since different words
// may share a hash. The folding has to stay the same as in hash(), or a word would be sought in
// the wrong bucket.
int CompiledKeywords::scopeIdOf(const char16_t *text, qsizetype start, qsizetype end) const
{
    const auto it = m_buckets.find(hash(text, start, end));
    if (it == m_buckets.end())
        return -1;
    const qsizetype n = end - start;
    for (const Entry &e : it->second) {
        if (e.word.size() != n)
            continue;
        const QChar *w = e.word.constData();
        qsizetype i = 0;
        for (; i < n; ++i) {
            char16_t u = text[start + i];
            if (ignoreCase && u >= u'A' && u <= u'Z')
                u += 32;
            if (w[i].unicode() != u)
                break;
        }
        if (i == n)
            return e.scope;
    }
    return -1;
}

std::optional<QString> CompiledKeywords::scopeOf(QStringView text, qsizetype start, qsizetype end) const
{
    const int id = scopeIdOf(reinterpret_cast<const char16_t *>(text.data()), start, end);
    if (id < 0)
        return std::nullopt;
    return scope_names::name(id);
}

CompiledGrammar &CompiledGrammar::of(const Grammar &grammar)
{
    std::shared_ptr<void> &slot = grammar.compiledSlot();
    if (!slot)
        slot = std::make_shared<CompiledGrammar>(grammar);
    return *static_cast<CompiledGrammar *>(slot.get());
}

CompiledGrammar::CompiledGrammar(const Grammar &grammar) : m_grammar(grammar) {}
CompiledGrammar::~CompiledGrammar() = default;

// The m flag lets ^ and $ match at each line, which the NASM label and preprocessor patterns need.
orvane::EcmaRegex CompiledGrammar::regExp(const QString &text) const
{
    return orvane::EcmaRegex(text, m_grammar.ignoreCase ? QStringView(u"im") : QStringView(u"m"));
}

CompiledState &CompiledGrammar::root()
{
    if (!m_root)
        m_root = compileState(m_grammar.rules, nullptr, std::nullopt, false);
    return *m_root;
}

CompiledState &CompiledGrammar::stateFor(const RegionRule &region, const Grammar *embed, const std::optional<QString> &end)
{
    // The flag keeps "no override" apart from an override with empty text; both would otherwise
    // give the same key.
    const StateKey key{&region, end.has_value(), end.value_or(QString())};
    if (!embed) {
        auto &slot = m_regionStates[key];
        if (!slot)
            slot = compileState(*region.content, &region, end, false);
        return *slot;
    }
    // The embedded grammar compiles and caches this state, so its includes, keyword tables and
    // case option apply, the last to the region's end expression as well.
    CompiledGrammar &target = of(*embed);
    auto &slot = target.m_embedStates[key];
    if (!slot)
        slot = target.compileState(embed->rules, &region, end, true);
    return *slot;
}

CompiledState &CompiledGrammar::inner(const Alternative &a)
{
    const RegionRule &region = *a.region;
    // No begin match is at hand here, so each reference in the end expression is filled with an
    // empty text: SQL's dollar quote gets the end it would have for $$.
    if (region.endRefsBegin)
        return stateFor(region, region.embed.get(), substituteBeginRefs(region.end, [](int) { return QString(); }));
    if (!a.innerState)
        a.innerState = &stateFor(region, region.embed.get(), std::nullopt);
    return *a.innerState;
}

CompiledKeywords &CompiledGrammar::keywords(const KeywordRule &rule)
{
    auto &slot = m_keywords[&rule];
    if (!slot)
        slot = std::make_unique<CompiledKeywords>(rule, *this);
    return *slot;
}

// Expands blocks and includes in place, depth first, so out keeps the order in which the rules are
// written. Regions are added unopened, which is why a region's content may include $self. active
// holds just the includes currently open: the same name twice side by side is fine, while a
// including b including a finds a still in [a, b] and throws.
void CompiledGrammar::flatten(const RuleList &rules, std::vector<QString> &active, std::vector<const Rule *> &out) const
{
    for (const RulePtr &rule : rules) {
        switch (rule->kind()) {
        case Rule::Kind::block:
            flatten(static_cast<const BlockRule &>(*rule).expansion(), active, out);
            break;
        case Rule::Kind::include: {
            const QString &name = static_cast<const IncludeRule &>(*rule).name;
            const RuleList *target = nullptr;
            if (name == u"$self") {
                target = &m_grammar.rules;
            } else {
                const auto it = m_grammar.repository.find(name);
                if (it == m_grammar.repository.end())
                    throw GrammarException(m_grammar.name, QStringLiteral("unknown include \"") + name + QLatin1Char('"'));
                target = &it->second;
            }
            if (std::find(active.begin(), active.end(), name) != active.end())
                throw GrammarException(m_grammar.name, QStringLiteral("include cycle through \"") + name + QLatin1Char('"'));
            active.push_back(name);
            flatten(*target, active, out);
            active.pop_back();
            break;
        }
        default:
            out.push_back(rule.get());
            break;
        }
    }
}

std::unique_ptr<CompiledState> CompiledGrammar::compileState(const RuleList &rules, const RegionRule *region,
                                                             const std::optional<QString> &endOverride, bool embeddedRoot)
{
    auto state = std::make_unique<CompiledState>();
    state->embeddedRoot = embeddedRoot;
    state->grammar = this;
    QStringList texts;
    int g = 1;
    // Alternatives are added first and joined afterwards, once it is known
    // which of them need their groups.
    auto add = [&](AlternativeKind kind, const QString &pattern) -> Alternative & {
        auto a = std::make_unique<Alternative>();
        a->grammar = this;
        a->kind = kind;
        a->pattern = pattern;
        a->groupCount = countGroups(pattern, m_grammar.ignoreCase, m_grammar.name);
        state->alternatives.push_back(std::move(a));
        return *state->alternatives.back();
    };
    if (region) {
        // Added first so that the region's end wins over a content rule matching at the same
        // position.
        Alternative &a = add(AlternativeKind::end, endOverride.value_or(region->end));
        a.region = region;
        a.captures = captureScopes(region->endCaptures);
        a.needsCaptures = !region->endCaptures.empty();
        a.endScope = scope_names::intern(region->endScope);
    }
    std::vector<QString> active;
    std::vector<const Rule *> flat;
    flatten(rules, active, flat);
    for (const Rule *rule : flat) {
        switch (rule->kind()) {
        case Rule::Kind::keyword: {
            const auto &k = static_cast<const KeywordRule &>(*rule);
            CompiledKeywords &compiled = keywords(k);
            Alternative &a = add(AlternativeKind::keyword, k.pattern);
            a.keywords = &compiled;
            break;
        }
        case Rule::Kind::region: {
            const auto &r = static_cast<const RegionRule &>(*rule);
            Alternative &a = add(AlternativeKind::region, r.begin);
            a.region = &r;
            a.captures = captureScopes(r.beginCaptures);
            // Besides scoped captures, groups are kept when embedGroup picks one or when the end
            // expression repeats begin text, as SQL's dollar quote does.
            a.needsCaptures = !r.beginCaptures.empty() || r.embedGroup >= 0 || r.endRefsBegin;
            a.scope = scope_names::intern(r.scope);
            a.beginScope = scope_names::intern(r.beginScope);
            break;
        }
        case Rule::Kind::token: {
            const auto &t = static_cast<const TokenRule &>(*rule);
            Alternative &a = add(AlternativeKind::token, t.pattern);
            a.token = &t;
            a.captures = captureScopes(t.captures);
            a.needsCaptures = !t.captures.empty();
            a.scope = scope_names::intern(t.scope);
            break;
        }
        default:
            throw std::logic_error("includes and blocks are flattened first");
        }
    }
    // In the combined expression an alternative whose groups nobody reads
    // keeps only its wrapper group, so a match carries fewer groups.
    for (const auto &a : state->alternatives) {
        std::optional<QString> text;
        int count = a->groupCount;
        if (!a->needsCaptures && a->groupCount > 0) {
            text = withoutCaptures(a->pattern);
            if (text)
                count = 0;
        }
        a->groupIndex = g;
        // Group n of the pattern becomes g + n, and backreferences move with it. With kept counts
        // 0, 2 and 0 the wrappers are 1, 2 and 5; the second pattern's own groups are 3 and 4, and
        // its \1 turns into \3.
        texts << QLatin1Char('(') + shiftBackrefs(text.value_or(a->pattern), g) + QLatin1Char(')');
        g += count + 1;
    }
    state->combinedText = texts.join(QLatin1Char('|'));
    // Comes last because build() may call fast(), which reads needsCaptures. The result can be
    // null.
    state->dispatch = Dispatch::build(state->alternatives, *this);
    return state;
}

} // namespace ivra::highlight
