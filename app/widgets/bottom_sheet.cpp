/*
 * Shows content in a panel at the bottom edge of the window, above an overlay that covers and dims
 * the rest. The overlay is a child of the window, not of the opening widget, and follows its size
 * through an event filter. LayerGuard handles focus and the tie to the page, and can call close()
 * itself. Every way of closing ends in close(), after which the object deletes itself.
 */
#include "app/widgets/bottom_sheet.h"

#include "app/theme/theme.h"
#include "app/widgets/layers.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane::app {

namespace {
class Sheet : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themeOf(this).bottomSheet);
        // The rectangle reaches 16 pixels below the widget, so its lower rounded corners are
        // clipped away and only the upper ones show.
        p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 16), 16, 16);
        p.setBrush(OrvaneThemeColors::of(this).textDisabled);
        p.drawRoundedRect(QRectF(width() / 2.0 - 18, 8, 36, 4), 2, 2);
    }
};
} // namespace

BottomSheet::BottomSheet(QWidget *context, QWidget *content) : QWidget(context->window()), m_content(content)
{
    setObjectName(QStringLiteral("bottomSheet"));
    setProperty("orvane.popup", true);
    m_sheet = new Sheet(this);
    auto *column = new QVBoxLayout(m_sheet);
    column->setContentsMargins(20, 24, 20, 20);
    // The content becomes a child of the panel and is deleted along with the sheet.
    content->setParent(m_sheet);
    column->addWidget(content);
    parentWidget()->installEventFilter(this);
    m_layer = new LayerGuard(this, context, [this] { close(); });
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

void BottomSheet::open()
{
    place();
    show();
    raise();
    m_layer->opened(nullptr);
}

bool BottomSheet::focusNextPrevChild(bool next)
{
    // The layer gets the first say on Tab; the usual Qt order applies only when it returns false.
    return m_layer->focusNext(next) || QWidget::focusNextPrevChild(next);
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The flag is set before anything else runs, so a second call, even from a handler of closed(),
// does nothing. deleteLater keeps the object alive for the event handler that may have called
// this.
void BottomSheet::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_layer->closing();
    hide();
    emit closed();
    deleteLater();
}

// In a window of 1000 by 800 a panel wanting 300 pixels gets 640 by 300 at x 180, y 500. With the
// default limit it never grows above 720.
void BottomSheet::place()
{
    setGeometry(parentWidget()->rect());
    const int w = std::min(width(), 640);
    const int h = std::min(m_sheet->sizeHint().height(), int(height() * m_heightLimit));
    m_sheet->setGeometry((width() - w) / 2, height() - h, w, h);
}

void BottomSheet::setHeightLimit(double fraction)
{
    m_heightLimit = std::clamp(fraction, 0.1, 1.0);
    if (isVisible())
        place();
}

void BottomSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    place();
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 138));
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // A press inside the panel that its content ignores also arrives here, so the position must be
    // checked before closing.
    if (!m_sheet->geometry().contains(event->position().toPoint()))
        close();
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace orvane::app
