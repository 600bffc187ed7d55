/*
 * Shows an endless turning arc for work of unknown length. An animation supplies the angle, each
 * change repaints just the circle's area, and the show and hide events run and pause it so that a
 * hidden widget causes no repaints.
 */
#include "app/widgets/progress.h"

#include "app/theme/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace orvane::app {

OrvaneProgress::OrvaneProgress(std::optional<int> size, qreal strokeWidth, QWidget *parent)
    : QWidget(parent), m_size(size), m_stroke(strokeWidth), m_spin(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("orvaneProgress"));
    // Without a size the layout may stretch the widget; the circle then stays 36 wide in its
    // middle.
    if (size)
        setFixedSize(*size, *size);
    m_spin->setStartValue(0.0);
    // 360 looks the same as 0, so the loop restarts without a jump.
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1200);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] {
        // The circle and its pen's antialiased edge.
        update(circleBox().toAlignedRect().adjusted(-int(m_stroke) - 1, -int(m_stroke) - 1, int(m_stroke) + 1,
                                                    int(m_stroke) + 1));
    });
}

bool OrvaneProgress::turns() const
{
    return m_spin->state() == QAbstractAnimation::Running;
}

void OrvaneProgress::showEvent(QShowEvent *event)
{
    // Resuming continues from the angle where hiding paused it; start is for the first show.
    if (m_spin->state() == QAbstractAnimation::Paused)
        m_spin->resume();
    else if (m_spin->state() == QAbstractAnimation::Stopped)
        m_spin->start();
    QWidget::showEvent(event);
}

void OrvaneProgress::hideEvent(QHideEvent *event)
{
    if (m_spin->state() == QAbstractAnimation::Running)
        m_spin->pause();
    QWidget::hideEvent(event);
}

QRectF OrvaneProgress::circleBox() const
{
    const int side = m_size ? *m_size : 36;
    // Half the pen lies outside the box, plus 1 for the soft edge: side 36 with stroke 4 gives an
    // inset of 3 and a box of 30.
    const qreal inset = m_stroke / 2 + 1;
    return {(width() - side) / 2.0 + inset, (height() - side) / 2.0 + inset, side - 2 * inset, side - 2 * inset};
}

QSize OrvaneProgress::sizeHint() const
{
    return m_size ? QSize(*m_size, *m_size) : QSize(36, 36);
}

void OrvaneProgress::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = circleBox();
    p.setPen(QPen(accentColor(), m_stroke, Qt::SolidLine, Qt::RoundCap));
    const double angle = m_spin->currentValue().toDouble();
    // Negative because Qt's positive angles run counterclockwise, so the arc turns clockwise. It
    // spans 270 degrees, leaving a quarter open.
    p.drawArc(box, int(-angle * 16), 270 * 16);
}

} // namespace orvane::app
