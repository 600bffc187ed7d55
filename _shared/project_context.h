#pragma once

// The project context digest a bot reads before it works on a task: one
// header line per task of the project, newest first, and below each header,
// as far as the budgets allow, the task's description and the latest part of
// its comment thread.
//
// Budgets: the whole digest has a budget in tokens (one token per three
// characters, rounded up) that only the bodies spend; each task has its own
// budget in characters for its body, 2000 for the newest task and 80 percent
// of the previous one for each next task, never below 300.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvane {

struct ContextComment {
    QString authorName;
    QString message;

    bool operator==(const ContextComment &) const = default;
};

struct ContextTask {
    QString id;
    QString status;
    QString title;
    QString description;
    QDateTime createdAt; // local date-time
    std::optional<QDateTime> deadline;
    std::optional<QString> authorName;
    std::optional<QString> performerName;
    QList<ContextComment> comments; // oldest first

    bool operator==(const ContextTask &) const = default;
};

inline constexpr qint64 kDefaultProjectContextTokens = 30000;
inline constexpr qint64 kFirstTaskBodyChars = 2000;
inline constexpr qint64 kMinTaskBodyChars = 300;

// Tokens of a text of that many characters: a third, rounded up.
qint64 contextTokenCost(qsizetype chars);
// The body budget in characters of the task at that position (0 = newest).
qint64 contextTaskCharBudget(int index);

// The header line of a task: "- [status] date title(id=…, автор: …,
// исполнитель: …[, до: date])".
QString contextTaskHeader(const ContextTask &task);
// The newest comments that fit into `limit` characters, oldest kept first,
// preceded by "…(<n> старых скрыто)" when older ones were left out; none when
// nothing fits.
std::optional<QString> contextThreadTail(const QList<ContextComment> &comments, qint64 limit);
// The description (when it fits whole) and the thread tail with what is left,
// joined by an empty line.
QString contextTaskBody(const ContextTask &task, qint64 limit);

// The digest of the given tasks, in their order, within the token budget.
QString buildProjectContext(const QList<ContextTask> &tasks, qint64 tokenBudget = kDefaultProjectContextTokens);

} // namespace orvane
