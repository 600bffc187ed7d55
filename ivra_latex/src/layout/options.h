#pragma once

// The options of a formula's layout: a constant value with value equality
// and a hash, so that it can key a layout cache.

#include "ivra_latex/src/ast/nodes.h"
#include "ivra_latex/src/layout/shaper.h"
#include "ivra_latex/src/symbols/colors.h"

#include <QHash>
#include <QString>

namespace ivra::latex {

// What is drawn for a character no font has: a substitute shape, else text.
enum class MissingGlyphs { shape };
enum class MathDirection { ltr };
enum class DigitStyle { western };
// How a formula is broken at a width.
enum class LineBreaking { autoBreaking, display, none, tex };

QString toString(MissingGlyphs v);   // "MissingGlyphs.shape"
QString toString(MathDirection v);   // "MathDirection.ltr"
QString toString(DigitStyle v);      // "DigitStyle.western"
QString toString(LineBreaking v);    // "LineBreaking.auto"

struct LayoutOptions {
    // The formula starts in display style (else text style).
    bool displayMode = false;
    LatexColor errorColor{0xFFCC0000};
    IncompleteStyle incompleteStyle = IncompleteStyle::hide;
    MathDirection direction = MathDirection::ltr;
    DigitStyle digitStyle = DigitStyle::western;
    LineBreaking lineBreaking = LineBreaking::autoBreaking;
    TextRunDirection textDirection = TextRunDirection::autoDirection;
    // Size factor of \htmlClass content by class name.
    QHash<QString, double> classScales;
    MissingGlyphs missingGlyphs = MissingGlyphs::shape;
    // The text \ref and \eqref show for a label ("??" when missing).
    QHash<QString, QString> referenceTexts;
    // Display text of a named operator by its command.
    QHash<QString, QString> operatorTexts;

    LayoutOptions withDisplayMode(bool on) const
    {
        LayoutOptions o = *this;
        o.displayMode = on;
        return o;
    }
    LayoutOptions withTextDirection(TextRunDirection d) const
    {
        LayoutOptions o = *this;
        o.textDirection = d;
        return o;
    }
    LayoutOptions withClassScales(QHash<QString, double> scales) const
    {
        LayoutOptions o = *this;
        o.classScales = std::move(scales);
        return o;
    }

    // Every field that changes a layout takes part, so a cache keyed by
    // options never mixes layouts.
    bool operator==(const LayoutOptions &other) const;
};

size_t qHash(const LayoutOptions &o, size_t seed = 0) noexcept;

} // namespace ivra::latex
