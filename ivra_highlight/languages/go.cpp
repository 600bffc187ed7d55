/*
 * Describes Go as a CFamily value (word lists, string and number forms, operators) and lets
 * cFamilyRules turn it into the rule list. The finished list replaces whatever g.rules held, and
 * g.contentPatterns receives two line shapes typical of Go source.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the Go programming language specification: keywords, predeclared
// identifiers, rune, string and raw string literals, integer and imaginary
// literals.
void buildGo(GrammarSpec &g)
{
    CFamily c;
    c.keywords = words("break case chan const continue default defer else fallthrough for func go goto if import interface "
                       "map package range return select struct switch type var");
    c.types = words("bool byte complex64 complex128 error float32 float64 int int8 int16 int32 int64 rune string uint uint8 "
                    "uint16 uint32 uint64 uintptr any comparable");
    c.literals = words("true false nil iota");
    c.docComments = false;
    c.capitalTypes = false;
    // A backquoted string has no escape, so a backslash before the closing backquote does not keep
    // it open.
    c.strings = {tok(QStringLiteral("`[^`]*`"), QStringLiteral("string")), cString(), cChar()};
    c.numbers = {.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_'), .suffix = QStringLiteral("i?")};
    c.beforeKeywords = {tok(QStringLiteral(":=|<-|\\.\\.\\."), QStringLiteral("operator"))};
    g.rules = cFamilyRules(c);
    // The receiver is optional, so both "func main(" and "func (s *T) Run(" match.
    g.contentPatterns = {QStringLiteral("^package\\s+\\w+\\s*$"), QStringLiteral("^func\\s+(?:\\([^)]*\\)\\s*)?\\w+\\(")};
}

} // namespace ivra::highlight::languages
