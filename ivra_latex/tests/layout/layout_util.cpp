/*
 * Makes box dumps readable by putting characters in place of glyph ids of the main font. A reverse
 * map from glyph to character is built once, on first use, and namedDump rewrites the dump text
 * through it.
 */
#include "layout/layout_util.h"

#include <QHash>
#include <QRegularExpression>

namespace ivra::latex::test {

namespace {

// Glyph id -> character, for the characters that tests name.
const QHash<int, QString> &glyphNames()
{
    static const QHash<int, QString> names = [] {
        QHash<int, QString> m;
        const MathFont &f = MathFont::latinModern();
        const auto add = [&](char32_t c) {
            const int g = f.glyph(c);
            // Glyph 0 means the font lacks the character. When several characters share a glyph
            // the first one added wins, so the order of the ranges below matters.
            if (g && !m.contains(g))
                m.insert(g, QString::fromUcs4(&c, 1));
        };
        for (char32_t c = 0x20; c < 0x7F; ++c)
            add(c);
        for (char32_t c = 0x391; c <= 0x3C9; ++c)
            add(c);
        for (char32_t c = 0x2190; c <= 0x22FF; ++c)
            add(c);
        for (char32_t c = 0x1D400; c <= 0x1D7FF; ++c)
            add(c);
        for (char32_t c : {0x210E, 0x211D, 0x212C, 0x2128, 0x27E8, 0x27E9, 0x2016, 0x23AA})
            add(c);
        return m;
    }();
    return names;
}

} // namespace

QString namedDump(const Box &box)
{
    QString out = box.dump();
    static const QRegularExpression re(QStringLiteral("glyph LM#(\\d+)"));
    QString result;
    qsizetype last = 0;
    auto it = re.globalMatch(out);
    while (it.hasNext()) {
        const auto m = it.next();
        result += out.mid(last, m.capturedStart() - last);
        const int g = m.captured(1).toInt();
        const QString name = glyphNames().value(g);
        // A glyph outside the map keeps its number, so the dump loses nothing.
        result += name.isEmpty() ? m.captured(0) : QStringLiteral("glyph '%1'").arg(name);
        last = m.capturedEnd();
    }
    result += out.mid(last);
    return result;
}

} // namespace ivra::latex::test
