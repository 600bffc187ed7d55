/*
 * Searches tasks in the local replica from a panel that slides down over a board, and offers a
 * list to pick from when a board key is ambiguous. Whether the search is open is held in the
 * cubit's state: the overlay follows stateChanged, makes the panel on opening, animates it and
 * deletes it when the closing animation ends. The panel therefore closes by asking the cubit to
 * toggle, not by hiding itself. Each edit of the field rebuilds the result list, and the panel's
 * changed size hint makes the overlay place itself again. The chooser stands apart from this and
 * reports the pressed candidate through a callback.
 */
#include "app/page/board/board_search.h"

#include "_shared/replica/replica.h"
#include "app/app_scope.h"
#include "app/page/board/board_cubit.h"
#include "app/router/navigation.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/icons.h"
#include "app/widgets/search_results.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::app {

namespace {

// Without a scope, with local mode off or with no replica the result is empty, which the caller
// cannot tell from a search that matched nothing.
std::vector<TaskSearchHit> searchReplica(const QWidget *context, const QString &query,
                                         const std::optional<QString> &projectId)
{
    AppScope *scope = AppScope::find(context);
    LocalMode *local = scope ? scope->services().localMode : nullptr;
    Replica *replica = local && local->isOn() ? local->replica() : nullptr;
    if (!replica)
        return {};
    return searchTasks(*replica, query, projectId);
}

} // namespace

// ---------------------------------------------------------------------------
// Panel

BoardSearchPanel::BoardSearchPanel(BoardCubit *cubit, QString projectId, std::function<void()> onClose,
                                   QWidget *context, QWidget *parent)
    : QWidget(parent), m_cubit(cubit), m_projectId(std::move(projectId)), m_onClose(std::move(onClose)),
      m_context(context)
{
    setObjectName(QStringLiteral("boardSearchPanel"));
    const AppLocalizations &texts = app::tr(parent);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(12, 8, 12, 8);
    m_column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    const SearchBox box = addSearchBox(row, this, QStringLiteral("boardSearch"));
    m_field = box.field;
    m_clear = box.clear;
    auto *close = new QPushButton(texts.close, this);
    close->setObjectName(QStringLiteral("boardSearchClose"));
    textButtonStyle(close);
    close->setCursor(Qt::PointingHandCursor);
    row->addWidget(close);
    m_column->addLayout(row);
    auto *line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(themeOf(parent).divider)));
    m_column->addWidget(line);

    // The search runs at once on every edit, with no delay between keystrokes.
    connect(m_field, &QLineEdit::textChanged, this, &BoardSearchPanel::search);
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    // Focus is asked for now and again on the next turn of the event loop, since the panel is not
    // shown yet while it is being constructed. The field is the timer's context, so the call is
    // dropped if the field goes first.
    QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(); });
    m_field->setFocus();
}

// Throws the old results away and builds new ones for the trimmed text; blank text leaves just the
// search row. The old widget is hidden at once because deleteLater frees it only later, and until
// then a visible one would still take room in the layout.
void BoardSearchPanel::search()
{
    const QString query = m_field->text().trimmed();
    if (m_results) {
        m_results->hide();
        m_results->deleteLater();
        m_results = nullptr;
    }
    if (!query.isEmpty()) {
        const std::vector<TaskSearchHit> hits = searchReplica(this, query, m_projectId);
        const int windowHalf = window()->height() / 2;
        auto *list = new SearchResultsList(
            hits, query, [this](const TaskSearchHit &hit) { openHit(hit); }, this, true);
        list->setObjectName(QStringLiteral("boardSearchResults"));
        if (hits.empty()) {
            list->setFixedHeight(std::min(windowHalf, 180));
            m_results = list;
        } else {
            auto *scroll = new QScrollArea(this);
            scroll->setObjectName(QStringLiteral("boardSearchResults"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setWidget(list);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            const int wanted = list->sizeHint().height() + 2;
            // The list gets its full height until half the window or 400 pixels stops it, then it
            // scrolls. In a window 700 high, a list wanting 500 gives min(502, 350, 400) = 350.
            scroll->setFixedHeight(std::min({wanted, windowHalf, 400}));
            m_results = scroll;
        }
        // Index 1 is just below the search row, so the results push the divider line down and it
        // stays at the bottom.
        m_column->insertWidget(1, m_results);
    }
    updateGeometry();
    if (parentWidget())
        QCoreApplication::postEvent(parentWidget(), new QEvent(QEvent::LayoutRequest));
}

// A hit on the board that is already loaded opens through the cubit; one that is not found there,
// or whose page is gone, goes through openSearchHit. The shared pointer keeps the board alive
// while closing the search changes the cubit's state.
void BoardSearchPanel::openHit(const TaskSearchHit &hit)
{
    BoardCubit *cubit = m_cubit;
    std::optional<TaskView> task;
    std::shared_ptr<BoardState> board = cubit ? cubit->state().board : nullptr;
    if (board) {
        try {
            // The key is joined as project key, dash, order, so "ABC" and 12 look up "ABC-12". A
            // lookup that throws counts as not found and falls through to openSearchHit.
            task = board->findTaskByKey(hit.projectKey + QLatin1Char('-') + QString::number(hit.projectOrder));
        } catch (...) {
        }
    }
    QPointer<QWidget> context = m_context;
    if (task && context) {
        if (QWidget *focused = window()->focusWidget())
            focused->clearFocus();
        const std::function<void()> onClose = m_onClose; // the panel may go away
        if (onClose)
            onClose();
        // The cubit cannot have been null at the lookup, because a task is only found on a board
        // that came from it.
        launch(cubit->showTask(context, *board, *task, hit.commentId));
        return;
    }
    openSearchHit(context ? context.data() : this, hit, m_onClose);
}

// The lowest 3 pixels are left out of the surface and carry a shadow that fades downwards. At a
// height of 50 the surface fills rows 0 to 46 and the shadow 47 to 49.
void BoardSearchPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    p.fillRect(rect().adjusted(0, 0, 0, -3), colors.cardSurface);
    QLinearGradient shadow(0, height() - 3, 0, height());
    shadow.setColorAt(0, colors.panelShadow);
    shadow.setColorAt(1, Qt::transparent);
    p.fillRect(QRect(0, height() - 3, width(), 3), shadow);
}

// ---------------------------------------------------------------------------
// Overlay

BoardSearchOverlay::BoardSearchOverlay(BoardCubit *cubit, QString projectId, QWidget *parent)
    : QWidget(parent), m_cubit(cubit), m_projectId(std::move(projectId))
{
    setObjectName(QStringLiteral("boardSearchOverlay"));
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(350);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        place();
    });
    // The panel has to outlive the closing animation, as it is what slides away. An animation that
    // ended open leaves it alone; after the deletion place() finds no panel and hides the overlay.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (!m_open && m_panel) {
            delete m_panel.data();
            place();
        }
    });
    parent->installEventFilter(this);
    if (cubit) {
        // Other state changes arrive here too, so the flag is compared first; otherwise each of
        // them would restart the animation.
        connect(cubit, &BoardCubit::stateChanged, this, [this](const BoardViewState &state) {
            if (state.searchOpen != m_open)
                setOpen(state.searchOpen);
        });
        // No signal comes for a state that was set earlier, so a search that is already open is
        // picked up here.
        if (cubit->state().searchOpen)
            setOpen(true);
    }
    place();
}

// Reopening during the closing animation keeps the existing panel, and with it the typed text.
void BoardSearchOverlay::setOpen(bool open)
{
    m_open = open;
    if (open && !m_panel) {
        QPointer<BoardCubit> cubit = m_cubit;
        m_panel = new BoardSearchPanel(
            cubit, m_projectId,
            [cubit] {
                if (cubit)
                    cubit->toggleSearch();
            },
            parentWidget(), this);
        m_panelWatched = m_panel.data();
        m_panel->installEventFilter(this);
        m_panel->show();
    }
    m_animation->stop();
    // Starting from the present progress avoids a jump when the direction turns midway: closing at
    // 0.4 runs from 0.4 to 0, still over the full 350 ms.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(open ? 1.0 : 0.0);
    m_animation->start();
    raise();
    show();
}

// The overlay grows from the top while the panel keeps its full height and is shifted up, so its
// lower edge shows first. With a full height of 200 and progress 0.25 the overlay is 50 high and
// the panel sits at y = -150. At height zero the overlay is hidden.
void BoardSearchOverlay::place()
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    const int full = m_panel ? m_panel->sizeHint().height() : 0;
    const int height = int(full * m_progress + 0.5);
    setGeometry(0, 0, parent->width(), height);
    if (m_panel)
        m_panel->setGeometry(0, height - full, parent->width(), full);
    setVisible(height > 0);
    raise();
}

// A parent resize changes the width to fill, and a layout request of the panel means its results
// came, went or changed height. Both are only observed and still reach their receivers.
bool BoardSearchOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The panel is compared as the object it was: while it is being
    // destroyed it still sends events, and it is no BoardSearchPanel then.
    if ((event->type() == QEvent::Resize && watched == parentWidget()) ||
        (event->type() == QEvent::LayoutRequest && m_panelWatched && watched == m_panelWatched.data()))
        place();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Chooser

namespace {

// One row of the chooser. A task candidate shows the task title over the project name; a candidate
// without a task title shows its name alone.
class CandidateEntry : public QPushButton {
public:
    CandidateEntry(const AmbiguousProjectCandidate &candidate, QWidget *parent) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("candidateEntry"));
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
        setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; text-align: left; }"
                                     "QPushButton:hover { background: %1; }")
                          .arg(cssColor(themeOf(parent).hover)));
        const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 10, 16, 10);
        column->setSpacing(2);
        const bool task = candidate.taskTitle.has_value();
        m_title = new QLabel(this);
        m_title->setObjectName(QStringLiteral("candidateTitle"));
        m_title->setFont(sizedFont(font(), 15, QFont::Medium));
        m_title->setWordWrap(true);
        // The label lies over the button, so it must let the mouse through for the press and hover
        // to reach the button.
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        setTextColor(m_title, colors.textStrong);
        m_fullTitle = task ? *candidate.taskTitle : candidate.name;
        column->addWidget(m_title);
        if (task) {
            m_subtitle = new QLabel(this);
            m_subtitle->setObjectName(QStringLiteral("candidateSubtitle"));
            m_subtitle->setFont(sizedFont(font(), 13));
            m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
            setTextColor(m_subtitle, colors.textSecondary);
            m_fullSubtitle = candidate.name;
            column->addWidget(m_subtitle);
        }
        relabel();
    }
    // The button has no text of its own, so its size has to come from the labels in the layout.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPushButton::resizeEvent(event);
        relabel();
    }

private:
    // Elides from the stored full texts, not from the labels, so that text cut in a narrow row
    // returns when the row widens. The 32 is the two side margins of 16: a row 300 wide gives 268,
    // and below 92 the minimum of 60 holds.
    void relabel()
    {
        const int w = std::max(60, width() - 32);
        m_title->setText(elideLines(m_fullTitle, m_title->font(), w, 2));
        if (m_subtitle)
            m_subtitle->setText(QFontMetrics(m_subtitle->font()).elidedText(m_fullSubtitle, Qt::ElideRight, w));
    }
    QLabel *m_title;
    QLabel *m_subtitle = nullptr;
    QString m_fullTitle, m_fullSubtitle;
};

} // namespace

AmbiguousBoardChooser::AmbiguousBoardChooser(const QString &key, const QList<AmbiguousProjectCandidate> &candidates,
                                             std::function<void(const AmbiguousProjectCandidate &)> onChoose,
                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ambiguousBoardChooser"));
    const AppLocalizations &texts = app::tr(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    auto *text = new QLabel(key.isEmpty() ? texts.ambiguousNoKey : texts.ambiguousKey(key), this);
    text->setObjectName(QStringLiteral("chooserText"));
    text->setWordWrap(true);
    text->setContentsMargins(16, 0, 16, 0);
    text->setFont(sizedFont(text->font(), 14));
    setTextColor(text, OrvaneThemeColors::of(parent).textSecondary);
    column->addWidget(text);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget;
    auto *entries = new QVBoxLayout(list);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(0);
    for (const AmbiguousProjectCandidate &candidate : candidates) {
        // The entry reads its colours from its parent while being constructed, and the list has no
        // parent until setWidget. So the chooser is the first parent, and addWidget then moves the
        // entry into the list.
        auto *entry = new CandidateEntry(candidate, this);
        // The candidate is captured by value, since the loop's reference points into the caller's
        // list, which may be gone when the entry is pressed.
        connect(entry, &QPushButton::clicked, this, [onChoose, candidate] {
            if (onChoose)
                onChoose(candidate);
        });
        entries->addWidget(entry);
        m_entries << entry;
    }
    // The stretch takes the spare height, so a few entries stay together at the top.
    entries->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
}

} // namespace orvane::app
