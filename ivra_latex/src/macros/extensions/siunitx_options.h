#pragma once

// The settings of the siunitx emulation: an immutable `SiOptions` value of
// the options set explicitly (over a constant table of defaults) and the
// declared units, prefixes, qualifiers and powers; the reader of siunitx
// key=value texts with its legacy aliases; and the settings in force during
// a parse, kept in the parse's macro table under a reserved name so that
// they end with the TeX group they were made in.

#include "ivra_latex/src/macros/expander.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ivra::latex::extensions {

enum class PerMode { fraction, symbol, power };

// A text-to-text map that remembers the order keys were first set.
struct OrderedTexts {
    QStringList keys;
    QHash<QString, QString> map;

    void set(const QString &key, const QString &value)
    {
        if (!map.contains(key)) keys << key;
        map.insert(key, value);
    }
    void remove(const QString &key)
    {
        if (map.remove(key)) keys.removeOne(key);
    }
};

class SiOptions {
public:
    using Map = std::shared_ptr<const OrderedTexts>;

    // The default settings: nothing set, per-mode power.
    SiOptions();
    static const SiOptions &defaults();

    PerMode perModeKind() const { return perModeKind_; }
    const Map &values() const { return values_; }
    const Map &units() const { return units_; }
    const Map &unitOptions() const { return unitOptions_; }
    const Map &prefixes() const { return prefixes_; }
    const Map &qualifiers() const { return qualifiers_; }
    const Map &powers() const { return powers_; }

    // The explicit value, else the default table's, else "".
    QString operator[](const QString &key) const;
    // The value trimmed and read as a 64-bit integer (decimal, or hex after
    // "0x"), else the fallback.
    qint64 integer(const QString &key, qint64 fallback) const;
    // On exactly when the value is "true".
    bool flag(const QString &key) const;
    // The explicit "per-mode", else the name of the kind.
    QString perMode() const;

    // The settings with a key=value text applied; the same object (all
    // maps shared) when the text is none or blank.
    SiOptions apply(const std::optional<QString> &text) const;

    SiOptions declareUnit(const QString &name, const QString &symbol, const std::optional<QString> &options) const;
    SiOptions declarePrefix(const QString &name, const QString &symbol) const;
    SiOptions declareQualifier(const QString &name, const QString &text) const;
    SiOptions declarePower(const QString &pre, const QString &post, const QString &power) const;

    // The settings for one unit argument: its declared options (or the
    // built-in ones of "\degree", "\arcminute", "\arcsecond", "\kWh") under
    // the options set explicitly; the same object when it has none.
    SiOptions forUnit(const QString &unitText) const;

    // Whether both share every map (an unchanged settings object).
    bool identical(const SiOptions &other) const;

    // The 90 keys of the default table, in order, with their defaults.
    static const std::vector<std::pair<QString, QString>> &defaultTable();

private:
    PerMode perModeKind_ = PerMode::power;
    Map values_, units_, unitOptions_, prefixes_, qualifiers_, powers_;
};

// A trimmed text read as a 64-bit integer with an optional sign (decimal,
// or hexadecimal after "0x"), else the fallback.
qint64 siReadInteger(const QString &text, qint64 fallback);

// key=value items of a siunitx option text: split at commas outside braces,
// the key trimmed, the value trimmed and unbraced; a bare key has no value.
std::vector<std::pair<QString, std::optional<QString>>> siKeyValues(const QString &text);
// The pairs a key (possibly a legacy alias) stores.
std::vector<std::pair<QString, QString>> siNormalise(const QString &key, const QString &value);
// Trimmed, and one pair of braces around the whole removed.
QString siUnbrace(const QString &text);

// The settings in force at this point of the parse.
SiOptions siOptions(MacroExpander &expander);
// Makes the settings the ones in force until the current group ends.
void setSiOptions(MacroExpander &expander, const SiOptions &options);

} // namespace ivra::latex::extensions
