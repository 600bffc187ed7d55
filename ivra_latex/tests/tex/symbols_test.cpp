/*
 * Checks the symbol, accent and delimiter lookups against the counts and contents of their tables.
 * Each test pins a sample of inputs, from plain entries to odd ones such as combining sequences,
 * and compares the full answer. The lookups are read-only, so the tests do not depend on one
 * another or on their order.
 */
#include "ivra_latex/src/symbols/accents.h"
#include "ivra_latex/src/symbols/symbols.h"
#include "ivra_latex/src/symbols/symbol_data.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace ivra::latex;

TEST(MathSymbols, SizesAndEntries)
{
    // The merged map has to hold both tables in full: 607 + 2269 = 2876, so a name lost in merging
    // shows up as a smaller size.
    EXPECT_EQ(symboldata::kCoreMathSymbolsCount, 607);
    EXPECT_EQ(symboldata::kExtendedMathSymbolsCount, 2269);
    EXPECT_EQ(mathSymbols().size(), 2876);
    EXPECT_EQ(textSymbols().size(), 63 + 117);

    struct Case {
        QString name;
        QString ch;
        AtomType atom;
        bool variant;
    };
    // A symbol's text is not always one UTF-16 unit: \nleqslant is a base character plus the
    // combining U+0338, and \bignplus, U+F001D, takes a surrogate pair.
    const std::vector<Case> cases = {
        {"\\alpha", u"\u03B1"_qs, AtomType::ord, false},
        {"\\varGamma", u"\u0393"_qs, AtomType::ord, true},
        {"\\hexagon", u"\u2B21"_qs, AtomType::ord, false},
        {"\\sum", u"\u2211"_qs, AtomType::op, false},
        {"\\nleqslant", u"\u2A7D\u0338"_qs, AtomType::rel, false},
        {"\\bignplus", QString::fromUcs4(U"\U000F001D", 1), AtomType::op, false},
        {"\\backslash", "\\", AtomType::ord, false},
        {"\\ldots", u"\u2026"_qs, AtomType::inner, false},
        {"\\mathcomma", ",", AtomType::punct, false},
        {"\\smallint", u"\u222B"_qs, AtomType::op, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const SymbolInfo *s = mathSymbols().find(c.name);
        // A failed ASSERT leaves the whole test, which keeps the next line from dereferencing
        // null; the remaining cases are then not run.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(*s, (SymbolInfo{c.ch, c.atom, c.variant}));
    }
    EXPECT_EQ(mathSymbols().find("\\nosuchsymbol"), nullptr);
    // Core entries come first, in table order.
    EXPECT_EQ(mathSymbols().entries().front().first, "\\alpha");
    // Core entries fill indices 0 to 606, so index 607 is the first one from the extended table.
    EXPECT_EQ(mathSymbols().entries()[607].first, "\\mathoctothorpe");

    // A missing name would yield the fallback "x", so this tells an absent entry from a present
    // one.
    EXPECT_EQ(textSymbols().value("\\textcompwordmark", "x"), "");
    EXPECT_TRUE(textSymbols().contains("\\textcompwordmark"));
    EXPECT_EQ(textSymbols().value("\\ss"), u"\u00DF"_qs);
    EXPECT_EQ(textSymbols().value("\\textquotedbl"), "\"");
}

TEST(MathSymbols, AtomForCharacter)
{
    struct Case {
        QString ch;
        AtomType atom;
    };
    const std::vector<Case> cases = {
        {"-", AtomType::bin},  {u"\u2212"_qs, AtomType::bin}, {"x", AtomType::ord},
        {u"\u2223"_qs, AtomType::rel}, {".", AtomType::ord}, {"!", AtomType::close},
        {u"\u061F"_qs, AtomType::close}, {"`", AtomType::ord}, {"\"", AtomType::ord},
        {u"\u2211"_qs, AtomType::op}, {u"\u2264"_qs, AtomType::rel}, {u"\u27E8"_qs, AtomType::open},
        {u"\u22C5"_qs, AtomType::bin}, {u"\u25B7"_qs, AtomType::bin},
    };
    for (const Case &c : cases)
        EXPECT_EQ(atomForCharacter(c.ch), c.atom) << c.ch.toStdString();
    // Every character shared by entries of several classes has its stated class.
    for (int i = 0; i < symboldata::kSharedCharacterAtomsCount; ++i) {
        // No length is passed, so fromUtf16() reads up to the terminating zero; each ch in the
        // table must have one.
        const QString ch = QString::fromUtf16(symboldata::kSharedCharacterAtoms[i].ch);
        if (ch == ".")
            continue;  // the fixed map answers first
        EXPECT_EQ(atomForCharacter(ch), symboldata::kSharedCharacterAtoms[i].atom) << ch.toStdString();
    }
}

// Commands and raw characters end up at the same delimiter: "<", "\lt" and "\langle" all give
// U+27E8. Text that is no delimiter, such as "a" or "\alpha", gives nullopt rather than itself.
TEST(MathSymbols, DelimiterText)
{
    struct Case {
        QString text;
        std::optional<QString> delimiter;
    };
    const std::vector<Case> cases = {
        {"<", u"\u27E8"_qs}, {"\\lt", u"\u27E8"_qs}, {"\\lbrace", "{"}, {"a", std::nullopt},
        {"|", u"\u2223"_qs}, {"(", "("}, {u"\uFF08"_qs, "("}, {u"\u3014"_qs, u"\u2997"_qs},
        {"\\backslash", "\\"}, {"\\|", u"\u2225"_qs}, {"\\langle", u"\u27E8"_qs},
        {"\\rrbracket", u"\u27E7"_qs}, {"\\alpha", std::nullopt}, {u"\u2014"_qs, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(delimiterText(c.text), c.delimiter) << c.text.toStdString();
}

TEST(Accents, Table)
{
    EXPECT_EQ(accents().size(), 100);
    struct Case {
        QString name;
        AccentInfo info;
    };
    const std::vector<Case> cases = {
        {"\\hat", {"^", false, false, false, true}},
        {"\\widehat", {"^", true, false, false, true}},
        {"\\overlinesegment", {"overlinesegment", true, false, false, true}},
        {"\\underleftarrow", {u"\u2190"_qs, true, true, false, true}},
        {"\\threeunderdot", {u"\u20E8"_qs, false, true, false, true}},
        {"\\underbar", {"_", false, true, true, true}},
        {"\\`", {"`", false, false, true, false}},
        {"\\\"", {u"\u00A8"_qs, false, false, true, false}},
        {"\\c", {u"\u00B8"_qs, false, true, true, false}},
        {"\\t", {u"\u0361"_qs, false, false, true, false}},
        {"\\vec", {u"\u20D7"_qs, false, false, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A name missing from the table stops the test here instead of being reported as wrong
        // accent data.
        ASSERT_TRUE(accents().contains(c.name));
        EXPECT_EQ(accents().value(c.name), c.info);
    }
}
