#pragma once

// The run tail: the last 12 lines (at most 1,500 characters) of what the
// agent is doing, for the progress comment.  Each tool turns one output event
// into one line (or none) with its own line function.

#include "agent/runner/output_lines.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

namespace orvane::agent {

class RunTail {
public:
    using TailCallback = std::function<void(const QString &tail)>;
    using LineOf = std::function<std::optional<QString>(const Json &event)>;
    static constexpr int maxLines = 12;
    static constexpr qsizetype maxChars = 1500;

    RunTail(TailCallback onTail, LineOf lineOf) : m_onTail(std::move(onTail)), m_lineOf(std::move(lineOf)) {}

    // JSON lines of the tool's standard output.
    void addChunk(QStringView chunk);
    // The same, handing every object also to `alsoTo` first, so a session
    // that reads the same lines does not decode them a second time.
    void addChunk(QStringView chunk, const JsonLineReader::ObjectHandler &alsoTo);
    // One event (OpenCode hands its events over directly).
    void addEvent(const Json &event);

    QStringList lines() const;
    QString text() const;
    const QString &buffer() const { return m_reader.buffer(); }

private:
    TailCallback m_onTail;
    LineOf m_lineOf;
    std::deque<QString> m_lines;
    JsonLineReader m_reader;
};

} // namespace orvane::agent
