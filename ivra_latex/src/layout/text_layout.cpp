// Text inside formulas: runs measured by the caller's shaper and placed as
// one text item each, and the text-mode dispatch of nodes.

#include "ivra_latex/src/layout/engine_p.h"

namespace ivra::latex {

// Without a shaper the run gets a default ShapedText but still goes through _shapedRun, so it
// costs budget and leaves an item like a measured one.
Box Engine::_shapeText(const QString &text, const TextFont &textFont, const LayoutContext &ctx, const ItemInfo &i)
{
    const ShapedText shaped = m_shaper ? m_shaper->shape(text, textFont) : ShapedText();
    return _shapedRun(text, textFont, ctx, i, shaped);
}

namespace {

// The box of a run and its item, built in place: the run is made straight
// in the item.  The item's info is the caller's to set.
void setRun(Box &b, DisplayItem &d, const QString &text, const TextFont &textFont, const LayoutContext &ctx,
            const ShapedText &shaped, TextRunDirection direction)
{
    const double s = ctx.scale();
    TextItem &item = d.kind.emplace<TextItem>();
    item.text = text;
    item.font = textFont;
    item.size = s;
    // The shaper's measures are relative to the font size, so each is multiplied by s: a shaped
    // width of 2.5 at a scale of 1.2 gives 3. The item and its box have to carry the same width.
    item.width = shaped.width * s;
    switch (direction) {
    // The automatic direction leaves rtl as the item was constructed, which keeps "not stated"
    // apart from an explicit left-to-right.
    case TextRunDirection::autoDirection:
        break;
    case TextRunDirection::ltr:
        item.rtl = false;
        break;
    case TextRunDirection::rtl:
        item.rtl = true;
        break;
    }
    b.width = shaped.width * s;
    b.height = shaped.ascent * s;
    b.depth = shaped.descent * s;
    d.color = ctx.color;
}

} // namespace

Box Engine::_shapedRun(const QString &text, const TextFont &textFont, const LayoutContext &ctx, ItemInfo i,
                       const ShapedText &shaped)
{
    // One unit of budget pays for one item. It is spent before anything is built, and a refusal
    // gives an empty box.
    if (!m_budget.spend(1))
        return {};
    Box b;
    b.items.reserve(1);
    DisplayItem &d = b.items.emplaceBack();
    setRun(b, d, text, textFont, ctx, shaped, m_options.textDirection);
    d.info = std::move(i);
    return b;
}

// The item goes to the end of the caller's list, and the returned box carries only the measures;
// its own items stay empty. When the budget refuses, the list is left untouched.
Box Engine::_shapedRunInto(std::vector<DisplayItem> &items, const QString &text, const TextFont &textFont,
                           const LayoutContext &ctx, const ItemInfo &info, std::optional<SourceSpan> span,
                           const ShapedText &shaped)
{
    if (!m_budget.spend(1))
        return {};
    Box b;
    DisplayItem &d = items.emplace_back();
    setRun(b, d, text, textFont, ctx, shaped, m_options.textDirection);
    d.info = info;
    // The span has to be set after the info is copied, or the copy would overwrite it. An absent
    // span also replaces the one in info.
    d.info.span = span;
    return b;
}

// Lays out the children side by side as text. It keeps no depth count of its own: each child
// passes through _textNode, whose guard limits the nesting.
Box Engine::_textGroup(const NodePtr &rowNode, const LayoutContext &ctx)
{
    if (!rowNode)
        return {};
    const auto *r = nodeAs<RowNode>(rowNode);
    if (!r)
        return _textNode(rowNode, ctx);
    std::vector<Box> boxes;
    boxes.reserve(size_t(r->nodes.size()));
    for (const NodePtr &child : r->nodes)
        boxes.push_back(_textNode(child, ctx));
    if (boxes.empty())
        return {};
    return Box::hbox(boxes);
}

Box Engine::_textNode(const NodePtr &node, const LayoutContext &ctx)
{
    if (!node)
        return {};
    DepthGuard guard(*this);
    if (!guard.ok()) {
        tooDeep(*node);
        return {};
    }
    // A row that is the body of a colour or font node continues the text, braced or not. Passed
    // straight to _textNode, an unbraced row would be laid out as math.
    const auto bodyIn = [this](const NodePtr &body, const LayoutContext &c) {
        return nodeAs<RowNode>(body) ? _textGroup(body, c) : _textNode(body, c);
    };
    switch (node->nodeClass) {
    case NodeClass::text:
        return _shapeText(static_cast<const TextNode &>(*node).text, ctx.textFont, ctx, info(node));
    case NodeClass::symbol:
        return _shapeText(static_cast<const SymbolNode &>(*node).text, ctx.textFont, ctx, info(node));
    case NodeClass::verb: {
        const auto &v = static_cast<const VerbNode &>(*node);
        // A fresh font drops the family and shape of the surrounding text; only the colour and
        // scale still come from the context.
        TextFont mono;
        mono.family = TextFamily::mono;
        QString text = v.text;
        if (v.starred)
            text.replace(QLatin1Char(' '), QChar(0x2423));
        return _shapeText(text, mono, ctx, info(node));
    }
    case NodeClass::space:
        return _space(static_cast<const SpaceNode &>(*node), ctx);
    case NodeClass::textGroup:
        return _textGroup(static_cast<const TextGroupNode &>(*node).body, ctx);
    case NodeClass::row: {
        const auto &r = static_cast<const RowNode &>(*node);
        // Braces only group text, while an unbraced row met here is a formula inside the text and
        // is laid out in math mode, text style.
        if (r.braced)
            return _textGroup(node, ctx);
        return row(r.nodes, ctx.withTextMode(false, MathStyle::text));
    }
    case NodeClass::color: {
        const auto &c = static_cast<const ColorNode &>(*node);
        return bodyIn(c.body, ctx.withColor(c.color));
    }
    case NodeClass::font: {
        const auto &f = static_cast<const FontNode &>(*node);
        return bodyIn(f.body, _withFont(ctx, f.font));
    }
    case NodeClass::size: {
        const auto &s = static_cast<const SizeNode &>(*node);
        // A size name without a known factor keeps the current multiplier.
        return _textGroup(s.body, ctx.withSize(sizeCommandFactor(s.size).value_or(ctx.sizeMultiplier)));
    }
    case NodeClass::style:
        return _textGroup(static_cast<const StyleNode &>(*node).body, ctx);
    case NodeClass::html: {
        const auto &h = static_cast<const HtmlNode &>(*node);
        // A class passes as its bare value, other attributes with their name in front: "id" with
        // the value "x" becomes "id:x".
        const QString cls = h.attr == QStringLiteral("class") ? h.value : h.attr + QLatin1Char(':') + h.value;
        return _textNode(h.body, ctx).decorate(cls, std::nullopt, std::nullopt);
    }
    case NodeClass::link: {
        const auto &l = static_cast<const LinkNode &>(*node);
        return _textNode(l.body, ctx).decorate(std::nullopt, std::nullopt, l.url);
    }
    case NodeClass::breakHint:
    case NodeClass::lineBreak:
    case NodeClass::cellColor:
        return {};
    default:
        return nodeBox(node, ctx.withTextMode(false, MathStyle::text));
    }
}

} // namespace ivra::latex
