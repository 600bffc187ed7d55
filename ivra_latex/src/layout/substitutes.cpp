// Substitutes for characters neither math font has: narrow forms of wide
// characters, look-alike letters, mirrored and turned letters and digits,
// a small schwa, vulgar fractions built from digits and a fraction slash,
// Roman numerals spelt with Latin letters, the ideographic space, and the
// Arabic mathematical letters shaped as Arabic text.

#include "ivra_latex/src/layout/dingbats.h"
#include "ivra_latex/src/layout/synthetic_p.h"

namespace ivra::latex {

namespace {

const char *const kRoman[16] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII",
                                "IX", "X", "XI", "XII", "L", "C", "D", "M"};

// Indexed by the low five bits of the code point, so the order must follow the Unicode block,
// which repeats the same letter order every 32 positions.
constexpr char16_t kArabic[32] = {0x0627, 0x0628, 0x062C, 0x062F, 0x0647, 0x0648, 0x0632, 0x062D,
                                  0x0637, 0x064A, 0x0643, 0x0644, 0x0645, 0x0646, 0x0633, 0x0639,
                                  0x0641, 0x0635, 0x0642, 0x0631, 0x0634, 0x062A, 0x062B, 0x062E,
                                  0x0630, 0x0636, 0x0638, 0x063A, 0x066E, 0x06BA, 0x06A1, 0x066F};

} // namespace

std::optional<Box> Engine::_substitute(char32_t c, const NodePtr &node, const LayoutContext &ctx)
{
    // This comes first, so a character with a narrow form never reaches the cases below.
    if (const std::optional<char32_t> narrow = wideForm(c))
        return _glyphOf(node, *narrow, ctx);
    SymbolDrawer drawer(*this, node, ctx);
    const double s = ctx.scale();
    const ItemInfo i = info(node);

    // Upright glyphs of the main font, joined; none when one is missing.
    const auto upright = [&](const QString &text) -> std::optional<Box> {
        std::vector<Box> boxes;
        for (const char32_t ch : codePointsOf(text)) {
            const int g = font.glyph(ch);
            // All or nothing: a numeral with one missing letter is refused rather than set
            // incomplete.
            if (!g)
                return std::nullopt;
            boxes.push_back(stretcher.glyphBox(g, i, s));
        }
        return Box::hbox(boxes).decorate(ctx.color);
    };
    const auto vulgar = [&](const QString &num, const QString &den) -> std::optional<Box> {
        const auto digits = [&](const QString &text) -> std::optional<Box> {
            std::vector<Box> boxes;
            for (const char32_t ch : codePointsOf(text)) {
                const int g = font.glyph(ch);
                if (!g)
                    return std::nullopt;
                boxes.push_back(stretcher.glyphBox(g, i, 0.6 * s));
            }
            // No digits is valid and gives an empty box, unlike a missing digit, which gives
            // nullopt. U+215F relies on this for its bare "1" and slash.
            return boxes.empty() ? Box() : Box::hbox(boxes);
        };
        const std::optional<Box> n = digits(num), d = digits(den);
        int slash = font.glyph(0x2044);
        if (!slash)
            slash = font.glyph(U'/');
        if (!n || !d || !slash)
            return std::nullopt;
        // The negative kerns pull both numbers 0.08 em under the slanting slash; the denominator
        // stays on the baseline.
        return Box::hbox({n->raise(0.33 * s), Box::kern(-0.08 * s), stretcher.glyphBox(slash, i, s),
                          Box::kern(-0.08 * s), *d})
            .decorate(ctx.color);
    };
    const auto schwa = [&]() -> std::optional<Box> {
        const MathFont &stix = MathFont::stixTwo();
        const int g = stix.glyph(0x259);
        if (!g)
            return std::nullopt;
        const Box b = Stretcher(stix, &budget()).glyphBox(g, i, 0.65 * s);
        const int ref = font.glyph(0x2090);
        // The top of the reduced schwa is aligned with the font's subscript a, or with 0.75 of the
        // x-height if that glyph is missing. With r = 0.3 and a schwa height of 0.4, it rises 0.3
        // - 0.65 * 0.4 = 0.04 em.
        const double r = ref ? font.metrics(ref).height : 0.75 * font.xHeight();
        return b.raise((r - 0.65 * stix.metrics(g).height) * s).decorate(ctx.color);
    };

    switch (c) {
    case 0x037B:
    case 0x2184:
        return drawer.reflected(U'c');
    case 0x03FD:
    case 0x2183:
        return drawer.reflected(U'C');
    case 0x037F:
        return _glyphOf(node, U'J', ctx);
    case 0x03F3:
        return _glyphOf(node, U'j', ctx);
    case 0x03F2:
        return _glyphOf(node, U'c', ctx);
    case 0x03F9:
        return _glyphOf(node, U'C', ctx);
    case 0x2094:
        return schwa();
    case 0x2150:
        return vulgar(QStringLiteral("1"), QStringLiteral("7"));
    case 0x2151:
        return vulgar(QStringLiteral("1"), QStringLiteral("9"));
    case 0x2152:
        return vulgar(QStringLiteral("1"), QStringLiteral("10"));
    case 0x215F:
        return vulgar(QStringLiteral("1"), QString());
    case 0x2189:
        return vulgar(QStringLiteral("0"), QStringLiteral("3"));
    case 0x218A:
        return drawer.turned(U'2', true);
    case 0x218B:
        return drawer.turned(U'3', true);
    case 0x3000:
        return Box::kern(s);
    default:
        break;
    }
    if (c >= 0x2160 && c <= 0x217F) {
        // Both cases share the table, since the low four bits agree: U+216B and U+217B both give
        // index 11, "XII" and "xii".
        const QString roman = QString::fromLatin1(kRoman[c & 15]);
        return upright(c >= 0x2170 ? roman.toLower() : roman);
    }
    if (c >= 0x1EE00 && c <= 0x1EEBB) {
        const QChar letter(kArabic[c & 31]);
        // Each block of 32 is one form. A zero-width joiner after or before the letter makes the
        // shaper pick a joining shape, and a tatweel stretches it. U+1EE62 has offset 0x62, so
        // form 3 and index 2: U+062C followed by U+0640. Other forms use the bare letter.
        const int form = int((c - 0x1EE00) >> 5);
        QString text;
        if (form == 1)
            text = QString(letter) + QChar(0x200D);
        else if (form == 2)
            text = QString(QChar(0x200D)) + letter;
        else if (form == 3)
            text = QString(letter) + QChar(0x0640);
        else
            text = QString(letter);
        return _shapeText(text, ctx.textFont, ctx, i);
    }
    return std::nullopt;
}

std::optional<Box> Engine::_dingbat(char32_t c, const NodePtr &node, const LayoutContext &ctx)
{
    const std::shared_ptr<const DrawnSymbol> d = drawnSymbol(c);
    if (!d)
        return std::nullopt;
    const double s = ctx.scale();
    Box b;
    b.width = d->width * s;
    b.height = d->height * s;
    b.depth = d->depth * s;
    // The size is already set, so with the budget used up the symbol keeps its space and loses
    // only its ink.
    if (!m_budget.spend(1))
        return b;
    PathItem p;
    p.fill = true;
    p.commands.reserve(d->commands.size());
    // The points are only scaled, not flipped, so stored drawings must already have y growing
    // downwards.
    for (const PathCommand &command : d->commands)
        p.commands.push_back(mapCommand(command, [s](double x, double y) { return std::pair(x * s, y * s); }));
    b.items.append(DisplayItem(std::move(p), info(node), ctx.color));
    return b;
}

} // namespace ivra::latex
