/*
 * Chooses the math alphabet for a character under a font command and finds the code point of the
 * styled character. variantFor looks the command up in rules() and may ask greekPosition or
 * letterlike about the character; defaultVariant serves commands the table lacks. styledCodePoint
 * adds the character's position to the start of its alphabet from basesOf, after trying the
 * letters that live in another block. A character without a styled form comes back unchanged, so
 * the result of variantFor can be applied to any character.
 */
#include "ivra_latex/src/layout/alphabets.h"

#include <QHash>

namespace ivra::latex {

namespace {

// The position in the Greek alphabets of the Mathematical Alphanumeric
// Symbols block, or -1.
int greekPosition(char32_t c)
{
    // Each Greek alphabet has 58 places in a fixed order: capitals and nabla at 0 to 25, small
    // letters at 26 to 50, the partial sign and variant letter forms at 51 to 57. defaultVariant
    // and the boldsymbol rule rely on the border at 26.
    if (c >= 0x391 && c <= 0x3A1)
        return int(c - 0x391);
    // U+03A2 is unassigned and the alphabets put the capital theta symbol in that gap: 0x3A1 gives
    // 16, this one 17 and 0x3A3 gives 18.
    if (c == 0x3F4)
        return 17;
    if (c >= 0x3A3 && c <= 0x3A9)
        return int(c - 0x391);
    if (c == 0x2207)
        return 25;
    if (c >= 0x3B1 && c <= 0x3C9)
        return int(c - 0x3B1) + 26;
    switch (c) {
    case 0x2202:
        return 51;
    case 0x3F5:
        return 52;
    case 0x3D1:
        return 53;
    case 0x3F0:
        return 54;
    case 0x3D5:
        return 55;
    case 0x3F1:
        return 56;
    case 0x3D6:
        return 57;
    default:
        return -1;
    }
}

// First code point of each run; 0 marks a run the variant lacks, for which styledCodePoint keeps
// the character.
struct Bases {
    char32_t latin = 0, greek = 0, digits = 0;
};

Bases basesOf(MathVariant v)
{
    switch (v) {
    case MathVariant::bold:
        return {0x1D400, 0x1D6A8, 0x1D7CE};
    case MathVariant::italic:
        return {0x1D434, 0x1D6E2, 0};
    case MathVariant::boldItalic:
        return {0x1D468, 0x1D71C, 0x1D7CE};
    case MathVariant::script:
        return {0x1D49C, 0, 0};
    case MathVariant::boldScript:
        return {0x1D4D0, 0, 0};
    case MathVariant::fraktur:
        return {0x1D504, 0, 0};
    case MathVariant::doubleStruck:
        return {0x1D538, 0, 0x1D7D8};
    case MathVariant::boldFraktur:
        return {0x1D56C, 0, 0};
    case MathVariant::sans:
        return {0x1D5A0, 0, 0x1D7E2};
    case MathVariant::sansBold:
        return {0x1D5D4, 0x1D756, 0x1D7EC};
    case MathVariant::sansItalic:
        return {0x1D608, 0, 0x1D7E2};
    case MathVariant::sansBoldItalic:
        return {0x1D63C, 0x1D790, 0x1D7EC};
    case MathVariant::monospace:
        return {0x1D670, 0, 0x1D7F6};
    default:
        return {};
    }
}

// The letters whose styled form lives in the Letterlike Symbols block.
char32_t letterlike(MathVariant v, char32_t c)
{
    // A result of 0 means no special place. For italic, script, fraktur and double-struck, the
    // regular place of the letters listed is a hole in the block: italic h would be 0x1D434 + 26 +
    // 7 = 0x1D455, a reserved code point.
    switch (v) {
    case MathVariant::italic:
        return c == 'h' ? 0x210E : 0;
    case MathVariant::script:
        switch (c) {
        case 'B': return 0x212C;
        case 'E': return 0x2130;
        case 'F': return 0x2131;
        case 'H': return 0x210B;
        case 'I': return 0x2110;
        case 'L': return 0x2112;
        case 'M': return 0x2133;
        case 'R': return 0x211B;
        case 'e': return 0x212F;
        case 'g': return 0x210A;
        case 'o': return 0x2134;
        default: return 0;
        }
    case MathVariant::fraktur:
        switch (c) {
        case 'C': return 0x212D;
        case 'H': return 0x210C;
        case 'I': return 0x2111;
        case 'R': return 0x211C;
        case 'Z': return 0x2128;
        default: return 0;
        }
    case MathVariant::doubleStruck:
        switch (c) {
        case 'C': return 0x2102;
        case 'H': return 0x210D;
        case 'N': return 0x2115;
        case 'P': return 0x2119;
        case 'Q': return 0x211A;
        case 'R': return 0x211D;
        case 'Z': return 0x2124;
        default: return 0;
        }
    case MathVariant::doubleStruckItalic:
        switch (c) {
        case 'D': return 0x2145;
        case 'd': return 0x2146;
        case 'e': return 0x2147;
        case 'i': return 0x2148;
        case 'j': return 0x2149;
        default: return 0;
        }
    default:
        return 0;
    }
}

bool isDigit(char32_t c)
{
    return c >= '0' && c <= '9';
}

// What a command asks for, which is not yet a variant: boldsymbol, bbit, mathsf and mathsfup are
// settled per character in variantFor.
enum class Rule {
    normal, italic, bold, boldItalic, boldsymbol, script, boldScript, fraktur, boldFraktur, doubleStruck, bbit,
    mathsf, mathsfup, sansItalic, sansBold, sansBoldItalic, monospace
};

const QHash<QString, Rule> &rules()
{
    // Built once, on the first call. Keys are command names without the backslash, and a name
    // added twice would take the later rule.
    static const QHash<QString, Rule> table = [] {
        QHash<QString, Rule> t;
        const auto add = [&t](std::initializer_list<const char *> names, Rule r) {
            for (const char *n : names)
                t.insert(QString::fromLatin1(n), r);
        };
        add({"mathrm", "mathup", "textrm", "textup", "symup", "symrm", "symliteral"}, Rule::normal);
        add({"mathit", "symit"}, Rule::italic);
        add({"mathbf", "mathbfup", "symbf", "symbfup"}, Rule::bold);
        add({"mathbfit", "symbfit"}, Rule::boldItalic);
        add({"boldsymbol", "bm"}, Rule::boldsymbol);
        add({"mathcal", "mathscr", "symcal", "symscr"}, Rule::script);
        add({"mathbfcal", "mathbfscr", "symbfcal", "symbfscr"}, Rule::boldScript);
        add({"mathfrak", "symfrak"}, Rule::fraktur);
        add({"mathbffrak", "symbffrak"}, Rule::boldFraktur);
        add({"mathbb", "symbb"}, Rule::doubleStruck);
        add({"mathbbit", "symbbit"}, Rule::bbit);
        add({"mathsf"}, Rule::mathsf);
        add({"mathsfup", "symsf", "symsfup"}, Rule::mathsfup);
        add({"mathsfit", "symsfit"}, Rule::sansItalic);
        add({"mathbfsf", "mathbfsfup", "symbfsf", "symbfsfup"}, Rule::sansBold);
        add({"mathbfsfit", "symbfsfit"}, Rule::sansBoldItalic);
        add({"mathtt", "symtt"}, Rule::monospace);
        return t;
    }();
    return table;
}

} // namespace

// Latin letters, dotless i and j, and Greek positions from 26 up are italic; capital Greek and
// digits stay upright, so alpha slants and Gamma does not.
MathVariant defaultVariant(char32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0x131 || c == 0x237)
        return MathVariant::italic;
    if (greekPosition(c) >= 26)
        return MathVariant::italic;
    return MathVariant::normal;
}

MathVariant variantFor(const QString &command, char32_t c)
{
    const auto it = rules().constFind(command);
    if (it == rules().constEnd())
        return defaultVariant(c);
    switch (*it) {
    case Rule::normal:
        return MathVariant::normal;
    case Rule::italic:
        return MathVariant::italic;
    case Rule::bold:
        return MathVariant::bold;
    case Rule::boldItalic:
        return MathVariant::boldItalic;
    case Rule::boldsymbol: {
        const int p = greekPosition(c);
        // Digits and capital Greek go upright bold, the rest bold italic: Gamma has position 2 and
        // is bold, alpha has 26 and is bold italic.
        return isDigit(c) || (p >= 0 && p <= 25) ? MathVariant::bold : MathVariant::boldItalic;
    }
    case Rule::script:
        return MathVariant::script;
    case Rule::boldScript:
        return MathVariant::boldScript;
    case Rule::fraktur:
        return MathVariant::fraktur;
    case Rule::boldFraktur:
        return MathVariant::boldFraktur;
    case Rule::doubleStruck:
        return MathVariant::doubleStruck;
    case Rule::bbit:
        // Only D, d, e, i and j have such a form; 'A' falls back to its default italic.
        return letterlike(MathVariant::doubleStruckItalic, c) ? MathVariant::doubleStruckItalic : defaultVariant(c);
    case Rule::mathsf:
        // Plain sans has no Greek run in basesOf, so Greek takes the bold sans one; mathsfup
        // leaves Greek at its default variant instead.
        return greekPosition(c) >= 0 ? MathVariant::sansBold : MathVariant::sans;
    case Rule::mathsfup:
        return greekPosition(c) >= 0 ? defaultVariant(c) : MathVariant::sans;
    case Rule::sansItalic:
        return MathVariant::sansItalic;
    case Rule::sansBold:
        return MathVariant::sansBold;
    case Rule::sansBoldItalic:
        return MathVariant::sansBoldItalic;
    case Rule::monospace:
        return MathVariant::monospace;
    }
    return defaultVariant(c);
}

char32_t styledCodePoint(char32_t c, MathVariant v)
{
    if (v == MathVariant::normal)
        return c;
    const Bases bases = basesOf(v);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        // Must precede the sum below, which would hit the unassigned places: script B is 0x212C,
        // not 0x1D49D.
        if (const char32_t l = letterlike(v, c))
            return l;
        if (!bases.latin)
            return c;
        // Capitals fill 26 places and small letters follow: italic c is 0x1D434 + 26 + 2 =
        // 0x1D450.
        return c <= 'Z' ? bases.latin + (c - 'A') : bases.latin + 26 + (c - 'a');
    }
    if (isDigit(c))
        return bases.digits ? bases.digits + (c - '0') : c;
    if (v == MathVariant::italic && c == 0x131)
        return 0x1D6A4;
    if (v == MathVariant::italic && c == 0x237)
        return 0x1D6A5;
    const int p = greekPosition(c);
    // Position 0 is capital Alpha, so only negative positions mean "not Greek". Bold small alpha
    // is 0x1D6A8 + 26 = 0x1D6C2.
    if (p >= 0 && bases.greek)
        return bases.greek + char32_t(p);
    return c;
}

} // namespace ivra::latex
