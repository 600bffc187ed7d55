/*
 * Presents the intro slides in a strip that can be dragged or stepped with buttons and arrow keys.
 * IntroPager holds the position; a change of its index emits currentChanged, from which
 * IntroPage::pageChanged() updates the buttons and the dots. The first showing records the intro
 * as seen. Leaving goes through finish(), which returns to the previous page in a replay and opens
 * the login otherwise.
 */
#include "app/page/intro/intro_page.h"

#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/page/intro/intro_art.h"
#include "app/router/navigation.h"
#include "app/router/navigator.h"
#include "app/theme/theme.h"
#include "app/local/preferences.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

void markIntroShown(Preferences *preferences)
{
    if (!preferences)
        return;
    try {
        preferences->setValue(QString::fromLatin1(kIntroShownKey), true);
    } catch (...) {
        // not being able to remember only means the intro may show again
    }
}

// The four page dots; the current one wider and in the accent colour.
} // namespace

// Draws the dots from a fractional position, so the wide one seems to slide from page to page. The
// position is updated while painting, and the animation merely asks for repaints.
class PageDots : public QWidget {
public:
    PageDots(int count, QWidget *parent) : QWidget(parent), m_count(count), m_animation(new QVariantAnimation(this))
    {
        // Four dots with one widened need 4 * 8 + 14 + 3 * 6 = 64, which fits into the 80 reserved
        // here.
        setFixedSize(count * 16 + 16, 16);
        m_animation->setDuration(200);
        connect(m_animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    void setCurrent(int index)
    {
        m_animation->stop();
        // Starts from the position last painted, so a change during a running animation continues
        // without a jump.
        m_animation->setStartValue(m_position);
        m_animation->setEndValue(double(index));
        m_current = index;
        m_animation->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Outside an animation the position is exactly the current index, whatever the last step
        // left.
        if (m_animation->state() == QAbstractAnimation::Running)
            m_position = m_animation->currentValue().toDouble();
        else
            m_position = m_current;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
        double x = 0;
        for (int i = 0; i < m_count; ++i) {
            // At position 1 the second dot is 22 wide and the others 8. At 0.5 the first two are
            // both 15 wide and neither has the accent, which needs more than 0.5.
            const double nearness = std::max(0.0, 1.0 - std::abs(m_position - i));
            const double w = 8 + 14 * nearness;
            QColor c = nearness > 0.5 ? accentColor() : colors.textDisabled;
            p.setBrush(c);
            p.drawRoundedRect(QRectF(x, 4, w, 8), 4, 4);
            x += w + 6;
        }
    }

private:
    int m_count;
    int m_current = 0;
    double m_position = 0;
    QVariantAnimation *m_animation;
};

// Keeps its pages side by side on one strip and shows a page by moving the strip left by m_offset
// pixels. Animation, dragging and jumps all work by changing that offset and calling place().
IntroPager::IntroPager(QWidget *parent) : QWidget(parent), m_strip(new QWidget(this)), m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("introPager"));
    m_animation->setDuration(250);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_offset = value.toDouble();
        place();
    });
}

// The strip becomes the page's parent and so its owner. Add pages before the pager is visible: Qt
// hides a widget that gets a new parent, and no show() follows here.
void IntroPager::addPage(QWidget *page)
{
    page->setParent(m_strip);
    m_pages << page;
    place();
}

// The index is held within the pages, or at 0 when there are none. Setting the same index again
// emits nothing.
void IntroPager::setIndex(int index)
{
    index = std::clamp(index, 0, std::max(0, count() - 1));
    if (index == m_index)
        return;
    m_index = index;
    emit currentChanged(index);
}

// Also slides when the index stays the same, which brings a half-dragged page back: at width 400
// an offset of 450 with index 1 returns to 400.
void IntroPager::animateTo(int index)
{
    index = std::clamp(index, 0, std::max(0, count() - 1));
    m_animation->stop();
    m_animation->setStartValue(m_offset);
    m_animation->setEndValue(double(index) * width());
    // Called before the slide starts, so buttons and dots change along with it and not after it.
    setIndex(index);
    m_animation->start();
}

void IntroPager::jumpTo(int index)
{
    m_animation->stop();
    setIndex(index);
    // Uses m_index, which setIndex() has limited, and not the argument.
    m_offset = double(m_index) * width();
    place();
}

// Offsets are in pixels and so depend on the width: page 2 lies at 800 for a width of 400 and at
// 1000 for 500. A running slide would end at the old place, so it is stopped.
void IntroPager::resizeEvent(QResizeEvent *)
{
    m_animation->stop();
    m_offset = double(m_index) * width();
    place();
}

void IntroPager::place()
{
    const int w = width(), h = height();
    m_strip->setGeometry(int(-m_offset), 0, w * std::max(1, count()), h);
    for (int i = 0; i < count(); ++i)
        m_pages[i]->setGeometry(i * w, 0, w, h);
}

void IntroPager::mousePressEvent(QMouseEvent *event)
{
    // Without this the running slide would keep overwriting the offset that the drag sets.
    m_animation->stop();
    m_dragging = true;
    m_dragStartX = event->globalPosition().x();
    m_dragStartOffset = m_offset;
}

void IntroPager::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    // Stops the drag at the first and last page: four pages of 400 allow offsets from 0 to 1200.
    const double maxOffset = double(std::max(0, count() - 1)) * width();
    m_offset = std::clamp(m_dragStartOffset - (event->globalPosition().x() - m_dragStartX), 0.0, maxOffset);
    place();
}

void IntroPager::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    const double dx = event->globalPosition().x() - m_dragStartX;
    int target = m_index;
    // A drag of more than a fifth of the width turns the page: at 400 a move of -81 goes on, while
    // -80 slides back. Going past either end is caught by the limits in animateTo().
    if (dx < -width() / 5.0)
        target = m_index + 1;
    else if (dx > width() / 5.0)
        target = m_index - 1;
    animateTo(target);
}

namespace {

// Builds one slide inside a scroll area, so that long text on a low window can be scrolled instead
// of being cut off.
QWidget *slideView(IntroArt::Kind art, const QString &title, const QString &body, QWidget *parent)
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("introSlide"));
    // The content follows the area's width, which the labels need for wrapping, as there is no
    // horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the background painted by IntroPage show through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(0);
    column->addStretch(1);
    auto *illustration = new IntroArt(art, content);
    illustration->setMinimumHeight(120);
    illustration->setMaximumHeight(210);
    column->addWidget(illustration, 2);
    column->addSpacing(28);
    auto *heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("introTitle"));
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(sizedFont(heading->font(), 22, QFont::Bold));
    heading->setMaximumWidth(560);
    setTextColor(heading, colors.textStrong);
    column->addLayout(centredRow(heading));
    column->addSpacing(12);
    auto *text = new QLabel(body, content);
    text->setObjectName(QStringLiteral("introBody"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(sizedFont(text->font(), 15));
    text->setMaximumWidth(520);
    setTextColor(text, colors.textSecondary);
    column->addLayout(centredRow(text));
    column->addStretch(1);
    // The scroll area takes ownership of the content, which was created without a parent.
    scroll->setWidget(content);
    return scroll;
}

} // namespace

IntroPage::IntroPage(bool replay, QWidget *parent) : QWidget(parent), m_replay(replay)
{
    setObjectName(QStringLiteral("introPage"));
    // Lets the page take the keyboard focus, without which keyPressEvent() would not get the arrow
    // keys.
    setFocusPolicy(Qt::StrongFocus);
    const AppLocalizations &texts = app::tr(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pager = new IntroPager(this);
    const IntroArt::Kind arts[] = {IntroArt::Kind::logo, IntroArt::Kind::board, IntroArt::Kind::agents,
                                   IntroArt::Kind::devices};
    // The pictures and the texts share the index, so their order must match.
    for (int i = 0; i < kPageCount; ++i)
        m_pager->addPage(slideView(arts[i], texts.introTitle[i], texts.introBody[i], parent));
    column->addWidget(m_pager, 1);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("introBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 20);
    m_skip = new QPushButton(texts.introSkip, bar);
    m_skip->setObjectName(QStringLiteral("introSkip"));
    textButtonStyle(m_skip);
    m_dots = new PageDots(kPageCount, bar);
    m_next = new QPushButton(texts.introNext, bar);
    m_next->setObjectName(QStringLiteral("introNext"));
    raisedButtonStyle(m_next);
    m_start = new QPushButton(texts.introGetStarted, bar);
    m_start->setObjectName(QStringLiteral("introGetStarted"));
    accentButtonStyle(m_start);
    raisedButtonStyle(m_start, accentColor(), QColor(Qt::white));
    // The Skip slot keeps its width on the last page so the dots stay put.
    auto *skipSlot = new QWidget(bar);
    skipSlot->setFixedWidth(120);
    auto *skipLayout = new QHBoxLayout(skipSlot);
    skipLayout->setContentsMargins(0, 0, 0, 0);
    skipLayout->addWidget(m_skip, 0, Qt::AlignLeft);
    auto *actionSlot = new QWidget(bar);
    // Next and Get started take turns in this slot; its fixed width keeps the dots in place when
    // they swap.
    actionSlot->setFixedWidth(160);
    auto *actionLayout = new QHBoxLayout(actionSlot);
    actionLayout->setContentsMargins(0, 0, 0, 0);
    actionLayout->addStretch(1);
    actionLayout->addWidget(m_next);
    actionLayout->addWidget(m_start);
    row->addWidget(skipSlot);
    row->addStretch(1);
    row->addWidget(m_dots);
    row->addStretch(1);
    row->addWidget(actionSlot);
    column->addWidget(bar);

    connect(m_skip, &QPushButton::clicked, this, &IntroPage::skip);
    connect(m_next, &QPushButton::clicked, this, &IntroPage::next);
    connect(m_start, &QPushButton::clicked, this, &IntroPage::getStarted);
    connect(m_pager, &IntroPager::currentChanged, this, &IntroPage::pageChanged);
    // Adding pages emits no currentChanged, so the first state is set by hand.
    pageChanged(0);
}

int IntroPage::currentIndex() const
{
    return m_pager->currentIndex();
}

void IntroPage::pageChanged(int index)
{
    const bool last = index == kPageCount - 1;
    m_skip->setVisible(!last);
    m_next->setVisible(!last);
    m_start->setVisible(last);
    m_dots->setCurrent(index);
}

void IntroPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be shown several times, but the flag is written once. Writing it at the first
    // showing means an intro left halfway counts as shown too.
    if (m_marked)
        return;
    m_marked = true;
    AppScope *scope = AppScope::find(this);
    markIntroShown(scope ? scope->services().preferences : nullptr);
}

void IntroPage::next()
{
    // On the last page the pager limits the index, so nothing moves.
    m_pager->animateTo(currentIndex() + 1);
}

void IntroPage::skip()
{
    finish();
}

void IntroPage::getStarted()
{
    // The push client's permission request returns at once on this platform.
    finish();
}

// A replay goes back to where it was opened from, and does nothing when there is no navigator or
// no page to go back to.
void IntroPage::finish()
{
    if (m_replay) {
        AppScope *scope = AppScope::find(this);
        if (scope && scope->navigator() && scope->navigator()->canPop())
            scope->navigator()->pop();
        return;
    }
    navigate(this, QStringLiteral("/login"), NavigateOptions{true, false, {}});
}

// Returns whether the step back was handled. Outside a replay it is not, and the caller must
// decide.
bool IntroPage::back()
{
    if (!m_replay)
        return false;
    finish();
    return true;
}

void IntroPage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Right:
        next();
        return;
    case Qt::Key_Left:
        m_pager->animateTo(currentIndex() - 1);
        return;
    case Qt::Key_Escape:
    case Qt::Key_Back:
        // The result is not used, so outside a replay these keys are consumed without effect.
        back();
        return;
    default:
        // The base class ignores keys it does not handle, which passes them on to the parent
        // widget.
        QWidget::keyPressEvent(event);
    }
}

void IntroPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

} // namespace orvane::app
