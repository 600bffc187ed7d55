/*
 * Rewrites regular expressions as plain text, without building a syntax tree; only the group count
 * comes from compiling the expression. The three rewriters share one way of walking: a backslash
 * and the unit after it are taken as a pair, so an escaped bracket or parenthesis is never read as
 * syntax. Two of them also track whether the walk is inside a character class.
 */
#include "ivra_highlight/src/engine/regex_util.h"

#include "ivra_highlight/src/grammar/grammar.h"
#include "support/regex/ecma_regex.h"

namespace ivra::highlight {

// Compiles the expression and reads the engine's count without matching anything. The wrapper is
// non-capturing and the empty alternative after it has no group, so neither changes the number:
// (a)(b) gives 2.
int countGroups(const QString &pattern, bool ignoreCase, const QString &grammarName)
{
    try {
        const orvane::EcmaRegex re(QStringLiteral("(?:") + pattern + QStringLiteral(")|"),
                                   ignoreCase ? QStringView(u"im") : QStringView(u"m"));
        return re.captureCount();
    } catch (const orvane::RegexError &e) {
        throw GrammarException(grammarName, QStringLiteral("invalid pattern /") + pattern + QStringLiteral("/: ") + e.message());
    }
}

QString shiftBackrefs(const QString &pattern, int shift)
{
    if (shift == 0 || !pattern.contains(QLatin1Char('\\')))
        return pattern;
    QString out;
    out.reserve(pattern.size() + 8);
    bool inClass = false;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < n) {
            const QChar d = pattern[i + 1];
            // Reads the whole run of digits as one number: with shift 3, \12 becomes \15. Inside a
            // class the pair is copied unchanged.
            if (!inClass && d >= u'1' && d <= u'9') {
                qsizetype j = i + 1;
                long long value = 0;
                while (j < n && pattern[j] >= u'0' && pattern[j] <= u'9') {
                    value = value * 10 + (pattern[j].unicode() - u'0');
                    ++j;
                }
                out += QLatin1Char('\\') + QString::number(value + shift);
                // The loop's own increment moves on to the first unit after the digits.
                i = j - 1;
                continue;
            }
            out += c;
            out += d;
            ++i;
            continue;
        }
        if (c == u'[' && !inClass)
            inClass = true;
        else if (c == u']' && inClass)
            inClass = false;
        out += c;
    }
    return out;
}

// Turns (a)(?<n>b) into (?:a)(?:b). Other groups that begin with (? are copied, and a named group
// without its closing > gives no result.
std::optional<QString> withoutCaptures(const QString &pattern)
{
    QString out;
    out.reserve(pattern.size() + 16);
    bool inClass = false;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < n) {
            const QChar d = pattern[i + 1];
            if (!inClass && ((d >= u'1' && d <= u'9') || d == u'k'))
                return std::nullopt;
            out += c;
            out += d;
            ++i;
            continue;
        }
        if (inClass) {
            if (c == u']')
                inClass = false;
            out += c;
            continue;
        }
        if (c == u'[') {
            inClass = true;
        } else if (c == u'(') {
            if (i + 1 < n && pattern[i + 1] == u'?') {
                // A named group "(?<name>" becomes "(?:"; look-behinds stay.
                if (i + 2 < n && pattern[i + 2] == u'<' && i + 3 < n && pattern[i + 3] != u'=' && pattern[i + 3] != u'!') {
                    const qsizetype close = pattern.indexOf(QLatin1Char('>'), i + 3);
                    if (close < 0)
                        return std::nullopt;
                    out += QStringLiteral("(?:");
                    i = close;
                    continue;
                }
            } else {
                out += QStringLiteral("(?:");
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Reads just one digit, so \12 becomes the text of group 1 followed by a plain 2. The text is
// escaped so that it matches literally in the resulting expression.
QString substituteBeginRefs(const QString &end, const std::function<QString(int)> &groupText)
{
    if (!end.contains(QLatin1Char('\\')))
        return end;
    QString out;
    const qsizetype n = end.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = end[i];
        if (c == u'\\' && i + 1 < n) {
            const QChar d = end[i + 1];
            if (d >= u'1' && d <= u'9') {
                out += escapeExpression(groupText(d.unicode() - u'0'));
            } else {
                out += c;
                out += d;
            }
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace ivra::highlight
