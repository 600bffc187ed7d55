/*
 * Builds the C# rule list by describing the language as CFamily settings and letting
 * cFamilyRules() turn them into rules. The string forms share one set of interpolation rules, and
 * everything has to be set before cFamilyRules() reads it. Two content patterns are stored next to
 * the rules.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the C# language specification, lexical structure (keywords,
// contextual keywords, verbatim, interpolated and raw string literals).
void buildCsharp(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // `{{` and `}}` are listed before the hole, because a single `{` would also match the first
    // brace of `{{`. So `$"{{x}}"` holds two escapes and no hole, while `$"{x}"` holds a hole with
    // C# code in it.
    const RuleList holes = {tok(QStringLiteral("\\{\\{|\\}\\}"), QStringLiteral("string.escape")),
                            interpolation(QStringLiteral("{"), QStringLiteral("}"), {include(QStringLiteral("$self"))})};
    CFamily c;
    c.keywords = words("abstract as base break case catch checked class const continue default delegate do else enum event "
                       "explicit extern finally fixed for foreach goto if implicit in interface internal is lock namespace new "
                       "operator out override params private protected public readonly ref return sealed sizeof stackalloc "
                       "static struct switch throw try typeof unchecked unsafe using virtual volatile while add alias and "
                       "ascending async await by descending equals from get global group init into join let managed nameof "
                       "not notnull on or orderby partial record remove required scoped select set unmanaged value when where "
                       "with yield file");
    c.types = words("bool byte char decimal double dynamic float int long nint nuint object sbyte short string uint ulong "
                    "ushort var void");
    c.literals = words("true false null");
    c.variables = words("this");
    // The whole line becomes one token, trailing comment included. `\b` keeps a longer word such
    // as `#iffy` out.
    c.first = {tok(QStringLiteral("^[ \\t]*#[ \\t]*(?:if|else|elif|endif|define|undef|warning|error|line|region|endregion|pragma|nullable)\\b.*$"),
                   QStringLiteral("meta"))};
    // The order goes from longer openers to shorter ones: `"""` also starts with `"`. The `@`
    // forms set `doubled` and no escape character, so in `@"C:\"` the backslash is plain and the
    // second quote closes the string.
    c.strings = {
        quoted({.quote = QStringLiteral("\"\"\""), .prefix = QStringLiteral("\\$*"), .multiline = true, .greedyClose = true, .extra = holes}),
        quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral("(?:\\$@|@\\$)"), .doubled = true, .multiline = true, .extra = holes}),
        quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral("@"), .doubled = true, .multiline = true}),
        quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral("\\$"), .escape = bs, .extra = holes}),
        cString(),
        cChar(),
    };
    c.numbers = {.hex = true, .binary = true, .separator = QLatin1Char('_'), .suffix = QStringLiteral("(?:[uU][lL]?|[lL][uU]?|[fFdDmM])?")};
    // An attribute is taken only at the start of a line and only when `]` or `(` follows its name,
    // which leaves indexers such as `a[i]` alone. In `[Obsolete("x")]` group 2 is `[Obsolete`, and
    // `("x")]` is left to the other rules.
    c.beforeKeywords = {tok(QStringLiteral("=>|\\?\\?=?|::"), QStringLiteral("operator")),
                        tok(QStringLiteral("^([ \\t]*)(\\[[A-Za-z_][\\w.]*)(?=[\\](])"), {}, {{2, QStringLiteral("meta")}})};
    g.rules = cFamilyRules(c);
    // Both `namespace A.B;` and `namespace A.B {` match the second pattern; `namespace a::b {`
    // does not, as `:` is not in the name class.
    g.contentPatterns = {QStringLiteral("^\\s*using\\s+System\\b"), QStringLiteral("^\\s*namespace\\s+[\\w.]+\\s*[;{]?\\s*$")};
}

} // namespace ivra::highlight::languages
