#pragma once

// Counts the SQLite virtual machine's steps on one connection while it
// lives: how much work the statements run meanwhile did, whatever their plan.

#include <QtGlobal>

#include <sqlite3.h>

namespace orvane::test {

class StepCounter {
public:
    explicit StepCounter(sqlite3 *db) : m_db(db) { sqlite3_progress_handler(db, 1, &StepCounter::step, this); }
    ~StepCounter() { sqlite3_progress_handler(m_db, 0, nullptr, nullptr); }
    StepCounter(const StepCounter &) = delete;
    StepCounter &operator=(const StepCounter &) = delete;

    qint64 steps() const { return m_steps; }

private:
    static int step(void *self)
    {
        ++static_cast<StepCounter *>(self)->m_steps;
        return 0;
    }

    sqlite3 *m_db;
    qint64 m_steps = 0;
};

} // namespace orvane::test
