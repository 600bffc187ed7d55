#pragma once

// A single-flight runner of an asynchronous pass.  trigger() starts a run when
// none is going; a trigger during a run asks for exactly one more pass, however
// many triggers arrive.

#include "_shared/sync/completion.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace orvane {

class SweepGate {
public:
    using Pass = std::function<QCoro::Task<void>()>;
    using FailureHandler = std::function<void(std::exception_ptr)>;

    explicit SweepGate(Pass pass);
    ~SweepGate();
    SweepGate(const SweepGate &) = delete;
    SweepGate &operator=(const SweepGate &) = delete;

    // Starts a run, or asks the running one for one more pass.  Returns at once.
    void trigger();

    // Completes when no run is going (at once when none is).
    QCoro::Task<void> idle();

    bool running() const { return m_running; }

    // Receives the failure of a pass (the run ends with it).  By default the
    // failure is written to the warning log.
    void setFailureHandler(FailureHandler handler) { m_onFailure = std::move(handler); }

private:
    QCoro::Task<void> run(std::shared_ptr<Completion> done, std::shared_ptr<bool> alive);

    Pass m_pass;
    FailureHandler m_onFailure;
    bool m_running = false;
    bool m_again = false;
    std::shared_ptr<Completion> m_done;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvane
