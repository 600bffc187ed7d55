/*
 * Turns a text and its font into a width, ascent and descent in em, and builds the one-line layout
 * these come from. shape() answers from the cache or calls measure(), which reads the line that
 * buildParagraph() laid out. The direction is the caller's or, failing that, the one
 * firstStrongDirection() finds. shape() changes the cache and a plain counter without taking a
 * lock, so calls on one shaper must not overlap.
 */
#include "ivra_latex_view/text_shaper.h"

#include <QFontMetricsF>
#include <QImage>
#include <QTextLine>
#include <QTextOption>

namespace ivra::latex {

ParagraphTextShaper::ParagraphTextShaper(MathTextFonts fonts) : fonts_(std::move(fonts)) {}

ShapedText ParagraphTextShaper::shape(const QString &text, const TextFont &font)
{
    const auto key = std::make_pair(text, font);
    // The entry is copied out, so a later eviction cannot affect a result already returned.
    if (ShapedText *hit = cache_.find(key))
        return *hit;
    ++measured_;
    return cache_.insert(key, measure(text, font));
}

ShapedText ParagraphTextShaper::measure(const QString &text, const TextFont &font) const
{
    const auto paragraph = buildParagraph(text, font);
    ShapedText out;
    if (paragraph->lineCount() > 0) {
        const QTextLine line = paragraph->lineAt(0);
        // The em is 100 pixels here, so a natural width of 33.3 pixels becomes 0.333.
        out.width = line.naturalTextWidth() / kParagraphSize;
        // For example, an ascent of 112 and a descent of 28 give 0.8 and 0.2.
        const double a = line.ascent(), d = line.descent();
        const double total = a + d;
        // The line box is one em tall; the font's own ascent and descent
        // keep their proportion.
        out.ascent = total > 0 ? a / total : 0.75;
        out.descent = total > 0 ? d / total : 0.25;
    } else {
        const QFontMetricsF m(paragraph->font());
        const double total = m.ascent() + m.descent();
        out.ascent = total > 0 ? m.ascent() / total : 0.75;
        out.descent = total > 0 ? m.descent() / total : 0.25;
    }
    return out;
}

namespace {

// Runs are laid out for a fixed 96 dots-per-inch device, so measurements do
// not depend on the screen or on which devices Qt resolved the font for
// first.
QPaintDevice *layoutDevice()
{
    // 3780 dots per metre times 0.0254 is about 96 per inch. The image is static because layouts
    // keep the pointer to it.
    static QImage image = [] {
        QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
        i.setDotsPerMeterX(3780);
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return &image;
}

} // namespace

std::shared_ptr<QTextLayout> ParagraphTextShaper::buildParagraph(const QString &text, const TextFont &font,
                                                                 std::optional<Qt::LayoutDirection> direction) const
{
    auto layout = std::make_shared<QTextLayout>(text, fonts_.fontFor(font, kParagraphSize), layoutDevice());
    QTextOption option;
    option.setTextDirection(direction.value_or(firstStrongDirection(text)));
    option.setWrapMode(QTextOption::NoWrap);
    // Without this flag the natural width leaves out trailing spaces, and a lone space would
    // measure nothing.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        // The first width is large enough for any run to show its natural width. The line is then
        // narrowed to that, plus a little slack for rounding, since right-to-left text aligns to
        // the right edge and would otherwise sit far from the origin.
        line.setLineWidth(1e9);
        const double natural = line.naturalTextWidth();
        line.setLineWidth(natural + 0.01);
        line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    return layout;
}

Qt::LayoutDirection ParagraphTextShaper::firstStrongDirection(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        // Joins a valid pair and steps over its second half; an unpaired surrogate stays as it is
        // and matches no range.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
            (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
            return Qt::RightToLeft;
        if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0x24F) ||
            (c >= 0x370 && c <= 0x58F) || (c >= 0x900 && c <= 0x1FFF) || (c >= 0x3040 && c <= 0x9FFF) ||
            (c >= 0xAC00 && c <= 0xD7AF))
            return Qt::LeftToRight;
    }
    return Qt::LeftToRight;
}

} // namespace ivra::latex
