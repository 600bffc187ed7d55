#pragma once

// Files that hold a token or a key.  The content goes into a temporary file in
// the same folder that is created readable and writable by its owner only
// (0600) before any byte is written; the temporary file is then renamed over
// the target, so a crash leaves either the old file or the new one, never a
// half-written one, and never a moment where the key is readable by others.

#include <QByteArray>
#include <QString>

namespace orvane::agent {

// Writes `bytes` to `path` as described above; creates missing parent folders
// (owner-only) when `createFolders` is set.  Throws AgentError with the system's reason.
void writePrivateFile(const QString &path, const QByteArray &bytes, bool createFolders = true);

// Permission bits of a file (for example 0600), or -1 when it does not exist.
int filePermissionBits(const QString &path);

} // namespace orvane::agent
