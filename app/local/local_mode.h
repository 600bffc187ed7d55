#pragma once

// Local mode: the application works against its own replica of the tracker.
// LocalMode is the one process-wide holder of that state: the open replica,
// the screens' client acting as the account's owner member, the bootstrap of
// a first sync, and this computer's device identifier.
//
// States: off (not enabled); bootstrapping (enabled, no client, its replica
// has no owner yet); on (enabled, client set).  Preferences:
// "orvane.localMode" (reopen at the next start), "orvane.replicaAccount"
// (the sanitised e-mail of the account), "orvane.deviceId" (the fallback
// device identifier).  Files live in the product folder: "replica.sqlite3"
// with its companions, "attachments", and "backups" (the 5 newest copies).

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

// The broadcast stream of local mode: ownerReady fires (queued) each time
// `client` is created; closed fires (at once) after an open replica was
// closed, so what was built over it lets go of it.
class LocalModeNotifier : public QObject {
    Q_OBJECT
signals:
    void ownerReady();
    void closed();
    // The open replica was found damaged after it opened (SQLite's check in
    // the background, or a read or write that SQLite refused as malformed);
    // once per opened replica.  The program answers with recoverFromDamage.
    void damageFound();
    // A damaged replica was set aside and a fresh one opened, which the sync
    // fills again (queued; the user is told).
    void recovered();
};

class LocalMode {
public:
    static constexpr char kLocalModeKey[] = "orvane.localMode";
    static constexpr char kReplicaAccountKey[] = "orvane.replicaAccount";
    static constexpr char kDeviceIdKey[] = "orvane.deviceId";

    LocalMode() = delete;

    // Start-up: reopens the replica when local mode was on; any failure
    // closes local mode again and goes no further.
    static QCoro::Task<void> init();
    static QCoro::Task<void> open(bool ensureOwner = true);
    static QCoro::Task<void> openForBootstrap(QString email);
    static QCoro::Task<void> bootstrapFor(QString email);
    // Creates the client for the owner member; a second call while a first
    // has already made the client does nothing.
    static QCoro::Task<void> completeBootstrap(std::optional<QString> email = std::nullopt);
    static QCoro::Task<void> abandonBootstrap();
    static QCoro::Task<void> deactivate();

    static QString replicaPath();
    // The identifier of the last ensureDeviceId; ReplicaStateError before.
    static QString deviceId();
    static QString ensureDeviceId();
    static QString newDeviceId();
    static QString sanitizeAccountKey(const QString &email);

    static bool enabled();
    static Replica *replica();
    static LocalOrvane *client();
    static bool bootstrapping();
    static LocalModeNotifier &notifier();

    // Closes the replica and clears the state (also used by tests).
    static void close();

    // A damaged replica, found at the open or later: the file and its
    // companions are set aside (renamed, never deleted), a fresh replica is
    // opened (bootstrapping, so the sync fetches everything again), and this
    // device's operations not yet pushed, read from the damaged file as far
    // as it can be read and from the newest sound backup, go into it to be
    // pushed.  Fires `recovered`.
    static QCoro::Task<void> recoverFromDamage();
    // Whether a damaged replica was set aside since the last call (the
    // program tells the user once its window shows).
    static bool takeRecoveredNotice();
    // Reports damage of the file at `path` (any thread): fires damageFound,
    // once per opened replica, when it is the open replica's file.
    static void reportDamage(const QString &path);
};

} // namespace orvane
