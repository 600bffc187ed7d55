#pragma once

// The texts of a bot run and the rules they rest on: the progress comment,
// the stop link, the final answer, the waiting messages of a task, the
// workspace section, file names of copied attachments and the checked task
// key that names run folders and branches.

#include "_shared/model.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>

namespace orvane::agent {

struct RepoCandidate;

// "⏳ Готовлю ответ… (HH:MM)" in local time.
QString pulse(const QDateTime &time);
// pulse, then the stop link line when `link` is not empty, then the output
// tail in a "~~~" fence when `tail` is not empty.
QString pulseTick(const QDateTime &time, const QString &tail, const QString &link);
// base + "/cmd/run-stop?task=" + key.
QString stopLink(const QString &baseUrl, const QString &key);

// Nothing when the agent already answered in the thread, else the trimmed
// text unless it is empty.
std::optional<QString> finalReply(const QString &text, bool alreadyAnswered);

inline const QString kEmptyAnswerWarning = QStringLiteral(
    "⚠ Прогон завершился без ответа: модель вернула пустой текст. Проверьте выбор модели и провайдера в "
    "настройках бота (часть моделей работает только в вебе) и повторите сообщение.");
inline const QString kOwnerStopText = QStringLiteral("⏹ Прогон остановлен владельцем");
inline const QString kSendIntoSessionPrefix =
    QStringLiteral("Новое сообщение в чате задачи (ответь в треке через add_comment, как обычно):\n\n");

// The owner's comments since the bot's latest one (its context cards and
// progress comments passed over: they answer nobody), newest first (comments
// are given newest first).
QList<CommentView> messagesSinceLastAnswer(const QList<CommentView> &comments, const QString &bot,
                                           const QString &owner);
// "<author>: <text>" per message, joined with blank lines: the queued
// messages attributed to the oldest comment of the same text, else the
// owner's comments since the bot's latest.
QString renderNewMessages(const std::optional<QStringList> &queued, const QList<CommentView> &comments,
                          const QString &bot, const QString &owner);

// The workspace text of a workdir that is not itself a git repository.
QString workspaceSection(const QString &workdir, const QList<RepoCandidate> &catalog, const QString &runDir,
                         const QString &branch);
// The workspace text of a prepared worktree.
QString worktreeWorkspace(const QString &workingDir, const QString &branch);

// What the prompt is made of, besides the daemon's charter and rules.
struct PromptParts {
    QString charter;
    std::optional<QString> rules;
    QString key;
    QString title;
    QString description;
    std::optional<QString> card;
    QString neighbours;
    QString messages;
    QStringList attachmentLines;
    QString workspace;
    bool assignee = false;
};
QString buildPrompt(const PromptParts &parts);

// The first line of a message.
QString firstLine(const QString &text);

// The key of a task when its project key passes the project-key rule and its
// number is a positive integer; such a key in lower case is a safe folder
// and branch name (letters, digits and one hyphen).
std::optional<QString> checkedTaskKey(const QString &projectKey, std::optional<qint64> number);
std::optional<QString> checkedTaskKey(const QString &key);

// An attachment's file name as a base name: the last segment after any "/"
// or "\", with control characters removed; "." , ".." and empty names
// become "attachment".
QString attachmentBaseName(const QString &name);
// The name itself when free, else stem + " (n)" + ending with n from 2; the
// chosen name joins `used`.
QString deduplicateName(std::set<QString> &used, const QString &name);
// "<n> Б", "<n.n> КБ" or "<n.n> МБ".
QString humanSize(qint64 bytes);

} // namespace orvane::agent
