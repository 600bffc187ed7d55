// Fractions and radicals (TeX's rules 15 and 11), scripts (rule 18), big and
// named operators with their limits (rules 13 and 13a), all with the MATH
// constants of the main font in place of TeX's font parameters.

#include "ivra_latex/src/layout/alphabets.h"
#include "ivra_latex/src/layout/engine_p.h"

#include <cmath>

namespace ivra::latex {

namespace {

// Sets fractions, roots, scripts and operators in the same way: the parts are laid out as boxes,
// shifts are worked out from the font's constants, and the boxes are joined at those offsets,
// where a negative offset lies above the baseline. Scripts branch on their base: an operator that
// takes limits has them stacked over and under it, a brace gets its label, and the rest gets
// scripts at the side. Fractions come in with parts laid out on the spot or already broken to a
// width, and both ways end in the same stacking. Rules and scaled outlines are charged to the item
// budget before they are added, and a refusal leaves out the drawing but not its room.
MathStyle scriptStyleOf(MathStyle style)
{
    return style == MathStyle::display || style == MathStyle::text ? MathStyle::script : MathStyle::scriptScript;
}

bool isPrimeSymbol(const MathNode *node)
{
    // Both the command and the text have to match, so a prime character without one of these
    // commands does not count, nor does an apostrophe whose text has been replaced.
    const auto *s = node && node->nodeClass == NodeClass::symbol ? static_cast<const SymbolNode *>(node) : nullptr;
    return s && s->cmd && (*s->cmd == QStringLiteral("'") || *s->cmd == QStringLiteral("\\prime")) &&
           s->text == QStringLiteral("\u2032");
}

} // namespace

LayoutContext Engine::_upper(const LayoutContext &ctx)
{
    // The cramped flag is passed on as it is; just the style gets smaller, down to scriptScript,
    // which maps to itself.
    return ctx.withStyle(scriptStyleOf(ctx.style), ctx.cramped);
}

Box Engine::_baseBox(const NodePtr &node, const LayoutContext &ctx)
{
    // A symbol keeps its italic correction and top-accent point: scripts
    // and accents place themselves by them, so no italic kern is added.
    if (const auto *s = nodeAs<SymbolNode>(node); s && !ctx.textMode) {
        // This path goes to _symbol without nodeBox, so it takes its own guard on the nesting
        // depth. Beyond the limit the node is reported and gives an empty box.
        DepthGuard guard(*this);
        if (!guard.ok()) {
            tooDeep(*node);
            return {};
        }
        return _symbol(node, ctx);
    }
    return nodeBox(node, ctx);
}

// ---------------------------------------------------------------- fractions

Engine::FracContexts Engine::_fracContexts(const FracNode &f, const LayoutContext &outer)
{
    // A style set on the fraction itself replaces the outer one and clears the cramped flag. The
    // contexts of both parts are derived from the result, not from outer.
    FracContexts out{f.style ? outer.withStyle(*f.style, false) : outer, {}, {}};
    const LayoutContext &ctx = out.fraction;
    // Both parts of a continued fraction stay in display style, so nested levels do not shrink.
    // The denominator is cramped in any case.
    if (f.continued) {
        out.numerator = ctx.withStyle(MathStyle::display, ctx.cramped);
        out.denominator = ctx.withStyle(MathStyle::display, true);
    } else {
        out.numerator = ctx.numerator();
        out.denominator = ctx.denominator();
    }
    return out;
}

Box Engine::_frac(const NodePtr &node, const FracNode &f, const LayoutContext &outer, std::optional<Box> numerator,
                  std::optional<Box> denominator)
{
    const FracContexts contexts = _fracContexts(f, outer);
    const LayoutContext &ctx = contexts.fraction;
    const LayoutContext &numCtx = contexts.numerator;
    const LayoutContext &denCtx = contexts.denominator;
    // A box passed in is used in place of laying out the part again. It must have been built in
    // the contexts that _fracContexts gives for the same outer context, as _fracFit does.
    Box num = numerator ? std::move(*numerator) : nodeBox(f.num, numCtx);
    Box den = denominator ? std::move(*denominator) : nodeBox(f.den, denCtx);
    if (f.continued) {
        // The least depth is 0.3 and the least height 0.7 of the scale, so numerators without tall
        // letters or descenders take the same room as those with them.
        const double ns = numCtx.scale();
        num = num.withSize(nanMax(num.depth, 0.3 * ns), nanMax(num.height, 0.7 * ns));
    }
    return _fracStack(node, f, ctx, num, den);
}

Box Engine::_fracFit(const NodePtr &node, const FracNode &f, const LayoutContext &ctx, double width)
{
    const FracContexts contexts = _fracContexts(f, ctx);
    // The room of the two null delimiters is not the parts' to take.
    const double room = width - 0.24 * contexts.fraction.scale();
    Box num = _brokenCentred(f.num, contexts.numerator, room);
    Box den = _brokenCentred(f.den, contexts.denominator, room);
    return _frac(node, f, ctx, std::move(num), std::move(den));
}

Box Engine::_brokenCentred(const NodePtr &node, const LayoutContext &ctx, double width)
{
    Box whole = nodeBox(node, ctx);
    // A null node leaves here as well, so the code below can rely on having one.
    if (whole.width <= width || !node)
        return whole;
    NodeList material;
    // A row is opened so that the breaks between its children can be used; another node goes in as
    // the sole element.
    if (const auto *r = nodeAs<RowNode>(node))
        material = r->nodes;
    else
        material.append(node);

    std::vector<Piece> pieces;
    {
        // The material is cut at its break opportunities as at the top of
        // a paragraph; the fields are restored when an exception passes too.
        struct Restore {
            Engine &e;
            bool breaking;
            int rowDepth;
            WordItems *words;
            // Runs at the end of the enclosing block, right after _rowPieces, so _chunks and
            // _breakLines already see the caller's values.
            ~Restore()
            {
                e.breaking = breaking;
                e.rowDepth = rowDepth;
                e.paragraphWords = words;
            }
        } restore{*this, breaking, rowDepth, paragraphWords};
        breaking = true;
        rowDepth = 0;
        // The lines here are joined from the chunks' boxes: the words keep
        // their items.
        paragraphWords = nullptr;
        _rowPieces(material, ctx, pieces);
    }
    std::vector<Box> lines = _breakLines(_chunks(pieces, LineBreaking::display), ctx, width);
    // Without a usable break the unbroken box is returned, even though it is wider than asked.
    if (lines.size() <= 1)
        return whole;

    double widest = 0;
    for (const Box &line : lines)
        widest = nanMax(widest, line.width);
    // The last line keeps the baseline; each line sits above the next.
    const double s = ctx.scale();
    std::vector<double> y(lines.size(), 0);
    // Goes upwards from the last line, which stays at 0. At scale 1, lines of height 0.7 and depth
    // 0.2 need 1.0 with the 0.1 of clearance, so 1.2 wins and three lines lie at -2.4, -1.2 and 0.
    // The early return above guarantees two lines or more, so size() - 1 cannot wrap around.
    for (size_t i = lines.size() - 1; i-- > 0;)
        y[i] = y[i + 1] - std::max(1.2 * s, lines[i + 1].height + lines[i].depth + 0.1);
    std::vector<BoxEntry> entries;
    entries.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // The width has to be read before the line is moved into its entry on the next line.
        const double x = (widest - lines[i].width) / 2;
        entries.push_back(BoxEntry{std::move(lines[i]), y[i], x});
    }
    return Box::vbox(std::move(entries), widest);
}

Box Engine::_fracStack(const NodePtr &node, const FracNode &f, const LayoutContext &ctx, const Box &num,
                       const Box &den)
{
    const bool display = ctx.style == MathStyle::display;
    const double a = ctx.c(MathConstant::axisHeight);
    double theta = 0;
    // A thickness given by the fraction wins over the font's. One of zero draws no rule but still
    // keeps the shifts of a fraction with a bar.
    if (f.hasBar)
        theta = f.bar ? ctx.length(*f.bar) : ctx.c(MathConstant::fractionRuleThickness);
    // Written as a negation so that NaN ends up as 0 too.
    if (!(theta > 0))
        theta = 0;
    double u = 0, v = 0;
    if (!f.hasBar) {
        u = ctx.c(display ? MathConstant::stackTopDisplayStyleShiftUp : MathConstant::stackTopShiftUp);
        v = ctx.c(display ? MathConstant::stackBottomDisplayStyleShiftDown : MathConstant::stackBottomShiftDown);
        const double g = ctx.c(display ? MathConstant::stackDisplayStyleGapMin : MathConstant::stackGapMin);
        // Distance from the bottom of the numerator to the top of the denominator. With u = v =
        // 0.7, a numerator depth of 0.2 and a denominator height of 0.7 it is 0.5; if g is 0.6,
        // both parts move away by 0.05.
        const double clearance = (u - num.depth) - (den.height - v);
        if (clearance < g) {
            u += (g - clearance) / 2;
            v += (g - clearance) / 2;
        }
    } else {
        u = ctx.c(display ? MathConstant::fractionNumeratorDisplayStyleShiftUp
                          : MathConstant::fractionNumeratorShiftUp);
        v = ctx.c(display ? MathConstant::fractionDenominatorDisplayStyleShiftDown
                          : MathConstant::fractionDenominatorShiftDown);
        const double gn = ctx.c(display ? MathConstant::fractionNumDisplayStyleGapMin
                                        : MathConstant::fractionNumeratorGapMin);
        const double gd = ctx.c(display ? MathConstant::fractionDenomDisplayStyleGapMin
                                        : MathConstant::fractionDenominatorGapMin);
        // The rule reaches theta / 2 to both sides of the axis, and the gaps count from its edges.
        // With the axis at 0.25, theta 0.04, gaps of 0.05, a numerator depth of 0.2 and a
        // denominator height of 0.7, u and v both have to be at least 0.52.
        u = nanMax(u, a + theta / 2 + gn + num.depth);
        v = nanMax(v, den.height + gd - a + theta / 2);
    }
    const double w = nanMax(num.width, den.width);
    double numX = (w - num.width) / 2;
    // The alignment moves the numerator alone; the denominator stays centred.
    if (f.align == QStringLiteral("l"))
        numX = 0;
    else if (f.align == QStringLiteral("r"))
        numX = w - num.width;
    const ItemInfo i = info(node);
    // The size of the delimiters follows from the style, not from the height of the two parts.
    const double size = (display ? 2.39 : 1.01) * ctx.scale();
    const double nullSpace = 0.12 * ctx.scale();
    const std::optional<Box> left = f.left ? std::optional<Box>(_delimiter(*f.left, ctx, i, size)) : std::nullopt;
    const std::optional<Box> right = f.right ? std::optional<Box>(_delimiter(*f.right, ctx, i, size)) : std::nullopt;
    // The stack is placed after the left side directly, so that the items
    // of nested fractions are moved once per level.
    const double x0 = left ? left->width : nullSpace;
    std::vector<BoxEntry> entries;
    if (left)
        entries.push_back(BoxEntry{*left, 0, 0});
    entries.push_back(BoxEntry{num, -u, x0 + numX});
    entries.push_back(BoxEntry{den, v, x0 + (w - den.width) / 2});
    Box stack = Box::vbox(entries, x0 + w + (right ? right->width : nullSpace));
    // The rule is as wide as the wider part, without the delimiters. The budget is asked last, so
    // a rule that would not be drawn costs nothing.
    if (theta > 0 && w > 0 && m_budget.spend(1))
        stack.items.append(DisplayItem(RectItem{x0, -(a + theta / 2), w, theta}, i, ctx.color));
    // The items are appended without a box around them, so height and depth are updated by hand.
    // The width was already counted when the stack was made.
    if (right) {
        stack.items.append(right->itemsAt(x0 + w, 0));
        stack.height = nanMax(stack.height, right->height);
        stack.depth = nanMax(stack.depth, right->depth);
    }
    // _scripts and _limits read the italic correction of their base; a fraction must not pass on
    // one from its parts.
    stack.italic = stack.accentShift = 0;
    return stack;
}

// ----------------------------------------------------------------- radicals

Box Engine::_sqrt(const NodePtr &node, const SqrtNode &r, const LayoutContext &ctx)
{
    const Box body = nodeBox(r.body, ctx.cramp());
    const double s = ctx.scale();
    double theta = ctx.c(MathConstant::radicalRuleThickness);
    if (!(theta > 0))
        theta = 0;
    double phi = ctx.c(ctx.style == MathStyle::display ? MathConstant::radicalDisplayStyleVerticalGap
                                                        : MathConstant::radicalVerticalGap);
    // The least total height of the sign: the body, the gap above it and the rule.
    const double t = body.height + body.depth + phi + theta;
    const ItemInfo i = info(node);
    Box surd;
    // Without the glyph the sign stays empty and the rule is still drawn over the body.
    if (const int g = font.glyph(0x221A))
        surd = stretcher.vertical(g, i, t, s);
    const double excess = surd.height + surd.depth - t;
    // Half of what the sign has too much goes above the body, the rest hangs below. With a body of
    // height 0.7 and depth 0.2, a gap of 0.1 and a rule of 0.05, t is 1.05. A sign of 1.25 then
    // widens the gap to 0.2 and reaches 0.1 below the body.
    if (excess > 0)
        phi += excess / 2;
    const double h = body.height + phi + theta;
    // Puts the top of the sign at h, where the upper edge of the rule lies too, so that the two
    // meet.
    surd = surd.raise(h - surd.height).decorate(ctx.color);
    Box radical = Box::hbox({surd, body});
    if (theta > 0 && m_budget.spend(1))
        radical.items.append(DisplayItem(RectItem{surd.width, -h, body.width, theta}, i, ctx.color));
    // The rule was appended without changing the size of the box, so the height is set here, with
    // the font's extra room above the rule.
    radical.height = h + ctx.c(MathConstant::radicalExtraAscender);
    radical.depth = nanMax(body.depth, surd.depth);
    radical.italic = radical.accentShift = 0;
    if (!r.index)
        return radical;

    NodePtr index = r.index;
    double leftNudge = 0, upNudge = 0;
    if (const auto *row = nodeAs<RowNode>(r.index)) {
        NodeList kept;
        bool taken = false;
        for (const NodePtr &child : row->nodes) {
            const auto *sp = nodeAs<SpaceNode>(child);
            if (sp && sp->cmd && (*sp->cmd == QStringLiteral("\\leftroot") || *sp->cmd == QStringLiteral("\\uproot"))) {
                const double units = sp->width ? sp->width->value : 0;
                (*sp->cmd == QStringLiteral("\\leftroot") ? leftNudge : upNudge) += units * s / 18;
                taken = true;
            } else {
                kept.append(child);
            }
        }
        // A new row is made so that the node in the tree stays as it was.
        if (taken)
            index = std::make_shared<RowNode>(row->span, std::move(kept), row->braced, false);
    }
    // The degree is set in scriptScript style whatever the style of the root.
    const Box degree = nodeBox(index, ctx.withStyle(MathStyle::scriptScript, ctx.cramped));
    const double kb = ctx.c(MathConstant::radicalKernBeforeDegree);
    const double ka = ctx.c(MathConstant::radicalKernAfterDegree);
    const double p = font.constant(MathConstant::radicalDegreeBottomRaisePercent);
    // The baseline of the degree goes to the share p of the sign's total height, counted from its
    // bottom. With height 0.95, depth 0.3 and p = 0.6 that is 0.75 - 0.3 = 0.45 above the
    // baseline. p is a ratio applied to a length already scaled, so it is read from the font
    // directly.
    const Box raised = degree.raise(p * (surd.height + surd.depth) - surd.depth + upNudge);
    const double o = kb + degree.width + ka;
    // A negative kern after a narrow degree can put the radical left of the origin; z then moves
    // both parts right. With kb = 0.28, a degree 0.2 wide and ka = -0.56, o is -0.08, so the
    // degree lies at 0.36 and the radical at 0.
    const double z = o < 0 ? -o : 0;
    Box out = Box::vbox({BoxEntry{raised, 0, kb - leftNudge + z}, BoxEntry{radical, 0, o + z}},
                        body.width + surd.width + o + z);
    out.height = nanMax(radical.height, raised.height);
    out.depth = nanMax(radical.depth, raised.depth);
    return out;
}

// ------------------------------------------------------------------ scripts

bool Engine::_isPrime(const MathNode *node)
{
    return isPrimeSymbol(node);
}

NodePtr Engine::_joinedPrimes(const NodePtr &sup)
{
    const auto isApostrophe = [](const NodePtr &n) {
        const auto *s = nodeAs<SymbolNode>(n);
        return s && isPrimeSymbol(s) && *s->cmd == QStringLiteral("'");
    };
    const RowNode *supRow = nodeAs<RowNode>(sup);
    // Just a row that starts with an apostrophe is looked at; \prime does not count as one,
    // neither here nor within a run.
    if (!supRow || supRow->nodes.size() < 2 || !isApostrophe(supRow->nodes.front()))
        return sup;
    static const char16_t kJoined[] = {u'\u2032', u'\u2033', u'\u2034', u'\u2057'};
    NodeList nodes;
    bool changed = false;
    const NodeList &children = supRow->nodes;
    for (qsizetype i = 0; i < children.size();) {
        qsizetype n = 0;
        // A run is cut after four: five apostrophes give a quadruple prime and a single one.
        while (n < 4 && i + n < children.size() && isApostrophe(children[i + n]))
            ++n;
        // If the font lacks the joined glyph, one apostrophe is kept and the search goes on from
        // the next. Four of them can thus still become a single and a triple prime.
        if (n >= 2 && font.glyph(kJoined[n - 1])) {
            const auto *first = nodeAs<SymbolNode>(children[i]);
            // The joined symbol covers the source of the whole run and keeps the command of its
            // first apostrophe.
            const SourceSpan span = first->span.cover(children[i + n - 1]->span);
            nodes.append(std::make_shared<SymbolNode>(span, QString(QChar(kJoined[n - 1])), first->atom, first->cmd,
                                                      first->variant));
            changed = true;
            i += n;
        } else {
            nodes.append(children[i]);
            ++i;
        }
    }
    if (!changed)
        return sup;
    return std::make_shared<RowNode>(sup->span, std::move(nodes), supRow->braced, supRow->incomplete);
}

double Engine::_mathKern(const SymbolNode &symbol, MathKernCorner corner, const LayoutContext &ctx, double height)
{
    const std::vector<char32_t> cps = codePointsOf(symbol.text);
    if (cps.empty())
        return 0;
    // The first code point stands for the whole symbol. It goes through the same choice of
    // alphabet as in _op, since the kerns belong to the styled glyph and not to the plain letter.
    const char32_t c = cps.front();
    const MathVariant v = ctx.mathFont ? variantFor(*ctx.mathFont, c) : defaultVariant(c);
    const int g = font.glyph(styledCodePoint(c, v));
    if (!g)
        return 0;
    const double s = ctx.scale();
    if (!(s > 0))
        return 0;
    // The font is asked with a height relative to the scale, and its answer is scaled back. The
    // check above keeps a scale of zero or NaN out of the division.
    return font.kernAt(g, corner, height / s) * s;
}

namespace {

// The one ordinary character a braced group holds (TeX sets such a group as
// the character itself), or none.
NodePtr loneCharacter(const NodePtr &node)
{
    const auto *row = nodeAs<RowNode>(node);
    // The group must be braced and hold a single ordinary symbol; otherwise _scripts keeps the
    // base as a group and sets its scripts by the box.
    if (!row || !row->braced || row->nodes.size() != 1)
        return nullptr;
    const auto *symbol = nodeAs<SymbolNode>(row->nodes.front());
    return symbol && symbol->atom == AtomType::ord ? row->nodes.front() : nullptr;
}

// Whether the node is a math font command around one ordinary character
// ("\mathrm{d}"), which the script rules take as a character.
bool fontCharacter(const NodePtr &node)
{
    const auto *font = nodeAs<FontNode>(node);
    if (!font)
        return false;
    if (const auto *symbol = nodeAs<SymbolNode>(font->body))
        return symbol->atom == AtomType::ord;
    // Unlike in loneCharacter, the row need not be braced.
    const auto *row = nodeAs<RowNode>(font->body);
    if (!row || row->nodes.size() != 1)
        return false;
    const auto *symbol = nodeAs<SymbolNode>(row->nodes.front());
    return symbol && symbol->atom == AtomType::ord;
}

} // namespace

Piece Engine::_scripts(const NodePtr &, const ScriptsNode &sn, const LayoutContext &ctx, std::optional<Box> baseBox)
{
    // With a ready box the base node is ignored: the result counts as ordinary, limits are out,
    // and the scripts go by the size of the box.
    NodePtr base = baseBox ? nullptr : sn.base;
    if (NodePtr lone = loneCharacter(base))
        base = std::move(lone);
    const auto *op = nodeAs<OpNode>(base);
    // Scripts before the operator rule out limits; such an operator gets all its scripts at the
    // side.
    if (op && !sn.presub && !sn.presup && _limitsApply(*op, ctx))
        return Piece::atom(_limits(sn, base, *op, ctx), AtomType::op, ctx);
    if (const auto *brace = nodeAs<BraceNode>(base))
        return Piece::atom(_braceWithLabel(sn, base, *brace, ctx), AtomType::op, ctx);
    const AtomType type = base ? _typeOf(base.get()) : AtomType::ord;
    const auto *symbol = nodeAs<SymbolNode>(base);
    const bool glyphBase = symbol || (op && op->symbol);
    const bool symbolOp = op && op->symbol;

    Box b = baseBox ? std::move(*baseBox) : base ? (op ? _op(base, *op, ctx) : _baseBox(base, ctx)) : Box();
    const double delta = b.italic;

    // Primes are a superscript like any other; a run of apostrophes is set
    // as one double, triple or quadruple prime where the font has it.
    const NodePtr sup = _joinedPrimes(sn.sup);

    const LayoutContext upCtx = _upper(ctx);
    const LayoutContext downCtx = ctx.sub();
    const std::optional<Box> supBox = sup ? std::optional<Box>(nodeBox(sup, upCtx)) : std::nullopt;
    const std::optional<Box> presupBox = sn.presup ? std::optional<Box>(nodeBox(sn.presup, upCtx)) : std::nullopt;
    const std::optional<Box> subBox = sn.sub ? std::optional<Box>(nodeBox(sn.sub, downCtx)) : std::nullopt;
    const std::optional<Box> presubBox = sn.presub ? std::optional<Box>(nodeBox(sn.presub, downCtx)) : std::nullopt;

    double u = 0, v = 0;
    // Scripts on a larger base follow its top and bottom: a height of 1.5 with a drop of 0.25
    // starts u at 1.25. A single character starts from 0, so that scripts on tall and low letters
    // line up. An operator symbol is treated like a larger base.
    if (!symbol && !fontCharacter(base)) {
        u = std::max(0.0, b.height - ctx.c(MathConstant::superscriptBaselineDropMax));
        v = std::max(0.0, b.depth + ctx.c(MathConstant::subscriptBaselineDropMin));
    }
    const bool hasSup = supBox || presupBox;
    const bool hasSub = subBox || presubBox;
    // Scripts before and after the base share u and v, so the deepest superscript and the tallest
    // subscript decide for both sides.
    const double D = nanMax(supBox ? supBox->depth : 0, presupBox ? presupBox->depth : 0);
    const double H = nanMax(subBox ? subBox->height : 0, presubBox ? presubBox->height : 0);
    if (hasSup) {
        u = nanMax(u, ctx.c(ctx.cramped ? MathConstant::superscriptShiftUpCramped : MathConstant::superscriptShiftUp));
        u = nanMax(u, D + ctx.c(MathConstant::superscriptBottomMin));
    }
    if (hasSub) {
        v = nanMax(v, ctx.c(MathConstant::subscriptShiftDown));
        // The limit on the top of a subscript applies when it stands alone; with a superscript the
        // gap rule below takes its place.
        if (!hasSup)
            v = nanMax(v, H - ctx.c(MathConstant::subscriptTopMax));
    }
    if (hasSup && hasSub) {
        // Distance from the bottom of the superscript to the top of the subscript. Say u = 0.4, D
        // = 0.1, H = 0.3 and v = 0.15: the gap is 0.15, and a least gap of 0.2 lowers the
        // subscript to v = 0.2. If the superscript's bottom should reach 0.35, psi is 0.05 and
        // both move up, to u = 0.45 and v = 0.15, which leaves the gap at 0.2.
        const double gap = (u - D) - (H - v);
        const double minGap = ctx.c(MathConstant::subSuperscriptGapMin);
        if (gap < minGap)
            v += minGap - gap;
        const double psi = ctx.c(MathConstant::superscriptBottomMaxWithSubscript) - (u - D);
        if (psi > 0) {
            u += psi;
            v -= psi;
        }
    }

    std::vector<BoxEntry> entries;
    double x0 = 0;
    if (presubBox || presupBox) {
        // Scripts before the base are aligned at their right edges, next to the base.
        const double W = nanMax(presupBox ? presupBox->width : 0, presubBox ? presubBox->width : 0);
        if (presupBox)
            entries.push_back(BoxEntry{*presupBox, -u, W - presupBox->width});
        if (presubBox)
            entries.push_back(BoxEntry{*presubBox, v, W - presubBox->width});
        x0 = W + ctx.c(MathConstant::spaceAfterScript);
    }
    const double x1 = x0 + b.width;
    double right = x1;
    entries.push_back(BoxEntry{b, 0, x0});
    if (supBox) {
        // The superscript of a slanted letter moves right by the italic correction. With an
        // operator symbol it stays at the edge, and the subscript moves left by that amount
        // instead.
        const double e = glyphBase && !symbolOp ? delta : 0;
        const double k = symbol ? _mathKern(*symbol, MathKernCorner::topRight, ctx, u) : 0;
        entries.push_back(BoxEntry{*supBox, -u, x1 + e + k});
        right = nanMax(right, x1 + e + k + supBox->width);
    }
    if (subBox) {
        const double e = symbolOp ? delta : 0;
        // The height is negative because the subscript's baseline lies below that of the base.
        const double k = symbol ? _mathKern(*symbol, MathKernCorner::bottomRight, ctx, -v) : 0;
        entries.push_back(BoxEntry{*subBox, v, x1 - e + k});
        right = nanMax(right, x1 - e + k + subBox->width);
    }
    // The space after scripts is left out when there are just scripts before the base.
    if (supBox || sn.sub)
        right += ctx.c(MathConstant::spaceAfterScript);
    Box out = Box::vbox(entries, right);
    out.italic = out.accentShift = 0;
    // The atom keeps the type of its base, so scripts do not change the spacing around it.
    Piece p = Piece::atom(std::move(out), type, ctx);
    return p;
}

// ---------------------------------------------------------------- operators

bool Engine::_isArabic(const QString &text)
{
    for (const char32_t c : codePointsOf(text)) {
        // One character of this range is enough to make the whole text count as Arabic.
        if (c >= 0x600 && c <= 0x6FF)
            return true;
    }
    return false;
}

bool Engine::_limitsApply(const OpNode &op, const LayoutContext &ctx)
{
    const bool display = ctx.style == MathStyle::display;
    switch (op.limits) {
    case LimitsMode::autoLimits:
        // The default of the operator matters in this mode alone, and then in display style;
        // displayLimits below ignores it.
        return op.defaultLimits && display;
    case LimitsMode::limits:
        return true;
    case LimitsMode::noLimits:
        return false;
    case LimitsMode::displayLimits:
        return display;
    }
    return false;
}

Box Engine::_op(const NodePtr &node, const OpNode &op, const LayoutContext &ctx)
{
    const ItemInfo i = info(node);
    const double s = ctx.scale();
    const TextFont roman;
    if (!op.symbol) {
        // A text from the options replaces the body of the operator and is shaped as a whole.
        if (op.cmd && options().operatorTexts.contains(*op.cmd))
            return _shapeText(options().operatorTexts.value(*op.cmd), roman, ctx, i).decorate(ctx.color);
        // The letters of a name are a word of a text font: no italic
        // correction between or after them (as TeX's rule 17 leaves out).
        std::vector<Piece> pieces;
        {
            DepthGuard guard(*this);
            const LayoutContext upright = _withFont(ctx, QStringLiteral("mathrm"));
            if (!guard.ok()) {
                // Beyond the depth limit no pieces are collected, and the name is assembled from
                // an empty list.
                tooDeep(*node);
            } else if (const auto *r = nodeAs<RowNode>(op.body)) {
                for (const NodePtr &child : r->nodes)
                    _pieces(child, upright, pieces);
            } else {
                _pieces(op.body, upright, pieces);
            }
        }
        for (Piece &p : pieces)
            p.addItalic = false;
        const Box b = _assemble(pieces, ctx);
        return b.island(++islandCounter);
    }
    NodePtr symbolNode = op.body;
    if (const auto *r = nodeAs<RowNode>(op.body); r && r->nodes.size() == 1)
        symbolNode = r->nodes.front();
    const auto *symbol = nodeAs<SymbolNode>(symbolNode);
    // A body that is not one symbol is laid out as it is and centred on the axis.
    if (!symbol)
        return _centerOnAxis(nodeBox(op.body, ctx), ctx);
    const std::vector<char32_t> cps = codePointsOf(symbol->text);
    if (cps.empty())
        return _symbol(symbolNode, ctx);
    // A letter written as an operator (\mathop{x}) keeps its alphabet and
    // script alternates: it is the symbol itself, centred on the axis.
    const char32_t first = cps.front();
    // Letters of an alphabet change their code point here, while signs such as a sum map to
    // themselves and go on to the glyph code below.
    if (styledCodePoint(first, ctx.mathFont ? variantFor(*ctx.mathFont, first) : defaultVariant(first)) != first) {
        const Box letter = _symbol(symbolNode, ctx);
        Box centred = _centerOnAxis(letter, ctx);
        // The correction is put back after centring, because _scripts and _limits place the
        // scripts by it.
        centred.italic = letter.italic;
        return centred;
    }
    // A glyph number has meaning just in its own font, so from goes along with g through all the
    // lookups below.
    const MathFont *from = &font;
    int g = font.glyph(first);
    if (!g) {
        from = &MathFont::stixTwo();
        g = from->glyph(first);
    }
    if (!g)
        return _centerOnAxis(_symbol(symbolNode, ctx), ctx);
    const std::optional<StretchInfo> stretch = from->verticalStretch(g);
    if (ctx.style == MathStyle::display && stretch && !stretch->variants.empty()) {
        const double minHeight = font.constant(MathConstant::displayOperatorMinHeight);
        // The first variant that is tall enough wins, and the last one serves when none is. With a
        // least height of 1.3, sizes of 1.0, 1.4 and 2.0 give the one of 1.4.
        int chosen = stretch->variants.back().first;
        for (const auto &[variant, size] : stretch->variants) {
            if (size >= minHeight) {
                chosen = variant;
                break;
            }
        }
        g = chosen;
    }
    Box b;
    if (from == &font) {
        b = stretcher.glyphBox(g, i, s, true).decorate(ctx.color);
    } else {
        // The engine's stretcher works with the main font, so the fallback font gets one of its
        // own, which draws on the same budget.
        b = Stretcher(*from, &budget()).glyphBox(g, i, s, true).decorate(ctx.color);
    }
    const GlyphMetrics &m = from->metrics(g);
    const double total = m.height + m.depth;
    const std::optional<StretchInfo> own = from->verticalStretch(g);
    const bool constructed = own && (!own->variants.empty() || !own->parts.empty());
    // A \big operator whose glyph is small and has neither variants nor parts is enlarged by its
    // outline instead.
    if (op.cmd && op.cmd->startsWith(QStringLiteral("\\big")) && total > 0 && total < 0.8 && !constructed) {
        // Brings the total height to 1.4 in display style and to 1.0 otherwise, times the scale: a
        // glyph of 0.7 in total is enlarged by 2 or by about 1.43.
        const double k = (ctx.style == MathStyle::display ? 1.4 : 1.0) / total;
        const double e = from->em(1);
        PathItem path;
        path.fill = true;
        // Font units, y up, to layout em, y down.
        for (const PathCommand &c : from->outline(g).commands()) {
            path.commands.push_back(std::visit(
                [&](const auto &p) -> PathCommand {
                    using T = std::decay_t<decltype(p)>;
                    const auto map = [&](double x, double y) { return std::pair(x * e * k * s, -y * e * k * s); };
                    if constexpr (std::is_same_v<T, MoveTo>) {
                        const auto [x, y] = map(p.x, p.y);
                        return MoveTo{x, y};
                    } else if constexpr (std::is_same_v<T, LineTo>) {
                        const auto [x, y] = map(p.x, p.y);
                        return LineTo{x, y};
                    } else if constexpr (std::is_same_v<T, QuadTo>) {
                        const auto [x1, y1] = map(p.x1, p.y1);
                        const auto [x, y] = map(p.x, p.y);
                        return QuadTo{x1, y1, x, y};
                    } else if constexpr (std::is_same_v<T, CubicTo>) {
                        const auto [x1, y1] = map(p.x1, p.y1);
                        const auto [x2, y2] = map(p.x2, p.y2);
                        const auto [x, y] = map(p.x, p.y);
                        return CubicTo{x1, y1, x2, y2, x, y};
                    } else {
                        // Commands of other kinds are carried over as they are.
                        return p;
                    }
                },
                c));
        }
        b = Box();
        if (m_budget.spend(1))
            b.items.append(DisplayItem(std::move(path), i, ctx.color));
        // The size is set even if the budget refuses the outline, so the layout around the
        // operator does not depend on it.
        b.width = m.advance * k * s;
        b.height = m.height * k * s;
        b.depth = m.depth * k * s;
    }
    const double italic = b.italic;
    Box centred = _centerOnAxis(b, ctx);
    centred.italic = italic;
    return centred;
}

Box Engine::_limits(const ScriptsNode &sn, const NodePtr &opNode, const OpNode &op, const LayoutContext &ctx)
{
    Box b = _op(opNode, op, ctx);
    const std::optional<Box> upper = sn.sup ? std::optional<Box>(nodeBox(sn.sup, _upper(ctx))) : std::nullopt;
    const std::optional<Box> lower = sn.sub ? std::optional<Box>(nodeBox(sn.sub, ctx.sub())) : std::nullopt;
    if (op.cmd && options().operatorTexts.contains(*op.cmd)) {
        const QString text = options().operatorTexts.value(*op.cmd);
        if (_isArabic(text) && m_shaper) {
            const TextFont roman;
            const double L = nanMax(upper ? upper->width : 0, lower ? lower->width : 0);
            const double k = m_shaper->shape(QStringLiteral("\u0640"), roman).width * ctx.scale();
            // Stretches an Arabic name under or over wider labels, once they exceed it by more
            // than half a kashida. With labels 3 wide, a name of 1.2 and a kashida of 0.5, n is
            // 1.8 / 0.5 rounded up, that is 4.
            if (k > 0 && L > k / 2 + b.width) {
                const qint64 n = qint64(std::ceil((L - b.width) / k));
                // A label can be at most the largest length wide; the run
                // of kashidas stays within what that needs.
                if (n > 0 && n <= 20000) {
                    const std::vector<char32_t> cps = codePointsOf(text);
                    QString stretched;
                    // The kashidas go in before the last character. The bound is written as j + 1
                    // so that an empty text does not wrap around.
                    for (size_t j = 0; j + 1 < cps.size(); ++j)
                        stretched += QString::fromUcs4(&cps[j], 1);
                    stretched += QString(qsizetype(n), QChar(0x640));
                    if (!cps.empty())
                        stretched += QString::fromUcs4(&cps.back(), 1);
                    // The text is shaped anew as a whole, so that the letters join with the
                    // kashidas between them.
                    b = _shapeText(stretched, roman, ctx, info(opNode)).decorate(ctx.color);
                }
            }
        }
    }
    const double delta = op.symbol ? b.italic : 0;
    const Box S = _stackLimits(b, upper, lower, ctx, delta);
    // Takes back the overhang of the labels on the sides named in smash, so neighbours can move
    // under them. Labels 3 wide over an operator 1 wide have x = 1; with both letters the box
    // counts as 1 wide.
    if (op.smash && S.width > b.width) {
        const double x = (S.width - b.width) / 2;
        std::vector<Box> parts;
        if (op.smash->contains(QLatin1Char('l')))
            parts.push_back(Box::kern(-x));
        parts.push_back(S);
        if (op.smash->contains(QLatin1Char('r')))
            parts.push_back(Box::kern(-x));
        return Box::hbox(parts);
    }
    return S;
}

Box Engine::_stackLimits(const Box &base, const std::optional<Box> &upper, const std::optional<Box> &lower,
                         const LayoutContext &ctx, double italic)
{
    const double w = nanMax(base.width, nanMax(upper ? upper->width : 0, lower ? lower->width : 0));
    std::vector<BoxEntry> entries{BoxEntry{base, 0, (w - base.width) / 2}};
    double top = 0, bottom = 0;
    const double clear = 0.1 * ctx.scale();
    if (upper) {
        // Distance from the top of the base to the baseline of the upper label. A gap of 0.1 and a
        // label depth of 0.2 ask for 0.3, which wins over a least rise of 0.25.
        const double r = nanMax(ctx.c(MathConstant::upperLimitBaselineRiseMin),
                                ctx.c(MathConstant::upperLimitGapMin) + upper->depth);
        // The labels follow the slant of the operator: an italic correction of 0.2 moves the upper
        // one right by 0.1 and the lower one left by 0.1.
        entries.push_back(BoxEntry{*upper, -(base.height + r), (w - upper->width) / 2 + italic / 2});
        top = base.height + r + upper->height + clear;
    }
    if (lower) {
        const double d = nanMax(ctx.c(MathConstant::lowerLimitBaselineDropMin),
                                ctx.c(MathConstant::lowerLimitGapMin) + lower->height);
        entries.push_back(BoxEntry{*lower, base.depth + d, (w - lower->width) / 2 - italic / 2});
        bottom = base.depth + d + lower->depth + clear;
    }
    Box out = Box::vbox(entries, w);
    // The clearance outside the labels is part of the size but holds no items, so it has to be
    // added after the box is built. Without a label on a side, top or bottom is 0 and the size
    // stays that of the box.
    out.height = nanMax(out.height, top);
    out.depth = nanMax(out.depth, bottom);
    out.italic = out.accentShift = 0;
    return out;
}

} // namespace ivra::latex
