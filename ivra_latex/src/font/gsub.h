#pragma once

// The 'GSUB' table, read far enough to say which glyphs a feature replaces
// and by which: single and alternate substitutions (also behind extension
// lookups), honouring feature variations.

#include "ivra_latex/src/font/reader.h"
#include "ivra_latex/src/font/variations.h"

#include <QHash>
#include <QList>
#include <QString>

#include <map>
#include <vector>

namespace ivra::latex {

class GsubTable {
public:
    // glyph -> its substitutes (one for a single substitution, the
    // alternates in font order for an alternate substitution).
    using FeatureMap = QHash<int, QList<int>>;

    // Reads nothing yet.  `substitutions` maps feature indices to the
    // absolute offsets of the feature tables that replace them.
    static GsubTable parse(const FontReader &reader, std::int64_t offset, QHash<int, std::int64_t> substitutions);

    // The map of a four-character feature tag, read once and kept; empty
    // when the font lacks the feature.  A malformed table ends the reading
    // silently with what was gathered so far.
    const FeatureMap &feature(const QString &tag) const;

    // The feature tables replaced by the feature variations in force at
    // `coordinates` (every axis counts as 0 when there are fewer).  Any
    // failure gives the empty map.
    static QHash<int, std::int64_t> featureVariationSubstitutions(const FontReader &reader, std::int64_t gsubOffset,
                                                                  const std::vector<double> &coordinates,
                                                                  const ItemVariationStore *store);

private:
    void read(const QString &tag, FeatureMap &map) const;
    void subtable(std::uint32_t type, std::int64_t s, FeatureMap &map, std::int64_t &budget, int depth) const;
    std::vector<int> coverage(std::int64_t offset, std::int64_t &budget) const;

    FontReader reader_;
    std::int64_t offset_ = 0;
    QHash<int, std::int64_t> substitutions_;
    mutable std::map<QString, FeatureMap> features_;
};

} // namespace ivra::latex
