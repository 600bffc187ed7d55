/*
 * The typed reads are built on the virtual value(), so both stores convert alike: a missing key or
 * a value that does not convert is none, while a failing store throws through them. One store
 * delegates to QSettings, the other keeps a map and can be told to fail.
 */
#include "app/utils/preferences.h"

#include "support/error.h"

#include <QSettings>

namespace orvane::app {

std::optional<bool> Preferences::boolValue(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isValid())
        return std::nullopt;
    // An INI file hands a saved bool back as text, so both forms are accepted. Other values, such
    // as "1", give none instead of a guess.
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    const QString text = v->toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<double> Preferences::doubleValue(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isValid())
        return std::nullopt;
    bool ok = false;
    const double d = v->toDouble(&ok);
    // The text "12.5" converts to 12.5; text that is no number gives none rather than 0.
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<QString> Preferences::stringValue(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isValid())
        return std::nullopt;
    return v->toString();
}

SettingsPreferences::SettingsPreferences(const QString &file)
    : m_settings(file.isEmpty() ? std::make_unique<QSettings>(QStringLiteral("Orvane"), QStringLiteral("orvane"))
                                : std::make_unique<QSettings>(file, QSettings::IniFormat))
{
}

// Defined here because the header only declares QSettings, and unique_ptr needs the complete type
// to delete it.
SettingsPreferences::~SettingsPreferences() = default;

std::optional<QVariant> SettingsPreferences::value(const QString &key) const
{
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

void SettingsPreferences::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
}

void SettingsPreferences::remove(const QString &key)
{
    m_settings->remove(key);
}

std::optional<QVariant> MemoryPreferences::value(const QString &key) const
{
    // Tested before the lookup, so a missing key throws as well.
    if (failing)
        throw Error("preferences unavailable");
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<QVariant>(it->second);
}

void MemoryPreferences::setValue(const QString &key, const QVariant &value)
{
    if (failing)
        throw Error("preferences unavailable");
    values[key] = value;
}

void MemoryPreferences::remove(const QString &key)
{
    if (failing)
        throw Error("preferences unavailable");
    values.erase(key);
}

} // namespace orvane::app
