// Fills: \hfill and its kin, dot, rule, arrow and brace fills.  Inside an
// array cell they share the width the cell's columns leave free; this part
// turns every fill into concrete nodes of a given width.

#include "ivra_latex/src/layout/engine_p.h"

#include <cmath>

namespace ivra::latex {

namespace {

// Fills are looked for this deep in a cell; deeper material keeps its fills
// at their written width.
constexpr int kFillDepth = 200;

// Matches the whole command text with its backslash. The set is built on the first call and kept.
bool isFill(const QString &cmd)
{
    static const QSet<QString> kFills = {
        QStringLiteral("\\hfill"),         QStringLiteral("\\hfil"),          QStringLiteral("\\hfilll"),
        QStringLiteral("\\hss"),           QStringLiteral("\\rightarrowfill"), QStringLiteral("\\leftarrowfill"),
        QStringLiteral("\\dotfill"),       QStringLiteral("\\hrulefill"),     QStringLiteral("\\hdotsfor"),
        QStringLiteral("\\downbracefill"), QStringLiteral("\\upbracefill"),
    };
    return kFills.contains(cmd);
}

// Gives the node as a SpaceNode only when it is a space whose command is a fill. Null nodes,
// spaces without a command and ordinary spaces give null, so callers may pass a null pointer.
const SpaceNode *fillOf(const MathNode *node)
{
    const auto *s = node && node->nodeClass == NodeClass::space ? static_cast<const SpaceNode *>(node) : nullptr;
    return s && s->cmd && isFill(*s->cmd) ? s : nullptr;
}

// Takes the span of the fill it replaces, so what is drawn still points to the fill's source. No
// command is passed, and a command is what fillOf recognises a fill by.
NodePtr fixedSpace(SourceSpan span, double em)
{
    return std::make_shared<SpaceNode>(span, Dimension(em, LengthUnit::em), SpaceKind::fixed);
}

// Must descend into the same node classes, to the same depth, as filled. Otherwise the count and
// the fills really replaced would differ, and a width shared out by the count would not add up.
int countFills(const MathNode *node, int depth)
{
    if (!node || depth > kFillDepth)
        return 0;
    if (fillOf(node))
        return 1;
    switch (node->nodeClass) {
    case NodeClass::textGroup:
        return countFills(static_cast<const TextGroupNode *>(node)->body.get(), depth + 1);
    case NodeClass::color:
        return countFills(static_cast<const ColorNode *>(node)->body.get(), depth + 1);
    case NodeClass::font:
        return countFills(static_cast<const FontNode *>(node)->body.get(), depth + 1);
    case NodeClass::row: {
        int n = 0;
        for (const NodePtr &child : static_cast<const RowNode *>(node)->nodes)
            n += countFills(child.get(), depth + 1);
        return n;
    }
    // Fills inside other constructions, such as a fraction, are not counted, and filled leaves
    // them alone too.
    default:
        return 0;
    }
}

// The width x goes to each fill, not to all of them together: two fills with x = 1.5 ask for 3 em.
// The given tree is not changed; containers on the way are rebuilt and other nodes are shared with
// the result.
NodePtr filled(const NodePtr &node, double x, int depth)
{
    if (!node || depth > kFillDepth)
        return node;
    const SourceSpan span = node->span;
    if (const SpaceNode *fill = fillOf(node.get())) {
        const QString &cmd = *fill->cmd;
        if (cmd == QStringLiteral("\\dotfill") || cmd == QStringLiteral("\\hdotsfor")) {
            const double factor = cmd == QStringLiteral("\\hdotsfor") && fill->width ? fill->width->value : 1;
            // The space on each side of a dot. For \hdotsfor it grows with the factor, which is 1
            // when no width was given.
            const double a = cmd == QStringLiteral("\\hdotsfor") ? 1.5 / 18 * factor : 0.081;
            const double b = 2 * a + 0.278;
            // b is the room of one dot with its two spaces. Only whole dots are placed, and the
            // rest is split evenly between the ends: for \dotfill with x = 2, b is 0.44, so 4 dots
            // take 1.76 em and each side gets 0.12. A negative factor can make b zero or less,
            // hence the test before dividing. The cap bounds the list and keeps the conversion to
            // int in range.
            const int count = b > 0 && x > 0 ? int(std::min(std::floor(x / b), 10000.0)) : 0;
            const double side = (x - count * b) / 2;
            NodeList nodes{fixedSpace(span, side)};
            for (int i = 0; i < count; ++i) {
                nodes.append(fixedSpace(span, a));
                nodes.append(std::make_shared<SymbolNode>(span, QStringLiteral("."), AtomType::ord));
                nodes.append(fixedSpace(span, a));
            }
            nodes.append(fixedSpace(span, side));
            return std::make_shared<RowNode>(span, std::move(nodes));
        }
        if (cmd == QStringLiteral("\\downbracefill") || cmd == QStringLiteral("\\upbracefill")) {
            // Written as a negation so that a NaN width also ends as an empty space.
            if (!(x > 0))
                return fixedSpace(span, 0);
            // One brace stretched to the width (the pieces of TeX's brace
            // fills are glyphs no font here has).
            const bool down = cmd == QStringLiteral("\\downbracefill");
            return std::make_shared<BraceNode>(span, fixedSpace(span, x),
                                               down ? QStringLiteral("\u23DE") : QStringLiteral("\u23DF"), down);
        }
        if (cmd == QStringLiteral("\\rightarrowfill") || cmd == QStringLiteral("\\leftarrowfill")) {
            if (!(x > 0))
                return fixedSpace(span, 0);
            // The space handed to the arrow is 0.7 em narrower than x and stops at zero: x = 2
            // gives 1.3, x = 0.5 gives 0.
            return std::make_shared<ExtArrowNode>(
                span, cmd == QStringLiteral("\\rightarrowfill") ? QStringLiteral("\\xrightarrow") : QStringLiteral("\\xleftarrow"),
                fixedSpace(span, std::max(x - 0.7, 0.0)), nullptr);
        }
        if (cmd == QStringLiteral("\\hrulefill"))
            return std::make_shared<RuleNode>(span, Dimension(x, LengthUnit::em), Dimension(0.04, LengthUnit::em),
                                              Dimension(0, LengthUnit::em));
        // The remaining fills, \hfill, \hfil, \hfilll and \hss, all become the same plain space.
        // Their different strengths in TeX play no part, and a negative x is kept.
        return fixedSpace(span, x);
    }
    switch (node->nodeClass) {
    case NodeClass::row: {
        const auto &r = static_cast<const RowNode &>(*node);
        NodeList nodes;
        nodes.reserve(r.nodes.size());
        for (const NodePtr &child : r.nodes)
            nodes.append(filled(child, x, depth + 1));
        return std::make_shared<RowNode>(span, std::move(nodes), r.braced, false);
    }
    case NodeClass::textGroup: {
        const auto &t = static_cast<const TextGroupNode &>(*node);
        return std::make_shared<TextGroupNode>(span, filled(t.body, x, depth + 1), t.cmd);
    }
    case NodeClass::font: {
        const auto &f = static_cast<const FontNode &>(*node);
        return std::make_shared<FontNode>(span, f.font, filled(f.body, x, depth + 1));
    }
    case NodeClass::color: {
        const auto &c = static_cast<const ColorNode &>(*node);
        return std::make_shared<ColorNode>(span, c.color, filled(c.body, x, depth + 1));
    }
    default:
        return node;
    }
}

} // namespace

int Engine::_countFills(const NodePtr &node)
{
    return countFills(node.get(), 0);
}

NodePtr Engine::_withFills(const NodePtr &node, double x)
{
    return filled(node, x, 0);
}

Box Engine::_fillBox(const NodePtr &node, const LayoutContext &ctx)
{
    // A single fill becomes concrete nodes first, then takes the normal path through nodeBox.
    return nodeBox(_withFills(node, 2), ctx);
}

} // namespace ivra::latex
