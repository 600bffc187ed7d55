/*
 * Holds the theme mode, unsent comment drafts and the gate for usage events. The theme and the
 * drafts persist through preferences(), and a failing store is absorbed here: the theme falls back
 * or holds in memory, and a draft is simply absent. The load and save coroutines await nothing, so
 * their work is done by the time the call returns.
 */
#include "app/local/small_stores.h"

#include "app/local/preferences.h"

namespace orvane {

QString themeModeChoiceName(ThemeModeChoice mode)
{
    switch (mode) {
    case ThemeModeChoice::light:
        return QStringLiteral("light");
    case ThemeModeChoice::dark:
        return QStringLiteral("dark");
    case ThemeModeChoice::system:
        break;
    }
    // Reached for the system mode and for any value outside the enumeration.
    return QStringLiteral("system");
}

// Searches through themeModeChoiceName, so the two directions cannot disagree. The match is
// case-sensitive: "dark" is found, "Dark" gives none. A new mode must be added to this list as
// well, or its stored name will not load.
std::optional<ThemeModeChoice> themeModeChoiceFromName(const QString &name)
{
    for (ThemeModeChoice mode : {ThemeModeChoice::system, ThemeModeChoice::light, ThemeModeChoice::dark})
        if (themeModeChoiceName(mode) == name)
            return mode;
    return std::nullopt;
}

ThemeStore &ThemeStore::instance()
{
    static ThemeStore *store = new ThemeStore();
    return *store;
}

void ThemeStore::assign(ThemeModeChoice mode)
{
    // Setting the current mode again emits nothing.
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged(mode);
}

QCoro::Task<void> ThemeStore::load()
{
    ThemeModeChoice mode = ThemeModeChoice::system;
    try {
        const std::optional<QString> stored = preferences().getString(QString::fromLatin1(kKey));
        // A missing value and an unknown name both end as the system mode.
        mode = themeModeChoiceFromName(stored.value_or(QString())).value_or(ThemeModeChoice::system);
    } catch (...) {
        mode = ThemeModeChoice::system;
    }
    assign(mode);
    co_return;
}

void ThemeStore::set(ThemeModeChoice mode)
{
    // Applied before it is stored, so the interface changes even when the write fails.
    assign(mode);
    try {
        preferences().setString(QString::fromLatin1(kKey), themeModeChoiceName(mode));
    } catch (...) {
        // The mode holds for this run.
    }
}

// One key per task: task "t1" uses "comment.draft.t1".
QString CommentDraftStore::keyFor(const QString &taskId) { return QStringLiteral("comment.draft.") + taskId; }

QCoro::Task<std::optional<QString>> CommentDraftStore::load(QString taskId)
{
    std::optional<QString> draft;
    try {
        draft = preferences().getString(keyFor(taskId));
    } catch (...) {
        draft.reset();
    }
    co_return draft;
}

QCoro::Task<void> CommentDraftStore::save(QString taskId, QString text)
{
    try {
        // A draft of only white space removes the key, so load() then gives none. Any other text
        // is stored as typed, with its outer spaces.
        if (text.trimmed().isEmpty())
            preferences().remove(keyFor(taskId));
        else
            preferences().setString(keyFor(taskId), text);
    } catch (...) {
        // A lost draft is not worth an error.
    }
    co_return;
}

namespace {

bool &analyticsFlag()
{
    static bool value = false;
    return value;
}

std::function<void(const QString &, const Json &)> &analyticsSinkSlot()
{
    static std::function<void(const QString &, const Json &)> value;
    return value;
}

} // namespace

bool analyticsReady() { return analyticsFlag(); }
void setAnalyticsReady(bool value) { analyticsFlag() = value; }
void setAnalyticsSink(std::function<void(const QString &, const Json &)> value) { analyticsSinkSlot() = std::move(value); }

void orvaneEvent(const QString &name, const Json &parameters)
{
    // Needs both the flag and a sink. An event that arrives before both are set is dropped, not
    // kept for later.
    if (!analyticsFlag() || !analyticsSinkSlot())
        return;
    try {
        analyticsSinkSlot()(name, parameters);
    } catch (...) {
        // Usage reports never disturb the application.
    }
}

} // namespace orvane
