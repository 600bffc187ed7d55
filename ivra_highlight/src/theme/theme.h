#pragma once

// Themes of highlighted code: partial styles per scope name.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ivra::highlight {

// A partial text style; every field may be absent.
struct Style {
    std::optional<std::uint32_t> foreground;  // ARGB
    std::optional<std::uint32_t> background;  // ARGB
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;

    bool isEmpty() const { return !foreground && !background && !bold && !italic && !underline; }
    // This style with `other` laid over it.
    Style merge(const std::optional<Style> &other) const;

    friend bool operator==(const Style &, const Style &) = default;
};

std::size_t qHash(const Style &style, std::size_t seed = 0);

struct IvraTheme {
    QString name;
    Style base;  // foreground and background of the whole code block
    std::vector<std::pair<QString, Style>> scopes;  // in the theme's order
    bool dark = false;

    // The style of exactly this scope name, if the theme has one.
    const Style *find(const QString &scope) const;

    // The two themes of the system.
    static const IvraTheme &lightTheme();
    static const IvraTheme &darkTheme();
};

// The 29 scope names every theme styles, in order.
const QStringList &themeScopeNames();

} // namespace ivra::highlight
