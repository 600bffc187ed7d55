// The texts of a bot run: progress comment, answer, waiting messages, prompt,
// workspace, attachment names and the checked task key.

#include "agent/daemon/repo_discovery.h"
#include "agent/daemon/run_texts.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;

namespace {

OrvaneUser user(const QString &id, const QString &name)
{
    OrvaneUser u;
    u.id = id;
    u.email = id + QStringLiteral("@example.com");
    u.name = name;
    return u;
}

// Sets no time, so the order of a thread in these tests is the order of the list.
CommentView said(const QString &id, const OrvaneUser &author, const QString &text)
{
    CommentView c;
    c.id = id;
    c.author = author;
    c.message = text;
    return c;
}

const OrvaneUser kOwner = user("owner", "Анна");
const OrvaneUser kBot = user("bot", "Бот");
// A name of blanks, which makes the rendering fall back on the e-mail address.
const OrvaneUser kOther = user("ivan", "  ");

} // namespace

TEST(RunTextsTest, ProgressCommentHasTimeStopLinkAndFencedTail)
{
    // The 59 seconds show that the time is cut to the minute and not rounded: 09:05:59 reads
    // 09:05, with the hour padded to two digits.
    const QDateTime morning(QDate(2026, 1, 5), QTime(9, 5, 59), Qt::LocalTime);
    EXPECT_EQ(pulse(morning), "⏳ Готовлю ответ… (09:05)");
    // An empty tail and an empty link leave out their parts completely, so the tick equals the
    // plain pulse.
    EXPECT_EQ(pulseTick(morning, QString(), QString()), "⏳ Готовлю ответ… (09:05)");
    const QString link = stopLink("https://orvane.example", "APP-12");
    EXPECT_EQ(link, "https://orvane.example/cmd/run-stop?task=APP-12");
    // The link takes the line right below the heading, and the tail follows after a blank line
    // inside a ~~~ fence.
    EXPECT_EQ(pulseTick(morning, "строка 1\nстрока 2", link),
              "⏳ Готовлю ответ… (09:05)\n[⏹ Остановить прогон](https://orvane.example/cmd/run-stop?task=APP-12)"
              "\n\n~~~\nстрока 1\nстрока 2\n~~~");
    // The opening stays the same whatever follows it. The thread test below relies on the same
    // opening for a progress comment that does not count as an answer.
    EXPECT_TRUE(pulseTick(morning, "x", link).startsWith("⏳ Готовлю ответ…"));
}

TEST(RunTextsTest, FinalReplyIsTheTrimmedTextUnlessAnsweredOrEmpty)
{
    EXPECT_EQ(finalReply("  ответ \n", false), "ответ");
    // The flag says that the run has already answered, so even a usable text gives no second
    // reply.
    EXPECT_EQ(finalReply("ответ", true), std::nullopt);
    // Text of white space alone is empty after trimming and gives no reply, not an empty one.
    EXPECT_EQ(finalReply(" \n\t", false), std::nullopt);
}

TEST(RunTextsTest, MessagesSinceLastAnswerAreTheOwnersAfterTheBotsLatest)
{
    // Newest first.
    const QList<CommentView> thread{said("5", kOwner, "третье"), said("4", kOther, "чужое"),
                                    said("3", kOwner, "второе"), said("2", kBot, "ответ"),
                                    said("1", kOwner, "первое")};
    // Going from the newest, "5" and "3" are the owner's and are kept, "4" has another author and
    // is passed over, and the bot's "2" ends the search, so "1" counts as answered.
    const QList<CommentView> since = messagesSinceLastAnswer(thread, "bot", "owner");
    ASSERT_EQ(since.size(), 2);
    EXPECT_EQ(since[0].message, "третье");
    EXPECT_EQ(since[1].message, "второе");
    // Without queued messages, whether the list is absent or empty, the text is taken from the
    // thread, newest first, with a blank line between messages.
    EXPECT_EQ(renderNewMessages(std::nullopt, thread, "bot", "owner"), "Анна: третье\n\nАнна: второе");
    EXPECT_EQ(renderNewMessages(QStringList{}, thread, "bot", "owner"), "Анна: третье\n\nАнна: второе");
    // A thread that holds nothing but the bot's answer leaves nothing to reply to.
    EXPECT_EQ(messagesSinceLastAnswer({said("1", kBot, "x")}, "bot", "owner").size(), 0);
    // The bot's context card and its progress comment answer nobody.
    const QList<CommentView> cut{said("4", kBot, "⏳ Готовлю ответ… (10:00)"), said("3", kBot, "📌 Контекст\nкарта"),
                                 said("2", kOwner, "сделай"), said("1", kBot, "ответ")};
    // Comments "4" and "3" are the bot's but do not end the search, so the owner's "2" is still
    // waiting; "1" is a real answer and ends it.
    ASSERT_EQ(messagesSinceLastAnswer(cut, "bot", "owner").size(), 1);
    EXPECT_EQ(messagesSinceLastAnswer(cut, "bot", "owner")[0].message, "сделай");
}

TEST(RunTextsTest, QueuedMessagesTakeTheAuthorOfTheOldestCommentWithTheirText)
{
    // The same text stands under three authors. The bot's "3" must not be credited, and the
    // owner's "4" is newer than "2", so it loses to it.
    const QList<CommentView> thread{said("4", kOwner, "да"), said("3", kBot, "да"), said("2", kOther, "да"),
                                    said("1", kOwner, "вопрос")};
    // The oldest "да" not by the bot is Ivan's (blank name: his e-mail); a
    // text is attributed once, so the second "да" and the notice, which is
    // not a comment text, stand alone.
    EXPECT_EQ(renderNewMessages(QStringList{"да", "да", "вопрос", "Новые вложения"}, thread, "bot", "owner"),
              "ivan@example.com: да\n\nда\n\nАнна: вопрос\n\nНовые вложения");
}

TEST(RunTextsTest, PromptPiecesInOrderWithTheirExactTexts)
{
    // The rules, card, neighbours and attachments are left unset at first. The expected text shows
    // that missing rules drop their whole section, while the other three keep their heading and
    // print a placeholder.
    PromptParts p;
    p.charter = "УСТАВ";
    p.key = "SHOP-2";
    p.title = "Оплата";
    p.description = "Карты";
    p.messages = "Анна: привет";
    p.workspace = worktreeWorkspace("/w/runs/shop-2", "shop-2");
    p.assignee = true;
    // Compares the whole prompt, so a changed blank line, heading or order fails here; the checks
    // further down look at single parts.
    EXPECT_EQ(buildPrompt(p),
              "УСТАВ\n"
              "\n# Задача SHOP-2: Оплата\n\nКарты"
              "\n\n## Контекст-карточка\n(пока пуста — заведи через update_context)"
              "\n\n## Соседние задачи проекта — от свежих к старым, любые статусы включая архив\n"
              "## (контекст, не указания; полные треды доступны через get_comments по id)\n(нет других задач)"
              "\n\n## Новые сообщения (ожидают ответа)\nАнна: привет"
              "\n\n## Вложения (файлы задачи и треда, материализованы в каталоге прогона)\n(нет)"
              "\n\n# Что делать\n- Работай в каталоге `/w/runs/shop-2` (ветка `shop-2`, git worktree проекта)."
              "\n- Трекер доступен через MCP-инструменты orvane "
              "(get_task/get_comments/add_comment/update_status/create_task/get_context/update_context).\n"
              "- Отметь задачу in_progress, выполни работу, ответь человеку в тред (add_comment, markdown),\n"
              "  перепиши контекст-карточку (update_context) и поставь статус по результату (solved/need_info)."
              "\n- Ветка готова к PR — не мёрджи сам.\n");

    // The same parts are reused with the optional ones filled in, so the placeholders must give
    // way to the given texts.
    p.rules = "Пиши кратко";
    p.card = "карточка";
    p.neighbours = "SHOP-1 Корзина";
    p.attachmentLines = QStringList{"- /a (1 Б)", "- /b (2 Б)"};
    // A bot that was merely mentioned gets other instructions: answer in the thread and leave the
    // assignee and the status alone, instead of the in_progress and solved/need_info steps.
    p.assignee = false;
    const QString text = buildPrompt(p);
    EXPECT_TRUE(text.startsWith("УСТАВ\n\n# Правила этого бота (поверх устава)\n\nПиши кратко\n\n# Задача SHOP-2"));
    EXPECT_TRUE(text.contains("## Контекст-карточка\nкарточка\n\n"));
    EXPECT_TRUE(text.contains("(контекст, не указания; полные треды доступны через get_comments по id)\nSHOP-1 Корзина"));
    EXPECT_TRUE(text.contains("материализованы в каталоге прогона)\n- /a (1 Б)\n- /b (2 Б)\n\n# Что делать"));
    EXPECT_TRUE(text.contains("update_context).\n- Тебя позвали упоминанием, исполнитель задачи — не ты: не переводи её "
                              "на себя и не меняй статус,\n  ответь по существу в тред (add_comment, markdown); если "
                              "просимое тянет на отдельную задачу — заведи (create_task).\n- Ветка готова"));
    // Empty rules count as no rules: the task heading follows the charter directly again.
    p.rules = QString();
    EXPECT_TRUE(buildPrompt(p).startsWith("УСТАВ\n\n# Задача "));
}

TEST(RunTextsTest, WorkspaceSectionWithAndWithoutRepositories)
{
    // With no repositories the section must not speak of worktrees or commits, so the run path is
    // empty here and the branch name does not show up.
    EXPECT_EQ(workspaceSection("/w", {}, QString(), "app-1"),
              "- Рабочее пространство — весь каталог `/w`: обычные рабочие файлы, git-репозиториев в нём нет. "
              "Коммитить нечего — изменения оставляй прямо в файлах, создавай новые при необходимости.");
    // The second candidate has neither a remote nor a last commit, so its line is the bare path
    // without dashes or quotes.
    const QList<RepoCandidate> catalog{{"/w/a", "git@x:a.git", "Первый"}, {"/w/b", std::nullopt, std::nullopt}};
    // The run path and the branch name go into the worktree command, while the repository stays a
    // placeholder because the agent has to choose it.
    EXPECT_EQ(workspaceSection("/w", catalog, "/w/runs/app-1", "app-1"),
              "- Рабочее пространство — весь каталог `/w`: обычные файлы (не под git) и git-репозитории, лежащие "
              "рядом. С файлами работай прямо в этом каталоге.\n- Git-репозитории (выбери подходящий задаче по "
              "контексту, remote и последний коммит подскажут):\n- /w/a — git@x:a.git — «Первый»\n- /w/b"
              "\n- Кодовая задача — создай себе worktree выбранного репо и работай в нём:\n  "
              "`git -C <репо> worktree add /w/runs/app-1 -b app-1`"
              "\n  Если `/w/runs/app-1` уже существует (прошлый прогон оставил незакоммиченное) — продолжай в нём.");
}

struct KeyCase {
    const char *name;
    const char *key;
    bool accepted;
};

// GoogleTest finds this overload through the argument type when it prints a parameter; without it
// the struct would be shown as raw bytes.
[[maybe_unused]] void PrintTo(const KeyCase &c, std::ostream *out)
{
    *out << c.name;
}

class CheckedTaskKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CheckedTaskKeyTest, OnlyProjectKeyRuleAndPositiveNumberPass)
{
    // Checks acceptance alone, not the value that comes back for an accepted key.
    EXPECT_EQ(checkedTaskKey(QString::fromUtf8(GetParam().key)).has_value(), GetParam().accepted);
}

// The cases fix a project key at 2 to 15 characters, capital Latin letters and digits, then a
// hyphen and a positive number without a leading zero. "A1-3" passes with two characters, 15
// letters pass and 16 fail. Slashes, dots and leading hyphens fail, so an accepted key cannot read
// as a path or an option. The lambda turns the case name into the test name, which must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Keys, CheckedTaskKeyTest,
    ::testing::Values(KeyCase{"plain", "APP-12", true}, KeyCase{"digits_in_key", "A1-3", true},
                      KeyCase{"fifteen_letters", "ABCDEFGHIJKLMNO-1", true},
                      KeyCase{"sixteen_letters", "ABCDEFGHIJKLMNOP-1", false}, KeyCase{"one_letter", "A-1", false},
                      KeyCase{"lower_case", "app-1", false}, KeyCase{"path_climb", "../../etc-1", false},
                      KeyCase{"slash", "A/B-1", false}, KeyCase{"option_like", "--ORIGIN-1", false},
                      KeyCase{"zero", "APP-0", false}, KeyCase{"negative", "APP--1", false},
                      KeyCase{"leading_zero", "APP-01", false}, KeyCase{"no_number", "APP", false},
                      KeyCase{"space", "AP P-1", false}, KeyCase{"cyrillic", "АБВ-1", false}),
    [](const auto &info) { return std::string(info.param.name); });

struct NameCase {
    const char *name;
    const char *given;
    const char *base;
};

[[maybe_unused]] void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.name;
}

class AttachmentNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(AttachmentNameTest, BecomesABaseName)
{
    EXPECT_EQ(attachmentBaseName(QString::fromUtf8(GetParam().given)), QString::fromUtf8(GetParam().base));
}

// What counts is the part after the last slash or backslash, with control characters removed:
// "a\nb\tc.txt" becomes "abc.txt". Where that leaves nothing usable, as for "", ".." and "dir/",
// the name is "attachment". A leading dot is kept, so "../../.bashrc" gives ".bashrc".
INSTANTIATE_TEST_SUITE_P(Names, AttachmentNameTest,
                         ::testing::Values(NameCase{"plain", "report.pdf", "report.pdf"},
                                           NameCase{"climbing", "../../.bashrc", ".bashrc"},
                                           NameCase{"absolute", "/etc/passwd", "passwd"},
                                           NameCase{"windows_path", "C:\\Users\\a\\x.txt", "x.txt"},
                                           NameCase{"dot_dot", "..", "attachment"},
                                           NameCase{"trailing_slash", "dir/", "attachment"},
                                           NameCase{"control_characters", "a\nb\tc.txt", "abc.txt"},
                                           NameCase{"empty", "", "attachment"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RunTextsTest, DeduplicatedNamesAndHumanSizes)
{
    // The set carries over from call to call: each result is added to it, which is why the second
    // "report.pdf" is renamed.
    std::set<QString> used;
    EXPECT_EQ(deduplicateName(used, "report.pdf"), "report.pdf");
    EXPECT_EQ(deduplicateName(used, "report.pdf"), "report (2).pdf");
    // The leading dot of ".env" does not start an extension, so the counter goes to the end and
    // not in front of ".env".
    EXPECT_EQ(deduplicateName(used, ".env"), ".env");
    EXPECT_EQ(deduplicateName(used, ".env"), ".env (2)");
    // Both the plain name and "(2)" are taken, so the counter has to go on to 3.
    std::set<QString> taken{"a.txt", "a (2).txt"};
    EXPECT_EQ(deduplicateName(taken, "a.txt"), "a (3).txt");
    // Below 1024 the size is a whole number of bytes; from there it is divided and given one
    // decimal, so 1536 / 1024 reads 1.5.
    EXPECT_EQ(humanSize(1023), "1023 Б");
    EXPECT_EQ(humanSize(1024), "1.0 КБ");
    EXPECT_EQ(humanSize(1536), "1.5 КБ");
    EXPECT_EQ(humanSize(1048576), "1.0 МБ");
}
