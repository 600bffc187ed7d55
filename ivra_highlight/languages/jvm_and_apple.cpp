/*
 * Builds the Kotlin, Scala, Groovy, Swift and Dart grammars. Each function fills a CFamily value
 * with word lists, string forms, number forms and multi-character operators, then stores the
 * result of cFamilyRules in g.rules. What differs most is how strings embed code: Kotlin, Groovy
 * and Dart share dollarTemplates, Scala has its own variant with an escaped dollar, and Swift uses
 * a parenthesised form that needs an entry in g.repository. None of them sets g.contentPatterns.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

namespace {

// "$name" and "${...}" templates of Kotlin, Groovy and Dart strings.
RuleList dollarTemplates()
{
    // The short form stops at the end of the identifier: in "$user.name" the variable is "$user"
    // and ".name" remains string text. The braced form includes "$self", so the expression inside
    // is coloured by the grammar that owns the string.
    return {tok(QStringLiteral(R"re(\$[A-Za-z_]\w*)re"), QStringLiteral("variable")),
            interpolation(QStringLiteral("${"), QStringLiteral("}"), {include(QStringLiteral("$self"))})};
}

} // namespace

// From the Kotlin language specification (keywords and operators, string
// templates, literals).
void buildKotlin(GrammarSpec &g)
{
    CFamily c;
    c.keywords = words("as break class continue do else for fun if in interface is object package return super throw try "
                       "typealias typeof val var when while by catch constructor delegate dynamic field file finally get "
                       "import init param property receiver set setparam value where abstract actual annotation companion "
                       "const crossinline data enum expect external final infix inline inner internal lateinit noinline open "
                       "operator out override private protected public reified sealed suspend tailrec vararg");
    c.literals = words("true false null");
    c.variables = words("this it");
    c.types = words("Int Long Short Byte Double Float Boolean Char String Unit Any Nothing UInt ULong");
    c.annotations = true;
    c.nestedComments = true;
    // No escape is given for the triple-quoted form, because a backslash is plain text in a Kotlin
    // raw string, while templates still work there. Such a string may end in a quote of its own,
    // as in """say "hi"""", where the last three of the four quotes are the delimiter; greedyClose
    // is set for that case.
    c.strings = {quoted({.quote = QStringLiteral("\"\"\""), .multiline = true, .greedyClose = true, .extra = dollarTemplates()}),
                 cString({}, dollarTemplates()), cChar()};
    // The branch ending in L comes first so that 10UL keeps its whole suffix. With the bare [uU]
    // branch in front, the U would match alone and leave the L behind; for 10u the first branch
    // fails and the last one takes it.
    c.numbers = {.hex = true, .binary = true, .separator = QLatin1Char('_'), .suffix = QStringLiteral("(?:[uU]?L|[fF]|[uU])?")};
    // The optional "<" lets one branch cover both ".." and "..<".
    c.beforeKeywords = {tok(QStringLiteral(R"re(->|::|\?\.|\?:|!!|\.\.<?)re"), QStringLiteral("operator"))};
    g.rules = cFamilyRules(c);
}

// From the Scala 3 reference (lexical syntax, string interpolation).
void buildScala(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // "$$" must be consumed as a pair. In "$$x" the second dollar would otherwise join with x and
    // be coloured as a variable, although the text means a literal dollar followed by x.
    const RuleList templates = {tok(QStringLiteral(R"re(\$\$)re"), QStringLiteral("string.escape")), tok(QStringLiteral(R"re(\$[A-Za-z_]\w*)re"), QStringLiteral("variable")),
                                interpolation(QStringLiteral("${"), QStringLiteral("}"), {include(QStringLiteral("$self"))})};
    CFamily c;
    c.keywords = words("abstract case catch class def do else enum export extends final finally for forSome given if implicit "
                       "import lazy match new object override package private protected return sealed super then throw trait "
                       "try type val var while with yield using end derives inline opaque open transparent infix extension");
    c.literals = words("true false null");
    c.variables = words("this");
    c.types = words("Int Long Short Byte Double Float Boolean Char String Unit Any AnyRef Nothing");
    c.annotations = true;
    c.nestedComments = true;
    // Scala interpolates only strings with a prefix, so s"$x" gets the templates and a plain "$x"
    // does not. The triple-quoted forms precede the single-quoted ones because they begin with the
    // same character. The symbol pattern refuses a closing quote after the name, which leaves 'a'
    // to cChar and takes 'a alone as a symbol.
    c.strings = {quoted({.quote = QStringLiteral("\"\"\""), .prefix = QStringLiteral(R"re([A-Za-z_]\w*)re"), .multiline = true, .greedyClose = true, .extra = templates}),
                 quoted({.quote = QStringLiteral("\"\"\""), .multiline = true, .greedyClose = true}),
                 quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral(R"re([A-Za-z_]\w*)re"), .escape = bs, .extra = templates}), cString(),
                 cChar(), tok(QStringLiteral(R"re('[A-Za-z_]\w*(?!'))re"), QStringLiteral("literal.symbol"))};
    c.numbers = {.hex = true, .separator = QLatin1Char('_'), .suffix = QStringLiteral("[lLfFdD]?")};
    // "<-" and "<:" are matched here as whole operators, while c.operators below lists single
    // characters.
    c.beforeKeywords = {tok(QStringLiteral(R"re(=>|<-|->|<:|>:|::|\?=>)re"), QStringLiteral("operator"))};
    c.operators = QStringLiteral("+-*/%=<>!&|^~?:#@");
    g.rules = cFamilyRules(c);
}

// From the Groovy language documentation (syntax: comments, keywords,
// strings including GStrings and slashy strings, numbers).
void buildGroovy(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    CFamily c;
    c.keywords = words("abstract as assert break case catch class const continue def default do else enum extends final "
                       "finally for goto if implements import in instanceof interface native new package private protected "
                       "public return static strictfp super switch synchronized throw throws trait transient try var "
                       "volatile while yield permits record sealed non-sealed");
    c.types = words("boolean byte char short int long float double void");
    c.literals = words("true false null");
    c.variables = words("this it owner delegate");
    c.annotations = true;
    c.first = {tok(QStringLiteral(R"re(^#!.*$)re"), QStringLiteral("meta"))};
    // Double-quoted strings carry templates and single-quoted ones do not, as Groovy interpolates
    // only the former. A slashy string needs an operator, bracket, separator, line start or
    // "return" before it, so "x = /ab+/" matches and "a / b" does not. Its first character may not
    // be a blank, a slash or a star, and its body stays on one line.
    c.strings = {quoted({.quote = QStringLiteral("\"\"\""), .escape = bs, .multiline = true, .extra = dollarTemplates()}),
                 quoted({.quote = QStringLiteral("'''"), .escape = bs, .multiline = true}),
                 cString({}, dollarTemplates()), quoted({.quote = QStringLiteral("'"), .escape = bs}),
                 tok(QStringLiteral(R"re((?<=[=(,:\[!&|?{};]|[=(,:\[!&|?{};][ \t]|^|\breturn[ \t])/(?![/*\s])(?:[^/\\\n]|\\.)+/)re"), QStringLiteral("regexp"))};
    // Besides the Java suffixes, g marks a BigInteger or BigDecimal and i an Integer, as in 10G.
    c.numbers = {.hex = true, .binary = true, .separator = QLatin1Char('_'), .suffix = QStringLiteral("[lLfFdDgGiI]?")};
    c.beforeKeywords = {tok(QStringLiteral(R"re(->|\?\.|\?:|\*\.|\.&|<=>|==~|=~|\.\.<?)re"), QStringLiteral("operator"))};
    g.rules = cFamilyRules(c);
}

// From "The Swift Programming Language" (lexical structure: keywords,
// literals, string interpolation, attributes, compiler directives).
void buildSwift(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // The interpolation ends at a closing parenthesis, so inner pairs have to be consumed on the
    // way. In "\(max(a, b))" the parenthesis after max opens the "parens" region, the first ")"
    // closes that region and the second ends the interpolation. "parens" is therefore included
    // before "$self".
    const RuleList interp = {region({.begin = QStringLiteral(R"re(\\\()re"), .end = QStringLiteral(R"re(\))re"), .scope = QStringLiteral("interpolation"),
                                     .content = {include(QStringLiteral("parens")), include(QStringLiteral("$self"))}})};
    // The region nests in itself, so deeper calls stay balanced too. Its key must match the name
    // used in the include above.
    g.repository = {{QStringLiteral("parens"),
                     {selfNestingRegion(QStringLiteral(R"re(\()re"), QStringLiteral(R"re(\))re"), {include(QStringLiteral("$self"))})}}};
    CFamily c;
    c.keywords = words("associatedtype class deinit enum extension fileprivate func import init inout internal let open "
                       "operator private precedencegroup protocol public rethrows static struct subscript typealias var "
                       "break case catch continue default defer do else fallthrough for guard if in repeat return throw "
                       "switch where while as await is super throws try async actor some any convenience dynamic final lazy "
                       "mutating nonmutating optional override required unowned weak willSet didSet get set nonisolated "
                       "isolated consume borrowing consuming package");
    c.literals = words("true false nil");
    c.variables = words("self Self");
    c.types = words("Int Int8 Int16 Int32 Int64 UInt UInt8 UInt16 UInt32 UInt64 Float Double Bool String Character Void Any "
                    "AnyObject Never Optional Array Dictionary Set");
    c.annotations = true;
    c.nestedComments = true;
    // Takes the directive together with the rest of its line, so a condition after "#if" is not
    // coloured as code.
    c.first = {tok(QStringLiteral(R"re(^[ \t]*#(?:if|elseif|else|endif|available|unavailable|sourceLocation|warning|error)\b.*$)re"), QStringLiteral("meta"))};
    // Unlike the directives above, the hash words in the last rule stand inside expressions, so
    // the token covers just the word. The word boundary keeps "#file" from matching the start of
    // "#fileID".
    c.strings = {quoted({.quote = QStringLiteral("\"\"\""), .prefix = QStringLiteral(R"re(#*)re"), .escape = bs, .multiline = true, .extra = interp}),
                 quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral(R"re(#*)re"), .escape = bs, .extra = interp}),
                 tok(QStringLiteral(R"re(#(?:selector|keyPath|file|line|function|column|colorLiteral|imageLiteral)\b)re"), QStringLiteral("meta"))};
    // No suffix is set, since Swift number literals have none.
    c.numbers = {.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_')};
    c.beforeKeywords = {tok(QStringLiteral(R"re(->|\.\.\.|\.\.<|\?\?|===|!==)re"), QStringLiteral("operator"))};
    g.rules = cFamilyRules(c);
}

// From the Dart language tour and specification (keywords, strings with
// interpolation, raw strings, numbers, metadata).
void buildDart(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    CFamily c;
    c.keywords = words("abstract as assert async await base break case catch class const continue covariant default deferred "
                       "do else enum export extends extension external factory final finally for get hide if implements "
                       "import in interface is late library mixin new on operator part required rethrow return sealed set "
                       "show static super switch sync throw try typedef var when while with yield");
    c.types = words("int double num bool String List Map Set Object dynamic void Never Function Future Stream Iterable");
    c.literals = words("true false null");
    c.variables = words("this");
    c.annotations = true;
    // Raw strings get neither an escape nor templates, so r'$x\n' stays plain text throughout.
    // They precede the ordinary forms, which would match from the quote and leave the r outside.
    // Within both groups the triple quotes come first, because a single-quote form would read the
    // start of """ as an empty string.
    c.strings = {quoted({.quote = QStringLiteral("\"\"\""), .prefix = QStringLiteral("r"), .multiline = true}),
                 quoted({.quote = QStringLiteral("'''"), .prefix = QStringLiteral("r"), .multiline = true}),
                 quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral("r")}),
                 quoted({.quote = QStringLiteral("'"), .prefix = QStringLiteral("r")}),
                 quoted({.quote = QStringLiteral("\"\"\""), .escape = bs, .multiline = true, .extra = dollarTemplates()}),
                 quoted({.quote = QStringLiteral("'''"), .escape = bs, .multiline = true, .extra = dollarTemplates()}),
                 cString({}, dollarTemplates()), quoted({.quote = QStringLiteral("'"), .escape = bs, .extra = dollarTemplates()})};
    c.numbers = {.hex = true, .separator = QLatin1Char('_')};
    c.beforeKeywords = {tok(QStringLiteral(R"re(=>|\?\?=?|\?\.|\.\.\.?\??|~/)re"), QStringLiteral("operator"))};
    g.rules = cFamilyRules(c);
}

} // namespace ivra::highlight::languages
