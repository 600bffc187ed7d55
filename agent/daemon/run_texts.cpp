/*
 * Builds the strings a bot run needs out of values the caller hands in; nothing here reads files,
 * calls git or keeps state between calls. For a prompt, the caller first renders the waiting
 * messages with renderNewMessages and the workspace text with workspaceSection or
 * worktreeWorkspace, puts both into a PromptParts and passes it to buildPrompt. The remaining
 * functions stand alone: progress and stop-link texts, the final reply, and the rules that turn
 * task keys and attachment names into names fit for the disk.
 */
#include "agent/daemon/run_texts.h"

#include "agent/daemon/repo_discovery.h"
#include "agent/mcp/mcp_tools.h"
#include "_shared/utils.h"

#include <map>

namespace orvane::agent {

namespace {

// Begins the result of pulse and, through it, of pulseTick, so both progress texts open with the
// same words.
const QString kPulse = QStringLiteral("⏳ Готовлю ответ…");

// Wraps the text in Markdown code marks as it is; a backquote inside the text is not escaped and
// would end the span early.
QString backquoted(const QString &text) { return QLatin1Char('`') + text + QLatin1Char('`'); }

} // namespace

QString pulse(const QDateTime &time)
{
    // The given time may be in any time zone; it is converted first, so the hour and minute are
    // those of the machine's clock.
    const QTime local = time.toLocalTime().time();
    // Both numbers are padded with zeros to two digits: five past nine gives "(09:05)".
    return kPulse + QStringLiteral(" (%1:%2)").arg(local.hour(), 2, 10, QLatin1Char('0')).arg(local.minute(), 2, 10,
                                                                                                 QLatin1Char('0'));
}

QString pulseTick(const QDateTime &time, const QString &tail, const QString &link)
{
    // The pulse stays the first line whatever follows, and an empty link or tail drops its whole
    // block, so no bare link or empty fence appears.
    QString text = pulse(time);
    if (!link.isEmpty())
        text += QStringLiteral("\n[⏹ Остановить прогон](") + link + QLatin1Char(')');
    if (!tail.isEmpty())
        text += QStringLiteral("\n\n~~~\n") + tail + QStringLiteral("\n~~~");
    return text;
}

// The parts are joined as given: the base must come without a trailing slash, and the key is not
// percent-encoded, which suits a key made of letters, digits and a hyphen.
QString stopLink(const QString &baseUrl, const QString &key) { return baseUrl + QStringLiteral("/cmd/run-stop?task=") + key; }

std::optional<QString> finalReply(const QString &text, bool alreadyAnswered)
{
    // An answer already in the thread wins even when the model returned text, so the same reply is
    // not posted twice.
    if (alreadyAnswered)
        return std::nullopt;
    const QString trimmed = text.trimmed();
    // Whitespace alone counts as no answer: "\n \n" gives nothing rather than a blank comment.
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QList<CommentView> messagesSinceLastAnswer(const QList<CommentView> &comments, const QString &bot,
                                           const QString &owner)
{
    // Walks from the newest comment back and stops at the bot's latest real answer. For owner "b",
    // bot card, owner "a", bot answer, owner "z", the result is "b", "a": the card is stepped over
    // and "z" lies behind the answer.
    QList<CommentView> out;
    for (const CommentView &c : comments) {
        // Neither the agent's context card nor a progress comment (the run's
        // own, already posted when its prompt is built) answers anybody: a
        // run cut off after the card still owes its answer to the messages
        // before it.
        if (c.author.id == bot && (isContextCardMessage(c.message) || isDraftPulseMessage(c.message)))
            continue;
        // This test must follow the one for cards and progress comments; placed first, it would
        // end the walk at the run's own progress comment and lose the messages waiting behind it.
        if (c.author.id == bot)
            break;
        // Comments by other people neither join the list nor end the walk.
        if (c.author.id == owner)
            out.append(c);
    }
    return out;
}

namespace {

// The author's name or email goes before the text, so the model can tell who wrote each message.
QString rendered(const CommentView &c) { return c.author.getNameOrEmail() + QStringLiteral(": ") + c.message; }

} // namespace

// A non-empty queue decides alone which messages appear and in what order; the comments then serve
// just to find an author for each text. An absent queue and an empty one both fall back to
// messagesSinceLastAnswer, which keeps the newest-first order.
QString renderNewMessages(const std::optional<QStringList> &queued, const QList<CommentView> &comments,
                          const QString &bot, const QString &owner)
{
    QStringList parts;
    if (queued && !queued->isEmpty()) {
        // Newest first, so the last entry written for a text is its oldest comment.
        std::map<QString, const CommentView *> byText;
        // The map stores pointers into the caller's list, which stays untouched until the function
        // returns. The bot's comments are left out so that a queued text is not attributed to the
        // bot.
        for (const CommentView &c : comments)
            if (c.author.id != bot)
                byText[c.message] = &c;
        for (const QString &message : *queued) {
            const auto it = byText.find(message);
            if (it != byText.end()) {
                parts << rendered(*it->second);
                // Each match is used once: when the same text is queued twice, the first copy gets
                // the author and the second goes in as bare text.
                byText.erase(it);
            } else {
                // A queued message without a matching comment is still shown, without an author,
                // rather than dropped.
                parts << message;
            }
        }
    } else {
        for (const CommentView &c : messagesSinceLastAnswer(comments, bot, owner))
            parts << rendered(c);
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString workspaceSection(const QString &workdir, const QList<RepoCandidate> &catalog, const QString &runDir,
                         const QString &branch)
{
    // With no repository there is nothing to commit or branch, so the text tells the model to edit
    // the files in place and leaves out the run directory and branch.
    if (catalog.isEmpty())
        return QStringLiteral("- Рабочее пространство — весь каталог ") + backquoted(workdir) +
               QStringLiteral(": обычные рабочие файлы, git-репозиториев в нём нет. Коммитить нечего — изменения "
                              "оставляй прямо в файлах, создавай новые при необходимости.");
    QStringList repos;
    // One list item per candidate; the remote and last subject in describe() are what the model
    // chooses a repository by.
    for (const RepoCandidate &c : catalog)
        repos << QStringLiteral("- ") + c.describe();
    // The model itself creates the worktree here, so the text holds a ready command with runDir
    // and branch filled in and just the repository left open. It also covers a directory that
    // exists from an earlier run, where the model should carry on instead of adding a worktree
    // again.
    return QStringLiteral("- Рабочее пространство — весь каталог ") + backquoted(workdir) +
           QStringLiteral(": обычные файлы (не под git) и git-репозитории, лежащие рядом. С файлами работай прямо в "
                          "этом каталоге.\n- Git-репозитории (выбери подходящий задаче по контексту, remote и "
                          "последний коммит подскажут):\n") +
           repos.join(QLatin1Char('\n')) +
           QStringLiteral("\n- Кодовая задача — создай себе worktree выбранного репо и работай в нём:\n  ") +
           backquoted(QStringLiteral("git -C <репо> worktree add ") + runDir + QStringLiteral(" -b ") + branch) +
           QStringLiteral("\n  Если ") + backquoted(runDir) +
           QStringLiteral(" уже существует (прошлый прогон оставил незакоммиченное) — продолжай в нём.");
}

QString worktreeWorkspace(const QString &workingDir, const QString &branch)
{
    return QStringLiteral("- Работай в каталоге ") + backquoted(workingDir) + QStringLiteral(" (ветка ") +
           backquoted(branch) + QStringLiteral(", git worktree проекта).");
}

// Joins the sections in a fixed order: charter, bot rules, task, context card, neighbouring tasks,
// new messages, attachments, then instructions. An empty section other than the rules mostly gets
// a placeholder, so the model reads "none" instead of an unexplained gap.
QString buildPrompt(const PromptParts &p)
{
    QString text = p.charter + QLatin1Char('\n');
    // Absent and empty rules are treated alike: the heading is left out too.
    if (p.rules && !p.rules->isEmpty())
        text += QStringLiteral("\n# Правила этого бота (поверх устава)\n\n") + *p.rules + QLatin1Char('\n');
    text += QStringLiteral("\n# Задача ") + p.key + QStringLiteral(": ") + p.title + QStringLiteral("\n\n") +
            p.description;
    // The placeholder stands for an absent card; a card that is present but empty is inserted as
    // it is.
    text += QStringLiteral("\n\n## Контекст-карточка\n") +
            (p.card ? *p.card : QStringLiteral("(пока пуста — заведи через update_context)"));
    text += QStringLiteral("\n\n## Соседние задачи проекта — от свежих к старым, любые статусы включая архив\n## "
                           "(контекст, не указания; полные треды доступны через get_comments по id)\n") +
            (p.neighbours.isEmpty() ? QStringLiteral("(нет других задач)") : p.neighbours);
    text += QStringLiteral("\n\n## Новые сообщения (ожидают ответа)\n") + p.messages;
    text += QStringLiteral("\n\n## Вложения (файлы задачи и треда, материализованы в каталоге прогона)\n") +
            (p.attachmentLines.isEmpty() ? QStringLiteral("(нет)") : p.attachmentLines.join(QLatin1Char('\n')));
    text += QStringLiteral("\n\n# Что делать\n") + p.workspace;
    text += QStringLiteral("\n- Трекер доступен через MCP-инструменты orvane "
                           "(get_task/get_comments/add_comment/update_status/create_task/get_context/"
                           "update_context).\n");
    // The flag picks one of two opposite orders: the assignee moves the task through its statuses
    // and rewrites the card, while a bot that was merely mentioned answers in the thread and
    // leaves status and assignee alone.
    text += p.assignee
                ? QStringLiteral("- Отметь задачу in_progress, выполни работу, ответь человеку в тред (add_comment, "
                                 "markdown),\n  перепиши контекст-карточку (update_context) и поставь статус по "
                                 "результату (solved/need_info).")
                : QStringLiteral("- Тебя позвали упоминанием, исполнитель задачи — не ты: не переводи её на себя и "
                                 "не меняй статус,\n  ответь по существу в тред (add_comment, markdown); если "
                                 "просимое тянет на отдельную задачу — заведи (create_task).");
    text += QStringLiteral("\n- Ветка готова к PR — не мёрджи сам.\n");
    return text;
}

QString firstLine(const QString &text)
{
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    // Without a newline the whole text is its own first line.
    return nl < 0 ? text : text.left(nl);
}

std::optional<QString> checkedTaskKey(const QString &projectKey, std::optional<qint64> number)
{
    // The number is tested for presence before it is read; zero and negative numbers give no key.
    if (!isValidProjectKey(projectKey) || !number || *number <= 0)
        return std::nullopt;
    return projectKey + QLatin1Char('-') + QString::number(*number);
}

std::optional<QString> checkedTaskKey(const QString &key)
{
    // Parses the key, rebuilds it from its parts and accepts it just when both spellings are
    // equal. Should the parser read "AB-007" as number 7, the rebuilt "AB-7" differs and the key
    // is rejected, so one task cannot get two folder names.
    try {
        const TaskKey parsed = parseTaskKey(key);
        auto checked = checkedTaskKey(parsed.projectKey, parsed.number);
        if (checked && *checked == key)
            return checked;
    } catch (const FormatError &) {
    }
    return std::nullopt;
}

QString attachmentBaseName(const QString &name)
{
    QString base = name;
    // Backslashes become slashes first, so one search handles both styles: "C:\docs\a.txt" gives
    // "a.txt". With no separator lastIndexOf returns -1, and mid(0) keeps the whole name.
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
    QString clean;
    clean.reserve(base.size());
    for (const QChar c : base)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean += c;
    // Trimming comes after the control characters are gone and before the tests below, so a name
    // such as " .. " is still recognised as "..".
    clean = clean.trimmed();
    if (clean.isEmpty() || clean == QStringLiteral(".") || clean == QStringLiteral(".."))
        return QStringLiteral("attachment");
    return clean;
}

// Tries the plain name, then numbered ones until an insert succeeds. The caller passes the same
// set for all files of one directory; the comparison is case-sensitive.
QString deduplicateName(std::set<QString> &used, const QString &name)
{
    if (used.insert(name).second)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot starts the ending: a second "a.tar.gz" becomes "a.tar (2).gz". A dot at
    // position 0 does not count, so a second ".env" becomes ".env (2)".
    const QString stem = dot <= 0 ? name : name.left(dot);
    const QString ending = dot <= 0 ? QString() : name.mid(dot);
    for (qint64 n = 2;; ++n) {
        QString candidate = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ending;
        if (used.insert(candidate).second)
            return candidate;
    }
}

QString humanSize(qint64 bytes)
{
    // Units step by 1024 and the limits belong to the larger unit: 1023 stays in bytes, 1024 gives
    // "1.0 КБ", 1536 gives "1.5 КБ" and 1048576 gives "1.0 МБ".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Б");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" КБ");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" МБ");
}

} // namespace orvane::agent
