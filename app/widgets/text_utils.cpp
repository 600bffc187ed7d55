#include "app/widgets/text_utils.h"

#include "runemark/view/widget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace orvane::app {

QString elideLines(const QString &text, const QFont &font, int width, int maxLines)
{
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
    if (consumed >= text.size() || lines.isEmpty())
        return text;
    const QFontMetrics metrics(font);
    lines.last() = metrics.elidedText(lines.last().trimmed() + QStringLiteral("…………"), Qt::ElideRight, width);
    for (QString &line : lines)
        line = line.trimmed();
    return lines.join(QLatin1Char('\n'));
}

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

QFont monospaced(QFont base)
{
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
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize EllipsisLabel::minimumSizeHint() const
{
    return {minimumWidth(), QLabel::minimumSizeHint().height()};
}

void EllipsisLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

} // namespace orvane::app
