/*
 * Turns parameterised descriptions of comments, strings, numbers and quote forms into plain token
 * and region rules. A block's expand() assembles expression texts, escaping literal delimiters on
 * the way, and hands them to token(), region() or nestingRegion(); expansion() runs it once and
 * keeps the list. Nesting comes from regions whose content list refers back to them, so ownership
 * is the delicate point: a region owns its list, and the back reference must not own the region.
 * Alternatives are ordered, so the order of the push_back calls matters.
 */
#include "ivra_highlight/src/grammar/grammar.h"

namespace ivra::highlight {

namespace {

RulePtr token(const QString &pattern, const QString &scope = {})
{
    return std::make_shared<const TokenRule>(pattern, scope);
}

RulePtr region(const QString &begin, const QString &end, const QString &scope, RuleList content)
{
    RegionSpec spec;
    spec.begin = begin;
    spec.end = end;
    spec.scope = scope;
    spec.content = std::move(content);
    return std::make_shared<const RegionRule>(std::move(spec));
}

// A region whose content is `prefix` followed by an unscoped region that
// nests inside itself.
RulePtr nestingRegion(const QString &begin, const QString &end, const QString &scope, const RuleList &prefix,
                      const QString &innerOpen, const QString &innerClose)
{
    // The outer region carries the scope; the one inside it is unscoped and contains itself. With
    // ( and ) as both pairs, the first ) of (a(b)c) closes the inner region and the last one
    // closes the outer.
    RuleList content = prefix;
    content.push_back(selfNestingRegion(innerOpen, innerClose, prefix));
    return region(begin, end, scope, std::move(content));
}

RuleList stringEscape()
{
    return {token(QStringLiteral("\\\\[\\s\\S]"), QStringLiteral("string.escape"))};
}

const std::pair<QString, QString> kBracketPairs[] = {
    {QStringLiteral("("), QStringLiteral(")")},
    {QStringLiteral("["), QStringLiteral("]")},
    {QStringLiteral("{"), QStringLiteral("}")},
    {QStringLiteral("<"), QStringLiteral(">")},
};

RulePtr hashInterpolation()
{
    return std::make_shared<const Interpolation>(QStringLiteral("#{"), QStringLiteral("}"),
                                                 RuleList{std::make_shared<const IncludeRule>(QStringLiteral("$self"))});
}

} // namespace

// spec is copied, not moved, into the first argument, because the second reads spec.content and
// the order in which arguments are evaluated is unspecified.
RegionRule::RegionRule(RegionSpec spec) : RegionRule(spec, std::make_shared<const RuleList>(spec.content)) {}

// The list comes from the content parameter and spec.content is ignored. It stays shared, so a
// caller holding a mutable pointer can still add rules after construction, as selfNestingRegion()
// does.
RegionRule::RegionRule(RegionSpec spec, RuleListPtr content)
    : Rule(Kind::region), begin(std::move(spec.begin)), end(std::move(spec.end)), scope(std::move(spec.scope)),
      beginScope(std::move(spec.beginScope)), endScope(std::move(spec.endScope)),
      beginCaptures(std::move(spec.beginCaptures)), endCaptures(std::move(spec.endCaptures)),
      content(std::move(content)), embed(std::move(spec.embed)), embedGroup(spec.embedGroup),
      endRefsBegin(spec.endRefsBegin)
{
}

const RuleList &BlockRule::expansion() const
{
    if (!m_expansion)
        m_expansion = std::make_unique<RuleList>(expand());
    return *m_expansion;
}

QString escapeExpression(QStringView text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '(': case ')': case '[': case ']': case '{': case '}': case '*': case '+': case '?':
        case '.': case '^': case '$': case '|': case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

// A bare hyphen could form a range and a leading ^ would negate the class. Unescaped, +-/ would
// also take the comma and the dot; as +\-/ it takes just its three characters.
QString escapeClass(QStringView text)
{
    QString out;
    for (QChar c : text) {
        if (c == u'\\' || c == u']' || c == u'[' || c == u'^' || c == u'-')
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

RulePtr selfNestingRegion(const QString &begin, const QString &end, const RuleList &rules, bool selfFirst)
{
    // The list is mutable and goes to the region unfinished, because the entry added below needs
    // the region's address. The region sees that entry since both pointers share one list.
    auto content = std::make_shared<RuleList>(rules);
    RegionSpec spec;
    spec.begin = begin;
    spec.end = end;
    // The aliasing pointer made from self has an empty owner: it is non-null but keeps nothing
    // alive, so copies of it dangle once the region is gone. An owning pointer would form a cycle
    // that is not freed.
    auto self = std::make_shared<const RegionRule>(std::move(spec), content);
    // The list holds the region without owning it: the region owns the list.
    RulePtr weak(std::shared_ptr<void>(), self.get());
    if (selfFirst)
        content->insert(content->begin(), weak);
    else
        content->push_back(weak);
    return self;
}

RuleList LineComment::expand() const
{
    QString pattern = spaceBefore ? QStringLiteral("(?<=^|\\s)") : QString();
    pattern += escapeExpression(prefix) + QStringLiteral(".*$");
    return {token(pattern, scope)};
}

RuleList BlockComment::expand() const
{
    const QString o = escapeExpression(open);
    const QString c = escapeExpression(close);
    if (!nested)
        return {region(o, c, scope, extra)};
    return {nestingRegion(o, c, scope, extra, o, c)};
}

RuleList QuotedString::expand() const
{
    const QString q = escapeExpression(spec.quote);
    // With doubled, the lookahead refuses the first of the two middle quotes in 'it''s', and the
    // pair token added below takes both. With greedyClose and a triple quote, four quotes in a row
    // close on the last three and leave the first as content.
    QString close = q;
    if (spec.doubled)
        close += QStringLiteral("(?!") + q + QLatin1Char(')');
    else if (spec.greedyClose && !spec.quote.isEmpty())
        close += QStringLiteral("(?!") + escapeExpression(spec.quote.right(1)) + QLatin1Char(')');
    // The empty match at a line end stops an unclosed string from running into the following
    // lines.
    if (!spec.multiline)
        close += QStringLiteral("|$");
    const QString open = spec.prefix + q;
    RuleList content;
    if (spec.doubled)
        content.push_back(token(q + q, QStringLiteral("string.escape")));
    // The character after the escape may be a line feed, so an escape at the line end carries even
    // a single-line string on.
    if (!spec.escape.isNull())
        content.push_back(token(escapeExpression(QString(spec.escape)) + QStringLiteral("[\\s\\S]"), QStringLiteral("string.escape")));
    content.insert(content.end(), spec.extra.begin(), spec.extra.end());
    return {region(open, close, spec.scope, std::move(content))};
}

RuleList Interpolation::expand() const
{
    if (close == u"}") {
        // Braces inside balance: the brace region comes first and holds the
        // same list as the interpolation.
        RulePtr braces = selfNestingRegion(QStringLiteral("\\{"), QStringLiteral("\\}"), content, true);
        // The list pointer built below shares ownership of braces, not just of the list. The
        // list's own entry does not own the brace region, so passing inner->content alone would
        // let that region die on return and leave the entry dangling.
        const auto *inner = static_cast<const RegionRule *>(braces.get());
        RegionSpec spec;
        spec.begin = escapeExpression(open);
        spec.end = escapeExpression(close);
        spec.scope = scope;
        // The outer region shares the brace region's list (brace region first).
        return {std::make_shared<const RegionRule>(std::move(spec),
                                                   RuleListPtr(braces, inner->content.get()))};
    }
    return {region(escapeExpression(open), escapeExpression(close), scope, content)};
}

RuleList Numbers::expand() const
{
    // With a separator, a run must start and end with a digit: for _ it is [0-9](?:[0-9_]*[0-9])?,
    // which takes 1_000 whole but not the underscore of 1_.
    const auto run = [this](const QString &d) {
        if (spec.separator.isNull())
            return QLatin1Char('[') + d + QStringLiteral("]+");
        return QLatin1Char('[') + d + QStringLiteral("](?:[") + d + escapeClass(QString(spec.separator)) + QStringLiteral("]*[") + d
               + QStringLiteral("])?");
    };
    const QString digits = run(QStringLiteral("0-9"));
    const QString decimal = QStringLiteral("(?:") + digits + QStringLiteral("(?:\\.") + digits + QStringLiteral(")?|\\.") + digits
                            + QStringLiteral(")(?:[eE][+-]?") + digits + QStringLiteral(")?");
    QStringList alternatives;
    if (spec.hex)
        alternatives << QStringLiteral("0[xX]") + run(QStringLiteral("0-9a-fA-F"));
    if (spec.binary)
        alternatives << QStringLiteral("0[bB]") + run(QStringLiteral("01"));
    if (spec.octal)
        alternatives << QStringLiteral("0[oO]") + run(QStringLiteral("0-7"));
    alternatives << decimal;
    // The lookbehind keeps the 2 of x2 and the 5 of a.5 from counting as numbers. The lookahead
    // added last rejects partial matches, so with hex off and no suffix 0x1F gives no number
    // instead of 0.
    QString pattern = QStringLiteral("(?<![\\w$.])(?:") + alternatives.join(QLatin1Char('|')) + QLatin1Char(')');
    // The group is not optional by itself: a suffix that may be absent has to say so in its own
    // expression.
    if (!spec.suffix.isEmpty())
        pattern += QStringLiteral("(?:") + spec.suffix + QLatin1Char(')');
    pattern += QStringLiteral("(?![\\w$])");
    return {token(pattern, spec.scope)};
}

RuleList Operators::expand() const
{
    return {token(QLatin1Char('[') + escapeClass(chars) + QStringLiteral("]+"), scope)};
}

RuleList Annotation::expand() const
{
    return {token(escapeExpression(prefix) + QStringLiteral("[A-Za-z_][\\w.]*"), scope)};
}

// A backslash is taken together with the next character, so one before the line feed carries the
// directive on to the next line.
RuleList Preprocessor::expand() const
{
    return {token(QStringLiteral("^[ \\t]*") + escapeExpression(prefix) + QStringLiteral("[ \\t]*[A-Za-z_]\\w*(?:[^\\n\\\\]|\\\\[\\s\\S])*"),
                  scope)};
}

RuleList QuoteLike::expand() const
{
    RuleList c = stringEscape();
    if (interpolate)
        c.push_back(std::make_shared<const IncludeRule>(QStringLiteral("interpolated")));
    // The lookbehind stops operator letters from matching inside a name, in a variable such as $s,
    // or after an arrow as in ->s.
    const QString lead = QStringLiteral("(?<![\\w$@%&>-])(?:") + operators + QLatin1Char(')');
    RuleList out;
    for (const auto &[open, close] : kBracketPairs) {
        const QString o = escapeExpression(open);
        const QString cl = escapeExpression(close);
        // The suffix goes on the outer close alone, since a closing bracket of the inner region is
        // still content.
        out.push_back(nestingRegion(lead + QStringLiteral("\\s?") + o, cl + suffix, scope, c, o, cl));
    }
    for (const char *d : {"/", "|", "!", "#", ","}) {
        const QString e = escapeExpression(QString::fromLatin1(d));
        out.push_back(region(lead + e, e + suffix, scope, c));
    }
    return out;
}

RuleList PercentLiteral::expand() const
{
    // The % needs a start, white space or a listed character before it, so a%w does not open a
    // literal.
    const QString head = QStringLiteral("(?<=^|[\\s(,=\\[{;|&!])%") + letters;
    RuleList c;
    if (interpolate) {
        c = stringEscape();
        c.push_back(hashInterpolation());
    } else {
        c.push_back(token(QStringLiteral("\\\\[\\\\()\\[\\]{}<>|!/]"), QStringLiteral("string.escape")));
    }
    RuleList out;
    for (const auto &[open, close] : kBracketPairs) {
        const QString o = escapeExpression(open);
        const QString cl = escapeExpression(close);
        out.push_back(nestingRegion(head + o, cl + suffix, scope, c, o, cl));
    }
    for (const char *d : {"|", "!", "/"}) {
        const QString e = escapeExpression(QString::fromLatin1(d));
        out.push_back(region(head + e, e + suffix, scope, c));
    }
    return out;
}

RuleList Sigils::expand() const
{
    struct Row {
        const char *letters;
        bool interpolate;
        const char *scope;
    };
    const Row rows[] = {{"r", true, "regexp"}, {"R", false, "regexp"}, {"[a-qs-z]", true, "string"}, {"[A-QS-Z][A-Z]*", false, "string"}};
    const std::pair<QString, QString> pairs[] = {
        {QStringLiteral("("), QStringLiteral(")")}, {QStringLiteral("["), QStringLiteral("]")},
        {QStringLiteral("{"), QStringLiteral("}")}, {QStringLiteral("<"), QStringLiteral(">")},
        {QStringLiteral("/"), QStringLiteral("/")}, {QStringLiteral("|"), QStringLiteral("|")},
        {QStringLiteral("\""), QStringLiteral("\"")}, {QStringLiteral("'"), QStringLiteral("'")},
    };
    RuleList out;
    for (const Row &row : rows) {
        const QString letters = QString::fromLatin1(row.letters);
        const QString scope = QString::fromLatin1(row.scope);
        RuleList c = stringEscape();
        if (row.interpolate)
            c.push_back(hashInterpolation());
        // Triple quotes come before the single ones: otherwise ~s" would match the start of ~s"""
        // and the next quote would close an empty sigil.
        for (const char *quote : {"\"\"\"", "'''"}) {
            const QString q = QString::fromLatin1(quote);
            out.push_back(region(QLatin1Char('~') + letters + q, q + QStringLiteral("[a-zA-Z]*"), scope, c));
        }
        // Brackets do not nest here, unlike in the other quote forms: ~s(a(b)c) closes at the
        // first ) it meets.
        for (const auto &[open, close] : pairs)
            out.push_back(region(QLatin1Char('~') + letters + escapeExpression(open), escapeExpression(close) + QStringLiteral("[a-zA-Z]*"),
                                 scope, c));
    }
    return out;
}

Grammar::Grammar(GrammarSpec spec)
    : name(std::move(spec.name)), aliases(std::move(spec.aliases)), extensions(std::move(spec.extensions)),
      fileNames(std::move(spec.fileNames)), rules(std::move(spec.rules)), repository(std::move(spec.repository)),
      ignoreCase(spec.ignoreCase), experimental(spec.experimental), interpreters(std::move(spec.interpreters)),
      contentPatterns(std::move(spec.contentPatterns)), trailingBlankPattern(std::move(spec.trailingBlankPattern)),
      languageSpecific(spec.languageSpecific)
{
}

Grammar::~Grammar() = default;

} // namespace ivra::highlight
