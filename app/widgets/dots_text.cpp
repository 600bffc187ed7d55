/*
 * A label whose timer rebuilds its text from the stored base, so text set from outside lasts until
 * the next tick.
 */
#include "app/widgets/dots_text.h"

namespace orvane::app {

DotsText::DotsText(const QString &text, QWidget *parent) : QLabel(text, parent), m_base(text)
{
    m_timer.setInterval(400);
    connect(&m_timer, &QTimer::timeout, this, &DotsText::step);
    m_timer.start();
}

void DotsText::step()
{
    m_dots = (m_dots + 1) % 4;
    setText(m_base + QString(m_dots, QLatin1Char('.')));
}

} // namespace orvane::app
