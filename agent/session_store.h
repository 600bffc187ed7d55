#pragma once

// Per bot, the agent session of each task: "sessions.json" beside the bot's
// "config.json", an object of task key -> session identifier.  Failures to
// read or write go to the standard error stream and never stop the bot.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::agent {

class SessionStore {
public:
    using ErrorSink = std::function<void(const QString &line)>;

    static SessionStore forConfig(const QString &configPath);

    const QString &path() const { return m_path; }

    QCoro::Task<void> load();
    void loadSync();

    std::optional<QString> operator[](const QString &taskKey) const;
    void put(const QString &taskKey, const QString &sessionId);
    void remove(const QString &taskKey);
    // Forgets every task's session and writes the file (the bot's working
    // folder or runner changed: a session belongs to the folder and the
    // tool it was made in).
    void clear();

    const std::vector<std::pair<QString, QString>> &entries() const { return m_entries; }

    // Where failure lines go (the standard error stream by default).
    void setErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }

private:
    explicit SessionStore(QString path) : m_path(std::move(path)) {}
    void write(bool createFolder);
    void report(const QString &line) const;

    QString m_path;
    std::vector<std::pair<QString, QString>> m_entries; // in insertion order
    ErrorSink m_errorSink;
};

} // namespace orvane::agent
