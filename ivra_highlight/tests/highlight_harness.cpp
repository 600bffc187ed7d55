/*
 * Turns highlight results into text that tests can compare, and runs the highlighter over one
 * shared registry. Both text forms walk the result line by line and segment by segment and share
 * the naming of scopes; one gives positions and quoted text for reference files, the other a
 * compact line for assertions.
 */
#include "highlight_harness.h"

#include <QStringList>

namespace ivra::highlight::test {

namespace {

QString quote(QStringView text)
{
    QString out = QStringLiteral("\"");
    // Escaping goes character by character, so an added backslash is not escaped again, and tabs
    // and carriage returns stay visible in the output.
    for (QChar c : text) {
        if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'"' || c == u'\\')
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

QString scopeText(const HighlightResult &r, int scope)
{
    // Scope 0 is unstyled text and is written as "-" without asking the scope table.
    if (scope == 0)
        return QStringLiteral("-");
    return r.scopeTable()->path(scope).join(QStringLiteral(" > "));
}

} // namespace

QString describe(const HighlightResult &result)
{
    QString out;
    for (qsizetype line = 0; line < result.lineCount(); ++line) {
        const qsizetype base = result.lineStart(line);
        // Segment positions count from the start of the whole text, so the line's start is
        // subtracted to get columns; line numbers start at 1.
        result.forEachSegment(line, [&](qsizetype s, qsizetype e, int scope) {
            out += QString::number(line + 1) + QLatin1Char(':') + QString::number(s - base) + QLatin1Char('-')
                   + QString::number(e - base) + QLatin1Char(' ') + scopeText(result, scope) + QLatin1Char(' ')
                   + quote(QStringView(result.text()).mid(s, e - s)) + QLatin1Char('\n');
        });
    }
    return out;
}

QString spans(const HighlightResult &result)
{
    QStringList parts;
    for (qsizetype line = 0; line < result.lineCount(); ++line) {
        if (line > 0)
            parts << QStringLiteral("\\n");
        result.forEachSegment(line, [&](qsizetype s, qsizetype e, int scope) {
            parts << result.text().mid(s, e - s) + QLatin1Char('=') + scopeText(result, scope);
        });
    }
    return parts.join(QLatin1Char('|'));
}

const std::shared_ptr<const LanguageRegistry> &registry()
{
    static const std::shared_ptr<const LanguageRegistry> r = std::make_shared<const LanguageRegistry>();
    return r;
}

HighlightResult highlightWith(const QString &language, const QString &code, bool dispatch)
{
    Highlighter h(registry());
    // The switch must be set before highlighting for the run to follow it.
    h.setUseDispatch(dispatch);
    const GrammarPtr g = registry()->lookup(language);
    // An unknown name throws here, before the null grammar would be dereferenced.
    if (!g)
        throw std::runtime_error("no grammar " + language.toStdString());
    return h.highlight(code, *g);
}

} // namespace ivra::highlight::test
