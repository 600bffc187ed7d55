// Math alphabets and the glyph lookup chain: styled code points, default
// alphabets, script alternates, the fallback font, invisible characters,
// several code points in one symbol, ellipses, wide forms, writing systems
// and the font commands.

#include "ivra_latex/src/layout/alphabets.h"
#include "layout/layout_util.h"

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// One character under one font command, with the code point that must be looked up in the font.
struct AlphabetCase {
    const char *name;
    const char *command;  // empty: no font command
    char32_t character;
    char32_t expected;
};

class Alphabets : public testing::TestWithParam<AlphabetCase> {};

// Without a command the character's default alphabet applies, and with one the command chooses,
// which may lead back to the default. This works on code points alone, so no font is involved.
TEST_P(Alphabets, StyledCodePoint)
{
    const AlphabetCase &c = GetParam();
    const QString command = QString::fromLatin1(c.command);
    const MathVariant v = command.isEmpty() ? defaultVariant(c.character) : variantFor(command, c.character);
    // The casts make a failure print plain numbers instead of characters.
    EXPECT_EQ(unsigned(styledCodePoint(c.character, v)), unsigned(c.expected));
}

// Most styled letters lie in sequence: italic a is 0x1D44E, so x, 23 places on, is 0x1D465.
// Unicode leaves gaps where a letter already existed elsewhere: h would fall on 0x1D455 but is
// 0x210E, and the double-struck R is 0x211D. Where Unicode has no styled form the result is the
// plain character, as for italic digits, or the default alphabet, as for mathbbit x. Sans-serif
// Greek exists only in bold, hence 0x1D770 for mathsf. Final sigma holds a place of its own, 17
// after alpha, and skipping it would shift the letters behind it.
INSTANTIATE_TEST_SUITE_P(
    Letters, Alphabets,
    testing::Values(AlphabetCase{"x_is_italic_by_default", "", U'x', 0x1D465},
                    AlphabetCase{"h_is_the_planck_constant", "", U'h', 0x210E},
                    AlphabetCase{"digits_stay_upright", "", U'1', U'1'},
                    AlphabetCase{"capital_greek_stays_upright", "", 0x393, 0x393},
                    AlphabetCase{"small_greek_is_italic", "", 0x3B1, 0x1D6FC},
                    AlphabetCase{"dotless_i_is_italic", "", 0x131, 0x1D6A4},
                    AlphabetCase{"mathrm_keeps_x", "mathrm", U'x', U'x'},
                    AlphabetCase{"mathrm_keeps_h", "mathrm", U'h', U'h'},
                    AlphabetCase{"mathbb_R_is_letterlike", "mathbb", U'R', 0x211D},
                    AlphabetCase{"mathbb_A", "mathbb", U'A', 0x1D538},
                    AlphabetCase{"mathcal_B_is_letterlike", "mathcal", U'B', 0x212C},
                    AlphabetCase{"mathfrak_Z_is_letterlike", "mathfrak", U'Z', 0x2128},
                    AlphabetCase{"mathbb_digit", "mathbb", U'1', 0x1D7D9},
                    AlphabetCase{"mathit_has_no_digits", "mathit", U'1', U'1'},
                    AlphabetCase{"boldsymbol_capital_greek_upright", "boldsymbol", 0x393, 0x1D6AA},
                    AlphabetCase{"boldsymbol_small_greek_italic", "boldsymbol", 0x3B3, 0x1D738},
                    AlphabetCase{"boldsymbol_latin_italic", "boldsymbol", U'x', 0x1D499},
                    AlphabetCase{"mathsf_greek_is_bold", "mathsf", 0x3B1, 0x1D770},
                    AlphabetCase{"mathsfup_greek_is_default", "mathsfup", 0x3B1, 0x1D6FC},
                    AlphabetCase{"mathbbit_d", "mathbbit", U'd', 0x2146},
                    AlphabetCase{"mathbbit_x_is_default", "mathbbit", U'x', 0x1D465},
                    AlphabetCase{"mathtt_a", "mathtt", U'a', 0x1D68A},
                    AlphabetCase{"mathbf_nabla", "mathbf", 0x2207, 0x1D6C1},
                    AlphabetCase{"mathbf_partial", "mathbf", 0x2202, 0x1D6DB},
                    AlphabetCase{"unknown_command_is_default", "pmb", U'x', 0x1D465},
                    AlphabetCase{"final_sigma_has_a_place", "mathbf", 0x3C2, 0x1D6D3},
                    AlphabetCase{"non_letters_pass", "mathbb", U'+', U'+'}),
    [](const testing::TestParamInfo<AlphabetCase> &info) { return std::string(info.param.name); });

// Gives null for an empty box and for a first item that is not a glyph. The pointer leads into the
// box, so the box has to outlive it; a temporary box lasts until the end of the full expression,
// which is enough for the one-line checks below.
const GlyphItem *firstGlyph(const Box &b)
{
    return b.items.isEmpty() ? nullptr : b.items.front().as<GlyphItem>();
}

// The styled code point is resolved to a glyph first, and the script alternate is then taken from
// that glyph: level 1 for script style and level 2 for scriptscript style.
TEST(GlyphLookup, ScriptStylesTakeTheScriptAlternates)
{
    const int x = lm().glyph(0x1D465);
    EXPECT_EQ(firstGlyph(boxOf(QStringLiteral("x")))->glyph, x);
    EXPECT_EQ(firstGlyph(boxOf(QStringLiteral("\\scriptstyle x")))->glyph, lm().scriptVariant(x, 1));
    EXPECT_EQ(firstGlyph(boxOf(QStringLiteral("\\scriptscriptstyle x")))->glyph, lm().scriptVariant(x, 2));
    // Without a real alternate in the font the checks above would compare x with itself and prove
    // nothing.
    EXPECT_NE(lm().scriptVariant(x, 1), x);
    // The size comes from the font's own constant, which is a fraction of the text size of 1.
    EXPECT_DOUBLE_EQ(firstGlyph(boxOf(QStringLiteral("\\scriptstyle x")))->size,
                     lm().constant(MathConstant::scriptPercentScaleDown));
}

TEST(GlyphLookup, StyledLetterMissingFromTheMainFontStaysInItInPlainForm)
{
    // Latin Modern has no double-struck italic x... but the rule is about a
    // styled form missing: the plain glyph of the main font wins over the
    // fallback font's styled one.
    const char32_t styled = styledCodePoint(U'x', MathVariant::doubleStruckItalic);
    // Unicode has no such letter, so the styling already hands back the plain x and no font has to
    // be asked for a missing form.
    ASSERT_EQ(unsigned(styled), unsigned(U'x'));
    // Bold-script digits do not exist: 1 under \mathcal stays the main font's 1.
    const Box b = boxOf(QStringLiteral("\\mathcal{1}"));
    // Fonts are compared by address, which works because lm() refers to the same font object that
    // the layout uses.
    EXPECT_EQ(firstGlyph(b)->font, &lm());
    EXPECT_EQ(firstGlyph(b)->glyph, lm().glyph(U'1'));
}

TEST(GlyphLookup, FallbackFontGivesNoScriptAlternates)
{
    // U+22D4 (pitchfork) is in STIX Two Math, not in Latin Modern.
    const char32_t c = 0x22D4;
    // Glyph 0 means that the font lacks the character. Both assertions guard the premise: if Latin
    // Modern had the character, the fallback would never be reached.
    ASSERT_EQ(lm().glyph(c), 0);
    const MathFont &stix = MathFont::stixTwo();
    ASSERT_NE(stix.glyph(c), 0);
    // The same glyph is expected in text and in script style, which shows that only the main
    // font's alternates are used.
    for (const char *style : {"", "\\scriptstyle "}) {
        const Box b = boxOf(QString::fromLatin1(style) + QString::fromUcs4(&c, 1));
        // This has to be an assertion that stops the test, since the next lines dereference the
        // pointer.
        ASSERT_TRUE(firstGlyph(b)) << style;
        EXPECT_EQ(firstGlyph(b)->font, &stix);
        EXPECT_EQ(firstGlyph(b)->glyph, stix.glyph(c));
    }
}

// When both math fonts lack a character it goes to the text shaper and comes back as a text item.
// The emoji takes two UTF-16 units in a QString and must stay one item, not be split into halves.
TEST(GlyphLookup, CharacterNoFontHasIsShapedAsText)
{
    const Box b = boxOf(QStringLiteral("\U0001F600"));
    ASSERT_EQ(b.items.size(), 1);
    EXPECT_EQ(s(b.items.front().as<TextItem>()->text), "\U0001F600");
}

// The text of one symbol node, which may hold several code points, together with the atom class
// given to it.
struct SymbolCase {
    const char *name;
    const char *text;
    AtomType atom;
    const char *expected;
};

class Symbols : public testing::TestWithParam<SymbolCase> {};

// The symbol node is built by hand, so the text arrives at the engine as one symbol with exactly
// the chosen atom. Its span is 0 to 1 however long the text is, which is why all the items drawn
// for it print [0, 1).
TEST_P(Symbols, BoxTree)
{
    const SymbolCase &c = GetParam();
    const auto layout = prepareFormula(resultOf(rowOf({sym(QString::fromUtf8(c.text), c.atom, {0, 1})})), {},
                                       metricShaper())
                            .layoutAt(std::nullopt);
    EXPECT_EQ(s(namedDump(layout->box)), c.expected);
}

// The slash is centred: 0.139 is half of what the 0.778 wide equals sign has over a 0.5 wide
// slash. In the plain sequence b starts at 0.469, which is 0.06 before the end of a at 0.529. The
// low dots are 0.278 wide with 0.167 between them, so 3 * 0.278 + 2 * 0.167 gives about 1.167. The
// vertical dots are 0.4 apart, and their height of 1.506 is 0.8 + 0.106 plus 0.6 of empty space on
// top. The diagonal dots step down by 0.3. The full-width digit U+FF11 lies 0xFEE0 above its ASCII
// twin.
INSTANTIATE_TEST_SUITE_P(
    Chain, Symbols,
    testing::Values(
        SymbolCase{"zero_width_space_alone_is_empty", "\u200B", AtomType::ord, "Box(w: 0.000, h: 0.000, d: 0.000, 0 items)"},
        SymbolCase{"variation_selector_alone_is_empty", "\uFE0F", AtomType::ord, "Box(w: 0.000, h: 0.000, d: 0.000, 0 items)"},
        SymbolCase{"letter_with_variation_selector_is_the_letter", "a\uFE0F", AtomType::ord,
                   "Box(w: 0.529, h: 0.442, d: 0.011, 1 items)\n"
                   "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)"},
        SymbolCase{"negation_slash_is_centred_over_the_base", "=\u0338", AtomType::rel,
                   "Box(w: 0.778, h: 0.750, d: 0.250, 2 items)\n"
                   "  glyph '=' at (0.000, 0.000) size 1.000 [0, 1)\n"
                   "  glyph '/' at (0.139, 0.000) size 1.000 [0, 1)"},
        SymbolCase{"plain_sequence_is_kerned_tighter", "ab", AtomType::ord,
                   "Box(w: 0.912, h: 0.694, d: 0.011, 2 items)\n"
                   "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
                   "  glyph '𝑏' at (0.469, 0.000) size 1.000 [0, 1)"},
        SymbolCase{"arabic_word_is_one_text_run", "\u0643\u062A\u0628", AtomType::ord,
                   "Box(w: 1.500, h: 0.700, d: 0.000, 1 items)\n"
                   "  text \"كتب\" roman at (0.000, 0.000) size 1.000 width 1.500 [0, 1)"},
        SymbolCase{"arrows_are_mirrorable", "\u2192", AtomType::rel,
                   "Box(w: 1.000, h: 0.510, d: 0.010, 1 items)\n"
                   "  glyph '→' at (0.000, 0.000) size 1.000 mirrorable [0, 1)"},
        SymbolCase{"horizontal_ellipsis", "\u2026", AtomType::inner,
                   "Box(w: 1.167, h: 0.106, d: 0.000, 3 items)\n"
                   "  glyph '.' at (0.000, 0.000) size 1.000 [0, 1)\n"
                   "  glyph '.' at (0.445, 0.000) size 1.000 [0, 1)\n"
                   "  glyph '.' at (0.889, 0.000) size 1.000 [0, 1)"},
        SymbolCase{"vertical_ellipsis", "\u22EE", AtomType::ord,
                   "Box(w: 0.278, h: 1.506, d: 0.000, 3 items)\n"
                   "  glyph '.' at (0.000, -0.800) size 1.000 [0, 1)\n"
                   "  glyph '.' at (0.000, -0.400) size 1.000 [0, 1)\n"
                   "  glyph '.' at (0.000, 0.000) size 1.000 [0, 1)"},
        SymbolCase{"diagonal_ellipsis", "\u22F1", AtomType::ord,
                   "Box(w: 1.167, h: 0.806, d: 0.000, 3 items)\n"
                   "  glyph '.' at (0.056, -0.700) size 1.000 [0, 1)\n"
                   "  glyph '.' at (0.445, -0.400) size 1.000 [0, 1)\n"
                   "  glyph '.' at (0.834, -0.100) size 1.000 [0, 1)"},
        SymbolCase{"centred_ellipsis_uses_the_dot_operator", "\u22EF", AtomType::inner,
                   "Box(w: 1.167, h: 0.303, d: 0.000, 3 items)\n"
                   "  glyph '⋅' at (0.000, 0.000) size 1.000 [0, 1)\n"
                   "  glyph '⋅' at (0.445, 0.000) size 1.000 [0, 1)\n"
                   "  glyph '⋅' at (0.889, 0.000) size 1.000 [0, 1)"},
        SymbolCase{"full_width_digit_draws_its_ascii_twin", "\uFF11", AtomType::ord,
                   "Box(w: 0.500, h: 0.666, d: 0.000, 1 items)\n"
                   "  glyph '1' at (0.000, 0.000) size 1.000 [0, 1)"}),
    [](const testing::TestParamInfo<SymbolCase> &info) { return std::string(info.param.name); });

TEST(GlyphLookup, EllipsisInScriptStyleHasNoGaps)
{
    const Box b = boxOf(QStringLiteral("\\scriptstyle\\ldots"));
    ASSERT_EQ(b.items.size(), 3);
    // The x of the second dot is the width of one dot plus any gap after it.
    const double dot = b.items[1].as<GlyphItem>()->x;
    EXPECT_NEAR(b.items[2].as<GlyphItem>()->x, 2 * dot, 1e-12);
    // This is the check that rules out a gap. With a dot of width w and a gap g the box would be
    // 3w + 2g wide, while three times the second dot's x would be 3w + 3g, so the two agree only
    // when g is 0.
    EXPECT_NEAR(b.width, 3 * dot, 1e-12);
}

// Calls the symbol step directly on a letter followed by a combining acute accent. The mark has to
// become an item of its own and not be dropped like a variation selector or joined to the letter
// as a further character.
TEST(GlyphLookup, CombiningMarksGoToTheMarkBuilder)
{
    EngineFixture f;
    const NodePtr node = sym(QStringLiteral("a\u0301"));
    const Box b = f.engine._symbol(node, f.ctx());
    EXPECT_EQ(b.items.size(), 2) << "the base and its mark";
}

// wideAtom returns an optional: a value for wide or narrow compatibility forms that stand for an
// operator or a bracket, and nothing for other characters. An ordinary parenthesis is therefore
// not covered, although its full-width form is.
TEST(GlyphLookup, WideFormsAndTheirAtoms)
{
    EXPECT_EQ(wideAtom(0xFF08), AtomType::open);
    EXPECT_EQ(wideAtom(0xFF0B), AtomType::bin);
    EXPECT_EQ(wideAtom(0x3001), AtomType::punct);
    EXPECT_EQ(wideAtom(0x3008), AtomType::open);
    EXPECT_EQ(wideAtom(0xFF0D), AtomType::bin) << "full-width hyphen-minus is the minus sign";
    EXPECT_EQ(wideAtom(0xFFE9), AtomType::rel);
    EXPECT_FALSE(wideAtom(0xFF21)) << "full-width letters have no narrow form";
    EXPECT_FALSE(wideAtom(U'('));
    const auto ord = std::make_shared<SymbolNode>(SourceSpan(0, 1), QStringLiteral("\uFF08"), AtomType::ord);
    // The node says ord, but the character is a full-width opening parenthesis, so the atom of the
    // wide form wins and the spacing is that of a bracket.
    EXPECT_EQ(Engine::_symbolAtom(*ord), AtomType::open);
    const auto commanded = std::make_shared<SymbolNode>(SourceSpan(0, 1), QStringLiteral("\uFF08"), AtomType::ord,
                                                        QStringLiteral("\\x"));
    // A node that carries a command keeps its own atom, even though its character is the same.
    EXPECT_EQ(Engine::_symbolAtom(*commanded), AtomType::ord);
}

// scriptOf gives 0 for characters that do not decide a writing system, such as Latin letters, and
// also for marks and digits inside a script's own block. The exception for digits is not general:
// Sinhala digits keep the number of their script.
TEST(GlyphLookup, WritingSystems)
{
    EXPECT_EQ(scriptOf(0x5D0), 1);   // Hebrew alef
    EXPECT_EQ(scriptOf(0x591), 0);   // a cantillation mark
    EXPECT_EQ(scriptOf(0x628), 2);   // Arabic beh
    EXPECT_EQ(scriptOf(0x660), 0);   // Arabic-Indic digit
    EXPECT_EQ(scriptOf(0x915), 16);  // Devanagari ka
    EXPECT_EQ(scriptOf(0x966), 0);   // Devanagari digit
    EXPECT_EQ(scriptOf(0xD85), 25);  // Sinhala
    EXPECT_EQ(scriptOf(0xDE6), 25);  // Sinhala digits are not excepted
    EXPECT_EQ(scriptOf(0xE01), 32);  // Thai
    // The Arabic presentation forms lie in a separate block but must give the same number as the
    // basic letters.
    EXPECT_EQ(scriptOf(0xFB50), 2);
    EXPECT_EQ(scriptOf(U'x'), 0);
    // A text is invisible when it holds no visible character, which includes the empty text. One
    // visible letter is enough to change the answer, wherever the zero-width characters are.
    EXPECT_TRUE(Engine::_invisible(QString()));
    EXPECT_TRUE(Engine::_invisible(QStringLiteral("\u200B\uFEFF")));
    EXPECT_FALSE(Engine::_invisible(QStringLiteral("\u200Bx")));
    // Either the atom or the character can decide. An opening atom has a direction even for x, and
    // U+2201 has one even as an ordinary atom; x as an ordinary atom has neither reason.
    EXPECT_TRUE(Engine::_hasDirection(U'x', AtomType::open));
    EXPECT_TRUE(Engine::_hasDirection(0x2201, AtomType::ord));
    EXPECT_FALSE(Engine::_hasDirection(U'x', AtomType::ord));
}

// The expected fonts after one command, with the text face written as the family followed by its
// bold and shape flags.
struct FontCommandCase {
    const char *name;
    const char *command;
    const char *textFont;
    const char *mathFont;  // "-" when unchanged
};

class FontCommands : public testing::TestWithParam<FontCommandCase> {};

TEST_P(FontCommands, Context)
{
    const FontCommandCase &c = GetParam();
    // The context starts out italic and with mathcal set, so the test can tell apart a command
    // that keeps a setting, replaces it or clears it. From a default context, keeping and clearing
    // would look the same.
    LayoutContext ctx;
    ctx.font = &lm();
    ctx.mathFont = QStringLiteral("mathcal");
    ctx.textFont.italic = true;
    const LayoutContext out = Engine::_withFont(ctx, QString::fromLatin1(c.command));
    EXPECT_EQ(s(out.textFont.toString()), c.textFont);
    // A dash stands for an unchanged math font, which is the mathcal set above.
    EXPECT_EQ(s(out.mathFont.value_or(QString())), std::string(c.mathFont) == "-" ? "mathcal" : c.mathFont);
}

// Text commands change only their part of the face: textbf keeps the italic, textsl puts slanted
// in its place, and textup clears it. emph gives upright here because the text around it is
// already italic. Math commands replace the math font and can change the text face as well: mathbf
// and pmb add bold, mathsf switches to sans, and mathrm leaves the italic alone.
INSTANTIATE_TEST_SUITE_P(
    Commands, FontCommands,
    testing::Values(FontCommandCase{"textbf_adds_bold", "textbf", "roman+bold+italic", "-"},
                    FontCommandCase{"textsl_replaces_italic", "textsl", "roman+slanted", "-"},
                    FontCommandCase{"textup_clears_shape", "textup", "roman", "-"},
                    FontCommandCase{"emph_inverts_italic", "emph", "roman", "-"},
                    FontCommandCase{"textnormal_resets", "textnormal", "roman", "-"},
                    FontCommandCase{"texttt_is_mono", "texttt", "mono+italic", "-"},
                    FontCommandCase{"mathbf_is_bold_math", "mathbf", "roman+bold+italic", "mathbf"},
                    FontCommandCase{"pmb_is_bold_math", "pmb", "roman+bold+italic", "pmb"},
                    FontCommandCase{"mathsf_is_sans", "mathsf", "sans+italic", "mathsf"},
                    FontCommandCase{"mathrm_keeps_text_face", "mathrm", "roman+italic", "mathrm"}),
    [](const testing::TestParamInfo<FontCommandCase> &info) { return std::string(info.param.name); });

// Runs the commands from source text to drawn glyph, so the parser, the context change and the
// alphabets have to agree. The bold italic gamma is the same 0x1D738 that the alphabet cases
// expect for boldsymbol.
TEST(GlyphLookup, MathFontCommandsReachTheGlyphs)
{
    EXPECT_EQ(firstGlyph(boxOf(QStringLiteral("\\mathbb{R}")))->glyph, lm().glyph(0x211D));
    EXPECT_EQ(firstGlyph(boxOf(QStringLiteral("\\mathrm{x}")))->glyph, lm().glyph(U'x'));
    EXPECT_EQ(firstGlyph(boxOf(QStringLiteral("\\boldsymbol{\\gamma}")))->glyph, lm().glyph(0x1D738));
}

} // namespace
