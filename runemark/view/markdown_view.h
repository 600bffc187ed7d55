#pragma once

// The markdown view: cuts the text into segments, parses and renders each
// segment once and keeps the results keyed by segment text, so a text that
// grows at its end re-renders only its last segment.

#include "runemark/plusparse/ast.h"
#include "runemark/plusparse/stream_segments.h"
#include "runemark/streaming/reveal_engine.h"
#include "runemark/view/config.h"
#include "runemark/view/reveal.h"
#include "runemark/view/runemark_canvas.h"
#include "runemark/view/spans.h"
#include "runemark/view/widget.h"

#include <QElapsedTimer>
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


// One counter per segment while the reveal runs: a segment's part listens to
// its own counter, so a frame rebuilds only the segments whose characters
// are moving.
class SegmentNotifier final : public QObject {
    Q_OBJECT
public:
    int value() const { return value_; }
    void increase()
    {
        ++value_;
        emit changed();
    }
signals:
    void changed();

private:
    int value_ = 0;
};

// A part built again, in place, whenever its notifier changes.
class ListeningBuilder final : public Widget {
public:
    using Build = std::function<WidgetPtr()>;
    ListeningBuilder(std::shared_ptr<SegmentNotifier> notifier, WidgetPtr initial, Build build)
        : notifier(std::move(notifier)), initial(std::move(initial)), build(std::move(build))
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const std::shared_ptr<SegmentNotifier> notifier;
    const WidgetPtr initial;
    const Build build;
};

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

    // The streaming reveal (off unless switched on): arriving text is shown
    // character by character, unfinished constructs at its end are held back
    // for up to 1.5 seconds.
    void setReveal(bool reveal);
    bool reveal() const { return reveal_; }

    WidgetPtr build(const BuildContext &context);

    const QStringList &segments() const { return segments_; }
    const std::vector<InlineSpanList> &segmentSpans() const { return segmentSpans_; }
    const std::vector<qsizetype> &segmentStarts() const { return segmentStarts_; }
    qsizetype total() const { return total_; }
    bool arriving() const { return arriving_; }
    // What a screen reader is given while text arrives: the plain text of
    // every segment that has any, one per line.
    QString semanticsLabel();

    // The reveal clock.  The ticker calls onTick with the microseconds since
    // it started; tests call it themselves.
    RevealEngine &engine();
    bool ticking() const { return ticker_.isActive(); }
    void onTick(qint64 elapsedMicros);
    int visibleCount(qsizetype position) const;
    const std::vector<std::shared_ptr<SegmentNotifier>> &notifiers() const { return notifiers_; }

    struct Counters {
        int parses = 0;
        int renders = 0;
        int paragraphs = 0;
        int preparations = 0;
        int spokenTexts = 0;
    };
    const Counters &counters() const { return counters_; }
    void resetCounters() { counters_ = {}; }

    static constexpr int kHoldMs = 1500;
    static constexpr int kArrivalMs = 250;
    static constexpr qsizetype kRewindWindow = 168;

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
    void rewind(const QString &old, const QString &text);
    void prepare(const BuildContext &context);
    const Rendered &spansFor(const BuildContext &context, const QString &segment, int index);
    QStringList visibleSegments(const QStringList &segments, const std::vector<qsizetype> &starts);
    WidgetPtr buildSegment(const BuildContext &context, int index);
    WidgetPtr paragraph(const InlineSpanList &spans) const;
    void armHoldRelease();
    void startTicking();
    void stopTicking();
    void dropCaches();
    RunemarkConfig renderConfig(std::shared_ptr<const SourceAnchor> anchor) const;

    QString text_;
    RunemarkConfig config_;
    bool hasConfig_ = false;
    bool dollarMath_ = false;
    bool reveal_ = false;

    MarkdownSegmentCache segmentCache_;
    QStringList segments_;
    QHash<QString, std::shared_ptr<const MdDocument>> documentCache_;
    std::map<Key, Rendered> spanCache_;
    std::shared_ptr<const NormalizedSource> origin_;  // how offsets of text_ map to the caller's text
    std::map<Key, qsizetype> countCache_;
    std::map<Key, WidgetPtr> componentCache_;
    std::map<Key, QString> plainTextCache_;
    std::vector<InlineSpanList> segmentSpans_;
    std::vector<qsizetype> segmentStarts_, segmentCounts_;
    qsizetype total_ = 0;
    bool prepared_ = false;
    bool firstBuild_ = true;
    bool arriving_ = false;
    bool grown_ = false;
    bool holdReleased_ = false;
    qsizetype shownEnd_ = 0;
    QTimer arrivalTimer_;
    QTimer holdTimer_;

    std::optional<RevealEngine> engine_;
    QTimer ticker_;
    QElapsedTimer tickClock_;
    qint64 lastTick_ = 0;
    bool animate_ = false;
    std::vector<std::shared_ptr<SegmentNotifier>> notifiers_;
    BuildContext lastContext_;
    mutable Counters counters_;
};

// A widget that shows markdown text.
class MarkdownView : public RunemarkCanvas {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);
    // Texts longer than this are laid out in steps: what is in view first.
    static constexpr qsizetype kDeferredLayoutCharacters = 20'000;
    void setMarkdown(const QString &text, const RunemarkConfig &config);
    void setBuildContext(BuildContext context);
    IncrementalMdView &view() { return view_; }

private:
    void rebuild(bool keepBoxes = true);
    IncrementalMdView view_;
    BuildContext context_;
};

} // namespace runemark
