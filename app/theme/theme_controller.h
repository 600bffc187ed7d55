#pragma once

// Applies the theme: the mode from the theme store and the system's dark
// preference give the brightness; the application's palette and style sheet
// and the scope's brightness follow it.

#include "app/theme/theme.h"

#include <QObject>

namespace orvane::app {

class AppScope;
class AppearancePortal;

class ThemeController : public QObject {
    Q_OBJECT
public:
    ThemeController(AppScope &scope, AppearancePortal *portal, QObject *parent = nullptr);
    // Reads the mode and the system preference now and applies the result.
    void apply();
    Brightness brightness() const { return m_brightness; }
    // Overrides the store's mode (screenshots); none returns to the store.
    void forceMode(std::optional<ThemeMode> mode);

signals:
    void themeChanged(orvane::app::Brightness brightness);

private:
    AppScope &m_scope;
    AppearancePortal *m_portal;
    Brightness m_brightness = Brightness::light;
    bool m_applied = false;
    std::optional<ThemeMode> m_forced;
};

} // namespace orvane::app
