#include "app/local/app_log.h"

#include "_shared/private_paths.h"
#include "app/local/product_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio> // std::rename replaces the target in one step

namespace orvane {

AppLog &AppLog::instance()
{
    static AppLog log;
    return log;
}

AppLog::AppLog() = default;

void appLog(const QString &text) { AppLog::instance().add(text); }

QString AppLog::stamp(const QDateTime &localTime)
{
    return localTime.toString(QStringLiteral("MM-dd HH:mm:ss.zzz"));
}

QCoro::Task<void> AppLog::init(std::optional<QString> supportDirectory)
{
    const QString directory = supportDirectory.value_or(appSupportDirectory());
    if (directory.isEmpty()) {
        std::fprintf(stderr, "app-log unavailable: no support directory\n");
        co_return;
    }
    m_file = directory + QStringLiteral("/logs/app.log");
    const QString folder = QFileInfo(*m_file).absolutePath();
    if (!makePrivateFolders(folder))
        std::fprintf(stderr, "app-log unavailable: cannot create %s\n", qPrintable(folder));
    co_return;
}

void AppLog::add(const QString &text)
{
    const QDateTime time = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString line = stamp(time.toLocalTime()) + QLatin1Char(' ') + text;
    m_lines.push_back(line);
    while (m_lines.size() > size_t(maxMemoryLines))
        m_lines.pop_front();
    if (!m_file)
        return;
    m_queued += line.toUtf8() + '\n';
    if (!m_flushScheduled) {
        m_flushScheduled = true;
        // A log destroyed before the turn of the loop (a test's own) is not written.
        QTimer::singleShot(0, [this, alive = std::weak_ptr<int>(m_alive)] {
            if (alive.lock())
                flush();
        });
    }
}

void AppLog::flush()
{
    m_flushScheduled = false;
    if (!m_file || m_queued.isEmpty())
        return;
    QFile file(*m_file);
    if (openPrivateAppend(file)) {
        const qint64 written = file.write(m_queued);
        file.close();
        if (written == m_queued.size())
            m_queued.clear();
        else
            m_queued.clear(); // a failed write is dropped, never repeated
        trim();
    } else {
        m_queued.clear();
    }
}

void AppLog::trim()
{
    QFile file(*m_file);
    if (file.size() < trimAtBytes)
        return;
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.readAll();
    file.close();
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() < keptLines)
        return;
    QByteArray kept;
    for (qsizetype i = lines.size() - keptLines; i < lines.size(); ++i)
        kept += lines[i] + '\n';
    // Written beside the log and renamed over it: a crash leaves one whole file.
    const QString temporary = *m_file + QStringLiteral(".tmp");
    QFile out(temporary);
    QFile::remove(temporary);
    if (!openPrivateAppend(out))
        return;
    const bool ok = out.write(kept) == kept.size();
    out.close();
    if (!ok || std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(*m_file).constData()) != 0)
        QFile::remove(temporary);
}

QCoro::Task<QStringList> AppLog::read()
{
    flush();
    if (m_file) {
        QFile file(*m_file);
        if (file.open(QIODevice::ReadOnly)) {
            QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
            if (!lines.isEmpty()) {
                if (lines.size() > maxMemoryLines)
                    lines = lines.mid(lines.size() - maxMemoryLines);
                co_return lines;
            }
        }
    }
    co_return memoryLines();
}

QStringList AppLog::memoryLines() const
{
    QStringList lines;
    for (const QString &line : m_lines)
        lines << line;
    return lines;
}

QString AppLog::memoryText() const { return memoryLines().join(QLatin1Char('\n')); }

} // namespace orvane
