#pragma once

// Test helper: objects of one chosen size, allocated while armed, get pages
// of their own; deleting one makes its pages unreadable instead of freeing
// them, so any later use of the object faults at once and the fault is
// reported as a use after free (with the object's size) before the program
// ends.  Replaces the global operator new and delete of the test program it
// is linked into (and so is kept out of every other test program).

#include <cstddef>

namespace orvane::test {

// Objects of `size` bytes allocated from now on are guarded (0: none).
void guardAllocationsOfSize(std::size_t size);
// `object` was allocated under a guard.
bool isGuarded(const void *object);

} // namespace orvane::test
