#pragma once

// The span tree a paragraph is built from: styled text spans (with their
// tappable, link and inline-code kinds) and placeholder spans that embed a
// component in the text.  Spans are immutable and shared.

#include "runemark/view/styles.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace runemark {

class Widget;
using WidgetPtr = std::shared_ptr<const Widget>;

class InlineSpan;
using InlineSpanPtr = std::shared_ptr<const InlineSpan>;
using InlineSpanList = std::vector<InlineSpanPtr>;

// A tap action held by a span.  Actions that reach the caller's callbacks
// hold them only weakly (see callback_slot.h), so a cached span never calls
// an object that is gone.
using TapAction = std::function<void()>;

enum class SpanKind { Text, Tappable, Link, Code, Placeholder, BlockWidget };

enum class PlaceholderAlignment { Baseline, Bottom, Middle };

enum class MouseCursor { Defer, Click };

class InlineSpan {
public:
    virtual ~InlineSpan() = default;
    SpanKind kind() const { return kind_; }
    bool isText() const { return kind_ <= SpanKind::Code; }
    bool isPlaceholder() const { return kind_ >= SpanKind::Placeholder; }

protected:
    explicit InlineSpan(SpanKind kind) : kind_(kind) {}

private:
    SpanKind kind_;
};

class TextSpan : public InlineSpan {
public:
    explicit TextSpan(QString text, std::optional<TextStyle> style = std::nullopt, InlineSpanList children = {},
                      MouseCursor cursor = MouseCursor::Defer)
        : TextSpan(SpanKind::Text, std::move(text), std::move(style), std::move(children), cursor)
    {
    }
    const QString text;
    const std::optional<TextStyle> style;
    const InlineSpanList children;
    const MouseCursor cursor;

protected:
    TextSpan(SpanKind kind, QString text, std::optional<TextStyle> style, InlineSpanList children, MouseCursor cursor)
        : InlineSpan(kind), text(std::move(text)), style(std::move(style)), children(std::move(children)), cursor(cursor)
    {
    }
};

class TappableTextSpan : public TextSpan {
public:
    TappableTextSpan(QString text, std::optional<TextStyle> style, InlineSpanList children, TapAction onTap,
                     TextStyle hoverStyle)
        : TappableTextSpan(SpanKind::Tappable, std::move(text), std::move(style), std::move(children), std::move(onTap),
                           std::move(hoverStyle))
    {
    }
    const TapAction onTap;  // may be empty
    const TextStyle hoverStyle;

protected:
    TappableTextSpan(SpanKind kind, QString text, std::optional<TextStyle> style, InlineSpanList children,
                     TapAction onTap, TextStyle hoverStyle)
        : TextSpan(kind, std::move(text), std::move(style), std::move(children), MouseCursor::Defer),
          onTap(std::move(onTap)), hoverStyle(std::move(hoverStyle))
    {
    }
};

class LinkTextSpan final : public TappableTextSpan {
public:
    LinkTextSpan(QString url, LinkStyle linkStyle, std::optional<TextStyle> style, InlineSpanList children,
                 TapAction onTap, TextStyle hoverStyle, QString text = {})
        : TappableTextSpan(SpanKind::Link, std::move(text), std::move(style), std::move(children), std::move(onTap),
                           std::move(hoverStyle)),
          url(std::move(url)), linkStyle(std::move(linkStyle))
    {
    }
    const QString url;
    const LinkStyle linkStyle;
};

class CodeTextSpan final : public TextSpan {
public:
    CodeTextSpan(QString text, TextStyle style, InlineCodeStyle codeStyle)
        : TextSpan(SpanKind::Code, std::move(text), std::move(style), {}, MouseCursor::Defer),
          codeStyle(std::move(codeStyle))
    {
    }
    const InlineCodeStyle codeStyle;
};

enum class TextBaseline { Alphabetic, Ideographic };

class PlaceholderSpan : public InlineSpan {
public:
    PlaceholderSpan(WidgetPtr child, PlaceholderAlignment alignment, std::optional<TextBaseline> baseline,
                    std::optional<TextStyle> style = std::nullopt)
        : PlaceholderSpan(SpanKind::Placeholder, std::move(child), alignment, baseline, std::move(style))
    {
    }
    const WidgetPtr child;
    const PlaceholderAlignment alignment;
    const std::optional<TextBaseline> baseline;
    const std::optional<TextStyle> style;

protected:
    PlaceholderSpan(SpanKind kind, WidgetPtr child, PlaceholderAlignment alignment,
                    std::optional<TextBaseline> baseline, std::optional<TextStyle> style)
        : InlineSpan(kind), child(std::move(child)), alignment(alignment), baseline(baseline), style(std::move(style))
    {
    }
};

// A placeholder that also keeps the block component itself, so the view can
// show the block without a paragraph around it.
class BlockWidgetSpan final : public PlaceholderSpan {
public:
    BlockWidgetSpan(WidgetPtr child, WidgetPtr block, PlaceholderAlignment alignment,
                    std::optional<TextBaseline> baseline)
        : PlaceholderSpan(SpanKind::BlockWidget, std::move(child), alignment, baseline, std::nullopt), block(std::move(block))
    {
    }
    const WidgetPtr block;
};

// Makers.
InlineSpanPtr textSpan(QString text, std::optional<TextStyle> style = std::nullopt, InlineSpanList children = {});

// The plain text of a span tree, one U+FFFC per placeholder.
QString plainText(const InlineSpan &span);
// Its length in UTF-16 units (placeholders count 1).
qsizetype plainLength(const InlineSpan &span);

// A one-line text form of a span tree for tests and logs:
//   (t "text" {style} children...)        text span
//   (tap "text" {style} tap|- hover{...} ...)  tappable span
//   (link "url" {style} tap|- <link style> ...)
//   (code "text" {style} <code style>)
//   (ph baseline|bottom|middle alphabetic|- <component>)
//   (blockph ... <component>)
// Components print through Widget::describe().
QString dumpSpan(const InlineSpan &span);
QString dumpSpans(const InlineSpanList &spans);

} // namespace runemark
