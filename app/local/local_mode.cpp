#include "app/local/local_mode.h"

#include "app/local/mode_platform_io.h"
#include "app/local/preferences.h"

#include <QRandomGenerator>
#include <QTimer>

namespace orvane {

namespace {

struct State {
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    bool bootstrapping = false;
    std::optional<QString> deviceId;
};

State &state()
{
    static State s;
    return s;
}

QString key(const char *name) { return QString::fromLatin1(name); }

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
    std::unique_ptr<Replica> replica = mode_io::openPlatformReplica(replicaPath(), ensureDeviceId());
    state().replica = std::move(replica);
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
    State &s = state();
    const bool wasOpen = s.replica != nullptr;
    s.client.reset();
    if (s.replica && s.replica->isOpen())
        s.replica->close();
    s.replica.reset();
    s.bootstrapping = false;
    if (wasOpen)
        emit notifier().closed();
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
