#pragma once

// The program's way out, whoever asks for it: the user (the window, the
// tray), the session ending (SIGTERM, SIGHUP) or the computer shutting down.
// A quit asks the quit guard first (not at log-out), then stops every bot
// through the application's exit path and ends the program.  One quit at a
// time: while one is under way further requests change nothing, except that
// a log-out overrules an open question: the question closes and the program
// quits as a log-out does, without waiting for an answer that nobody will
// give.  A shut-down's delay (logind's inhibitor) is held until the question
// has its answer and the bots have stopped, so both come before the system
// goes on.

#include "host/platform.h"
#include "host/quit_guard.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace orvane::host {

class QuitFlow : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Whether to quit (the quit guard's question); true: quit.
        std::function<QCoro::Task<bool>(QuitReason)> ask;
        // Stops every bot; the program ends after it.
        std::function<QCoro::Task<void>()> stopBots;
        // Ends the program.
        std::function<void()> finish;
    };

    explicit QuitFlow(QObject *parent = nullptr) : QObject(parent) {}
    void setOptions(Options options) { m_options = std::move(options); }

    // `shutdownDelay`: what holds the system's shut-down back, released when
    // this quit is over (or called off).
    QCoro::Task<void> request(QuitReason reason, std::unique_ptr<ActivityHold> shutdownDelay = {});

    bool asking() const { return m_stage == Stage::asking; }
    bool leaving() const { return m_stage == Stage::leaving; }
    // A log-out came while asking: a question not shown yet is not shown.
    bool overruled() const { return m_overruled; }
    bool holdingShutdown() const { return m_shutdownDelay != nullptr; }

Q_SIGNALS:
    // The open question is to close at once (its answer no longer counts).
    void closeQuestion();

private:
    QCoro::Task<void> leave();

    enum class Stage { idle, asking, leaving };
    Options m_options;
    Stage m_stage = Stage::idle;
    bool m_overruled = false;
    std::unique_ptr<ActivityHold> m_shutdownDelay;
};

} // namespace orvane::host
