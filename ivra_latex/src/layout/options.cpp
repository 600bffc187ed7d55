/*
 * Gives option values their printed names and lets LayoutOptions act as a hash key. Equality
 * compares every field and the hash mixes a subset of them, so equal options hash alike while
 * unequal ones may collide.
 */
#include "ivra_latex/src/layout/options.h"

namespace ivra::latex {

QString toString(MissingGlyphs)
{
    return QStringLiteral("MissingGlyphs.shape");
}

QString toString(MathDirection)
{
    return QStringLiteral("MathDirection.ltr");
}

QString toString(DigitStyle)
{
    return QStringLiteral("DigitStyle.western");
}

QString toString(LineBreaking v)
{
    switch (v) {
    case LineBreaking::autoBreaking:
        return QStringLiteral("LineBreaking.auto");
    case LineBreaking::display:
        return QStringLiteral("LineBreaking.display");
    case LineBreaking::none:
        return QStringLiteral("LineBreaking.none");
    case LineBreaking::tex:
        return QStringLiteral("LineBreaking.tex");
    }
    return {};
}

bool LayoutOptions::operator==(const LayoutOptions &o) const
{
    return displayMode == o.displayMode && errorColor == o.errorColor && incompleteStyle == o.incompleteStyle
           && direction == o.direction && digitStyle == o.digitStyle && lineBreaking == o.lineBreaking
           && textDirection == o.textDirection && classScales == o.classScales && missingGlyphs == o.missingGlyphs
           && referenceTexts == o.referenceTexts && operatorTexts == o.operatorTexts;
}

namespace {

// Independent of the order the entries were inserted in.
template <typename Map>
size_t mapHash(const Map &map)
{
    // Adding the entry hashes gives the same sum in whatever order they come, which equal QHash
    // maps need because their iteration order can differ.
    size_t h = 0;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        h += qHashMulti(0, it.key(), it.value());
    return h;
}

} // namespace

size_t qHash(const LayoutOptions &o, size_t seed) noexcept
{
    // The enums left out, direction, digitStyle and missingGlyphs, have one value each and cannot
    // tell options apart.
    return qHashMulti(seed, o.displayMode, o.errorColor.argb, int(o.incompleteStyle), int(o.lineBreaking),
                      int(o.textDirection), mapHash(o.classScales), mapHash(o.referenceTexts),
                      mapHash(o.operatorTexts));
}

} // namespace ivra::latex
