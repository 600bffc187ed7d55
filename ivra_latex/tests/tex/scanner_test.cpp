/*
 * Checks how integers, lengths and glue are read from a token stream, and what is left behind. A
 * TexScanner takes its tokens from the expander of a TexEngine; the same engine then runs on, so a
 * case can compare the value, the unread rest and the messages together. Small reader functions
 * turn each kind of result into text, which lets one table runner serve all of them. Expressions
 * are tested from outside, through \the in whole snippets.
 */
#include "engine_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

namespace {

// Runs one scan at the start of the source; gives what it read as text,
// the rest of the input and the messages.
struct Scanned {
    QString value;
    QString rest;
    QString messages;
    bool incomplete = false;
};

// The reader may be anything that takes a TexScanner and returns text. The boxes flag goes to the
// scanner and decides whether box dimensions such as \totalheight count as units.
template <class Scan>
Scanned scan(const QString &source, Scan read, bool boxes = false)
{
    TexEngine e(source);
    // Definitions in front of the quantity run before the scan starts (a
    // scan's look-ahead stops in front of them).
    e.expander.peek();
    TexScanner scanner(e.expander, {}, boxes);
    Scanned s;
    // The order matters: the read comes first, incomplete is taken from the scanner before the
    // engine moves on, and run() then uses up the rest. Messages come last and so include those
    // raised by the rest.
    s.value = read(scanner);
    s.incomplete = scanner.incomplete();
    s.rest = e.run();
    s.messages = e.messages();
    return s;
}

// The text "none" keeps a missing number apart from a real 0.
QString intText(TexScanner &s)
{
    const std::optional<qint64> v = s.scanInt();
    return v ? QString::number(*v) : QStringLiteral("none");
}

// The result is printed in the unit that was read, so 1in stays 1in and is not converted to
// points.
QString dimenText(TexScanner &s)
{
    const std::optional<TexLength> v = s.scanDimen();
    return v ? v->toDimension().toString() : QStringLiteral("none");
}

QString glueText(TexScanner &s)
{
    const std::optional<TexGlue> v = s.scanGlue();
    return v ? v->toTex() : QStringLiteral("none");
}

// Rest and messages default to empty, so a case that leaves them out demands that the whole source
// was read and nothing was reported.
struct ScanCase {
    const char *name;
    QString source;
    QString value;
    QString rest = {};
    QString messages = {};
};

template <class Scan>
void runScanCases(const std::vector<ScanCase> &cases, Scan read)
{
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Scanned s = scan(c.source, read);
        EXPECT_EQ(s.value, c.value) << c.source.toStdString();
        EXPECT_EQ(s.rest, c.rest) << c.source.toStdString();
        EXPECT_EQ(s.messages, c.messages) << c.source.toStdString();
    }
}

} // namespace

TEST(TexScanner, IntegerConstants)
{
    // Worked values: '17 is 8 + 7 = 15 and "1F is 16 + 15 = 31; only upper-case letters are
    // hexadecimal digits, so "1f stops after the 1. Two minus signs cancel. A number that is too
    // large is capped at 2^31 - 1 without a message. \jot read as an integer is its size in scaled
    // points, 3 * 65536 = 196608.
    runScanCases(
        {
            {"decimal", "42 x", "42", "x"},
            {"signs", "- + -7", "7"},
            {"octal", "'17", "15"},
            {"hexadecimal", "\"1F", "31"},
            {"hexadecimal stops at lower case", "\"1f", "1", "f"},
            {"character", "`a", "97"},
            {"control symbol character", "`\\%", "37"},
            {"capped", "99999999999", "2147483647"},
            {"negative octal", "-'10", "-8"},
            {"register", "\\count0", "0"},
            {"length register in sp", "\\jot", "196608"},
            {"chardef constant", "\\chardef\\k=65 \\k x", "65", "x"},
            {"missing", "x", "none", "x", "Missing number, treated as zero"},
            {"missing at the end", "", "none"},
            {"backquote at the end", "`", "none"},
            {"expression", "\\numexpr 2*(3+4)\\relax x", "14", "x"},
        },
        intText);
}

TEST(TexScanner, Dimensions)
{
    // A comma works as a decimal separator, but a second separator ends the number: 1.2.3pt gives
    // 1.2, then finds no unit, inserts pt and leaves .3pt unread. A number in front of a register
    // is a factor, so 0.5\textwidth is half of 345pt. A glue register read as a length gives only
    // its natural size.
    runScanCases(
        {
            {"spaced unit", "3 pt", "3pt"},
            {"unit", "3pt", "3pt"},
            {"upper-case unit", "3 PT", "3pt"},
            {"true", "3 true pt", "3pt"},
            {"em", "-.5em", "-0.5em"},
            {"comma", "1,5cm", "1.5cm"},
            {"signs", "+-+2pt", "-2pt"},
            {"illegal unit", "12x", "12pt", "x", "Illegal unit of measure (pt inserted)"},
            {"second separator", "1.2.3pt", "1.2pt", ".3pt", "Illegal unit of measure (pt inserted)"},
            {"register factor", "2\\parindent", "30pt"},
            {"fraction of a register", "0.5\\textwidth", "172.5pt"},
            {"count register amount", "\\count3 pt", "0pt"},
            {"length register", "-\\jot", "-3pt"},
            {"every unit", "1in", "1in"},
            {"big point", "2bp", "2bp"},
            {"pica", "1pc", "1pc"},
            {"didot", "1dd", "1dd"},
            {"cicero", "1cc", "1cc"},
            {"new didot", "1nd", "1nd"},
            {"new cicero", "1nc", "1nc"},
            {"scaled point", "65536sp", "65536sp"},
            {"millimetre", "1mm", "1mm"},
            {"ex", "2ex", "2ex"},
            {"pixel", "3px", "3px"},
            {"mu in a dimension", "3mu", "3mu"},
            {"octal amount", "'10pt", "8pt"},
            {"missing number", "pt", "none", "pt", "Missing number, treated as zero"},
            {"glue register", "\\smallskipamount", "3pt"},
        },
        dimenText);
}

TEST(TexScanner, Glue)
{
    // The infinite units grow with each further l up to filll, even across a space; a fourth l
    // stays in the input. A glue register is complete in itself, so a following plus is not read,
    // while a length such as \jot is only the natural part and may take one. A unit without a
    // number counts as 1.
    runScanCases(
        {
            {"plus fil", "0pt plus fil", "0.0pt plus 1.0fil"},
            {"spaced fill", "0pt plus 2fil l", "0.0pt plus 2.0fill"},
            {"filll", "0pt plus 1filll", "0.0pt plus 1.0filll"},
            {"fourth l stays", "0pt plus 1fillll", "0.0pt plus 1.0filll", "l"},
            {"register keeps its stretch", "\\medskipamount plus 1pt", "6.0pt plus 2.0pt minus 2.0pt", "plus 1pt"},
            {"plus and minus", "1pt plus 2pt minus 3pt", "1.0pt plus 2.0pt minus 3.0pt"},
            {"keyword case", "1pt PLUS 2pt", "1.0pt plus 2.0pt"},
            {"length register natural", "\\jot plus 1fil", "3.0pt plus 1.0fil"},
            {"stretch macro", "\\stretch{2}", "0.0pt plus 2.0fill"},
            {"at plus", "1pt\\@plus 2pt\\@minus 1pt", "1.0pt plus 2.0pt minus 1.0pt"},
            {"missing", "x", "none", "x", "Missing number, treated as zero"},
        },
        glueText);
    // With true the scanner accepts only mu units. The reader dereferences the result at once, so
    // both sources have to start with a number. In the second one pt is not consumed: mu is
    // assumed and pt remains.
    const Scanned mu = scan("4mu plus 2mu minus 1mu", [](TexScanner &s) { return s.scanGlue(true)->toTex(true); });
    EXPECT_EQ(mu.value, "4.0mu plus 2.0mu minus 1.0mu");
    const Scanned noMu = scan("4pt", [](TexScanner &s) { return s.scanGlue(true)->toTex(true); });
    EXPECT_EQ(noMu.value, "4.0mu");
    EXPECT_EQ(noMu.rest, "pt");
    EXPECT_EQ(noMu.messages, "Illegal unit of measure (mu inserted)");
}

TEST(TexScanner, Keywords)
{
    // A failed match has to give back every token it took: plum shares plu with the input, and
    // plus must still match afterwards. Case is ignored.
    TexEngine e("Plus x");
    TexScanner s(e.expander);
    EXPECT_FALSE(s.keyword("plum"));
    EXPECT_TRUE(s.keyword("plus"));
    EXPECT_EQ(e.run(), "x");
}

TEST(TexScanner, Expressions)
{
    // Division rounds, so 7/2 = 3.5 becomes 4 and -3.5 becomes -4. The usual precedence holds:
    // 1+2*3-4 = 3. A division by zero reports an overflow and keeps the left operand, hence 1. A
    // closing \relax belongs to the expression and is swallowed. A missing parenthesis at the end
    // is accepted silently.
    runEngineCases({
        {"halves round away from zero", "\\the\\numexpr 7/2\\relax", "4"},
        {"negative halves", "\\the\\numexpr -7/2\\relax", "-4"},
        {"parentheses", "\\the\\numexpr 2*(3+4)", "14"},
        {"precedence", "\\the\\numexpr 1+2*3-4", "3"},
        {"unary minus", "\\the\\numexpr -(3+4)*2", "-14"},
        {"nested", "\\the\\numexpr (1+(2*(3+(4))))", "15"},
        {"missing close", "\\the\\numexpr (1+2", "3"},
        {"division by zero", "\\the\\numexpr 1/0 x", "1x", "Arithmetic overflow"},
        {"dimension", "\\the\\dimexpr 1pt*3/2\\relax", "1.5pt"},
        {"dimension sum", "\\the\\dimexpr 1pt+1pt\\relax", "2.0pt"},
        {"dimension in em", "\\the\\dimexpr 1em-2pt\\relax", "8.0pt"},
        {"glue", "\\the\\glueexpr 1pt plus 2fil + 3pt\\relax", "4.0pt plus 2.0fil"},
        {"glue scaled", "\\the\\glueexpr (1pt plus 2pt)*2\\relax", "2.0pt plus 4.0pt"},
        {"mu", "\\the\\muexpr 3mu+1mu\\relax", "4.0mu"},
        {"number of a dimension", "\\the\\numexpr\\dimexpr 1pt\\relax\\relax", "65536"},
        {"register inside", "\\count1=5 \\the\\numexpr\\count1*\\count1\\relax", "25"},
        {"relax consumed", "\\the\\numexpr 1\\relax x", "1x"},
        {"spaces", "\\the\\numexpr ( 1 + 2 ) * 3 \\relax", "9"},
    });
}

// Deep parentheses or nested expressions stop at a fixed depth with a
// report instead of exhausting the stack.
TEST(TexScanner, NestingIsBounded)
{
    // Past the limit the innermost level finds no number and gives 0, and the parentheses not yet
    // read come out as ordinary text after it. That is also why a second message follows the
    // first.
    const QString open(5000, u'(');
    TexEngine deep("\\the\\numexpr" + open + "1");
    EXPECT_TRUE(deep.run().startsWith("0(("));
    EXPECT_EQ(deep.messages(), "Quantities nested too deeply | Missing number, treated as zero");

    // A long run of signs in front of a parenthesis is held to the same limit as the parentheses.
    QString minus;
    for (int i = 0; i < 5000; ++i)
        minus += u'-';
    TexEngine signs("\\the\\numexpr" + minus + "(1)\\relax");
    signs.run();
    EXPECT_EQ(signs.messages(), "Quantities nested too deeply | Missing number, treated as zero");

    // The register number of each \count is itself the value of the next \count, so this nests
    // without any parentheses.
    QString counts;
    for (int i = 0; i < 5000; ++i)
        counts += "\\count";
    TexEngine registers("\\the" + counts + "1 x");
    EXPECT_EQ(registers.run(), "0x");
    // Reported once, however many levels lie beyond the limit.
    EXPECT_TRUE(registers.messages().startsWith("Quantities nested too deeply | Missing number"));
    // The messages are one joined string here, so this counts how often the word occurs in it.
    EXPECT_EQ(registers.messages().count("nested"), 1);

    // Within the limit nothing is reported.
    TexEngine fine("\\the\\numexpr" + QString(90, u'(') + "2" + QString(90, u')') + "\\relax");
    EXPECT_EQ(fine.run(), "2");
    EXPECT_EQ(fine.messages(), "");
}

TEST(TexScanner, UnfinishedInputIsHeldBack)
{
    struct Case {
        const char *name;
        QString source;
    } cases[] = {
        {"inside a keyword", "3p"},
        {"command being typed", "3\\fo"},
        {"end of input", "3"},
    };
    // In each source the next keystroke could still complete the quantity: 3p may become 3pt or
    // 3pc. The scanner therefore sets incomplete and stays silent, where the same gap in front of
    // other text would be reported.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Scanned s = scan(c.source, dimenText);
        EXPECT_EQ(s.messages, "");
        EXPECT_TRUE(s.incomplete);
    }
}

TEST(TexScanner, BoxDimensions)
{
    // \totalheight is height plus depth, so the factor 0.5 lands on both parts. Without the flag
    // the command is no unit: pt is inserted and the command stays in the input.
    const Scanned s = scan("0.5\\totalheight", [](TexScanner &x) {
        const TexLength l = *x.scanDimen();
        return QStringLiteral("%1 %2").arg(l.boxHeight).arg(l.boxDepth);
    }, true);
    EXPECT_EQ(s.value, "0.5 0.5");
    const Scanned without = scan("0.5\\totalheight x", dimenText);
    EXPECT_EQ(without.messages, "Illegal unit of measure (pt inserted)");
    EXPECT_EQ(without.rest, "\\totalheight x");
}

TEST(TexScanner, ScanTokens)
{
    TexEngine e("");
    const TokenList tokens = Lexer("2pt x").tokenize();
    // The tokens come from a separate list and not from the engine's source. The list has to be
    // used up: here 2pt is read and x is left over, so the whole list is reported as invalid, at
    // the span passed in, although the value is still returned.
    const std::optional<TexLength> l =
        TexScanner::scanTokens(e.expander, tokens, SourceSpan(0, 4), [](TexScanner &s) { return s.scanDimen(); });
    EXPECT_EQ(l->toDimension(), Dimension(2, LengthUnit::pt));
    EXPECT_EQ(e.messages(), "Invalid value '2pt x'");
    ASSERT_EQ(e.diagnostics.size(), 1u);
    EXPECT_EQ(e.diagnostics[0].code, "invalidSize");
    EXPECT_EQ(e.diagnostics[0].span, SourceSpan(0, 4));
    EXPECT_EQ(TexScanner::scanEnd(SourceSpan(1, 2)).text, "\\@endscan");
    EXPECT_TRUE(TexScanner::scanEnd(SourceSpan(1, 2)).noexpand);
}

TEST(TexScanner, OwnReportCallback)
{
    // A callback of its own takes the place of the engine's reporting, so the code arrives in seen
    // and the engine's diagnostics stay empty.
    TexEngine e("x");
    QStringList seen;
    TexScanner s(e.expander, [&](const QString &code, const QString &, SourceSpan) { seen.append(code); });
    EXPECT_FALSE(s.scanInt());
    EXPECT_EQ(seen, QStringList{"missingNumber"});
    EXPECT_TRUE(e.diagnostics.empty());
}
