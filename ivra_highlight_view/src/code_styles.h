#pragma once

// Text styles of the scopes of a highlight result under a theme: each
// scope's theme style merged over its parent's, with a fallback from a
// dotted name to its shorter forms ("a.b.c", then "a.b", then "a").

#include "ivra_highlight/src/engine/scope_table.h"
#include "ivra_highlight/src/theme/theme.h"

#include <QTextCharFormat>

#include <memory>
#include <vector>

namespace ivra::highlight {

// The display text style of a Style: every absent field is left unset so
// the surrounding style applies.
QTextCharFormat textStyleFromStyle(const Style &style);

class CodeStyles {
public:
    explicit CodeStyles(IvraTheme theme);

    const IvraTheme &theme() const { return m_theme; }

    // The text style of scope `id` of `table`.  Styles are resolved once per
    // scope id; the cache is rebuilt when a result with another table comes.
    const QTextCharFormat &of(const std::shared_ptr<const ScopeTable> &table, int id);
    // The resolved partial style of scope `id` (after of() reached it).
    const Style &resolved(int id) const { return m_styles[std::size_t(id)]; }

private:
    IvraTheme m_theme;
    std::shared_ptr<const ScopeTable> m_table;
    std::vector<Style> m_styles;
    std::vector<QTextCharFormat> m_formats;
};

} // namespace ivra::highlight
