#pragma once

// The markdown view: cuts the text into segments, parses and renders each
// segment once and keeps the results keyed by segment text, so a text that
// grows at its end re-renders only its last segment.

#include "runemark/plusparse/ast.h"
#include "runemark/plusparse/stream_segments.h"
#include "runemark/view/config.h"
#include "runemark/view/runemark_canvas.h"
#include "runemark/view/spans.h"
#include "runemark/view/widget.h"

#include <QHash>
#include <QTimer>

#include <map>

namespace runemark {

// The text a view shows: line ends made "\n", white space trimmed at both
// ends.  It remembers how to find its offsets in the text as given.
struct NormalizedSource {
    QString text;
    bool dollarMath = false;
    qsizetype leading = 0;                 // white space trimmed at the start
    std::vector<qsizetype> joinedReturns;  // untrimmed offsets of each "\n" that was "\r\n"
    // The offset in the text as given of an offset in `text`.
    qsizetype toOriginal(qsizetype offset) const;
};
NormalizedSource normalizeMarkdownSource(const QString &text);

struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};
// Fenced code blocks (backticks or tildes) and display formulas that open on
// a line of their own: no pattern is masked inside them.
std::vector<TextRange> opaqueRegions(const QString &text);
// Inline code spans and formulas written on one line outside `blocks`.
std::vector<TextRange> inlineOpaqueRanges(const QString &text, const std::vector<TextRange> &blocks);
// One match replaced by its token: where the token stands in the masked
// text, and the lengths of the token and of the text it replaced.
struct MaskedMatch {
    qsizetype start = 0, tokenLength = 0, matchLength = 0;
};
// Replaces every match of the patterns by its pattern token; `matches`
// receives the replacements in text order.
QString maskInlinePatterns(const QString &text, const std::vector<InlinePatternPtr> &patterns,
                           std::vector<MaskedMatch> *matches = nullptr);

double blockGap(const BuildContext &context, const RunemarkConfig &config);

// Reveal characters of a span list (a revealable block counts its source).
qsizetype countRevealCharacters(const InlineSpanList &spans);

class IncrementalMdView : public QObject {
    Q_OBJECT
public:
    explicit IncrementalMdView(QObject *parent = nullptr);
    ~IncrementalMdView() override;

    // The new (normalised) text and configuration; invalidates what they
    // change.  Positions reported to the caller (task check boxes) are
    // offsets in `text`, or with a NormalizedSource in the text it was made
    // from.
    void update(const QString &text, const RunemarkConfig &config, bool dollarMath = false);
    void update(const NormalizedSource &source, const RunemarkConfig &config);
    // Called when inherited values (theme, text scaling) change.
    void dependenciesChanged() { dropCaches(); }

    WidgetPtr build(const BuildContext &context);

    const QStringList &segments() const { return segments_; }
    const std::vector<InlineSpanList> &segmentSpans() const { return segmentSpans_; }
    bool arriving() const { return arriving_; }

    struct Counters {
        int parses = 0;
        int renders = 0;
        int paragraphs = 0;
        int preparations = 0;
    };
    const Counters &counters() const { return counters_; }
    void resetCounters() { counters_ = {}; }

signals:
    void rebuildRequested();

private:
    using Key = std::pair<int, QString>;
    class Anchor;
    class Mapping;
    struct Rendered {
        InlineSpanList spans;
        std::shared_ptr<Anchor> anchor;
    };
    void apply(const QString &text, const RunemarkConfig &config, bool dollarMath);
    void prepare(const BuildContext &context);
    const Rendered &spansFor(const BuildContext &context, const QString &segment, int index);
    QStringList visibleSegments(const QStringList &segments) const;
    WidgetPtr paragraph(const InlineSpanList &spans) const;
    void dropCaches();
    RunemarkConfig renderConfig(std::shared_ptr<const SourceAnchor> anchor) const;

    QString text_;
    RunemarkConfig config_;
    bool hasConfig_ = false;
    bool dollarMath_ = false;

    MarkdownSegmentCache segmentCache_;
    QStringList segments_;
    QHash<QString, std::shared_ptr<const MdDocument>> documentCache_;
    std::map<Key, Rendered> spanCache_;
    std::shared_ptr<const NormalizedSource> origin_;  // how offsets of text_ map to the caller's text
    std::map<Key, qsizetype> countCache_;
    std::map<Key, WidgetPtr> componentCache_;
    std::vector<InlineSpanList> segmentSpans_;
    std::vector<qsizetype> segmentStarts_, segmentCounts_;
    qsizetype total_ = 0;
    bool prepared_ = false;
    bool arriving_ = false;
    bool grown_ = false;
    QTimer arrivalTimer_;
    mutable Counters counters_;
};

// A widget that shows markdown text.
class MarkdownView : public RunemarkCanvas {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);
    void setMarkdown(const QString &text, const RunemarkConfig &config);
    void setBuildContext(BuildContext context);
    IncrementalMdView &view() { return view_; }

private:
    void rebuild();
    IncrementalMdView view_;
    BuildContext context_;
};

} // namespace runemark
