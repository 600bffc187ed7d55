#pragma once

// The agent runtime's own log lines.  By default they go to Qt's logging; the
// application points them at its log once that exists (setAgentLogSink).

#include <QString>

#include <functional>

namespace orvane::agent {

using AgentLogSink = std::function<void(const QString &line)>;

// Replaces where log lines go; an empty function restores Qt's logging.
void setAgentLogSink(AgentLogSink sink);
void agentLog(const QString &line);

} // namespace orvane::agent
