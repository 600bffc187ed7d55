/*
 * Checks the table of built-in macros in two ways: its names, their number and order, and what
 * some of the macros expand to. The expansion cases go through the engine harness, each giving a
 * name, a source and the expected output. Commands that are left for the parser, such as \mathrel,
 * appear unexpanded in that output.
 */
#include "engine_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

// The fixed indexes pin the order, so a macro added or moved shifts them and must be matched here.
// The set has to be as large as the list, which rules out duplicate names.
TEST(BuiltinMacros, HoldsTheNamesInOrder)
{
    const QStringList &names = builtinMacroNames();
    ASSERT_EQ(names.size(), 312);
    EXPECT_EQ(builtinMacros()->size(), 312);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 312);
    EXPECT_EQ(names.at(0), "\\fi");
    EXPECT_EQ(names.at(104), "\\mathpalette");
    EXPECT_EQ(names.at(105), "\\NewDocumentCommand");
    EXPECT_EQ(names.at(130), "\\BooleanFalse");
    EXPECT_EQ(names.at(131), "\\mathchar");
    EXPECT_EQ(names.at(134), "\\radical");
    EXPECT_EQ(names.at(135), "\\def");
    EXPECT_EQ(names.at(162), "~");
    EXPECT_EQ(names.last(), "\\providecolor");
    for (const QString &name : names)
        EXPECT_TRUE(builtinMacros()->value(name)) << name.toStdString();
    // Both calls must return the same object, so that the table is shared and not built again for
    // each caller.
    EXPECT_EQ(&builtinMacros(), &builtinMacros());
}

// The optional argument of \caption is dropped, and \tmspace uses its 1mu argument, not 1pt. In
// the grouped case \iff gives X only inside the braces; after them the built-in meaning is back,
// so a redefinition must not alter the shared table.
TEST(BuiltinMacros, TextMacros)
{
    runEngineCases({
        {"iff", "\\iff", "\\;\\Longleftrightarrow \\;"},
        {"tilde", "~", "\\nobreakspace"},
        {"first of two", "\\@firstoftwo{a}{b}c", "ac"},
        {"second of two", "\\@secondoftwo{a}{b}c", "bc"},
        {"caption", "\\caption{A}", "\\\\\\text {A}\\\\"},
        {"caption optional", "\\caption[s]{A}", "\\\\\\text {A}\\\\"},
        {"buildrel", "\\buildrel a+b\\over c", "\\mathrel {\\mathop {\\kern 0pt c}\\limits ^{a+b}}"},
        {"fontencoding", "\\fontencoding{T1}x", "x"},
        {"extracolsep", "\\extracolsep{\\fill}x", "x"},
        {"pageref", "\\pageref{eq}", "\\textbf {??}"},
        {"red", "\\red{x}", "\\textcolor [HTML]{DF0030}{x}"},
        {"gray", "\\gray{x}", "\\textcolor {gray}{x}"},
        {"kaGreen", "\\kaGreen{x}", "\\textcolor [HTML]{71B307}{x}"},
        {"tmspace", "\\tmspace+{1mu}{1pt}", "\\mskip +1mu\\relax"},
        {"empty bodies", "\\centering\\protect\\makeatletter x", "x"},
        {"pmod", "\\pmod{n}", "\\allowbreak \\mathchoice {\\mkern 18mu}{\\mkern 8mu}{\\mkern 8mu}{\\mkern 8mu}"
                              "(\\mathrm {mod}\\mkern 6mun)"},
        {"sp and sb", "x\\sp2\\sb3", "x^2_3"},
        {"redefined in a group", "{\\renewcommand\\iff{X}\\iff}\\iff", "{X}\\;\\Longleftrightarrow \\;"},
        {"ensuremath", "\\ensuremath{x}", "x"},
    });
}
