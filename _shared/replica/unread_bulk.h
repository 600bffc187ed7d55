#pragma once

// The unread state of many new tasks written at once (a pulled page's rows,
// several to a statement), made in one statement after the write instead of
// by the triggers, row by row.  Inside one transaction: begin(), the
// inserts of the new tasks, endOfInserts(), then any other writes, then
// end() with the ids of those tasks.  The insert trigger of tasks makes no
// row between begin() and endOfInserts(); the triggers of comments, read
// marks and task edits run as ever (they find no row of a task that is new
// in the write); end() makes the rows of the tasks given as their triggers
// would have left them.  For writes of at least kLeast new tasks, where the
// one statement costs less than the triggers.

#include "_shared/replica/sqlite.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace orvane::unread_bulk {

inline constexpr std::size_t kLeast = 8;

void begin(Database &db);
void endOfInserts(Database &db);
void end(Database &db, const std::vector<QString> &newTasks);

} // namespace orvane::unread_bulk
