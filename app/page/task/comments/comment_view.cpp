// One comment of a thread, and the context card.

#include "app/page/task/comments/comment_view.h"

#include "_shared/orvane_api.h"
#include "app/app_scope.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"
#include "app/widgets/attachment_tiles.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/markdown_glue.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// Builds the widgets for one comment and for the collapsible context card. CommentViewWidget keeps
// its own copy of the comment, and the copy action, the check box edits and the in-place updates
// all work from that copy, not from the labels. Both ways into the menu, the context menu event
// and a long left press, meet in showMenu, which passes the chosen value to choose. Edits and
// deletions go to the server first, and the owner's callback runs only after the call has
// succeeded. ContextCardWidget toggles on a header click and sizes its body from the text's
// height, again after each resize while open.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

CommentViewWidget::CommentViewWidget(CommentView comment, std::function<void()> onDeleted,
                                     std::function<void()> onEdited, std::function<void(const QString &)> onLink,
                                     QStringList mentionNames, QHash<QString, QString> membersById, QWidget *parent)
    : QWidget(parent), m_comment(std::move(comment)), m_onDeleted(std::move(onDeleted)), m_onEdited(std::move(onEdited))
{
    setObjectName(QStringLiteral("commentView"));
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(2);

    m_author = new QLabel(displayName(m_comment.author, {}, agentOwnerNames(this)), this);
    m_author->setObjectName(QStringLiteral("commentAuthor"));
    m_author->setFont(sizedFont(m_author->font(), 13, QFont::DemiBold));
    setTextColor(m_author, accentColor());
    column->addWidget(m_author);

    MarkdownTextOptions options;
    options.mentionNames = std::move(mentionNames);
    options.mentionMembersById = std::move(membersById);
    // The check box handler is set only for a comment with an id that the viewer may edit. Without
    // it, a tap has no code here that would write a change.
    if (isSavedOwn()) {
        const QString id = m_comment.id;
        std::weak_ptr<bool> alive = m_alive;
        QPointer<CommentViewWidget> self(this);
        options.onToggleCheckbox = [id, alive, self](CheckboxTap tap) -> QCoro::Task<void> {
            // The text shown at the tap (the view follows edits in place).
            const std::optional<QString> changed = self ? toggledText(self->m_comment.message, tap) : std::nullopt;
            // Nothing is written when the view is gone or toggledText finds nothing to change for
            // this tap.
            if (!changed || !self)
                co_return;
            AppScope *scope = AppScope::find(self);
            if (!scope)
                co_return;
            // The callback and the error text are copied out before the write suspends, because
            // the view and its members may be gone when it resumes.
            const std::function<void()> edited = self->m_onEdited;
            const QString failed = scope->localizations().failed;
            try {
                auto write = orvane(*scope).editComment(id, *changed);
                co_await write;
            } catch (...) {
                if (!alive.expired() && self)
                    showToastFrom(self, failed);
                // Leaves before edited() is reached, so a failed write is not reported as an edit.
                co_return;
            }
            if (edited)
                edited();
        };
    }
    m_text = markdownText(this, m_comment.message, std::move(onLink), std::move(options));
    column->addWidget(m_text);

    // The tiles are direct children of this widget, which is what tiles() relies on to find them.
    for (const AttachmentView &a : m_comment.attachments)
        column->addWidget(new FileViewWidget(UploadingAttachmentView::from(a), {}, this));

    auto *timeRow = new QHBoxLayout;
    timeRow->setSpacing(0);
    auto *time = new QLabel(formatDateTime(m_comment.commentedAt.toLocalTime()), this);
    time->setObjectName(QStringLiteral("commentTime"));
    time->setFont(sizedFont(time->font(), 11, QFont::Light));
    setTextColor(time, colors.textTertiary);
    timeRow->addWidget(time);
    if (isPending()) {
        timeRow->addSpacing(6);
        m_pending = new OrvaneProgress(12, 1, this);
        m_pending->setObjectName(QStringLiteral("pendingMark"));
        timeRow->addWidget(m_pending);
    }
    timeRow->addStretch(1);
    column->addLayout(timeRow);
}

// Puts the old message into a copy of the new comment and compares the copy with the stored one,
// so a difference can only come from another field. For example, "Step 1" growing to "Step 1, step
// 2" with all else equal is shown in place, while a changed author returns false and touches
// nothing. An identical comment also returns true.
bool CommentViewWidget::showMessageOf(const CommentView &comment)
{
    CommentView same = comment;
    same.message = m_comment.message;
    if (!(same == m_comment))
        return false;
    // The stored message must change together with the shown text, since copying and check box
    // toggles read the stored one.
    m_comment.message = comment.message;
    m_text->setText(comment.message);
    return true;
}

QList<FileViewWidget *> CommentViewWidget::tiles() const
{
    return findChildren<FileViewWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

QStringList CommentViewWidget::menuValues() const
{
    QStringList values{QStringLiteral("copy")};
    if (isSavedOwn())
        values << QStringLiteral("delete");
    return values;
}

// Can be called without the menu, so it checks the right to delete again instead of relying on
// menuValues. An unknown value does nothing.
void CommentViewWidget::choose(const QString &value)
{
    const AppLocalizations &texts = app::tr(this);
    if (value == QLatin1String("copy")) {
        // Copies the markdown source, not the rendered text.
        QGuiApplication::clipboard()->setText(m_comment.message);
        showToastFrom(this, texts.copiedToClipboard);
        return;
    }
    if (value != QLatin1String("delete") || !isSavedOwn())
        return;
    AppScope *scope = AppScope::find(this);
    if (!scope)
        return;
    // The confirmed action works on its own copies of the id and the callback and does not use
    // this view.
    const QString id = m_comment.id;
    const std::function<void()> deleted = m_onDeleted;
    showAreYouSure(this, texts.deleteComment, [scope, id, deleted]() -> QCoro::Task<void> {
        auto removal = orvane(*scope).deleteComment(id);
        // If the removal throws, the lines below are skipped and the owner is not told of a
        // deletion.
        co_await removal;
        if (deleted)
            deleted();
    });
}

void CommentViewWidget::showMenu(QPoint globalPos)
{
    const AppLocalizations &texts = app::tr(this);
    QMenu menu(this);
    for (const QString &value : menuValues()) {
        QAction *action = menu.addAction(value == QLatin1String("copy") ? texts.copyAction : texts.deleteComment);
        // The action carries the value itself, so choose does not depend on the translated
        // caption.
        action->setData(value);
    }
    QPointer<CommentViewWidget> self(this);
    // exec blocks until the menu closes and returns null when it is dismissed without a choice.
    QAction *chosen = menu.exec(globalPos);
    if (chosen && self)
        self->choose(chosen->data().toString());
}

void CommentViewWidget::contextMenuEvent(QContextMenuEvent *event)
{
    showMenu(event->globalPos());
    event->accept();
}

void CommentViewWidget::mousePressEvent(QMouseEvent *event)
{
    // The press time is kept for the left button only; -1 means that no long press is being
    // measured. A press at 10000 ms released at 10450 stays a plain click, and one released at
    // 10500 opens the menu.
    m_pressedAt = event->button() == Qt::LeftButton ? nowMs() : -1;
    QWidget::mousePressEvent(event);
}

void CommentViewWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A long press opens the menu as a secondary click does.
    if (m_pressedAt >= 0 && nowMs() - m_pressedAt >= 500)
        showMenu(event->globalPosition().toPoint());
    m_pressedAt = -1;
    QWidget::mouseReleaseEvent(event);
}

// ----------------------------------------------------------- context card

namespace {

class CardFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
        // The theme is told from the strong text colour: light text means a dark background. A
        // lightness of 230 out of 255 gives dark, 30 gives light.
        const OrvaneTheme theme = orvaneTheme(OrvaneThemeColors::of(this).textStrong.lightness() > 128
                                                  ? Brightness::dark
                                                  : Brightness::light);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(colors.inputPlaque);
        p.setPen(QPen(theme.divider, 1));
        // The half-pixel inset puts the one-pixel pen on whole pixels. In a frame 100 wide the
        // left edge is centred at 0.5 and covers 0 to 1, so the line is neither blurred nor cut
        // off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

} // namespace

ContextCardWidget::ContextCardWidget(CommentView comment, std::function<void(const QString &)> onLink, QWidget *parent)
    : QWidget(parent), m_comment(std::move(comment)), m_onLink(std::move(onLink))
{
    setObjectName(QStringLiteral("contextCard"));
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 6, 10, 6);
    auto *frame = new CardFrame(this);
    outer->addWidget(frame);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(4);

    m_header = new QWidget(frame);
    m_header->setObjectName(QStringLiteral("contextCardHeader"));
    m_header->setCursor(Qt::PointingHandCursor);
    // The labels inside the header ignore mouse events, and Qt then offers them to the header, so
    // a click on the title, time or arrow reaches this filter too.
    m_header->installEventFilter(this);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("📌 Контекст"), m_header);
    title->setFont(sizedFont(title->font(), 14, QFont::DemiBold));
    setTextColor(title, colors.textStrong);
    row->addWidget(title, 1);
    auto *time = new QLabel(formatDateTime(m_comment.commentedAt.toLocalTime()), m_header);
    time->setFont(sizedFont(time->font(), 11, QFont::Light));
    setTextColor(time, colors.textTertiary);
    row->addWidget(time);
    m_arrow = new QLabel(m_header);
    // The fixed width keeps the time label in place when the arrow changes.
    m_arrow->setFixedWidth(18);
    m_arrow->setAlignment(Qt::AlignCenter);
    setTextColor(m_arrow, colors.textSecondary);
    row->addWidget(m_arrow);
    column->addWidget(m_header);

    m_body = new QScrollArea(frame);
    m_body->setObjectName(QStringLiteral("contextCardBody"));
    m_body->setWidgetResizable(true);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the scroll area must both stay transparent, or they would cover the plaque
    // that CardFrame paints.
    m_body->viewport()->setAutoFillBackground(false);
    m_body->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    setOwnStyle(m_body->viewport(), QStringLiteral("background: transparent;"));
    MarkdownTextOptions options;
    options.fontSize = 13;
    m_text = markdownText(m_body, contextCardBody(m_comment), m_onLink, options);
    m_body->setWidget(m_text);
    column->addWidget(m_body);
    // Comes last because it uses the arrow and the body; it also gives the arrow its first text.
    setExpanded(false);
}

void ContextCardWidget::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_arrow->setText(expanded ? QStringLiteral("▴") : QStringLiteral("▾"));
    m_body->setVisible(expanded);
    // The height is not kept up to date while collapsed, so each opening measures it anew.
    if (expanded)
        fitBody();
}

void ContextCardWidget::fitBody()
{
    // The body takes the text's height up to 40 % of the window. In a window 900 high the limit is
    // 360: a text of 120 gets 120, and a text of 500 gets 360 and scrolls.
    const int limit = window() ? int(window()->height() * 0.4) : 300;
    // The floor of 50 avoids measuring at a tiny width before the layout has run. A result that is
    // not positive means no height for that width is known, and the size hint is used instead.
    const int wanted = m_text->heightForWidth(std::max(50, m_body->viewport()->width()));
    m_body->setFixedHeight(std::max(0, std::min(limit, wanted > 0 ? wanted : m_text->sizeHint().height())));
}

void ContextCardWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Waits for the event loop so that the viewport has its new width before the text is measured.
    // With this as the context object, the call is dropped if the card is destroyed first.
    if (m_expanded)
        QTimer::singleShot(0, this, [this] { fitBody(); });
}

bool ContextCardWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header && event->type() == QEvent::MouseButtonRelease) {
        setExpanded(!m_expanded);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvane::app
