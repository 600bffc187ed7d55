/*
 * Describes Java through a CFamily value that cFamilyRules expands into g.rules, then sets two
 * patterns for recognising Java text. The value has to be complete before that call, because the
 * rules are made from it.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the Java Language Specification, chapter 3 (keywords, contextual
// keywords, literals, text blocks).
void buildJava(GrammarSpec &g)
{
    CFamily c;
    c.keywords = words("abstract assert break case catch class const continue default do else enum extends final finally "
                       "for goto if implements import instanceof interface native new package private protected public "
                       "return static strictfp super switch synchronized throw throws transient try volatile while exports "
                       "module non-sealed open opens permits provides record requires sealed to transitive uses when with yield");
    c.types = words("boolean byte char short int long float double void var");
    c.literals = words("true false null");
    c.variables = words("this");
    c.annotations = true;
    // The text block stands ahead of cString because it opens with the same quote character; read
    // as a plain string, its first two quotes would be an empty one.
    c.strings = {quoted({.quote = QStringLiteral("\"\"\""), .escape = QLatin1Char('\\'), .multiline = true}), cString(), cChar()};
    c.numbers = {.hex = true, .binary = true, .octal = false, .separator = QLatin1Char('_'), .suffix = QStringLiteral("[lLfFdD]?")};
    c.beforeKeywords = {tok(QStringLiteral("->|::"), QStringLiteral("operator"))};
    g.rules = cFamilyRules(c);
    // The semicolon sets "package a.b;" apart from a Go package line, which has none.
    g.contentPatterns = {QStringLiteral("^\\s*package\\s+[\\w.]+;"), QStringLiteral("\\bpublic\\s+static\\s+void\\s+main\\b")};
}

} // namespace ivra::highlight::languages
