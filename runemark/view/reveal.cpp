/*
 * Measures span trees in reveal characters and cuts them down to a given number of these. Counting
 * and cutting share countSpan, so a limit equal to the full count keeps the whole list. The
 * cutting walk moves one cursor through the list in text order: what ends within the limit is
 * handed on as the same span object, and the span the limit falls in is built again, shortened.
 * Spoken text is gathered by a separate walk that knows no limit.
 */
#include "runemark/view/reveal.h"

#include "runemark/view/document_renderer.h"

namespace runemark {

namespace {

// The revealable test comes first, so such a span counts its source even if it would pass as text
// too. Text counts in UTF-16 units, its own plus its children's: "ab" with one component as child
// is 3.
qsizetype countSpan(const InlineSpanPtr &span)
{
    if (const auto *revealable = dynamic_cast<const RevealableSpan *>(span.get()))
        return countRevealCharacters(revealable->source);
    if (span->isText()) {
        const auto *text = static_cast<const TextSpan *>(span.get());
        qsizetype n = text->text.size();
        for (const auto &child : text->children)
            n += countSpan(child);
        return n;
    }
    return 1;
}

// The cursor is the number of reveal characters before the current span. It goes by reference, so
// a nested list continues where its parent's own text ended.
struct Walk {
    const QColor &colour;
    const std::function<double(qsizetype)> &progressOf;
    qsizetype limit;

    InlineSpanList spans(const InlineSpanList &list, qsizetype &cursor) const
    {
        InlineSpanList out;
        const qsizetype shown = std::max<qsizetype>(limit, 0);
        for (const auto &span : list) {
            // With limit 5 and the texts "abc" and "defg", the first is kept whole and moves the
            // cursor to 3; the second would end at 7, so text() keeps "de" of it.
            if (cursor >= limit)
                break;
            const qsizetype count = countSpan(span);
            if (cursor + count <= shown) {
                out.push_back(span);
                cursor += count;
                continue;
            }
            if (const auto *revealable = dynamic_cast<const RevealableSpan *>(span.get())) {
                // The inner walk stops at the limit, so it works on a copy of the cursor; the
                // outer one moves by the full count and the next sibling finds the limit passed.
                qsizetype inner = cursor;
                out.push_back(revealable->rebuild([&](const InlineSpanList &source) { return spans(source, inner); }));
                cursor += count;
                continue;
            }
            if (span->isText()) {
                if (auto cut = text(static_cast<const TextSpan &>(*span), cursor))
                    out.push_back(std::move(cut));
                continue;
            }
            out.push_back(span);
            cursor += 1;
        }
        return out;
    }

    // The kept part of a text span's own text, then its children's walk.
    InlineSpanPtr text(const TextSpan &span, qsizetype &cursor) const
    {
        const bool tappable = span.kind() == SpanKind::Tappable || span.kind() == SpanKind::Link;
        const auto *tap = tappable ? static_cast<const TappableTextSpan *>(&span) : nullptr;
        const MouseCursor pointer = tap && tap->onTap ? MouseCursor::Click : MouseCursor::Defer;
        QString kept;
        if (!span.text.isEmpty() && cursor < limit)
            kept = span.text.left(limit - cursor);
        // Moves by the full length even when the text was cut, which keeps the children of a cut
        // text from being visited.
        cursor += span.text.size();
        if (span.kind() == SpanKind::Code) {
            // Inline code draws its box around its own text: the kept part
            // stays its text.
            const auto &code = static_cast<const CodeTextSpan &>(span);
            if (kept.isEmpty())
                return nullptr;
            return std::make_shared<CodeTextSpan>(kept, code.style.value_or(TextStyle{}), code.codeStyle);
        }
        InlineSpanList children;
        // The kept text becomes the first child, without a style because the rebuilt parent
        // carries it. The pointer shape goes along, as the parent's own text is now empty.
        if (!kept.isEmpty())
            children.push_back(std::make_shared<TextSpan>(kept, std::nullopt, InlineSpanList{}, pointer));
        if (cursor < limit) {
            InlineSpanList inner = spans(span.children, cursor);
            children.insert(children.end(), inner.begin(), inner.end());
        }
        if (children.empty())
            return nullptr;
        // The kind must survive the cut: collectInlineTapRuns finds links and tappable spans by
        // it.
        switch (span.kind()) {
        case SpanKind::Link: {
            const auto &link = static_cast<const LinkTextSpan &>(span);
            return std::make_shared<LinkTextSpan>(link.url, link.linkStyle, link.style, std::move(children), link.onTap,
                                                  link.hoverStyle);
        }
        case SpanKind::Tappable:
            return std::make_shared<TappableTextSpan>(QString(), span.style, std::move(children), tap->onTap,
                                                      tap->hoverStyle);
        default:
            return std::make_shared<TextSpan>(QString(), span.style, std::move(children), span.cursor);
        }
    }
};

void collectSpoken(const InlineSpan &span, QString &out)
{
    if (!span.isText())
        return;
    const auto &text = static_cast<const TextSpan &>(span);
    out += text.text;
    for (const auto &child : text.children)
        collectSpoken(*child, out);
}

} // namespace

qsizetype countRevealCharacters(const InlineSpanList &spans)
{
    qsizetype n = 0;
    for (const auto &span : spans)
        n += countSpan(span);
    return n;
}

InlineSpanList applyReveal(const QColor &colour, const std::function<double(qsizetype)> &progressOf, qsizetype limit,
                           const InlineSpanList &spans)
{
    qsizetype cursor = 0;
    return Walk{colour, progressOf, limit}.spans(spans, cursor);
}

QString spokenText(const InlineSpanList &spans)
{
    QString out;
    for (const auto &span : spans)
        collectSpoken(*span, out);
    return out;
}

} // namespace runemark
