/*
 * Keeps the server's configuration as JSON and reads single entries from it on demand. refresh()
 * writes only to the preferences and leaves m_config alone, so a running session keeps what load()
 * gave it and new values wait for the next load(). Entries of the wrong type count as missing.
 */
#include "app/local/remote_config.h"

#include "app/local/preferences.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvane {

namespace {

std::optional<QString> nonEmptyText(const Json &object, const char *key)
{
    auto it = object.find(key);
    // The type is tested before get_ref, which throws on a value that is not a string.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        return std::nullopt;
    return toQString(it->get<std::string>());
}

// Unlike nonEmptyText, this keeps an empty text as present; it serves the optional title and url.
std::optional<QString> text(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return toQString(it->get<std::string>());
}

// "2.10.1+45" gives 2, 10, 1, 45. A part that is not wholly a number counts as 0, so "1.4-beta.2"
// gives 1, 0, 2; so does a number too large for 64 bits.
QList<qint64> versionParts(const QString &version)
{
    QList<qint64> parts;
    static const QRegularExpression separators(QStringLiteral("[.+]"));
    for (const QString &part : version.split(separators)) {
        bool ok = false;
        const qint64 n = part.trimmed().toLongLong(&ok);
        parts << (ok ? n : 0);
    }
    return parts;
}

} // namespace

std::optional<RemoteForcePush> RemoteForcePush::parse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    auto id = nonEmptyText(value, "id");
    auto body = nonEmptyText(value, "body");
    if (!id || !body)
        return std::nullopt;
    return RemoteForcePush{*id, text(value, "title"), *body, text(value, "url")};
}

RemoteConfigStore &RemoteConfigStore::instance()
{
    static RemoteConfigStore store;
    return store;
}

QCoro::Task<void> RemoteConfigStore::load()
{
    // Emptied first, so that the early return and a stored value that is not an object both leave
    // an empty object for the getters.
    m_config = Json::object();
    try {
        const auto stored = preferences().getString(QString::fromLatin1(kPreferenceKey));
        if (!stored || stored->isEmpty())
            co_return;
        Json value = parseJson(stored->toUtf8());
        if (value.is_object())
            m_config = std::move(value);
    } catch (...) {
        m_config = Json::object();
    }
}

QCoro::Task<void> RemoteConfigStore::refresh(std::function<QCoro::Task<Json>()> fetch)
{
    try {
        // Fetched and serialised before the preference is touched, so a failure in either step
        // cannot overwrite the stored copy.
        const Json config = co_await fetch();
        const QByteArray textValue = dumpCompact(config);
        preferences().setString(QString::fromLatin1(kPreferenceKey), QString::fromUtf8(textValue));
    } catch (...) {
        // Offline or a server error: the stored copy stays.
    }
}

std::optional<RemoteForcePush> RemoteConfigStore::forcePush() const
{
    auto it = m_config.find("force_push");
    if (it == m_config.end())
        return std::nullopt;
    return RemoteForcePush::parse(*it);
}

std::optional<QString> RemoteConfigStore::minSupportedVersion() const
{
    // The macOS entry wins; the general one is used when that is missing, empty or not text.
    if (auto v = nonEmptyText(m_config, "min_supported_version_macos"))
        return v;
    return nonEmptyText(m_config, "min_supported_version");
}

// The first differing part decides: "1.9" is below "1.10" because 9 < 10, though as text it would
// sort after it. "1.2" and "1.2.0" are equal, so the result is false, and "2.0.0" is below
// "2.0.0+5".
bool versionBelowMinimum(const QString &installed, const QString &minimum)
{
    const QList<qint64> a = versionParts(installed);
    const QList<qint64> b = versionParts(minimum);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : 0;
        const qint64 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

} // namespace orvane
