#pragma once

// Cutting a markdown text into segments, and reusing the cut of a text that
// only grew at its end.
//
// A segment is a run of consecutive lines joined with "\n"; segments are
// separated by blank lines, which belong to none.  A fenced code block or a
// multi-line display formula (also one opened on a list item line, such as
// "- \[") always stays whole inside one segment, blank lines included; an
// unclosed one extends its segment to the end of the text.

#include <QString>
#include <QStringList>

#include <vector>

namespace runemark {

QStringList splitStreamSegments(const QString &text);

// One per view.  update() returns the segments of a text and remembers
// them; for the same text again it returns the very same list, and after
// growth at the end it splits only the text from the start of the previous
// last segment, keeping the earlier segment strings (shared, not copied).
class MarkdownSegmentCache {
public:
    QStringList update(const QString &text);

    const QString &lastText() const { return lastText_; }
    const QStringList &segments() const { return segments_; }
    // Where each segment starts in the last text (in its normalised form
    // when it held carriage returns).
    const std::vector<qsizetype> &starts() const { return starts_; }

private:
    QString lastText_;
    QStringList segments_;
    std::vector<qsizetype> starts_;
    qsizetype lastSegmentStart_ = -1; // where segments_.back() starts in lastText_
    bool lastHasCarriageReturn_ = false;
};

} // namespace runemark
