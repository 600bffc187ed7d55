#pragma once

// A text shaper for tests and benchmarks over the embedded Latin Modern Math
// metrics: a run's width is the sum of its characters' advances (0.5 em for
// a character the font lacks, 0.525 em each in the monospace face), its
// ascent and descent the tallest and deepest ink.  Results are cached by
// text and face, as the layout expects of a shaper; `calls` counts the
// runs actually measured.

#include "ivra_latex/src/font/math_font.h"
#include "ivra_latex/src/layout/shaper.h"

#include <QHash>

#include <utility>

namespace ivra::latex::test {

class MetricShaper : public TextShaper {
public:
    ShapedText shape(const QString &text, const TextFont &font) override
    {
        const auto key = std::make_pair(text, font);
        if (auto it = m_cache.constFind(key); it != m_cache.constEnd())
            return *it;
        ++calls;
        const MathFont &lm = MathFont::latinModern();
        ShapedText out;
        for (char32_t c : text.toUcs4()) {
            const int g = lm.glyph(c);
            const GlyphMetrics m = g ? lm.metrics(g) : GlyphMetrics{0.5, 0.7, 0, 0, 0.5, 0, 0.25};
            out.width += font.family == TextFamily::mono ? 0.525 : m.advance;
            out.ascent = std::max(out.ascent, m.height);
            out.descent = std::max(out.descent, m.depth);
        }
        m_cache.insert(key, out);
        return out;
    }

    int calls = 0;

private:
    QHash<std::pair<QString, TextFont>, ShapedText> m_cache;
};

} // namespace ivra::latex::test
