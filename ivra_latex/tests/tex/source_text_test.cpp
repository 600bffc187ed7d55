/*
 * Checks Unicode NFC normalisation and the source text built on it, above all the maps that lead
 * from an offset in the result back to the input. Short tables written by hand fix exact texts and
 * maps; the Unicode conformance data then cover the whole character range. SourceText first
 * unifies line breaks and then applies NFC, so an offset travels back through the two maps in
 * reverse order. The last test compares work in chunks with work on the whole text.
 */
#include "ivra_latex/src/source/nfc.h"
#include "ivra_latex/src/source/source_text.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

using namespace ivra::latex;
using ivra::latex::test::fromHexCodePoints;

namespace {

// Characters above U+FFFF become two code units, so offsets in the expected maps count code units
// and not characters.
QString u(std::initializer_list<char32_t> cps)
{
    QString s;
    for (char32_t c : cps)
        s.append(QString::fromUcs4(&c, 1));
    return s;
}

} // namespace

TEST(SourceSpan, BetweenCoverAndText)
{
    // The ends may come in either order and are sorted. A cover also takes in the gap between two
    // separate spans: 5 to 6 with 1 to 2 gives 1 to 6.
    EXPECT_EQ(SourceSpan::between(7, 3), SourceSpan(3, 7));
    EXPECT_EQ(SourceSpan::between(7, 3).toString(), QStringLiteral("[3, 7)"));
    EXPECT_EQ(SourceSpan(2, 4).cover(SourceSpan(3, 9)), SourceSpan(2, 9));
    EXPECT_EQ(SourceSpan(5, 6).cover(SourceSpan(1, 2)), SourceSpan(1, 6));
    EXPECT_NE(qHash(SourceSpan(1, 2)), qHash(SourceSpan(2, 1)));
}

TEST(Nfc, TableSizesAreThoseOfUnicode16)
{
    // Exact counts reveal an entry lost or added in the tables, which the few cases below could
    // miss.
    const NfcTableSizes s = nfcTableSizes();
    EXPECT_EQ(s.combiningClasses, 934);
    EXPECT_EQ(s.decompositions, 2081);
    EXPECT_EQ(s.singletons, 1035);
    EXPECT_EQ(s.compositions, 961);
}

TEST(Nfc, CasesWithOffsetMaps)
{
    struct Case {
        QString in;
        QString out;
        // Each pair holds an output offset and the matching input offset, and applies from there
        // up to the next pair. An offset past a pair keeps its distance to it; before the first
        // pair both sides are equal.
        OffsetMap map;
    };
    // A pair appears only where the shift changes, so a replacement of equal length needs none, as
    // with U+212B. Three jamo that become one syllable give {1, 3}. Text can also grow: U+1D15E
    // turns from two units into four, and with {2, 0} the x at output 4 maps to 0 + (4 - 2) = 2,
    // its place in the input.
    const std::vector<Case> cases = {
        {"abc", "abc", {}},
        {u({0xE9}), u({0xE9}), {}},
        {u({0x212B}), u({0xC5}), {}},
        {u({0x1100, 0x1161, 0x11A8}), u({0xAC01}), {{1, 3}}},
        {u({'a', 0x307, 0x323}), u({0x1EA1, 0x307}), {{2, 3}}},
        {u({'a', 0x344}), u({0xE4, 0x301}), {}},
        {u({'e', 0x301, 'x'}), u({0xE9, 'x'}), {{1, 2}}},
        {u({'e', 0x301}), u({0xE9}), {{1, 2}}},
        // An unpaired surrogate is copied unchanged.
        {u({'a', 0x301}) + QChar(0xD800) + u({'b'}), u({0xE1}) + QChar(0xD800) + u({'b'}), {{1, 2}}},
        {QString(QChar(0xDC00)) + u({0x300}), QString(QChar(0xDC00)) + u({0x300}), {}},
        // A Hangul LV syllable followed by a trailing jamo composes to LVT.
        {u({0xAC00, 0x11A8}), u({0xAC01}), {{1, 2}}},
        // Past the first blocks of the quick check.
        {QString(33, u'a') + u({'e', 0x301}) + QString(20, u'b'), QString(33, u'a') + u({0xE9}) + QString(20, u'b'),
         {{34, 35}}},
        {QString(16, u'a') + u({0x2FF}), QString(16, u'a') + u({0x2FF}), {}},
        // Two code units per character above the BMP: U+1D15E decomposes.
        {u({0x1D15E, 'x'}), u({0x1D157, 0x1D165, 'x'}), {{2, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        const NfcResult r = toNfc(c.in);
        EXPECT_EQ(r.text, c.out);
        EXPECT_EQ(r.map, c.map);
    }
}

TEST(Nfc, CanonicalDecomposition)
{
    // The decomposition is complete and in canonical order: U+1E69 comes apart down to the letter
    // s, with the dot below (U+0323) ahead of the dot above (U+0307). A character that has none is
    // returned as itself.
    EXPECT_EQ(canonicalDecomposition(0x1EA1), (std::vector<char32_t>{0x61, 0x323}));
    EXPECT_EQ(canonicalDecomposition(0xAC01), (std::vector<char32_t>{0x1100, 0x1161, 0x11A8}));
    EXPECT_EQ(canonicalDecomposition(0x1E69), (std::vector<char32_t>{0x73, 0x323, 0x307}));
    EXPECT_EQ(canonicalDecomposition(0x41), (std::vector<char32_t>{0x41}));
}

// The conformance file of the same Unicode version: NFC(c1) = NFC(c2) =
// NFC(c3) = c2, and characters not listed in part 1 are their own NFC.
TEST(Nfc, ConformanceWithNormalizationTest)
{
    const QStringList lines = ivra::latex::test::readDataLines("NormalizationTest.txt");
    // Without a minimum size, an empty or truncated data file would let the loops below pass
    // without testing anything.
    ASSERT_GT(lines.size(), 19000);
    // Collects the characters listed in part 1, so that the sweep at the end can skip them.
    QSet<char32_t> part1;
    bool inPart1 = false;
    int checked = 0;
    int failures = 0;
    for (const QString &line : lines) {
        if (line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'@')) {
            inPart1 = line.startsWith(QStringLiteral("@Part1"));
            continue;
        }
        const QStringList f = line.split(u';');
        ASSERT_GE(f.size(), 3) << line.toStdString();
        const QString c1 = fromHexCodePoints(f[0]);
        const QString c2 = fromHexCodePoints(f[1]);
        const QString c3 = fromHexCodePoints(f[2]);
        if (inPart1)
            part1.insert(c1.toUcs4().front());
        for (const QString *s : {&c1, &c2, &c3}) {
            const NfcResult r = toNfc(*s);
            // Every mismatch is counted, but only the first nine are printed; the counter goes up
            // only when the texts differ.
            if (r.text != c2 && ++failures < 10)
                ADD_FAILURE() << "NFC of " << f[0].toStdString() << " gave " << r.text.toStdString();
            // The map of every result points into its input.
            for (const OffsetPair &p : r.map) {
                EXPECT_LE(p.output, r.text.size());
                EXPECT_LE(p.input, s->size());
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 19000);
    EXPECT_EQ(failures, 0);
    // Sweeps all code points except the surrogates, which are not characters, and those listed in
    // part 1. The failure counter runs on from the loop above, so the cap on printed failures is
    // shared.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || part1.contains(c))
            continue;
        const QString s = QString::fromUcs4(&c, 1);
        if (toNfc(s).text != s && ++failures < 10)
            ADD_FAILURE() << "U+" << std::hex << uint32_t(c) << " is not its own NFC";
    }
    EXPECT_EQ(failures, 0);
}

TEST(SourceText, LineBreaksAndNfcMapBack)
{
    struct Case {
        QString in;
        QString normalized;
        OffsetMap lineBreaks;
        OffsetMap nfc;
        std::vector<std::pair<qsizetype, qsizetype>> offsets;  // normalised -> original
    };
    // A lone CR becomes LF at the same length and needs no pair, while CR LF loses one unit. In
    // the mixed case x is at normalised offset 3: the NFC pair {3, 4} leads to 4, and the
    // line-break pair {2, 3} then to 5, its place in the original.
    const std::vector<Case> cases = {
        {"a\r\nb", "a\nb", {{2, 3}}, {}, {{0, 0}, {1, 1}, {2, 3}, {3, 4}}},
        {"a\rb", "a\nb", {}, {}, {{2, 2}, {3, 3}}},
        {"abc", "abc", {}, {}, {{3, 3}}},
        {u({'e', 0x301, 'x'}), u({0xE9, 'x'}), {}, {{1, 2}}, {{0, 0}, {1, 2}, {2, 3}}},
        {u({'e', 0x301}), u({0xE9}), {}, {{1, 2}}, {{1, 2}}},
        // CR LF then a combining mark: NFC map first, then the line-break map.
        {u({'a', '\r', '\n', 'e', 0x301, 'x', '\r', '\n', 'y'}), u({'a', '\n', 0xE9, 'x', '\n', 'y'}),
         {{2, 3}, {6, 8}}, {{3, 4}},
         {{1, 1}, {2, 3}, {3, 5}, {4, 6}, {5, 8}, {6, 9}}},
        {"\r\n\r\n", "\n\n", {{1, 2}, {2, 4}}, {}, {{0, 0}, {1, 2}, {2, 4}}},
        {"\r", "\n", {}, {}, {{1, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        const SourceText s(c.in);
        EXPECT_EQ(s.original(), c.in);
        EXPECT_EQ(s.normalized(), c.normalized);
        EXPECT_EQ(s.lineBreakMap(), c.lineBreaks);
        EXPECT_EQ(s.nfcMap(), c.nfc);
        for (auto [n, o] : c.offsets)
            EXPECT_EQ(s.originalOffset(n), o) << "offset " << n;
        // The end has to map to the end even when the last character was shortened, or a span over
        // the whole text would miss its tail.
        EXPECT_EQ(s.originalOffset(s.normalized().size()), c.in.size());
        EXPECT_EQ(s.originalSpan(SourceSpan(0, s.normalized().size())), SourceSpan(0, c.in.size()));
    }
}

// Round trip: every character of the normalised text maps back to a
// character of the original that normalises to it.
TEST(SourceText, RoundTripThroughMixedText)
{
    // Shortening and growing parts follow one another: CR LF and the compositions lose units and
    // U+1D15E gains two. A wrong shift at one place would therefore show at the characters after
    // it.
    const QString in = u({'x', '\r', '\n', 'A', 0x30A, 0x301, '\r', 'o', 0x308, 0x1D15E, '\r', '\n', 0x1100, 0x1161, 'z'});
    const SourceText s(in);
    const QString &n = s.normalized();
    for (qsizetype i = 0; i <= n.size(); ++i) {
        const qsizetype o = s.originalOffset(i);
        ASSERT_GE(o, 0);
        ASSERT_LE(o, in.size());
    }
    // Composed characters map onto their base letters in the original.
    EXPECT_EQ(in.at(s.originalOffset(n.indexOf(QChar(0x1FA)))), QChar(u'A'));
    EXPECT_EQ(in.at(s.originalOffset(n.indexOf(QChar(0xF6)))), QChar(u'o'));
    EXPECT_EQ(in.at(s.originalOffset(n.indexOf(QChar(0xAC00)))), QChar(0x1100));
    EXPECT_EQ(in.at(s.originalOffset(n.size() - 1)), QChar(u'z'));
    EXPECT_EQ(s.originalOffset(n.size()), in.size());
}

// Working in chunks cut before stable starters never changes the result:
// the whole conformance data run together, cut as often as possible.
TEST(Nfc, ChunksGiveTheSameResultAsTheWholeText)
{
    const QStringList lines = ivra::latex::test::readDataLines("NormalizationTest.txt");
    QString all;
    for (const QString &line : lines) {
        if (line.startsWith(u'#') || line.startsWith(u'@'))
            continue;
        const QStringList f = line.split(u';');
        // Takes the first and third columns, so that composed and decomposed forms alternate in
        // one long text.
        all += fromHexCodePoints(f[0]) + fromHexCodePoints(f[2]);
    }
    ASSERT_GT(all.size(), 80000);
    // A chunk size above the text length keeps everything in one piece, which serves as the
    // reference for the other sizes.
    const NfcResult whole = detail::toNfcInChunks(all, all.size() + 1);
    for (qsizetype chunk : {1, 7, 4096}) {
        const NfcResult r = detail::toNfcInChunks(all, chunk);
        EXPECT_EQ(r.text, whole.text) << chunk;
        // Comparing inside EXPECT_TRUE means that a failure prints the chunk size and not two very
        // long maps.
        EXPECT_TRUE(r.map == whole.map) << chunk;
    }
    // The public function must agree with the reference too, whatever chunk size it works with.
    EXPECT_EQ(toNfc(all).text, whole.text);
}
