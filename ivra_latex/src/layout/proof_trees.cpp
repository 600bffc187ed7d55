// bussproofs proof trees: each inference step sets its premises side by
// side on the far side of a rule (solid, dashed or dotted; single, double
// or none) from its conclusion, with optional labels beside the rule.
//
// A step's layout keeps its premises as subtrees with an offset of their
// own, so moving a subtree costs nothing however large it is; the parts are
// placed once, when the whole tree is flattened into items.

#include "ivra_latex/src/layout/diagram_geometry.h"
#include "ivra_latex/src/layout/engine_p.h"

#include <algorithm>
#include <variant>

namespace ivra::latex {

namespace {

// Lengths in the local em.
constexpr double kPremiseGap = 1.4454;
// How far a rule reaches past the conclusion on each side; it is also counted in the conclusion's
// extents.
constexpr double kOverhang = 0.4;
constexpr double kRuleThickness = 0.04;
constexpr double kRuleSpace = 0.2;
constexpr double kDoubleRuleStep = 0.2;
// Room kept between premises and conclusion when no rule is drawn.
constexpr double kNoRuleHeight = 0.1;
constexpr double kLabelSpace = 0.3;
// A period is one dash or dot plus the gap after it.
constexpr double kDash = 0.3983, kDashPeriod = 0.7966;
constexpr double kDot = 0.08, kDotPeriod = 0.4;
// Steps nested in one another that are laid out; deeper premises (only a
// tree built by hand gets there, the parser stops far sooner) are left out.
constexpr int kMaxProofDepth = 256;

// x is the left edge and y the baseline, relative to the origin of the step that owns the box.
struct ProofBox {
    Box box;
    double x = 0, y = 0;
};

// y is the top edge of the line; the thickness extends downwards from it.
struct ProofRuleLine {
    double left = 0, right = 0, y = 0;
    DiagramLine line = DiagramLine::solid;
    double thickness = 0;
};

using ProofPart = std::variant<ProofBox, ProofRuleLine>;

// The laid-out subtree of one step.  Its premises are subtrees moved by
// their own offsets; `dx` and `dy` move the whole subtree.
struct ProofLayout {
    std::vector<std::shared_ptr<ProofLayout>> premises;
    // The conclusion, the rule lines and the labels, in drawing order.
    std::vector<ProofPart> own;
    // The horizontal extents below already include dx, while height and depth are measured from
    // the subtree's own baseline and leave out dy.
    double dx = 0, dy = 0;
    double left = 0, right = 0, height = 0, depth = 0;
    // The conclusion's extents include the overhang but not the labels. centre is the x a lone
    // premise and its conclusion are aligned on.
    double conclusionLeft = 0, conclusionRight = 0, centre = 0, conclusionHeight = 0;

    // The extents must move together with dx, because the enclosing step reads them; the parts
    // keep their local positions.
    void shift(double by)
    {
        dx += by;
        left += by;
        right += by;
        conclusionLeft += by;
        conclusionRight += by;
        centre += by;
    }
};

using ProofLayoutPtr = std::shared_ptr<ProofLayout>;

// Places trees left to right with the premise gap between their extents.
void sideBySide(const std::vector<ProofLayoutPtr> &trees, double e)
{
    // With e = 1, trees spanning -0.4 to 1.4 and -0.4 to 2.4 are moved by 0.4 and 3.6454, so they
    // span 0 to 1.8 and 3.2454 to 6.0454.
    double x = 0;
    for (const ProofLayoutPtr &t : trees) {
        t->shift(x - t->left);
        x = t->right + kPremiseGap * e;
    }
}

// Points into the tree's own list, so the tree must stay alive and unchanged while these are used.
struct Placed {
    const ProofPart *part;
    double dx, dy;
};

// Every part in drawing order (premises before the step that uses them),
// with the offset it is drawn at.
void flatten(const ProofLayout &tree, double dx, double dy, std::vector<Placed> &out)
{
    dx += tree.dx;
    dy += tree.dy;
    for (const ProofLayoutPtr &p : tree.premises)
        flatten(*p, dx, dy, out);
    for (const ProofPart &part : tree.own)
        out.push_back({&part, dx, dy});
}

} // namespace

class ProofTreeBuilder {
public:
    ProofTreeBuilder(Engine &engine, const LayoutContext &ctx, bool rootAtTop)
        : m_engine(engine), m_ctx(ctx), m_rootAtTop(rootAtTop), m_e(ctx.scale())
    {
    }

    ProofLayoutPtr step(const ProofStep &step, int depth = 0);

private:
    Engine &m_engine;
    const LayoutContext &m_ctx;
    bool m_rootAtTop;
    double m_e;
};

// Lays out the premises first, since the place of the conclusion and the rule follows from their
// extents. In the result the conclusion's baseline is y = 0, and the premises are moved away from
// it through their dy.
ProofLayoutPtr ProofTreeBuilder::step(const ProofStep &step, int depth)
{
    const double e = m_e;
    Box c = m_engine.nodeBox(step.conclusion, m_ctx);
    // The alignment axis, measured from the conclusion's left edge: its middle, or the seam after
    // the part set before it.
    double a = c.width / 2;
    if (step.before) {
        const Box p = m_engine.nodeBox(step.before, m_ctx);
        a = p.width;
        c = Box::hbox({p, c});
    }

    auto tree = std::make_shared<ProofLayout>();
    // A leaf has no rule. A step at the depth limit is treated the same way, so its premises, rule
    // and labels are dropped and the recursion ends.
    if (step.premises.isEmpty() || depth >= kMaxProofDepth) {
        tree->left = tree->conclusionLeft = -kOverhang * e;
        tree->right = tree->conclusionRight = c.width + kOverhang * e;
        tree->height = tree->conclusionHeight = c.height;
        tree->depth = c.depth;
        tree->centre = a;
        tree->own.push_back(ProofBox{std::move(c), 0, 0});
        return tree;
    }

    for (const ProofStep &premise : step.premises)
        tree->premises.push_back(this->step(premise, depth + 1));
    sideBySide(tree->premises, e);
    const ProofLayout &first = *tree->premises.front();
    const ProofLayout &last = *tree->premises.back();
    const double ce = first.conclusionLeft;
    const double cf = last.conclusionRight;
    // The left edge of the conclusion. A lone premise shares its axis with it; several premises
    // have it centred under their conclusions, so ce = 0, cf = 6.0454 and width 2 give 3.0227 - 1
    // = 2.0227.
    const double g = tree->premises.size() == 1 ? first.centre - a : (ce + cf) / 2 - c.width / 2;

    const double t = Engine::_thick(kRuleThickness * e);
    // The rule covers the premises' conclusions and this conclusion with its overhang. Wider
    // material further up a premise does not lengthen it.
    const double e1 = std::min(ce, g - kOverhang * e);
    const double f1 = std::max(cf, g + c.width + kOverhang * e);
    // Height of the rule block; for a double rule, the step to the second line plus that line's
    // thickness.
    const double o = step.rule == ProofRule::single       ? t
                     : step.rule == ProofRule::doubleRule ? t + kDoubleRuleStep * e
                                                          : kNoRuleHeight * e;

    // shiftT is how far the premises move up from the conclusion's baseline, and u is the top of
    // the rule relative to it.
    double shiftT = 0;
    double u = 0;
    if (!m_rootAtTop) {
        double dmax = 0;
        for (const ProofLayoutPtr &p : tree->premises)
            dmax = std::max(dmax, p->depth);
        // With e = 1, dmax = 0.2, o = 0.04 and a conclusion 0.7 high, shiftT is 1.34 and u is
        // -0.94, which leaves 0.2 clear on both sides of the rule.
        shiftT = dmax + kRuleSpace * e + o + kRuleSpace * e + c.height;
        u = dmax + kRuleSpace * e - shiftT;
    } else {
        double hmax = 0;
        for (const ProofLayoutPtr &p : tree->premises)
            hmax = std::max(hmax, p->conclusionHeight);
        // With the root on top the premises go below, so shiftT is negative. The height of their
        // conclusions is what faces the rule here.
        u = c.depth + kRuleSpace * e;
        shiftT = -(u + o + kRuleSpace * e + hmax);
    }
    for (const ProofLayoutPtr &p : tree->premises)
        p->dy -= shiftT;

    // Taken before c is moved into the list, as the extents below still need them.
    const double conclusionHeight = c.height, conclusionDepth = c.depth, conclusionWidth = c.width;
    tree->own.push_back(ProofBox{std::move(c), g, 0});
    if (step.rule == ProofRule::single) {
        tree->own.push_back(ProofRuleLine{e1, f1, u, step.line, t});
    } else if (step.rule == ProofRule::doubleRule) {
        tree->own.push_back(ProofRuleLine{e1, f1, u, step.line, t});
        tree->own.push_back(ProofRuleLine{e1, f1, u + kDoubleRuleStep * e, step.line, t});
    }

    // sideBySide keeps the order, so the outer edges belong to the first and last premise.
    double left = std::min(first.left, e1);
    double right = std::max(last.right, f1);
    // Centres a label on the rule block: u = -0.94, o = 0.04, height 0.7 and depth 0.2 give -0.67,
    // so the label spans -1.37 to -0.47 around -0.92.
    const auto labelY = [&](const Box &l) { return u + o / 2 + (l.height - l.depth) / 2; };
    if (step.right) {
        Box l = m_engine.nodeBox(step.right, m_ctx);
        const double x = f1 + kLabelSpace * e;
        right = std::max(right, x + l.width);
        const double y = labelY(l);
        tree->own.push_back(ProofBox{std::move(l), x, y});
    }
    if (step.left) {
        Box l = m_engine.nodeBox(step.left, m_ctx);
        const double x = e1 - kLabelSpace * e - l.width;
        left = std::min(left, x);
        const double y = labelY(l);
        tree->own.push_back(ProofBox{std::move(l), x, y});
    }

    double height = shiftT;
    for (const ProofLayoutPtr &p : tree->premises)
        height = std::max(height, p->height + shiftT);
    tree->left = left;
    tree->right = right;
    tree->height = height;
    tree->depth = conclusionDepth;
    // Labels widen left and right, which keeps neighbouring trees clear of them, but not these
    // extents, so the next rule does not stretch over them.
    tree->conclusionLeft = g - kOverhang * e;
    tree->conclusionRight = g + conclusionWidth + kOverhang * e;
    tree->centre = g + a;
    tree->conclusionHeight = conclusionHeight;
    return tree;
}

// Builds each root, sets the roots side by side on one baseline, then flattens them and measures
// the real extents before placing items, because minX must be known first.
Box Engine::_proofTree(const NodePtr &node, const ProofTreeNode &n, const LayoutContext &outer)
{
    const LayoutContext ctx = outer.withStyle(MathStyle::text, false);
    if (n.roots.isEmpty())
        return {};
    const double e = ctx.scale();
    ProofTreeBuilder builder(*this, ctx, n.rootAtTop);
    std::vector<ProofLayoutPtr> trees;
    for (const ProofStep &root : n.roots)
        trees.push_back(builder.step(root));
    sideBySide(trees, e);

    std::vector<Placed> parts;
    for (const ProofLayoutPtr &t : trees)
        flatten(*t, 0, 0, parts);

    // Starting top and bottom at 0 keeps the baseline inside the box, so height and depth are not
    // negative.
    double minX = trees.front()->left, maxX = trees.back()->right, top = 0, bottom = 0;
    for (const Placed &p : parts) {
        if (const auto *b = std::get_if<ProofBox>(p.part)) {
            const double x = b->x + p.dx, y = b->y + p.dy;
            top = std::min(top, y - b->box.height);
            bottom = std::max(bottom, y + b->box.depth);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x + b->box.width);
        } else {
            const auto &r = std::get<ProofRuleLine>(*p.part);
            const double y = r.y + p.dy;
            top = std::min(top, y);
            bottom = std::max(bottom, y + r.thickness);
            minX = std::min(minX, r.left + p.dx);
            maxX = std::max(maxX, r.right + p.dx);
        }
    }

    const ItemInfo ruleInfo = info(node);
    Box out;
    for (const Placed &p : parts) {
        if (const auto *b = std::get_if<ProofBox>(p.part)) {
            out.items.append(b->box.itemsAt(b->x + p.dx - minX, b->y + p.dy));
            continue;
        }
        const auto &r = std::get<ProofRuleLine>(*p.part);
        const double left = r.left + p.dx - minX, right = r.right + p.dx - minX, y = r.y + p.dy;
        if (r.line == DiagramLine::solid) {
            if (m_budget.spend(1))
                out.items.append(DisplayItem(RectItem{left, y, right - left, r.thickness}, ruleInfo, ctx.color));
            continue;
        }
        const bool dotted = r.line == DiagramLine::dotted;
        // A stroke is centred on its path. Dashes run along the middle of the line, while dots,
        // which have their own diameter, rest on its lower edge.
        const double yy = dotted ? y + r.thickness - kDot * e / 2 : y + r.thickness / 2;
        const double dash = (dotted ? kDot : kDash) * e;
        const double gap = (dotted ? kDotPeriod : kDashPeriod) * e - dash;
        // Starting half a gap in leaves space before the first mark: for dots at e = 1 the gap is
        // 0.32 and the start is 0.16.
        std::vector<PathCommand> commands = diagram::dashed({{left + gap / 2, yy}, {right, yy}}, dash, gap);
        // The line is charged by its number of dashes or dots and is left out whole when the
        // budget refuses.
        if (commands.empty() || !m_budget.spend(diagram::subpaths(commands)))
            continue;
        PathItem path;
        path.commands = std::move(commands);
        path.strokeWidth = dotted ? kDot * e : r.thickness;
        out.items.append(DisplayItem(std::move(path), ruleInfo, ctx.color));
    }
    out.width = maxX - minX;
    out.height = -top;
    out.depth = bottom;
    return out.decorate(ctx.color);
}

} // namespace ivra::latex
