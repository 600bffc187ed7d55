#pragma once

// Builders of small font structures for the font reader's tests.

#include "ivra_latex/src/font/reader.h"
#include "tex/test_util.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <ostream>
#include <initializer_list>
#include <utility>
#include <vector>

namespace ivra::latex::test {

// Big-endian byte writer.
class Bytes {
public:
    Bytes &u8(std::uint32_t v) { data.append(char(v & 0xFF)); return *this; }
    Bytes &u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes &i16(int v) { return u16(std::uint32_t(std::uint16_t(std::int16_t(v)))); }
    Bytes &u24(std::uint32_t v) { return u8(v >> 16).u16(v & 0xFFFF); }
    Bytes &u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Bytes &tag(const char *t) { data.append(t, 4); return *this; }
    Bytes &raw(const QByteArray &b) { data.append(b); return *this; }
    Bytes &raw(std::initializer_list<int> b)
    {
        for (int v : b) u8(std::uint32_t(v));
        return *this;
    }
    qsizetype size() const { return data.size(); }
    QByteArray data;
};

// An sfnt file (version 'OTTO' unless given) holding the tables in order.
inline QByteArray sfnt(const std::vector<std::pair<const char *, QByteArray>> &tables,
                       std::uint32_t version = 0x4F54544F)
{
    Bytes out;
    out.u32(version).u16(std::uint32_t(tables.size())).u16(0).u16(0).u16(0);
    std::uint32_t offset = 12 + 16 * std::uint32_t(tables.size());
    for (const auto &[tag, table] : tables) {
        out.tag(tag).u32(0).u32(offset).u32(std::uint32_t(table.size()));
        offset += std::uint32_t((table.size() + 3) & ~3);
    }
    for (const auto &table : tables) {
        out.raw(table.second);
        while (out.size() % 4) out.u8(0);
    }
    return out.data;
}

// A CFF INDEX (16-bit count, or 32-bit for CFF2) with 1-byte offsets when
// the data is short enough, else 4-byte offsets.
inline QByteArray cffIndex(const std::vector<QByteArray> &items, bool cff2 = false)
{
    Bytes out;
    if (cff2) out.u32(std::uint32_t(items.size()));
    else out.u16(std::uint32_t(items.size()));
    if (items.empty()) return out.data;
    qsizetype total = 0;
    for (const QByteArray &item : items) total += item.size();
    const int offSize = total + 1 < 256 ? 1 : 4;
    out.u8(std::uint32_t(offSize));
    std::uint32_t offset = 1;
    auto put = [&](std::uint32_t v) { offSize == 1 ? out.u8(v) : out.u32(v); };
    put(offset);
    for (const QByteArray &item : items) {
        offset += std::uint32_t(item.size());
        put(offset);
    }
    for (const QByteArray &item : items) out.raw(item);
    return out.data;
}

// A charstring number operand in the 5-byte 16.16 form or the short forms.
inline QByteArray csNumber(int v)
{
    Bytes out;
    if (v >= -107 && v <= 107) {
        out.u8(std::uint32_t(v + 139));
    } else {
        out.u8(28).i16(v);
    }
    return out.data;
}

// Concatenates operands (numbers) and raw operator bytes: numbers are given
// as {n, ...} via csNumber by the caller; this helper only joins.
inline QByteArray join(std::initializer_list<QByteArray> parts)
{
    QByteArray out;
    for (const QByteArray &p : parts) out += p;
    return out;
}

// The message of the FontFormatException the action throws, or
// "(no failure)".
inline QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const FontFormatException &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace ivra::latex::test
