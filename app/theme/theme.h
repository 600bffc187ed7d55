#pragma once

// The light and dark themes, the accent colour and the sixteen named colours
// every screen paints with.

#include "app/local/small_stores.h"

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace orvane::app {

inline constexpr QRgb kAccent = 0xFFFF005C;
inline QColor accentColor() { return QColor::fromRgba(kAccent); }

enum class Brightness { light, dark };
// The colour theme the user chose: the theme store's own value.
using ThemeMode = orvane::ThemeModeChoice;

inline QString themeModeName(ThemeMode mode) { return orvane::themeModeChoiceName(mode); }
// "system", "light" or "dark"; anything else is system.
inline ThemeMode themeModeFromName(const QString &name)
{
    return orvane::themeModeChoiceFromName(name).value_or(ThemeMode::system);
}
// The brightness a mode gives when the system prefers dark (or not).
Brightness brightnessFor(ThemeMode mode, bool systemPrefersDark);

// `base` with the given opacity (0 to 1).
QColor withOpacity(const QColor &base, double opacity);

// The whole theme of one brightness.
struct OrvaneTheme {
    Brightness brightness = Brightness::light;
    QColor primary, surface, onSurface;
    QColor background, canvas, card, dialog, divider, disabled, hover, highlight, cursor, selectedText;
    QColor topBarBackground, topBarForeground, topBarShadow;
    QColor bottomSheet, rail, bottomBar, bottomBarUnselected;
    QColor filledButtonBackground, filledButtonForeground;
    QColor fabBackground, fabForeground;

    bool isDark() const { return brightness == Brightness::dark; }
    // The palette the stock widgets paint with.
    QPalette palette() const;
    // The style sheet of the stock widgets (buttons, fields, scroll areas).
    QString styleSheet() const;
};

OrvaneTheme orvaneTheme(Brightness brightness);

// The named colours, derived from a theme.
struct OrvaneThemeColors {
    QColor textStrong, textBody, textSecondary, textTertiary, textFaint, textDisabled, errorText, inputPlaque,
        lineColor, cardBorder, cardSurface, unsyncedCell, terminalCell, terminalText, warnOrange, panelShadow;

    static OrvaneThemeColors forTheme(const OrvaneTheme &theme);
    // The colours of the theme of the nearest application scope above the
    // widget (light when there is none).
    static OrvaneThemeColors of(const QWidget *widget);
};

// The theme of the nearest application scope above the widget (light when
// there is none).
OrvaneTheme themeOf(const QWidget *widget);

} // namespace orvane::app
