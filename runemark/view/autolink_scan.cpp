// The renderer's own scan for links in plain text: finds candidates cheaply
// and hands them to the autolink parser.

#include "runemark/view/builders.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/inline_components.h"

namespace runemark {

namespace {

// Plain ASCII ranges: QChar's own letter test would also take é or the letters of other scripts,
// which end a run here.
bool isAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
bool isLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
// The characters of a bare email's local part; spans also steps over ordinary words in runs of
// these.
bool isRunChar(QChar c)
{
    const char16_t u = c.unicode();
    return isAlnum(c) || u == '+' || u == '-' || u == '.' || u == '_';
}
// Ends a bare URL. Apart from the opening angle bracket no punctuation is in the set, so a comma
// after a URL is still part of the candidate and is left for the parser to split off.
bool isStop(QChar c)
{
    const char16_t u = c.unicode();
    return u == '<' || (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A)
           || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}
// Only the text is lowered, so literal must be given in lower case. The length test comes first
// and keeps the reads below length.
bool matchesIgnoringCase(QStringView text, qsizetype index, qsizetype length, QLatin1StringView literal)
{
    if (index + literal.size() > length)
        return false;
    for (qsizetype i = 0; i < literal.size(); ++i)
        if (text[index + i].toLower().unicode() != char16_t(literal[i].unicode()))
            return false;
    return true;
}
qsizetype runEnd(QStringView text, qsizetype from, qsizetype length, bool (*accept)(QChar))
{
    while (from < length && accept(text[from]))
        ++from;
    return from;
}
bool isAlnumOrDash(QChar c) { return isAlnum(c) || c == u'-'; }
bool isDomainChar(QChar c) { return isAlnum(c) || c == u'-' || c == u'.' || c == u'_'; }
bool isAngleLocal(QChar c)
{
    return isAlnum(c) || QStringView(u"!#$%&'*+-./=?^_`{|}~").contains(c);
}
bool isAngleDomainChar(QChar c) { return isAlnum(c) || c == u'-' || c == u'.'; }

} // namespace

namespace AutolinkScan {

bool mayHoldLink(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == ':' || u == '<' || u == '@')
            return true;
        if ((u == 'w' || u == 'W') && matchesIgnoringCase(text, i, text.size(), QLatin1StringView("www.")))
            return true;
    }
    return false;
}

qsizetype urlRunEnd(QStringView text, qsizetype from, qsizetype length)
{
    while (from < length && !isStop(text[from]))
        ++from;
    return from;
}

qsizetype matchBareEmail(QStringView text, qsizetype pos, qsizetype length)
{
    const qsizetype at = runEnd(text, pos, length, isRunChar);
    if (at == pos || at >= length || text[at] != u'@' || at + 1 >= length || !isAlnum(text[at + 1]))
        return -1;
    const qsizetype first = at + 1;
    const qsizetype domainEnd = runEnd(text, first + 1, length, isDomainChar);
    for (qsizetype i = domainEnd - 2; i > first; --i) {
        if (text[i] == u'.' && isAlnumOrDash(text[i + 1]))
            return runEnd(text, i + 1, length, isAlnumOrDash);
    }
    return -1;
}

qsizetype matchBare(QStringView text, qsizetype pos, qsizetype length)
{
    if (isLetter(text[pos])) {
        const qsizetype i = runEnd(text, pos + 1, length, [](QChar c) {
            return isAlnum(c) || c == u'+' || c == u'-' || c == u'.';
        });
        if (i + 2 < length && text.mid(i, 3) == u"://") {
            const qsizetype end = urlRunEnd(text, i + 3, length);
            if (end > i + 3)
                return end;
        }
    }
    // These schemes come without "//" and so need a test of their own. The number must equal the
    // length of its prefix, because the body is read from pos + skip.
    for (const auto &[prefix, skip] : {std::pair{QLatin1StringView("mailto:"), 7}, std::pair{QLatin1StringView("xmpp:"), 5}}) {
        if (matchesIgnoringCase(text, pos, length, prefix)) {
            const qsizetype end = urlRunEnd(text, pos + skip, length);
            if (end > pos + skip)
                return end;
        }
    }
    if (pos + 3 < length && matchesIgnoringCase(text, pos, length, QLatin1StringView("www."))) {
        const qsizetype end = urlRunEnd(text, pos + 4, length);
        if (end > pos + 4)
            return end;
    }
    return matchBareEmail(text, pos, length);
}

// Expects the opening angle bracket at pos and returns the index just past the closing one, or -1.
// A space, a control character or a second opening bracket before the close rules the match out.
qsizetype matchAngleScheme(QStringView text, qsizetype pos, qsizetype length)
{
    qsizetype i = pos + 1;
    if (i >= length || !isLetter(text[i]))
        return -1;
    const qsizetype schemeEnd = runEnd(text, i + 1, length, [](QChar c) {
        return isAlnum(c) || c == u'+' || c == u'-' || c == u'.';
    });
    const qsizetype schemeLength = schemeEnd - i;
    // The scheme has 2 to 32 characters, its first letter included: between the brackets "ab:c"
    // passes and "a:b" does not.
    if (schemeLength < 2 || schemeLength > 32 || schemeEnd >= length || text[schemeEnd] != u':')
        return -1;
    for (i = schemeEnd + 1; i < length; ++i) {
        if (text[i] == u'>')
            return i + 1;
        if (text[i].unicode() <= 0x20 || text[i] == u'<')
            return -1;
    }
    return -1;
}

// Checks the labels only and asks for no dot, so "localhost" passes here although matchBareEmail
// would refuse it.
bool isAngleDomain(QStringView text, qsizetype start, qsizetype end)
{
    if (start >= end)
        return false;
    qsizetype labelStart = start;
    // Runs one step past the last character, so the final label is closed like those in front of a
    // dot. The test n < 1 comes first because an empty label, as in "a..b", has no first or last
    // character to look at.
    for (qsizetype i = start; i <= end; ++i) {
        if (i == end || text[i] == u'.') {
            const qsizetype n = i - labelStart;
            if (n < 1 || n > 63 || !isAlnum(text[labelStart]) || !isAlnum(text[i - 1]))
                return false;
            labelStart = i + 1;
        }
    }
    return true;
}

qsizetype matchAngleEmail(QStringView text, qsizetype pos, qsizetype length)
{
    const qsizetype at = runEnd(text, pos + 1, length, isAngleLocal);
    if (at == pos + 1 || at >= length || text[at] != u'@')
        return -1;
    const qsizetype end = runEnd(text, at + 1, length, isAngleDomainChar);
    if (end >= length || text[end] != u'>' || !isAngleDomain(text, at + 1, end))
        return -1;
    return end + 1;
}

// Walks the text once, tries a match only where a link may begin, and lets the autolink parser
// decide on the candidate. pos is where the scan stands and emitMark is the first character not
// yet put out. A refused candidate or a skipped run moves pos alone, so its text joins the next
// plain span.
InlineSpanList spans(const BuildContext &context, const QString &text, const RunemarkConfig &config)
{
    const qsizetype length = text.size();
    InlineSpanList out;
    bool linked = false;
    qsizetype pos = 0, emitMark = 0;
    // Gives up the whole run and not one character, so a long word is not tried again from each of
    // its letters.
    const auto skipRun = [&] { pos = std::max(pos + 1, runEnd(text, pos, length, isRunChar)); };
    while (pos < length) {
        const QChar c = text[pos];
        qsizetype end = -1;
        bool angle = false;
        if (c == u'<') {
            end = matchAngleScheme(text, pos, length);
            if (end < 0)
                end = matchAngleEmail(text, pos, length);
            if (end < 0) {
                ++pos;
                continue;
            }
            angle = true;
        } else if (!isRunChar(c)) {
            ++pos;
            continue;
        } else if (pos > 0 && (isAlnum(text[pos - 1]) || QStringView(u"+-./@_").contains(text[pos - 1]))) {
            skipRun();
            continue;
        } else {
            end = matchBare(text, pos, length);
            if (end < 0) {
                skipRun();
                continue;
            }
        }
        const QString candidate = text.mid(pos, end - pos);
        const auto link = angle ? autolink::parseAngle(candidate) : autolink::parseBare(candidate);
        if (!link) {
            pos = end;
            continue;
        }
        if (emitMark < pos)
            out.push_back(textSpan(text.mid(emitMark, pos - emitMark), config.style));
        out.push_back(buildLinkSpan(context, config, link->label, link->url, {}, false));
        linked = true;
        pos = end;
        emitMark = end - link->trailing.size();
    }
    // out is still empty here, since plain text is pushed only in front of a link.
    if (!linked)
        return {textSpan(text, config.style)};
    if (emitMark < length)
        out.push_back(textSpan(text.mid(emitMark), config.style));
    return out;
}

} // namespace AutolinkScan

InlineSpanList autolinkSpans(const BuildContext &context, const QString &text, const RunemarkConfig &config)
{
    // Empty text gives an empty list, not a list with one empty span.
    if (text.isEmpty())
        return {};
    // In other scopes, such as LinkLabel, the text stays plain, so a link's label does not get a
    // second link inside it.
    const bool linkScope = config.scope == MarkdownScope::Content || config.scope == MarkdownScope::TableCell
                           || config.scope == MarkdownScope::Heading;
    if (linkScope && AutolinkScan::mayHoldLink(text))
        return AutolinkScan::spans(context, text, config);
    return {textSpan(text, config.style)};
}

} // namespace runemark
