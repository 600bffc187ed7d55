#pragma once

// The configuration a markdown text is rendered with, the caller's inline
// patterns and the token that stands for a pattern match in the source, and
// the small span helpers every builder shares.

#include "runemark/view/callback_slot.h"
#include "runemark/view/spans.h"
#include "runemark/view/widget.h"

#include "support/regex/ecma_regex.h"

#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace runemark {

enum class MarkdownScope { Content, LinkLabel, TableCell, Heading };
QString enumText(MarkdownScope scope);

struct RunemarkConfig;
struct LinkBuildDetails;
class MarkdownComponent;

// A caller-given pattern (mentions).  No value equality: patterns compare by
// identity.
struct InlinePattern {
    using Builder = std::function<InlineSpanPtr(const BuildContext &, const orvane::RegexMatch &, const TextStyle &)>;
    InlinePattern(orvane::EcmaRegex pattern, Builder builder, QSet<MarkdownScope> scopes)
        : pattern(std::move(pattern)), builder(std::move(builder)), scopes(std::move(scopes))
    {
    }
    const orvane::EcmaRegex pattern;
    const Builder builder;
    const QSet<MarkdownScope> scopes;
};
using InlinePatternPtr = std::shared_ptr<const InlinePattern>;

// The callbacks of the caller.  Each sits in a slot that the owner of the
// configuration keeps and may refill; spans keep only weak references to the
// slot (see callback_slot.h).
using LinkTapSlot = CallbackSlot<void(const QString &url, const QString &label)>;
// The hook of fenced code blocks: returns the caller's code block component,
// or nothing to let the renderer use its own code field.
using CodeBuilder = std::function<WidgetPtr(const BuildContext &, const QString &code, const QString &language, bool closed)>;
using LinkBuilder = std::function<InlineSpanPtr(const LinkBuildDetails &)>;

// Maps offsets of a rendered text (one segment of the view) to offsets in
// the text the caller gave.  The view keeps each segment's anchor up to
// date, so a position is right whenever it is read, also in a render cached
// while earlier text had another length.
class SourceAnchor {
public:
    virtual ~SourceAnchor() = default;
    // -1 when the offset has no place in the caller's text.
    virtual qsizetype toSource(qsizetype offset) const = 0;
};

// Where an element (a task check box's "[") stands in the caller's text.
struct SourcePosition {
    std::shared_ptr<const SourceAnchor> anchor;
    qsizetype offset = -1;  // in the parsed text
    // The offset in the caller's text: through the anchor when there is one,
    // else the offset in the parsed text; -1 when unknown.
    qsizetype resolve() const { return offset < 0 ? -1 : anchor ? anchor->toSource(offset) : offset; }
};

// A task check box: checked, the item's text component and where the box
// stands in the source (for toggling it there).  A builder that does not
// need the position may leave the last parameter out.
class CheckboxBuilder {
public:
    using Function =
        std::function<WidgetPtr(const BuildContext &, bool checked, const WidgetPtr &body, const SourcePosition &position)>;
    CheckboxBuilder() = default;
    CheckboxBuilder(std::nullptr_t) {}
    template <class F>
        requires std::is_invocable_r_v<WidgetPtr, F &, const BuildContext &, bool, const WidgetPtr &, const SourcePosition &>
    CheckboxBuilder(F f) : f_(std::move(f))
    {
    }
    template <class F>
        requires(!std::is_invocable_v<F &, const BuildContext &, bool, const WidgetPtr &, const SourcePosition &>
                 && std::is_invocable_r_v<WidgetPtr, F &, const BuildContext &, bool, const WidgetPtr &>)
    CheckboxBuilder(F f)
        : f_([f = std::move(f)](const BuildContext &c, bool checked, const WidgetPtr &body, const SourcePosition &) mutable {
              return f(c, checked, body);
          })
    {
    }
    explicit operator bool() const { return bool(f_); }
    WidgetPtr operator()(const BuildContext &c, bool checked, const WidgetPtr &body, const SourcePosition &position) const
    {
        return f_(c, checked, body, position);
    }

private:
    Function f_;
};

// The fields copyWith can replace.
struct RunemarkConfigChanges {
    std::optional<TextStyle> style = std::nullopt;
    std::optional<bool> blocksRenderDirectly = std::nullopt;
    std::optional<std::optional<std::vector<std::shared_ptr<const MarkdownComponent>>>> inlineComponents = std::nullopt;
    std::optional<MarkdownScope> scope = std::nullopt;
};

struct RunemarkConfig {
    TextStyle style;
    std::shared_ptr<LinkTapSlot> onLinkTap;
    CodeBuilder codeBuilder;
    LinkBuilder linkBuilder;
    CheckboxBuilder checkboxBuilder;
    bool blocksRenderDirectly = false;
    std::optional<std::vector<std::shared_ptr<const MarkdownComponent>>> inlineComponents;
    std::optional<std::vector<InlinePatternPtr>> inlinePatterns;
    MarkdownScope scope = MarkdownScope::Content;
    // Set by the view for each segment it renders; not compared by isSame.
    std::shared_ptr<const SourceAnchor> sourceAnchor;

    // Named replacements; every other field is copied.
    using Changes = RunemarkConfigChanges;
    RunemarkConfig copyWith(const Changes &changes = {}) const;

    // Whether renders made with one configuration stay valid for the other:
    // callbacks are not compared.
    bool isSame(const RunemarkConfig &other) const;

    // The rich-text component for a paragraph of spans (rich_text.h).
    WidgetPtr getRich(const InlineSpanPtr &span, bool ambientScaling = false, bool isRoot = false) const;
};

// The text standing for one inline-pattern match: U+E012, the pattern's
// index, ":", the Base64 of the match's UTF-8 bytes, U+E013.
QString patternToken(int index, const QString &match);
struct PatternToken {
    int index = -1;
    QString match;
};
// The token at the start of `text`; nothing when it is not a whole token.
std::optional<PatternToken> readPatternToken(QStringView text, qsizetype *length = nullptr);

namespace MarkdownTextScaling {
WidgetPtr wrap(WidgetPtr component, bool ambientScaling);
double fontSize(const BuildContext &context, double size);
} // namespace MarkdownTextScaling

// A placeholder holding the component with text scaling switched off.
InlineSpanPtr scaledWidgetSpan(WidgetPtr component,
                               PlaceholderAlignment alignment = PlaceholderAlignment::Baseline,
                               std::optional<TextBaseline> baseline = TextBaseline::Alphabetic);

// The block form: a shrinking row around the unscaled component, on the
// alphabetic baseline.
InlineSpanPtr blockSpan(WidgetPtr component);
// The quote form: the unscaled component at the bottom of the line, inside
// a text span without text or style.
InlineSpanPtr blockSpanOf(WidgetPtr component);

// Prepares a span returned by a caller's pattern builder: embedded
// components lose text scaling, text spans with children are rebuilt with
// their text, style, tap action and cursor.
InlineSpanPtr scaleInlineSpanWidgets(const InlineSpanPtr &span);

} // namespace runemark
