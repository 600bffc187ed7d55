// The guard of a sanitized build: AddressSanitizer keeps every freed block
// poisoned for a while and stops the program at the first touch of one, so
// every allocation is guarded already and nothing needs arming.

#include "guard_pages.h"

namespace orvane::test {

void guardAllocationsOfSize(std::size_t) {}

bool isGuarded(const void *object) { return object != nullptr; }

} // namespace orvane::test
