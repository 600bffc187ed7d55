/*
 * The store's mode, the portal's dark preference and a forced mode all meet in apply(), which
 * works out one brightness and passes it on only when it differs from the one in place. The
 * constructor just connects the signals, so nothing is themed until apply() first runs.
 */
#include "app/theme/theme_controller.h"

#include "app/app_scope.h"
#include "app/theme/appearance_portal.h"

#include <QApplication>

namespace orvane::app {

ThemeController::ThemeController(AppScope &scope, AppearancePortal *portal, QObject *parent)
    : QObject(parent), m_scope(scope), m_portal(portal)
{
    if (ThemeStore *store = scope.services().themeStore)
        connect(store, &ThemeStore::modeChanged, this, &ThemeController::apply);
    if (portal)
        connect(portal, &AppearancePortal::prefersDarkChanged, this, &ThemeController::apply);
}

void ThemeController::forceMode(std::optional<ThemeMode> mode)
{
    m_forced = mode;
    apply();
}

void ThemeController::apply()
{
    const ThemeStore *store = m_scope.services().themeStore;
    const ThemeMode mode = m_forced ? *m_forced : store ? store->mode() : ThemeMode::system;
    const Brightness brightness = brightnessFor(mode, m_portal && m_portal->prefersDark());
    // m_brightness starts as light, so without m_applied a first light result would be skipped and
    // the application left without its palette.
    if (m_applied && brightness == m_brightness)
        return;
    m_applied = true;
    m_brightness = brightness;
    const OrvaneTheme theme = orvaneTheme(brightness);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        app->setPalette(theme.palette());
        app->setStyleSheet(theme.styleSheet());
    }
    m_scope.setBrightness(brightness);
    // Emitted last, so listeners find the scope already switched.
    emit themeChanged(brightness);
}

} // namespace orvane::app
