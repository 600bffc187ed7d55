#include "_shared/local_time_zone.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

constexpr qint64 kCheckEveryMs = 1000;

// What names the zone: the file (as stat sees it through links) and, for a
// link, the name it points at.
struct ZoneFileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    qint64 size = 0;
    QByteArray link;

    bool operator==(const ZoneFileIdentity &) const = default;
};

bool readIdentity(const QByteArray &path, ZoneFileIdentity *out)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        return false;
    }
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->mtimeSec = st.st_mtim.tv_sec;
    out->mtimeNsec = st.st_mtim.tv_nsec;
    out->size = st.st_size;
    out->link.clear();
    struct stat lst {};
    if (::lstat(path.constData(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char buffer[4096];
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
        if (n > 0) {
            out->link = QByteArray(buffer, qsizetype(n));
        }
    }
    return true;
}

// Two spellings of the same file: glibc reads the zone again only when the
// value of TZ changes, so a changed file is named by the other spelling.
QByteArray spelling(const QByteArray &path, bool second)
{
    if (!second) {
        return ':' + path;
    }
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return ":./" + path;
    }
    return ':' + path.left(slash) + "/./" + path.mid(slash + 1);
}

struct ZoneFollower {
    QMutex mutex;
    std::atomic<qint64> nextCheckMs{0};
    QByteArray path = "/etc/localtime";
    QByteArray pinned; // the value this code gave TZ, empty when it set none
    bool second = false;
    ZoneFileIdentity identity;
};

ZoneFollower &follower()
{
    static ZoneFollower f;
    return f;
}

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void followSystemTimeZone()
{
    ZoneFollower &f = follower();
    const qint64 now = steadyMs();
    if (now < f.nextCheckMs.load(std::memory_order_relaxed)) {
        return;
    }
    QMutexLocker lock(&f.mutex);
    if (now < f.nextCheckMs.load(std::memory_order_relaxed)) {
        return;
    }
    f.nextCheckMs.store(now + kCheckEveryMs, std::memory_order_relaxed);

    const bool set = qEnvironmentVariableIsSet("TZ");
    const bool ours = set && !f.pinned.isEmpty() && qgetenv("TZ") == f.pinned;
    if (set && !ours) {
        f.pinned.clear(); // someone else's zone
        return;
    }
    ZoneFileIdentity current;
    if (!readIdentity(f.path, &current)) {
        // No zone file: the C library's own default (UTC), as without TZ.
        if (ours) {
            qunsetenv("TZ");
            f.pinned.clear();
        }
        return;
    }
    if (ours && current == f.identity) {
        return;
    }
    // First use, or the file changed: a new spelling makes the next
    // conversion read the zone again.
    f.second = !f.second;
    f.pinned = spelling(f.path, f.second);
    f.identity = current;
    qputenv("TZ", f.pinned);
}

void setSystemZoneFileForTesting(const QByteArray &path)
{
    ZoneFollower &f = follower();
    {
        QMutexLocker lock(&f.mutex);
        f.path = path;
    }
    // The next conversion checks the new file.
    f.nextCheckMs.store(0, std::memory_order_relaxed);
}

} // namespace orvane
