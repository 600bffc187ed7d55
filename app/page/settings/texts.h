#pragma once

// The texts of the bot set-up, provider and settings screens, each given in
// English and Russian side by side; `say` picks the one of the interface
// language above the widget (English without a scope).

#include "app/widgets/text_utils.h"

#include <QString>

class QWidget;

namespace orvane::app {

// True when the interface language above the widget is Russian.
bool isRussian(const QWidget *widget);

inline QString say(const QWidget *widget, const char *english, const char *russian)
{
    return QString::fromUtf8(isRussian(widget) ? russian : english);
}

} // namespace orvane::app
