/*
 * Finds where a word may be split by letting the patterns that occur in it vote on the gaps
 * between its letters. hyphenationPoints lower-cases the word, turns away short ones and those
 * with anything but a to z, then answers from the exception table if it can. Otherwise it probes
 * the pattern table with the substrings of the word between two dots, up to the longest key. The
 * tables and that length are built on first use and kept.
 */
#include "ivra_latex/src/layout/hyphenation.h"

#include "ivra_latex/src/layout/hyphenation_data.h"

#include <algorithm>

namespace ivra::latex {

namespace detail {

std::vector<int> hyphensOf(const QString &spelled) {
    std::vector<int> positions;
    int letters = 0;
    for (QChar c : spelled) {
        // A hyphen records the letters seen so far and is not counted itself: "as-so-ciate" gives
        // {2, 4}.
        if (c == u'-')
            positions.push_back(letters);
        else
            ++letters;
    }
    return positions;
}

const QHash<QString, std::vector<int>> &hyphenationPatterns() {
    static const QHash<QString, std::vector<int>> table = [] {
        QHash<QString, std::vector<int>> t;
        const QString text = QString::fromLatin1(hyphenationdata::kPatterns);
        for (const QString &pattern : text.split(u' ', Qt::SkipEmptyParts)) {
            QString key;
            std::vector<int> values{0};
            for (QChar c : pattern) {
                // A digit sets the gap before the next letter, and a gap without a digit stays 0:
                // a1b becomes the key ab with the values {0, 1, 0}.
                if (c >= u'0' && c <= u'9') {
                    values.back() = c.unicode() - u'0';
                } else {
                    key += c;
                    values.push_back(0);
                }
            }
            t.insert(key, std::move(values));
        }
        return t;
    }();
    return table;
}

int longestHyphenationPattern() {
    static const int longest = [] {
        int n = 0;
        const auto &patterns = hyphenationPatterns();
        for (auto it = patterns.cbegin(); it != patterns.cend(); ++it)
            n = std::max(n, static_cast<int>(it.key().size()));
        return n;
    }();
    return longest;
}

const QHash<QString, std::vector<int>> &hyphenationExceptions() {
    static const QHash<QString, std::vector<int>> table = [] {
        QHash<QString, std::vector<int>> t;
        const QString list = QStringLiteral(
            "as-so-ciate as-so-ciates dec-li-na-tion oblig-a-tory phil-an-thropic present "
            "presents project projects reci-procity re-cog-ni-zance ref-or-ma-tion "
            "ret-ri-bu-tion ta-ble ");
        // A word listed without hyphens, such as "present", maps to an empty list, which forbids a
        // break instead of falling through to the patterns.
        for (const QString &item : list.split(u' ', Qt::SkipEmptyParts))
            t.insert(QString(item).remove(u'-'), hyphensOf(item));
        return t;
    }();
    return table;
}

} // namespace detail

std::vector<int> hyphenationPoints(const QString &word) {
    const QString w = word.toLower();
    const int n = static_cast<int>(w.size());
    if (n <= 4)
        return {};
    for (QChar c : w) {
        if (c < u'a' || c > u'z')
            return {};
    }
    const auto &exceptions = detail::hyphenationExceptions();
    if (auto it = exceptions.constFind(w); it != exceptions.cend())
        return *it;

    const QString s = u'.' + w + u'.';
    std::vector<int> values(n + 3, 0);
    const auto &patterns = detail::hyphenationPatterns();
    const int longest = detail::longestHyphenationPattern();
    // One key, refilled for every probe: no allocation per probe.
    QString key;
    key.reserve(longest);
    for (int i = 0; i <= n + 1; ++i) {
        for (int j = i + 1; j <= std::min(n + 2, i + longest); ++j) {
            key.resize(0);
            key.append(QStringView(s).mid(i, j - i));
            const auto it = patterns.constFind(key);
            if (it == patterns.cend())
                continue;
            // Where patterns overlap on a gap the greatest value stays, so a 2 from one overrules
            // a 1 from another.
            for (size_t k = 0; k < it->size(); ++k)
                values[i + k] = std::max(values[i + k], (*it)[k]);
        }
    }
    std::vector<int> points;
    // An odd value allows a break. The leading dot shifts the gaps by one, so the gap after p
    // letters is values[p + 1]; a five-letter word can break only at p = 2.
    for (int p = 2; p <= n - 3; ++p) {
        if (values[p + 1] % 2 == 1)
            points.push_back(p);
    }
    return points;
}

} // namespace ivra::latex
