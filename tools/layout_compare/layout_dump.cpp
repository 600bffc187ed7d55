// Reads formulas, one per line, from standard input and prints everything
// their layouts hold at full precision: the box, every item with its info
// (node id, span, classes, link, island, colour), equation numbers and
// diagnostics.  Each formula is laid out in text and display style.  A
// change meant to keep every box (speed work) is checked by comparing the
// output before and after it byte for byte; dump_inputs.py prints the
// formulas to feed it.

#include "ivra_latex/src/font/math_font.h"
#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/tests/layout/metric_shaper.h"

#include <QString>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

using namespace ivra::latex;

namespace {

// Lays out each input line twice, in text style and then in display style, and gathers each layout
// into one string that is written in a single call. dumpBox prints a box's measures and passes its
// items to dumpItem, which prints one line per item and comes back to itself through dumpItems for
// nested ones, so indentation shows the nesting. Measures go through n, whose 17 significant
// digits are enough to tell any two different finite doubles apart; with fewer, a tiny shift could
// vanish from the comparison. One shaper serves the whole run.
QString n(double v)
{
    return QString::number(v, 'g', 17);
}

// Writes a command as its letter and coordinates, control points before the end point. The last
// branch takes whatever is none of the four types above it and prints a bare Z, so a new command
// type with coordinates needs a branch of its own.
QString commandOf(const PathCommand &c)
{
    return std::visit(
        [](const auto &k) -> QString {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, MoveTo>)
                return QStringLiteral("M %1 %2").arg(n(k.x), n(k.y));
            else if constexpr (std::is_same_v<T, LineTo>)
                return QStringLiteral("L %1 %2").arg(n(k.x), n(k.y));
            else if constexpr (std::is_same_v<T, QuadTo>)
                return QStringLiteral("Q %1 %2 %3 %4").arg(n(k.x1), n(k.y1), n(k.x), n(k.y));
            else if constexpr (std::is_same_v<T, CubicTo>)
                return QStringLiteral("C %1 %2 %3 %4 %5 %6").arg(n(k.x1), n(k.y1), n(k.x2), n(k.y2), n(k.x), n(k.y));
            else
                return QStringLiteral("Z");
        },
        c);
}

// Declared ahead because dumpItems and dumpItem call each other.
void dumpItem(QString &out, const DisplayItem &item, int depth);

void dumpItems(QString &out, const std::vector<DisplayItem> &items, int depth)
{
    for (const DisplayItem &i : items)
        dumpItem(out, i, depth);
}

void dumpItem(QString &out, const DisplayItem &item, int depth)
{
    out += QString(depth * 2, QLatin1Char(' '));
    std::visit(
        [&](const auto &k) {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, GlyphItem>) {
                // Fonts are recognised by address: the item's pointer is compared with the two
                // built-in fonts, and any other font prints as "other".
                out += QStringLiteral("glyph %1 #%2 %3 %4 size %5 m%6 f%7")
                           .arg(k.font == &MathFont::latinModern() ? QStringLiteral("LM") : k.font == &MathFont::stixTwo() ? QStringLiteral("STIX") : QStringLiteral("other"))
                           .arg(k.glyph)
                           .arg(n(k.x), n(k.y), n(k.size))
                           .arg(int(k.mirrorable))
                           .arg(int(k.flip));
            } else if constexpr (std::is_same_v<T, TextItem>) {
                // The direction has three states: -1 when the item states none, otherwise 0 or 1.
                out += QStringLiteral("text \"%1\" %2 %3 %4 size %5 width %6 r%7 rtl%8")
                           .arg(k.text, k.font.toString(), n(k.x), n(k.y), n(k.size), n(k.width))
                           .arg(int(k.reflected))
                           .arg(k.rtl ? int(*k.rtl) : -1);
            } else if constexpr (std::is_same_v<T, PathItem>) {
                // A path without a stroke width prints "-", which keeps it distinct from one whose
                // width is 0.
                out += QStringLiteral("path fill%1 stroke %2:").arg(int(k.fill)).arg(k.strokeWidth ? n(*k.strokeWidth) : QStringLiteral("-"));
                for (const PathCommand &c : k.commands)
                    out += QLatin1Char(' ') + commandOf(c);
            } else if constexpr (std::is_same_v<T, LineItem>) {
                out += QStringLiteral("line %1 %2 %3 %4 t %5 d%6")
                           .arg(n(k.x1), n(k.y1), n(k.x2), n(k.y2), n(k.thickness))
                           .arg(int(k.dashed));
            } else if constexpr (std::is_same_v<T, RectItem>) {
                out += QStringLiteral("rect %1 %2 %3 %4").arg(n(k.x), n(k.y), n(k.width), n(k.height));
            } else if constexpr (std::is_same_v<T, ImageItem>) {
                out += QStringLiteral("image \"%1\" \"%2\" %3 %4 %5 %6 r%7")
                           .arg(k.src, k.alt, n(k.x), n(k.y), n(k.width), n(k.height))
                           .arg(int(k.reflected));
            } else {
                // Only the group's position goes here. Its children wait until the fields common
                // to all kinds have finished this line.
                out += QStringLiteral("group %1 %2").arg(n(k.x), n(k.y));
            }
        },
        item.kind);
    // Padded to eight hex digits so that leading zeros stay visible: 0xff prints as 000000ff.
    if (item.color)
        out += QStringLiteral(" color %1").arg(item.color->argb, 8, 16, QLatin1Char('0'));
    const ItemInfo &info = item.info;
    if (info.span)
        out += QLatin1Char(' ') + info.span->toString();
    // The optional fields from here on appear only when set, each behind its own word and in a
    // fixed order, so a field that comes or goes shows up as a difference in one line.
    if (const std::optional<QString> id = info.nodeId())
        out += QStringLiteral(" id ") + *id;
    if (!info.classes.isEmpty())
        out += QStringLiteral(" classes ") + info.classes.join(QLatin1Char(','));
    if (info.link)
        out += QStringLiteral(" link ") + *info.link;
    if (info.island)
        out += QStringLiteral(" island %1").arg(*info.island);
    out += QLatin1Char('\n');
    // The pointer g is null for every kind but a composite, and a composite may itself have null
    // items; in both cases nothing is nested below the line.
    if (const auto *g = item.as<CompositeItem>(); g && g->items)
        dumpItems(out, *g->items, depth + 1);
}

// Puts the item count in the header, then prints the items one level deeper than the box. The arg
// calls bind to the literal alone, not to the indentation joined in front of it.
void dumpBox(QString &out, const Box &b, int depth)
{
    out += QString(depth * 2, QLatin1Char(' '))
           + QStringLiteral("box %1 %2 %3 italic %4 accent %5, %6 items\n")
                 .arg(n(b.width), n(b.height), n(b.depth), n(b.italic), n(b.accentShift))
                 .arg(b.items.size());
    for (const DisplayItem &i : b.items)
        dumpItem(out, i, depth + 1);
}

} // namespace

int main()
{
    auto shaper = std::make_shared<test::MetricShaper>();
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString latex = QString::fromStdString(line);
        for (const bool display : {false, true}) {
            // The style is passed on in two places, in the parse options here and in displayMode
            // below.
            const ParseResult r = parseLatex(latex, extensions::withPackageEmulations(display ? ParseOptions::display() : ParseOptions()));
            LayoutOptions options;
            options.displayMode = display;
            const auto layout = prepareFormula(r, options, shaper).layoutAt(std::nullopt);
            // Both strings go into a single arg call, which fills the markers in one pass. A
            // formula may hold '%', and with chained calls a "%2" inside it would be taken for a
            // marker.
            QString out = QStringLiteral("== %1 %2\n")
                              .arg(latex, display ? QStringLiteral("display") : QStringLiteral("text"));
            dumpBox(out, layout->box, 0);
            for (const EquationNumber &e : layout->numbers) {
                // A number's box is printed at depth 1, so that it sits under its "number" line
                // rather than beside the main box.
                out += QStringLiteral("number left%1 y %2\n").arg(int(e.left)).arg(n(e.y));
                dumpBox(out, e.box, 1);
            }
            if (layout->rightToLeft)
                out += QStringLiteral("right to left\n");
            for (const Diagnostic &d : layout->diagnostics)
                out += d.toString() + QLatin1Char('\n');
            // The temporary byte array lives until the end of this statement, so the pointer stays
            // valid throughout the call.
            std::fputs(out.toUtf8().constData(), stdout);
        }
    }
    return 0;
}
