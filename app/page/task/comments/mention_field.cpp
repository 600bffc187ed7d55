// The mention field of the comment composer.

#include "app/page/task/comments/mention_field.h"

#include "app/l10n/app_localizations.h"
#include "app/theme/theme.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// Colours the mentions in the composer's text, and runs the list of members that can complete the
// one being typed. Each text or cursor change goes to sync, which reports new text, derives the
// query at the cursor and has showSuggestions rebuild the rows when the query differs. Key presses
// in the input and clicks on rows arrive in eventFilter, which moves the highlight, submits, or
// calls insert; the inserted text then passes through sync again. The query, the highlighted index
// and the key of the rows last built are the shared state, and whoever changes what a row shows
// must clear that key or change it.
class MentionHighlighter final : public QSyntaxHighlighter {
public:
    MentionHighlighter(QTextDocument *document, QStringList names) : QSyntaxHighlighter(document), names(std::move(names))
    {
    }
    QStringList names;

protected:
    // Qt calls this for one block at a time, so the spans are relative to the block, as setFormat
    // expects. It takes a length and not an end: a span from 3 to 8 is passed as 3 and 5.
    void highlightBlock(const QString &text) override
    {
        if (names.isEmpty() || !text.contains(u'@'))
            return;
        QTextCharFormat accent;
        accent.setForeground(accentColor());
        for (const TextSpan &span : mentionSpans(text, names))
            setFormat(int(span.start), int(span.end - span.start), accent);
    }
};

// The box of the suggestions: the card colour, 12-point corners and a
// hairline border.
class SuggestionBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OrvaneTheme theme = orvaneTheme(OrvaneThemeColors::of(this).textStrong.lightness() > 128
                                                  ? Brightness::dark
                                                  : Brightness::light);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(theme.card);
        p.setPen(QPen(theme.divider, 1));
        // Inset by half the pen's width, so the whole hairline lies inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

} // namespace

// A highlighter made for a document becomes that document's child, so the document deletes it and
// this class must not. The controller must not be used after the document is gone.
MentionController::MentionController(QTextDocument *document, QStringList names)
    : m_highlighter(new MentionHighlighter(document, std::move(names)))
{
}

MentionController::~MentionController() = default;

const QStringList &MentionController::names() const
{
    // The cast holds because the constructor is the only place that sets m_highlighter, and it
    // creates a MentionHighlighter.
    return static_cast<MentionHighlighter *>(m_highlighter)->names;
}

void MentionController::setNames(const QStringList &names)
{
    auto *h = static_cast<MentionHighlighter *>(m_highlighter);
    if (h->names == names)
        return;
    h->names = names;
    ++m_repaints;
    // By itself the highlighter only revisits blocks that were edited, so a new list needs a pass
    // over the whole text.
    h->rehighlight();
}

// A name of spaces only counts as blank and gives the e-mail, but a name that is used is returned
// untrimmed.
QString MentionField::memberName(const OrvaneUser &member)
{
    return member.name && !member.name->trimmed().isEmpty() ? *member.name : member.email;
}

MentionField::MentionField(QString initialText, std::function<void(const QString &)> onChange,
                           std::function<void(const QString &)> onSubmit, QList<OrvaneUser> members, bool autofocus,
                           QWidget *parent)
    : QWidget(parent), m_onChange(std::move(onChange)), m_onSubmit(std::move(onSubmit)), m_members(std::move(members)),
      m_input(new QPlainTextEdit(this)), m_box(new SuggestionBox(this)), m_scroll(new QScrollArea(m_box)),
      m_rows(nullptr), m_lastText(initialText)
{
    setObjectName(QStringLiteral("mentionField"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_box->setObjectName(QStringLiteral("mentionSuggestions"));
    auto *boxLayout = new QVBoxLayout(m_box);
    // The 6 above and 6 below are the 12 that showSuggestions takes off the maximum height, so
    // change them together.
    boxLayout->setContentsMargins(1, 6, 1, 6);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(m_scroll);
    list->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_scroll->setWidget(list);
    boxLayout->addWidget(m_scroll);
    m_box->hide();
    column->addWidget(m_box);

    m_input->setObjectName(QStringLiteral("mentionInput"));
    m_input->setFrameShape(QFrame::NoFrame);
    m_input->setPlaceholderText(app::tr(parent).addCommentHint);
    m_input->setAccessibleName(app::tr(parent).addCommentHint);
    // Tab moves on to the next widget instead of typing a tab character.
    m_input->setTabChangesFocus(true);
    m_input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_input->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    m_input->setFont(sizedFont(m_input->font(), 14));
    QStringList names;
    for (const OrvaneUser &m : m_members)
        names << memberName(m);
    m_controller = std::make_unique<MentionController>(m_input->document(), names);
    m_input->setPlainText(initialText);
    m_input->moveCursor(QTextCursor::End);
    m_input->installEventFilter(this);
    column->addWidget(m_input);
    fitInput();
    // Connected only after the initial text is in place, so building the field does not call
    // onChange.
    connect(m_input, &QPlainTextEdit::textChanged, this, [this] {
        fitInput();
        sync();
    });
    connect(m_input, &QPlainTextEdit::cursorPositionChanged, this, &MentionField::sync);
    if (autofocus)
        m_input->setFocus(Qt::OtherFocusReason);
}

MentionField::~MentionField() = default;

void MentionField::setMembers(const QList<OrvaneUser> &members)
{
    m_members = members;
    QStringList names;
    for (const OrvaneUser &m : m_members)
        names << memberName(m);
    m_controller->setNames(names);
    // The key holds ids but no names. Without this reset, a renamed member would keep the old name
    // in an open list.
    m_shownKey.clear();
    showSuggestions();
}

QList<MentionMember> MentionField::memberPairs() const
{
    QList<MentionMember> pairs;
    for (const OrvaneUser &m : m_members)
        pairs.push_back({m.id, memberName(m)});
    return pairs;
}

QList<OrvaneUser> MentionField::suggestions() const
{
    QList<OrvaneUser> out;
    if (!m_query)
        return out;
    // Ignores case and matches only the start of the name: "an" finds "Anna" and "andrew" but not
    // "Joanna". An empty query matches every member, in the order of the member list.
    const QString q = m_query->toLower();
    for (const OrvaneUser &m : m_members)
        if (memberName(m).toLower().startsWith(q))
            out << m;
    return out;
}

void MentionField::fitInput()
{
    const QFontMetrics metrics(m_input->font());
    // Lines as laid out (wrapped lines count), at least one.
    int lines = 0;
    // A block that has not been laid out yet reports no lines and is counted as one.
    for (QTextBlock block = m_input->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::max(1, lines);
    // With a line spacing of 17, a margin of 4 and no frame, two lines want 34 + 8 + 6 = 48. Eight
    // lines want 150, so the height stops at 132 and the scroll bar is allowed.
    const int wanted = lines * metrics.lineSpacing() + 2 * int(m_input->document()->documentMargin()) +
                       2 * m_input->frameWidth() + 6;
    const int height = std::min(kMaxInputHeight, wanted);
    m_input->setVerticalScrollBarPolicy(wanted > kMaxInputHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Runs on each text change, so an unchanged height is left alone to spare a new layout.
    if (m_input->height() != height || m_input->minimumHeight() != height)
        m_input->setFixedHeight(height);
}

void MentionField::sync()
{
    const QString text = m_input->toPlainText();
    // Cursor moves lead here as well, and Qt emits textChanged for formatting too, so only a real
    // difference in the text is reported.
    if (text != m_lastText) {
        // Stored before the callback, so that a nested sync does not report the same text twice.
        m_lastText = text;
        if (m_onChange)
            m_onChange(text);
    }
    const QTextCursor cursor = m_input->textCursor();
    // While text is selected there is no single place to complete, so the list closes.
    const std::optional<QString> query =
        cursor.hasSelection() ? std::nullopt : mentionToken(text, cursor.position());
    // An unchanged query keeps the highlighted row; a new one starts again at the first match.
    if (query != m_query) {
        m_query = query;
        m_highlighted = 0;
        m_shownKey.clear();
        showSuggestions();
    }
}

void MentionField::showSuggestions()
{
    const QList<OrvaneUser> matches = suggestions();
    if (matches.isEmpty()) {
        m_box->hide();
        return;
    }
    // Identifies what the rows show: the second of two members highlighted gives "1|u1|u2". If the
    // key is the same and the box is visible, the rows are kept.
    QString key = QString::number(m_highlighted);
    for (const OrvaneUser &m : matches)
        key += u'|' + m.id;
    if (key == m_shownKey && m_box->isVisible())
        return;
    m_shownKey = key;
    // Deletion waits for the event loop, because the row being replaced may be the one whose click
    // is still being handled.
    for (QWidget *row : m_rowWidgets)
        row->deleteLater();
    m_rowWidgets.clear();
    const OrvaneTheme theme = orvaneTheme(OrvaneThemeColors::of(this).textStrong.lightness() > 128 ? Brightness::dark
                                                                                                     : Brightness::light);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    int height = 0;
    for (int i = 0; i < matches.size(); ++i) {
        auto *row = new QWidget(m_scroll->widget());
        row->setObjectName(QStringLiteral("mentionRow"));
        row->setAccessibleName(memberName(matches[i]));
        row->setProperty("memberId", matches[i].id);
        row->setCursor(Qt::PointingHandCursor);
        row->setAutoFillBackground(i == m_highlighted);
        if (i == m_highlighted) {
            QPalette p = row->palette();
            p.setColor(QPalette::Window, theme.highlight);
            row->setPalette(p);
        }
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 6, 10, 6);
        // Members with an owner get the robot mark. The others keep an empty label of the same
        // width so that the names line up.
        auto *robot = new QLabel(matches[i].ownerId ? QStringLiteral("🤖") : QString(), row);
        robot->setFixedWidth(22);
        layout->addWidget(robot);
        auto *name = new QLabel(memberName(matches[i]), row);
        setTextColor(name, colors.textStrong);
        layout->addWidget(name, 1);
        row->installEventFilter(this);
        m_rows->addWidget(row);
        m_rowWidgets << row;
        height += row->sizeHint().height();
    }
    // Leaves room for the box's own margins: ten rows of 28 would need 280 and are cut to 180 - 12
    // = 168, while four rows get their full 112.
    m_scroll->setFixedHeight(std::min(kMaxSuggestionsHeight - 12, height));
    m_box->show();
    if (m_highlighted < m_rowWidgets.size())
        m_scroll->ensureWidgetVisible(m_rowWidgets[m_highlighted], 0, int(m_scroll->height() * 0.1));
}

void MentionField::insert(const OrvaneUser &member)
{
    const QString name = memberName(member);
    const QString q = m_query.value_or(QString());
    QTextCursor cursor = m_input->textCursor();
    const int position = cursor.position();
    const QString text = m_input->toPlainText();
    // Finds the "@" by counting back over the query. In "hi @an" with the cursor at 6, 6 - 2 - 1 =
    // 3. If no "@" stands there, the query does not fit the text and nothing is changed.
    const int at = position - int(q.size()) - 1;
    if (at < 0 || at >= text.size() || text[at] != u'@')
        return;
    // Replaces "@" + query by "@" + name + " " as one edit.
    cursor.setPosition(at);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("@") + name + QStringLiteral(" "));
    // Places the cursor behind the added space; the 2 counts the "@" and that space. For "Anna"
    // inserted at 3 this is 3 + 4 + 2 = 9.
    cursor.setPosition(at + int(name.size()) + 2);
    m_input->setTextCursor(cursor);
    // Harmless if the input's signals have already led there, since sync acts only on differences.
    sync();
}

bool MentionField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Repeats from a held key are left to the input, so holding Return neither submits again
        // nor picks another member.
        if (key->isAutoRepeat())
            return QWidget::eventFilter(watched, event);
        const QList<OrvaneUser> matches = suggestions();
        // Open suggestions take precedence over submitting. Typed mentions become member links
        // only in the submitted text; the input and onChange keep the plain form.
        if (key->key() == Qt::Key_Return && !(key->modifiers() & Qt::ShiftModifier)) {
            // setMembers can shorten the list without moving the highlight, so the index is
            // clamped to the last match.
            if (!matches.isEmpty())
                insert(matches[std::clamp(m_highlighted, 0, int(matches.size()) - 1)]);
            else if (m_onSubmit)
                m_onSubmit(upgradeMemberMentions(m_input->toPlainText(), memberPairs()));
            return true;
        }
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && !matches.isEmpty()) {
            const int n = int(matches.size());
            // Adding n keeps the sum from going negative, as % would keep the sign. With three
            // matches, Up from 0 gives (0 - 1 + 3) % 3 = 2, and Down from 2 gives 6 % 3 = 0.
            m_highlighted = (m_highlighted + (key->key() == Qt::Key_Down ? 1 : -1) + n) % n;
            showSuggestions();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (auto *row = qobject_cast<QWidget *>(watched); row && m_rowWidgets.contains(row)) {
            // The member is looked up by id among the current suggestions, so a row that no longer
            // matches inserts nothing.
            const QString id = row->property("memberId").toString();
            for (const OrvaneUser &m : suggestions())
                if (m.id == id) {
                    insert(m);
                    // Returns the focus to the input so that typing can go on after a click.
                    m_input->setFocus();
                    return true;
                }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvane::app
