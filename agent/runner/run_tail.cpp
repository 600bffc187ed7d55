/*
 * Turns output events into short lines and keeps the newest for display. Text chunks go through
 * the line reader, which hands each decoded object to addEvent(); that applies the line function,
 * trims the queue and passes the rebuilt text to the callback.
 */
#include "agent/runner/run_tail.h"

namespace orvane::agent {

void RunTail::addChunk(QStringView chunk)
{
    m_reader.addChunk(chunk, [this](const Json &event) { addEvent(event); });
}

void RunTail::addChunk(QStringView chunk, const JsonLineReader::ObjectHandler &alsoTo)
{
    m_reader.addChunk(chunk, [&](const Json &event) {
        alsoTo(event);
        addEvent(event);
    });
}

void RunTail::addEvent(const Json &event)
{
    if (!m_lineOf)
        return;
    const std::optional<QString> line = m_lineOf(event);
    if (!line || line->isEmpty())
        return;
    // Only the end of a line can reach the tail text; one character more
    // keeps the "…" mark of an over-long tail.
    m_lines.push_back(line->size() > maxChars + 1 ? line->right(maxChars + 1) : *line);
    while (m_lines.size() > size_t(maxLines))
        m_lines.pop_front();
    if (m_onTail)
        m_onTail(text());
}

QStringList RunTail::lines() const { return QStringList(m_lines.begin(), m_lines.end()); }

QString RunTail::text() const
{
    QString joined;
    for (const QString &line : m_lines) {
        if (!joined.isEmpty())
            joined += QLatin1Char('\n');
        joined += line;
    }
    // The mark comes on top of the limit: 1,600 joined characters give "…" and the last 1,500, so
    // 1,501 in all.
    if (joined.size() > maxChars)
        return QStringLiteral("…") + joined.right(maxChars);
    return joined;
}

} // namespace orvane::agent
