#pragma once

// The server's small configuration: a one-time message for all users
// ("force_push") and the lowest supported application versions.  The last
// copy is kept under the preference "orvane.remoteConfig"; `load` reads it at
// start-up, `refresh` stores the server's current copy for the next start.

#include "support/json.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

struct RemoteForcePush {
    QString id;
    std::optional<QString> title;
    QString body;
    std::optional<QString> url;

    // None unless the value is an object with non-empty "id" and "body" texts.
    static std::optional<RemoteForcePush> parse(const Json &value);
};

class RemoteConfigStore {
public:
    static constexpr char kPreferenceKey[] = "orvane.remoteConfig";

    static RemoteConfigStore &instance();

    QCoro::Task<void> load();
    QCoro::Task<void> refresh(std::function<QCoro::Task<Json>()> fetch);

    const Json &config() const { return m_config; }
    std::optional<RemoteForcePush> forcePush() const;
    std::optional<QString> minSupportedVersion() const;

private:
    Json m_config = Json::object();
};

// True when `installed` is below `minimum`: parts split at "." and "+", each
// trimmed and read as a decimal integer (0 when it is not one), compared
// from the first; a missing part counts as 0.
bool versionBelowMinimum(const QString &installed, const QString &minimum);

} // namespace orvane
