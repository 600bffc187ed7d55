/*
 * Helpers that measure, cut and choose fonts for text, and a label that shortens its text as it
 * paints. `elideLines` cuts a string in advance for a known width, while `EllipsisLabel` cuts anew
 * at each paint and so follows its current width. The font helpers return changed copies and leave
 * the font they are given as it was.
 */
#include "app/widgets/text_utils.h"

#include "runemark/view/widget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace orvane::app {

QString elideLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // Without a usable width or line count the text is returned uncut.
    if (width <= 0 || maxLines <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    qsizetype consumed = 0;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // `consumed` is the end of the last line laid out; if it reaches the end of the text,
    // everything fitted and the original string is returned without added breaks.
    if (consumed >= text.size() || lines.isEmpty())
        return text;
    const QFontMetrics metrics(font);
    // A line broken at a word may fit the width as it is, and `elidedText` would then add no
    // ellipsis. The appended marks make the line end in one either way.
    lines.last() = metrics.elidedText(lines.last().trimmed() + QStringLiteral("…………"), Qt::ElideRight, width);
    for (QString &line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char('\n'));
}

// The label's stretch of 100 against 1 and 1 gives it nearly the whole row. Once it reaches its
// maximum width the side stretches share the rest: in a row of 800 a label limited to 400 has
// about 200 on each side. The row has no parent, so the caller must add it to a layout.
QHBoxLayout *centredRow(QLabel *label)
{
    auto *row = new QHBoxLayout;
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    row->addWidget(label, 100);
    row->addStretch(1);
    return row;
}

QFont sizedFont(const QFont &base, int pixelSize, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

const QStringList &fontSpecimens()
{
    // A character of no script of its own (the emoji, a space) takes the
    // script of the text before it, at the start the one after it: the
    // fallback is looked for per script.
    static const QStringList specimens{
        QStringLiteral("\U0001F916 \u0410\u0411\u0412\u0413\u0414\u0415\u0401\u0416\u0417\u0418\u0419"
                       "\u041A\u041B\u041C\u041D\u041E\u041F\u0420\u0421\u0422\u0423\u0424\u0425\u0426"
                       "\u0427\u0428\u0429\u042A\u042B\u042C\u042D\u042E\u042F"),
        QStringLiteral("\u0430\u0431\u0432\u0433\u0434\u0435\u0451\u0436\u0437\u0438\u0439\u043A\u043B"
                       "\u043C\u043D\u043E\u043F\u0440\u0441\u0442\u0443\u0444\u0445\u0446\u0447\u0448"
                       "\u0449\u044A\u044B\u044C\u044D\u044E\u044F"),
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ \U0001F916"),
        QStringLiteral("abcdefghijklmnopqrstuvwxyz"),
        QStringLiteral("0123456789 .,:;!?()-\u2014\u2026@#%&+/"),
    };
    return specimens;
}

void warmUpFont(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    // The extra pixels leave a margin around the text and keep the image from being empty when the
    // text is; a painter cannot start on an image without size.
    QImage scratch(metrics.horizontalAdvance(text) + 8, metrics.height() + 4, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The glyphs drawn are cached by the font's engine for whatever it
    // draws on next, the window among them.
    painter.drawText(QPointF(4, metrics.ascent() + 2), text);
}

QFont monospaced(QFont base)
{
    // The fonts are ensured before the family name is looked up, because the static below keeps
    // the first answer for the rest of the run.
    runemark::ensureRendererFonts();
    static const QString bundled = runemark::resolveFontFamily(QStringLiteral("packages/runemark/JetBrainsMono"));
    base.setFamilies({bundled, QStringLiteral("monospace")});
    base.setStyleHint(QFont::Monospace);
    return base;
}

QFont monospaceFont(int pixelSize)
{
    QFont font;
    font.setPixelSize(pixelSize);
    return monospaced(font);
}

EllipsisLabel::EllipsisLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setMinimumWidth(40);
    // With the Ignored policy a layout disregards the width of the text, so a long one cannot
    // widen the window; the minimum of 40 keeps the label from vanishing.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The base class would ask for the full width of an unwrapped text, so just its height is used.
QSize EllipsisLabel::minimumSizeHint() const
{
    return {minimumWidth(), QLabel::minimumSizeHint().height()};
}

// The base class does not paint here, so the text is drawn as plain text and any markup in it
// would show as written.
void EllipsisLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

} // namespace orvane::app
