#include "ivra_latex/src/source/nfc.h"

#include "ivra_latex/src/source/nfc_data.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cstdint>

namespace ivra::latex {

namespace {

constexpr char32_t SBase = 0xAC00;
constexpr char32_t LBase = 0x1100;
constexpr char32_t VBase = 0x1161;
constexpr char32_t TBase = 0x11A7;
constexpr char32_t LCount = 19;
constexpr char32_t VCount = 21;
constexpr char32_t TCount = 28;
constexpr char32_t NCount = VCount * TCount;  // 588
constexpr char32_t SCount = LCount * NCount;  // 11172
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// A two-level table over all code points: one page index per 256 code
// points, pages shared where they are all zero.
template<typename T>
class PagedTable {
public:
    PagedTable() : m_index(0x1100, 0), m_pages(256, T{}) {}

    T get(char32_t c) const
    {
        if (c > kMaxCodePoint)
            return T{};
        return m_pages[size_t(m_index[c >> 8]) * 256 + (c & 0xFF)];
    }

    void set(char32_t c, T value)
    {
        uint16_t &page = m_index[c >> 8];
        if (page == 0) {
            page = uint16_t(m_pages.size() / 256);
            m_pages.resize(m_pages.size() + 256, T{});
        }
        m_pages[size_t(page) * 256 + (c & 0xFF)] = value;
    }

private:
    std::vector<uint16_t> m_index;
    std::vector<T> m_pages;
};

struct Tables {
    PagedTable<uint8_t> ccc;
    // Index + 1 into nfcdata::kDecompositions; 0 means no decomposition.
    PagedTable<uint16_t> decomposition;
    QHash<quint64, char32_t> compositions;
    // 1 for code points that are the second element of a composition.
    PagedTable<uint8_t> second;
    NfcTableSizes sizes;

    Tables()
    {
        using namespace nfcdata;
        for (int i = 0; i < kCombiningClassesCount; ++i)
            ccc.set(kCombiningClasses[i].codePoint, uint8_t(kCombiningClasses[i].combiningClass));
        for (int i = 0; i < kDecompositionsCount; ++i) {
            decomposition.set(kDecompositions[i].codePoint, uint16_t(i + 1));
            if (kDecompositions[i].second == 0)
                ++sizes.singletons;
        }
        compositions.reserve(kCompositionsCount);
        for (int i = 0; i < kCompositionsCount; ++i) {
            const auto &e = kCompositions[i];
            compositions.insert(quint64(e.first) * 0x110000 + e.second, e.composite);
            second.set(e.second, 1);
        }
        sizes.combiningClasses = kCombiningClassesCount;
        sizes.decompositions = kDecompositionsCount;
        sizes.compositions = int(compositions.size());
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

// One working entry: a code point and the input position it came from.
struct Entry {
    char32_t c;
    qsizetype source;
};

void decompose(const Tables &t, char32_t c, qsizetype source, std::vector<Entry> &out)
{
    if (c >= SBase && c < SBase + SCount) {
        const char32_t s = c - SBase;
        out.push_back({LBase + s / NCount, source});
        out.push_back({VBase + (s % NCount) / TCount, source});
        if (const char32_t tt = s % TCount; tt != 0)
            out.push_back({TBase + tt, source});
        return;
    }
    const uint16_t index = t.decomposition.get(c);
    if (index == 0) {
        out.push_back({c, source});
        return;
    }
    // Canonical decompositions are at most a few levels deep.
    const auto &d = nfcdata::kDecompositions[index - 1];
    decompose(t, d.first, source, out);
    if (d.second != 0)
        decompose(t, d.second, source, out);
}

bool composite(const Tables &t, char32_t a, char32_t b, char32_t &result)
{
    if (a >= LBase && a < LBase + LCount && b >= VBase && b < VBase + VCount) {
        result = SBase + ((a - LBase) * VCount + (b - VBase)) * TCount;
        return true;
    }
    if (a >= SBase && a < SBase + SCount && (a - SBase) % TCount == 0 && b > TBase && b < TBase + TCount) {
        result = a + (b - TBase);
        return true;
    }
    auto it = t.compositions.constFind(quint64(a) * 0x110000 + b);
    if (it == t.compositions.constEnd())
        return false;
    result = *it;
    return true;
}

} // namespace

int canonicalCombiningClass(char32_t codePoint)
{
    return tables().ccc.get(codePoint);
}

NfcTableSizes nfcTableSizes()
{
    return tables().sizes;
}

std::vector<char32_t> canonicalDecomposition(char32_t codePoint)
{
    std::vector<Entry> entries;
    decompose(tables(), codePoint, 0, entries);
    std::vector<char32_t> out;
    out.reserve(entries.size());
    for (const auto &e : entries)
        out.push_back(e.c);
    return out;
}

namespace {

// A code unit that starts a code point after which the text can be cut:
// an ASCII character or a BMP starter that neither decomposes nor composes
// with what precedes it.  Nothing before it can reorder or compose across.
bool isStableStarter(const Tables &t, char16_t u)
{
    if (u < 0x80)
        return true;
    if (QChar::isSurrogate(u) || (u >= 0x1100 && u <= 0x11FF) || (u >= SBase && u < SBase + SCount))
        return false;
    return t.ccc.get(u) == 0 && t.decomposition.get(u) == 0 && t.second.get(u) == 0;
}

// Decomposes, reorders and composes units [a, b) into `list`.
void normalizeChunk(const Tables &t, const char16_t *units, qsizetype a, qsizetype b, std::vector<Entry> &list)
{
    list.clear();
    for (qsizetype p = a; p < b;) {
        char32_t c = units[p];
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && p + 1 < b && QChar::isLowSurrogate(units[p + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), units[p + 1]);
            width = 2;
        }
        if (c < 0xC0)
            list.push_back({c, p});
        else
            decompose(t, c, p, list);
        p += width;
    }

    // Canonical ordering: sort each run of non-starters stably by class.
    for (size_t i = 0; i < list.size();) {
        if (t.ccc.get(list[i].c) == 0) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < list.size() && t.ccc.get(list[j].c) != 0)
            ++j;
        if (j - i > 1) {
            auto byClass = [&t](const Entry &x, const Entry &y) { return t.ccc.get(x.c) < t.ccc.get(y.c); };
            if (j - i <= 32) {
                // Short runs (all real text): a stable insertion sort.
                for (size_t k = i + 1; k < j; ++k) {
                    const Entry e = list[k];
                    size_t m = k;
                    while (m > i && byClass(e, list[m - 1])) {
                        list[m] = list[m - 1];
                        --m;
                    }
                    list[m] = e;
                }
            } else {
                std::stable_sort(list.begin() + qsizetype(i), list.begin() + qsizetype(j), byClass);
            }
        }
        i = j;
    }

    // Canonical composition, in place: the composed list never grows past
    // the entry being read.
    size_t written = 0;
    qsizetype starter = -1;  // index of the last starter kept
    int lastClass = -1;      // class of the last entry after it; -1 for none
    for (size_t r = 0; r < list.size(); ++r) {
        const Entry e = list[r];
        const int k = t.ccc.get(e.c);
        if (starter >= 0 && (lastClass < 0 || lastClass < k)) {
            char32_t c;
            Entry &s = list[size_t(starter)];
            if (composite(t, s.c, e.c, c)) {
                s.c = c;
                s.source = std::min(s.source, e.source);
                continue;
            }
        }
        list[written++] = e;
        if (k == 0) {
            starter = qsizetype(written) - 1;
            lastClass = -1;
        } else {
            lastClass = k;
        }
    }
    list.resize(written);
}

NfcResult normalize(const QString &text, qsizetype chunk)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    const Tables &t = tables();

    NfcResult result;
    result.text.resize(n + 16);
    qsizetype o = 0;
    qsizetype delta = 0;
    std::vector<Entry> list;
    list.reserve(size_t(std::min(n, chunk)) * 2 + 16);

    // The text is worked in chunks cut before stable starters, so that the
    // working list stays small; the result is the same as for the whole text at once.
    for (qsizetype a = 0; a < n;) {
        qsizetype b = std::min(n, a + std::max<qsizetype>(chunk, 1));
        while (b < n && !isStableStarter(t, units[b]))
            ++b;
        normalizeChunk(t, units, a, b, list);
        a = b;

        if (result.text.size() < o + 2 * qsizetype(list.size()))
            result.text.resize(std::max(2 * result.text.size(), o + 2 * qsizetype(list.size())));
        char16_t *out = reinterpret_cast<char16_t *>(result.text.data());
        for (const Entry &e : list) {
            if (e.source - o != delta) {
                delta = e.source - o;
                result.map.push_back({o, e.source});
            }
            if (e.c > 0xFFFF) {
                out[o++] = QChar::highSurrogate(e.c);
                out[o++] = QChar::lowSurrogate(e.c);
            } else {
                out[o++] = char16_t(e.c);
            }
        }
    }
    result.text.truncate(o);
    if (n - o != delta)
        result.map.push_back({o, n});
    return result;
}

} // namespace

namespace detail {

NfcResult toNfcInChunks(const QString &text, qsizetype chunk)
{
    return normalize(text, chunk);
}

} // namespace detail

NfcResult toNfc(const QString &text)
{
    // Quick check: nothing at or below U+02FF decomposes, composes or reorders.
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype first = 0;
    // Blocks of 16 code units, each reduced to its largest unit (which the
    // compiler turns into vector instructions), then the rest one by one.
    for (; first + 16 <= n; first += 16) {
        char16_t largest = 0;
        for (int k = 0; k < 16; ++k)
            largest = std::max(largest, units[first + k]);
        if (largest > 0x2FF)
            break;
    }
    while (first < n && units[first] <= 0x2FF)
        ++first;
    if (first == n)
        return {text, {}};
    return normalize(text, 4096);
}

} // namespace ivra::latex
