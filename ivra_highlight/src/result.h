#pragma once

// The highlighter's result: the text as consecutive runs of scopes, read per
// line by the display side.

#include "ivra_highlight/src/engine/scope_table.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace ivra::highlight {

// Offsets of the line starts: 0, and the offset after each line feed.
std::vector<qsizetype> computeLineStarts(const QString &text);

class HighlightResult {
public:
    HighlightResult(QString text, std::shared_ptr<const ScopeTable> scopes, qsizetype runCount,
                    std::vector<qint32> runEnds, std::vector<qint32> runScopes);

    const QString &text() const { return m_text; }
    const std::shared_ptr<const ScopeTable> &scopeTable() const { return m_scopes; }
    qsizetype runCount() const { return m_runCount; }
    const std::vector<qint32> &runEnds() const { return m_runEnds; }
    const std::vector<qint32> &runScopes() const { return m_runScopes; }

    qsizetype lineCount() const { return qsizetype(lineStarts().size()); }
    qsizetype lineStart(qsizetype line) const;
    // The end of a line without its line feed (and without a carriage
    // return before it).
    qsizetype lineEnd(qsizetype line) const;
    // The runs of a line, cut to the line: callback(start, end, scope id).
    void forEachSegment(qsizetype line, const std::function<void(qsizetype, qsizetype, int)> &callback) const;

private:
    const std::vector<qsizetype> &lineStarts() const;

    QString m_text;
    std::shared_ptr<const ScopeTable> m_scopes;
    qsizetype m_runCount;
    std::vector<qint32> m_runEnds;
    std::vector<qint32> m_runScopes;
    mutable std::vector<qsizetype> m_lineStarts;
    mutable bool m_haveLineStarts = false;
};

} // namespace ivra::highlight
