#pragma once

// Texts of an agent's output that the runner recognises.

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace orvane::agent {

// Output saying that the agent waits on the network or retries.
const QRegularExpression &netWaitMarker();
// An exhausted balance or quota.
const QRegularExpression &balancePattern();
// A session that ran out of context.
const QRegularExpression &contextWindowPattern();

// The message for a balance or quota refusal found in `text`, or nothing.
std::optional<QString> balanceError(const QString &text);
// The same for an error the tool reported in its own events: its text, and
// the HTTP status the provider answered with when the tool gives it (402
// Payment Required is a refusal whatever the text says).
std::optional<QString> balanceError(const QString &text, std::optional<int> httpStatus);

// The last 400 characters of a stream of standard error, examined after each
// piece until the first balance refusal is found.
class BalanceWatch {
public:
    static constexpr qsizetype keepChars = 400;
    // The refusal message the first time one is found, else nothing.
    std::optional<QString> add(QStringView piece);
    bool hit() const { return m_hit; }

private:
    QString m_text;
    bool m_hit = false;
};

} // namespace orvane::agent
