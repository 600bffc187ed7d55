#pragma once

// The icons of the settings, provider and bot set-up screens, drawn from plain
// shapes like the shell's own (app/widgets/icons.h).

#include <QColor>
#include <QIcon>

class QPushButton;
class QToolButton;
class QWidget;

namespace orvane::app {

enum class PageIcon { edit, trash, eye, eyeOff, network, folder, book, refresh, play, receipt, lock, mail, logout,
                      openInNew, restart, update, remove };

QIcon pageIcon(PageIcon kind, const QColor &color, int size = 20);

// A flat icon button with a tooltip.
QToolButton *pageIconButton(QWidget *parent, PageIcon kind, const QColor &color, const QString &tooltip,
                            int size = 20);

} // namespace orvane::app
