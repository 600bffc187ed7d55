/*
 * Turns scope ids into Qt text formats under one theme. CodeStyles::of fills m_styles and
 * m_formats side by side in id order, merging each theme entry over the parent's style, and
 * returns the cached format. A call with another scope table drops both lists first.
 */
#include "ivra_highlight_view/src/code_styles.h"

#include <QBrush>
#include <QColor>
#include <QFont>

namespace ivra::highlight {

QTextCharFormat textStyleFromStyle(const Style &style)
{
    QTextCharFormat f;
    if (style.foreground)
        f.setForeground(QColor::fromRgba(*style.foreground));
    if (style.background)
        f.setBackground(QColor::fromRgba(*style.background));
    // A present false also counts: it sets weight 400 and so overrides bold from the surroundings,
    // where an absent value leaves the weight alone.
    if (style.bold)
        f.setFontWeight(*style.bold ? 700 : 400);
    if (style.italic)
        f.setFontItalic(*style.italic);
    if (style.underline)
        f.setFontUnderline(*style.underline);
    return f;
}

CodeStyles::CodeStyles(IvraTheme theme) : m_theme(std::move(theme)) {}

const QTextCharFormat &CodeStyles::of(const std::shared_ptr<const ScopeTable> &table, int id)
{
    if (table != m_table) {
        m_table = table;
        // Scope 0 is the root and has no parent to merge with, so it is seeded with an empty style
        // and the loop starts at id 1.
        m_styles.assign(1, Style());
        m_formats.assign(1, QTextCharFormat());
    }
    // Parents have lower ids, so their style is ready when a child needs it. Asking for id 3 on a
    // fresh cache resolves 1, 2 and 3.
    while (m_styles.size() < std::size_t(id) + 1) {
        const int i = int(m_styles.size());
        const Style parent = m_styles[std::size_t(table->parent(i))];
        QString name = table->name(i);
        const Style *entry = nullptr;
        for (;;) {
            entry = m_theme.find(name);
            if (entry)
                break;
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            if (dot < 0)
                break;
            name.truncate(dot);
        }
        const Style resolved = entry ? parent.merge(*entry) : parent;
        m_styles.push_back(resolved);
        m_formats.push_back(textStyleFromStyle(resolved));
    }
    // The reference points into m_formats and may dangle once a later call grows or resets the
    // list.
    return m_formats[std::size_t(id)];
}

} // namespace ivra::highlight
