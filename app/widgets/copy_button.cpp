/*
 * Creates a tool button that copies a fixed text and confirms it with a toast. The text is
 * captured when the button is made, so a changed value needs a new button. The scope and toast
 * host are looked up at each click.
 */
#include "app/widgets/copy_button.h"

#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/theme.h"
#include "app/widgets/toast_host.h"

#include <QClipboard>
#include <QGuiApplication>

namespace orvane::app {

QToolButton *copyToClipboardIcon(QWidget *context, IconKind icon, const QString &text)
{
    // An empty toast stands for the standard message in the other overload.
    return copyToClipboardIcon(context, icon, text, QString());
}

QToolButton *copyToClipboardIcon(QWidget *context, IconKind icon, const QString &text, const QString &toast)
{
    auto *button = new QToolButton(context);
    button->setObjectName(QStringLiteral("copyToClipboard"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { padding: 0; border: none; }"));
    button->setIcon(makeIcon(icon, OrvaneThemeColors::of(context).textSecondary, 18));
    // Named by its action only: what it copies may be a secret.
    button->setToolTip(app::tr(context).copyAction);
    button->setAccessibleName(app::tr(context).copyAction);
    // The button is also the context of the connection, so the captured pointer cannot outlive it.
    QObject::connect(button, &QToolButton::clicked, button, [button, text, toast] {
        QGuiApplication::clipboard()->setText(text);
        AppScope *scope = AppScope::find(button);
        // The scope's own toast host is preferred over the primary one. Without a scope the text
        // is still copied, but no toast appears.
        ToastHost *toasts = scope && scope->toasts() ? scope->toasts() : ToastHost::primary();
        if (toasts && scope)
            toasts->showToast(toast.isEmpty() ? scope->localizations().copiedToClipboard : toast,
                              toast.isEmpty() ? 2500 : 4000);
    });
    return button;
}

} // namespace orvane::app
