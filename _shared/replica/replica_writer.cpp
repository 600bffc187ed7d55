#include "_shared/replica/replica_writer.h"

#include <QDebug>
#include <QMetaObject>

namespace orvane {

ReplicaWriter::ReplicaWriter(const QString &path, const QString &deviceId) : m_home(std::make_unique<QObject>())
{
    m_thread = std::thread([this, path, deviceId] { loop(path, deviceId); });
}

ReplicaWriter::~ReplicaWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_thread.join();
    // Results on their way are dropped with their end point; the waits
    // they would have ended end here (with what the job gave, if it ran).
    m_home.reset();
    for (const std::shared_ptr<Completion> &done : std::exchange(m_waiting, {}))
        done->complete();
}

bool ReplicaWriter::isStopping()
{
    const std::lock_guard lock(m_mutex);
    return m_stopping;
}

void ReplicaWriter::post(std::function<void(Replica &)> job, QObject *context, std::function<void()> done)
{
    QPointer<QObject> back(context);
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back([job = std::move(job), back, done = std::move(done)](Replica &replica) {
            try {
                job(replica);
            } catch (const std::exception &error) {
                qWarning().noquote() << "replica: запись в своём потоке не удалась:" << error.what();
            }
            if (back && done)
                QMetaObject::invokeMethod(back, done, Qt::QueuedConnection);
        });
    }
    m_wake.notify_one();
}

void ReplicaWriter::loop(QString path, QString deviceId)
{
    turns::becomeBackgroundThread("orvane-writer", kNiceAbove);
    std::unique_ptr<Replica> replica;
    try {
        replica = Replica::openForWriter(path, deviceId);
    } catch (const std::exception &error) {
        qWarning().noquote() << "replica: поток записи не открыл файл:" << error.what();
        // Every job then fails on a replica that is not open.
        replica = Replica::closedForWriter(path, deviceId);
    }
    while (true) {
        std::function<void(Replica &)> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Each job is a run of writes: it waits first while the WAL wants
        // quiet for its checkpoint (here, not on the window's thread).
        while (replica->logWantsQuiet()) {
            std::this_thread::sleep_for(Replica::kQuietWait);
        }
        job(*replica);
    }
    // The replica was made on this thread and goes on it.
    replica.reset();
}

} // namespace orvane
