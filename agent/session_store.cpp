/*
 * Keeps task and session pairs in memory and mirrors them to a JSON file after each change.
 * Loading replaces the memory with the file's content; put(), remove() and clear() change the
 * memory first and then rewrite the whole file. Failures caught while reading or writing become a
 * reported line, so after a failed write the memory is ahead of the file until a later write
 * succeeds.
 */
#include "agent/session_store.h"

#include "_shared/private_paths.h"
#include "agent/private_file.h"
#include "support/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace orvane::agent {

SessionStore SessionStore::forConfig(const QString &configPath)
{
    return SessionStore(QFileInfo(configPath).path() + QStringLiteral("/sessions.json"));
}

QCoro::Task<void> SessionStore::load()
{
    // The reading is done here without suspending; the coroutine form is for callers that await
    // it.
    loadSync();
    co_return;
}

void SessionStore::loadSync()
{
    m_entries.clear();
    QFile file(m_path);
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw Error(file.errorString());
        const Json root = parseJson(file.readAll());
        // JSON of another kind, such as a list, leaves the store empty without a report.
        if (!root.is_object())
            return;
        // Gathered aside and moved in only when complete, so one bad value leaves no partial set:
        // {"a":"1","b":2} ends with no entries and a report.
        std::vector<std::pair<QString, QString>> entries;
        for (const auto &[key, value] : root.items()) {
            if (!value.is_string())
                throw JsonError("значение «" + key + "» не строка");
            entries.emplace_back(toQString(key), toQString(value.get<std::string>()));
        }
        m_entries = std::move(entries);
    } catch (const std::exception &error) {
        m_entries.clear();
        report(QStringLiteral("Сессии не прочитались (%1), стартуем холодно: %2")
                   .arg(m_path, QString::fromUtf8(error.what())));
    }
}

std::optional<QString> SessionStore::operator[](const QString &taskKey) const
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto &e) { return e.first == taskKey; });
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

void SessionStore::put(const QString &taskKey, const QString &sessionId)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto &e) { return e.first == taskKey; });
    // A known task keeps its place and only its session changes; a new one goes to the end.
    if (it == m_entries.end())
        m_entries.emplace_back(taskKey, sessionId);
    else
        it->second = sessionId;
    // The first session of a bot may come before its folder exists, so this write may create it.
    // Removing and clearing pass false and create no folder.
    write(true);
}

void SessionStore::remove(const QString &taskKey)
{
    std::erase_if(m_entries, [&](const auto &e) { return e.first == taskKey; });
    write(false);
}

void SessionStore::clear()
{
    m_entries.clear();
    write(false);
}

void SessionStore::write(bool createFolder)
{
    Json root = Json::object();
    for (const auto &[key, value] : m_entries)
        root[key.toStdString()] = value;
    try {
        if (createFolder && !makePrivateFolders(QFileInfo(m_path).path()))
            throw Error(QStringLiteral("папка не создаётся"));
        // Owner-only, replaced in one rename, so a crash never leaves half a file.
        writePrivateFile(m_path, dumpPretty(root), false);
    } catch (const std::exception &error) {
        report(QStringLiteral("Сессия не сохранилась (%1): %2").arg(m_path, QString::fromUtf8(error.what())));
    }
}

void SessionStore::report(const QString &line) const
{
    // The sink gets the bare line; the newline is added only for the standard error stream.
    if (m_errorSink) {
        m_errorSink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

} // namespace orvane::agent
