#pragma once

// A one-shot completion: completes once; any number of waiters resume after it.

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <memory>

namespace orvane {

class Completion : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return m_completed; }

    // Completes the completion; later calls do nothing.
    void complete()
    {
        if (m_completed)
            return;
        m_completed = true;
        Q_EMIT completed();
    }

    // Waits for the completion held by `self` (kept alive while waiting).
    static QCoro::Task<void> wait(std::shared_ptr<Completion> self)
    {
        if (!self->m_completed)
            co_await qCoro(self.get(), &Completion::completed);
    }

Q_SIGNALS:
    void completed();

private:
    bool m_completed = false;
};

} // namespace orvane
