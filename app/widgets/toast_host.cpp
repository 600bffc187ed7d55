/*
 * Shows brief notices over a window: a toast near the bottom and a banner with title and body at
 * the top. A host works for one widget but makes the notices children of its top-level window, so
 * it maps coordinates between the two and listens for resizes of both. A new notice replaces the
 * earlier one of its kind. Each ends by its timer; a banner also ends when it is tapped, closed or
 * swiped up, which it reports by signals that the host answers with its deletion.
 */
#include "app/widgets/toast_host.h"

#include "app/app_scope.h"
#include "app/theme/theme.h"
#include "app/widgets/icons.h"
#include "app/widgets/layers.h"
#include "app/widgets/text_utils.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace orvane::app {

namespace {
// The guarded pointer turns null when the host is destroyed, so `primary()` then returns null and
// not a stale address.
QPointer<ToastHost> &primaryHost()
{
    static QPointer<ToastHost> host;
    return host;
}
constexpr int kBannerWidth = 420;
} // namespace

TopBanner::TopBanner(const QString &title, const QString &body, QWidget *parent)
    : QFrame(parent), m_title(title), m_body(body)
{
    setObjectName(QStringLiteral("topBanner"));
    setCursor(Qt::PointingHandCursor);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setFont(sizedFont(font(), 14, QFont::Bold));
    m_titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textStrong.name(QColor::HexArgb)));
    m_bodyLabel = new QLabel(this);
    m_bodyLabel->setFont(sizedFont(font(), 13));
    m_bodyLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textBody.name(QColor::HexArgb)));
    // A press on the text passes through to the banner, whose own handlers tell a tap from a
    // swipe.
    for (QLabel *label : {m_titleLabel, m_bodyLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("bannerClose"));
    close->setIcon(makeIcon(IconKind::close, themeOf(parent).onSurface, 16));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setFocusPolicy(Qt::NoFocus);
    close->setGeometry(kBannerWidth - 36, 10, 26, 26);
    connect(close, &QToolButton::clicked, this, &TopBanner::dismissed);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);
    // The width must be set before the texts are cut to it; the height of 80 is provisional. A
    // hidden widget gets its resize event no earlier than when it is shown, so the layout is
    // called directly.
    resize(kBannerWidth, 80);
    relayoutTexts();
}

// Cuts the texts anew from the full `m_title` and `m_body`, since the labels hold just the
// shortened versions. At a width of 420 the text gets 360, with 16 free on the left and 44 on the
// right for the close button.
void TopBanner::relayoutTexts()
{
    const int textWidth = width() - 16 - 44;
    m_titleLabel->setText(elideLines(m_title, m_titleLabel->font(), textWidth, 2));
    m_bodyLabel->setText(elideLines(m_body, m_bodyLabel->font(), textWidth, 4));
    m_titleLabel->adjustSize();
    m_bodyLabel->adjustSize();
    m_titleLabel->move(16, 12);
    m_bodyLabel->move(16, 12 + m_titleLabel->height() + 4);
    const int h = 12 + m_titleLabel->height() + 4 + m_bodyLabel->height() + 12;
    // Resizing leads back here through `resizeEvent`. The second pass has the same width, finds
    // the same height and stops; without the check it would not settle.
    if (height() != h)
        resize(width(), h);
}

void TopBanner::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    relayoutTexts();
}

void TopBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(themeOf(this).card);
    p.drawRoundedRect(rect(), 12, 12);
}

void TopBanner::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    m_pressPos = event->position().toPoint();
}

void TopBanner::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const int dy = event->position().toPoint().y() - m_pressPos.y();
    // The position is relative to the banner, which moves along: 10 pixels up move it by 10, and
    // the pointer is then back at its press position within it. Downward drags are not followed.
    if (dy < 0)
        move(x(), y() + dy);
}

void TopBanner::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    const QPoint delta = event->position().toPoint() - m_pressPos;
    // Because the banner follows the pointer, `delta` stays small in a swipe, and the position
    // catches it instead: from its place at y = 12 a drag of 13 puts the top edge at -1.
    if (y() < 0 || delta.y() < -24) {
        emit dismissed(); // swiped up
        return;
    }
    // Small slips still count as a tap: 3 across and 4 down make 7, while 4 and 4 make 8 and do
    // nothing.
    if (delta.manhattanLength() < 8)
        emit tapped();
}

ToastHost::ToastHost(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

QWidget *ToastHost::surface() const
{
    // Notices are drawn on the top-level window, where the dialogs and
    // sheets are, so that they can stand above them.
    return m_window ? m_window->window() : nullptr;
}

// The top-level window is looked up when a notice is shown, as the widget may not yet have been
// put into it when the host was constructed. The flag keeps the filter from being installed again;
// a widget that is its own window already has the constructor's filter.
QWidget *ToastHost::watchedSurface()
{
    QWidget *on = surface();
    if (on != m_window && !m_watchingSurface) {
        on->installEventFilter(this);
        m_watchingSurface = true;
    }
    return on;
}

ToastHost::~ToastHost() = default;

ToastHost *ToastHost::primary()
{
    return primaryHost();
}

// The host of the context's scope comes first, then the primary one; with neither, the text is
// dropped.
void showToastFrom(QWidget *context, const QString &text)
{
    ToastHost *host = nullptr;
    if (AppScope *scope = context ? AppScope::find(context) : nullptr)
        host = scope->toasts();
    if (!host)
        host = ToastHost::primary();
    if (host)
        host->showToast(text);
}

void ToastHost::makePrimary()
{
    primaryHost() = this;
}

void ToastHost::showToast(const QString &text, int durationMs)
{
    if (!m_window)
        return;
    // The old toast goes at once, so two never overlap. Its timer has the toast as context and
    // ends with it.
    delete m_toast;
    const OrvaneTheme theme = themeOf(m_window);
    QWidget *on = watchedSurface();
    auto *toast = new QLabel(text, on);
    markAsNotice(toast);
    toast->setObjectName(QStringLiteral("toast"));
    toast->setWordWrap(true);
    toast->setAlignment(Qt::AlignCenter);
    toast->setFont(sizedFont(toast->font(), 13));
    const QColor bg = theme.isDark() ? QColor::fromRgba(0xFFE9EDF0) : QColor::fromRgba(0xE6323232);
    const QColor fg = theme.isDark() ? QColor(Qt::black) : QColor(Qt::white);
    toast->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 16px; }")
                             .arg(bg.name(QColor::HexArgb), fg.name(QColor::HexArgb)));
    toast->setContentsMargins(16, 8, 16, 8);
    const QFontMetrics metrics(toast->font());
    // One line if it fits, else wrapped at 328; the 2 spare pixels keep rounding from wrapping a
    // text that just fits. A text of 100 gives a toast of 102 + 32 = 134, one of 500 gives 360.
    const int textWidth = std::min(328, metrics.horizontalAdvance(text) + 2);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap | Qt::AlignCenter, text);
    toast->setFixedSize(textWidth + 32, bounds.height() + 16);
    m_toast = toast;
    place();
    toast->show();
    toast->raise();
    QTimer::singleShot(durationMs, toast, &QObject::deleteLater);
}

TopBanner *ToastHost::showBanner(const QString &title, const QString &body, std::function<void()> onTap,
                                 int durationMs)
{
    if (!m_window)
        return nullptr;
    // Deletion is deferred because this may run inside the old banner's own signal, as when
    // `onTap` shows another banner; deleting it here would destroy it during its mouse handler.
    if (m_banner)
        m_banner->deleteLater();
    QWidget *on = watchedSurface();
    auto *banner = new TopBanner(title, body, on);
    markAsNotice(banner);
    m_banner = banner;
    connect(banner, &TopBanner::dismissed, banner, &QObject::deleteLater);
    connect(banner, &TopBanner::tapped, banner, [banner, onTap = std::move(onTap)] {
        // Scheduled before the callback, so the banner goes whatever the callback does, yet stays
        // alive while it runs.
        banner->deleteLater();
        if (onTap)
            onTap();
    });
    QTimer::singleShot(durationMs, banner, &QObject::deleteLater);
    place();
    banner->show();
    banner->raise();
    return banner;
}

void ToastHost::place()
{
    if (!m_window)
        return;
    // Placed over the host's own widget, in the surface's coordinates.
    const QRect area(m_window->mapTo(surface(), QPoint(0, 0)), m_window->size());
    // `QRect::bottom()` is one less than top plus height, hence the + 1. In an area of height 600
    // at y = 0 a toast 40 high goes to 528, leaving 32 below it.
    if (m_toast)
        m_toast->move(area.x() + (area.width() - m_toast->width()) / 2,
                      area.bottom() + 1 - m_toast->height() - 32);
    if (m_banner) {
        // An area 1000 wide gives a banner of 420 at x = 290; one of 400 gives 384 with 8 free on
        // each side. The new width makes the banner cut its texts again.
        const int w = std::min(kBannerWidth, area.width() - 16);
        m_banner->resize(w, m_banner->height());
        m_banner->move(area.x() + (area.width() - w) / 2, area.y() + 12);
    }
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event)
{
    // The widget can be resized while its window is not, and the other way round, so either one
    // places the notices anew. The event is passed on and not consumed.
    if ((watched == m_window || watched == surface()) && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

} // namespace orvane::app
