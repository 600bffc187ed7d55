#pragma once

// The application scope: what every widget below the application root
// reaches by looking up its parents: the texts of the current language, the
// theme's brightness, the services, the navigator and the toast host.  A
// widget inside a scope finds the nearest one (a dark-themed panel can hold a
// scope of its own); the program's window carries the application's scope,
// which is also the scope of widgets not (yet) inside any window.

#include "app/l10n/app_localizations.h"
#include "app/services/app_services.h"
#include "app/theme/theme.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace orvane::app {

class Navigator;
class ToastHost;

class AppScope : public QObject {
    Q_OBJECT
public:
    explicit AppScope(AppServices services, QObject *parent = nullptr);
    ~AppScope() override;

    // The scope of the widget or of its nearest ancestor, else the
    // application's scope, else none.
    static AppScope *find(const QWidget *widget);
    // Makes `widget` and everything below it part of this scope.
    void attach(QWidget *widget);
    // Makes this the scope of every widget that has no scope above it (until
    // this scope ends).
    void attachToApplication();

    const AppLocalizations &localizations() const { return *m_texts; }
    void setLanguage(const QString &code);

    Brightness brightness() const { return m_brightness; }
    void setBrightness(Brightness brightness);

    AppServices &services() { return m_services; }
    const AppServices &services() const { return m_services; }

    Navigator *navigator() const;
    void setNavigator(Navigator *navigator);
    ToastHost *toasts() const;
    void setToasts(ToastHost *toasts);

    // Log line through the services' log, when there is one.
    void log(const QString &line) const;
    // Line for the diagnostic output.
    void diagnostic(const QString &line) const;

signals:
    void brightnessChanged(orvane::app::Brightness brightness);

private:
    AppServices m_services;
    const AppLocalizations *m_texts;
    Brightness m_brightness = Brightness::light;
    QPointer<Navigator> m_navigator;
    QPointer<ToastHost> m_toasts;
};

} // namespace orvane::app
