/*
 * Copies and compares render configurations, packs an inline pattern match into a text token and
 * reads it back, and wraps components so that they sit in a line of text without text scaling. A
 * match travels as plain text from patternToken to readPatternToken, which accepts just what the
 * first one writes. The span helpers share one scheme: the component goes into a NoTextScaling,
 * and that goes into a placeholder whose alignment suits its use.
 */
#include "runemark/view/config.h"

#include <QByteArray>

namespace runemark {

QString enumText(MarkdownScope scope)
{
    // Indexed by the enum's value, so the order here must follow the declaration of MarkdownScope.
    static const char *names[] = {"content", "linkLabel", "tableCell", "heading"};
    return QStringLiteral("MarkdownScope.") + QLatin1String(names[int(scope)]);
}

RunemarkConfig RunemarkConfig::copyWith(const Changes &c) const
{
    RunemarkConfig r = *this;
    if (c.style)
        r.style = *c.style;
    if (c.blocksRenderDirectly)
        r.blocksRenderDirectly = *c.blocksRenderDirectly;
    // The field is an optional inside an optional: an empty outer one keeps the old list, while a
    // set outer one with an empty inner one clears it.
    if (c.inlineComponents)
        r.inlineComponents = *c.inlineComponents;
    if (c.scope)
        r.scope = *c.scope;
    return r;
}

bool RunemarkConfig::isSame(const RunemarkConfig &o) const
{
    // Patterns and components are shared pointers, so lists are equal only when they hold the same
    // objects in the same order; an equal pattern built anew makes the configurations differ.
    return style == o.style && scope == o.scope && blocksRenderDirectly == o.blocksRenderDirectly
        && inlinePatterns == o.inlinePatterns && inlineComponents == o.inlineComponents;
}

QString patternToken(int index, const QString &match)
{
    // Base64 keeps the colon and both marker characters out of the payload, whatever the match
    // holds. Index 0 with "@Ann" gives "0:QEFubg==" between the markers, 12 characters in all.
    return QChar(0xE012) + QString::number(index) + u':' + QString::fromLatin1(match.toUtf8().toBase64())
        + QChar(0xE013);
}

std::optional<PatternToken> readPatternToken(QStringView text, qsizetype *length)
{
    if (text.isEmpty() || text[0] != QChar(0xE012))
        return std::nullopt;
    qsizetype i = 1;
    // QChar::isDigit also accepts digits of other scripts, hence the ASCII bound.
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128)
        ++i;
    if (i == 1 || i >= text.size() || text[i] != u':')
        return std::nullopt;
    bool ok = false;
    const int index = text.mid(1, i - 1).toInt(&ok);
    // Digits alone can still fail here, when the number does not fit an int.
    if (!ok)
        return std::nullopt;
    const qsizetype close = text.indexOf(QChar(0xE013), i + 1);
    if (close < 0)
        return std::nullopt;
    const QByteArray b64 = text.mid(i + 1, close - i - 1).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Written on success only, and counts both markers, so a caller can skip the token by adding
    // it to its position.
    if (length)
        *length = close + 1;
    return PatternToken{index, QString::fromUtf8(*decoded)};
}

namespace MarkdownTextScaling {
WidgetPtr wrap(WidgetPtr component, bool ambientScaling)
{
    if (ambientScaling)
        return component;
    return std::make_shared<NoTextScaling>(std::move(component));
}

double fontSize(const BuildContext &context, double size)
{
    return context.scaledFontSize(size);
}
} // namespace MarkdownTextScaling

InlineSpanPtr scaledWidgetSpan(WidgetPtr component, PlaceholderAlignment alignment,
                               std::optional<TextBaseline> baseline)
{
    return std::make_shared<PlaceholderSpan>(std::make_shared<NoTextScaling>(std::move(component)), alignment,
                                             baseline);
}

InlineSpanPtr blockSpan(WidgetPtr component)
{
    // Copies the pointer, because the bare component is still needed as the second argument below.
    auto child = std::make_shared<ShrinkRow>(std::make_shared<NoTextScaling>(component));
    return std::make_shared<BlockWidgetSpan>(std::move(child), std::move(component), PlaceholderAlignment::Baseline,
                                             TextBaseline::Alphabetic);
}

InlineSpanPtr blockSpanOf(WidgetPtr component)
{
    auto child = std::make_shared<NoTextScaling>(component);
    auto ph = std::make_shared<BlockWidgetSpan>(std::move(child), std::move(component), PlaceholderAlignment::Bottom,
                                                TextBaseline::Alphabetic);
    return textSpan(QString(), std::nullopt, {ph});
}

InlineSpanPtr scaleInlineSpanWidgets(const InlineSpanPtr &span)
{
    if (!span)
        return span;
    if (span->isPlaceholder()) {
        const auto &p = static_cast<const PlaceholderSpan &>(*span);
        return std::make_shared<PlaceholderSpan>(std::make_shared<NoTextScaling>(p.child), p.alignment, p.baseline,
                                                 p.style);
    }
    const auto &t = static_cast<const TextSpan &>(*span);
    // A text span without children holds no component, so the same object can be shared instead of
    // rebuilt.
    if (t.children.empty())
        return span;
    InlineSpanList children;
    children.reserve(t.children.size());
    for (const auto &c : t.children)
        children.push_back(scaleInlineSpanWidgets(c));
    // The tap action stands where a toolkit keeps the span's gesture
    // recogniser, so it is carried over with the text, style and cursor.
    if (span->kind() == SpanKind::Tappable || span->kind() == SpanKind::Link) {
        const auto &tap = static_cast<const TappableTextSpan &>(*span);
        return std::make_shared<TappableTextSpan>(t.text, t.style, std::move(children), tap.onTap, tap.hoverStyle);
    }
    return std::make_shared<TextSpan>(t.text, t.style, std::move(children), t.cursor);
}

} // namespace runemark
