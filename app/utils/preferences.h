#pragma once

// The preferences store: one key-value store per user, with the keys the
// screens name ("intro.shown", "shell.projectsPaneWidth", ...).  Reads and
// writes may fail (throw orvane::Error); callers say what a failure means.

#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

class QSettings;

namespace orvane::app {

class Preferences {
public:
    virtual ~Preferences() = default;
    virtual std::optional<QVariant> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
};

// QSettings in the user's configuration folder.
class SettingsPreferences final : public Preferences {
public:
    // The default file ("Orvane/orvane.conf" in the configuration folder), or
    // the given INI file.
    explicit SettingsPreferences(const QString &file = {});
    ~SettingsPreferences() override;
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

// In memory, for tests and for the screenshot run; `failing` makes every call
// throw.
class MemoryPreferences final : public Preferences {
public:
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

    bool failing = false;
    std::map<QString, QVariant> values;
};

} // namespace orvane::app
