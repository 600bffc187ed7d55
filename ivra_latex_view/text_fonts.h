#pragma once

// The four text font families used for text inside formulas, and the Latin
// Modern families bundled with this library.  Family names are asset names
// ("packages/ivra_latex_view/LatinModernRoman"); resolveTextFamily gives the
// family Qt knows them by once the bundled fonts are registered.

#include "ivra_latex/src/layout/context.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace ivra::latex {

struct MathTextFonts {
    QString roman;
    QString sans;
    QString mono;
    QString romanCaps;
    // Tried by Qt when a family lacks a character.
    QStringList fallback;

    // The bundled Latin Modern Roman, Sans, Mono and Roman Caps.
    static MathTextFonts latinModern();

    bool operator==(const MathTextFonts &) const = default;

    // The family of a text font: small capitals always take romanCaps.
    QString familyFor(const TextFont &font) const;
    // The Qt font of a text font at a pixel size: weight 700 for bold,
    // italic for italic, no hinting, so measurements scale linearly.  A
    // slanted font is upright here; the painter slants it.
    QFont fontFor(const TextFont &font, int pixelSize) const;
};

size_t qHash(const MathTextFonts &fonts, size_t seed = 0) noexcept;

// Registers the bundled text fonts with Qt once per process.
void ensureMathTextFonts();
// The family Qt knows an asset family by; other names come back unchanged.
QString resolveTextFamily(const QString &family);

} // namespace ivra::latex
