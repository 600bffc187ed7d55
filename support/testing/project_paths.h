#pragma once

// Where the project's sources and build tree are, for tests and benchmarks
// that read committed data files or start programs the build made.  The paths
// live in one generated file, so every other object compiles the same in any
// checkout and the compiler cache can share it between folders.

#include <QString>

namespace orvane::test {

// The project root, without a trailing slash.
QString sourceDir();
// The build tree's root, without a trailing slash.
QString binaryDir();

} // namespace orvane::test
