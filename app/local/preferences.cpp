/*
 * Gives typed reads over an abstract key-value store, backed by memory or by an INI file. The
 * typed getters go through the virtual value() and yield none both for a missing key and for a
 * value that does not convert, so callers cannot tell the two apart. One process-wide slot holds
 * the store in use.
 */
#include "app/local/preferences.h"

#include "app/local/product_paths.h"
#include "support/error.h"

#include <QFile>
#include <QSettings>

namespace orvane {

std::optional<bool> Preferences::getBool(const QString &key) const
{
    // An INI file gives a boolean back as text once it is read from disk, so both forms are
    // accepted. "TRUE" and "1" are true, while "yes" gives none.
    const auto v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    const QString text = v->toString().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<double> Preferences::getDouble(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isValid())
        return std::nullopt;
    bool ok = false;
    // Text from the INI file converts too: "260.5" gives 260.5, while "wide" clears ok and gives
    // none rather than 0.
    const double d = v->toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->canConvert<QString>())
        return std::nullopt;
    return v->toString();
}

std::optional<QVariant> MemoryPreferences::value(const QString &key) const
{
    if (failing)
        throw Error("preferences unavailable");
    auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return it->second;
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

FilePreferences::FilePreferences(const QString &path)
    : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
{
}

// Defined here because the header only declares QSettings, and unique_ptr needs the complete type
// to delete it.
FilePreferences::~FilePreferences() = default;

std::optional<QVariant> FilePreferences::value(const QString &key) const
{
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

void FilePreferences::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    // Written out now instead of at a later pass of the event loop, so the file exists when its
    // permissions are set.
    m_settings->sync();
    // The store may hold a token (the sign-in's fallback): owner-only.
    QFile::setPermissions(m_settings->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void FilePreferences::remove(const QString &key)
{
    m_settings->remove(key);
    m_settings->sync();
}

namespace {
std::shared_ptr<Preferences> &installedPreferences()
{
    static std::shared_ptr<Preferences> store;
    return store;
}
} // namespace

// The file store is made at the first call that finds none installed. Do not keep the reference
// across installPreferences(), which releases the slot's hold on the old store; installing a null
// pointer brings the file store back at the next call.
Preferences &preferences()
{
    auto &store = installedPreferences();
    if (!store)
        store = std::make_shared<FilePreferences>(productFolder() + QStringLiteral("/preferences.ini"));
    return *store;
}

void installPreferences(std::shared_ptr<Preferences> store) { installedPreferences() = std::move(store); }

} // namespace orvane
