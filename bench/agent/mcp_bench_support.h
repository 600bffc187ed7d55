#pragma once

// What the MCP server's benchmarks share: a replica in a folder of its own
// with the account's owner, and the percentiles of the measured times.

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"

#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace orvane::bench {

struct OwnedReplica {
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica =
        Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-A"));
    QString owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("owner@example.com"));
    LocalOrvane ownerClient{*replica, owner};
};

// The time `percent` of the sorted `times` stay within; 0 when there are none.
inline double percentile(const std::vector<double> &sorted, std::size_t percent)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

} // namespace orvane::bench
