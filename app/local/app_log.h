#pragma once

// The one process-wide log of the application: the last 2,000 lines in
// memory and the file "logs/app.log" in the application's support
// directory, cut back to its last 1,000 lines once it reaches 512 KiB.
//
// A line is the local time as "MM-dd HH:mm:ss.zzz", a space and the text
// (unchanged; a text with line breaks makes a multi-line entry).  `add` fills
// memory at once and queues the file append; queued lines are written in
// order in one append on the next turn of the event loop, and the trim runs
// in the same step, so an append and a trim never overlap and no line is lost
// or written twice.  No operation ever raises an error to its caller.

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class AppLog {
public:
    static constexpr int maxMemoryLines = 2000;
    static constexpr qint64 trimAtBytes = 512 * 1024;
    static constexpr int keptLines = 1000;

    static AppLog &instance();
    // A log of its own (tests); the application uses instance().
    AppLog();

    // Chooses "<support directory>/logs/app.log" and makes its folder; the
    // directory is the application's support directory unless given.
    QCoro::Task<void> init(std::optional<QString> supportDirectory = std::nullopt);
    void add(const QString &text);
    // The file's last 2,000 lines, or the memory lines when there is no file,
    // it cannot be read or it is empty.
    QCoro::Task<QStringList> read();
    QString memoryText() const;
    QStringList memoryLines() const;

    // Writes the queued lines now (also done from the event loop).
    void flush();
    std::optional<QString> filePath() const { return m_file; }
    // The clock of the time stamps (tests inject one).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // "MM-dd HH:mm:ss.zzz" of a local time.
    static QString stamp(const QDateTime &localTime);

private:
    void trim();

    std::deque<QString> m_lines;
    std::optional<QString> m_file;
    QByteArray m_queued;
    bool m_flushScheduled = false;
    std::function<QDateTime()> m_clock;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The shortcut every caller uses: AppLog::instance().add(text).
void appLog(const QString &text);

} // namespace orvane
