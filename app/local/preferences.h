#pragma once

// The persistent key-value preferences store, with the keys the services and
// the screens use ("orvane.localMode", "orvane.replicaAccount",
// "orvane.deviceId", "orvane.remoteConfig", "intro.shown",
// "shell.projectsPaneWidth", ...).  The process-wide store is an INI file in
// the product folder; tests install an in-memory one.  Reads and writes may
// fail (throw orvane::Error); callers say what a failure means.

#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

class QSettings;

namespace orvane {

class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<QVariant> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;

    std::optional<bool> getBool(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    void setBool(const QString &key, bool value) { setValue(key, value); }
    void setString(const QString &key, const QString &value) { setValue(key, value); }
};

// Kept in memory only (tests, the screenshot run); `failing` makes every
// call throw.
class MemoryPreferences : public Preferences {
public:
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

    bool failing = false;
    std::map<QString, QVariant> values;
};

// An INI file.
class FilePreferences : public Preferences {
public:
    explicit FilePreferences(const QString &path);
    ~FilePreferences() override;
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

// The process-wide store: "preferences.ini" in the product folder unless one
// was installed.
Preferences &preferences();
void installPreferences(std::shared_ptr<Preferences> store);

} // namespace orvane
