/*
 * Converts the font-unit data of an OpenType font and its MATH table into em values for layout.
 * Both constructors convert the constants up front, while glyph metrics, x-height and connector
 * overlap are worked out on first request and kept in mutable members. An instance points back to
 * its root through base_, and instance() hands out references to objects the root owns, so they
 * last only as long as the root does.
 */
#include "ivra_latex/src/font/math_font.h"

#include "ivra_latex/src/font/gsub.h"

namespace ivra::latex {

QString toString(MathKernCorner corner)
{
    switch (corner) {
    case MathKernCorner::topRight: return QStringLiteral("MathKernCorner.topRight");
    case MathKernCorner::topLeft: return QStringLiteral("MathKernCorner.topLeft");
    case MathKernCorner::bottomRight: return QStringLiteral("MathKernCorner.bottomRight");
    case MathKernCorner::bottomLeft: return QStringLiteral("MathKernCorner.bottomLeft");
    }
    return {};
}

// font_ borrows the pointer owned_ has just taken, which works because owned_ is declared first
// and members are initialised in declaration order. The MATH check has to come before
// readConstants, which dereferences table_.
MathFont::MathFont(std::unique_ptr<OpenTypeFont> font) : owned_(std::move(font)), font_(owned_.get())
{
    table_ = font_->math();
    if (!table_) {
        throw FontFormatException(QStringLiteral("'%1' has no MATH table; it cannot be used as a math font")
                                      .arg(font_->familyName().value_or(QStringLiteral("null"))));
    }
    if (!font_->hasReadableOutlines()) {
        throw FontFormatException(QStringLiteral("'%1' has no outlines this reader can draw")
                                      .arg(font_->familyName().value_or(QStringLiteral("null"))));
    }
    readConstants();
}

// Builds an instance over a font that another object owns: owned_ stays empty, so `font` and
// `base` must outlive the result.
MathFont::MathFont(const OpenTypeFont &font, const MathTable *table, const MathFont *base)
    : font_(&font), base_(base), table_(table)
{
    readConstants();
}

void MathFont::readConstants()
{
    // Set before the loop because em() divides by it. At 1000 units per em a stored 250 becomes
    // 0.25, while a percentage of 70 becomes 0.7 whatever the em size.
    em_ = font_->unitsPerEm();
    for (int i = 0; i < MathConstants::count; ++i) {
        const int value = table_->constants.at(i);
        constants_[std::size_t(i)] = MathConstants::isPercent(MathConstant(i)) ? value / 100.0 : em(value);
    }
}

std::unique_ptr<MathFont> MathFont::fromBytes(const QByteArray &bytes, const QMap<QString, double> &variations)
{
    auto root = std::make_unique<MathFont>(OpenTypeFont::parse(bytes));
    if (variations.isEmpty()) {
        return root;
    }
    const OpenTypeFont &varied = root->font().instance(variations);
    if (&varied == &root->font()) {
        return root;
    }
    std::unique_ptr<MathFont> result(new MathFont(varied, varied.math(), root.get()));
    // The instance holds plain pointers to the root. Moving the unique_ptr transfers ownership
    // without relocating the root, so base_ stays valid.
    result->keptRoot_ = std::move(root);
    return result;
}

const MathFont &MathFont::instance(const QMap<QString, double> &variations) const
{
    // An instance passes the request on to its root, so `variations` is not applied on top of the
    // instance's own position.
    const MathFont &rootFont = base_ ? *base_ : *this;
    const OpenTypeFont &varied = rootFont.font().instance(variations);
    if (&varied == &rootFont.font()) {
        return rootFont;
    }
    // The key is the varied font's address: two requests share a math font exactly when the font
    // returns the same object for both.
    auto found = rootFont.instances_.find(&varied);
    if (found != rootFont.instances_.end()) {
        return *found->second;
    }
    std::unique_ptr<MathFont> made(new MathFont(varied, varied.math(), &rootFont));
    return *rootFont.instances_.emplace(&varied, std::move(made)).first->second;
}

const GlyphMetrics &MathFont::metrics(int glyph) const
{
    auto found = metrics_.find(glyph);
    if (found != metrics_.end()) {
        return found->second;
    }
    const GlyphBounds &bounds = font_->outline(glyph).bounds();
    GlyphMetrics m;
    m.advance = em(font_->advance(glyph));
    // Depth is positive downwards: a yMin of -200 at 1000 units per em gives 0.2, and a glyph
    // wholly above the baseline gets a negative depth.
    m.height = bounds.yMax / em_;
    m.depth = -bounds.yMin / em_;
    m.inkLeft = bounds.xMin / em_;
    m.inkRight = bounds.xMax / em_;
    m.italicCorrection = em(table_->italicsCorrection(glyph).value_or(0));
    if (const std::optional<int> accent = table_->topAccentAttachment(glyph)) {
        m.topAccent = em(*accent);
    } else if (bounds.xMin < bounds.xMax) {
        // The middle of the ink stands in for a missing table entry: bounds 50 to 450 at 1000
        // units per em give 0.25. A glyph without ink width uses half its advance instead.
        m.topAccent = (bounds.xMin + bounds.xMax) / em_ / 2;
    } else {
        m.topAccent = m.advance / 2;
    }
    return metrics_.emplace(glyph, m).first->second;
}

double MathFont::constant(const QString &name) const
{
    return constant(MathConstants::indexOf(name));
}

std::optional<StretchInfo> MathFont::stretch(const GlyphConstruction *construction) const
{
    if (!construction) {
        return std::nullopt;
    }
    StretchInfo info;
    info.variants.reserve(construction->variants.size());
    for (const GlyphVariant &variant : construction->variants) {
        info.variants.emplace_back(variant.glyph, em(variant.advance));
    }
    info.parts.reserve(construction->parts.size());
    for (const GlyphPart &part : construction->parts) {
        info.parts.push_back({part.glyph, em(part.startConnectorLength), em(part.endConnectorLength),
                              em(part.fullAdvance), part.extender});
    }
    info.italicCorrection = em(construction->italicCorrection);
    return info;
}

std::optional<StretchInfo> MathFont::verticalStretch(int glyph) const
{
    return stretch(table_->verticalConstruction(glyph));
}

std::optional<StretchInfo> MathFont::horizontalStretch(int glyph) const
{
    return stretch(table_->horizontalConstruction(glyph));
}

int MathFont::scriptVariant(int glyph, int level) const
{
    const GsubTable *gsub = font_->gsub();
    if (!gsub || level <= 0) {
        return glyph;
    }
    const GsubTable::FeatureMap &ssty = gsub->feature(QStringLiteral("ssty"));
    auto found = ssty.constFind(glyph);
    if (found == ssty.constEnd() || found->isEmpty()) {
        return glyph;
    }
    // Level 1 takes the first alternate and level 2 the second; a level beyond the list gets the
    // last one.
    const qsizetype index = std::min<qsizetype>(level - 1, found->size() - 1);
    return found->at(index);
}

double MathFont::kernAt(int glyph, MathKernCorner corner, double height) const
{
    const MathKernInfo *info = table_->kernInfo(glyph);
    if (!info) {
        return 0;
    }
    const std::optional<MathKern> *kern = nullptr;
    switch (corner) {
    case MathKernCorner::topRight: kern = &info->topRight; break;
    case MathKernCorner::topLeft: kern = &info->topLeft; break;
    case MathKernCorner::bottomRight: kern = &info->bottomRight; break;
    case MathKernCorner::bottomLeft: kern = &info->bottomLeft; break;
    }
    if (!kern || !*kern) {
        return 0;
    }
    // The kern steps are in font units, so the em height is scaled up for the lookup and the
    // result scaled back.
    return em((*kern)->at(height * em_));
}

double MathFont::xHeight() const
{
    if (!xHeight_) xHeight_ = em(font_->xHeight());
    return *xHeight_;
}

double MathFont::minConnectorOverlap() const
{
    if (!minConnectorOverlap_) minConnectorOverlap_ = em(table_->minConnectorOverlap());
    return *minConnectorOverlap_;
}

} // namespace ivra::latex
