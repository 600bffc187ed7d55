/*
 * Scans a text from its start for the one formula that can still be open at its end, and writes it
 * out closed. completeOpenMath steps over inline code, escaped characters and finished formulas;
 * the first opener without a closer ends the scan and goes to open(), which trims a half-typed
 * tail and builds the replacement. Dollar formulas come out with backslash delimiters, so the
 * completion may differ from the text it stands for.
 */
#include "runemark/streaming/math_completion.h"

#include "runemark/plusparse/scanner.h"

namespace runemark {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The body without a "\begin{"/"\end{" whose name is unfinished at the end,
// then without a command name (or lone backslash) at the very end.
QStringView withoutPartialTail(QStringView body)
{
    // A "\begin{" or "\end{" after the last "}" has no closing brace yet. Without a "}" the search
    // starts at 0.
    const qsizetype from = body.lastIndexOf(u'}') + 1;
    qsizetype env = body.indexOf(u"\\begin{", from);
    const qsizetype end = body.indexOf(u"\\end{", from);
    if (env < 0 || (end >= 0 && end < env))
        env = end;
    if (env >= 0)
        body = body.first(env);
    const qsizetype slash = body.lastIndexOf(u'\\');
    if (slash >= 0) {
        bool letters = true;
        for (QChar c : body.sliced(slash + 1))
            letters = letters && isAsciiLetter(c);
        // "x + \alp" becomes "x + ". A finished name such as "\alpha" is dropped too until a
        // character that is not a letter follows it, since it could still grow.
        if (letters)
            body = body.first(slash);
    }
    return body;
}

std::optional<MathCompletion> open(QStringView text, qsizetype cut, qsizetype bodyStart, QStringView opener,
                                   QStringView closer)
{
    const QStringView body = withoutPartialTail(text.sliced(bodyStart));
    if (isBlank(body))
        return std::nullopt;
    QString completion;
    completion.reserve(opener.size() + body.size() + 1 + closer.size());
    // For "x \(a+\al" the cut is 2 and the completion "\(a+ \)". The space keeps the closer apart
    // from whatever ends the body.
    completion.append(opener).append(body).append(u' ').append(closer);
    return MathCompletion{completion, cut};
}

} // namespace

std::optional<MathCompletion> completeOpenMath(const QString &input, bool dollarMath)
{
    const QStringView text(input);
    const qsizetype n = text.size();
    qsizetype p = 0;
    while (p < n) {
        const QChar c = text[p];
        if (c == u'`') {
            const qsizetype close = text.indexOf(u'`', p + 1);
            if (close < 0)
                return std::nullopt;
            p = close + 1;
            continue;
        }
        if (c == u'\\' && p + 1 < n) {
            const QChar next = text[p + 1];
            if (next == u'(' || next == u'[') {
                const QStringView opener = next == u'(' ? QStringView(u"\\(") : QStringView(u"\\[");
                const QStringView closer = next == u'(' ? QStringView(u"\\)") : QStringView(u"\\]");
                const qsizetype close = text.indexOf(closer, p + 2);
                if (close < 0)
                    return open(text, p, p + 2, opener, closer);
                p = close + 2;
            } else {
                // The escaped character is skipped with its backslash, so "\$" and "\`" open
                // nothing, and after a double backslash "(" is plain text.
                p += 2;
            }
            continue;
        }
        if (dollarMath && c == u'$') {
            if (p + 1 < n && text[p + 1] == u'$') {
                const qsizetype close = text.indexOf(u"$$", p + 2);
                if (close < 0)
                    return open(text, p, p + 2, u"\\[", u"\\]");
                p = close + 2;
                continue;
            }
            // A dollar before a digit is taken for a price and passed over as plain text. A dollar
            // at the very end goes on, but its empty body yields nothing.
            if (!(p + 1 < n && text[p + 1] >= u'0' && text[p + 1] <= u'9')) {
                qsizetype q = p + 1;
                while (true) {
                    q = text.indexOf(u'$', q);
                    if (q < 0)
                        return open(text, p, p + 1, u"\\(", u"\\)");
                    // An escaped dollar inside the formula does not close it. q is at least p + 1,
                    // so there is always a character before it.
                    if (text[q - 1] != u'\\')
                        break;
                    ++q;
                }
                p = q + 1;
                continue;
            }
        }
        ++p;
    }
    return std::nullopt;
}

} // namespace runemark
