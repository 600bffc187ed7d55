/*
 * Turns a component into a tree of render boxes and keeps that tree laid out, painted and fed with
 * pointer input. setContent() builds the boxes and ends in relayout(), which a resize and the
 * boxes' layout hook also reach. After a layout meant for the screen, laidOut() counts it and asks
 * Qt for new geometry and a repaint. With deferred layout, relayout() does a first step and a
 * timer runs continueLayout() until nothing is pending. Presses and releases go through
 * dispatch(), since a handler may replace the content or delete the canvas during the call.
 */
#include "runemark/view/runemark_canvas.h"

#include "runemark/view/accessibility.h"
#include "runemark/view/rich_text.h"
#include "runemark/view/selection_area.h"
#include "runemark/view/styles.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <unordered_map>

namespace runemark {

RunemarkCanvas::~RunemarkCanvas() { forgetAccessibleInterface(this); }

RunemarkCanvas::RunemarkCanvas(QWidget *parent)
    : QWidget(parent), repaintHook_(std::make_shared<const RepaintRequest>([this] { update(); })),
      layoutHook_(std::make_shared<const LayoutRequest>([this] { relayout(); }))
{
    installCanvasAccessibility();
    // Without tracking, Qt sends moves only while a button is held, and the hover cursor would not
    // follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // This flag is what makes Qt's layouts ask heightForWidth(), so the height follows the wrapped
    // text.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

namespace {

// Hands the state of the old boxes to the new boxes made for the same
// components.  Both trees and their components are alive here, so equal
// keys mean the same component.
void carryState(RenderBox &from, RenderBox &to)
{
    std::unordered_map<const void *, RenderBox *> kept;
    std::function<void(RenderBox &)> collect = [&](RenderBox &box) {
        // emplace keeps the first box met for a key, so a later old box with the same key is
        // ignored.
        if (const void *key = box.stateKey())
            kept.emplace(key, &box);
        box.visitChildren([&](RenderBox &child, QPointF) { collect(child); });
    };
    collect(from);
    if (kept.empty())
        return;
    std::function<void(RenderBox &)> give = [&](RenderBox &box) {
        if (const void *key = box.stateKey())
            if (auto it = kept.find(key); it != kept.end())
                box.takeState(*it->second);
        box.visitChildren([&](RenderBox &child, QPointF) { give(child); });
    };
    give(to);
}

} // namespace

void RunemarkCanvas::setContent(WidgetPtr content, BuildContext context, bool keepBoxes)
{
    // The old content and boxes stay alive in these locals through the build: updateBox() is given
    // the old tree, and carryState() reads it.
    const WidgetPtr previousContent = std::move(content_);
    RenderBoxPtr previousBox = std::move(box_);
    // Kept boxes looked the theme up through the old flag.
    const bool themeLooked = keepBoxes && previousBox && *context_.themeDependency;
    content_ = std::move(content);
    context_ = std::move(context);
    // A canvas that has no width yet keeps the mediaWidth its caller gave.
    context_.mediaWidth = width() > 0 ? width() : context_.mediaWidth;
    context_.textDirection = layoutDirection();
    context_.themeDependency = std::make_shared<bool>(themeLooked);
    if (!content_)
        box_ = nullptr;
    else if (keepBoxes && previousBox)
        box_ = content_->updateBox(context_, *previousBox);
    else
        box_ = content_->createBox(context_);
    if (box_ && previousBox)
        carryState(*previousBox, *box_);
    ++builds_;
    // Each build drops the last connection first; otherwise one theme change would rebuild once
    // per earlier build. The rebuild leaves keepBoxes false, so all boxes are created anew under
    // the changed theme.
    disconnect(themeConnection_);
    if (context_.markdownTheme && *context_.themeDependency)
        themeConnection_ = connect(context_.markdownTheme, &RunemarkTheme::dataChanged, this,
                                   [this] { setContent(content_, context_); });
    if (box_) {
        box_->setRepaintHook(repaintHook_);
        box_->setLayoutHook(layoutHook_);
    }
    // Content replaced by a tap handler while the old boxes still handle the
    // pointer: they stay until that handling has returned.
    if (dispatching_ > 0 && previousBox)
        retired_.push_back(std::move(previousBox));
    relayout();
}

void RunemarkCanvas::dispatch(const std::function<void(RenderBox &)> &handle)
{
    // The pointer lives on the stack and turns null if the handler deletes the canvas, so no
    // member is touched afterwards.
    const QPointer<RunemarkCanvas> self(this);
    ++dispatching_;
    handle(*box_);
    if (!self)
        return; // the handler took the canvas away too
    // Handling can nest, with the count going 1, 2, 1, 0. Only the outermost call frees the
    // retired boxes, because outer handlers may still be running inside them.
    if (--dispatching_ == 0)
        retired_.clear();
}

namespace {
// A later step of a deferred layout runs for this long at most (beyond the
// part in view).
constexpr qint64 kLayoutStepNanoseconds = 6'000'000;
}

void RunemarkCanvas::setDeferredLayout(bool deferred)
{
    if (deferred == deferred_)
        return;
    deferred_ = deferred;
    // Turning deferral off finishes the layout at once; turning it on only affects the next
    // layout.
    if (!deferred_)
        completeLayout();
}

void RunemarkCanvas::layoutBox(double width, bool firstStep) const
{
    const BoxConstraints constraints = BoxConstraints::loose(std::max(1.0, width));
    if (!deferred_) {
        box_->layout(constraints);
        return;
    }
    // What can be seen: the visible part of the canvas when it is shown
    // (inside a scroll area), else the height of a screen.
    const QRect seen = visibleRegion().boundingRect();
    // QRect::bottom() is the last row inside, hence the + 1. A view of rows 100 to 699 gives 700 +
    // 600 = 1300, so one further view below is laid out too.
    const double bottom = isVisible() && !seen.isEmpty() ? seen.bottom() + 1 + seen.height() : 2000.0;
    // The deferral is not passed to layout(); it works by being alive during the call, so it has
    // to stay a named local.
    const LayoutDeferral deferral(bottom, firstStep ? 0 : kLayoutStepNanoseconds);
    box_->layout(constraints);
}

void RunemarkCanvas::laidOut()
{
    ++layoutGeneration_;
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
    // The height for the current width may have changed, so the parent layout has to ask for it
    // again.
    updateGeometry();
    update();
}

void RunemarkCanvas::relayout()
{
    if (box_)
        layoutBox(width(), true);
    if (layoutPending()) {
        if (!layoutStep_) {
            layoutStep_ = new QTimer(this);
            layoutStep_->setSingleShot(true);
            // An interval of 0 fires from the event loop, which lets input and painting in between
            // two steps.
            layoutStep_->setInterval(0);
            connect(layoutStep_, &QTimer::timeout, this, &RunemarkCanvas::continueLayout);
        }
        layoutStep_->start();
    }
    laidOut();
}

void RunemarkCanvas::continueLayout()
{
    // The content may have been cleared between the timer's start and its firing.
    if (!box_)
        return;
    layoutBox(width(), false);
    if (layoutPending())
        layoutStep_->start();
    laidOut();
}

void RunemarkCanvas::completeLayout()
{
    if (!box_)
        return;
    // Calls layout() directly and not through layoutBox(), so no deferral is in force and the
    // layout runs whole even while deferred_ is set.
    box_->layout(BoxConstraints::loose(std::max(1, width())));
    if (layoutStep_)
        layoutStep_->stop();
    laidOut();
}

int RunemarkCanvas::heightForWidth(int width) const
{
    if (!box_)
        return 0;
    // The boxes on screen are also the ones measured, so they are laid out for the asked width and
    // then put back to the widget's own. Without the second layout, painting and hit tests would
    // use the wrong lines.
    layoutBox(width, true);
    const int h = int(std::ceil(box_->size().height()));
    layoutBox(this->width(), true);
    return h;
}

QSize RunemarkCanvas::sizeHint() const
{
    return box_ ? QSize(int(std::ceil(box_->size().width())), int(std::ceil(box_->size().height()))) : QSize();
}

void RunemarkCanvas::paintEvent(QPaintEvent *event)
{
    if (!box_)
        return;
    QPainter p(this);
    // Parts outside the region to paint are skipped (a long document in a
    // scroll area shows a small part of itself).
    p.setClipRect(event->rect());
    box_->paint(p, {});
}

void RunemarkCanvas::resizeEvent(QResizeEvent *)
{
    relayout();
}

void RunemarkCanvas::showEvent(QShowEvent *)
{
    // Joining when shown lets a drag that began in another canvas reach this one before it was
    // ever pressed itself.
    SelectionArea::of(this)->join(this);
}

void RunemarkCanvas::mousePressEvent(QMouseEvent *event)
{
    if (!box_ || event->button() != Qt::LeftButton)
        return;
    // A press on something to tap (a link, a check box) selects nothing.
    selecting_ = box_->hover(event->position()) != Qt::PointingHandCursor;
    pressed_ = true;
    const QPointF pos = event->position();
    dispatch([pos](RenderBox &box) { box.pointerDown(pos); });
    if (selecting_)
        SelectionArea::of(this)->press(this, event->position(), event->modifiers() & Qt::ShiftModifier);
}

void RunemarkCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!box_)
        return;
    // Between presses a move only updates the cursor; during one it goes to the boxes and the
    // cursor stays as it was.
    if (!pressed_) {
        setCursor(box_->hover(event->position()));
        return;
    }
    box_->pointerMove(event->position());
    if (selecting_)
        SelectionArea::of(this)->drag(event->globalPosition());
}

void RunemarkCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (!box_ || event->button() != Qt::LeftButton)
        return;
    // The flags are reset before dispatch(), since the canvas may be gone when it returns.
    pressed_ = false;
    selecting_ = false;
    const QPointF pos = event->position();
    dispatch([pos](RenderBox &box) { box.pointerUp(pos); });
}

void RunemarkCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!box_ || event->button() != Qt::LeftButton)
        return;
    // pressed_ is still false here, so moves made before the button is let go do not drag the
    // selected word away.
    if (box_->hover(event->position()) != Qt::PointingHandCursor)
        SelectionArea::of(this)->selectWordAt(this, event->position());
}

void RunemarkCanvas::leaveEvent(QEvent *)
{
    if (box_)
        box_->hoverExit();
    unsetCursor();
}

void RunemarkCanvas::wheelEvent(QWheelEvent *event)
{
    // Sideways scrolling (a touchpad, or the wheel with Shift) goes to the
    // scrolling parts under the pointer; the rest goes to the parent.
    QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 8.0 * 2.0 : QPointF(event->pixelDelta());
    // A wheel notch of 120 came out above as 120 / 8 * 2 = 30 pixels. With Shift, (0, 30) becomes
    // (30, 0).
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0)
        delta = {delta.y(), 0};
    if (box_ && delta.x() != 0 && box_->wheel(event->position(), {-delta.x(), 0})) {
        event->accept();
        return;
    }
    // An ignored event is passed by Qt to the parent widget, such as a surrounding scroll area.
    event->ignore();
}

bool RunemarkCanvas::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const std::optional<QString> tip = box_ ? box_->toolTip(help->pos()) : std::nullopt;
        if (tip && !tip->isEmpty())
            QToolTip::showText(help->globalPos(), *tip, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void RunemarkCanvas::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        // With nothing selected the key falls through to QWidget, which ignores it and so leaves
        // it to the parent.
        if (const QString text = selectedText(); !text.isEmpty()) {
            QGuiApplication::clipboard()->setText(text);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

QString RunemarkCanvas::selectedText() const
{
    // The cast is needed because of() may create the area as a child of the window.
    return SelectionArea::of(const_cast<RunemarkCanvas *>(this))->selectedText();
}

QImage RunemarkCanvas::renderToImage(const WidgetPtr &content, const BuildContext &context, int width,
                                     const QColor &background)
{
    BuildContext c = context;
    c.mediaWidth = width;
    RenderBoxPtr box = content->createBox(c);
    // No deferral is in force here, so the whole content is laid out before its height is read.
    // The content must not be null.
    box->layout(BoxConstraints::loose(width));
    QImage image(width, std::max(1, int(std::ceil(box->size().height()))), QImage::Format_ARGB32);
    image.fill(background);
    QPainter p(&image);
    box->paint(p, {});
    return image;
}

} // namespace runemark
