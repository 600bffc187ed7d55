#pragma once

#include "app/widgets/icons.h"

#include <QToolButton>

namespace orvane::app {

// An icon button that puts `text` on the clipboard and shows the toast
// "Copied to clipboard".
QToolButton *copyToClipboardIcon(QWidget *context, IconKind icon, const QString &text);
// The same with a toast of its own (a copied secret says so).
QToolButton *copyToClipboardIcon(QWidget *context, IconKind icon, const QString &text, const QString &toast);

} // namespace orvane::app
