#pragma once

// Asks a math font built from untrusted bytes for everything the rest of the
// system asks of one.  Only the font reader's own errors are expected: any
// other exception, a crash or a hang is a fault.

#include "ivra_latex/src/font/math_font.h"
#include "ivra_latex/src/font/variations.h"

#include <QByteArray>

#include <algorithm>
#include <functional>

namespace ivra::latex::fuzz {

inline void attempt(const std::function<void()> &step)
{
    try {
        step();
    } catch (const FontFormatException &) {
    } catch (const InvalidArgument &) {
    }
}

// Design positions worth trying on a variable font: every axis at its
// maximum, every axis at its minimum, and the first axis half-way up.
inline std::vector<QMap<QString, double>> probePositions(const OpenTypeFont &font)
{
    std::vector<QMap<QString, double>> positions;
    attempt([&] {
        const FontVariationAxes *axes = font.axes();
        if (!axes) return;
        QMap<QString, double> high, low, half;
        for (const FontAxis &axis : axes->axes) {
            high.insert(axis.tag, axis.maxValue);
            low.insert(axis.tag, axis.minValue);
        }
        if (!axes->axes.empty()) {
            const FontAxis &first = axes->axes.front();
            half.insert(first.tag, (first.defaultValue + first.maxValue) / 2);
        }
        positions = {high, low, half};
    });
    return positions;
}

inline void exerciseOutlines(const OpenTypeFont &font, int glyphs)
{
    int count = 0;
    attempt([&] { count = font.glyphCount(); });
    for (int g = 0; g < std::min(count, glyphs); ++g) {
        attempt([&] { (void)font.outline(g).bounds(); });
        attempt([&] { (void)font.advance(g); });
    }
}

inline void exerciseLoadedMathFont(const MathFont &font, int glyphs);

// `glyphs` bounds how many glyphs are measured (outlines cost the most).
inline void exerciseMathFont(const QByteArray &bytes, int glyphs = 48)
{
    std::unique_ptr<MathFont> font;
    attempt([&] { font = MathFont::fromBytes(bytes); });
    if (!font) {
        // Outlines are still read by whoever draws the font's glyphs alone.
        std::unique_ptr<OpenTypeFont> plain;
        attempt([&] { plain = OpenTypeFont::parse(bytes); });
        if (!plain) return;
        exerciseOutlines(*plain, glyphs);
        for (const QMap<QString, double> &position : probePositions(*plain)) {
            const OpenTypeFont *varied = nullptr;
            attempt([&] { varied = &plain->instance(position); });
            if (varied) {
                exerciseOutlines(*varied, glyphs);
                attempt([&] { (void)varied->xHeight(); });
            }
        }
        return;
    }
    exerciseLoadedMathFont(*font, glyphs);
    for (const QMap<QString, double> &position : probePositions(font->font())) {
        const MathFont *varied = nullptr;
        attempt([&] { varied = &font->instance(position); });
        if (varied) exerciseLoadedMathFont(*varied, glyphs);
    }
}

inline void exerciseLoadedMathFont(const MathFont &loaded, int glyphs)
{
    const MathFont *font = &loaded;
    attempt([&] { (void)font->font().familyName(); });
    attempt([&] { (void)font->xHeight(); });
    attempt([&] { (void)font->minConnectorOverlap(); });
    for (const QString &name : MathConstants::names()) {
        attempt([&] { (void)font->constant(name); });
    }
    for (int i = 0; i < MathConstants::count; ++i) {
        (void)font->constant(MathConstant(i));
    }
    std::vector<int> chosen;
    attempt([&] {
        for (std::uint32_t code : {0x20u, 0x28u, 0x41u, 0x78u, 0x2211u, 0x221Au, 0x222Bu, 0x1D465u}) {
            chosen.push_back(font->glyph(code));
        }
    });
    int count = 0;
    attempt([&] { count = font->font().glyphCount(); });
    for (int g = 0; g < std::min(count, glyphs); ++g) chosen.push_back(g);
    chosen.push_back(-1);
    chosen.push_back(count);
    for (int g : chosen) {
        attempt([&] { (void)font->metrics(g); });
        attempt([&] { (void)font->outline(g).toString(); });
        attempt([&] { (void)font->verticalStretch(g); });
        attempt([&] { (void)font->horizontalStretch(g); });
        attempt([&] { (void)font->scriptVariant(g, 1); });
        attempt([&] { (void)font->scriptVariant(g, 2); });
        for (MathKernCorner corner : {MathKernCorner::topRight, MathKernCorner::topLeft, MathKernCorner::bottomRight,
                                      MathKernCorner::bottomLeft}) {
            attempt([&] { (void)font->kernAt(g, corner, 0.25); });
        }
    }
}

} // namespace ivra::latex::fuzz
