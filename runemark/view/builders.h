#pragma once

// The builders that turn one markdown element into a span or a component:
// links, images, block quotes and alerts, source tags, inline code and
// formulas.  The document renderer and the pattern-based component layer
// both call them, so both draw the same element the same way.

#include "runemark/view/components.h"
#include "runemark/view/config.h"

#include <functional>
#include <optional>

namespace runemark {

struct InlineBuildDetails {
    BuildContext context;
    RunemarkConfig config;
    TextStyle style;
};

struct LinkBuildDetails : InlineBuildDetails {
    QString url;
    QString text;  // the label as plain text
    InlineSpanList children;
    LinkStyle linkStyle;
    TapAction onTap;

    // Only colour and decoration colour, both the hover colour.
    TextStyle hoverStyle() const;
    // The span the renderer makes without a link builder.
    InlineSpanPtr defaultSpan(std::optional<InlineSpanList> children = std::nullopt,
                              std::optional<TextStyle> style = std::nullopt) const;
};

struct SourceTagBuildDetails : InlineBuildDetails {
    QString text;
    SourceTagStyle tagStyle;
    InlineSpanPtr asWidgetSpan(WidgetPtr box) const;
};

struct AlertBuildDetails {
    AlertStyle style;
    WidgetPtr title;
    WidgetPtr body;
    WidgetPtr defaultAlert() const;
};

// Link targets that become links: these schemes only (compared without
// case).  A link to anything else is shown as its label.
bool isAllowedLinkTarget(const QString &url);

using LabelSpansBuilder = std::function<InlineSpanList(const RunemarkConfig &)>;
InlineSpanPtr buildLinkSpan(const BuildContext &context, const RunemarkConfig &config, const QString &label,
                            const QString &url, const LabelSpansBuilder &buildLabelSpans = {}, bool parseLabel = true);

InlineSpanPtr imageSpan(const BuildContext &context, const RunemarkConfig &config, std::optional<double> height,
                        const QString &url, std::optional<double> width);

using ContentBuilder = std::function<WidgetPtr(const RunemarkConfig &)>;
InlineSpanPtr blockQuoteSpan(const BuildContext &context, const RunemarkConfig &config, const ContentBuilder &content);
InlineSpanPtr alertSpan(const BuildContext &context, const RunemarkConfig &config, const ContentBuilder &body,
                        MarkdownAlertType type);
WidgetPtr defaultQuoteWidget(const BuildContext &context, WidgetPtr child, const BlockQuoteStyle &style);

InlineSpanPtr sourceTagSpan(const BuildContext &context, const QString &tag, const RunemarkConfig &config);
InlineSpanPtr defaultSourceTagSpan(const SourceTagBuildDetails &details);

InlineSpanPtr inlineCodeSpan(const BuildContext &context, const QString &code, const RunemarkConfig &config);

// The formula component for TeX source (made when its box is made).
WidgetPtr latexWidget(const BuildContext &context, const RunemarkConfig &config, bool inlineFormula, const QString &tex);
// What latexWidget's component becomes in a given build context (tests).
MathRequest mathRequestFor(const BuildContext &context, const TextStyle &base, const QString &tex, bool inlineFormula);

// Fenced code blocks.  The caller's code builder (the configuration's
// codeBuilder) comes first; when there is none, or it returns nothing, the
// renderer's own code field is used.  The code field (with the syntax
// highlighter) lives in a library of its own and installs itself here;
// until it does, a plain monospace block on the code block style's
// background stands in.
using CodeFieldFactory = std::function<WidgetPtr(const BuildContext &, const RunemarkConfig &, const QString &code,
                                                 const QString &language, bool closed)>;
void setCodeFieldFactory(CodeFieldFactory factory);
WidgetPtr codeBlockComponent(const BuildContext &context, const RunemarkConfig &config, const QString &code,
                             const QString &language, bool closed);

// An image from a data URL or the network, stretched into a box of the
// given width and height (an absent one left free); the loading and error
// placeholders meanwhile.
class ImageWidget final : public Widget {
public:
    ImageWidget(QString url, std::optional<double> width, std::optional<double> height)
        : url(std::move(url)), width(width), height(height)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const QString url;
    const std::optional<double> width, height;
};

} // namespace runemark
