// The Type 2 charstring interpreter, on hand-made charstrings.

#include "ivra_latex/src/font/cff.h"

#include "font_test_util.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Bytes;
using ivra::latex::test::cffIndex;
using ivra::latex::test::failureOf;

namespace {

// Charstring bytes: numbers (as ints, in the short or 3-byte forms) and
// operators given as strings naming them.
QByteArray cs(std::initializer_list<std::variant<int, double, const char *>> items)
{
    static const std::map<std::string, QByteArray> ops = {
        {"hstem", QByteArray(1, 1)},      {"vstem", QByteArray(1, 3)},      {"vmoveto", QByteArray(1, 4)},
        {"rlineto", QByteArray(1, 5)},    {"hlineto", QByteArray(1, 6)},    {"vlineto", QByteArray(1, 7)},
        {"rrcurveto", QByteArray(1, 8)},  {"callsubr", QByteArray(1, 10)},  {"return", QByteArray(1, 11)},
        {"endchar", QByteArray(1, 14)},   {"vsindex", QByteArray(1, 15)},   {"blend", QByteArray(1, 16)},
        {"hintmask", QByteArray(1, 19)},  {"rmoveto", QByteArray(1, 21)},   {"hmoveto", QByteArray(1, 22)},
        {"rcurveline", QByteArray(1, 24)}, {"rlinecurve", QByteArray(1, 25)}, {"vvcurveto", QByteArray(1, 26)},
        {"hhcurveto", QByteArray(1, 27)}, {"callgsubr", QByteArray(1, 29)}, {"vhcurveto", QByteArray(1, 30)},
        {"hvcurveto", QByteArray(1, 31)}, {"random", QByteArray("\x0c\x17", 2)}, {"sqrt", QByteArray("\x0c\x1a", 2)},
        {"index", QByteArray("\x0c\x1d", 2)}, {"roll", QByteArray("\x0c\x1e", 2)}, {"flex1", QByteArray("\x0c\x25", 2)},
        {"hflex", QByteArray("\x0c\x22", 2)}, {"put", QByteArray("\x0c\x14", 2)},  {"get", QByteArray("\x0c\x15", 2)},
        {"ifelse", QByteArray("\x0c\x16", 2)}, {"div", QByteArray("\x0c\x0c", 2)}, {"exch", QByteArray("\x0c\x1c", 2)},
    };
    QByteArray out;
    for (const auto &item : items) {
        if (const int *n = std::get_if<int>(&item)) {
            out += ivra::latex::test::csNumber(*n);
        } else if (const double *d = std::get_if<double>(&item)) {
            Bytes b;
            b.u8(255).u32(std::uint32_t(std::int32_t(*d * 65536)));
            out += b.data;
        } else {
            const char *name = std::get<const char *>(item);
            auto found = ops.find(name);
            if (found != ops.end()) out += found->second;
            else out += QByteArray::fromHex(name); // raw bytes written as hex
        }
    }
    return out;
}

struct Drawing {
    QByteArray buffer;
    std::int64_t charstring = 0;
    std::int64_t charstringEnd = 0;
    std::optional<std::int64_t> subrs;
};

// Lays out the charstring and an INDEX of local subroutines in one buffer.
Drawing layout(const QByteArray &charstring, const std::vector<QByteArray> &subrs)
{
    Drawing d;
    d.buffer = charstring;
    d.charstringEnd = charstring.size();
    if (!subrs.empty()) {
        d.subrs = d.buffer.size();
        d.buffer += cffIndex(subrs);
    }
    return d;
}

QString draw(const QByteArray &charstring, const std::vector<QByteArray> &subrs = {}, bool cff2 = false,
             const ItemVariationStore *store = nullptr, QByteArray *keep = nullptr)
{
    Drawing d = layout(charstring, subrs);
    if (keep) *keep = d.buffer;
    const FontReader reader(keep ? *keep : d.buffer);
    std::optional<CffIndex> local;
    if (d.subrs) local = CffIndex(reader, *d.subrs);
    const QByteArray emptyIndex(2, '\0');
    const FontReader emptyReader(emptyIndex);
    const CffIndex global(emptyReader, 0);
    Type2Charstring t(reader, &global, local ? &*local : nullptr, cff2, store);
    t.run(0, d.charstringEnd, 0);
    t.finish();
    return GlyphPath(std::move(t.commands)).toString();
}

} // namespace

TEST(Type2Charstring, WidthIsTakenOnceAndOnlyInCffVersionOne)
{
    EXPECT_EQ(draw(cs({5, 10, 20, "rmoveto", "endchar"})), "M10.0,20.0 Z");
    EXPECT_EQ(draw(cs({10, 20, "rmoveto"})), "M10.0,20.0 Z");
    EXPECT_EQ(draw(cs({5, 10, 20, "rmoveto"}), {}, true), "M5.0,10.0 Z");
    EXPECT_EQ(draw(cs({9, 30, "hmoveto", 4, "vmoveto"})), "M30.0,0.0 Z M30.0,4.0 Z");
    // An hstem with five operands takes the width; a later moveto keeps all.
    EXPECT_EQ(draw(cs({100, 1, 2, 3, 4, "hstem", 7, 10, 20, "rmoveto"})), "M7.0,10.0 Z");
    EXPECT_EQ(failureOf([] { draw(cs({5, "rmoveto"})); }), "CFF rmoveto needs two operands");
    EXPECT_EQ(failureOf([] { draw(cs({"hmoveto"})); }), "CFF hmoveto needs an operand");
}

TEST(Type2Charstring, HintMasksSkipOneByteForEveryEightStems)
{
    // The mask bytes are endchar operators: executed, they would end the glyph.
    EXPECT_EQ(draw(cs({1, 2, 3, 4, 5, 6, "hstem", 7, 8, "vstem", "hintmask", "0e", 10, 20, "rmoveto"})),
              "M10.0,20.0 Z");
    EXPECT_EQ(draw(cs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "hstem", 1, 2, "hintmask", "0e0e", 10,
                       20, "rmoveto"})),
              "M10.0,20.0 Z");
    // Operands of hintmask are implicit vertical stems (here 1 + 3 + 4 = 8).
    EXPECT_EQ(draw(cs({1, 2, "hstem", 1, 2, 3, 4, 5, 6, "hintmask", "0e", 1, 1, "rmoveto"})), "M1.0,1.0 Z");
}

TEST(Type2Charstring, LinesAndCurvesFollowTheOperandGroups)
{
    EXPECT_EQ(draw(cs({10, 20, "rmoveto", 5, "hlineto", 30, 40, "rmoveto", 6, 7, "vlineto", "endchar"})),
              "M10.0,20.0 L15.0,20.0 Z M45.0,60.0 L45.0,66.0 L52.0,66.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, 4, 5, 6, 7, 8, "hvcurveto"})),
              "M0.0,0.0 C1.0,0.0 3.0,3.0 3.0,7.0 C3.0,12.0 9.0,19.0 17.0,19.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, 4, 5, 6, 7, 8, 9, "hvcurveto"})),
              "M0.0,0.0 C1.0,0.0 3.0,3.0 3.0,7.0 C3.0,12.0 9.0,19.0 17.0,28.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, 4, "vhcurveto"})), "M0.0,0.0 C0.0,1.0 2.0,4.0 6.0,4.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 9, 1, 2, 3, 4, "vvcurveto"})), "M0.0,0.0 C9.0,1.0 11.0,4.0 11.0,8.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 9, 1, 2, 3, 4, "hhcurveto"})), "M0.0,0.0 C1.0,9.0 3.0,12.0 7.0,12.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 1, 1, 1, 1, 1, 5, 5, "rcurveline"})),
              "M0.0,0.0 C1.0,1.0 2.0,2.0 3.0,3.0 L8.0,8.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 5, 5, 1, 1, 1, 1, 1, 1, "rlinecurve"})),
              "M0.0,0.0 L5.0,5.0 C6.0,6.0 7.0,7.0 8.0,8.0 Z");
    // A trailing incomplete group is ignored.
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, "rlineto"})), "M0.0,0.0 L1.0,2.0 Z");
    // Drawing before any moveto starts from (0, 0) without a MoveTo.
    EXPECT_EQ(draw(cs({4, 5, "rlineto"})), "L4.0,5.0");
    // Fixed-point operands keep their fractions.
    EXPECT_EQ(draw(cs({0.5, -1.25, "rmoveto"})), "M0.5,-1.25 Z");
}

TEST(Type2Charstring, FlexOperators)
{
    // flex1 whose offsets sum to dx = dy = 10: a tie counts as vertical.
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 1, 2, 2, 3, 3, 2, 2, 2, 2, 5, "flex1"})),
              "M0.0,0.0 C1.0,1.0 3.0,3.0 6.0,6.0 C8.0,8.0 10.0,10.0 0.0,15.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 1, 2, 2, 3, 3, 2, 1, 2, 1, 5, "flex1"})),
              "M0.0,0.0 C1.0,1.0 3.0,3.0 6.0,6.0 C8.0,7.0 10.0,8.0 15.0,0.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, 4, 5, 6, 7, "hflex"})),
              "M0.0,0.0 C1.0,0.0 3.0,3.0 7.0,3.0 C12.0,3.0 18.0,0.0 25.0,0.0 Z");
    // Too few operands draw nothing.
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, "hflex"})), "M0.0,0.0 Z");
}

TEST(Type2Charstring, ArithmeticAndStackOperators)
{
    EXPECT_EQ(draw(cs({"random", 0, "rmoveto"})), "M0.5,0.0 Z");
    const QString root = draw(cs({4, "sqrt", 0, "rmoveto"}));
    EXPECT_TRUE(root.startsWith("M2.0,") || root.startsWith("M1.9999999") || root.startsWith("M2.000000")) << root.toStdString();
    EXPECT_EQ(draw(cs({-4, "sqrt", 0, "rmoveto"})), "M0.0,0.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, -1, "index", "rlineto"})), "M0.0,0.0 L1.0,2.0 L4.0,5.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, 7, "index", "rlineto"})), "M0.0,0.0 L1.0,2.0 L4.0,2.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, 3, 1, "roll", 9, "rlineto"})), "M0.0,0.0 L3.0,1.0 L5.0,10.0 Z");
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, 3, 3, -1, "roll", 9, "rlineto"})), "M0.0,0.0 L2.0,3.0 L3.0,12.0 Z");
    EXPECT_EQ(draw(cs({7, 3, "put", 3, "get", 1, 0, "div", "rmoveto"})), "M7.0,0.0 Z");
    EXPECT_EQ(draw(cs({1, 2, 5, 6, "ifelse", 8, "exch", "rmoveto"})), "M8.0,1.0 Z");
    // Bytes 15 and 16 are reserved in CFF version 1: they only empty the stack.
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 1, 2, "vsindex", 3, 4, "rlineto", 5, 6, "blend", 7, 8, "rlineto"})),
              "M0.0,0.0 L3.0,4.0 L10.0,12.0 Z");
}

TEST(Type2Charstring, SubroutinesAreBiasedAndNestAtMostTenDeep)
{
    // Subroutine i moves by (i + 1, 0).
    auto movers = [](int count) {
        std::vector<QByteArray> subrs;
        for (int i = 0; i < count; ++i) subrs.push_back(cs({i + 1, 0, "rmoveto", "return"}));
        return subrs;
    };
    EXPECT_EQ(draw(cs({-107, "callsubr", "endchar"}), movers(100)), "M1.0,0.0 Z");
    EXPECT_EQ(draw(cs({-107, "callsubr", "endchar"}), movers(1240)), "M1025.0,0.0 Z");
    // Out of range: ignored.
    EXPECT_EQ(draw(cs({50, "callsubr", 3, 3, "rmoveto"}), movers(100)), "M3.0,3.0 Z");
    // An empty stack ends the current level.
    EXPECT_EQ(draw(cs({10, 20, "rmoveto", "callsubr", 5, "hlineto"}), movers(3)), "M10.0,20.0 Z");
    // No local subroutines: the call is skipped.
    EXPECT_EQ(draw(cs({-107, "callsubr", 2, 2, "rmoveto"})), "M2.0,2.0 Z");

    // Subroutine k calls k + 1; subroutine 10 draws.
    std::vector<QByteArray> chain;
    for (int k = 0; k < 10; ++k) chain.push_back(cs({k + 1 - 107, "callsubr", "return"}));
    chain.push_back(cs({1, 1, "rmoveto", "return"}));
    EXPECT_EQ(draw(cs({1 - 107, "callsubr", "endchar"}), chain), "M1.0,1.0 Z");
    EXPECT_EQ(failureOf([&] { draw(cs({0 - 107, "callsubr", "endchar"}), chain); }), "CFF subroutines too deep");

    // endchar inside a subroutine stops every level.
    EXPECT_EQ(draw(cs({-107, "callsubr", 9, 9, "rmoveto"}), {cs({1, 1, "rmoveto", "endchar"})}), "M1.0,1.0 Z");
}

TEST(Type2Charstring, MalformedCharstringsStopWithinBounds)
{
    // The argument stack holds at most 513 entries.
    QByteArray many;
    for (int i = 0; i < 600; ++i) many += cs({1});
    EXPECT_EQ(failureOf([&] { draw(many); }), "CFF charstring argument stack overflow");
    // Every subroutine calls the next thirty times: far too much work.
    std::vector<QByteArray> fan;
    for (int k = 0; k < 9; ++k) {
        QByteArray body;
        for (int j = 0; j < 30; ++j) body += cs({k + 1 - 107, "callsubr"});
        fan.push_back(body + cs({"return"}));
    }
    fan.push_back(cs({"return"}));
    EXPECT_EQ(failureOf([&] { draw(cs({-107, "callsubr"}), fan); }), "CFF charstring runs too long");
    // A charstring whose end lies beyond the file fails with the range error.
    const QByteArray bytes = cs({1, 2});
    const FontReader reader(bytes);
    Type2Charstring t(reader, nullptr, nullptr);
    EXPECT_EQ(failureOf([&] { t.run(0, 10, 0); }), "Read of 1 bytes at 2 is outside the font (2 bytes)");
}

TEST(Type2Charstring, BlendAddsScaledDeltasInCff2)
{
    // One region (start 0, peak 1, end 1) evaluated at 0.5: scalar 0.5.
    Bytes store;
    store.u16(1).u32(12).u16(1).u32(22);          // format, region list, one data
    store.u16(1).u16(1).i16(0).i16(16384).i16(16384); // region list at 12
    store.u16(0).u16(0).u16(1).u16(0);            // item variation data at 22
    const QByteArray storeBytes = store.data;
    const ItemVariationStore variations(FontReader(storeBytes), 0, {0.5});
    EXPECT_EQ(variations.regionCount(0), 1);
    EXPECT_EQ(variations.regionCount(1), 0);
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 100, 200, 10, 20, 2, "blend", "rlineto"}), {}, true, &variations),
              "M0.0,0.0 L105.0,210.0 Z");
    // At the default position every scalar is 0: the defaults stay.
    const ItemVariationStore atDefault(FontReader(storeBytes), 0);
    EXPECT_EQ(draw(cs({0, 0, "rmoveto", 100, 200, 10, 20, 2, "blend", "rlineto"}), {}, true, &atDefault),
              "M0.0,0.0 L100.0,200.0 Z");
}
