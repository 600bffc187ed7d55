#include "app/app_scope.h"

#include "app/router/navigator.h"
#include "app/widgets/toast_host.h"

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

AppScope *AppScope::find(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kScopeProperty);
        if (v.isValid()) {
            if (auto *scope = qobject_cast<AppScope *>(v.value<QObject *>()))
                return scope;
        }
    }
    return nullptr;
}

void AppScope::attach(QWidget *widget)
{
    widget->setProperty(kScopeProperty, QVariant::fromValue<QObject *>(this));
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
