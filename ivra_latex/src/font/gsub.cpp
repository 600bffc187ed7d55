/*
 * Collects the glyph replacements of a feature by following the table from feature records to
 * lookups, subtables and coverage. feature() caches one map per tag and absorbs errors, read()
 * gathers the lookups, and subtable() fills the map, where the first entry for a glyph stays. One
 * budget is passed by reference through all these steps, so shared or repeated parts count each
 * time they are read. featureVariationSubstitutions() is a separate search whose result has the
 * form that parse() takes, and read() uses it to swap feature tables by index.
 */
#include "ivra_latex/src/font/gsub.h"

#include <QSet>

#include <functional>

namespace ivra::latex {

namespace {

// Coverage entries and substitutions one feature may read in all; real
// fonts need a few ten thousand.  A malformed table that points many lookups
// or subtables at the same large coverage stops here.
constexpr std::int64_t featureBudget = 1 << 22;
// Condition visits one feature-variations search may make.
constexpr std::int64_t conditionBudget = 1 << 16;
// Extension subtables wrapping extensions.
constexpr int maxExtensionDepth = 4;

// Leaves through an exception that the public functions catch: feature() keeps its partial map,
// while the variations search discards everything.
[[noreturn]] void exhausted()
{
    throw FontFormatException(QStringLiteral("The GSUB table is too large"));
}

} // namespace

GsubTable GsubTable::parse(const FontReader &reader, std::int64_t offset, QHash<int, std::int64_t> substitutions)
{
    GsubTable table;
    table.reader_ = reader;
    table.offset_ = offset;
    table.substitutions_ = std::move(substitutions);
    return table;
}

const GsubTable::FeatureMap &GsubTable::feature(const QString &tag) const
{
    auto found = features_.find(tag);
    if (found != features_.end()) {
        return found->second;
    }
    FeatureMap map;
    try {
        read(tag, map);
    } catch (const std::exception &) {
        // A malformed table: keep what was gathered.
    }
    // Stored after a failure too, so a malformed feature is not read again. References given out
    // earlier stay valid, since std::map does not move its entries.
    return features_.emplace(tag, std::move(map)).first->second;
}

// The order of the result matters: a glyph's position is its index into the subtable's
// substitutes. Format 1 lists glyphs, and any other format is read as ranges, so 5-7 and 10-10
// give 5, 6, 7, 10.
std::vector<int> GsubTable::coverage(std::int64_t offset, std::int64_t &budget) const
{
    std::vector<int> glyphs;
    const std::uint32_t format = reader_.u16(offset);
    const std::uint32_t count = reader_.u16(offset + 2);
    if (format == 1) {
        // Charged before the glyphs are read, so an exhausted budget stops the work before it
        // starts.
        budget -= count;
        if (budget < 0) exhausted();
        glyphs.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            glyphs.push_back(int(reader_.u16(offset + 4 + 2 * std::int64_t(i))));
        }
        return glyphs;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t r = offset + 4 + 6 * std::int64_t(i);
        const int first = int(reader_.u16(r));
        const int last = int(reader_.u16(r + 2));
        // A reversed range yields no glyphs. Without this test it would raise the budget: first 9
        // and last 5 would subtract -3.
        if (last >= first) {
            budget -= last - first + 1;
            if (budget < 0) exhausted();
        }
        for (int g = first; g <= last; ++g) glyphs.push_back(g);
    }
    return glyphs;
}

// `s` is an absolute offset, and the offsets inside the subtable count from it. Lookup types other
// than 1, 3 and 7 add nothing.
void GsubTable::subtable(std::uint32_t type, std::int64_t s, FeatureMap &map, std::int64_t &budget, int depth) const
{
    if (type == 1) {
        const std::vector<int> covered = coverage(s + reader_.u16(s + 2), budget);
        const std::uint32_t format = reader_.u16(s);
        if (format == 1) {
            const int delta = reader_.i16(s + 4);
            for (int g : covered) {
                // Glyph numbers wrap at 16 bits: glyph 10 with a delta of -20 becomes 65526. A
                // glyph already in the map keeps its earlier substitute.
                if (!map.contains(g)) map.insert(g, QList<int>{(g + delta) & 0xFFFF});
            }
        } else if (format == 2) {
            for (std::size_t i = 0; i < covered.size(); ++i) {
                const int substitute = int(reader_.u16(s + 6 + 2 * std::int64_t(i)));
                if (!map.contains(covered[i])) map.insert(covered[i], QList<int>{substitute});
            }
        }
    } else if (type == 3) {
        const std::vector<int> covered = coverage(s + reader_.u16(s + 2), budget);
        for (std::size_t i = 0; i < covered.size(); ++i) {
            // Each covered glyph has its own list of alternates, located from the start of the
            // subtable.
            const std::int64_t a = s + reader_.u16(s + 6 + 2 * std::int64_t(i));
            const std::uint32_t count = reader_.u16(a);
            // Charged even if the glyph already has an entry, because its list is read in either
            // case.
            budget -= count;
            if (budget < 0) exhausted();
            QList<int> alternates;
            alternates.reserve(count);
            for (std::uint32_t j = 0; j < count; ++j) {
                alternates.push_back(int(reader_.u16(a + 2 + 2 * std::int64_t(j))));
            }
            if (!map.contains(covered[i])) map.insert(covered[i], alternates);
        }
    } else if (type == 7) {
        if (depth >= maxExtensionDepth) {
            return;
        }
        // An extension holds only the real lookup type and a 32-bit offset to the real subtable.
        // The growing depth ends a chain that leads back to itself.
        subtable(reader_.u16(s + 2), s + reader_.u32(s + 4), map, budget, depth + 1);
    }
}

void GsubTable::read(const QString &tag, FeatureMap &map) const
{
    std::int64_t budget = featureBudget;
    // The feature list and lookup list offsets both count from the start of the table.
    const std::int64_t f = offset_ + reader_.u16(offset_ + 6);
    const std::int64_t l = offset_ + reader_.u16(offset_ + 8);
    const std::uint32_t records = reader_.u16(f);
    QList<int> lookups;
    QSet<int> seen;
    for (std::uint32_t i = 0; i < records; ++i) {
        const std::int64_t record = f + 2 + 6 * std::int64_t(i);
        // A tag can occur in several records, for different scripts or languages; the lookups of
        // all of them are merged.
        if (reader_.tag(record) != tag) {
            continue;
        }
        // Replacements are keyed by the record's index, not its tag, and are already absolute
        // offsets.
        const std::int64_t table = substitutions_.value(int(i), f + reader_.u16(record + 4));
        const std::uint32_t count = reader_.u16(table + 2);
        budget -= count;
        if (budget < 0) exhausted();
        for (std::uint32_t k = 0; k < count; ++k) {
            const int index = int(reader_.u16(table + 4 + 2 * std::int64_t(k)));
            // A lookup named by several records is read once, at its first place. This order
            // matters, as the first entry for a glyph wins.
            if (!seen.contains(index)) {
                seen.insert(index);
                lookups.push_back(index);
            }
        }
    }
    for (int k : lookups) {
        const std::int64_t lookup = l + reader_.u16(l + 2 + 2 * std::int64_t(k));
        const std::uint32_t type = reader_.u16(lookup);
        const std::uint32_t count = reader_.u16(lookup + 4);
        for (std::uint32_t j = 0; j < count; ++j) {
            // Each subtable costs one unit even if its type adds nothing, so long lists of those
            // are bounded too.
            if (--budget < 0) exhausted();
            subtable(type, lookup + reader_.u16(lookup + 6 + 2 * std::int64_t(j)), map, budget, 0);
        }
    }
}

QHash<int, std::int64_t> GsubTable::featureVariationSubstitutions(const FontReader &reader, std::int64_t gsub,
                                                                  const std::vector<double> &coordinates,
                                                                  const ItemVariationStore *store)
{
    QHash<int, std::int64_t> result;
    try {
        // Minor version 0 has no feature variations field, so the bytes at offset 10 must not be
        // read as one.
        if (reader.u16(gsub + 2) == 0) return result;
        const std::uint32_t variationsOffset = reader.u32(gsub + 10);
        if (variationsOffset == 0) return result;
        const std::int64_t v = gsub + variationsOffset;
        const std::uint32_t recordCount = reader.u32(v + 4);
        std::int64_t budget = conditionBudget;

        // A std::function, because the condition check calls itself for nested conditions.
        std::function<bool(std::int64_t, int)> holds = [&](std::int64_t c, int depth) -> bool {
            if (depth >= 17) return false;
            if (--budget < 0) exhausted();
            const std::uint32_t format = reader.u16(c);
            switch (format) {
            case 1: {
                const std::uint32_t axis = reader.u16(c + 2);
                const double coordinate = axis < coordinates.size() ? coordinates[axis] : 0.0;
                const double minimum = reader.i16(c + 4) / 16384.0;
                const double maximum = reader.i16(c + 6) / 16384.0;
                // Both ends belong to the range: 0.5 to 1.0 holds at exactly 0.5.
                return minimum <= coordinate && coordinate <= maximum;
            }
            case 2: {
                // The default value plus its rounded delta must be above 0: a default of -5 with a
                // delta of 5 gives 0 and does not hold. Without a store the default decides alone.
                const double delta = store ? roundHalfAway(store->delta(reader.u32(c + 4))) : 0.0;
                return reader.i16(c + 2) + delta > 0;
            }
            // Format 3 needs all members and format 4 needs one; each stops at the first member
            // that settles it. With no members, 3 holds and 4 does not.
            case 3: case 4: {
                const std::uint32_t members = reader.u8(c + 2);
                for (std::uint32_t k = 0; k < members; ++k) {
                    const bool member = holds(c + reader.u24(c + 3 + 3 * std::int64_t(k)), depth + 1);
                    if (format == 3 && !member) return false;
                    if (format == 4 && member) return true;
                }
                return format == 3;
            }
            case 5:
                return !holds(c + reader.u24(c + 2), depth + 1);
            default:
                return false;
            }
        };

        // Records are tried in order and the first match decides, so later matches have no effect.
        for (std::uint32_t i = 0; i < recordCount; ++i) {
            if (--budget < 0) exhausted();
            const std::int64_t record = v + 8 + 8 * std::int64_t(i);
            const std::uint32_t conditionSet = reader.u32(record);
            bool matches = true;
            // No condition set means the record applies at all coordinates.
            if (conditionSet != 0) {
                const std::int64_t set = v + conditionSet;
                const std::uint32_t conditions = reader.u16(set);
                for (std::uint32_t j = 0; j < conditions && matches; ++j) {
                    matches = holds(set + reader.u32(set + 2 + 4 * std::int64_t(j)), 0);
                }
            }
            if (!matches) continue;
            const std::uint32_t substitution = reader.u32(record + 4);
            // A match without substitutions still ends the search.
            if (substitution == 0) return result;
            const std::int64_t t = v + substitution;
            const std::uint32_t count = reader.u16(t + 4);
            for (std::uint32_t j = 0; j < count; ++j) {
                const std::int64_t r = t + 6 + 6 * std::int64_t(j);
                // The stored offset counts from the substitution table; it is made absolute here
                // because read() uses it as it stands.
                result.insert(int(reader.u16(r)), t + reader.u32(r + 2));
            }
            return result;
        }
    } catch (const std::exception &) {
        // Drops entries gathered before the failure, so the caller never gets half of a
        // replacement set.
        return {};
    }
    return result;
}

} // namespace ivra::latex
