/*
 * Gives the view tests a fixed starting point: a build context and a configuration that both use
 * opaque black text of size 14, and a shortcut that runs markdown through the generator with the
 * light context and returns its spans as one string to compare.
 */
#pragma once

#include "runemark/view/builders.h"
#include "runemark/view/component_layer.h"
#include "runemark/view/config.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

namespace runemark::test {

inline BuildContext context(bool dark = false)
{
    BuildContext c;
    auto theme = std::make_shared<AppTheme>();
    theme->colorScheme = dark ? ColorScheme::darkScheme() : ColorScheme::light();
    c.theme = theme;
    c.defaultTextStyle.fontSize = 14;
    c.defaultTextStyle.color = QColor::fromRgba(0xFF000000);
    return c;
}

inline RunemarkConfig config()
{
    RunemarkConfig c;
    c.style.fontSize = 14;
    c.style.color = QColor::fromRgba(0xFF000000);
    return c;
}

inline QString generated(const QString &text, const RunemarkConfig &cfg = config(), bool global = false)
{
    return dumpSpans(MarkdownComponent::generate(context(), text, cfg, global));
}

} // namespace runemark::test

// The printer must sit in QString's own namespace, since GoogleTest finds it by argument-dependent
// lookup; failed comparisons then show readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
