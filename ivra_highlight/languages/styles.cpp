/*
 * Builds the CSS, SCSS and Less grammars from one routine that adds dialect-specific rules as it
 * goes. Rules shared by all levels are collected first, then extended into one list for the inside
 * of braces and another for the top level. Named repository entries connect the two and let blocks
 * nest.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

namespace {

enum class Dialect { css, scss, less };

// From the CSS specifications (syntax, values and units, selectors,
// cascade) and, for the two preprocessors, the Sass and Less documentation.
void fillStyle(GrammarSpec &g, Dialect d)
{
    const QChar bs = QLatin1Char('\\');
    RuleList strings = {quoted({.quote = QStringLiteral("\""), .escape = bs}), quoted({.quote = QStringLiteral("'"), .escape = bs})};
    // Included inside blocks, at the top level and in SCSS interpolations. A number takes its unit
    // along, so `1.5em` is one token.
    const RuleList values = {
        tok(QStringLiteral("#[0-9a-fA-F]{3,8}(?![\\w-])"), QStringLiteral("number")),
        tok(QStringLiteral("(?<![\\w-])[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?(?:%|[a-zA-Z]+)?"), QStringLiteral("number")),
        tok(QStringLiteral("!(?:important|default|global)\\b"), QStringLiteral("keyword")),
        tok(QStringLiteral("(?<![\\w-])url\\(([^)\\n]*)\\)"), QStringLiteral("function"), {{1, QStringLiteral("string")}}),
        tok(QStringLiteral("(?<![\\w-])[A-Za-z_-][\\w-]*(?=\\()"), QStringLiteral("function")),
        keywords({{QStringLiteral("literal"), words("inherit initial unset revert auto none transparent currentcolor")},
                  {QStringLiteral("keyword"), words("and not only or from to through if else each for while in")}},
                 QStringLiteral("(?<![\\w-])[A-Za-z_][\\w-]*")),
        operators(QStringLiteral("+*/=<>~^|:")),
        punctuation(QStringLiteral(",()")),
    };
    RuleList common = {blockComment(QStringLiteral("/*"), QStringLiteral("*/"))};
    if (d != Dialect::css)
        common.push_back(lineComment(QStringLiteral("//")));
    common.insert(common.end(), strings.begin(), strings.end());
    if (d == Dialect::scss) {
        common.push_back(interpolation(QStringLiteral("#{"), QStringLiteral("}"), {include(QStringLiteral("values"))}));
        common.push_back(tok(QStringLiteral("\\$[A-Za-z_][\\w-]*"), QStringLiteral("variable")));
    }
    // Must be added before the general at-word rule, which would claim `@width` as a keyword.
    // `@@name` and `@{name}` are covered too.
    if (d == Dialect::less)
        common.push_back(tok(QStringLiteral("@@?\\{?[A-Za-z_][\\w-]*\\}?(?=[ \\t]*[:;,)}\\s])"), QStringLiteral("variable")));
    common.push_back(tok(QStringLiteral("@[A-Za-z-]+"), QStringLiteral("keyword")));
    common.push_back(tok(QStringLiteral("--[A-Za-z_][\\w-]*"), QStringLiteral("variable")));

    RuleList block = common;
    // Included by name because this list becomes the content of that very entry, which gives
    // nested blocks to any depth.
    block.push_back(include(QStringLiteral("declarationBlock")));
    // The lookahead separates declarations from nested selectors: `color: red` is a property, but
    // `a:hover {` is not, as a word and a brace follow its colon.
    block.push_back(tok(QStringLiteral("(?<![\\w-])-?[A-Za-z_][\\w-]*(?=[ \\t]*:(?!:|[\\w-]+[ \\t]*[{,]))"), QStringLiteral("property")));
    // The class pattern needs a letter, underscore or hyphen after the dot, so `.5em` is still a
    // number.
    if (d != Dialect::css)
        block.insert(block.end(), {tok(QStringLiteral("(?<![\\w-])\\.[A-Za-z_-][\\w-]*"), QStringLiteral("attribute")),
                                   tok(QStringLiteral("&"), QStringLiteral("keyword"))});
    block.push_back(include(QStringLiteral("values")));
    block.push_back(punctuation(QStringLiteral(";")));

    const RuleList selectors = {
        tok(QStringLiteral("\\.[A-Za-z_-][\\w-]*"), QStringLiteral("attribute")),
        tok(QStringLiteral("#[A-Za-z_-][\\w-]*"), QStringLiteral("variable")),
        tok(QStringLiteral("::?[A-Za-z-]+"), QStringLiteral("keyword")),
        region({.begin = QStringLiteral("\\["), .end = QStringLiteral("\\]"), .beginScope = QStringLiteral("punctuation"),
                .endScope = QStringLiteral("punctuation"),
                .content = join({strings, {tok(QStringLiteral("[\\w-]+"), QStringLiteral("attribute")), operators(QStringLiteral("=~|^$*"))}})}),
        tok(QStringLiteral("(?<![\\w-])[A-Za-z][\\w-]*"), QStringLiteral("tag")),
        tok(QStringLiteral("&"), QStringLiteral("keyword")),
        operators(QStringLiteral(">+~*")),
        punctuation(QStringLiteral(",")),
    };
    g.repository = {
        {QStringLiteral("values"), values},
        {QStringLiteral("selectors"), selectors},
        {QStringLiteral("declarationBlock"),
         {region({.begin = QStringLiteral("\\{"), .end = QStringLiteral("\\}"), .beginScope = QStringLiteral("punctuation"),
                  .endScope = QStringLiteral("punctuation"), .content = block})}},
    };
    // Selectors come before values here, so `#add` is an id at the top level. Inside a block,
    // where selectors are not included, the same text is a hex colour.
    RuleList root = common;
    root.push_back(include(QStringLiteral("declarationBlock")));
    root.push_back(include(QStringLiteral("selectors")));
    root.push_back(include(QStringLiteral("values")));
    root.push_back(punctuation(QStringLiteral(";")));
    g.rules = root;
}

} // namespace

void buildCss(GrammarSpec &g)
{
    fillStyle(g, Dialect::css);
}

void buildScss(GrammarSpec &g)
{
    fillStyle(g, Dialect::scss);
}

void buildLess(GrammarSpec &g)
{
    fillStyle(g, Dialect::less);
}

} // namespace ivra::highlight::languages
