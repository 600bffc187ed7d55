#pragma once

// Work on the replica file outside the application's running state: a quick
// action pressed on a notification (`updateStatusInBackground`) and a pull
// after a "sync_dirty" push message (`backgroundSyncPull`).  Each job opens
// a second, short-lived connection to the same file, independent of local
// mode's open replica, does its work and closes it; WAL and the busy
// time-out let both connections write the file.  Changes a job applies are
// published only on its own connection's stream: the running application
// learns of them at its next read or sweep.
//
// The pull watermark ("sync_pull_seq") is only ever raised, by one
// statement, so the background pull and the application's engine never
// lower what the other stored.  Console lines never show a reply body or a
// token.

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/token_provider.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

// A replica on its own connection and a local client over it acting as the
// file's owner member.
struct BackgroundReplica {
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    void close();
};

// True when the preference "orvane.localMode" is true.
QCoro::Task<bool> backgroundReplicaConfigured();
// None when local mode is off or the file has no owner yet.
QCoro::Task<std::optional<BackgroundReplica>> openBackgroundReplica();
// False when no background replica could be opened; a failure of the update
// is passed on (after closing the connection).
QCoro::Task<bool> updateStatusInBackground(QString taskId, QString status, std::optional<QString> performerId);
// Pulls every page after the stored watermark into the file, then evicts
// the projects the account can no longer see.  Fails only when the file
// cannot be opened; later failures are printed ("bg sync pull failed: ...",
// nothing for a refusal of access) and swallowed.
QCoro::Task<void> backgroundSyncPull(QString baseUrl);

// The token source of the background jobs: a new provider per job reading
// the application's token store, giving none when that fails (tests and the
// sign-in module install theirs).
void setBackgroundTokenSource(std::function<std::shared_ptr<TokenProvider>()> source);
// Where the background pull prints its lines (standard output by default).
void setBackgroundConsole(std::function<void(const QString &)> sink);

} // namespace orvane
