#include "_shared/utils.h"

#include "_shared/model.h"

#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace orvane {

namespace {

const QChar kAt = QLatin1Char('@');

// Lower-cases one code point at a time, so the result has the length of the
// input and offsets stay valid (full case mapping may change the length).
QString lowerKeepingLength(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t lowered = QChar::toLower(QChar::surrogateToUcs4(c, text[i + 1]));
            if (QChar::requiresSurrogates(lowered)) {
                out.append(QChar(QChar::highSurrogate(lowered)));
                out.append(QChar(QChar::lowSurrogate(lowered)));
            } else {
                out.append(c);
                out.append(text[i + 1]);
            }
            ++i;
        } else {
            const char32_t lowered = QChar::toLower(char32_t(c.unicode()));
            out.append(QChar::requiresSurrogates(lowered) ? c : QChar(char16_t(lowered)));
        }
    }
    return out;
}

// Whether text[pos, pos + lowerName.size()) equals the already lower-cased
// name, case-insensitively.
bool matchesAt(const QString &text, qsizetype pos, const QString &lowerName)
{
    if (pos + lowerName.size() > text.size())
        return false;
    return lowerKeepingLength(text.mid(pos, lowerName.size())) == lowerName;
}

bool endsWord(const QString &text, qsizetype end)
{
    return end >= text.size() || !isMentionWordChar(text[end]);
}

bool startsMention(const QString &text, qsizetype at)
{
    return at == 0 || !isMentionWordChar(text[at - 1]);
}

QString linkTarget(const QString &memberId)
{
    return trackerWebBaseUrl() + QStringLiteral("/user/") + memberId;
}

} // namespace

bool isMentionWordChar(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')
        return true;
    // а-я U+0430..U+044F, А-Я U+0410..U+042F, ё U+0451, Ё U+0401
    return (u >= 0x0410 && u <= 0x044F) || u == 0x0451 || u == 0x0401;
}

bool mentionsMember(const QString &text, const QString &name)
{
    const QString lowerName = lowerKeepingLength(name.trimmed());
    if (lowerName.isEmpty())
        return false;
    for (qsizetype p = text.indexOf(kAt); p >= 0; p = text.indexOf(kAt, p + 1)) {
        if (!matchesAt(text, p + 1, lowerName) || !startsMention(text, p))
            continue;
        if (endsWord(text, p + 1 + lowerName.size()))
            return true;
    }
    return false;
}

bool mentionsMemberLink(const QString &text, const QString &memberId)
{
    return text.contains(linkTarget(memberId) + QLatin1Char(')'));
}

QList<TextSpan> memberLinkSpans(const QString &text)
{
    const QRegularExpression pattern(QStringLiteral("\\[[^\\]]*\\]\\(") + QRegularExpression::escape(trackerWebBaseUrl())
                                         + QStringLiteral("/user/[^)\\s]+\\)"),
                                     QRegularExpression::UseUnicodePropertiesOption);
    QList<TextSpan> spans;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        spans.push_back(TextSpan{m.capturedStart(), m.capturedEnd()});
    }
    return spans;
}

namespace {

struct Candidate {
    QString lower;
    qsizetype length;
};

QList<TextSpan> spansOfSortedNames(const QString &text, const QList<Candidate> &names)
{
    QList<TextSpan> spans;
    if (names.isEmpty())
        return spans;
    qsizetype p = text.indexOf(kAt);
    while (p >= 0) {
        qsizetype next = p + 1;
        if (startsMention(text, p)) {
            for (const Candidate &n : names) {
                const qsizetype end = p + 1 + n.length;
                if (matchesAt(text, p + 1, n.lower) && endsWord(text, end)) {
                    spans.push_back(TextSpan{p, end});
                    next = end;
                    break;
                }
            }
        }
        p = text.indexOf(kAt, next);
    }
    return spans;
}

QList<Candidate> sortedCandidates(const QStringList &names)
{
    QList<Candidate> out;
    for (const QString &name : names) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty())
            out.push_back(Candidate{lowerKeepingLength(trimmed), trimmed.size()});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate &a, const Candidate &b) { return a.length > b.length; });
    return out;
}

} // namespace

QList<TextSpan> mentionSpans(const QString &text, const QStringList &names)
{
    return spansOfSortedNames(text, sortedCandidates(names));
}

QString upgradeMemberMentions(const QString &text, const QList<MentionMember> &members)
{
    if (!text.contains(kAt))
        return text;
    QList<MentionMember> known;
    for (const MentionMember &m : members) {
        const QString trimmed = m.name.trimmed();
        if (!trimmed.isEmpty())
            known.push_back(MentionMember{m.id, trimmed});
    }
    std::stable_sort(known.begin(), known.end(),
                     [](const MentionMember &a, const MentionMember &b) { return a.name.size() > b.name.size(); });
    if (known.isEmpty())
        return text;
    QStringList names;
    for (const MentionMember &m : known)
        names.push_back(m.name);
    const QList<TextSpan> mentions = mentionSpans(text, names);
    if (mentions.isEmpty())
        return text;
    QHash<QString, QString> idByName;
    for (const MentionMember &m : known)
        idByName.insert(lowerKeepingLength(m.name), m.id);
    const QList<TextSpan> links = memberLinkSpans(text);

    QString out;
    out.reserve(text.size() + mentions.size() * 48);
    out.append(QStringView(text).left(mentions.first().start));
    for (qsizetype i = 0; i < mentions.size(); ++i) {
        const TextSpan &span = mentions[i];
        const QString typed = text.mid(span.start + 1, span.end - span.start - 1);
        const auto id = idByName.constFind(lowerKeepingLength(typed));
        const bool insideLink = std::any_of(links.begin(), links.end(), [&](const TextSpan &link) {
            return link.start <= span.start && link.end >= span.end;
        });
        if (id == idByName.constEnd() || insideLink) {
            out.append(QStringView(text).mid(span.start, span.end - span.start));
        } else {
            QString label = typed;
            label.remove(QLatin1Char('['));
            label.remove(QLatin1Char(']'));
            out += QStringLiteral("[@") + label + QStringLiteral("](") + linkTarget(*id) + QLatin1Char(')');
        }
        const qsizetype nextStart = i + 1 < mentions.size() ? mentions[i + 1].start : text.size();
        out.append(QStringView(text).mid(span.end, nextStart - span.end));
    }
    return out;
}

std::optional<QString> mentionToken(const QString &text, qsizetype cursor)
{
    const qsizetype end = std::clamp<qsizetype>(cursor, 0, text.size());
    const QStringView prefix = QStringView(text).left(end);
    const qsizetype at = prefix.lastIndexOf(kAt);
    if (at < 0)
        return std::nullopt;
    const QStringView token = prefix.mid(at + 1);
    if (token.contains(QLatin1Char('\n')) || token.startsWith(QLatin1Char(' ')))
        return std::nullopt;
    if (at > 0 && isMentionWordChar(prefix[at - 1]))
        return std::nullopt;
    return token.toString();
}

bool hasProjectKeyAlphabet(const QString &key)
{
    if (key.isEmpty())
        return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    });
}

bool isValidProjectKey(const QString &key)
{
    return hasProjectKeyAlphabet(key) && key.size() >= kProjectKeyMinLength && key.size() <= kProjectKeyMaxLength;
}

QString likeContainsPattern(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    out.append(QLatin1Char('%'));
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out.append(QLatin1Char('\\'));
        out.append(c);
    }
    out.append(QLatin1Char('%'));
    return out;
}

QString generateRandomString()
{
    static const QString alphabet =
        QStringLiteral("AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz1234567890");
    QRandomGenerator generator(QRandomGenerator::global()->generate());
    QString out;
    out.reserve(10);
    for (int i = 0; i < 10; ++i)
        out.append(alphabet[qsizetype(generator.bounded(quint32(alphabet.size())))]);
    return out;
}

} // namespace orvane
