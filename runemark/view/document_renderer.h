#pragma once

// Turns a parsed markdown document into one flat list of spans: styled text
// runs and placeholders that embed the block components.

#include "runemark/plusparse/ast.h"
#include "runemark/view/config.h"
#include "runemark/view/spans.h"
#include "runemark/view/widget.h"

#include <functional>

namespace runemark {

using SpanTransform = std::function<InlineSpanList(const InlineSpanList &)>;

// A block that can be built again from a transformation of its inner spans
// (the streaming reveal shows a block with only part of its text).
class RevealableSpan final : public TextSpan {
public:
    using Rebuild = std::function<std::shared_ptr<const RevealableSpan>(const SpanTransform &)>;
    RevealableSpan(InlineSpanPtr rendered, InlineSpanList source, Rebuild rebuild)
        : TextSpan(QString(), std::nullopt, InlineSpanList{std::move(rendered)}), source(std::move(source)),
          rebuild(std::move(rebuild))
    {
    }
    const InlineSpanList source;
    const Rebuild rebuild;
};
using RevealableSpanPtr = std::shared_ptr<const RevealableSpan>;

InlineSpanList identitySpans(const InlineSpanList &spans);

class PlusparseRenderer {
public:
    static InlineSpanList renderDocument(const BuildContext &context, const MdDocument &document,
                                         const RunemarkConfig &config);
    static InlineSpanList blockSpans(const BuildContext &context, const MdNodeList &blocks,
                                     const RunemarkConfig &config, const QString &separator = QStringLiteral("\n\n"));
    static InlineSpanList block(const BuildContext &context, const MdNode &node, const RunemarkConfig &config);
    // A table: one block-form span of its scrolling grid (an empty text
    // when no row has a cell).
    static InlineSpanPtr table(const BuildContext &context, const MdTable &table, const RunemarkConfig &config);
    static InlineSpanList list(const BuildContext &context, const MdListItems &items,
                               const RunemarkConfig &config, bool ordered, qint64 start);

    static InlineSpanList inlineSpans(const BuildContext &context, const MdNodeList &nodes,
                                      const RunemarkConfig &config);
    static InlineSpanPtr inlineSpan(const BuildContext &context, const MdNode &node, const RunemarkConfig &config);
    static QString plainText(const MdNodeList &nodes);
    static InlineSpanList textSpans(const BuildContext &context, const QString &text, const RunemarkConfig &config);
    static InlineSpanList plainTextSpans(const BuildContext &context, const QString &text,
                                         const RunemarkConfig &config);

    static RevealableSpanPtr revealableBlock(InlineSpanList inner, std::function<WidgetPtr(const SpanTransform &)> builder);
};

InlineSpanPtr paragraphBreakSpan(const BuildContext &context, const RunemarkConfig &config);

// Replaces pattern tokens in `text` by their builders' spans; the rest goes
// through `plainRenderer`.
InlineSpanList expandInlinePatterns(const BuildContext &context, const QString &text,
                                    const std::vector<InlinePatternPtr> &patterns, const RunemarkConfig &config,
                                    const std::function<InlineSpanList(const QString &)> &plainRenderer);

// A plain piece of text with its bare and angle-bracket links.
InlineSpanList autolinkSpans(const BuildContext &context, const QString &text, const RunemarkConfig &config);

namespace AutolinkScan {
bool mayHoldLink(QStringView text);
InlineSpanList spans(const BuildContext &context, const QString &text, const RunemarkConfig &config);
qsizetype matchBare(QStringView text, qsizetype pos, qsizetype length);
qsizetype matchBareEmail(QStringView text, qsizetype pos, qsizetype length);
qsizetype matchAngleScheme(QStringView text, qsizetype pos, qsizetype length);
qsizetype matchAngleEmail(QStringView text, qsizetype pos, qsizetype length);
qsizetype urlRunEnd(QStringView text, qsizetype from, qsizetype length);
bool isAngleDomain(QStringView text, qsizetype start, qsizetype end);
} // namespace AutolinkScan

// The expression of "@name" mentions for the given names: not after a word
// character, ".", "/", ":" or "-"; followed by a line end, white space or
// punctuation; longer names before their prefixes; case-insensitive.
orvane::EcmaRegex buildPrefixedPattern(const QStringList &names);
// A mention pattern for content, table cells and headings.
InlinePatternPtr prefixedPattern(InlinePattern::Builder builder, const QStringList &names);

// Block components.
WidgetPtr hrWidget(const BuildContext &context, const RunemarkConfig &config);
WidgetPtr headingWidget(const BuildContext &context, const RunemarkConfig &config, const InlineSpanList &inner,
                        int level);
WidgetPtr codeBlockWidget(const BuildContext &context, const RunemarkConfig &config, bool closed, const QString &code,
                          const QString &language);
WidgetPtr checkboxWidget(const BuildContext &context, const RunemarkConfig &config, bool checked, WidgetPtr paragraph,
                         const SourcePosition &position = {});
// The configuration a heading's text is rendered with: the heading scope and
// the theme's style of the level (the base style when the theme has none).
RunemarkConfig headingConfig(const BuildContext &context, const RunemarkConfig &config, int level);
WidgetPtr radioWidget(const BuildContext &context, const RunemarkConfig &config, WidgetPtr paragraph, bool selected);
WidgetPtr orderedListItem(const BuildContext &context, const RunemarkConfig &config, const QString &marker,
                          WidgetPtr paragraph);
WidgetPtr unorderedListItem(const BuildContext &context, const RunemarkConfig &config, WidgetPtr paragraph);

} // namespace runemark
