/*
 * Passes each log line to one replaceable, process-wide sink, or to Qt's logging while that sink
 * is empty.
 */
#include "agent/agent_log.h"

#include <QDebug>

namespace orvane::agent {

namespace {
// A function-local static is built on first use, so logging works even during the start-up of
// other static objects.
AgentLogSink &sink()
{
    static AgentLogSink current;
    return current;
}
} // namespace

void setAgentLogSink(AgentLogSink newSink) { sink() = std::move(newSink); }

void agentLog(const QString &line)
{
    if (sink())
        sink()(line);
    else
        qInfo().noquote() << line;
}

} // namespace orvane::agent
