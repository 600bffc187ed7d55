/*
 * Computes the application's colours from a brightness and turns them into what Qt draws with.
 * orvaneTheme() fills the base table, OrvaneThemeColors::forTheme() derives text and surface
 * colours from it, and palette() and styleSheet() combine the two. For a widget, themeOf() finds
 * its scope and builds the table for that scope's brightness. Colour tables are built anew at each
 * call, so a caller sees a changed brightness when it asks again; the tick image is drawn once and
 * kept.
 */
#include "app/theme/theme.h"

#include "app/app_scope.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

namespace orvane::app {

Brightness brightnessFor(ThemeMode mode, bool systemPrefersDark)
{
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    // ThemeMode::system lands here, as would a value outside the enum, and follows the desktop's
    // preference.
    default:
        return systemPrefersDark ? Brightness::dark : Brightness::light;
    }
}

QColor withOpacity(const QColor &base, double opacity)
{
    QColor c = base;
    // Replaces the alpha of the base instead of multiplying it: a colour of alpha 0.5 given 0.26
    // ends at 0.26, not 0.13.
    c.setAlphaF(float(opacity));
    return c;
}

OrvaneTheme orvaneTheme(Brightness brightness)
{
    OrvaneTheme t;
    t.brightness = brightness;
    t.primary = accentColor();
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    if (brightness == Brightness::light) {
        t.surface = white;
        // Set early in both branches, because disabled and bottomBarUnselected are computed from
        // it further down.
        t.onSurface = black;
        t.background = QColor::fromRgba(0xFFFCFCFC);
        t.canvas = white;
        t.card = white;
        t.dialog = white;
        // The literals are in the order alpha, red, green, blue: 0x1F is 31 of 255, so this is
        // black at about 12 percent. fromRgba() is needed to keep that, as QColor's constructor
        // from a QRgb ignores the alpha.
        t.divider = QColor::fromRgba(0x1F000000);
        t.disabled = withOpacity(t.onSurface, 0.26);
        t.hover = withOpacity(t.primary, 0.06);
        t.selectedText = withOpacity(t.primary, 0.25);
        t.topBarBackground = white;
        t.topBarShadow = QColor::fromRgba(0x4DFFFFFF);
        t.bottomSheet = white;
        t.rail = white;
        t.bottomBar = white;
        t.bottomBarUnselected = withOpacity(t.onSurface, 0.54);
        t.filledButtonBackground = QColor::fromRgba(0xFFE0E0E0);
    } else {
        // Two greys recur as literals in this branch: 0xFF2C343C for the surface, card, dialog,
        // bars and bottom sheet, 0xFF1C2226 for the background, canvas and rail. Changing one
        // shade means changing each of its fields.
        t.surface = QColor::fromRgba(0xFF2C343C);
        t.onSurface = QColor::fromRgba(0xFFE9EDF0);
        t.background = QColor::fromRgba(0xFF1C2226);
        t.canvas = QColor::fromRgba(0xFF1C2226);
        t.card = QColor::fromRgba(0xFF2C343C);
        t.dialog = QColor::fromRgba(0xFF2C343C);
        t.divider = withOpacity(white, 0.16);
        t.disabled = withOpacity(t.onSurface, 0.38);
        t.hover = withOpacity(white, 0.05);
        t.selectedText = withOpacity(t.primary, 0.35);
        t.topBarBackground = QColor::fromRgba(0xFF2C343C);
        t.topBarShadow = QColor::fromRgba(0x73000000);
        t.bottomSheet = QColor::fromRgba(0xFF2C343C);
        t.rail = QColor::fromRgba(0xFF1C2226);
        t.bottomBar = QColor::fromRgba(0xFF2C343C);
        t.bottomBarUnselected = withOpacity(t.onSurface, 0.6);
        t.filledButtonBackground = QColor::fromRgba(0xFF3B454E);
    }
    // Shared by both brightnesses and placed after the branches, since the top bar and filled
    // button foregrounds copy the onSurface just chosen.
    t.highlight = withOpacity(t.primary, 0.12);
    t.cursor = t.primary;
    t.topBarForeground = t.onSurface;
    t.filledButtonForeground = withOpacity(t.onSurface, 0.87);
    t.fabBackground = t.primary;
    t.fabForeground = white;
    return t;
}

QPalette OrvaneTheme::palette() const
{
    QPalette p;
    const OrvaneThemeColors named = OrvaneThemeColors::forTheme(*this);
    // Active and inactive get the same colours, so a window does not change its look when it loses
    // the focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, named.textStrong);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, named.inputPlaque);
        p.setColor(group, QPalette::Text, named.textStrong);
        p.setColor(group, QPalette::PlaceholderText, named.textFaint);
        p.setColor(group, QPalette::Button, filledButtonBackground);
        p.setColor(group, QPalette::ButtonText, filledButtonForeground);
        // Despite its name, selectedText is the background of a selection: the accent at 0.25 in
        // light and 0.35 in dark. It is see-through, so the text on it can keep the normal strong
        // colour.
        p.setColor(group, QPalette::Highlight, selectedText);
        p.setColor(group, QPalette::HighlightedText, named.textStrong);
        p.setColor(group, QPalette::ToolTipBase, card);
        p.setColor(group, QPalette::ToolTipText, named.textStrong);
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::Mid, divider);
        p.setColor(group, QPalette::Light, card);
        p.setColor(group, QPalette::BrightText, fabForeground);
    }
    // Disabled widgets get dimmed text on the same backgrounds as enabled ones.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Window, background);
    p.setColor(QPalette::Disabled, QPalette::Base, surface);
    p.setColor(QPalette::Disabled, QPalette::Button, filledButtonBackground);
    return p;
}

namespace {

QString css(const QColor &c)
{
    // The alpha is written as a fraction of three decimals, so the light divider becomes
    // rgba(0,0,0,0.122). A plain %4 ignores the locale; a decimal comma would split the value into
    // two arguments.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// The white tick of a chosen check box. A style sheet takes an image only
// from a file, so it is drawn once a run into a temporary folder, at one and
// two times the box's 12 pixels. Empty when the folder cannot be written:
// the chosen box is then a filled square without the tick.
QString checkTickFile()
{
    // The result is kept whether good or empty, so a failure is not tried again during the run.
    static const QString file = [] {
        // Static because its destructor deletes the folder, while style sheets go on naming the
        // image by its path.
        static QTemporaryDir folder;
        if (!folder.isValid())
            return QString();
        for (const int scale : {1, 2}) {
            QImage image(12 * scale, 12 * scale, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // Lets both sizes share coordinates on a 12 by 12 grid: the corner at (5, 9) falls on
            // pixel (10, 18) of the double-size image.
            painter.scale(scale, scale);
            painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(QPolygonF({QPointF(2.2, 6.2), QPointF(5, 9), QPointF(9.8, 3.4)}));
            // Ended by hand so that painting is finished before the image is saved; the painter's
            // destructor would run after that.
            painter.end();
            // The @2x suffix is Qt's convention for the high-density variant of an image, so
            // returning the plain name is enough.
            const QString name = scale == 1 ? QStringLiteral("tick.png") : QStringLiteral("tick@2x.png");
            if (!image.save(QDir(folder.path()).filePath(name)))
                return QString();
        }
        return QDir(folder.path()).filePath(QStringLiteral("tick.png"));
    }();
    return file;
}

} // namespace

QString OrvaneTheme::styleSheet() const
{
    const OrvaneThemeColors named = OrvaneThemeColors::forTheme(*this);
    QString s;
    s += QStringLiteral("QDialog { background: %1; }\n").arg(css(dialog));
    s += QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                        " min-width: 88px; min-height: 40px; padding: 0 16px; font-weight: 600; }\n")
             .arg(css(filledButtonBackground), css(filledButtonForeground));
    // darker(105) divides the brightness by 1.05: the light theme's grey of 224 becomes about 213.
    s += QStringLiteral("QPushButton:hover { background: %1; }\n").arg(css(filledButtonBackground.darker(105)));
    s += QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(css(disabled));
    s += QStringLiteral("QPushButton[orvaneLook=\"text\"] { background: transparent; color: %1; min-width: 0;"
                        " padding: 0 8px; }\n")
             .arg(css(primary));
    // The looks repeat :hover and :disabled because an attribute counts as much as a pseudo-state
    // in a selector. Between equals the later rule wins, so the general hover and disabled rules
    // above would lose to the look's own plain rule.
    s += QStringLiteral("QPushButton[orvaneLook=\"text\"]:hover { background: %1; }\n").arg(css(hover));
    s += QStringLiteral("QPushButton[orvaneLook=\"text\"]:disabled { color: %1; background: transparent; }\n")
             .arg(css(disabled));
    s += QStringLiteral("QPushButton[orvaneLook=\"accent\"] { background: %1; color: white; }\n").arg(css(primary));
    s += QStringLiteral("QPushButton[orvaneLook=\"accent\"]:hover { background: %1; }\n").arg(css(primary.darker(110)));
    // A disabled accent button must not look pressable.
    s += QStringLiteral("QPushButton[orvaneLook=\"accent\"]:disabled { background: %1; color: %2; }\n")
             .arg(css(filledButtonBackground), css(disabled));
    // The row labels of a board's table: accent text on no plaque.
    s += QStringLiteral("QPushButton#rowLabel { color: %1; text-align: left; border: none; background: transparent;"
                        " padding: 4px 8px; }\n")
             .arg(css(primary));
    // A board's column headers, the divider of its two tables and its
    // "New task" button: by their names here, not by sheets of their own,
    // which would be parsed and matched again for each board and cascade
    // into all a board's widgets.
    s += QStringLiteral("QLabel#columnHeader { color: %1; background: transparent; }\n").arg(css(named.textStrong));
    s += QStringLiteral("QSplitter#boardSplitter::handle { background: %1; }\n").arg(css(divider));
    // The minimums are reset because the general button rule still applies: its 88 pixels plus
    // twice 16 of padding would force a width of 120. The name outweighs a pseudo-state, so this
    // background also holds when the button is hovered.
    s += QStringLiteral("QPushButton#newTaskButton { background: %1; border: none; border-radius: 16px; min-width: 0;"
                        " min-height: 0; padding: 0; }\n")
             .arg(css(primary));
    s += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { background: %1; color: %2; border: none;"
                        " border-bottom: 1px solid %3; border-top-left-radius: 4px; border-top-right-radius: 4px;"
                        " padding: 6px; selection-background-color: %4; }\n")
             .arg(css(named.inputPlaque), css(named.textStrong), css(named.lineColor), css(selectedText));
    // Changes the colour of the line but not its thickness, so the text does not move when the
    // field gets the focus.
    s += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-bottom: 1px solid %1; }\n")
             .arg(css(named.textStrong));
    // The style's own radio ring is the window colour darkened: black on the
    // dark theme's surfaces. The ring in the secondary text colour, the
    // chosen one in the accent colour with a dot, in both themes.
    s += QStringLiteral("QRadioButton::indicator { width: 12px; height: 12px; border-radius: 8px;"
                        " border: 2px solid %1; background: transparent; }\n")
             .arg(css(named.textSecondary));
    // The indicator is 12 pixels plus a border of 2 on each side, 16 across, so its corner radius
    // of 8 makes a circle. The dot is solid up to 0.55 of the gradient's radius and gone at 0.6,
    // which leaves a gap before the ring and a softened edge.
    s += QStringLiteral("QRadioButton::indicator:checked { border-color: %1; background: qradialgradient(cx: 0.5,"
                        " cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %1, stop: 0.55 %1, stop: 0.6 transparent); }\n")
             .arg(css(primary));
    // Placed after the :checked rule, which weighs the same, so a chosen but disabled button gets
    // the grey ring; its dot keeps the accent colour.
    s += QStringLiteral("QRadioButton::indicator:disabled { border-color: %1; }\n").arg(css(disabled));
    // The same for check boxes: a rounded square in the secondary text
    // colour, the chosen one filled with the accent colour and ticked.
    s += QStringLiteral("QCheckBox::indicator { width: 12px; height: 12px; border-radius: 3px;"
                        " border: 2px solid %1; background: transparent; }\n")
             .arg(css(named.textSecondary));
    const QString tick = checkTickFile();
    // Both values go in through one arg() call, so a percent sign in the folder's path is not
    // taken for a placeholder. With no tick the image property is left out altogether.
    s += QStringLiteral("QCheckBox::indicator:checked { border-color: %1; background: %1;%2 }\n")
             .arg(css(primary), tick.isEmpty() ? QString() : QStringLiteral(" image: url(%1);").arg(tick));
    s += QStringLiteral("QCheckBox::indicator:disabled { border-color: %1; }\n").arg(css(disabled));
    // Separate from the rule above, where a fill would also colour the disabled boxes that are not
    // chosen.
    s += QStringLiteral("QCheckBox::indicator:checked:disabled { background: %1; }\n").arg(css(disabled));
    // A drop-down list as tall as a text field (29 pixels with the style's
    // frame of three around the contents), not the style's 22: only the
    // height is set, so the style still draws the list and its arrow.
    s += QStringLiteral("QComboBox { min-height: 23px; }\n");
    s += QStringLiteral("QScrollArea { background: transparent; border: none; }\n");
    // Uses the same card and text colours as the palette's tooltip roles; keep the two in step.
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }\n")
             .arg(css(card), css(named.textStrong), css(divider));
    return s;
}

OrvaneThemeColors OrvaneThemeColors::forTheme(const OrvaneTheme &theme)
{
    OrvaneThemeColors c;
    const bool dark = theme.isDark();
    // The text shades below are this one colour at falling opacity, from 0.87 to 0.28, so they
    // blend with whatever surface lies behind them.
    c.textStrong = theme.onSurface;
    c.textBody = withOpacity(c.textStrong, 0.87);
    c.textSecondary = withOpacity(c.textStrong, 0.6);
    c.textTertiary = withOpacity(c.textStrong, 0.5);
    c.textFaint = withOpacity(c.textStrong, 0.42);
    c.textDisabled = withOpacity(c.textStrong, 0.28);
    c.errorText = QColor::fromRgba(dark ? 0xFFE57373 : 0xFFD32F2F);
    c.inputPlaque = QColor::fromRgba(dark ? 0xFF3B454E : 0xFFF2F2F7);
    c.lineColor = theme.divider;
    c.cardBorder = dark ? withOpacity(Qt::white, 0.24) : QColor(Qt::black);
    c.cardSurface = theme.surface;
    // Repeats the values of filledButtonBackground in both themes as literals; a change there does
    // not reach this cell.
    c.unsyncedCell = QColor::fromRgba(dark ? 0xFF3B454E : 0xFFE0E0E0);
    c.terminalCell = QColor::fromRgba(dark ? 0xFF262B30 : 0xFF9E9E9E);
    // Must follow textSecondary, which it copies in the dark theme; the light theme's cell is a
    // mid grey and takes white text.
    c.terminalText = dark ? c.textSecondary : QColor(Qt::white);
    c.warnOrange = QColor::fromRgba(dark ? 0xFFE8A23D : 0xFFB45309);
    c.panelShadow = dark ? withOpacity(Qt::black, 0.45) : QColor::fromRgba(0x1F000000);
    return c;
}

OrvaneTheme themeOf(const QWidget *widget)
{
    const AppScope *scope = AppScope::find(widget);
    // A widget without a scope gets the light theme. Nested scopes can differ: a panel attached to
    // a dark scope inside a light window gives dark colours to its children.
    return orvaneTheme(scope ? scope->brightness() : Brightness::light);
}

OrvaneThemeColors OrvaneThemeColors::of(const QWidget *widget)
{
    return forTheme(themeOf(widget));
}

} // namespace orvane::app
