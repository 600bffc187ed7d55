#pragma once

// Test helper: python3-dbusmock's logind template on the private session
// bus: its signals sent through the mock interface, and the inhibitors it
// lists for this program.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantList>

namespace orvane::host::test {

inline QDBusMessage mockCall(const QString &service, const QString &path, const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

// What each of this program's inhibitors of `mode` takes, as logind lists them.
inline QStringList inhibitors(const QString &mode = "block")
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "ListInhibitors");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {"(no answer)"};
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    QStringList held;
    list.beginArray();
    while (!list.atEnd()) {
        list.beginStructure();
        QString what, who, why, kind;
        uint uid = 0, pid = 0;
        list >> what >> who >> why >> kind >> uid >> pid;
        list.endStructure();
        if (kind == mode && who == "Orvane")
            held << what;
    }
    list.endArray();
    return held;
}

// Sends logind's Manager signal `name` with one Boolean argument.
inline void emitLogindSignal(const QString &name, bool value)
{
    mockCall("org.freedesktop.login1", "/org/freedesktop/login1", "EmitSignal",
             {"org.freedesktop.login1.Manager", name, "b", QVariant::fromValue(QVariantList{value})});
}

} // namespace orvane::host::test
