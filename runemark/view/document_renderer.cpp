/*
 * Turns a parsed markdown document into spans for a rich text view. Control runs from
 * renderDocument through blockSpans to block, which makes inline content with inlineSpans and
 * wraps the result in a component held by a block span. Headings, quotes, list items, check boxes
 * and radios become revealable spans, which keep their inner spans and a builder so that a
 * transform can be applied later without parsing again. The configuration is copied and changed on
 * the way down, which is how style, scope and direct rendering reach nested nodes. Text leaves go
 * through the caller's inline patterns first and through link detection for what remains.
 */
#include "runemark/view/document_renderer.h"

#include "runemark/view/builders.h"
#include "runemark/view/component_layer.h"
#include "runemark/view/components.h"
#include "runemark/view/inline_components.h"
#include "runemark/view/styles.h"
#include "runemark/view/table.h"

namespace runemark {

InlineSpanList identitySpans(const InlineSpanList &spans) { return spans; }

namespace {

// The group has no text and no style of its own, so it adds nothing visible to its children.
InlineSpanPtr group(InlineSpanList children) { return textSpan(QString(), std::nullopt, std::move(children)); }

WidgetPtr richParagraph(const RunemarkConfig &config, const InlineSpanList &spans, bool ambientScaling)
{
    return config.getRich(group(spans), ambientScaling);
}

TextStyle withDecoration(TextStyle style, TextDecoration decoration)
{
    style.decoration = int(decoration);
    // Ties the line to the text's colour at this point; when the style has no colour, the
    // decoration colour stays unset too.
    style.decorationColor = style.color;
    return style;
}

// Decides where a list item's leading text ends: list() gathers children of these kinds until the
// first other kind appears. A kind left out here is treated as a block there.
bool isInlineKind(MdNodeKind kind)
{
    switch (kind) {
    case MdNodeKind::Text:
    case MdNodeKind::Bold:
    case MdNodeKind::Italic:
    case MdNodeKind::Strike:
    case MdNodeKind::Underline:
    case MdNodeKind::InlineCode:
    case MdNodeKind::InlineLatex:
    case MdNodeKind::Link:
    case MdNodeKind::Image:
    case MdNodeKind::SourceTag:
        return true;
    default:
        return false;
    }
}

// Null means the node has no inline children to descend into, which is also the answer for leaves
// such as text and images; plainText relies on that to skip them.
const MdNodeList *childrenOf(const MdNode &node)
{
    switch (node.kind()) {
    case MdNodeKind::Bold: return &node.as<MdBold>()->children;
    case MdNodeKind::Italic: return &node.as<MdItalic>()->children;
    case MdNodeKind::Strike: return &node.as<MdStrike>()->children;
    case MdNodeKind::Underline: return &node.as<MdUnderline>()->children;
    case MdNodeKind::Link: return &node.as<MdLink>()->children;
    default: return nullptr;
    }
}

} // namespace

// ------------------------------------------------------------------ blocks

InlineSpanPtr paragraphBreakSpan(const BuildContext &, const RunemarkConfig &config)
{
    // Starts from an empty style and takes over colour and size only, so weight, slant or
    // decoration of the surrounding text does not reach the gap. The fixed height factor keeps the
    // gap in proportion to the font size, which is 14 when none is set.
    TextStyle style;
    style.color = config.style.color;
    style.fontSize = config.style.fontSize.value_or(14);
    style.height = 1.15;
    return textSpan(QStringLiteral("\n\n"), style);
}

InlineSpanList PlusparseRenderer::renderDocument(const BuildContext &context, const MdDocument &document,
                                                 const RunemarkConfig &config)
{
    return blockSpans(context, document.blocks, config);
}

// Joins the spans of several blocks, with a separator between two blocks that both produced
// something. A double line break as separator is replaced by the specially styled paragraph break;
// any other separator is plain text in the current style.
InlineSpanList PlusparseRenderer::blockSpans(const BuildContext &context, const MdNodeList &blocks,
                                             const RunemarkConfig &config, const QString &separator)
{
    InlineSpanList out;
    for (const auto &node : blocks) {
        auto spans = block(context, *node, config);
        // A paragraph without children yields no spans. Skipping it before the separator is added
        // means that A, an empty paragraph and B give A, one break, B.
        if (spans.empty())
            continue;
        if (!out.empty())
            out.push_back(separator == QLatin1String("\n\n") ? paragraphBreakSpan(context, config)
                                                            : textSpan(separator, config.style));
        out.insert(out.end(), spans.begin(), spans.end());
    }
    return out;
}

namespace {

// A revealable whose rebuilds build again from the same inner spans.
RevealableSpanPtr revealableQuote(const InlineSpanList &inner,
                                  const std::function<InlineSpanPtr(const SpanTransform &)> &builder,
                                  const SpanTransform &transform = identitySpans)
{
    // The rebuild closure keeps the untransformed inner spans and the builder, and its result can
    // be rebuilt in the same way. Each transform therefore starts from the original spans and does
    // not stack on the one before it.
    return std::make_shared<RevealableSpan>(builder(transform), inner, [inner, builder](const SpanTransform &t) {
        return revealableQuote(inner, builder, t);
    });
}

} // namespace

// The form for components that sit in a block span. The builder runs once at once with the
// identity transform and again on every rebuild, so it must own whatever it uses.
RevealableSpanPtr PlusparseRenderer::revealableBlock(InlineSpanList inner,
                                                     std::function<WidgetPtr(const SpanTransform &)> builder)
{
    return revealableQuote(std::move(inner),
                           [builder](const SpanTransform &t) { return blockSpan(builder(t)); });
}

// Builds one block. The lambdas below capture context, configuration and spans by value because
// the revealable keeps them and may call them after this method has returned and the node is gone.
InlineSpanList PlusparseRenderer::block(const BuildContext &context, const MdNode &node, const RunemarkConfig &config)
{
    switch (node.kind()) {
    case MdNodeKind::Paragraph:
        return inlineSpans(context, node.as<MdParagraph>()->children, config);
    case MdNodeKind::HorizontalRule:
        return {blockSpan(hrWidget(context, config))};
    case MdNodeKind::BlockLatex:
        return {blockSpan(latexWidget(context, config, false, node.as<MdBlockLatex>()->tex))};
    case MdNodeKind::CodeBlock: {
        const auto *code = node.as<MdCodeBlock>();
        return {blockSpan(codeBlockWidget(context, config, code->closed, code->code, code->language))};
    }
    case MdNodeKind::Heading: {
        const auto *heading = node.as<MdHeading>();
        // The inner spans get the heading's style and scope here, while the closure keeps the
        // outer configuration for the component around them.
        const InlineSpanList inner = inlineSpans(context, heading->children, headingConfig(context, config, heading->level));
        const int level = heading->level;
        return {revealableBlock(inner, [context, config, inner, level](const SpanTransform &t) {
            return headingWidget(context, config, t(inner), level);
        })};
    }
    case MdNodeKind::Checkbox: {
        const auto *box = node.as<MdCheckbox>();
        const InlineSpanList inner = inlineSpans(context, box->children, config);
        const bool checked = box->checked;
        // Pairs the parsed offset with the segment's anchor instead of resolving it now, so the
        // position is worked out when the box is used and follows later changes to the text before
        // it.
        const SourcePosition position{config.sourceAnchor, box->sourceOffset};
        return {revealableBlock(inner, [context, config, inner, checked, position](const SpanTransform &t) {
            return checkboxWidget(context, config, checked, richParagraph(config, t(inner), config.blocksRenderDirectly),
                                  position);
        })};
    }
    case MdNodeKind::Radio: {
        const auto *radio = node.as<MdRadio>();
        const InlineSpanList inner = inlineSpans(context, radio->children, config);
        const bool selected = radio->selected;
        return {revealableBlock(inner, [context, config, inner, selected](const SpanTransform &t) {
            return radioWidget(context, config, richParagraph(config, t(inner), config.blocksRenderDirectly), selected);
        })};
    }
    case MdNodeKind::BlockQuote: {
        const auto *quote = node.as<MdBlockQuote>();
        RunemarkConfig::Changes nested;
        // Content nested in a quote is built with direct rendering off; the quote itself still
        // gets the outer configuration.
        nested.blocksRenderDirectly = false;
        const RunemarkConfig inner = config.copyWith(nested);
        if (quote->alert) {
            const InlineSpanList spans = blockSpans(context, quote->alert->children, inner);
            const MarkdownAlertType type = quote->alert->type;
            return {revealableQuote(spans, [context, config, spans, type](const SpanTransform &t) {
                // The transform is applied once, when the alert span is built, and the inner
                // lambda keeps the result. The paragraph is made from the configuration handed to
                // that lambda, not from the outer one.
                return alertSpan(context, config, [spans = t(spans)](const RunemarkConfig &c) {
                    return richParagraph(c, spans, c.blocksRenderDirectly);
                }, type);
            })};
        }
        const InlineSpanList spans = blockSpans(context, quote->children, inner);
        return {revealableQuote(spans, [context, config, spans](const SpanTransform &t) {
            return blockQuoteSpan(context, config, [spans = t(spans)](const RunemarkConfig &c) {
                return richParagraph(c, spans, c.blocksRenderDirectly);
            });
        })};
    }
    case MdNodeKind::Table:
        return {table(context, *node.as<MdTable>(), config)};
    case MdNodeKind::OrderedList: {
        const auto *l = node.as<MdOrderedList>();
        return list(context, l->items, config, true, l->start);
    }
    case MdNodeKind::UnorderedList:
        return list(context, node.as<MdUnorderedList>()->items, config, false, 1);
    default:
        // Inline kinds can stand among blocks, for instance in a list item after its first block.
        // inlineSpan has a matching default that comes back here, so a node kind needs a case in
        // at least one of the two switches, or the two would call each other without end.
        return {inlineSpan(context, node, config)};
    }
}

// Lays the header and the body rows out as one grid with equal cell counts, then puts the grid
// into a scrolling viewport held by a block span.
InlineSpanPtr PlusparseRenderer::table(const BuildContext &context, const MdTable &table, const RunemarkConfig &config)
{
    // Pointers avoid copying the rows; they point into the table node and are used only within
    // this call.
    std::vector<const MdTableRow *> rows{&table.header};
    for (const auto &row : table.rows)
        rows.push_back(&row);
    size_t columns = 0;
    // The widest row sets the column count, so a header with 2 cells above a row with 3 gives 3
    // columns and no cell is dropped.
    for (const auto *row : rows)
        columns = std::max(columns, row->cells.size());
    // Without a single cell there is nothing to lay out, and an empty text span stands in for the
    // grid.
    if (columns == 0)
        return textSpan(QString(), config.style);

    // Columns without a given alignment stay left, and alignments beyond the last column are
    // ignored by the loop bound.
    std::vector<TableCellPlacement> placements(columns, TableCellPlacement::Left);
    for (size_t i = 0; i < columns && i < table.aligns.size(); ++i) {
        if (table.aligns[i] == MdAlign::Center)
            placements[i] = TableCellPlacement::Center;
        else if (table.aligns[i] == MdAlign::Right)
            placements[i] = TableCellPlacement::Right;
    }
    // The overflow and the cell padding are dereferenced below without a check, so resolve must
    // leave both set.
    const TableStyle style = TableStyle{}.resolve(context.colors());
    const auto rule = defaultTableColumnWidth(*style.overflow, int(columns));
    std::vector<TableGridRow> gridRows;
    for (size_t r = 0; r < rows.size(); ++r) {
        TableGridRow row;
        // Row 0 is the header, because it was put first into the list of rows.
        if (r == 0)
            row.background = style.headerBackground;
        for (size_t i = 0; i < columns; ++i) {
            // Fills short rows and empty cells with a box of no size, so that every grid row has
            // exactly the computed number of cells. The bounds test must come first, as the second
            // test indexes the row.
            if (i >= rows[r]->cells.size() || rows[r]->cells[i].children.empty()) {
                row.cells.push_back(std::make_shared<SizedBox>(0, 0));
                continue;
            }
            WidgetPtr paragraph =
                richParagraph(config, inlineSpans(context, rows[r]->cells[i].children, config), config.blocksRenderDirectly);
            row.cells.push_back(placeTableCell(std::make_shared<Padding>(*style.cellPadding, paragraph), placements[i]));
        }
        gridRows.push_back(std::move(row));
    }
    auto grid = std::make_shared<TableGrid>(std::move(gridRows), rule, style.borderColor.value_or(context.colors().onSurface),
                                            1.0);
    return blockSpan(std::make_shared<TableViewport>(std::move(grid), TableOverflow::Scroll));
}

// Returns one revealable span per item with line breaks between them. An item's body is its
// leading inline text followed by its nested blocks, all inside the item's own component.
InlineSpanList PlusparseRenderer::list(const BuildContext &context, const MdListItems &items,
                                       const RunemarkConfig &config, bool ordered, qint64 start)
{
    InlineSpanList out;
    RunemarkConfig::Changes nestedChanges;
    // Applies to the nested blocks only; the leading text and the item's own paragraph keep the
    // caller's setting.
    nestedChanges.blocksRenderDirectly = false;
    const RunemarkConfig nested = config.copyWith(nestedChanges);
    for (size_t index = 0; index < items.size(); ++index) {
        const MdListItem &item = items[index];
        if (index > 0)
            out.push_back(textSpan(QStringLiteral("\n"), config.style));
        MdNodeList lead, blocks;
        for (const auto &child : item.children) {
            // Once a block has been seen, later inline children go to the blocks as well, which
            // keeps the source order. Text, list, text gives one leading child and two blocks.
            if (blocks.empty() && isInlineKind(child->kind()))
                lead.push_back(child);
            else
                blocks.push_back(child);
        }
        InlineSpanList body = inlineSpans(context, lead, config);
        if (!blocks.empty()) {
            // The break parts leading text from the first nested block; an item that begins with a
            // block needs none.
            if (!lead.empty())
                body.push_back(textSpan(QStringLiteral("\n"), config.style));
            // A single line break as separator keeps nested blocks close together, where the
            // document level puts a paragraph break.
            auto nestedSpans = blockSpans(context, blocks, nested, QStringLiteral("\n"));
            body.insert(body.end(), nestedSpans.begin(), nestedSpans.end());
        }
        const QString marker =
            ordered ? QString::number(item.number.value_or(start + qint64(index))) + u'.' : QString();
        out.push_back(revealableBlock(body, [context, config, body, ordered, marker](const SpanTransform &t) {
            WidgetPtr paragraph = richParagraph(config, t(body), config.blocksRenderDirectly);
            return ordered ? orderedListItem(context, config, marker, std::move(paragraph))
                           : unorderedListItem(context, config, std::move(paragraph));
        }));
    }
    return out;
}

// ------------------------------------------------------- block components

WidgetPtr hrWidget(const BuildContext &context, const RunemarkConfig &)
{
    resolvedStyleSheet(context);
    const auto theme = RunemarkTheme::of(context);
    return std::make_shared<CustomDivider>(theme->hrColor, theme->hrThickness, theme->hrPadding);
}

WidgetPtr headingWidget(const BuildContext &context, const RunemarkConfig &config, const InlineSpanList &inner,
                        int level)
{
    resolvedStyleSheet(context);
    InlineSpanList spans = inner;
    // Only a level 1 heading gets a rule below its text. It is added here, after the caller has
    // applied its transform to the inner spans, so a transform does not touch it.
    if (level == 1) {
        // The line break is needed to put the rule on a line of its own; size and height of zero
        // keep the break itself from adding visible space.
        TextStyle hidden;
        hidden.fontSize = 0;
        hidden.height = 0;
        spans.push_back(textSpan(QStringLiteral("\n "), hidden));
        spans.push_back(std::make_shared<PlaceholderSpan>(hrWidget(context, config), PlaceholderAlignment::Bottom,
                                                          std::nullopt));
    }
    return richParagraph(config, spans, config.blocksRenderDirectly);
}

WidgetPtr codeBlockWidget(const BuildContext &context, const RunemarkConfig &config, bool closed, const QString &code,
                          const QString &language)
{
    resolvedStyleSheet(context);
    return codeBlockComponent(context, config, code, language, closed);
}

RunemarkConfig headingConfig(const BuildContext &context, const RunemarkConfig &config, int level)
{
    // Only scope and style are replaced, so patterns, callbacks and the source anchor still apply
    // inside a heading.
    RunemarkConfig::Changes changes;
    changes.scope = MarkdownScope::Heading;
    const auto theme = RunemarkTheme::of(context);  // may be made for this call: keep it alive
    const TextStyle &themed = theme->heading(level);
    // A theme that sets nothing for this level leaves the surrounding style as it is.
    changes.style = themed == TextStyle{} ? config.style : config.style.merge(themed);
    return config.copyWith(changes);
}

WidgetPtr checkboxWidget(const BuildContext &context, const RunemarkConfig &config, bool checked, WidgetPtr paragraph,
                         const SourcePosition &position)
{
    resolvedStyleSheet(context);
    // The caller's builder may decline by returning null, and the built-in marker is used then.
    // The paragraph is handed to it by const reference, so it is still there to be moved into the
    // fallback.
    if (config.checkboxBuilder) {
        if (auto built = config.checkboxBuilder(context, checked, paragraph, position))
            return built;
    }
    return std::make_shared<CustomCheckMarker>(CustomCheckMarker::Kind::Checkbox, std::move(paragraph), checked,
                                               CheckboxStyle{}.resolve(), config.blocksRenderDirectly);
}

WidgetPtr radioWidget(const BuildContext &context, const RunemarkConfig &config, WidgetPtr paragraph, bool selected)
{
    resolvedStyleSheet(context);
    return std::make_shared<CustomCheckMarker>(CustomCheckMarker::Kind::Radio, std::move(paragraph), selected,
                                               CheckboxStyle{}.resolve(), config.blocksRenderDirectly);
}

WidgetPtr orderedListItem(const BuildContext &context, const RunemarkConfig &config, const QString &marker,
                          WidgetPtr paragraph)
{
    resolvedStyleSheet(context);
    TextStyle style = config.style;
    // Changes a copy that is used for the marker; the paragraph was built before and keeps its own
    // weight.
    style.fontWeight = 100;
    return std::make_shared<OrderedListView>(std::move(paragraph), marker, style, config.blocksRenderDirectly);
}

WidgetPtr unorderedListItem(const BuildContext &context, const RunemarkConfig &config, WidgetPtr paragraph)
{
    resolvedStyleSheet(context);
    // Size falls back from the configuration to the context's default style and then to 14. The
    // bullet follows the text: size 20 gives 6, and the last fallback gives 4.2.
    const double size = config.style.fontSize.value_or(context.defaultTextStyle.fontSize.value_or(14));
    const std::optional<QColor> color = config.style.color ? config.style.color : context.defaultTextStyle.color;
    return std::make_shared<UnorderedListView>(std::move(paragraph), 0.3 * size, 10, 7, color,
                                               config.blocksRenderDirectly);
}

// ------------------------------------------------------------------ inline

InlineSpanList PlusparseRenderer::inlineSpans(const BuildContext &context, const MdNodeList &nodes,
                                              const RunemarkConfig &config)
{
    InlineSpanList out;
    out.reserve(nodes.size());
    for (const auto &node : nodes)
        out.push_back(inlineSpan(context, *node, config));
    return out;
}

// Collects the readable text of nested nodes without markup, which serves as a link's label text.
// A bold "a" followed by " b" gives "a b", and an image adds nothing.
QString PlusparseRenderer::plainText(const MdNodeList &nodes)
{
    QString out;
    for (const auto &node : nodes) {
        switch (node->kind()) {
        case MdNodeKind::Text: out += node->as<MdText>()->text; break;
        case MdNodeKind::InlineCode: out += node->as<MdInlineCode>()->code; break;
        case MdNodeKind::InlineLatex: out += node->as<MdInlineLatex>()->tex; break;
        case MdNodeKind::SourceTag: out += node->as<MdSourceTag>()->tag; break;
        default:
            if (const auto *children = childrenOf(*node))
                out += plainText(*children);
        }
    }
    return out;
}

// Builds one inline node. Styles add up through the configuration: each styled node changes a copy
// and builds its children with it, so italic text inside bold text carries both settings.
InlineSpanPtr PlusparseRenderer::inlineSpan(const BuildContext &context, const MdNode &node,
                                            const RunemarkConfig &config)
{
    // Inside a link label, an image is written out as its markdown source and an inner link is
    // reduced to its children, so no second link or picture is nested in the outer link. These
    // cases must come before the general switch, which would build both.
    if (config.scope == MarkdownScope::LinkLabel) {
        if (const auto *image = node.as<MdImage>())
            return textSpan(QStringLiteral("![") + image->alt + QStringLiteral("](") + image->url + u')', config.style);
        if (const auto *link = node.as<MdLink>())
            return textSpan(QString(), config.style, inlineSpans(context, link->children, config));
    }
    const auto styled = [&](const MdNodeList &children, const TextStyle &style) {
        RunemarkConfig::Changes changes;
        // The style goes both onto the span and into the children's configuration, because the
        // children build their spans from the configuration rather than from their parent.
        changes.style = style;
        return textSpan(QString(), style, inlineSpans(context, children, config.copyWith(changes)));
    };
    switch (node.kind()) {
    case MdNodeKind::Text:
        return textSpan(QString(), config.style, textSpans(context, node.as<MdText>()->text, config));
    case MdNodeKind::Bold: {
        TextStyle s = config.style;
        s.fontWeight = 700;
        return styled(node.as<MdBold>()->children, s);
    }
    case MdNodeKind::Italic: {
        TextStyle s = config.style;
        s.fontStyle = FontStyle::Italic;
        return styled(node.as<MdItalic>()->children, s);
    }
    case MdNodeKind::Strike:
        return styled(node.as<MdStrike>()->children, withDecoration(config.style, TextDecoration::LineThrough));
    case MdNodeKind::Underline:
        return styled(node.as<MdUnderline>()->children, withDecoration(config.style, TextDecoration::Underline));
    case MdNodeKind::InlineCode:
        return inlineCodeSpan(context, node.as<MdInlineCode>()->code, config);
    case MdNodeKind::InlineLatex:
        return std::make_shared<PlaceholderSpan>(latexWidget(context, config, true, node.as<MdInlineLatex>()->tex),
                                                 PlaceholderAlignment::Baseline, TextBaseline::Alphabetic);
    case MdNodeKind::Link: {
        const auto *link = node.as<MdLink>();
        // A copy, since the label callback below captures it and must not depend on the node.
        const MdNodeList children = link->children;
        return buildLinkSpan(context, config, plainText(children), link->url,
                             [context, children](const RunemarkConfig &labelConfig) {
                                 return inlineSpans(context, children, labelConfig);
                             });
    }
    case MdNodeKind::Image: {
        const auto *image = node.as<MdImage>();
        return imageSpan(context, config, image->height, image->url, image->width);
    }
    case MdNodeKind::SourceTag:
        return sourceTagSpan(context, node.as<MdSourceTag>()->tag, config);
    default: {
        auto spans = block(context, node, config);
        // A single span is returned as it is; several are put into a group, because the caller
        // expects one span for one node.
        return spans.size() == 1 ? spans.front() : group(std::move(spans));
    }
    }
}

// First stage for a text leaf: pattern tokens are expanded, and the pieces between them go to
// plainTextSpans. The callback captures by reference, which is enough because it is used only
// during the call.
InlineSpanList PlusparseRenderer::textSpans(const BuildContext &context, const QString &text,
                                            const RunemarkConfig &config)
{
    if (!config.inlinePatterns || config.inlinePatterns->empty())
        return plainTextSpans(context, text, config);
    return expandInlinePatterns(context, text, *config.inlinePatterns, config,
                                [&](const QString &piece) { return plainTextSpans(context, piece, config); });
}

InlineSpanList PlusparseRenderer::plainTextSpans(const BuildContext &context, const QString &text,
                                                 const RunemarkConfig &config)
{
    // Without patterns the direct link detection is used. With patterns, the text goes through the
    // component generator, limited to the one component named below.
    if (!config.inlinePatterns || config.inlinePatterns->empty())
        return autolinkSpans(context, text, config);
    RunemarkConfig::Changes changes;
    changes.inlineComponents = std::vector<std::shared_ptr<const MarkdownComponent>>{inlineComponent(QStringLiteral("AutolinkMd"))};
    return MarkdownComponent::generate(context, text, config.copyWith(changes), false);
}

// Replaces each token in the text by the span its pattern builds, and hands the text between
// tokens to plainRenderer. With "Hi ", a 12 character token and "!", it renders positions 0 to 3
// as plain text, then the token, then position 15 to the end.
InlineSpanList expandInlinePatterns(const BuildContext &context, const QString &text,
                                    const std::vector<InlinePatternPtr> &patterns, const RunemarkConfig &config,
                                    const std::function<InlineSpanList(const QString &)> &plainRenderer)
{
    InlineSpanList out;
    const auto emitPlain = [&](qsizetype from, qsizetype to) {
        auto spans = plainRenderer(text.mid(from, to - from));
        out.insert(out.end(), spans.begin(), spans.end());
    };
    // Two positions are kept: text before emitMark has been output, while search is where the next
    // token is looked for. They part when a start marker turns out not to open a usable token.
    qsizetype emitMark = 0, search = 0;
    while (true) {
        const qsizetype open = text.indexOf(QChar(0xE012), search);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QChar(0xE013), open + 1);
        if (close < 0)
            break;
        const QStringView inner = QStringView(text).mid(open + 1, close - open - 1);
        const qsizetype colon = inner.indexOf(u':');
        bool ok = false;
        const int index = colon < 0 ? -1 : inner.left(colon).toInt(&ok);
        // Covers a missing colon, a number that cannot be read and an index outside the list. Only
        // search moves on, so the skipped characters stay in the pending text and come out as
        // plain text later.
        if (!ok || index < 0 || size_t(index) >= patterns.size()) {
            search = open + 1;
            continue;
        }
        if (emitMark < open)
            emitPlain(emitMark, open);
        const QByteArray raw = QByteArray::fromBase64(inner.mid(colon + 1).toLatin1());
        const QString match = QString::fromUtf8(raw);
        const InlinePatternPtr &pattern = patterns[size_t(index)];
        // The pattern runs again on the match alone, to get its captures for the builder.
        // Lookarounds see the ends of the match here and not the text that surrounded it.
        const auto found = pattern->pattern.exec(match);
        // When the pattern does not match again or is not meant for this scope, the original match
        // is shown as ordinary text, so the token itself never reaches the reader.
        if (found && pattern->scopes.contains(config.scope))
            out.push_back(scaleInlineSpanWidgets(pattern->builder(context, *found, config.style)));
        else
            out.push_back(textSpan(match, config.style));
        emitMark = search = close + 1;
    }
    if (emitMark < text.size())
        emitPlain(emitMark, text.size());
    return out;
}

// Builds a pattern for "@" followed by one of the given names. Names are trimmed, and empty ones
// and exact repeats are dropped; names that differ in case only are both kept.
orvane::EcmaRegex buildPrefixedPattern(const QStringList &names)
{
    QStringList kept;
    for (const QString &name : names) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !kept.contains(trimmed))
            kept << trimmed;
    }
    if (kept.isEmpty())
        return orvane::EcmaRegex(QStringLiteral("(?!x)x"));
    // Alternatives are tried in order, so longer names must come first: with "Ann" before "Ann
    // Lee", the text "@Ann Lee" would match only "@Ann", as a space may follow a name. The stable
    // sort keeps the given order among names of equal length.
    std::stable_sort(kept.begin(), kept.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QStringList escaped;
    for (const QString &name : kept) {
        QString e;
        for (const QChar c : name) {
            // Names are literal text, so characters with a meaning in a pattern get a backslash;
            // "a.b" becomes "a\.b" and does not match "axb".
            if (QStringView(u"\\^$.|?*+()[]{}/-").contains(c))
                e += u'\\';
            e += c;
        }
        escaped << e;
    }
    // The lookbehind rejects an "@" right after a word character or one of . / : -, so "user@name"
    // is left alone. The lookahead asks for the end of a line, white space or closing punctuation,
    // so "Ann" does not match in "@Anna". The flags let $ match at line ends and make case
    // irrelevant.
    return orvane::EcmaRegex(QStringLiteral("(?<![\\w./:-])@(?:(?:") + escaped.join(u'|')
                                 + QStringLiteral(")(?=$|[\\s,;.!?:)\\]}]))"),
                             u"mi");
}

InlinePatternPtr prefixedPattern(InlinePattern::Builder builder, const QStringList &names)
{
    // Link labels are left out of the scopes, so a match inside a label is shown as plain text by
    // expandInlinePatterns and the builder is not called there.
    return std::make_shared<InlinePattern>(
        buildPrefixedPattern(names), std::move(builder),
        QSet<MarkdownScope>{MarkdownScope::Content, MarkdownScope::TableCell, MarkdownScope::Heading});
}

} // namespace runemark
