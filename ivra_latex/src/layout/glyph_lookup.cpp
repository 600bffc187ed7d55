// Symbols through the glyph lookup chain: the main math font with the math
// alphabets and script alternates, drawn glyphs, the fallback math font,
// substitutes, and text for what nothing draws.  Also the writing systems
// of code points, wide forms, font commands, class scales and decoration
// of pieces already made.

#include "ivra_latex/src/layout/alphabets.h"
#include "ivra_latex/src/layout/engine_p.h"
#include "ivra_latex/src/symbols/symbols.h"

#include <algorithm>
#include <array>

namespace ivra::latex {

// Decodes UTF-16 to code points. A surrogate without its partner is kept as its own value, so only
// empty text gives an empty list, and _symbolAtom can take front() once it has ruled out empty
// text.
std::vector<char32_t> codePointsOf(const QString &text)
{
    std::vector<char32_t> out;
    // The count of UTF-16 units is an upper bound: a surrogate pair takes two units and yields one
    // code point.
    out.reserve(size_t(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

namespace {

// Characters that put nothing on the page: the soft hyphen, joiners, direction controls, variation
// selectors and the like. Ordinary spaces and control characters below U+00AD are not among them
// and go on to the glyph lookup.
bool invisibleCodePoint(char32_t c)
{
    if (c < 0xAD)
        return false;
    return c == 0xAD || c == 0x34F || c == 0x61C || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F)
           || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F)
           || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE0FFF);
}

// The characters built by _dots instead of taken from a font. _dots has branches for U+22EE and
// U+22F1 and sets the rest as a horizontal row, so a new slanted or vertical form needs a branch
// there too.
bool isEllipsis(char32_t c)
{
    return c == 0x2026 || c == 0x22EE || c == 0x22EF || c == 0x22F1;
}

// The characters with a direction, sorted.
constexpr auto kDirectional = [] {
    // The size must equal the number of entries. A smaller list would be padded with zeros, which
    // would give U+0000 a direction.
    std::array<char32_t, 83> a = {
        0x003C, 0x003E, 0x0028, 0x0029, 0x005B, 0x005D, 0x007B, 0x007D, 0x2264, 0x2265, 0x2266, 0x2267, 0x2A7D,
        0x2A7E, 0x226A, 0x226B, 0x22D8, 0x22D9, 0x227A, 0x227B, 0x2AAF, 0x2AB0, 0x227C, 0x227D, 0x2282, 0x2283,
        0x2286, 0x2287, 0x228A, 0x228B, 0x2AC5, 0x2AC6, 0x228F, 0x2290, 0x2291, 0x2292, 0x2208, 0x220B, 0x2209,
        0x220C, 0x22A2, 0x22A3, 0x22A8, 0x22A9, 0x221D, 0x2216, 0x2272, 0x2273, 0x22B2, 0x22B3, 0x22B4, 0x22B5,
        0x221A, 0x2202, 0x00AC, 0x2211, 0x222B, 0x222C, 0x222D, 0x222E, 0x222F, 0x2230, 0x22C9, 0x22CA, 0x22CB,
        0x22CC, 0x226E, 0x226F, 0x2270, 0x2271, 0x2284, 0x2285, 0x2288, 0x2289, 0x27E8, 0x27E9, 0x230A, 0x230B,
        0x2308, 0x2309, 0x27E6, 0x27E7, 0x2201};
    // _hasDirection does a binary search, so the order matters there. Sorting at compile time
    // leaves the list above free to stay in related pairs.
    std::sort(a.begin(), a.end());
    return a;
}();

std::shared_ptr<const SymbolNode> symbolOf(SourceSpan span, const QString &text, AtomType atom)
{
    return std::make_shared<SymbolNode>(span, text, atom);
}

} // namespace

// U+0338 lies in the first range and counts as a mark here; _composite singles it out before it
// asks.
bool isCombiningMark(char32_t c)
{
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)
           || (c >= 0x20D0 && c <= 0x20F0) || (c >= 0xFE20 && c <= 0xFE2F);
}

// A number for the writing system of a code point, 0 for one that needs no script of its own. In
// this part of the chain only zero or nonzero matters: nonzero sends longer text to shaping and
// keeps a character away from the fallback math font. The tests up to U+109F run in ascending
// order and check only upper bounds, so they must not be reordered.
int scriptOf(char32_t c)
{
    if (c < 0x5B0)
        return 0;
    if (c <= 0x5FF)
        return 1;
    if (c <= 0x6FF) {
        // Punctuation and digits inside the range of script 2 stay neutral, so a number written
        // with them is not treated as a run of that script.
        if (c == 0x60C || c == 0x61B || c == 0x61F || (c >= 0x660 && c <= 0x66D) || (c >= 0x6F0 && c <= 0x6F9))
            return 0;
        return 2;
    }
    if (c <= 0x74F)
        return 3;
    if (c <= 0x77F)
        return 2;
    if (c <= 0x7BF)
        return 4;
    if (c <= 0x7FF)
        return 5;
    if (c <= 0x86F)
        return 6;
    if (c <= 0x8FF)
        return 2;
    if (c <= 0xDFF) {
        // These scripts lie in blocks of 128 code points, numbered from 16. U+0995 is 0x95 past
        // U+0900, so it falls in the second block and gives 17. Offsets 0x66 to 0x6F are the
        // digits of a block and count as neutral, except from U+0D80 on.
        const char32_t offset = (c - 0x900) % 128;
        if (offset >= 0x66 && offset <= 0x6F && c < 0xD80)
            return 0;
        return 16 + int((c - 0x900) / 128);
    }
    if (c <= 0xE7F)
        return 32;
    if (c <= 0xEFF)
        return 33;
    if (c <= 0xFFF)
        return 34;
    if (c <= 0x109F)
        return 35;
    // The ranges have gaps from here on, so both bounds are tested and what lies between them
    // falls through to 0.
    if (c >= 0x1780 && c <= 0x17FF)
        return 36;
    if (c >= 0x1800 && c <= 0x18AF)
        return 37;
    if (c >= 0xA800 && c <= 0xAAFF)
        return 38;
    if (c >= 0xFB1D && c <= 0xFB4F)
        return 1;
    if (c >= 0xFB50 && c <= 0xFDFF)
        return 2;
    if (c >= 0xFE70 && c <= 0xFEFE)
        return 2;
    return 0;
}

// The narrow character that stands for a wide one, or none. Letters give none, so wide letters
// keep their own code point.
std::optional<char32_t> wideForm(char32_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E) {
        // The wide ASCII block is ASCII moved up by 0xFEE0: U+FF0B gives 0x2B, the plus sign.
        const char32_t n = c - 0xFEE0;
        if ((n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z'))
            return std::nullopt;
        // Minus and asterisk go to their math forms instead of the ASCII ones; wideAtom relies on
        // these two values to class them as binary.
        if (c == 0xFF0D)
            return 0x2212;
        if (c == 0xFF0A)
            return 0x2217;
        return n;
    }
    static constexpr std::pair<char32_t, char32_t> kMap[] = {
        {0x3001, 0x002C}, {0x3002, 0x002E}, {0x3008, 0x27E8}, {0x3009, 0x27E9}, {0x300A, 0x27EA},
        {0x300B, 0x27EB}, {0x300C, 0x231C}, {0x300D, 0x231F}, {0x3010, 0x3016}, {0x3011, 0x3017},
        {0x3014, 0x2997}, {0x3015, 0x2998}, {0x3018, 0x27EC}, {0x3019, 0x27ED}, {0x301A, 0x27E6},
        {0x301B, 0x27E7}, {0xFF5F, 0x2985}, {0xFF60, 0x2986}, {0xFFE2, 0x00AC}, {0xFFE4, 0x00A6},
        {0xFFE8, 0x2502}, {0xFFE9, 0x2190}, {0xFFEA, 0x2191}, {0xFFEB, 0x2192}, {0xFFEC, 0x2193}};
    for (const auto &[from, to] : kMap) {
        if (from == c)
            return to;
    }
    return std::nullopt;
}

// The atom class of a wide character, judged by its narrow form. Arrows, the two binary signs and
// the listed brackets are settled here, and the rest ask atomForCharacter.
std::optional<AtomType> wideAtom(char32_t c)
{
    const std::optional<char32_t> narrow = wideForm(c);
    if (!narrow)
        return std::nullopt;
    const char32_t w = *narrow;
    if (w >= 0x2190 && w <= 0x2193)
        return AtomType::rel;
    if (w == 0x2212 || w == 0x2217)
        return AtomType::bin;
    for (char32_t o : {0x27E8, 0x27EA, 0x231C, 0x3016, 0x2997, 0x27EC, 0x27E6, 0x2985}) {
        if (w == o)
            return AtomType::open;
    }
    for (char32_t o : {0x27E9, 0x27EB, 0x231F, 0x3017, 0x2998, 0x27ED, 0x27E7, 0x2986}) {
        if (w == o)
            return AtomType::close;
    }
    // This tests the wide character itself, since its narrow form is an ordinary comma or full
    // stop, which U+FF0C and U+FF0E also map to. Those two take whatever class atomForCharacter
    // gives.
    if (c == 0x3001 || c == 0x3002)
        return AtomType::punct;
    const char32_t one[] = {w};
    return atomForCharacter(QString::fromUcs4(one, 1));
}

// True for empty text as well, since no character contradicts it.
bool Engine::_invisible(const QString &text)
{
    for (char32_t c : codePointsOf(text)) {
        if (!invisibleCodePoint(c))
            return false;
    }
    return true;
}

// Whether a glyph may be mirrored. Delimiters and large operators qualify by atom class, whatever
// the character.
bool Engine::_hasDirection(char32_t c, AtomType atom)
{
    if (atom == AtomType::open || atom == AtomType::close || atom == AtomType::op)
        return true;
    // ASCII is decided by this line and never reaches the table search.
    if (c < 0x80)
        return c == '<' || c == '>' || c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
    if ((c >= 0x2190 && c <= 0x21FF) || (c >= 0x27F0 && c <= 0x27FF) || (c >= 0x2900 && c <= 0x297F))
        return true;
    return std::binary_search(kDirectional.begin(), kDirectional.end(), c);
}

AtomType Engine::_symbolAtom(const SymbolNode &node)
{
    // Only a plain ord symbol typed as a character is reclassified; a class set otherwise, or a
    // command, stands. The test for empty text must come before text[0]. A leading surrogate
    // passes the bound, but wideForm has no entry above the basic plane, so such a symbol keeps
    // its class.
    if (node.atom != AtomType::ord || node.cmd || node.text.isEmpty() || node.text[0].unicode() < 0x3000)
        return node.atom;
    return wideAtom(codePointsOf(node.text).front()).value_or(node.atom);
}

// Sets one symbol node. Invisible characters give an empty box, one visible character goes to
// _glyphOf, several go to shaping or to _composite, and _unsupported takes a single character that
// the chain could not draw.
Box Engine::_symbol(const NodePtr &node, const LayoutContext &ctx)
{
    const auto &s = static_cast<const SymbolNode &>(*node);
    const QString &text = s.text;
    // The common case, one character of the basic plane, without a list.
    if (text.size() == 1 && !text[0].isSurrogate()) {
        const char32_t c = text[0].unicode();
        if (invisibleCodePoint(c))
            return {};
        if (std::optional<Box> b = _glyphOf(node, c, ctx))
            return std::move(*b);
        return _unsupported(node, s, ctx);
    }
    const std::vector<char32_t> all = codePointsOf(text);
    if (all.empty())
        return {};
    std::vector<char32_t> kept;
    for (char32_t c : all) {
        if (!invisibleCodePoint(c))
            kept.push_back(c);
    }
    if (kept.empty())
        return {};
    // The count includes invisible characters and the whole text is passed on, because joiners can
    // change how letters are shaped. A letter followed by a joiner is therefore shaped, though
    // only one visible character is left.
    if (all.size() > 1 && scriptOf(kept.front()) != 0)
        return _shapeText(text, ctx.textFont, ctx, info(node));
    if (kept.size() > 1)
        return _composite(node, kept, ctx);
    if (std::optional<Box> b = _glyphOf(node, kept.front(), ctx))
        return std::move(*b);
    return _unsupported(node, s, ctx);
}

// Looks in the main font only. The styled character of the math alphabet is tried first, then the
// plain one, and glyph 0 means the font has neither. The metrics are not filled in here;
// _plainGlyph adds them.
std::optional<Engine::MainGlyph> Engine::_mainGlyph(const SymbolNode &s, char32_t c, const LayoutContext &ctx) const
{
    const MathVariant v = ctx.mathFont ? variantFor(*ctx.mathFont, c) : defaultVariant(c);
    const char32_t styled = styledCodePoint(c, v);
    int g = font.glyph(styled);
    if (!g && styled != c)
        g = font.glyph(c);
    if (!g)
        return std::nullopt;
    if (ctx.style == MathStyle::script)
        g = font.scriptVariant(g, 1);
    else if (ctx.style == MathStyle::scriptScript)
        g = font.scriptVariant(g, 2);
    // Direction is judged from the original character, since a styled code point would not be
    // found in the table.
    return MainGlyph{g, ctx.scale(), _hasDirection(c, s.atom)};
}

// A shortcut for a single character from the main font, without making a box. None does not mean
// the symbol cannot be drawn: _symbol may still compose it or find it further down the chain.
std::optional<Engine::MainGlyph> Engine::_plainGlyph(const MathNode &node, const LayoutContext &ctx) const
{
    if (node.nodeClass != NodeClass::symbol)
        return std::nullopt;
    const auto &s = static_cast<const SymbolNode &>(node);
    if (s.text.size() != 1)
        return std::nullopt;
    const char16_t c = s.text[0].unicode();
    // Wide forms take their own atom class, U+3000 is a space.
    if (QChar::isSurrogate(c) || c >= 0x3000 || invisibleCodePoint(c) || isEllipsis(c))
        return std::nullopt;
    // The cache key has no room for the alphabet, so a context with a math font bypasses the
    // cache.
    if (ctx.mathFont) {
        std::optional<MainGlyph> g = _mainGlyph(s, c, ctx);
        if (g)
            g->metrics = &font.metrics(g->glyph);
        return g;
    }
    // Outside math alphabets the glyph depends on the character, the
    // script level and the atom class (mirroring) only.
    const quint32 key = 0x80000000u | quint32(c) << 8 | quint32(ctx.style) << 4 | quint32(s.atom);
    // Each key has one slot of 256 and a collision overwrites it. The full key is compared, so a
    // collision costs a new lookup and never gives a wrong glyph. A failed lookup is not stored.
    CachedGlyph &slot = m_glyphCache[(c ^ c >> 8 ^ quint32(ctx.style) * 61 ^ quint32(s.atom) * 17) & 0xFF];
    if (slot.key != key) {
        const std::optional<MainGlyph> g = _mainGlyph(s, c, ctx);
        if (!g)
            return std::nullopt;
        slot = CachedGlyph{key, g->glyph, g->mirrorable, &font.metrics(g->glyph)};
    }
    // The scale is not part of the key, so it is read from the context each time.
    return MainGlyph{slot.glyph, ctx.scale(), slot.mirrorable, slot.metrics};
}

// Runs the lookup chain for one visible character; none means that every step failed. Ellipses are
// taken first, so a ready-made ellipsis glyph in the font is not used.
std::optional<Box> Engine::_glyphOf(const NodePtr &node, char32_t c, const LayoutContext &ctx)
{
    if (isEllipsis(c))
        return _dots(node, c, ctx);
    const auto &s = static_cast<const SymbolNode &>(*node);
    if (const std::optional<MainGlyph> m = _mainGlyph(s, c, ctx))
        return stretcher.glyphBox(m->glyph, info(node), m->size, m->mirrorable).decorate(ctx.color);
    if (std::optional<Box> drawn = _synthetic(c, node, ctx))
        return drawn;
    const MathFont &fallback = MathFont::stixTwo();
    // If the main font already is the fallback, a second search would find nothing new. Characters
    // of a script of their own skip the math fallback too.
    if (&font == &fallback || scriptOf(c) != 0)
        return _substitute(c, node, ctx);
    const MathVariant v = ctx.mathFont ? variantFor(*ctx.mathFont, c) : defaultVariant(c);
    const char32_t styled = styledCodePoint(c, v);
    const double size = ctx.scale();
    const bool mirrorable = _hasDirection(c, s.atom);
    int g = fallback.glyph(styled);
    if (!g && styled != c)
        g = fallback.glyph(c);
    if (!g)
        return _substitute(c, node, ctx);
    // The glyph number belongs to the fallback font, so it needs a stretcher over that font. The
    // budget is still the engine's own.
    return Stretcher(fallback, &budget()).glyphBox(g, info(node), size, mirrorable).decorate(ctx.color);
}

// Sets several visible characters as one symbol. It needs at least two code points, since it reads
// cps[1] at once.
Box Engine::_composite(const NodePtr &node, const std::vector<char32_t> &cps, const LayoutContext &ctx)
{
    const auto &s = static_cast<const SymbolNode &>(*node);
    // A U+0338 in second place rules out the mark path: with one base it becomes a drawn slash,
    // and with more characters after it the whole falls to the kerned row.
    bool marks = cps[1] != 0x338;
    for (size_t i = 1; marks && i < cps.size(); ++i)
        marks = isCombiningMark(cps[i]);
    if (marks)
        return _marked(node, cps, ctx);

    const auto one = [](char32_t c) { return QString::fromUcs4(&c, 1); };
    if (cps.size() == 2 && cps[1] == 0x338) {
        // Each part goes back to _symbol as a single code point, so it cannot return here and the
        // recursion ends.
        const Box base = _symbol(symbolOf(node->span, one(cps[0]), s.atom), ctx);
        const Box slash = _symbol(symbolOf(node->span, QStringLiteral("/"), AtomType::ord), ctx);
        Box b;
        b.width = base.width;
        b.height = nanMax(base.height, slash.height);
        b.depth = nanMax(base.depth, slash.depth);
        b.items = base.items;
        // The slash is centred on the base and adds no width. For a base 0.8 wide and a slash 0.5
        // wide it starts at 0.15; a wider slash starts left of the base.
        b.items.append(slash.itemsAt((base.width - slash.width) / 2, 0));
        return b.decorate(ctx.color);
    }
    std::vector<Box> boxes;
    // A slight overlap draws the parts together: three characters get two kerns, 0.12 of the scale
    // in total.
    const double kern = -0.06 * ctx.scale();
    for (size_t i = 0; i < cps.size(); ++i) {
        if (i > 0)
            boxes.push_back(Box::kern(kern));
        boxes.push_back(_symbol(symbolOf(node->span, one(cps[i]), s.atom), ctx));
    }
    return Box::hbox(boxes);
}

// Builds an ellipsis from three copies of one dot. The dot is a full stop or U+22C5, neither of
// which is an ellipsis, so the call to _symbol does not loop.
Box Engine::_dots(const NodePtr &node, char32_t c, const LayoutContext &ctx)
{
    const double s = ctx.scale();
    const double mu = s / 18;
    const Box dot =
        _symbol(symbolOf(node->span, c == 0x22EF ? QStringLiteral("\u22C5") : QStringLiteral("."), AtomType::ord),
                ctx);
    if (c == 0x22EE) {
        const std::vector<BoxEntry> entries = {{dot, -0.8 * s, 0}, {dot, -0.4 * s, 0}, {dot, 0, 0}};
        return Box::vbox(entries, dot.width).withSize(0, 0.8 * s + dot.height + 0.6 * s);
    }
    if (c == 0x22F1) {
        // The dots step down to the right by 0.3 of the scale. The kerns add up to 6 mu, a third
        // of the scale, beside the three dot widths.
        return Box::hbox({Box::kern(mu), dot.raise(0.7 * s), Box::kern(2 * mu), dot.raise(0.4 * s),
                          Box::kern(2 * mu), dot.raise(0.1 * s), Box::kern(mu)});
    }
    // Script styles set the dots without extra space; otherwise each gap is 3 mu, a sixth of the
    // scale.
    const double k = ctx.isScriptStyle() ? 0 : 3 * mu;
    return Box::hbox({dot, Box::kern(k), dot, Box::kern(k), dot});
}

// Returns a changed copy, so the caller's context keeps its font. A text command changes the text
// font and leaves the math alphabet alone; any other command becomes the math alphabet.
LayoutContext Engine::_withFont(const LayoutContext &ctx, const QString &command)
{
    LayoutContext c = ctx;
    TextFont &t = c.textFont;
    if (command == QStringLiteral("textrm"))
        t.family = TextFamily::roman;
    else if (command == QStringLiteral("textsf"))
        t.family = TextFamily::sans;
    else if (command == QStringLiteral("texttt"))
        t.family = TextFamily::mono;
    else if (command == QStringLiteral("textbf"))
        t.bold = true;
    else if (command == QStringLiteral("textmd"))
        t.bold = false;
    else if (command == QStringLiteral("textit"))
        t.italic = true, t.slanted = false;
    else if (command == QStringLiteral("textsl"))
        t.slanted = true, t.italic = false;
    else if (command == QStringLiteral("textup"))
        t.italic = false, t.slanted = false;
    else if (command == QStringLiteral("textsc"))
        t.smallCaps = true;
    else if (command == QStringLiteral("textnormal"))
        t = TextFont();
    else if (command == QStringLiteral("emph"))
        t.italic = !t.italic;
    else {
        c.mathFont = command;
        // Some math alphabets also change the text font, so that characters set through shaping,
        // which takes the text font, follow the command.
        if (command == QStringLiteral("mathbf") || command == QStringLiteral("boldsymbol")
            || command == QStringLiteral("pmb"))
            t.bold = true;
        else if (command == QStringLiteral("mathit"))
            t.italic = true;
        else if (command == QStringLiteral("mathsf"))
            t.family = TextFamily::sans;
        else if (command == QStringLiteral("mathtt"))
            t.family = TextFamily::mono;
    }
    return c;
}

double Engine::_classScale(const QString &classes) const
{
    const QHash<QString, double> &scales = m_options.classScales;
    if (scales.isEmpty())
        return 1;
    double f = 1;
    // The factors multiply: classes scaled by 2 and 0.5 together give 1. A name without an entry
    // counts as 1.
    for (const QString &piece : classes.split(QLatin1Char(' ')))
        f *= scales.value(piece, 1.0);
    return f;
}

// Adds a class or link to the pieces from index from to the end, so a caller can note the size
// before adding pieces and decorate just the new ones. Marks are passed over, and an index at the
// end changes nothing.
void Engine::_decorateFrom(std::vector<Piece> &pieces, size_t from, const std::optional<QString> &addClass,
                           const std::optional<QString> &link)
{
    for (size_t i = from; i < pieces.size(); ++i) {
        Piece &p = pieces[i];
        if (p.kind != Piece::Kind::mark)
            p.box = p.box.decorate(addClass, std::nullopt, link);
    }
}

} // namespace ivra::latex
