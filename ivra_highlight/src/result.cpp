/*
 * Holds a scanned text as runs and answers questions about single lines by cutting the runs to
 * them. Run i covers the text from the end of run i-1 to its own end, so the ends must ascend.
 * Line starts are worked out on first need and then kept.
 */
#include "ivra_highlight/src/result.h"

#include <algorithm>

namespace ivra::highlight {

std::vector<qsizetype> computeLineStarts(const QString &text)
{
    std::vector<qsizetype> starts{0};
    const QChar *d = text.constData();
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        if (d[i] == u'\n')
            starts.push_back(i + 1);
    }
    return starts;
}

HighlightResult::HighlightResult(QString text, std::shared_ptr<const ScopeTable> scopes, qsizetype runCount,
                                 std::vector<qint32> runEnds, std::vector<qint32> runScopes)
    : m_text(std::move(text)), m_scopes(std::move(scopes)), m_runCount(runCount), m_runEnds(std::move(runEnds)),
      m_runScopes(std::move(runScopes))
{
}

const std::vector<qsizetype> &HighlightResult::lineStarts() const
{
    if (!m_haveLineStarts) {
        m_lineStarts = computeLineStarts(m_text);
        m_haveLineStarts = true;
    }
    return m_lineStarts;
}

qsizetype HighlightResult::lineStart(qsizetype line) const
{
    return lineStarts()[std::size_t(line)];
}

qsizetype HighlightResult::lineEnd(qsizetype line) const
{
    const auto &starts = lineStarts();
    qsizetype end = std::size_t(line) + 1 < starts.size() ? starts[std::size_t(line) + 1] - 1 : m_text.size();
    if (end > starts[std::size_t(line)] && m_text[end - 1] == u'\r')
        --end;
    return end;
}

void HighlightResult::forEachSegment(qsizetype line, const std::function<void(qsizetype, qsizetype, int)> &callback) const
{
    const qsizetype a = lineStart(line);
    const qsizetype b = lineEnd(line);
    if (a == b)
        return;
    // The first run that ends after a is the first to reach into the line: with ends 3 and 8 and a
    // = 3, that is run 1. The search is bounded by m_runCount, not by the size of the vector.
    const auto first = std::upper_bound(m_runEnds.begin(), m_runEnds.begin() + m_runCount, qint32(a));
    for (qsizetype i = first - m_runEnds.begin(); i < m_runCount; ++i) {
        const qsizetype runStart = i == 0 ? 0 : m_runEnds[std::size_t(i - 1)];
        if (runStart >= b)
            break;
        callback(std::max(runStart, a), std::min<qsizetype>(m_runEnds[std::size_t(i)], b), m_runScopes[std::size_t(i)]);
    }
}

} // namespace ivra::highlight
