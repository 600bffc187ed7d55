#include "app/theme/appearance_portal.h"
#include "app/theme/theme.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/text_utils.h"
#include "app_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QRadioButton>
#include <QSplitter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace orvane::app::test {
namespace {

TEST(Theme, TablesOfBothBrightnesses)
{
    const OrvaneTheme light = orvaneTheme(Brightness::light);
    const OrvaneTheme dark = orvaneTheme(Brightness::dark);
    EXPECT_EQ(light.primary.rgba(), 0xFFFF005Cu);
    EXPECT_EQ(light.background.rgba(), 0xFFFCFCFCu);
    EXPECT_EQ(dark.background.rgba(), 0xFF1C2226u);
    EXPECT_EQ(dark.surface.rgba(), 0xFF2C343Cu);
    EXPECT_EQ(light.divider.rgba(), 0x1F000000u);
    EXPECT_EQ(light.topBarShadow.rgba(), 0x4DFFFFFFu);
    EXPECT_EQ(dark.topBarShadow.rgba(), 0x73000000u);
    EXPECT_EQ(dark.filledButtonBackground.rgba(), 0xFF3B454Eu);
    EXPECT_NEAR(dark.bottomBarUnselected.alphaF(), 0.6, 0.01);
    const OrvaneThemeColors l = OrvaneThemeColors::forTheme(light);
    const OrvaneThemeColors d = OrvaneThemeColors::forTheme(dark);
    EXPECT_EQ(l.errorText.rgba(), 0xFFD32F2Fu);
    EXPECT_EQ(d.errorText.rgba(), 0xFFE57373u);
    EXPECT_EQ(d.textStrong.rgba(), 0xFFE9EDF0u);
    EXPECT_NEAR(d.textSecondary.alphaF(), 0.6, 0.01);
    EXPECT_EQ(d.terminalText, d.textSecondary);
    EXPECT_EQ(l.terminalText.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(l.cardBorder.rgba(), 0xFF000000u);
    EXPECT_EQ(d.warnOrange.rgba(), 0xFFE8A23Du);
}

TEST(Theme, ModesAndPortalValues)
{
    EXPECT_EQ(brightnessFor(ThemeMode::system, true), Brightness::dark);
    EXPECT_EQ(brightnessFor(ThemeMode::system, false), Brightness::light);
    EXPECT_EQ(brightnessFor(ThemeMode::light, true), Brightness::light);
    EXPECT_EQ(themeModeFromName(QStringLiteral("bogus")), ThemeMode::system);
    EXPECT_TRUE(AppearancePortal::colorSchemePrefersDark(1));
    EXPECT_FALSE(AppearancePortal::colorSchemePrefersDark(2)); // prefers light
    EXPECT_FALSE(AppearancePortal::colorSchemePrefersDark(0));
}

TEST_F(AppFixture, ThemeSwitchFollowsTheStore)
{
    ThemeController controller(*scope, nullptr);
    controller.apply();
    EXPECT_EQ(scope->brightness(), Brightness::light); // system without a portal: light
    themeStore.set(ThemeMode::dark);
    EXPECT_EQ(scope->brightness(), Brightness::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFF1C2226u);
    EXPECT_EQ(OrvaneThemeColors::of(root.data()).textStrong.rgba(), 0xFFE9EDF0u);
    themeStore.set(ThemeMode::light);
    EXPECT_EQ(scope->brightness(), Brightness::light);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFFFCFCFCu);
}

// A `Button` with `text`, chosen and not, in the light and then the dark
// theme under the program's style sheet (the trace says which): its picture
// and the window's colour, each handed to `look`.
template <typename Button>
void inBothThemesChosenOrNot(AppFixture &fixture, const QString &text,
                             const std::function<void(const QImage &shot, QRgb window, bool checked)> &look)
{
    ThemeController controller(*fixture.scope, nullptr);
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        fixture.themeStore.set(mode);
        controller.apply();
        for (const bool checked : {false, true}) {
            SCOPED_TRACE(std::string(mode == ThemeMode::dark ? "dark" : "light") + (checked ? ", chosen" : ""));
            Button button(text);
            button.setChecked(checked);
            button.resize(button.sizeHint());
            look(button.grab().toImage(), QApplication::palette().color(QPalette::Window).rgb(), checked);
        }
    }
    qApp->setStyleSheet(QString());
}

// Under the program's style sheet a radio button's ring stands out from the
// window in both themes (the style's own ring is black on the dark theme's
// background), at least 3 : 1, chosen or not.
TEST_F(AppFixture, RadioRingsStandOutInBothThemes)
{
    inBothThemesChosenOrNot<QRadioButton>(*this, QStringLiteral("codex"), [](const QImage &shot, QRgb window, bool) {
        double best = 1;
        // The indicator is the square at the left, as high as the button.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < std::min(shot.height(), shot.width()); ++x)
                best = std::max(best, contrastRatio(shot.pixel(x, y), window));
        EXPECT_GE(best, 3.0);
    });
}

// Likewise a check box: its box stands out from the window in both themes
// (the style's own box is black on the dark theme's background); the chosen
// one is filled with the accent colour and carries a tick that stands out
// from that fill.
TEST_F(AppFixture, CheckBoxesStandOutAndTheChosenOneIsTickedInBothThemes)
{
    const QRgb accent = accentColor().rgb();
    inBothThemesChosenOrNot<QCheckBox>(
        *this, QStringLiteral("Launch at login"), [accent](const QImage &shot, QRgb window, bool checked) {
            double best = 1;
            int accentPixels = 0, tickPixels = 0;
            // The indicator is the square at the left, as high as the box.
            const int square = std::min(shot.height(), shot.width());
            for (int y = 0; y < shot.height(); ++y) {
                int first = -1, last = -1;
                for (int x = 0; x < square; ++x) {
                    const QRgb pixel = shot.pixel(x, y);
                    best = std::max(best, contrastRatio(pixel, window));
                    if (pixel == accent) {
                        ++accentPixels;
                        first = first < 0 ? x : first;
                        last = x;
                    }
                }
                // The tick: pixels inside the fill that stand out from it.
                for (int x = first + 1; first >= 0 && x < last; ++x)
                    tickPixels += contrastRatio(shot.pixel(x, y), accent) >= 3;
            }
            EXPECT_GE(best, 3.0);
            if (checked) {
                EXPECT_GE(accentPixels, 40) << "the chosen box is filled with the accent colour";
                EXPECT_GE(tickPixels, 6) << "a tick stands out from the fill";
            } else {
                EXPECT_EQ(accentPixels, 0);
            }
        });
}

// A drop-down list stands as tall as the text field above or beside it
// (the style's own one is a few pixels lower), in a form as laid out.
TEST_F(AppFixture, DropDownListsAreAsTallAsTextFields)
{
    ThemeController controller(*scope, nullptr);
    themeStore.set(ThemeMode::dark);
    controller.apply();
    QWidget form;
    auto *column = new QVBoxLayout(&form);
    auto *field = new QLineEdit(QStringLiteral("Z.AI GLM"), &form);
    auto *list = new QComboBox(&form);
    list->addItems({QStringLiteral("openai-compatible"), QStringLiteral("anthropic")});
    column->addWidget(field);
    column->addWidget(list);
    form.resize(400, 200);
    form.show();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    EXPECT_EQ(list->height(), field->height());
    EXPECT_EQ(list->sizeHint().height(), field->sizeHint().height());
    form.hide();
    qApp->setStyleSheet(QString());
}

// A board table's row label is accent text on no plaque in both themes,
// hovered or not: the application's buttons' filled plaque is not its.
TEST_F(AppFixture, ABoardsRowLabelIsAccentTextOnNoPlaque)
{
    ThemeController controller(*scope, nullptr);
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        themeStore.set(mode);
        controller.apply();
        QWidget window;
        window.setAutoFillBackground(true);
        window.setStyleSheet(QStringLiteral("QWidget#board { background: #808080; }"));
        window.setObjectName(QStringLiteral("board"));
        auto *label = new QPushButton(QStringLiteral("WWWWWWWW"), &window);
        label->setObjectName(QStringLiteral("rowLabel"));
        label->setFlat(true);
        label->setFont(sizedFont(label->font(), 14, QFont::Bold));
        label->adjustSize();
        window.resize(label->width() + 20, label->height() + 20);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return label->isVisible(); }));
        const QImage shot = window.grab(label->geometry()).toImage();
        int accentish = 0, grey = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                grey += c == QColor(0x80, 0x80, 0x80);
                accentish += contrastRatio(c.rgb(), accentColor().rgb()) < 1.2;
            }
        SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
        EXPECT_GE(accentish, 20) << "the text is in the accent colour";
        EXPECT_GT(grey, shot.width() * shot.height() / 2) << "no plaque behind it";
    }
    qApp->setStyleSheet(QString());
}

// A board's divider between its two tables and its "New task" button take
// their colours from the application's sheet, in both themes, and follow a
// change of theme without being built again.
TEST_F(AppFixture, ABoardsDividerAndNewTaskButtonTakeTheThemesColours)
{
    ThemeController controller(*scope, nullptr);
    QWidget window;
    window.resize(300, 300);
    auto *splitter = new QSplitter(Qt::Vertical, &window);
    splitter->setObjectName(QStringLiteral("boardSplitter"));
    splitter->setHandleWidth(10);
    splitter->addWidget(new QWidget);
    splitter->addWidget(new QWidget);
    splitter->setGeometry(0, 0, 200, 200);
    auto *button = new QPushButton(&window);
    button->setObjectName(QStringLiteral("newTaskButton"));
    button->setGeometry(220, 220, 56, 56);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return button->isVisible() && splitter->handle(1)->isVisible(); }));
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        themeStore.set(mode);
        controller.apply();
        SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
        // The divider colour is a veil over the window's.
        const QColor veil = themeOf(&window).divider, under = window.palette().color(QPalette::Window);
        const auto over = [&](int channel, int base) {
            return int(std::lround(veil.alphaF() * channel + (1 - veil.alphaF()) * base));
        };
        const QColor expected(over(veil.red(), under.red()), over(veil.green(), under.green()),
                              over(veil.blue(), under.blue()));
        const QImage line = splitter->handle(1)->grab().toImage();
        int divider = 0;
        for (int y = 0; y < line.height(); ++y)
            for (int x = 0; x < line.width(); ++x) {
                const QColor c = line.pixelColor(x, y);
                divider += std::abs(c.red() - expected.red()) <= 3 && std::abs(c.green() - expected.green()) <= 3 &&
                           std::abs(c.blue() - expected.blue()) <= 3;
            }
        EXPECT_EQ(divider, line.width() * line.height())
            << "the divider is the theme's divider colour: " << line.pixelColor(5, 5).name().toStdString() << " for "
            << expected.name().toStdString();
        const QImage plaque = button->grab().toImage();
        int accent = 0;
        for (int y = 0; y < plaque.height(); ++y)
            for (int x = 0; x < plaque.width(); ++x)
                accent += contrastRatio(plaque.pixel(x, y), accentColor().rgb()) < 1.05;
        EXPECT_GT(accent, plaque.width() * plaque.height() * 3 / 4) << "the button is an accent plaque";
        EXPECT_LE(button->minimumSizeHint().width(), 56) << "nothing holds it wider than its 56 points";
    }
    qApp->setStyleSheet(QString());
}

TEST_F(AppFixture, NamedColourOfADarkScopeInsideALightWindow)
{
    AppScope darkScope(services());
    darkScope.setBrightness(Brightness::dark);
    auto *panel = new QWidget(root.data());
    darkScope.attach(panel);
    auto *inner = new QWidget(panel);
    EXPECT_EQ(OrvaneThemeColors::of(root.data()).inputPlaque.rgba(), 0xFFF2F2F7u);
    EXPECT_EQ(OrvaneThemeColors::of(inner).inputPlaque.rgba(), 0xFF3B454Eu);
}

} // namespace
} // namespace orvane::app::test
