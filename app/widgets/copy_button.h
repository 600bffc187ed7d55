#pragma once

#include "app/widgets/icons.h"

#include <QToolButton>

namespace orvane::app {

// An icon button that puts `text` on the clipboard and shows the toast
// "Copied to clipboard".
QToolButton *copyToClipboardIcon(QWidget *context, IconKind icon, const QString &text);

} // namespace orvane::app
