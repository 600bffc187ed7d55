/*
 * Builds a plain-text digest of tasks under two limits: a character limit that shrinks with a
 * task's position, and a token budget shared by the whole digest. For each task the builder makes
 * a header, then a body from the description and the newest comments. The body is added only if
 * the remaining tokens cover it, while headers are added regardless and cost nothing.
 */
#include "_shared/project_context.h"

#include <QStringList>

#include <algorithm>

namespace orvane {

namespace {

const QString kMissing = QStringLiteral("—");

QString dateOf(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid()) {
        return kMissing;
    }
    return time->toLocalTime().toString(Qt::ISODate).left(10);
}

} // namespace

qint64 contextTokenCost(qsizetype chars)
{
    return (qint64(chars) + 2) / 3;
}

qint64 contextTaskCharBudget(int index)
{
    // Integer steps give 2000, 1600, 1280, 1024 and so on; from index 9 the result stays at 300,
    // which also ends the loop early.
    qint64 budget = kFirstTaskBodyChars;
    for (int i = 0; i < index && budget > kMinTaskBodyChars; ++i) {
        budget = std::max(kMinTaskBodyChars, budget * 4 / 5);
    }
    return budget;
}

QString contextTaskHeader(const ContextTask &task)
{
    QString header = QStringLiteral("- [") + task.status + QStringLiteral("] ") + dateOf(task.createdAt)
        + QLatin1Char(' ') + task.title + QStringLiteral("(id=") + task.id + QStringLiteral(", автор: ")
        + task.authorName.value_or(kMissing) + QStringLiteral(", исполнитель: ") + task.performerName.value_or(kMissing);
    if (task.deadline) {
        header += QStringLiteral(", до: ") + dateOf(task.deadline);
    }
    header += QLatin1Char(')');
    return header;
}

std::optional<QString> contextThreadTail(const QList<ContextComment> &comments, qint64 limit)
{
    if (comments.isEmpty() || limit <= 0) {
        return std::nullopt;
    }
    QStringList entries;
    entries.reserve(comments.size());
    for (const ContextComment &c : comments) {
        entries.push_back(c.authorName + QStringLiteral(": ") + c.message);
    }
    // The newest entry must fit whole, or there is no tail at all.
    qint64 used = entries.last().size();
    if (used > limit) {
        return std::nullopt;
    }
    qsizetype first = entries.size() - 1; // the oldest kept entry
    // The extra 1 pays for the joining newline. Entries of 10, 20 and 30 characters under a limit
    // of 55 use 30, then 51; the oldest would make 62 and is hidden.
    while (first > 0 && used + entries[first - 1].size() + 1 <= limit) {
        used += entries[first - 1].size() + 1;
        --first;
    }
    const QString kept = entries.mid(first).join(QLatin1Char('\n'));
    if (first == 0) {
        return kept;
    }
    return QStringLiteral("…(") + QString::number(first) + QStringLiteral(" старых скрыто)\n") + kept;
}

QString contextTaskBody(const ContextTask &task, qint64 limit)
{
    QStringList parts;
    qint64 left = limit;
    const QString description = task.description.trimmed();
    // A description that is too long is skipped, not cut, and leaves the full limit to the
    // comments.
    if (!description.isEmpty() && description.size() <= limit) {
        parts.push_back(description);
        left -= description.size();
    }
    if (const auto tail = contextThreadTail(task.comments, left)) {
        parts.push_back(*tail);
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString buildProjectContext(const QList<ContextTask> &tasks, qint64 tokenBudget)
{
    QStringList entries;
    entries.reserve(tasks.size());
    qint64 remaining = tokenBudget;
    for (int i = 0; i < tasks.size(); ++i) {
        QString entry = contextTaskHeader(tasks[i]);
        QString body = contextTaskBody(tasks[i], contextTaskCharBudget(i));
        // The cost is taken before indentation is added. A body too dear for the remaining tokens
        // is dropped whole, yet a later, smaller one may still fit.
        const qint64 cost = contextTokenCost(body.size());
        if (!body.isEmpty() && cost <= remaining) {
            entry += QStringLiteral("\n  ") + body.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
            remaining -= cost;
        }
        entries.push_back(entry);
    }
    return entries.join(QLatin1Char('\n'));
}

} // namespace orvane
