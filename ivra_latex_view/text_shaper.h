#pragma once

// Measures text runs for the math layout with Qt's text layout, in the
// text fonts of one MathTextFonts set, and builds the laid-out runs the
// painter draws, so measuring and drawing use the same fonts.
//
// Runs are set at 100 pixels on one unbroken line; the results are in em.
// The line box is scaled to exactly one em (ascent + descent = 1), as a
// line height of 1.0 asks.

#include "ivra_latex/src/layout/shaper.h"
#include "ivra_latex_view/lru_cache.h"
#include "ivra_latex_view/text_fonts.h"

#include <QTextLayout>

#include <memory>
#include <optional>
#include <utility>

namespace ivra::latex {

class ParagraphTextShaper final : public TextShaper {
public:
    // The size paragraphs are set at, in pixels.
    static constexpr int kParagraphSize = 100;
    // Distinct (text, font) pairs kept.
    static constexpr qsizetype kMaxMeasurements = 8192;

    explicit ParagraphTextShaper(MathTextFonts fonts);

    ShapedText shape(const QString &text, const TextFont &font) override;

    // A run of text laid out on one line at kParagraphSize pixels, its
    // direction given or taken from the text.
    std::shared_ptr<QTextLayout> buildParagraph(const QString &text, const TextFont &font,
                                                std::optional<Qt::LayoutDirection> direction = std::nullopt) const;

    // Right to left when the first strong character is of a right-to-left
    // script (the same ranges as the layout's isRtlText).
    static Qt::LayoutDirection firstStrongDirection(const QString &text);

    const MathTextFonts &fonts() const { return fonts_; }
    // How many runs were measured (cache misses), for tests.
    qint64 measured() const { return measured_; }

private:
    ShapedText measure(const QString &text, const TextFont &font) const;

    MathTextFonts fonts_;
    LruCache<std::pair<QString, TextFont>, ShapedText> cache_{kMaxMeasurements};
    qint64 measured_ = 0;
};

} // namespace ivra::latex
