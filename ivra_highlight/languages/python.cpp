/*
 * Builds the Python grammar as one ordered rule list, without a CFamily description, though it
 * borrows helpers from that header. Three prefix patterns divide strings into f-strings, raw
 * strings and plain ones, each with its own treatment of backslashes and braces. After the strings
 * come decorators, definitions, numbers and member names, then the keyword table with its
 * fallbacks for calls and capitalised names, and finally operators and punctuation.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the Python language reference: lexical analysis (keywords, soft
// keywords, string and bytes literals, f-strings, numeric literals).
void buildPython(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // The lookbehind stops the last letter of a longer word from being read as a string prefix.
    const QString plainPrefix = QStringLiteral("(?<![\\w])[bBuU]?");
    // Here the r is mandatory, alone or next to a b in either order, whereas the plain prefix is
    // optional.
    const QString rawPrefix = QStringLiteral("(?<![\\w])(?:[rR][bB]|[bB][rR]|[rR])");
    // In a raw string a backslash keeps the next character in the string but
    // is no escape.
    const RuleList rawKeep = {tok(QStringLiteral("\\\\[\\s\\S]"))};
    const QString fPrefix = QStringLiteral("(?<![\\w])(?:[rR][fF]|[fF][rR]|[fF])");
    // Doubled braces are literal text in an f-string. They come before the field rule because "{{"
    // also begins with the "{" that opens a field.
    const RuleList fields = {tok(QStringLiteral("\\{\\{|\\}\\}"), QStringLiteral("string.escape")),
                             interpolation(QStringLiteral("{"), QStringLiteral("}"), {include(QStringLiteral("$self"))})};
    // Triple quotes precede single ones in each string group, since """ would otherwise start as
    // an empty string. The two rules for names after a dot precede the keyword table because soft
    // keywords are valid member names: "re.match(" becomes a function, and "obj.type" is matched
    // without a scope, so neither turns into a keyword.
    g.rules = {
        tok(QStringLiteral("^#!.*$"), QStringLiteral("meta")),
        lineComment(QStringLiteral("#")),
        quoted({.quote = QStringLiteral("\"\"\""), .prefix = fPrefix, .escape = bs, .multiline = true, .extra = fields}),
        quoted({.quote = QStringLiteral("'''"), .prefix = fPrefix, .escape = bs, .multiline = true, .extra = fields}),
        quoted({.quote = QStringLiteral("\""), .prefix = fPrefix, .escape = bs, .extra = fields}),
        quoted({.quote = QStringLiteral("'"), .prefix = fPrefix, .escape = bs, .extra = fields}),
        quoted({.quote = QStringLiteral("\"\"\""), .prefix = rawPrefix, .multiline = true, .extra = rawKeep}),
        quoted({.quote = QStringLiteral("'''"), .prefix = rawPrefix, .multiline = true, .extra = rawKeep}),
        quoted({.quote = QStringLiteral("\""), .prefix = rawPrefix, .extra = rawKeep}),
        quoted({.quote = QStringLiteral("'"), .prefix = rawPrefix, .extra = rawKeep}),
        quoted({.quote = QStringLiteral("\"\"\""), .prefix = plainPrefix, .escape = bs, .multiline = true}),
        quoted({.quote = QStringLiteral("'''"), .prefix = plainPrefix, .escape = bs, .multiline = true}),
        quoted({.quote = QStringLiteral("\""), .prefix = plainPrefix, .escape = bs}),
        quoted({.quote = QStringLiteral("'"), .prefix = plainPrefix, .escape = bs}),
        tok(QStringLiteral("^[ \\t]*@[A-Za-z_][\\w.]*"), QStringLiteral("meta")),
        tok(QStringLiteral("\\b(def)[ \\t]+([A-Za-z_]\\w*)"), {}, {{1, QStringLiteral("keyword")}, {2, QStringLiteral("function")}}),
        tok(QStringLiteral("\\b(class)[ \\t]+([A-Za-z_]\\w*)"), {}, {{1, QStringLiteral("keyword")}, {2, QStringLiteral("type")}}),
        numbers({.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_'), .suffix = QStringLiteral("[jJ]?")}),
        tok(QStringLiteral("(?<=\\.)[A-Za-z_]\\w*") + kPlainCallAhead, QStringLiteral("function")),
        tok(QStringLiteral("(?<=\\.)[A-Za-z_]\\w*")),
        keywords(
            {
                {QStringLiteral("keyword"),
                 words("and as assert async await break class continue def del elif else except finally for from global if "
                       "import in is lambda nonlocal not or pass raise return try while with yield match case type")},
                {QStringLiteral("literal"), words("True False None NotImplemented Ellipsis __debug__")},
                {QStringLiteral("variable.language"), words("self cls")},
                {QStringLiteral("type.builtin"),
                 words("int float complex str bytes bytearray bool list tuple dict set frozenset object range memoryview "
                       "type")},
            },
            kWord, {callFallback(QStringLiteral("[A-Za-z_]\\w*"), kPlainCallAhead), typeFallback(QStringLiteral("_*[A-Z]\\w*"))}),
        tok(QStringLiteral("->|:="), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/%=<>!&|^~@")),
        punctuation(QStringLiteral("{}()[];,.:")),
    };
    // Matches a shebang naming python, a line such as "def run(x):", and both "import os" and
    // "from os import path".
    g.contentPatterns = {QStringLiteral("^#!.*\\bpython"), QStringLiteral("^\\s*def \\w+\\(.*\\):\\s*$"),
                         QStringLiteral("^\\s*(?:from \\S+ )?import \\w")};
}

} // namespace ivra::highlight::languages
