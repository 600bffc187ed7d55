/*
 * Makes a widget act as a button: a key press and the accessible press action both end in the
 * subclass's activate(). The first widget built registers a factory with Qt, which looks classes
 * up from the most derived to the base, so subclasses get the button interface too. Each interface
 * made is noted with runemark, and the destructor takes the note back.
 */
#include "app/widgets/activatable.h"

#include "app/theme/theme.h"
#include "app/widgets/accessible_children.h"
#include "runemark/view/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

namespace orvane::app {

namespace {

// A push button with a "Press" action that activates the widget.
class ActivatableInterface final : public GuardedAccessibleWidget {
public:
    explicit ActivatableInterface(ActivatableWidget *widget) : GuardedAccessibleWidget(widget, QAccessible::Button) {}

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction()) {
            // The widget may be gone while its interface is still held, and a disabled one must
            // not activate.
            if (auto *target = static_cast<ActivatableWidget *>(widget()); target && target->isEnabled())
                target->activate();
            // The press action ends here even when nothing was activated, so the base class never
            // sees it.
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *activatableFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("orvane::app::ActivatableWidget") && object && object->isWidgetType()) {
        runemark::noteAccessibleInterface(object);
        return new ActivatableInterface(static_cast<ActivatableWidget *>(object));
    }
    return nullptr;
}

} // namespace

bool isActivationKey(const QKeyEvent *event)
{
    // The keypad's Enter carries KeypadModifier, so that bit is masked out; Ctrl+Enter or
    // Shift+Space still fails. Ignoring repeats keeps a held key from activating again and again.
    if (!event || event->isAutoRepeat() || (event->modifiers() & ~Qt::KeypadModifier))
        return false;
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
}

ActivatableWidget::ActivatableWidget(QWidget *parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(activatableFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The keyboard's focus (a click does not leave a ring behind).
    setFocusPolicy(Qt::TabFocus);
}

ActivatableWidget::~ActivatableWidget() { runemark::forgetAccessibleInterface(this); }

void ActivatableWidget::keyPressEvent(QKeyEvent *event)
{
    if (isActivationKey(event)) {
        event->accept();
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ActivatableWidget::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void ActivatableWidget::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ActivatableWidget::paintEvent(QPaintEvent *)
{
    // A subclass that overrides this has to call paintFocusRing itself to keep the ring.
    QPainter p(this);
    paintFocusRing(p);
}

void ActivatableWidget::paintFocusRing(QPainter &p) const
{
    if (!hasFocus())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(accentColor(), 2));
    p.setBrush(Qt::NoBrush);
    // The 2-pixel pen is centred on its path, so an inset of 1 puts the stroke from 0 to 2 pixels
    // inside the edge instead of clipping half of it.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    p.restore();
}

} // namespace orvane::app
