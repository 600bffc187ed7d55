/*
 * Flattens a highlight result into styled spans, line by line, taking the format of each scoped
 * segment from CodeStyles.
 */
#include "ivra_highlight_view/src/spans.h"

namespace ivra::highlight {

QList<CodeSpan> documentSpans(const HighlightResult &result, CodeStyles &styles)
{
    QList<CodeSpan> out;
    const QString &text = result.text();
    for (qsizetype line = 0; line < result.lineCount(); ++line) {
        // A break goes before each line but the first, so three lines give two breaks and no
        // trailing one.
        if (line > 0)
            out.append(CodeSpan{QStringLiteral("\n"), std::nullopt});
        result.forEachSegment(line, [&](qsizetype start, qsizetype end, int scope) {
            CodeSpan span{text.mid(start, end - start), std::nullopt};
            // The format is copied into the span, so later growth of the CodeStyles cache does not
            // affect it.
            if (scope != 0)
                span.style = styles.of(result.scopeTable(), scope);
            out.append(std::move(span));
        });
    }
    return out;
}

} // namespace ivra::highlight
