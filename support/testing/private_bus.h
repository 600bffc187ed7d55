#pragma once

// Test helper: a private D-Bus session bus of its own (no service
// activation, so only what a test starts is on it), exported to the process
// through DBUS_SESSION_BUS_ADDRESS, and the daemons a test starts on it
// (gnome-keyring for the Secret Service, python3-dbusmock templates).  Each
// test of a program runs in a process of its own, so the process's bus
// connections are made after the address is set.

#include "support/testing/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace orvane::test {

class PrivateBus {
public:
    PrivateBus()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return;
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=");
        file.write(m_dir.path().toUtf8());
        file.write("</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return;
        waitUntil([this] { return m_daemon.canReadLine() || m_daemon.state() != QProcess::Running; }, 5000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (!m_address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }

    ~PrivateBus()
    {
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(2000))
                (*it)->kill();
            (*it)->waitForFinished(2000);
        }
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(2000))
            m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }

    bool ok() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString folder() const { return m_dir.path(); }

    // Starts a program on the bus with `stdinText` written to its standard
    // input (then closed), and waits until `name` has an owner.
    bool startService(const QString &program, const QStringList &args, const QString &name,
                      const QByteArray &stdinText = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, args);
        if (!process->waitForStarted(5000))
            return false;
        process->write(stdinText);
        process->closeWriteChannel();
        QProcess *raw = process.get();
        m_children.push_back(std::move(process));
        return waitUntil([&] { return raw->state() == QProcess::Running ? hasOwner(name) : true; }, 10000) &&
               hasOwner(name);
    }

    bool hasOwner(const QString &name) const
    {
        QProcess query;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        query.setProcessEnvironment(env);
        query.start(QStringLiteral("dbus-send"),
                    {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
        query.waitForFinished(5000);
        return query.readAllStandardOutput().contains("boolean true");
    }

    // gnome-keyring's Secret Service, its keyrings in this bus's folder,
    // unlocked with a password of its own (which creates the login collection).
    bool startSecretService()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            return false;
        QDir(m_dir.path()).mkpath(QStringLiteral("data"));
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
        return startService(QStringLiteral("gnome-keyring-daemon"),
                            {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                             QStringLiteral("--components=secrets")},
                            QStringLiteral("org.freedesktop.secrets"), QByteArrayLiteral("orvane-test"));
    }

    // A python3-dbusmock template ("notification_daemon", "logind", ...),
    // with the system's python (the Debian package installs the module there).
    bool startMock(const QString &templateName, const QString &name)
    {
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                 : QStringLiteral("python3");
        return startService(python,
                            {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                             QStringLiteral("--template"), templateName},
                            name);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    std::vector<std::unique_ptr<QProcess>> m_children;
};

} // namespace orvane::test
