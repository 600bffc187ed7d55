/*
 * Turns Markdown text that may still be growing into a widget tree and plays its gradual reveal.
 * MarkdownView normalises the text for an IncrementalMdView, whose prepare() masks inline
 * patterns, splits the result into segments, renders them and counts their revealable characters.
 * build() runs prepare() first, since it reads that state, and stacks the segments reached so far
 * in a column. Caches keyed by segment index and text let unchanged segments keep their spans and
 * components. A ticker advances the reveal engine and wakes segments through notifiers; a rebuild
 * is requested when another segment comes into view.
 */
#include "runemark/view/markdown_view.h"

#include "runemark/plusparse/block_parser.h"
#include "runemark/plusparse/scanner.h"
#include "runemark/streaming/inline_hold.h"
#include "runemark/streaming/math_completion.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/styles.h"

#include <QAccessible>
#include <QPointer>

#include <unordered_map>

namespace runemark {

// A CR LF pair and a lone CR both become one line feed, then white space is cut from both ends.
// Only the pair shortens the text, so only pairs are recorded for the way back.
NormalizedSource normalizeMarkdownSource(const QString &text)
{
    NormalizedSource out;
    QString normal;
    if (text.contains(u'\r')) {
        normal.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != u'\r') {
                normal.append(text[i]);
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                // This is the index the line feed is about to take in the normalised text, before
                // the ends are trimmed. The entries grow, as the binary search in toOriginal()
                // needs.
                out.joinedReturns.push_back(normal.size());
                ++i;
            }
            normal.append(u'\n');
        }
    } else {
        normal = text;
    }
    qsizetype begin = 0, end = normal.size();
    while (begin < end && normal[begin].isSpace())
        ++begin;
    while (end > begin && normal[end - 1].isSpace())
        --end;
    out.leading = begin;
    out.text = begin == 0 && end == normal.size() ? normal : normal.mid(begin, end - begin);
    return out;
}

// The front trim is undone first because joinedReturns counts in untrimmed text; then one is added
// for each CR dropped at or before that place. For CR LF a CR LF b the text is "a\nb", leading is
// 1 and joinedReturns is {0, 2}: offset 2, the b, becomes 3, two returns precede it, and the
// result is 5.
qsizetype NormalizedSource::toOriginal(qsizetype offset) const
{
    const qsizetype untrimmed = offset + leading;
    const auto joined = std::upper_bound(joinedReturns.begin(), joinedReturns.end(), untrimmed) - joinedReturns.begin();
    return untrimmed + joined;
}

namespace {

QStringView leftTrimmed(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i].isSpace())
        ++i;
    return line.mid(i);
}

// Calls f(line, start, end) for every line of text.
template <class F>
void forEachLine(const QString &text, F &&f)
{
    qsizetype lineStart = 0;
    // The comparison includes the end of the text, so empty text gives one empty line and a final
    // line feed is followed by an empty last line.
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        f(QStringView(text).mid(lineStart, lineEnd - lineStart), lineStart, lineEnd);
        lineStart = lineEnd + 1;
    }
}

} // namespace

// Finds fenced code and multi-line display formulas by whole lines, with one state carried from
// line to line, so the ranges come out sorted and never overlap. A range runs from the start of
// the opening line to the end of the closing line without its line feed: "\[", "x", "\]" on three
// lines give {0, 7}. A region left open runs to the end of the text.
std::vector<TextRange> opaqueRegions(const QString &text)
{
    std::vector<TextRange> regions;
    enum class Open { None, Fence, Formula } open = Open::None;
    char16_t fence = 0;
    qsizetype regionStart = 0;
    forEachLine(text, [&](QStringView line, qsizetype lineStart, qsizetype lineEnd) {
        const QStringView trimmed = leftTrimmed(line);
        switch (open) {
        case Open::None:
            // The assignment is intended: the marker is kept so that closesFence() can compare
            // later lines with the one that opened the region.
            if ((fence = fenceMarker(trimmed))) {
                open = Open::Fence;
                // A formula that closes on its opening line is no block region;
                // inlineOpaqueRanges() picks it up instead.
                regionStart = lineStart;
            } else if (trimmed.startsWith(u"\\[") && !line.contains(u"\\]")) {
                open = Open::Formula;
                regionStart = lineStart;
            }
            break;
        case Open::Fence:
            if (closesFence(trimmed, fence)) {
                regions.push_back({regionStart, lineEnd});
                open = Open::None;
            }
            break;
        case Open::Formula:
            if (line.contains(u"\\]")) {
                regions.push_back({regionStart, lineEnd});
                open = Open::None;
            }
            break;
        }
    });
    if (open != Open::None)
        regions.push_back({regionStart, text.size()});
    return regions;
}

namespace {

// The next place of a needle at or after a position.  The walk asks with
// growing positions, so each stretch of text is searched once.
class NextOccurrence {
public:
    NextOccurrence(const QString &text, QStringView needle) : text_(text), needle_(needle) {}
    qsizetype from(qsizetype position)
    {
        // Searches again only on first use, when asked for an earlier place, or when the last hit
        // now lies behind. With a hit at 40 found from 5, asking from 20 reuses it and asking from
        // 41 searches on. A search that found nothing is kept as -1 for all later positions.
        if (searched_ < 0 || position < searched_ || (found_ >= 0 && found_ < position)) {
            searched_ = position;
            found_ = text_.indexOf(needle_, position);
        }
        return found_;
    }

private:
    const QString &text_;
    QStringView needle_;
    qsizetype searched_ = -1, found_ = -1;
};

// Every run of backticks in the text, by width: a code span closes at the
// first run as wide as its opening.
class BacktickRuns {
public:
    explicit BacktickRuns(const QString &text)
    {
        const qsizetype n = text.size();
        for (qsizetype i = text.indexOf(u'`'); i >= 0 && i < n; i = text.indexOf(u'`', i)) {
            qsizetype end = i;
            while (end < n && text[end] == u'`')
                ++end;
            // Starts are added in ascending order, which the binary search in closing() relies on.
            // In "``a`b``" width 2 gets {0, 5} and width 1 gets {3}, so an opening at 0 closes at
            // 7 and the single backtick is passed over.
            byWidth_[end - i].push_back(i);
            i = end;
        }
    }
    // The end of the first run of `width` backticks that starts in [from, limit), or -1.
    qsizetype closing(qsizetype width, qsizetype from, qsizetype limit) const
    {
        const auto it = byWidth_.find(width);
        if (it == byWidth_.end())
            return -1;
        const auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
        // Checking only the start against the limit is enough: the limit is a blank line, a
        // block's start or the text's end, and a run of backticks cannot cross a line feed.
        return at != it->second.end() && *at < limit ? *at + width : -1;
    }

private:
    std::unordered_map<qsizetype, std::vector<qsizetype>> byWidth_;
};

} // namespace

// Walks the text once and returns the code spans and inline or single-line display formulas
// outside the given blocks, delimiters included. The blocks must be sorted and free of overlaps,
// as opaqueRegions() returns them, because nextBlock only moves forward.
std::vector<TextRange> inlineOpaqueRanges(const QString &text, const std::vector<TextRange> &blocks)
{
    std::vector<TextRange> out;
    const qsizetype n = text.size();
    size_t nextBlock = 0;
    qsizetype i = 0;
    NextOccurrence blankLine(text, u"\n\n"), lineEnd(text, u"\n"), closeInline(text, u"\\)"),
        closeDisplay(text, u"\\]");
    std::optional<BacktickRuns> backticks;
    while (i < n) {
        while (nextBlock < blocks.size() && blocks[nextBlock].end <= i)
            ++nextBlock;
        // The loop above leaves a block that ends after i, so this jump always moves forward.
        if (nextBlock < blocks.size() && i >= blocks[nextBlock].start) {
            i = blocks[nextBlock].end;
            continue;
        }
        const QChar c = text[i];
        if (c != u'\\' && c != u'`') {
            ++i;
            continue;
        }
        const qsizetype blank = blankLine.from(i);
        // No span may reach over a blank line or into the next block, so a delimiter whose partner
        // lies beyond either stays plain text.
        const qsizetype limit = std::min(blank < 0 ? n : blank, nextBlock < blocks.size() ? blocks[nextBlock].start : n);
        if (c == u'\\') {
            if (i + 1 >= n) {
                ++i;
                continue;
            }
            const QChar next = text[i + 1];
            if (next == u'(' || next == u'[') {
                qsizetype end = (next == u'(' ? closeInline : closeDisplay).from(i + 2);
                if (next == u'[') {
                    // A display formula met here has to close on its own line; one that spans
                    // lines is a block region only when its opening stands first on the line.
                    const qsizetype lineStop = lineEnd.from(i);
                    if (lineStop >= 0 && end > lineStop)
                        end = -1;
                }
                if (end >= 0 && end + 2 <= limit) {
                    out.push_back({i, end + 2});
                    i = end + 2;
                    continue;
                }
            }
            // Skipping both characters keeps an escaped backtick from opening a code span. An
            // opening formula delimiter that found no partner is passed over the same way.
            i += 2; // an escaped character
            continue;
        }
        qsizetype run = i;
        while (run < n && text[run] == u'`')
            ++run;
        // The index of runs is built at the first backtick, so text without any pays nothing for
        // it.
        if (!backticks)
            backticks.emplace(text);
        const qsizetype close = backticks->closing(run - i, run, limit);
        if (close >= 0) {
            out.push_back({i, close});
            i = close;
        } else {
            // The whole run is skipped, not one character of it. In "``a`" the pair has no
            // partner; moving on by one would let its second backtick wrongly pair with the last
            // one.
            i = run;
        }
    }
    return out;
}

// Replaces each pattern match outside code and formulas by a token. The matches, when asked for,
// are recorded in text order with the token's place in the masked text and both lengths, which
// Mapping needs to turn offsets back.
QString maskInlinePatterns(const QString &text, const std::vector<InlinePatternPtr> &patterns,
                           std::vector<MaskedMatch> *matches)
{
    if (patterns.empty())
        return text;
    auto regions = opaqueRegions(text);
    // Mentions are shown as text only: never inside inline code or formulas.
    const auto inlineRanges = inlineOpaqueRanges(text, regions);
    regions.insert(regions.end(), inlineRanges.begin(), inlineRanges.end());
    // The block and inline ranges were appended as two sorted lists; the binary search below needs
    // a single order.
    std::sort(regions.begin(), regions.end(), [](const TextRange &a, const TextRange &b) { return a.start < b.start; });
    struct Candidate {
        qsizetype start, end;
        size_t pattern;
        QString match;
    };
    std::vector<Candidate> candidates;
    for (size_t p = 0; p < patterns.size(); ++p) {
        qsizetype from = 0;
        while (from <= text.size()) {
            const auto m = patterns[p]->pattern.exec(text, from);
            if (!m)
                break;
            const qsizetype start = m->start(), end = m->end();
            // An empty match must still move the search on by one character, or the same place
            // would match for ever. It is not kept as a candidate.
            from = end > start ? end : end + 1;
            if (end == start)
                continue;
            // The regions do not overlap: sorted by start, they are sorted by end too.
            const auto region = std::upper_bound(regions.begin(), regions.end(), start,
                                                 [](qsizetype at, const TextRange &r) { return at < r.end; });
            const bool opaque = region != regions.end() && region->start < end;
            if (!opaque)
                candidates.push_back({start, end, p, text.mid(start, end - start)});
        }
    }
    if (candidates.empty())
        return text;
    // At the same start the pattern listed first wins, since the loop below drops whatever
    // overlaps a match already taken.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.start != b.start ? a.start < b.start : a.pattern < b.pattern;
    });
    QString out;
    qsizetype copied = 0, lastEnd = 0;
    for (const auto &c : candidates) {
        if (c.start < lastEnd)
            continue;
        out += QStringView(text).mid(copied, c.start - copied);
        const QString token = patternToken(int(c.pattern), c.match);
        // Recorded before the token is appended, so that out.size() is the token's start.
        if (matches)
            matches->push_back({out.size(), token.size(), c.end - c.start});
        out += token;
        copied = lastEnd = c.end;
    }
    out += QStringView(text).mid(copied);
    return out;
}

// The gap follows the configured font size and the text scale: with no size set and a scale of 1
// it is 14 * 1.15 = 16.1.
double blockGap(const BuildContext &context, const RunemarkConfig &config)
{
    resolvedStyleSheet(context);
    return config.style.fontSize.value_or(14) * 1.15 * context.textScale;
}

// -------------------------------------------------------------- the view

// Offsets of the masked text to offsets of the caller's text: tokens give
// back the length of what they replaced, then the normalisation is undone.
class IncrementalMdView::Mapping {
public:
    Mapping(std::vector<MaskedMatch> masks, std::shared_ptr<const NormalizedSource> origin)
        : masks_(std::move(masks)), origin_(std::move(origin))
    {
    }
    // Relies on the masks being in ascending order. With a match of 4 characters at 3 replaced by
    // a token of 10, offset 13 is past the token, so the shift is 6 and the result 7; offset 5
    // lies inside the token and gives the match's start, 3.
    qsizetype toSource(qsizetype masked) const
    {
        qsizetype shift = 0;
        for (const MaskedMatch &m : masks_) {
            if (m.start + m.tokenLength <= masked)
                shift += m.tokenLength - m.matchLength;
            else if (m.start <= masked)
                return normal(m.start - shift);
            else
                break;
        }
        return normal(masked - shift);
    }

private:
    qsizetype normal(qsizetype offset) const { return origin_ ? origin_->toOriginal(offset) : offset; }
    std::vector<MaskedMatch> masks_;
    std::shared_ptr<const NormalizedSource> origin_;
};

// Where one rendered segment stands; moved by the view when earlier text
// changes length.
class IncrementalMdView::Anchor final : public SourceAnchor {
public:
    qsizetype toSource(qsizetype offset) const override
    {
        return mapping ? mapping->toSource(start + offset) : start + offset;
    }
    qsizetype start = 0;  // in the masked text
    // Null when nothing was masked and no origin is kept; the offsets then need no translation.
    std::shared_ptr<const Mapping> mapping;
};

IncrementalMdView::IncrementalMdView(QObject *parent) : QObject(parent)
{
    // Each growth of the text restarts this timer, so arriving_ goes false only after a pause of
    // kArrivalMs. The rebuild then lets build() drop the semantics wrapper, if the reveal has
    // finished too.
    arrivalTimer_.setSingleShot(true);
    arrivalTimer_.setInterval(kArrivalMs);
    connect(&arrivalTimer_, &QTimer::timeout, this, [this] {
        arriving_ = false;
        emit rebuildRequested();
    });
    holdTimer_.setSingleShot(true);
    holdTimer_.setInterval(kHoldMs);
    connect(&holdTimer_, &QTimer::timeout, this, [this] {
        // The prepared state has to be dropped as well, or the next build would reuse the segments
        // with their end still held back.
        holdReleased_ = true;
        prepared_ = false;
        emit rebuildRequested();
    });
    ticker_.setInterval(16);
    connect(&ticker_, &QTimer::timeout, this, [this] { onTick(tickClock_.nsecsElapsed() / 1000); });
}

IncrementalMdView::~IncrementalMdView() = default;

RevealEngine &IncrementalMdView::engine()
{
    if (!engine_)
        engine_.emplace(0.25);
    return *engine_;
}

void IncrementalMdView::update(const NormalizedSource &source, const RunemarkConfig &config)
{
    // A trimmed end or a lone CR moves no offset, so an origin is kept only for a front trim or
    // joined returns.
    const bool mapped = source.leading > 0 || !source.joinedReturns.empty();
    origin_ = mapped ? std::make_shared<const NormalizedSource>(source) : nullptr;
    apply(source.text, config, source.dollarMath);
}

void IncrementalMdView::update(const QString &text, const RunemarkConfig &config, bool dollarMath)
{
    origin_ = nullptr;
    apply(text, config, dollarMath);
}

// Records the new input and settles which earlier state survives it; segments are not recomputed
// until the next prepare(). The old text is copied first because both the growth test and rewind()
// compare against it.
void IncrementalMdView::apply(const QString &text, const RunemarkConfig &config, bool dollarMath)
{
    const QString old = text_;
    // Only text added at the end of the previous text counts as arriving. The first call never
    // does, so text given at once is not treated as a stream.
    if (hasConfig_ && text != old && text.startsWith(old)) {
        arriving_ = true;
        grown_ = true;
        arrivalTimer_.start();
    }
    if (text != old || dollarMath != dollarMath_) {
        prepared_ = false;
        // New text gets a full hold period of its own, even if the hold had already been released
        // for the old text.
        holdTimer_.stop();
        holdReleased_ = false;
    }
    const bool sameConfig = hasConfig_ && config_.isSame(config);
    const bool first = !hasConfig_;
    text_ = text;
    dollarMath_ = dollarMath;
    config_ = config;
    hasConfig_ = true;
    if (!sameConfig)
        dropCaches();
    if (!reveal_) {
        stopTicking();
        engine().snapToEnd(double(total_));
    } else if (!first) {
        rewind(old, text);
    }
}

void IncrementalMdView::rewind(const QString &old, const QString &text)
{
    // Text that only grew, or did not change, keeps its progress. If the engine has nothing left
    // to reveal, the first tick stops the ticker again.
    if (text.size() >= old.size() && text.startsWith(old)) {
        startTicking();
        return;
    }
    qsizetype i = 0;
    const qsizetype common = std::min(old.size(), text.size());
    while (i < common && old[i] == text[i])
        ++i;
    // A dollar delimiter rewritten in backslash form never rewinds.
    const bool dollarRewritten = i < old.size() && i < text.size() && old[i] == u'$' && text[i] == u'\\';
    // A change near the old end keeps the progress; the reveal starts over when nothing is shared
    // or more than kRewindWindow old characters follow the shared part. With 100 old characters
    // and 95 shared, 5 is compared with the window.
    if ((i == 0 || old.size() - i > kRewindWindow) && !dollarRewritten) {
        engine().reset();
        // Without this the next visibleSegments() would keep text on show on account of what the
        // replaced text had shown.
        shownEnd_ = 0;
        grown_ = false;
    }
    startTicking();
}

void IncrementalMdView::setReveal(bool reveal)
{
    if (reveal == reveal_)
        return;
    reveal_ = reveal;
    // What is held back and how many notifiers exist both depend on reveal_, so the segments must
    // be prepared again.
    prepared_ = false;
    holdTimer_.stop();
    holdReleased_ = false;
    if (!reveal_) {
        stopTicking();
        engine().snapToEnd(double(total_));
    }
}

// Parsed documents are kept, because parsing takes the segment's text alone; spans and all that is
// derived from them depend on the configuration.
void IncrementalMdView::dropCaches()
{
    prepared_ = false;
    spanCache_.clear();
    countCache_.clear();
    componentCache_.clear();
    plainTextCache_.clear();
}

RunemarkConfig IncrementalMdView::renderConfig(std::shared_ptr<const SourceAnchor> anchor) const
{
    RunemarkConfig::Changes changes;
    changes.blocksRenderDirectly = true;
    RunemarkConfig config = config_.copyWith(changes);
    config.sourceAnchor = std::move(anchor);
    return config;
}

void IncrementalMdView::armHoldRelease()
{
    // A running timer is left alone, so repeated builds of the same text cannot put off the
    // release. apply() stops it when the text changes.
    if (!holdTimer_.isActive())
        holdTimer_.start();
}

// Adjusts only the last segment, the one that may still be incomplete: an open formula is
// completed, and while text is revealed an unfinished inline construct is held back until more
// text or the hold timer settles it. The segment is removed when nothing but white space would be
// left of it.
QStringList IncrementalMdView::visibleSegments(const QStringList &segments, const std::vector<qsizetype> &starts)
{
    if (segments.isEmpty())
        return segments;
    const QString &last = segments.back();
    // A fence still open at the end: the code block is shown as it stands.
    char16_t openFence = 0;
    qsizetype afterLastFence = 0;
    forEachLine(last, [&](QStringView raw, qsizetype, qsizetype lineEnd) {
        const QStringView line = leftTrimmed(raw);
        if (openFence == 0) {
            openFence = fenceMarker(line);
        } else if (closesFence(line, openFence)) {
            openFence = 0;
            afterLastFence = std::min(lineEnd + 1, last.size());
        }
    });
    if (openFence != 0)
        return segments;
    // Everything before the last closed fence is finished code, so the formula and inline scans
    // look only at what follows it. Their results are relative to this offset.
    const qsizetype a = afterLastFence;
    const auto completion = grown_ ? completeOpenMath(last.mid(a), dollarMath_) : std::nullopt;
    const qsizetype b = completion ? a + completion->cut : last.size();
    QStringList out = segments;
    const auto replaceLast = [&](const QString &replacement) {
        if (replacement.trimmed().isEmpty())
            out.removeLast();
        else
            out.back() = replacement;
    };
    const bool hold = reveal_ && !holdReleased_;
    if (!hold) {
        if (completion)
            replaceLast(last.left(b) + completion->completion);
        return out;
    }
    // A display formula that cannot be completed yet is held back whole, until its closing
    // delimiter arrives or the timer fires.
    if (!completion && leftTrimmed(last).startsWith(u"\\[") && !last.contains(u"\\]")) {
        armHoldRelease();
        out.removeLast();
        return out;
    }
    qsizetype safe = a + inlineSafeLength(last.mid(a, b - a), dollarMath_);
    if (!starts.empty()) {
        // What was shown of this segment stays shown while it grows.
        const qsizetype at = starts.back();
        // shownEnd_ is an offset in the masked text. With the segment at 100, shownEnd_ 130, 40
        // characters and a safe length of 20, the result is max(20, 30) = 30. For a segment that
        // starts after shownEnd_ the difference is negative and changes nothing.
        safe = std::max(safe, std::min(shownEnd_ - at, last.size()));
        // Nothing past the cut may show, even if it did before: the completion replaces the text
        // from there on.
        safe = std::min(safe, b);
        shownEnd_ = at + safe;
    } else {
        safe = std::min(safe, b);
    }
    // The completed formula is shown only when all the text before it is; otherwise the segment
    // ends at the safe length and the formula waits.
    if (completion && safe >= b) {
        replaceLast(last.left(b) + completion->completion);
    } else if (safe < last.size()) {
        armHoldRelease();
        replaceLast(last.left(safe));
    }
    return out;
}

// Spans are kept per index and text, parsed documents per text alone. Two equal segments thus
// share one parse but get their own spans, since each needs an anchor with its own start.
const IncrementalMdView::Rendered &IncrementalMdView::spansFor(const BuildContext &context, const QString &segment,
                                                               int index)
{
    const Key key{index, segment};
    if (auto it = spanCache_.find(key); it != spanCache_.end())
        return it->second;
    auto &document = documentCache_[segment];
    if (!document) {
        document = std::make_shared<const MdDocument>(parseDocument(segment));
        ++counters_.parses;
    }
    ++counters_.renders;
    auto anchor = std::make_shared<Anchor>();
    // The anchor is handed over still empty; prepare() fills in its start and mapping afterwards,
    // which the spans see through the shared pointer.
    auto spans = PlusparseRenderer::renderDocument(context, *document, renderConfig(anchor));
    return spanCache_.emplace(key, Rendered{std::move(spans), std::move(anchor)}).first->second;
}

// Recomputes everything build() and the ticks read, unless nothing has invalidated it since the
// last run. Unchanged segments come out of the caches, so growth at the end mostly costs work on
// the last segment.
void IncrementalMdView::prepare(const BuildContext &context)
{
    if (prepared_)
        return;
    ++counters_.preparations;
    std::vector<MaskedMatch> masks;
    const QString source = config_.inlinePatterns && !config_.inlinePatterns->empty()
        ? maskInlinePatterns(text_, *config_.inlinePatterns, &masks)
        : text_;
    const QStringList &all = segmentCache_.update(source);
    const std::vector<qsizetype> &starts = segmentCache_.starts();
    segments_ = visibleSegments(all, starts);
    const auto mapping = masks.empty() && !origin_ ? nullptr : std::make_shared<const Mapping>(std::move(masks), origin_);

    // Keep only what belongs to the current segments.
    QSet<QString> current(segments_.begin(), segments_.end());
    for (auto it = documentCache_.begin(); it != documentCache_.end();)
        it = current.contains(it.key()) ? std::next(it) : documentCache_.erase(it);
    const auto stillValid = [this](const Key &key) {
        return key.first >= 0 && key.first < segments_.size() && segments_[key.first] == key.second;
    };
    // An entry lives on only while the same text stands at the same index; a segment that moves to
    // another index is rendered again from its parsed document.
    std::erase_if(spanCache_, [&](const auto &e) { return !stillValid(e.first); });
    std::erase_if(countCache_, [&](const auto &e) { return !stillValid(e.first); });
    std::erase_if(componentCache_, [&](const auto &e) { return !stillValid(e.first); });
    std::erase_if(plainTextCache_, [&](const auto &e) { return !stillValid(e.first); });

    segmentSpans_.clear();
    segmentStarts_.clear();
    segmentCounts_.clear();
    total_ = 0;
    for (int i = 0; i < segments_.size(); ++i) {
        const Rendered &rendered = spansFor(context, segments_[i], i);
        // Set for cached spans too, because earlier text may have changed length. The starts can
        // outnumber the segments when the last one was held back, never matter beyond that, and
        // count in masked text.
        rendered.anchor->start = size_t(i) < starts.size() ? starts[size_t(i)] : 0;
        rendered.anchor->mapping = mapping;
        InlineSpanList spans = rendered.spans;
        const Key key{i, segments_[i]};
        auto count = countCache_.find(key);
        if (count == countCache_.end())
            count = countCache_.emplace(key, countRevealCharacters(spans)).first;
        // Unlike the starts above, these count revealable characters: segments of 10, 5 and 8
        // start at 0, 10 and 15, and the total is 23.
        segmentStarts_.push_back(total_);
        segmentCounts_.push_back(count->second);
        total_ += count->second;
        segmentSpans_.push_back(std::move(spans));
    }
    const size_t wanted = reveal_ ? size_t(segments_.size()) : 0;
    // Notifiers that are still wanted are kept, so boxes already listening to them stay connected.
    notifiers_.resize(std::min(notifiers_.size(), wanted));
    while (notifiers_.size() < wanted)
        notifiers_.push_back(std::make_shared<SegmentNotifier>());
    prepared_ = true;
}

namespace {

// Gives the widget when the spans are nothing but one block, looking through a revealable span and
// an empty text span with a single child. Anything else gives null, and the caller tries another
// form.
WidgetPtr unwrapBlock(const InlineSpanList &spans)
{
    if (spans.size() != 1)
        return nullptr;
    const InlineSpan *span = spans.front().get();
    if (const auto *revealable = dynamic_cast<const RevealableSpan *>(span); revealable && revealable->children.size() == 1)
        span = revealable->children.front().get();
    if (span->kind() == SpanKind::Text) {
        const auto *text = static_cast<const TextSpan *>(span);
        if (text->text.isEmpty() && text->children.size() == 1)
            span = text->children.front().get();
    }
    if (span->kind() == SpanKind::BlockWidget)
        return static_cast<const BlockWidgetSpan *>(span)->block;
    return nullptr;
}

// Accepts two or more blocks with only blank text between them. One piece of real text gives null,
// so that paragraph() lays out the whole list as rich text and loses nothing.
WidgetPtr unwrapBlocks(const InlineSpanList &spans)
{
    if (spans.size() <= 1)
        return nullptr;
    std::vector<WidgetPtr> blocks;
    for (const auto &span : spans) {
        if (auto block = unwrapBlock({span})) {
            blocks.push_back(std::move(block));
            continue;
        }
        if (span->kind() == SpanKind::Text) {
            const auto *text = static_cast<const TextSpan *>(span.get());
            if (text->children.empty() && text->text.trimmed().isEmpty())
                continue;
        }
        return nullptr;
    }
    if (blocks.size() <= 1)
        return nullptr;
    return std::make_shared<Column>(std::move(blocks));
}

} // namespace

WidgetPtr IncrementalMdView::paragraph(const InlineSpanList &spans) const
{
    ++counters_.paragraphs;
    if (auto block = unwrapBlock(spans))
        return block;
    if (auto blocks = unwrapBlocks(spans))
        return blocks;
    return config_.getRich(textSpan(QString(), config_.style, spans), false, true);
}

// Counts the segments that start before the position. With starts 0, 10 and 15, position 10 gives
// 1 and position 11 gives 2: a segment appears once its first character is revealed.
int IncrementalMdView::visibleCount(qsizetype position) const
{
    return int(std::lower_bound(segmentStarts_.begin(), segmentStarts_.end(), position) - segmentStarts_.begin());
}

WidgetPtr IncrementalMdView::buildSegment(const BuildContext &context, int index)
{
    const qsizetype start = segmentStarts_[size_t(index)];
    const qsizetype count = segmentCounts_[size_t(index)];
    const qsizetype position = animate_ ? engine().wholePosition() : total_;
    // While the reveal is inside the segment its component differs from frame to frame and is not
    // cached. Once past it, the same kept pointer is returned every time, which is how a listening
    // box knows there is nothing to do.
    if (animate_ && position < start + count) {
        // The revealed part is laid out fresh on every frame.
        const QColor colour = config_.style.color ? *config_.style.color
            : context.defaultTextStyle.color      ? *context.defaultTextStyle.color
                                                  : context.colors().onSurface;
        RevealEngine &clock = engine();
        return paragraph(applyReveal(colour, [&clock, start](qsizetype i) { return clock.progressFor(start + i); },
                                     position - start, segmentSpans_[size_t(index)]));
    }
    const Key key{index, segments_[index]};
    auto it = componentCache_.find(key);
    if (it == componentCache_.end())
        it = componentCache_.emplace(key, paragraph(segmentSpans_[size_t(index)])).first;
    return it->second;
}

QString IncrementalMdView::semanticsLabel()
{
    QString out;
    // Joins the spoken text of all prepared segments, revealed or not, one to a line and without
    // the blank ones.
    for (int i = 0; i < segments_.size() && size_t(i) < segmentSpans_.size(); ++i) {
        const Key key{i, segments_[i]};
        auto it = plainTextCache_.find(key);
        if (it == plainTextCache_.end()) {
            ++counters_.spokenTexts;
            it = plainTextCache_.emplace(key, spokenText(segmentSpans_[size_t(i)])).first;
        }
        if (it->second.trimmed().isEmpty())
            continue;
        if (!out.isEmpty())
            out += u'\n';
        out += it->second;
    }
    return out;
}

WidgetPtr IncrementalMdView::build(const BuildContext &context)
{
    prepare(context);
    // Kept for the listening builders, which rebuild a single segment on a tick, outside any call
    // of build().
    lastContext_ = context;
    const double gap = blockGap(context, config_);
    if (firstBuild_) {
        // Text present when the view is first built is shown at once.
        engine().snapToEnd(double(total_));
        firstBuild_ = false;
    }
    animate_ = reveal_ && !context.disableAnimations;
    const qsizetype position = animate_ ? engine().wholePosition() : total_;
    const int count = visibleCount(position);
    std::vector<WidgetPtr> children;
    for (int i = 0; i < count; ++i) {
        WidgetPtr component = buildSegment(context, i);
        if (reveal_ && size_t(i) < notifiers_.size()) {
            const QPointer<IncrementalMdView> self(this);
            component = std::make_shared<ListeningBuilder>(notifiers_[size_t(i)], component, [self, i]() -> WidgetPtr {
                // The box can outlive the view, and the segment list can shrink before a
                // notification arrives. Null tells the box to keep what it shows.
                if (!self || i >= self->segments_.size())
                    return nullptr;
                return self->buildSegment(self->lastContext_, i);
            });
        }
        if (!children.empty())
            children.push_back(std::make_shared<SizedBox>(0, gap));
        children.push_back(std::move(component));
    }
    const bool running = animate_ && (position < total_ || engine().settling());
    if (!animate_)
        stopTicking();
    else if (running)
        startTicking();
    WidgetPtr column = std::make_shared<Column>(std::move(children));
    // The label is put together only for accessible navigation, as it takes the text of every
    // segment.
    if (arriving_ || running)
        return std::make_shared<SemanticsContainer>(
            column, context.accessibleNavigation ? std::optional<QString>(semanticsLabel()) : std::nullopt);
    return column;
}

void IncrementalMdView::startTicking()
{
    // Restarting the clock of a running ticker would lose the time since the last tick. A fresh
    // start sets both clock and lastTick_ to zero, so the first step covers only the time from
    // here.
    if (ticker_.isActive())
        return;
    lastTick_ = 0;
    tickClock_.start();
    ticker_.start();
}

void IncrementalMdView::stopTicking()
{
    ticker_.stop();
}

void IncrementalMdView::onTick(qint64 elapsedMicros)
{
    const double dt = double(elapsedMicros - lastTick_) / 1'000'000.0;
    lastTick_ = elapsedMicros;
    if (!(dt > 0))
        return;
    RevealEngine &clock = engine();
    const qsizetype old = clock.wholePosition();
    const int before = visibleCount(old);
    const bool keepRunning = clock.tick(double(total_), dt);
    const int after = visibleCount(clock.wholePosition());
    if (!keepRunning)
        stopTicking();
    if (!animate_)
        return;
    // A listening builder can change only its own segment; a new one needs another child in the
    // column, and so a full build.
    if (before != after)
        emit rebuildRequested();
    // Wakes the segments from the one holding the character kRing places before the old position
    // up to the newest. With starts 0, 100 and 200, and 150 as that place, visibleCount() gives 2
    // and the loop starts at segment 1.
    const int from = std::max(visibleCount(std::max<qsizetype>(old - RevealEngine::kRing, 0)) - 1, 0);
    for (int i = from; i < after && size_t(i) < notifiers_.size(); ++i)
        notifiers_[size_t(i)]->increase();
}

// ------------------------------------------------------ listening builder

namespace {

// Shows one segment and swaps its child when the notifier fires, so a tick need not rebuild the
// whole tree.
class RenderListeningBuilder final : public RenderBox {
public:
    RenderListeningBuilder(const ListeningBuilder &widget, const BuildContext &context)
        : context_(context), build_(widget.build), notifier_(widget.notifier)
    {
        child_ = widget.initial ? widget.initial->createBox(context_) : nullptr;
        shown_ = widget.initial;
        connection_ = QObject::connect(notifier_.get(), &SegmentNotifier::changed, notifier_.get(), [this] {
            WidgetPtr next = build_();
            // A settled segment gives its kept component: nothing to do.
            if (!next || next == shown_)
                return;
            // The old child is kept alive until its state has been carried over to the new one.
            RenderBoxPtr old = std::move(child_);
            child_ = next->createBox(context_);
            shown_ = std::move(next);
            // Pointer input held for the old part ends with it.
            pressed_ = nullptr;
            hovered_ = nullptr;
            if (old && child_)
                carryStateByPlace(*old, *child_);
            adopt(*child_);
            // Only this part and the boxes around it lay out again.
            requestLayout();
            requestRepaint();
        });
    }
    // The notifier is shared with the view and may outlive this box, and the connected function
    // uses this box.
    ~RenderListeningBuilder() override { QObject::disconnect(connection_); }
    void paint(QPainter &p, QPointF offset) override
    {
        if (child_)
            child_->paint(p, offset);
    }
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override
    {
        if (child_)
            f(*child_, {});
    }
    std::optional<double> baseline() const override { return child_ ? child_->baseline() : std::nullopt; }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        if (!child_) {
            size_ = c.constrain({0, 0});
            return;
        }
        child_->layout(c);
        size_ = c.constrain(child_->size());
    }

private:
    BuildContext context_;
    ListeningBuilder::Build build_;
    std::shared_ptr<SegmentNotifier> notifier_;
    WidgetPtr shown_;
    RenderBoxPtr child_;
    QMetaObject::Connection connection_;
};

} // namespace

QString ListeningBuilder::describe() const
{
    return QStringLiteral("(listening %1)").arg(describeWidget(initial));
}

RenderBoxPtr ListeningBuilder::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderListeningBuilder>(*this, context);
}

// -------------------------------------------------------------- the widget

MarkdownView::MarkdownView(QWidget *parent) : RunemarkCanvas(parent)
{
    connect(&view_, &IncrementalMdView::rebuildRequested, this, [this] { rebuild(); });
}

void MarkdownView::setMarkdown(const QString &text, const RunemarkConfig &config)
{
    view_.update(normalizeMarkdownSource(text), config);
    // Decided before the rebuild, so that the new content is set with the right mode. The length
    // is that of the caller's text, before normalisation.
    setDeferredLayout(text.size() > kDeferredLayoutCharacters);
    rebuild();
}

void MarkdownView::setBuildContext(BuildContext context)
{
    context_ = std::move(context);
    view_.dependenciesChanged();
    // The boxes were created with the old context and hold copies of it, so none of them is kept.
    rebuild(false);
}

void MarkdownView::rebuild(bool keepBoxes)
{
    // Read anew on each rebuild and set before the build, which uses it to decide whether to
    // compute the label.
    context_.accessibleNavigation = QAccessible::isActive();
    WidgetPtr content = view_.build(context_);
    // While text arrives a screen reader is given all of it as the view's
    // name; once it stops the name goes, and the text that shows is the
    // view's description, read after it.
    const auto *semantics = dynamic_cast<const SemanticsContainer *>(content.get());
    const QString name = semantics && semantics->label ? *semantics->label : QString();
    if (accessibleName() != name)
        setAccessibleName(name);
    // Name and description are never both filled, so a screen reader does not get the same text
    // twice.
    const QString description = name.isEmpty() && context_.accessibleNavigation ? view_.semanticsLabel() : QString();
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
    // Segments whose components the view kept keep their boxes too.
    setContent(std::move(content), context_, keepBoxes);
}

} // namespace runemark
