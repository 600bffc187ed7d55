#pragma once

// The pattern-based component layer: a text is cut into the matches of the
// union of the components' expressions and the stretches between them; each
// match is built by the first component whose own expression matches it
// whole.  Every expression runs through the ECMAScript regex facility with
// its step limit: a search that runs out leaves the rest of the text plain,
// and a component whose own check runs out refuses the match.

#include "runemark/view/config.h"

#include "support/regex/ecma_regex.h"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace runemark {

// Components call the layer again for their inner text (emphasis, link
// labels, the text after a link).  Below this depth a text is kept plain,
// so a deeply nested comment cannot exhaust the stack.
inline constexpr int kMaxComponentDepth = 32;

class MarkdownComponent {
public:
    virtual ~MarkdownComponent() = default;
    // The component's expression, with its flags; the same every time.
    virtual const orvane::EcmaRegex &exp() const = 0;
    virtual bool inScope(MarkdownScope scope) const
    {
        (void)scope;
        return true;
    }
    virtual InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const = 0;
    virtual QString name() const = 0;

    // The spans of `text`; `includeGlobalComponents` selects the block-level
    // list.
    static InlineSpanList generate(const BuildContext &context, const QString &text, const RunemarkConfig &config,
                                   bool includeGlobalComponents);

    using ComponentPtr = std::shared_ptr<const MarkdownComponent>;
    // The block-level list (a new list on every call): the components of
    // block_components.h, unless a factory replaces them (tests).
    static std::vector<ComponentPtr> globalComponents();
    static void setGlobalComponentsFactory(std::function<std::vector<ComponentPtr>()> factory);
    // The table component of the inline list (the block layer's table by
    // default; none leaves tables out of the list).
    static void setInlineTableComponent(ComponentPtr table);
    // The shared inline list, built at first use.
    static const std::vector<ComponentPtr> &inlineComponents();
};
using MarkdownComponentPtr = MarkdownComponent::ComponentPtr;

// An alternation of expressions whose flags differ: singles (one per
// expression, tried in order at a position) and at most two groups (the
// non-unicode and the unicode expressions) that find the next position.
class MixedFlagAlternation {
public:
    MixedFlagAlternation(const std::vector<const orvane::EcmaRegex *> &expressions, bool caseSensitive);
    std::optional<orvane::RegexMatch> matchAsPrefix(const QString &text, qsizetype start = 0,
                                                    bool *limitHit = nullptr) const;
    // Every match from the start of the text (the first single at the
    // leftmost position found by a group).  limitHit is set when a search
    // ran out of steps; the matches found before it are returned.
    std::vector<orvane::RegexMatch> allMatches(const QString &text, bool *limitHit = nullptr) const;

private:
    std::vector<orvane::EcmaRegex> singles_;
    std::vector<orvane::EcmaRegex> groups_;
};

using CombinedPattern = std::variant<orvane::EcmaRegex, std::shared_ptr<const MixedFlagAlternation>>;

// The text of a group of a match: empty without a match or when the group
// took no part in it.
inline QString capturedGroup(const std::optional<orvane::RegexMatch> &m, int g)
{
    if (!m || !m->hasCaptured(g))
        return QString();
    return m->captured(g);
}
inline QString capturedGroup(const std::optional<orvane::RegexMatch> &m, QStringView name)
{
    if (!m)
        return QString();
    const QString text = m->captured(name);
    return text.isNull() ? QString() : text;
}

namespace layer_detail {
// The pattern matching any of the components' expressions (cached).
CombinedPattern combinedRegexFor(const std::vector<const MarkdownComponent *> &components);
// The whole-text form of one expression (cached).
orvane::EcmaRegex anchoredRegexFor(const orvane::EcmaRegex &expression);
size_t combinedCacheSize();
size_t anchoredCacheSize();
bool combinedCacheHolds(const QString &key);
void clearCaches();
} // namespace layer_detail

// The older markdown component: the spans of a whole text from the layer,
// shown through the configuration's rich text.  The spans are generated
// once per component and kept.
class MdWidget final : public Widget {
public:
    MdWidget(QString text, RunemarkConfig config, bool includeGlobalComponents)
        : text(std::move(text)), config(std::move(config)), includeGlobalComponents(includeGlobalComponents)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    // Whether a new component can keep this one's spans.
    bool canReuse(const MdWidget &next) const { return text == next.text && config.isSame(next.config); }
    const InlineSpanList &spans(const BuildContext &context) const;

    const QString text;
    const RunemarkConfig config;
    const bool includeGlobalComponents;

private:
    mutable std::optional<InlineSpanList> spans_;
};

// The component that wraps a caller's inline pattern.
class InlinePatternMd final : public MarkdownComponent {
public:
    explicit InlinePatternMd(InlinePatternPtr pattern) : pattern_(std::move(pattern)) {}
    const orvane::EcmaRegex &exp() const override { return pattern_->pattern; }
    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override;
    QString name() const override { return QStringLiteral("InlinePatternMd"); }

private:
    InlinePatternPtr pattern_;
};

} // namespace runemark
