#pragma once

// Following the processes a stand-in announces ({"pid":P,"role":R} lines) to
// check afterwards that none of them survived.

#include "agent/runner/output_lines.h"
#include "agent/runner/process_tree.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace orvane::test {

// SIGKILL to one process the test started.  A number that names no single
// process (0 is the caller's own process group, which the test runner shares;
// -1 is every process the user may signal; 1 is init) or this test itself is
// refused as a failure, never sent.
inline void killStarted(qint64 pid)
{
    if (pid <= 1 || pid == qint64(::getpid())) {
        ADD_FAILURE() << "refused to kill " << pid << ": not a process this test started";
        return;
    }
    ::kill(pid_t(pid), SIGKILL);
}

// State and start time from /proc/<pid>/stat; empty when gone.
inline std::pair<char, QString> procState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, {}};
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return {0, {}};
    return {fields[0].isEmpty() ? char(0) : fields[0][0], QString::fromLatin1(fields[19])};
}

// The living processes (zombies count as gone) whose command line holds `text`.
inline QList<qint64> processesNaming(const QByteArray &text)
{
    QList<qint64> out;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(proc.filePath(entry) + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(text))
            continue;
        const char state = procState(pid).first;
        if (state != 0 && state != 'Z')
            out << pid;
    }
    return out;
}

// The tag that names the sleeping children of one "escape" stand-in, unique
// to this test process and call.
inline QByteArray escapeTag()
{
    static int calls = 0;
    return QByteArray::number(qint64(::getpid()) * 1000 + ++calls);
}

class AnnouncedProcesses {
public:
    // Feed standard output pieces here.
    void add(const QString &piece)
    {
        m_reader.addChunk(piece, [this](const Json &object) {
            if (!object.contains("pid"))
                return;
            const qint64 pid = object["pid"].get<qint64>();
            m_roles.insert(QString::fromStdString(object.value("role", std::string())), pid);
            m_starts.insert(pid, procState(pid).second);
        });
    }
    int count() const { return int(m_roles.size()); }
    qint64 pid(const QString &role) const { return m_roles.value(role); }

    // Processes that still run (zombies count as gone) with the start time
    // they had when they announced themselves.
    QStringList survivors() const
    {
        QStringList alive;
        for (auto it = m_roles.begin(); it != m_roles.end(); ++it) {
            const auto [state, start] = procState(it.value());
            if (state != 0 && state != 'Z' && start == m_starts.value(it.value()))
                alive << it.key();
        }
        return alive;
    }

private:
    agent::JsonLineReader m_reader;
    QMap<QString, qint64> m_roles;
    QMap<qint64, QString> m_starts;
};

} // namespace orvane::test
