/*
 * Makes text spans and turns span trees back into strings: their plain text, the length of that
 * text, and a printable form. The walks are recursive and depth first, with a span's own text
 * before its children and a placeholder as a leaf. Nothing is kept between calls.
 */
#include "runemark/view/spans.h"

#include "runemark/view/widget.h"

#include <QStringList>

namespace runemark {

InlineSpanPtr textSpan(QString text, std::optional<TextStyle> style, InlineSpanList children)
{
    return std::make_shared<TextSpan>(std::move(text), std::move(style), std::move(children));
}

static void appendPlain(const InlineSpan &span, QString &out)
{
    if (span.isPlaceholder()) {
        out += QChar(QChar::ObjectReplacementCharacter);
        return;
    }
    // Whatever is not a placeholder is a TextSpan or derived from it, which is what makes this
    // unchecked cast valid. A new SpanKind therefore has to stand on the right side of Placeholder
    // in the enum.
    const auto &t = static_cast<const TextSpan &>(span);
    out += t.text;
    for (const auto &c : t.children)
        appendPlain(*c, out);
}

QString plainText(const InlineSpan &span)
{
    QString out;
    appendPlain(span, out);
    return out;
}

// Counts without building the string, and has to stay in step with appendPlain so that offsets fit
// the plain text. A span "ab" with a placeholder and a text child "c" gives 2 + 1 + 1 = 4.
qsizetype plainLength(const InlineSpan &span)
{
    if (span.isPlaceholder())
        return 1;
    const auto &t = static_cast<const TextSpan &>(span);
    qsizetype n = t.text.size();
    for (const auto &c : t.children)
        n += plainLength(*c);
    return n;
}


static QString alignmentText(PlaceholderAlignment a)
{
    switch (a) {
    case PlaceholderAlignment::Baseline:
        return QStringLiteral("baseline");
    case PlaceholderAlignment::Bottom:
        return QStringLiteral("bottom");
    case PlaceholderAlignment::Middle:
        return QStringLiteral("middle");
    }
    return {};
}

QString dumpSpan(const InlineSpan &span)
{
    QStringList parts;
    // Placeholders return from this branch, so the switch below meets text kinds alone.
    if (span.isPlaceholder()) {
        const auto &p = static_cast<const PlaceholderSpan &>(span);
        parts << (span.kind() == SpanKind::BlockWidget ? QStringLiteral("(blockph") : QStringLiteral("(ph"))
              << alignmentText(p.alignment)
              << (p.baseline ? (*p.baseline == TextBaseline::Alphabetic ? QStringLiteral("alphabetic")
                                                                          : QStringLiteral("ideographic"))
                             : QStringLiteral("-"));
        if (p.style)
            parts << p.style->describe();
        parts << describeWidget(p.child);
        return parts.join(u' ') + u')';
    }
    const auto &t = static_cast<const TextSpan &>(span);
    switch (span.kind()) {
    case SpanKind::Text:
        parts << QStringLiteral("(t") << quotedText(t.text);
        break;
    case SpanKind::Tappable:
        parts << QStringLiteral("(tap") << quotedText(t.text);
        break;
    case SpanKind::Link:
        parts << QStringLiteral("(link") << quotedText(static_cast<const LinkTextSpan &>(span).url);
        // An empty text leaves no mark, so what follows the url may already be the style.
        if (!t.text.isEmpty())
            parts << quotedText(t.text);
        break;
    case SpanKind::Code:
        parts << QStringLiteral("(code") << quotedText(t.text);
        break;
    default:
        break;
    }
    if (t.style)
        parts << t.style->describe();
    // LinkTextSpan derives from TappableTextSpan, so one cast serves both kinds.
    if (span.kind() == SpanKind::Tappable || span.kind() == SpanKind::Link) {
        const auto &tap = static_cast<const TappableTextSpan &>(span);
        parts << (tap.onTap ? QStringLiteral("tap") : QStringLiteral("notap"))
              << QStringLiteral("hover") + tap.hoverStyle.describe();
        if (span.kind() == SpanKind::Link)
            parts << static_cast<const LinkTextSpan &>(span).linkStyle.describe();
    }
    if (span.kind() == SpanKind::Code)
        parts << static_cast<const CodeTextSpan &>(span).codeStyle.describe();
    // Tappable, link and code spans are constructed with Defer, so this mark can appear on plain
    // text spans alone.
    if (t.cursor == MouseCursor::Click)
        parts << QStringLiteral("click");
    for (const auto &c : t.children)
        parts << dumpSpan(*c);
    return parts.join(u' ') + u')';
}

QString dumpSpans(const InlineSpanList &spans)
{
    QStringList parts;
    for (const auto &s : spans)
        parts << dumpSpan(*s);
    return parts.join(u' ');
}

} // namespace runemark
