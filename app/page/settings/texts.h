#pragma once

// The texts of the bot set-up, provider and settings screens, each given in
// English and Russian side by side; `say` picks the one of the interface
// language above the widget (English without a scope).

#include <QFont>
#include <QString>

class QWidget;

namespace orvane::app {

// True when the interface language above the widget is Russian.
bool isRussian(const QWidget *widget);

inline QString say(const QWidget *widget, const char *english, const char *russian)
{
    return QString::fromUtf8(isRussian(widget) ? russian : english);
}

// The system's fixed-width face at a pixel size (identifiers, paths,
// addresses, commands).
QFont monospaceFont(int pixelSize);

} // namespace orvane::app
