/*
 * Recognises known phrases in agent output with case-insensitive patterns, each built once at
 * first use. balanceError() turns a match into a message for the user, and BalanceWatch applies it
 * to a sliding window of a stream, so a phrase split between two pieces can still be found.
 */
#include "agent/runner/runner_patterns.h"

namespace orvane::agent {

const QRegularExpression &netWaitMarker()
{
    static const QRegularExpression re(
        QStringLiteral("econn|etimedout|enotfound|ehostunreach|enetdown|eai_again|socket hang up|fetch failed|failed "
                       "host lookup|nodename nor servname|network|no route|connection "
                       "(?:refused|reset|closed|error)|api error|overloaded|rate.?limit|timed.?out|timeout|превышено "
                       "время|retry|ретрай|повторн|повтор (?:попыт|через)|жд[аё]т ся|нет сети|сеть недост"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &balancePattern()
{
    static const QRegularExpression re(
        QStringLiteral("insufficient[_ ](?:funds|balance|quota)|credit (?:balance|limit)|payment required"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &contextWindowPattern()
{
    static const QRegularExpression re(
        QStringLiteral("context window|context length|maximum context|prompt is too long"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

namespace {

QString balanceMessage(const QString &quoted)
{
    return QStringLiteral("Провайдер отклонил запрос: нет баланса/квоты (") + quoted +
           QStringLiteral("). Пополните аккаунт раннера и перезапустите прогон репликой в треде.");
}

} // namespace

std::optional<QString> balanceError(const QString &text)
{
    const QRegularExpressionMatch match = balancePattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return balanceMessage(match.captured(0));
}

std::optional<QString> balanceError(const QString &text, std::optional<int> httpStatus)
{
    // The text is tried first, so the message quotes the matched words when there are some; the
    // bare status is quoted only when the text gave nothing.
    if (std::optional<QString> found = balanceError(text))
        return found;
    if (httpStatus == 402)
        return balanceMessage(QStringLiteral("HTTP 402"));
    return std::nullopt;
}

std::optional<QString> BalanceWatch::add(QStringView piece)
{
    // The matched phrase may still be in the window when the next piece comes; without this check
    // it would be reported again.
    if (m_hit)
        return std::nullopt;
    // A piece this long fills the window alone, so the older text is dropped without being joined:
    // of 1,000 characters the last 400 stay. A shorter piece pushes out only the excess, so 390
    // kept and 30 new lose the oldest 20.
    if (piece.size() >= keepChars) {
        m_text = piece.right(keepChars).toString();
    } else {
        m_text.append(piece);
        if (m_text.size() > keepChars)
            m_text.remove(0, m_text.size() - keepChars);
    }
    std::optional<QString> message = balanceError(m_text);
    if (message)
        m_hit = true;
    return message;
}

} // namespace orvane::agent
