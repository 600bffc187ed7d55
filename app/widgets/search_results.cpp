/*
 * Builds the parts of a task search: the input row, a card for each hit and the list that holds
 * the cards. A card cuts its matched text into plain and highlighted pieces once, when it is
 * constructed, and each paint joins them again into one string with bold ranges. The list is
 * filled from the hits in its constructor and has no way to change them, so new results need a new
 * list. A click on a card goes through its connection to the `onOpen` callback with that card's
 * hit.
 */
#include "app/widgets/search_results.h"

#include "app/l10n/app_localizations.h"
#include "app/theme/theme.h"
#include "app/widgets/icons.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace orvane::app {

// Positions count UTF-16 units of the text after the line feeds are replaced. With a text of 200,
// a query of 5 and the match at 100, `s` is 100, `e` 105, `from` 40 and `to` 195: the result is
// "…", 60 characters, the match, 90 characters and "…".
QList<SnippetSpan> snippetSpans(const QString &rawText, const QString &query)
{
    QString text = rawText;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // An empty query would be found at position 0, so it is turned into "no match" before the
    // search and the text comes back as one plain span.
    const qsizetype s = query.isEmpty() ? -1 : text.indexOf(query, 0, Qt::CaseInsensitive);
    if (s < 0)
        return {SnippetSpan{text, false}};
    const qsizetype e = s + query.size();
    const qsizetype n = text.size();
    const qsizetype from = s > 60 ? s - 60 : 0;
    const qsizetype to = e + 90 < n ? e + 90 : n;
    QList<SnippetSpan> spans;
    if (from > 0)
        spans << SnippetSpan{QStringLiteral("…"), false};
    if (s > from)
        spans << SnippetSpan{text.mid(from, s - from), false};
    // The piece is taken from the text and not from the query, so it keeps the text's own case:
    // the query "fix" in "Fix it" gives "Fix".
    spans << SnippetSpan{text.mid(s, e - s), true};
    if (to > e)
        spans << SnippetSpan{text.mid(e, to - e), false};
    if (to < n)
        spans << SnippetSpan{QStringLiteral("…"), false};
    return spans;
}

// The three widgets belong to `parent`; the row only positions them, and the returned pointers own
// nothing. Colours and texts are read once here, so a later change of theme or language does not
// reach a box already built.
SearchBox addSearchBox(QHBoxLayout *row, QWidget *parent, const QString &name)
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *icon = new QLabel(parent);
    icon->setPixmap(iconPixmap(IconKind::search, colors.textSecondary, 18, false, parent->devicePixelRatioF()));
    row->addWidget(icon);
    SearchBox box;
    box.field = new QLineEdit(parent);
    box.field->setObjectName(name + QStringLiteral("Field"));
    box.field->setPlaceholderText(app::tr(parent).searchHint);
    box.field->setAccessibleName(app::tr(parent).searchHint);
    box.field->setFrame(false);
    box.field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                                 .arg(cssColor(colors.textStrong)));
    row->addWidget(box.field, 1);
    box.clear = new QPushButton(parent);
    box.clear->setObjectName(name + QStringLiteral("Clear"));
    box.clear->setFlat(true);
    box.clear->setCursor(Qt::PointingHandCursor);
    box.clear->setIcon(makeIcon(IconKind::close, colors.textSecondary, 16));
    box.clear->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    box.clear->setToolTip(app::tr(parent).clearSearch);
    box.clear->setAccessibleName(app::tr(parent).clearSearch);
    // The field starts empty and has sent no `textChanged` yet, so the button must be hidden by
    // hand. Later the signal decides; a text of spaces alone keeps it hidden.
    box.clear->hide();
    row->addWidget(box.clear);
    QLineEdit *field = box.field;
    QPushButton *clear = box.clear;
    // The field is the sender and the button the context, so the connection ends when either is
    // destroyed and the captured pointers are not used after that.
    QObject::connect(field, &QLineEdit::textChanged, clear,
                     [field, clear] { clear->setVisible(!field->text().trimmed().isEmpty()); });
    QObject::connect(field, &QLineEdit::returnPressed, field, [field] { field->clearFocus(); });
    // Clearing the field sends `textChanged`, which hides this button again.
    QObject::connect(clear, &QPushButton::clicked, field, &QLineEdit::clear);
    return box;
}

// The hit is copied into the card, so the card does not depend on the caller's list. The snippet
// is computed here because neither the hit nor the query changes afterwards.
SearchHitCard::SearchHitCard(const TaskSearchHit &hit, const QString &query, QWidget *parent)
    : QPushButton(parent), m_hit(hit), m_snippet(snippetSpans(hit.matched, query))
{
    // Read as the card shows it: the key, the title, the matched text.
    setAccessibleName(QStringLiteral("%1-%2 %3").arg(hit.projectKey).arg(hit.projectOrder).arg(hit.title));
    setAccessibleDescription(hit.matched);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 8px; }"
                                 "QPushButton:hover { background: %1; }")
                      .arg(cssColor(themeOf(parent).hover)));
}

QSize SearchHitCard::sizeHint() const
{
    // The title line from 6 to 26, the snippet's two lines from 28, and a
    // margin below them as above the title: nothing is clipped.
    const int snippetLine = QFontMetrics(sizedFont(font(), 12)).lineSpacing();
    // A line spacing of 15 gives 28 + 30 + 6 = 64; at 12 or less the minimum of 58 applies.
    return {320, std::max(58, 28 + 2 * snippetLine + 6)};
}

void SearchHitCard::paintEvent(QPaintEvent *event)
{
    // The button has no text of its own, so the base class paints just the style sheet's
    // background, including the hover colour. It has to run first, or it would cover the text
    // drawn below.
    QPushButton::paintEvent(event);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    QPainter p(this);
    const int left = 8, w = width() - 16;
    const QFont keyFont = sizedFont(font(), 13, QFont::Bold);
    const QFont titleFont = sizedFont(font(), 13);
    const QString key = m_hit.projectKey + QLatin1Char('-') + QString::number(m_hit.projectOrder) + QStringLiteral(": ");
    p.setFont(keyFont);
    p.setPen(accentColor());
    // Key and title have different fonts and are drawn separately: the measured key width is where
    // the title starts, and the title is elided to what remains of the line.
    const int keyWidth = QFontMetrics(keyFont).horizontalAdvance(key);
    p.drawText(QRect(left, 6, w, 20), Qt::AlignLeft | Qt::AlignVCenter, key);
    p.setFont(titleFont);
    p.setPen(colors.textStrong);
    p.drawText(QRect(left + keyWidth, 6, w - keyWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(m_hit.title, Qt::ElideRight, w - keyWidth));
    // The snippet: two lines at most, the match bold in the strong colour.
    QString plain;
    QList<QTextLayout::FormatRange> formats;
    for (const SnippetSpan &span : m_snippet) {
        if (span.match) {
            QTextLayout::FormatRange range;
            // The range starts where the joined text ends so far, so this must run before the span
            // is appended. After "…" and 60 characters the match starts at 61.
            range.start = int(plain.size());
            range.length = int(span.text.size());
            range.format.setFontWeight(QFont::Bold);
            range.format.setForeground(colors.textStrong);
            formats << range;
        }
        plain += span.text;
    }
    const QFont snippetFont = sizedFont(font(), 12);
    QTextLayout layout(plain, snippetFont);
    layout.setFormats(formats);
    layout.beginLayout();
    qreal y = 28;
    // Text beyond the second line gets no line in the layout and so is not drawn.
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width must be set before the height is read, since it decides where the line breaks.
        // Line positions are relative to the layout's origin, which `draw` puts at 28; hence the
        // subtraction.
        line.setLineWidth(w);
        line.setPosition(QPointF(0, y - 28));
        y += line.height();
    }
    layout.endLayout();
    // This pen colours the text outside the ranges; the match has its own foreground in its
    // format.
    p.setPen(colors.textSecondary);
    p.setClipRect(QRect(left, 28, w, int(y - 28)));
    layout.draw(&p, QPointF(left, 28));
}

SearchResultsList::SearchResultsList(const std::vector<TaskSearchHit> &hits, const QString &query,
                                     std::function<void(const TaskSearchHit &)> onOpen, QWidget *parent,
                                     bool shrinkWrap)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (hits.empty()) {
        auto *empty = new QLabel(app::tr(parent).nothingFound, this);
        empty->setObjectName(QStringLiteral("nothingFound"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setFont(sizedFont(empty->font(), 13));
        setTextColor(empty, OrvaneThemeColors::of(parent).textFaint);
        outer->addWidget(empty);
        return;
    }
    // The column has no parent yet: the outer layout or the scroll area below takes it over. The
    // cards start as children of this widget and move to the column when they are added to its
    // layout.
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const TaskSearchHit &hit : hits) {
        auto *card = new SearchHitCard(hit, query, this);
        // The lambda holds its own copies of the callback and the hit, so the caller's vector may
        // be gone by the time of a click. An empty callback makes the click do nothing.
        connect(card, &QPushButton::clicked, this, [onOpen, hit] {
            if (onOpen)
                onOpen(hit);
        });
        column->addWidget(card);
    }
    // Without a scroll area the widget asks for the height of all its cards, which suits a place
    // that scrolls or grows by itself.
    if (shrinkWrap) {
        outer->addWidget(list);
        return;
    }
    // The stretch takes the spare height, so a few cards stay together at the top instead of
    // spreading over the viewport.
    column->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    outer->addWidget(scroll);
}

} // namespace orvane::app
