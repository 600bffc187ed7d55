/*
 * Keeps the log in memory and the theme mode and remote configuration in the preferences, fetches
 * the configuration over HTTP and ties it all into one AppServices. The two stores catch failures
 * of the preferences and of the fetch, so a broken entry gives defaults and a failed fetch leaves
 * the saved text. A fetched configuration goes only to the preferences: the getters see it after
 * the next load(). StandaloneServices owns what services() points to and must outlive it.
 */
#include "app/standalone/standalone_services.h"

#include "_shared/base_url.h"
#include "app/utils/external_links.h"
#include "app/utils/formatting.h"
#include "app/utils/preferences.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextStream>

namespace orvane::app {

void MemoryAppLog::append(const QString &line)
{
    lines << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line;
    // Lines come one at a time, so one removal holds the limit: the 2001st line pushes out the
    // oldest.
    if (lines.size() > 2000)
        lines.removeFirst();
}

PreferencesThemeStore::PreferencesThemeStore(Preferences *preferences, QObject *parent)
    : ThemeStore(parent), m_preferences(preferences)
{
}

QCoro::Task<void> PreferencesThemeStore::load()
{
    try {
        m_mode = themeModeFromName(m_preferences->stringValue(QStringLiteral("app.themeMode")).value_or(QString()));
    } catch (...) {
        m_mode = ThemeMode::system;
    }
    // Sent even when the mode is the default or unchanged, so listeners hear of every load.
    emit modeChanged(m_mode);
    co_return;
}

void PreferencesThemeStore::set(ThemeMode mode)
{
    // Memory and listeners come before the write, so a failing write cannot hold back the change
    // on screen.
    m_mode = mode;
    emit modeChanged(mode);
    try {
        m_preferences->setValue(QStringLiteral("app.themeMode"), themeModeName(mode));
    } catch (...) {
        // the mode holds for this run
    }
}

QCoro::Task<void> PreferencesRemoteConfigStore::load()
{
    m_config = Json::object();
    try {
        const auto text = m_preferences->stringValue(QStringLiteral("orvane.remoteConfig"));
        if (text && !text->isEmpty()) {
            Json parsed = parseJson(*text);
            // Valid JSON that is not an object, such as a list, leaves the empty object set above.
            if (parsed.is_object())
                m_config = std::move(parsed);
        }
    } catch (...) {
        m_config = Json::object();
    }
    co_return;
}

QCoro::Task<void> PreferencesRemoteConfigStore::refresh(std::function<QCoro::Task<Json>()> fetch)
{
    try {
        const Json fresh = co_await fetch();
        // m_config stays as it is, so the answers of this store do not change in the middle of a
        // run.
        m_preferences->setValue(QStringLiteral("orvane.remoteConfig"), QString::fromStdString(fresh.dump()));
    } catch (...) {
        // the saved configuration stays
    }
}

namespace {
std::optional<QString> nonEmptyText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    // A missing key, a value of another type and an empty string all count as no text.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>());
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
} // namespace

std::optional<QString> PreferencesRemoteConfigStore::minSupportedVersion() const
{
    // The macOS key wins when it holds text; if it is "" and the general key is "2.0", the answer
    // is "2.0".
    if (auto v = nonEmptyText(m_config, "min_supported_version_macos"))
        return v;
    return nonEmptyText(m_config, "min_supported_version");
}

std::optional<RemoteForcePush> PreferencesRemoteConfigStore::forcePush() const
{
    const auto it = m_config.find("force_push");
    if (it == m_config.end() || !it->is_object())
        return std::nullopt;
    const auto id = nonEmptyText(*it, "id");
    const auto body = nonEmptyText(*it, "body");
    // Without both an id and a body there is no message at all.
    if (!id || !body)
        return std::nullopt;
    RemoteForcePush push;
    push.id = *id;
    push.body = *body;
    // Unlike nonEmptyText this keeps an empty string, so an empty title arrives as "" and not as
    // none.
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto field = it->find(key);
        if (field == it->end() || !field->is_string())
            return std::nullopt;
        return QString::fromStdString(field->get<std::string>());
    };
    push.title = text("title");
    push.url = text("url");
    return push;
}

ConfigFetcher::ConfigFetcher(std::function<QString()> baseUrl) : m_baseUrl(std::move(baseUrl)) {}

QCoro::Task<Json> ConfigFetcher::getConfig()
{
    QNetworkRequest request(QUrl(m_baseUrl() + QStringLiteral("/api/config")));
    request.setTransferTimeout(20'000);
    std::unique_ptr<QNetworkReply> reply(co_await m_network.get(request));
    // Without any HTTP answer the attribute is empty and the status is 0, which the error text
    // then shows.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        throw Error(QStringLiteral("config: HTTP %1").arg(status));
    const Json body = parseJson(reply->readAll());
    const auto it = body.find("config");
    co_return it != body.end() && it->is_object() ? *it : Json::object();
}

// The stores take the raw pointer from the member, which works because preferences is declared
// before them: it is set first and destroyed last.
StandaloneServices::StandaloneServices(std::unique_ptr<Preferences> prefs)
    : preferences(std::move(prefs)), themeStore(preferences.get()), remoteConfig(preferences.get()),
      urlOpener(std::make_unique<SystemUrlOpener>()), config([] { return orvaneBaseUrl(); })
{
}

StandaloneServices::~StandaloneServices() = default;

AppServices StandaloneServices::services()
{
    AppServices s;
    s.log = &log;
    s.localMode = &localMode;
    s.sync = &sync;
    s.themeStore = &themeStore;
    s.remoteConfig = &remoteConfig;
    s.agents = &agents;
    s.liveEvents = &liveEvents;
    s.urlOpener = urlOpener.get();
    s.preferences = preferences.get();
    // The closure holds a plain pointer to the member, so it must not be called after this object
    // is gone.
    ConfigFetcher *fetcher = &config;
    s.fetchConfig = [fetcher] { return fetcher->getConfig(); };
    s.installedVersion = [] { return installedAppVersion(); };
    s.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return s;
}

} // namespace orvane::app
