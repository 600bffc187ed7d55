#include "runemark/plusparse/stream_segments.h"

#include "runemark/plusparse/block_parser.h"
#include "runemark/plusparse/scanner.h"

namespace runemark {

namespace {

// True when a line that is not inside a fence or formula opens a display
// formula that does not close on the same line: "\[" at its start, or after
// a bullet or ordered marker (the block parser reads "- \[" on an item line
// as the start of a multi-line formula that takes the following lines,
// blank ones included).
bool opensFormula(QStringView l)
{
    QStringView body = l;
    if (!startsWithDisplayOpen(body)) {
        if (auto bullet = unorderedMarker(l))
            body = trimLeft(*bullet);
        else if (auto ordered = orderedMarker(l))
            body = trimLeft(ordered->text);
        else
            return false;
        if (!startsWithDisplayOpen(body))
            return false;
    }
    return !stripDisplayOpeners(body).contains(u"\\]");
}

} // namespace

namespace {

// Splits `text`, which holds no carriage return, and sets `lastStart` to the
// position of the last segment (-1 when there is none).  Appends each
// segment's position to `starts` when given.
QStringList splitNormalized(const QString &text, qsizetype &lastStart, std::vector<qsizetype> *starts = nullptr,
                            qsizetype base = 0)
{
    QStringList segments;
    lastStart = -1;
    const QStringView all(text);
    char16_t inFence = 0; // the open fence's character
    bool inFormula = false;
    qsizetype pendingStart = -1; // start of the first pending line
    qsizetype pendingEnd = -1;   // end of the last pending line
    qsizetype from = 0;
    const qsizetype n = all.size();
    while (from <= n) {
        qsizetype nl = all.indexOf(u'\n', from);
        if (nl < 0)
            nl = n;
        const QStringView line = all.sliced(from, nl - from);
        const QStringView l = trimLeft(line);
        auto add = [&] {
            if (pendingStart < 0)
                pendingStart = from;
            pendingEnd = nl;
        };
        if (inFence) {
            add();
            if (closesFence(l, inFence))
                inFence = 0;
        } else if (inFormula) {
            add();
            if (line.contains(u"\\]"))
                inFormula = false;
        } else if (!l.isEmpty()) {
            add();
            if (const char16_t marker = fenceMarker(l))
                inFence = marker;
            else if (opensFormula(l))
                inFormula = true;
        } else if (pendingStart >= 0) {
            segments.append(text.sliced(pendingStart, pendingEnd - pendingStart));
            if (starts)
                starts->push_back(base + pendingStart);
            lastStart = pendingStart;
            pendingStart = -1;
        }
        from = nl + 1;
    }
    if (pendingStart >= 0) {
        segments.append(text.sliced(pendingStart, pendingEnd - pendingStart));
        if (starts)
            starts->push_back(base + pendingStart);
        lastStart = pendingStart;
    }
    return segments;
}

} // namespace

QStringList splitStreamSegments(const QString &input)
{
    qsizetype lastStart = -1;
    return splitNormalized(normalizeLineEnds(input), lastStart);
}

QStringList MarkdownSegmentCache::update(const QString &text)
{
    if (text.size() == lastText_.size() && text == lastText_)
        return segments_;
    QStringList result;
    bool reused = false;
    if (!segments_.isEmpty() && !lastHasCarriageReturn_ && text.startsWith(lastText_)) {
        const QStringView added = QStringView(text).sliced(lastText_.size());
        if (!added.contains(u'\r') && lastSegmentStart_ >= 0) {
            // The previous last segment starts at the same place in the
            // grown text; everything before it stays as it was.
            qsizetype tailStart = -1;
            result = segments_.sliced(0, segments_.size() - 1);
            starts_.pop_back();
            result.append(splitNormalized(text.sliced(lastSegmentStart_), tailStart, &starts_, lastSegmentStart_));
            lastSegmentStart_ = tailStart < 0 ? -1 : lastSegmentStart_ + tailStart;
            reused = true;
        }
    }
    if (!reused) {
        const bool hasCarriageReturn = text.contains(u'\r');
        starts_.clear();
        result = splitNormalized(hasCarriageReturn ? normalizeLineEnds(text) : text, lastSegmentStart_, &starts_);
    }
    lastText_ = text;
    // After reuse neither the old text nor the added part held a carriage return.
    // Positions of a text with carriage returns are those of its normalised
    // form, so such a text is never grown from.
    lastHasCarriageReturn_ = !reused && text.contains(u'\r');
    segments_ = result;
    return segments_;
}

} // namespace runemark
