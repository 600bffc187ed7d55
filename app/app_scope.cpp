/*
 * Shares one set of services, texts, brightness, navigator and toast host with a tree of widgets.
 * The link is a dynamic property holding a pointer to the scope: attach() writes it on a widget,
 * attachToApplication() on the application object, and find() reads it back while climbing the
 * parents. The property does not track lifetime, so a scope must outlive the widgets it is
 * attached to.
 */
#include "app/app_scope.h"

#include "app/router/navigator.h"
#include "app/widgets/toast_host.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QWidget>

namespace orvane::app {

namespace {
constexpr const char *kScopeProperty = "orvane.appScope";
}

AppScope::AppScope(AppServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_texts(&lookupAppLocalizations(QStringLiteral("en")))
{
}

namespace {

// Returns null both when the property was not set and when it holds some other kind of object.
AppScope *scopeOf(const QObject *object)
{
    const QVariant v = object->property(kScopeProperty);
    return v.isValid() ? qobject_cast<AppScope *>(v.value<QObject *>()) : nullptr;
}

} // namespace

// The nearest scope wins, so a panel with its own scope hides the window's. A null widget yields
// null without trying the application.
AppScope *AppScope::find(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (AppScope *scope = scopeOf(w))
            return scope;
    }
    // Widgets outside every window carrying a scope (a form built before it
    // is placed in a dialog, a top-level of its own) belong to the
    // application's scope.
    if (widget && QCoreApplication::instance())
        return scopeOf(QCoreApplication::instance());
    return nullptr;
}

void AppScope::attach(QWidget *widget)
{
    widget->setProperty(kScopeProperty, QVariant::fromValue<QObject *>(this));
}

void AppScope::attachToApplication()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(kScopeProperty, QVariant::fromValue<QObject *>(this));
}

AppScope::~AppScope()
{
    QCoreApplication *app = QCoreApplication::instance();
    // The comparison keeps a scope that was attached to the application later from being removed
    // when this one ends.
    if (app && scopeOf(app) == this)
        app->setProperty(kScopeProperty, QVariant());
}

Navigator *AppScope::navigator() const
{
    return m_navigator;
}

void AppScope::setNavigator(Navigator *navigator)
{
    m_navigator = navigator;
}

ToastHost *AppScope::toasts() const
{
    return m_toasts;
}

void AppScope::setToasts(ToastHost *toasts)
{
    m_toasts = toasts;
}

void AppScope::setLanguage(const QString &code)
{
    m_texts = &lookupAppLocalizations(code);
}

void AppScope::setBrightness(Brightness brightness)
{
    // Listeners rebuild whole page trees on this signal, so setting the same value again must stay
    // silent.
    if (brightness == m_brightness)
        return;
    m_brightness = brightness;
    emit brightnessChanged(brightness);
}

void AppScope::log(const QString &line) const
{
    if (m_services.log)
        m_services.log->append(line);
}

void AppScope::diagnostic(const QString &line) const
{
    if (m_services.diagnostic) {
        m_services.diagnostic(line);
        return;
    }
    QTextStream(stdout) << line << "\n";
}

} // namespace orvane::app
