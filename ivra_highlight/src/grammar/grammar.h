#pragma once

// The grammar model: a language described as plain data.  Rules are immutable
// and shared (lists hold shared pointers); nothing here matches text.  The
// compiler (src/engine/compiler.h) flattens the rules of one state into an
// ordered list of alternatives and the scanner applies them.
//
// Expression texts use the ECMAScript regular-expression dialect.  Scope
// names are dotted lower-case texts ("string.escape"); an empty scope means
// "no scope".

#include "support/error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace ivra::highlight {

class Rule;
class Grammar;
using RulePtr = std::shared_ptr<const Rule>;
using RuleList = std::vector<RulePtr>;
using RuleListPtr = std::shared_ptr<const RuleList>;
using GrammarPtr = std::shared_ptr<const Grammar>;
// Group number to scope name, ascending by group number.
using CaptureMap = std::map<int, QString>;

class Rule {
public:
    enum class Kind { token, region, include, keyword, block };

    virtual ~Rule() = default;
    Kind kind() const { return m_kind; }

protected:
    explicit Rule(Kind kind) : m_kind(kind) {}

private:
    Kind m_kind;
};

// One token.
class TokenRule final : public Rule {
public:
    TokenRule(QString pattern, QString scope = {}, CaptureMap captures = {})
        : Rule(Kind::token), pattern(std::move(pattern)), scope(std::move(scope)), captures(std::move(captures))
    {
    }

    const QString pattern;
    const QString scope;
    const CaptureMap captures;
};
using TokenRulePtr = std::shared_ptr<const TokenRule>;

// The fields of a region, for designated initialisers.
struct RegionSpec {
    QString begin;
    QString end;                // may hold \1..\9 referring to groups of begin
    QString scope;              // the whole region, delimiters included
    QString beginScope;         // the begin delimiter only
    QString endScope;           // the end delimiter only
    CaptureMap beginCaptures;
    CaptureMap endCaptures;
    RuleList content;           // active inside the region
    GrammarPtr embed;           // when set, the inside is scanned with this grammar's root rules
    int embedGroup = -1;        // group of begin whose trimmed text names a language to embed
    bool endRefsBegin = false;  // end refers to groups of begin and is rebuilt per match
};

// A delimited region with rules of its own inside.
class RegionRule final : public Rule {
public:
    explicit RegionRule(RegionSpec spec);
    // A region whose content list is shared with the caller (used for
    // regions that nest inside themselves).
    RegionRule(RegionSpec spec, RuleListPtr content);

    const QString begin;
    const QString end;
    const QString scope;
    const QString beginScope;
    const QString endScope;
    const CaptureMap beginCaptures;
    const CaptureMap endCaptures;
    const RuleListPtr content;
    const GrammarPtr embed;
    const int embedGroup;
    const bool endRefsBegin;
};

// The rules of a repository entry, or the grammar's root rules for "$self".
class IncludeRule final : public Rule {
public:
    explicit IncludeRule(QString name) : Rule(Kind::include), name(std::move(name)) {}
    const QString name;
};

// A word-like token looked up in word lists; text that is no listed word
// is tried with the fallback rules.
class KeywordRule final : public Rule {
public:
    using Words = std::vector<std::pair<QString, QStringList>>;  // scope, words (in order)
    KeywordRule(Words words, QString pattern, std::vector<TokenRulePtr> fallback = {})
        : Rule(Kind::keyword), words(std::move(words)), pattern(std::move(pattern)), fallback(std::move(fallback))
    {
    }

    const Words words;
    const QString pattern;
    const std::vector<TokenRulePtr> fallback;
};

// A parameterised rule standing for a list of plain rules.  The expansion
// is made on first use and kept with the block.
class BlockRule : public Rule {
public:
    const RuleList &expansion() const;
    virtual RuleList expand() const = 0;

protected:
    BlockRule() : Rule(Kind::block) {}

private:
    mutable std::unique_ptr<RuleList> m_expansion;
};

class LineComment final : public BlockRule {
public:
    LineComment(QString prefix, QString scope, bool spaceBefore = false)
        : prefix(std::move(prefix)), scope(std::move(scope)), spaceBefore(spaceBefore)
    {
    }
    RuleList expand() const override;

    const QString prefix;
    const QString scope;
    const bool spaceBefore;
};

class BlockComment final : public BlockRule {
public:
    BlockComment(QString open, QString close, QString scope, bool nested = false, RuleList extra = {})
        : open(std::move(open)), close(std::move(close)), nested(nested), scope(std::move(scope)), extra(std::move(extra))
    {
    }
    RuleList expand() const override;

    const QString open;
    const QString close;
    const bool nested;
    const QString scope;
    const RuleList extra;
};

struct QuotedStringSpec {
    QString quote;
    QString prefix;            // expression text before the quote, or empty
    QChar escape;              // escape character, or null
    bool doubled = false;      // a doubled quote stands for one quote
    bool multiline = false;    // continues over line ends
    bool greedyClose = false;  // the close quote may not be followed by the quote's last character
    RuleList extra;
    QString scope = QStringLiteral("string");
};

class QuotedString final : public BlockRule {
public:
    explicit QuotedString(QuotedStringSpec spec) : spec(std::move(spec)) {}
    RuleList expand() const override;

    const QuotedStringSpec spec;
};

class Interpolation final : public BlockRule {
public:
    Interpolation(QString open, QString close, RuleList content, QString scope = QStringLiteral("interpolation"))
        : open(std::move(open)), close(std::move(close)), content(std::move(content)), scope(std::move(scope))
    {
    }
    RuleList expand() const override;

    const QString open;
    const QString close;
    const RuleList content;
    const QString scope;
};

struct NumbersSpec {
    bool hex = false;
    bool binary = false;
    bool octal = false;
    QChar separator;  // digit separator, or null
    QString suffix;   // expression text, or empty
    QString scope = QStringLiteral("number");
};

class Numbers final : public BlockRule {
public:
    explicit Numbers(NumbersSpec spec) : spec(std::move(spec)) {}
    RuleList expand() const override;

    const NumbersSpec spec;
};

class Operators final : public BlockRule {
public:
    Operators(QString chars, QString scope = QStringLiteral("operator")) : chars(std::move(chars)), scope(std::move(scope)) {}
    RuleList expand() const override;

    const QString chars;
    const QString scope;
};

class Annotation final : public BlockRule {
public:
    Annotation(QString prefix, QString scope = QStringLiteral("meta")) : prefix(std::move(prefix)), scope(std::move(scope)) {}
    RuleList expand() const override;

    const QString prefix;
    const QString scope;
};

class Preprocessor final : public BlockRule {
public:
    Preprocessor(QString prefix, QString scope = QStringLiteral("meta")) : prefix(std::move(prefix)), scope(std::move(scope)) {}
    RuleList expand() const override;

    const QString prefix;
    const QString scope;
};

// Perl's quote-like operators (q, qq, qw, qr, m, ...) with bracket pairs or
// one of a few delimiter characters.
class QuoteLike final : public BlockRule {
public:
    QuoteLike(QString operators, QString scope, bool interpolate, QString suffix = {})
        : operators(std::move(operators)), scope(std::move(scope)), interpolate(interpolate), suffix(std::move(suffix))
    {
    }
    RuleList expand() const override;

    const QString operators;
    const QString scope;
    const bool interpolate;
    const QString suffix;
};

// Ruby's percent literals (%w[...], %q(...), %r{...}, ...).
class PercentLiteral final : public BlockRule {
public:
    PercentLiteral(QString letters, QString scope, bool interpolate, QString suffix = {})
        : letters(std::move(letters)), scope(std::move(scope)), interpolate(interpolate), suffix(std::move(suffix))
    {
    }
    RuleList expand() const override;

    const QString letters;
    const QString scope;
    const bool interpolate;
    const QString suffix;
};

// Elixir's sigils (~r/.../, ~s(...), ~S"""...""", ...).
class Sigils final : public BlockRule {
public:
    RuleList expand() const override;
};

struct GrammarSpec {
    QString name;
    QStringList aliases;
    QStringList extensions;
    QStringList fileNames;
    RuleList rules;
    std::map<QString, RuleList> repository;
    bool ignoreCase = false;
    bool experimental = false;           // carried as data only
    QStringList interpreters;
    QStringList contentPatterns;
    QString trailingBlankPattern;        // carried as data only (markdown, latex)
    bool languageSpecific = true;        // carried as data only; false for the fallbacks
};

// An immutable language description.  Shared through GrammarPtr; the
// compiled form (src/engine/compiler.h) lives as long as the grammar object.
class Grammar {
public:
    explicit Grammar(GrammarSpec spec);
    ~Grammar();
    Grammar(const Grammar &) = delete;
    Grammar &operator=(const Grammar &) = delete;

    static GrammarPtr make(GrammarSpec spec) { return std::make_shared<const Grammar>(std::move(spec)); }

    const QString name;
    const QStringList aliases;
    const QStringList extensions;
    const QStringList fileNames;
    const RuleList rules;
    const std::map<QString, RuleList> repository;
    const bool ignoreCase;
    const bool experimental;
    const QStringList interpreters;
    const QStringList contentPatterns;
    const QString trailingBlankPattern;
    const bool languageSpecific;

    QString toString() const { return QStringLiteral("Grammar(") + name + QLatin1Char(')'); }

    // The slot where the compiler keeps this grammar's compiled form.
    std::shared_ptr<void> &compiledSlot() const { return m_compiled; }

private:
    mutable std::shared_ptr<void> m_compiled;
};

class GrammarException : public orvane::Error {
public:
    GrammarException(QString grammar, QString message)
        : orvane::Error(QStringLiteral("GrammarException(") + grammar + QStringLiteral("): ") + message),
          grammar(std::move(grammar)), detail(std::move(message))
    {
    }

    const QString grammar;
    const QString detail;
};

// `text` as an expression that matches it literally.
QString escapeExpression(QStringView text);
// `text` made safe inside a character class (\ ] [ ^ - escaped).
QString escapeClass(QStringView text);

// An unscoped region whose content is `rules` followed by the region itself
// (or, with selfFirst, the region itself followed by `rules`), so it nests to
// any depth.  The region owns its content list; the list refers back to the
// region without owning it.
RulePtr selfNestingRegion(const QString &begin, const QString &end, const RuleList &rules, bool selfFirst = false);

} // namespace ivra::highlight
