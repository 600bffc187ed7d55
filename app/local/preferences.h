#pragma once

// The persistent key-value preferences store, with the keys the application
// uses ("orvane.localMode", "orvane.replicaAccount", "orvane.deviceId",
// "orvane.remoteConfig", ...).  The process-wide store is an INI file in the
// product folder; tests install an in-memory one.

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
    std::optional<QString> getString(const QString &key) const;
    void setBool(const QString &key, bool value) { setValue(key, value); }
    void setString(const QString &key, const QString &value) { setValue(key, value); }
};

// Kept in memory only.
class MemoryPreferences : public Preferences {
public:
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    std::map<QString, QVariant> m_values;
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
