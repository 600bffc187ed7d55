#pragma once

// Files that hold a token or an API key: owner-only (mode 600) from their
// first byte, and replaced in one step, so a crash never leaves a
// half-written file or a moment in which others could read it.

#include "support/error.h"

#include <QByteArray>
#include <QString>

namespace orvane {

class PrivateFileError : public Error {
public:
    using Error::Error;
};

// Writes `bytes` to a new temporary file beside `path` created with mode
// 600, flushes it to disk and renames it over `path`.  Throws
// PrivateFileError (and leaves `path` as it was) on any failure.
void writePrivateFile(const QString &path, const QByteArray &bytes);

} // namespace orvane
