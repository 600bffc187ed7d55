#pragma once

// The grammar compiler: turns a grammar's rules into scanning states.  A
// state is what the scanner applies at one nesting level: the ordered list
// of alternatives (the enclosing region's end first, then the flattened
// rules), one combined expression that finds the leftmost match of all of
// them, and a first-character dispatch that usually replaces that search.
// Everything is compiled on first use and cached for the grammar's life.

#include "ivra_highlight/src/engine/fast_match.h"
#include "ivra_highlight/src/grammar/grammar.h"
#include "support/regex/ecma_regex.h"

#include <QHash>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace ivra::highlight {

class CompiledGrammar;
class CompiledKeywords;
struct CompiledState;
struct Dispatch;

// Process-wide interned scope names, so that the scanner works with small
// integers instead of texts.
namespace scope_names {
int intern(const QString &name);  // -1 for the empty name (no scope)
const QString &name(int id);
} // namespace scope_names

enum class AlternativeKind { end, token, region, keyword };
QString toString(AlternativeKind kind);

// One (group, scope name id) pair of a capture map, ascending by group.
struct CaptureScope {
    int group;
    int scope;
};

struct Alternative {
    CompiledGrammar *grammar = nullptr;
    AlternativeKind kind = AlternativeKind::token;
    QString pattern;
    int groupIndex = 0;   // the group wrapping this alternative in the combined expression
    int groupCount = 0;   // groups of the pattern itself
    const TokenRule *token = nullptr;
    const RegionRule *region = nullptr;
    CompiledKeywords *keywords = nullptr;
    bool needsCaptures = false;
    std::vector<CaptureScope> captures;  // the capture order with the scope of each group
    int scope = -1;       // token: the rule's scope; region: the region's scope
    int beginScope = -1;  // region: begin delimiter scope
    int endScope = -1;    // end: the region's end delimiter scope

    // The pattern compiled by itself, on first use.
    const orvane::EcmaRegex &alone() const;
    // The fast matcher of the pattern, or null, on first use.
    const FastPattern *fast() const;

    mutable CompiledState *innerState = nullptr;

private:
    mutable std::optional<orvane::EcmaRegex> m_alone;
    mutable std::unique_ptr<FastPattern> m_fast;
    mutable bool m_fastTried = false;
};

struct CompiledState {
    bool embeddedRoot = false;
    CompiledGrammar *grammar = nullptr;
    std::vector<std::unique_ptr<Alternative>> alternatives;
    std::unique_ptr<Dispatch> dispatch;
    std::array<quint16, 129> lastHit{};

    CompiledState();
    ~CompiledState();

    // The combined expression of all alternatives (compiled on first use),
    // or null when the state has none.
    const orvane::EcmaRegex *combined() const;
    // The alternative that produced a match of the combined expression.
    const Alternative &matched(const orvane::RegexMatch &match);

    QString combinedText;

private:
    mutable std::optional<orvane::EcmaRegex> m_combined;
};

class CompiledKeywords {
public:
    struct Fallback {
        const TokenRule *rule = nullptr;
        std::optional<orvane::EcmaRegex> regex;
        std::unique_ptr<FastPattern> fast;
        int scope = -1;
        std::vector<CaptureScope> captures;
    };

    CompiledKeywords(const KeywordRule &rule, CompiledGrammar &grammar);

    // The scope of the word text[start, end), or none.
    std::optional<QString> scopeOf(QStringView text, qsizetype start, qsizetype end) const;
    // The same as an interned scope id, -1 when the slice is no listed word.
    int scopeIdOf(const char16_t *text, qsizetype start, qsizetype end) const;

    std::uint32_t hash(const char16_t *text, qsizetype start, qsizetype end) const;

    std::vector<std::pair<QString, QString>> wordList;  // word (folded) and scope, in order of first appearance
    std::vector<Fallback> fallback;
    bool ignoreCase = false;

private:
    struct Entry {
        QString word;
        int scope;
    };
    std::unordered_map<std::uint32_t, std::vector<Entry>> m_buckets;
};

class CompiledGrammar {
public:
    // The compiled form of a grammar, made on first request and kept as long
    // as the grammar object lives.
    static CompiledGrammar &of(const Grammar &grammar);

    explicit CompiledGrammar(const Grammar &grammar);
    ~CompiledGrammar();

    const Grammar &grammar() const { return m_grammar; }
    bool ignoreCase() const { return m_grammar.ignoreCase; }

    CompiledState &root();
    // An expression with this grammar's options (multi-line, and
    // case-insensitive when the grammar ignores case).
    orvane::EcmaRegex regExp(const QString &text) const;

    // The state inside a region: with embed null, from the region's own
    // content in this grammar's cache; otherwise from the embedded grammar's
    // root rules in that grammar's embedding cache.  `end` overrides the
    // region's end expression.
    CompiledState &stateFor(const RegionRule &region, const Grammar *embed, const std::optional<QString> &end);
    // The inner state of a region alternative, without per-match data.
    CompiledState &inner(const Alternative &alternative);

    CompiledKeywords &keywords(const KeywordRule &rule);

private:
    using StateKey = std::tuple<const RegionRule *, bool, QString>;

    std::unique_ptr<CompiledState> compileState(const RuleList &rules, const RegionRule *region,
                                                const std::optional<QString> &endOverride, bool embeddedRoot);
    void flatten(const RuleList &rules, std::vector<QString> &active, std::vector<const Rule *> &out) const;

    const Grammar &m_grammar;
    std::unique_ptr<CompiledState> m_root;
    std::map<StateKey, std::unique_ptr<CompiledState>> m_regionStates;
    std::map<StateKey, std::unique_ptr<CompiledState>> m_embedStates;
    std::unordered_map<const KeywordRule *, std::unique_ptr<CompiledKeywords>> m_keywords;
};

} // namespace ivra::highlight
