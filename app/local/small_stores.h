#pragma once

// Small stores of user state in the preferences store, and the analytics
// hook.
//
// ThemeStore: the chosen colour theme (system, light or dark) under
// "app.themeMode"; `set` tells its listeners at once and then stores the
// name, so a failing store never holds the change back.
// CommentDraftStore: the unsent text of a task's comment box under
// "comment.draft." + task id, exactly as typed; a text that is blank after
// trimming removes the key.  Neither store raises an error to its caller.
// orvaneEvent: the analytics hook; it sends nothing unless the application
// shell's analytics initialisation succeeded (analyticsReady), which on this
// platform it never does.

#include "support/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

enum class ThemeModeChoice { system, light, dark };

QString themeModeChoiceName(ThemeModeChoice mode);
// The mode whose name is exactly the text; none for any other text.
std::optional<ThemeModeChoice> themeModeChoiceFromName(const QString &name);

class ThemeStore : public QObject {
    Q_OBJECT
public:
    static constexpr char kKey[] = "app.themeMode";

    static ThemeStore &instance();

    QCoro::Task<void> load();
    void set(ThemeModeChoice mode);
    ThemeModeChoice mode() const { return m_mode; }

signals:
    // The observable value: emitted when the mode changed.
    void modeChanged(orvane::ThemeModeChoice mode);

private:
    ThemeStore() = default;
    void assign(ThemeModeChoice mode);

    ThemeModeChoice m_mode = ThemeModeChoice::system;
};

class CommentDraftStore {
public:
    CommentDraftStore() = delete;
    static QString keyFor(const QString &taskId);
    static QCoro::Task<std::optional<QString>> load(QString taskId);
    static QCoro::Task<void> save(QString taskId, QString text);
};

// Set by the application shell when its analytics client is initialised.
bool analyticsReady();
void setAnalyticsReady(bool ready);
// Where events go once analytics is ready (the analytics client).
void setAnalyticsSink(std::function<void(const QString &name, const Json &parameters)> sink);
// Marks a usage event ("sign_in", "sign_out", "task_saved", "comment_sent",
// "notification_opened", "bot_setup_started", "bot_setup_local"); nothing
// unless analytics is ready.
void orvaneEvent(const QString &name, const Json &parameters = Json::object());

} // namespace orvane
