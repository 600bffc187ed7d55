#pragma once

// One running program per user: the first start listens on a local socket
// in the user's runtime folder (reachable by this user only); a later start
// hands its links (or a plain "bring the window back") to the first over
// that socket and exits.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace orvane::host {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // At most this many links and bytes are taken from one start.
    static constexpr int kMaxLinks = 16;
    static constexpr qint64 kMaxBytes = 64 * 1024;

    // `name`: the socket's name inside the runtime folder.
    explicit SingleInstance(QString name = QStringLiteral("orvane.instance"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True: this is the first start and now listens.  False: another start
    // runs and was given `links` (an empty list asks it to show its window).
    bool claim(const QStringList &links);

    QString socketPath() const { return m_path; }

signals:
    // Another start handed these over (empty: show the window).
    void activated(const QStringList &links);

private:
    void accept();
    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace orvane::host
