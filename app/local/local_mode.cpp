#include "app/local/local_mode.h"

#include "app/local/mode_platform_io.h"
#include "app/local/preferences.h"

#include "app/local/app_log.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <thread>

namespace orvane {

namespace {

struct State {
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    bool bootstrapping = false;
    std::optional<QString> deviceId;
    // Counts the replicas opened: a background check or a damage report
    // about an earlier one is not this one's.
    quint64 generation = 0;
    // Counts the closes: an open that waited for its file to be made opens
    // nothing when one came meanwhile (a sign-out, a deactivation).
    quint64 closes = 0;
    bool damageReported = false;
    bool recoveredNotice = false;
};

State &state()
{
    static State s;
    return s;
}

QString key(const char *name) { return QString::fromLatin1(name); }

// Sets the damaged file aside and opens a fresh replica at its path with
// the operations of this device that were not pushed yet.
std::unique_ptr<Replica> openInsteadOfDamaged(const QString &path, const QString &deviceId)
{
    const QString aside = mode_io::setAsideDamaged(path);
    appLog(QStringLiteral("реплика повреждена, отложена как ") + QFileInfo(aside).fileName() +
           QStringLiteral("; загружается заново"));
    std::vector<Op> ops = mode_io::unpushedOps(aside, deviceId);
    if (const auto backup = mode_io::newestSoundBackup()) {
        QSet<QString> have;
        for (const Op &op : ops)
            have.insert(op.opId);
        for (Op &op : mode_io::unpushedOps(*backup, deviceId))
            if (!have.contains(op.opId))
                ops.push_back(std::move(op));
    }
    std::unique_ptr<Replica> replica = mode_io::openPlatformReplica(path, deviceId);
    if (!ops.empty()) {
        // Logged as this device's, above a push watermark of nothing: the
        // first sync pushes them once it has pulled.
        std::vector<RefusedOp> refused;
        const auto applied = replica->applyRemote(ops, &refused);
        appLog(QStringLiteral("реплика: восстановлено неотправленных операций: ") + QString::number(ops.size() - refused.size()));
        Q_UNUSED(applied)
    }
    state().recoveredNotice = true;
    QTimer::singleShot(0, &LocalMode::notifier(), [] { emit LocalMode::notifier().recovered(); });
    return replica;
}

// SQLite's whole check of the file, on a thread of its own once the start
// is over; damage found is reported on the UI thread.
void checkInBackground(const QString &path, quint64 generation)
{
    QTimer::singleShot(3000, &LocalMode::notifier(), [path, generation] {
        if (state().generation != generation || !state().replica)
            return;
        std::thread([path, generation] {
            if (mode_io::checkedSound(path))
                return;
            QMetaObject::invokeMethod(
                &LocalMode::notifier(),
                [path, generation] {
                    if (state().generation == generation)
                        LocalMode::reportDamage(path);
                },
                Qt::QueuedConnection);
        }).detach();
    });
}

void makeClient(const QString &owner)
{
    state().client = std::make_unique<LocalOrvane>(*state().replica, owner);
    QTimer::singleShot(0, &LocalMode::notifier(), [] { emit LocalMode::notifier().ownerReady(); });
}

} // namespace

LocalModeNotifier &LocalMode::notifier()
{
    static LocalModeNotifier *n = new LocalModeNotifier();
    return *n;
}

bool LocalMode::enabled() { return state().replica != nullptr; }
Replica *LocalMode::replica() { return state().replica.get(); }
LocalOrvane *LocalMode::client() { return state().client.get(); }
bool LocalMode::bootstrapping() { return state().bootstrapping; }

QCoro::Task<void> LocalMode::init()
{
    if (preferences().getBool(key(kLocalModeKey)).value_or(false)) {
        try {
            co_await open();
        } catch (...) {
            close();
        }
    }
}

QCoro::Task<void> LocalMode::open(bool ensureOwner)
{
    if (enabled())
        co_return;
    static const bool observing = [] {
        setDamageObserver([](const QString &file) { LocalMode::reportDamage(file); });
        return true;
    }();
    (void)observing;
    const QString path = replicaPath();
    const QString device = ensureDeviceId();
    // A new file's tables are made on a thread of their own: the window
    // thread only opens it then.
    const quint64 closes = state().closes;
    QCoro::Task<std::unique_ptr<ReplicaWriter>> making = mode_io::makeReplicaAside(path, device);
    std::unique_ptr<ReplicaWriter> maker = co_await std::move(making);
    // Another open came first, or a close, or the account changed.
    if (enabled() || state().closes != closes || replicaPath() != path)
        co_return;
    std::unique_ptr<Replica> replica;
    try {
        replica = mode_io::openPlatformReplica(path, device, maker != nullptr);
    } catch (const mode_io::ReplicaDamaged &) {
        replica = openInsteadOfDamaged(path, device);
    }
    maker.reset();
    state().replica = std::move(replica);
    state().damageReported = false;
    checkInBackground(path, ++state().generation);
    if (ensureOwner) {
        if (!state().replica->getMeta(key(LocalOrvane::kOwnerMemberIdKey))) {
            state().bootstrapping = true;
        } else {
            const QString owner = LocalOrvane::ensureOwnerFromJournal(*state().replica);
            makeClient(owner);
        }
    }
}

QCoro::Task<void> LocalMode::openForBootstrap(QString email)
{
    if (enabled())
        co_return;
    preferences().setString(key(kReplicaAccountKey), sanitizeAccountKey(email));
    co_await open(false);
    // (Nothing opened when a sign-out came while the new file was made.)
    if (enabled())
        state().bootstrapping = true;
}

QCoro::Task<void> LocalMode::bootstrapFor(QString email)
{
    if (enabled() && !client() && !bootstrapping())
        LocalOrvane::ensureOwnerFromJournal(*state().replica, email);
    co_return;
}

QCoro::Task<void> LocalMode::completeBootstrap(std::optional<QString> email)
{
    if (!replica() || client())
        co_return;
    LocalOrvane::ensureOwnerFromJournal(*state().replica, email);
    const auto owner = state().replica->getMeta(key(LocalOrvane::kOwnerMemberIdKey));
    if (!owner)
        throw ReplicaStateError("owner_member_id отсутствует после первой синхронизации");
    makeClient(*owner);
    state().bootstrapping = false;
    preferences().setBool(key(kLocalModeKey), true);
}

QCoro::Task<void> LocalMode::abandonBootstrap()
{
    close();
    preferences().remove(key(kReplicaAccountKey));
    co_return;
}

QCoro::Task<void> LocalMode::deactivate()
{
    const QString path = replicaPath();
    close();
    preferences().setBool(key(kLocalModeKey), false);
    preferences().remove(key(kReplicaAccountKey));
    mode_io::deletePlatformReplica(path);
    co_return;
}

void LocalMode::close()
{
    mode_io::awaitBackup();
    State &s = state();
    ++s.closes;
    const bool wasOpen = s.replica != nullptr;
    s.client.reset();
    if (s.replica && s.replica->isOpen())
        s.replica->close();
    s.replica.reset();
    s.bootstrapping = false;
    if (wasOpen)
        emit notifier().closed();
}

QCoro::Task<void> LocalMode::recoverFromDamage()
{
    if (!enabled())
        co_return;
    const QString path = replicaPath();
    const QString device = ensureDeviceId();
    close();
    std::unique_ptr<Replica> replica = openInsteadOfDamaged(path, device);
    state().replica = std::move(replica);
    state().damageReported = true; // what is fetched now is checked at the next start
    ++state().generation;
    state().bootstrapping = !state().replica->getMeta(key(LocalOrvane::kOwnerMemberIdKey));
    co_return;
}

bool LocalMode::takeRecoveredNotice()
{
    const bool notice = state().recoveredNotice;
    state().recoveredNotice = false;
    return notice;
}

void LocalMode::reportDamage(const QString &path)
{
    if (QThread::currentThread() != notifier().thread()) {
        QMetaObject::invokeMethod(&notifier(), [path] { reportDamage(path); }, Qt::QueuedConnection);
        return;
    }
    State &s = state();
    if (!s.replica || s.damageReported || QFileInfo(path).absoluteFilePath() != QFileInfo(s.replica->path()).absoluteFilePath())
        return;
    s.damageReported = true;
    appLog(QStringLiteral("реплика: SQLite сообщает о повреждении файла"));
    emit notifier().damageFound();
}

QString LocalMode::replicaPath()
{
    const QString account = preferences().getString(key(kReplicaAccountKey)).value_or(QString());
    return mode_io::replicaStoragePath(account);
}

QString LocalMode::deviceId()
{
    if (!state().deviceId)
        throw ReplicaStateError("deviceId недоступен до open()");
    return *state().deviceId;
}

QString LocalMode::ensureDeviceId()
{
    std::optional<QString> id = mode_io::platformDeviceId();
    if (!id || id->isEmpty()) {
        id = preferences().getString(key(kDeviceIdKey));
        if (!id || id->isEmpty()) {
            id = newDeviceId();
            preferences().setString(key(kDeviceIdKey), *id);
        }
    }
    state().deviceId = id;
    return *id;
}

QString LocalMode::newDeviceId()
{
    static const char digits[] = "0123456789abcdef";
    QString id;
    for (int i = 0; i < 8; ++i)
        id += QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]);
    return id;
}

QString LocalMode::sanitizeAccountKey(const QString &email)
{
    QString key = email.trimmed().toLower();
    for (QChar &c : key) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return key;
}

} // namespace orvane
