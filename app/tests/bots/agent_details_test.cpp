// The bot details page and its settings dialog over a real replica, real
// bot folders and agent tools in a folder of scripts: the rows of a bot on
// this computer, the console command with its masked token, renaming, the
// rules, deleting (member, running bot and folder), and the settings
// dialog's save with its restart, its range and number errors, a file that
// cannot be rewritten, a runner that is gone and no runner at all.

#include "bots_fixture.h"

#include "agent/runner/agent_process.h"
#include "app/agent_host/agent_service.h"
#include "app/binding/service_adapters.h"
#include "app/page/bots/bot_settings_dialog.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/page_icons.h"
#include "app/widgets/provider_model_picker.h"

#include <QClipboard>
#include <QLabel>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::test;

namespace {

// Drives the details page as a user reaches it, from the bots tab. Each test creates its member
// first and keeps the id in `botId`. A bot counts as configured on this computer when the test
// also calls `localBot` for that id. The helpers read what the widgets show, so the tests compare
// visible text more than internal state.
struct Details : BotsFixture {
    QString botId;

    AgentDetailsPage *openDetails(const QString &memberId)
    {
        AgentsPage *page = openBotsTab();
        if (!page)
            return nullptr;
        // Tiles are matched by their "memberId" property, not by their text, because a bot may
        // have no name. With no matching tile nothing is clicked, and the result is null once the
        // wait below gives up.
        for (QWidget *tile : page->agentTiles())
            if (tile->property("memberId") == memberId)
                qobject_cast<QPushButton *>(tile)->click();
        AgentDetailsPage *details = nullptr;
        // `top` casts the navigator's top page, so it gives null while another page is on top. The
        // assignment inside the condition keeps the page that ended the wait. A details page
        // already on top would end it at once, so a test that opens the page twice pops the old
        // one first.
        waitUntil([&] { return (details = top<AgentDetailsPage>()) != nullptr; });
        settle(50);
        return details;
    }
    QStringList rows(AgentDetailsPage *page)
    {
        QStringList out;
        // Joins each row as "label: value" in the order the widgets are found, so a test can
        // compare the whole list, order included, or look for one row.
        for (AgentSettingRow *row : page->findChildren<AgentSettingRow *>())
            out << row->labelText() + QStringLiteral(": ") + row->valueText();
        return out;
    }
    // Finds a button of the newest open dialog by its exact label, or gives null when there is no
    // dialog or no such button. Labels are the English ones.
    QPushButton *dialogAction(const QString &label)
    {
        OrvaneAlertDialog *dialog = lastDialog();
        return dialog ? action(dialog, label) : nullptr;
    }
    // Replaces the whole providers file in the agents folder. The QFile closes at the end of the
    // function, so the content is on disk before a page reads it.
    void writeProviders(const QString &json)
    {
        QDir().mkpath(agent::agentsDir());
        QFile file(agent::agentsDir() + QStringLiteral("/providers.json"));
        file.open(QIODevice::WriteOnly);
        file.write(json.toUtf8());
    }
};

TEST_F(Details, ABotOnThisComputerShowsItsSettingsCommandAndLog)
{
    botId = member(QStringLiteral("Кодер"));
    writeProviders(R"({"providers":[{"id":"zai","name":"Z.ai","kind":"openai-compatible","baseURL":""}]})");
    // The extra text starts with a comma because it continues a JSON object that already has keys.
    // The returned path is the bot's configuration file, and its folder also holds the log and the
    // MCP files that the tests write.
    const QString path = localBot(QStringLiteral("local-coder"), botId,
                                  R"(,"provider":"zai","model":"glm-5","workdir":"/src/it's here")");
    QFile log(QFileInfo(path).dir().filePath("agent.log"));
    log.open(QIODevice::WriteOnly);
    for (int i = 1; i <= 50; ++i)
        log.write(QStringLiteral("[2026-01-01T10:00:%1] строка %2\n").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i).toUtf8());
    log.close();

    AgentDetailsPage *page = openDetails(botId);
    ASSERT_TRUE(page);
    // The providers arrive after the page is on screen. Without this wait the provider row could
    // be read before the id "zai" can be turned into the name "Z.ai".
    ASSERT_TRUE(waitUntil([&] { return !page->providers().empty(); }));
    EXPECT_EQ(page->titleText(), QStringLiteral("Кодер"));
    // The extra keys hold no context size, so the last row shows 30000 with the default note. The
    // directory keeps its apostrophe and space as they were written.
    EXPECT_EQ(rows(page), (QStringList{"Runner: claude", "Provider: Z.ai", "Model: glm-5", "Directory: /src/it's here",
                                       "Project context: 30000 · server default"}));
    EXPECT_EQ(page->shownCommand(),
              QStringLiteral("claude --mcp-config '") + QFileInfo(path).dir().path() + "/claude-mcp.json'");
    // A newline at the end of the tail would add an empty part and make this 41, so the count also
    // shows that the tail ends with the last line's text.
    EXPECT_EQ(page->logTail().split('\n').size(), 40);
    EXPECT_TRUE(page->logTail().endsWith(QStringLiteral("строка 50")));
    EXPECT_EQ(textOf(page, "rulesText"), QStringLiteral("No rules — only the shared charter applies."));

    // A provider gone from the file shows its identifier; an own context
    // size shows without the default note.
    writeProviders(R"({"providers":[]})");
    localBot(QStringLiteral("local-coder"), botId, R"(,"provider":"gone","initialProjectContextTokens":5000)");
    // The files changed under an open page, and `refresh` reads them again. The checks follow
    // without a wait, so the rows must be up to date when it returns.
    page->refresh();
    EXPECT_TRUE(rows(page).contains(QStringLiteral("Provider: gone")));
    EXPECT_TRUE(rows(page).contains(QStringLiteral("Project context: 5000")));
    EXPECT_TRUE(rows(page).contains(QStringLiteral("Directory: not set")));
}

TEST_F(Details, TheCodexCommandMasksTheTokenAndItsCopySaysItHoldsIt)
{
    botId = member(QStringLiteral("Кодекс"));
    const QString path = localBot(QStringLiteral("local-codex"), botId, R"(,"runner":"codex")");
    // Sixteen characters repeated four times give a token of 64, long enough that finding it in a
    // label cannot be chance.
    const QString token = QStringLiteral("0123456789abcdef").repeated(4);
    QFile mcp(QFileInfo(path).dir().filePath("codex-mcp.json"));
    mcp.open(QIODevice::WriteOnly);
    // The token stands in the Authorization header of the MCP file beside the configuration. It is
    // written before the page opens, because the command is built from it.
    mcp.write(QStringLiteral(R"({"mcpServers":{"orvane":{"url":"http://127.0.0.1:5001/mcp","headers":{"Authorization":"Bearer %1"}}}})")
                  .arg(token)
                  .toUtf8());
    mcp.close();
    AgentDetailsPage *page = openDetails(botId);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->shownCommand().contains(token));
    EXPECT_TRUE(page->shownCommand().contains(QStringLiteral("••••••••")));
    // Goes through every label on the page, not just the command, so a token shown elsewhere, in a
    // row or a note, fails too.
    for (QLabel *label : page->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(token)) << "no label shows the token";
    auto *copy = child<QToolButton>(page, "copyCommand");
    ASSERT_TRUE(copy);
    copy->click();
    // The copy has to work in a console, so it carries the real token, set as an environment
    // variable in front of the command. The screen shows dots for the same value.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("ORVANE_MCP_TOKEN=") + token));
    EXPECT_EQ(lastToast(), QStringLiteral("Copied — the command holds the bot's MCP token, keep it private"));
}

TEST_F(Details, RenameTrimsAndBlanksChangeNothing)
{
    // A member with an empty name and no `localBot` call: it exists in the replica, but has no
    // configuration on this computer. That is why the settings button and the console command are
    // absent below.
    botId = member(QString());
    AgentDetailsPage *page = openDetails(botId);
    ASSERT_TRUE(page);
    const QString email = data->replica->member(botId)->email.value_or(QString());
    EXPECT_EQ(page->titleText(), email) << "no name: the e-mail is the title";
    EXPECT_EQ(textOf(page, "detailsName"), QStringLiteral("No name"));
    EXPECT_FALSE(child(page, "changeSettingsButton")) << "not configured here: no settings";
    EXPECT_FALSE(child(page, "consoleCommand"));

    page->startRename();
    child<DecoratedField>(lastDialog(), "renameField")->edit()->setText(QStringLiteral("   "));
    dialogAction("Save")->click();
    // A refused rename gives no event to wait for, so the test lets the event loop run for a fixed
    // time and then checks that the name is still empty.
    settle(100);
    EXPECT_TRUE(data->replica->member(botId)->name.isEmpty());

    page->startRename();
    child<DecoratedField>(lastDialog(), "renameField")->edit()->setText(QStringLiteral("  Ревьюер  "));
    dialogAction("Save")->click();
    ASSERT_TRUE(waitUntil([&] { return page->titleText() == QStringLiteral("Ревьюер"); }));
    EXPECT_EQ(data->replica->member(botId)->name, QStringLiteral("Ревьюер"));
}

// The daemon log is a dark box with light text in both themes, readable:
// its text stands out from its background at least 4.5 : 1.
TEST_F(Details, TheDaemonLogIsADarkBoxWithReadableLightText)
{
    botId = member(QStringLiteral("Кодер"));
    const QString path = localBot(QStringLiteral("local-coder"), botId);
    QFile log(QFileInfo(path).dir().filePath("agent.log"));
    log.open(QIODevice::WriteOnly);
    log.write("[2026-01-01T10:00:00] MMMMMMMMMMMMMMMMMMMMMMMM\n");
    log.close();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        // The brightness is set before the page opens, so each round looks at a page built under
        // its own theme.
        scope->setBrightness(brightness);
        AgentDetailsPage *page = openDetails(botId);
        ASSERT_TRUE(page);
        auto *box = child<QLabel>(page, "logTail");
        ASSERT_TRUE(box);
        const QImage shot = box->grab().toImage();
        // A pixel near the corner lies in the box's padding, where no letter is drawn, so it gives
        // the background colour.
        const QRgb background = shot.pixel(2, 2);
        // Letter edges are blended with the background and have less contrast than the strokes.
        // The highest ratio over all pixels is therefore taken as that of the text colour. It
        // starts at 1, the ratio of two equal colours.
        double best = 1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                best = std::max(best, contrastRatio(shot.pixel(x, y), background));
        EXPECT_GE(contrastRatio(background, qRgb(255, 255, 255)), 10.0) << "a dark box";
        EXPECT_GE(best, 4.5) << "readable text";
        // Removes this round's page. Otherwise the next `openDetails` could find it still on the
        // navigator and measure the old theme's box again.
        app->navigator()->popPage(page);
        settle(50);
    }
}

// The header's avatar is round, and the rename and delete buttons carry the
// drawn edit and delete icons (as on the settings page), not a pencil
// character and a close cross.
TEST_F(Details, TheAvatarIsRoundAndRenameAndDeleteShowTheirDrawnIcons)
{
    botId = member(QStringLiteral("Кодекс"));
    AgentDetailsPage *page = openDetails(botId);
    ASSERT_TRUE(page);
    // QIcon has no comparison of its own, so both icons are drawn at the same size and compared
    // pixel by pixel. A different shape or a different colour fails.
    const auto drawn = [](const QIcon &icon) { return icon.pixmap(QSize(18, 18)).toImage(); };
    auto *rename = child<QToolButton>(page, "renameButton");
    ASSERT_TRUE(rename);
    EXPECT_TRUE(rename->text().isEmpty());
    EXPECT_EQ(drawn(rename->icon()), drawn(pageIcon(PageIcon::edit, accentColor(), 18)));
    // The robot sits in a round avatar: a tinted disc, clear at its corners.
    auto *avatar = child<QLabel>(page, "botAvatar");
    ASSERT_TRUE(avatar);
    const QImage disc = avatar->pixmap().toImage();
    const int side = disc.width();
    EXPECT_EQ(qAlpha(disc.pixel(1, 1)), 0) << "the corner";
    // At half the height a disc reaches its left edge, so a tenth of the way in is already inside.
    // With a side of 40 this is (4, 20), about 16 from the centre and within the radius of 20,
    // while (1, 1) is about 27 away and outside.
    const QColor inside = disc.pixelColor(side / 10, side / 2);
    EXPECT_GT(inside.alpha(), 0) << "inside the disc, beside the robot";
    // Only the hue is compared, because the tint is a lighter or more transparent form of the
    // accent colour. The tolerance of 0.02 on a scale of 0 to 1, about 7 degrees, leaves room for
    // rounding in the pixmap.
    EXPECT_NEAR(inside.hueF(), accentColor().hueF(), 0.02) << "tinted with the accent colour";
    auto *remove = child<QPushButton>(page, "deleteBotButton");
    ASSERT_TRUE(remove);
    EXPECT_EQ(drawn(remove->icon()), drawn(pageIcon(PageIcon::trash, OrvaneThemeColors::of(page).errorText, 18)));
}

// A local bot's rename reaches its configuration's "name" too, keeping the
// other keys.
TEST_F(Details, RenameOfALocalBotWritesItsConfiguration)
{
    botId = member(QStringLiteral("Кодекс"));
    const QString path = localBot(QStringLiteral("local-codex"), botId, R"(,"name":"Кодекс","workdir":"/w")");
    AgentDetailsPage *page = openDetails(botId);
    ASSERT_TRUE(page && page->bot());
    page->startRename();
    child<DecoratedField>(lastDialog(), "renameField")->edit()->setText(QStringLiteral("Ревьюер"));
    dialogAction("Save")->click();
    ASSERT_TRUE(waitUntil([&] { return page->titleText() == QStringLiteral("Ревьюер"); }));
    // The file is read with no further wait, so the new name must be in it by the time the title
    // changes. The member id and the folder show that the other keys survive the rewrite.
    const QJsonObject config = readJson(path);
    EXPECT_EQ(config.value("name").toString(), QStringLiteral("Ревьюер"));
    EXPECT_EQ(config.value("memberId").toString(), botId);
    EXPECT_EQ(config.value("workdir").toString(), QStringLiteral("/w"));
}

TEST_F(Details, RulesAreSavedThroughTheLocalClient)
{
    botId = member(QStringLiteral("Бот"));
    AgentDetailsPage *page = openDetails(botId);
    ASSERT_TRUE(page);
    page->startEditRules();
    auto *edit = child<QPlainTextEdit>(lastDialog(), "rulesEdit");
    ASSERT_TRUE(edit);
    edit->setPlainText(QStringLiteral("  Пиши тесты первым делом.  "));
    dialogAction("Save")->click();
    ASSERT_TRUE(waitUntil([&] { return lastToast() == QStringLiteral("Saved — the bot picks them up on its next run"); }));
    EXPECT_EQ(data->replica->member(botId)->rules, QStringLiteral("Пиши тесты первым делом."));
    // The top page is looked up on each try instead of using `page`, so the wait also holds if the
    // page is built again after the save.
    ASSERT_TRUE(waitUntil([&] { return textOf(top<AgentDetailsPage>(), "rulesText") == QStringLiteral("Пиши тесты первым делом."); }));
}

TEST_F(Details, DeletingRemovesTheMemberStopsTheBotAndDeletesItsFolder)
{
    botId = member(QStringLiteral("Удаляемый"));
    const QString path = localBot(QStringLiteral("local-gone"), botId);
    AgentDetailsPage *page = openDetails(botId);
    ASSERT_TRUE(page);
    // Deleting closes the page and may free it, so from here on it is watched through a guarded
    // pointer. The wait below accepts both a freed page and a hidden one.
    QPointer<AgentDetailsPage> guard(page);
    page->startDelete();
    ASSERT_TRUE(lastDialog());
    EXPECT_EQ(lastDialog()->titleText(), QStringLiteral("Delete bot ") + data->replica->member(botId)->email.value() + "?");
    dialogAction("Yes")->click();
    ASSERT_TRUE(waitUntil([&] { return !guard || guard->isHidden(); }));
    // The member's row stays in the replica and is marked as deleted, so it can still be read
    // here.
    EXPECT_TRUE(data->replica->member(botId)->deleted);
    EXPECT_TRUE(calls.calls.contains(QStringLiteral("stopBot:local-gone:удаление бота")));
    // Its runs end first, while its member can still write their closing comments.
    EXPECT_GE(calls.calls.indexOf(QStringLiteral("retireBot:local-gone")), 0);
    // `indexOf` gives -1 for a missing call, and -1 would pass this comparison. The check above
    // that the retire call exists is what makes the order mean something.
    EXPECT_LT(calls.calls.indexOf(QStringLiteral("retireBot:local-gone")),
              calls.calls.indexOf(QStringLiteral("stopBot:local-gone:удаление бота")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).dir().path()));
    EXPECT_TRUE(top<HomeShell>()) << "the page closed";
}

TEST_F(Details, AThemeChangeBuildsThePageAgainWithAContainerOfItsOwn)
{
    botId = member(QStringLiteral("Бот"));
    localBot(QStringLiteral("local-bot"), botId);
    // The page pointer is not kept, since the theme change replaces the page. The new one is
    // looked up below and counts as ready once its cubit has loaded the agents.
    ASSERT_TRUE(openDetails(botId));
    scope->setBrightness(Brightness::dark);
    AgentDetailsPage *again = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        again = top<AgentDetailsPage>();
        return again && again->cubit() && again->cubit()->state().agents.has_value();
    }));
    EXPECT_EQ(again->titleText(), QStringLiteral("Бот"));
    EXPECT_TRUE(again->bot().has_value());
    // Another read after the rebuild shows that the new page works with its own cubit and does not
    // lean on the one that went away with the old page.
    again->refresh();
}

// ---------------------------------------------------------------------------
// The settings dialog

struct BotSettings : Details {
    QString path;
    AgentDetailsPage *page = nullptr;

    // Creates the bot, opens its page and presses the settings button. Test scripts must be made
    // with `tool` before this call, because the runners are looked up when the dialog opens. The
    // results go into `path` and `page`, since ASSERT macros need a function that returns void.
    void open(const QString &extra = R"(,"runner":"codex","runnerPath":"/opt/codex/bin/codex")")
    {
        botId = member(QStringLiteral("Настраиваемый"));
        path = localBot(QStringLiteral("local-set"), botId, extra);
        page = openDetails(botId);
        ASSERT_TRUE(page);
        page->settingsButton()->button()->click();
        // Either dialog ends the wait: the settings when a runner was found, the other one when
        // none was. The long limit leaves time for the tool scripts to run.
        ASSERT_TRUE(waitUntil([&] {
            OrvaneAlertDialog *d = lastDialog();
            return d && (d->objectName() == QLatin1String("settingsDialog") ||
                         d->objectName() == QLatin1String("noRunnerDialog"));
        }, 10000));
    }
    OrvaneAlertDialog *dialog() { return lastDialog(); }
    QStringList runnerOptions()
    {
        QStringList out;
        for (QRadioButton *b : dialog()->findChildren<QRadioButton *>())
            out << b->text();
        return out;
    }
    void setContext(const QString &text)
    {
        child<DecoratedField>(dialog(), "contextField")->edit()->setText(text);
    }
    void save() { child<LoadingButton>(dialog(), "saveSettingsButton")->button()->click(); }
};

TEST_F(BotSettings, SavingRewritesTheFileThenStopsAndStartsTheBots)
{
    // The script answers `models` with one model in the form provider/model, and any other
    // argument with a version number, so it can stand for a working tool.
    tool("opencode", R"(if [ "$1" = models ]; then echo "zai/glm-5"; else echo 1.0; fi)");
    tool("claude");
    open();
    ASSERT_EQ(dialog()->objectName(), QStringLiteral("settingsDialog"));
    EXPECT_EQ(runnerOptions(), (QStringList{"opencode", "claude", "codex"}))
        << "the bot's runner is gone but its stored path is still offered, last";
    EXPECT_TRUE(child<QRadioButton>(dialog(), "runner-codex")->isChecked());
    EXPECT_FALSE(page->busy());

    child<QRadioButton>(dialog(), "runner-claude")->click();
    // 999 and 100001 lie just outside the allowed range, and "lots" is no number at all. Each must
    // leave the dialog open with a note at the field.
    for (const char *bad : {"999", "100001", "lots"}) {
        setContext(QString::fromLatin1(bad));
        save();
        settle(50);
        ASSERT_EQ(dialog()->objectName(), QStringLiteral("settingsDialog")) << bad;
        const QString note = child<DecoratedField>(dialog(), "contextField")->noteWidget()->text();
        EXPECT_TRUE(note == QStringLiteral("A number between 1000 and 100000") ||
                    note == QStringLiteral("A whole number, or empty for the server default"))
            << bad << " " << note.toStdString();
    }
    // Counted after the three refused saves and before the good one, so a restart caused by a bad
    // value would show here.
    EXPECT_EQ(calls.calls.filter("startAll").size(), 0);
    // The upper limit itself is accepted, which together with the refused 100001 fixes the exact
    // edge.
    setContext(QStringLiteral("100000"));
    save();
    ASSERT_TRUE(waitUntil([&] { return lastToast() == QStringLiteral("Saved. Daemons restarted."); }, 5000));
    const QJsonObject file = readJson(path);
    EXPECT_EQ(file["runner"].toString(), QStringLiteral("claude"));
    EXPECT_EQ(file["runnerPath"].toString(), tools.filePath("claude"));
    EXPECT_EQ(file["initialProjectContextTokens"].toInt(), 100000);
    EXPECT_EQ(file["memberId"].toString(), botId) << "other keys stay";
    // The filter keeps the order of the recorded calls, so the comparison proves one stop, then
    // one start, and no further call of either kind.
    const QStringList order = calls.calls.filter(QRegularExpression("^(stopBot|startAll)"));
    EXPECT_EQ(order, (QStringList{"stopBot:local-set:перезапуск: применились новые настройки", "startAll"}));
    EXPECT_TRUE(rows(top<AgentDetailsPage>()).contains(QStringLiteral("Runner: claude")));
}

TEST_F(BotSettings, AnEmptyContextRemovesTheKeyAndStartFailuresAreReported)
{
    tool("claude");
    // The double reports this failure from its start. The settings are already saved by then, so
    // the toast has to say both things, and the checks below find the new values in the file.
    bots.failures = {QStringLiteral("local-set: раннер не запустился")};
    open(R"(,"runner":"claude","initialProjectContextTokens":4000,"workdir":"/w")");
    setContext(QString());
    // The chosen folder ends with a slash, and both the label and the saved file must hold it
    // without one.
    chooser.answer = QStringLiteral("/new/place/");
    child<QPushButton>(dialog(), "chooseFolderButton")->click();
    ASSERT_TRUE(waitUntil([&] { return textOf(dialog(), "workdirLabel") == QStringLiteral("/new/place"); }));
    save();
    ASSERT_TRUE(waitUntil([&] { return lastToast().startsWith(QStringLiteral("Saved, but the bots did not start")); }, 5000));
    EXPECT_TRUE(lastToast().contains(QStringLiteral("раннер не запустился")));
    const QJsonObject file = readJson(path);
    // An empty field removes the key instead of storing 0 or an empty value. That is why the page
    // goes back to the default of 30000.
    EXPECT_FALSE(file.contains("initialProjectContextTokens"));
    EXPECT_EQ(file["workdir"].toString(), QStringLiteral("/new/place"));
    EXPECT_TRUE(rows(top<AgentDetailsPage>()).contains(QStringLiteral("Project context: 30000 · server default")));
}

TEST_F(BotSettings, AFileThatCannotBeRewrittenLeavesTheBotsAlone)
{
    tool("claude");
    open(R"(,"runner":"claude")");
    // The dialog is opened while the file is still readable. Only then does a folder take its
    // place, which makes the write fail on save.
    QFile::remove(path);
    QDir().mkpath(path); // a folder where the file was
    save();
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->titleText() == QStringLiteral("Failed"); }, 5000));
    // The file is written before any bot is touched, so a failed write must leave no stop or start
    // call behind.
    EXPECT_TRUE(calls.calls.filter(QRegularExpression("^(stopBot|startAll)")).isEmpty())
        << calls.calls.join(", ").toStdString();
}

TEST_F(BotSettings, WithoutAnyRunnerTheNoRunnerDialogStandsInstead)
{
    // No script was made with `tool`, and the configuration stores no runner path, so there is
    // nothing to offer.
    open(R"(,"runner":"claude")");
    EXPECT_EQ(dialog()->objectName(), QStringLiteral("noRunnerDialog"));
    EXPECT_FALSE(page->busy());
}

TEST_F(BotSettings, AProviderThatDoesNotFitTheRunnerKeepsSaveDisabled)
{
    tool("claude");
    writeProviders(R"({"providers":[{"id":"oa","name":"OpenAI","kind":"openai-compatible","baseURL":""}]})");
    open(R"(,"runner":"claude","provider":"oa","model":"gpt-5")");
    auto *saveButton = child<LoadingButton>(dialog(), "saveSettingsButton");
    // The provider's kind is known only once the providers are read, so the button may still be
    // enabled for a moment after the dialog opens.
    ASSERT_TRUE(waitUntil([&] { return !saveButton->button()->isEnabled(); }));
    auto *picker = child<ProviderModelPicker>(dialog(), "providerModelPicker");
    // Choosing no provider takes the mismatch away, and the button must be enabled again at once,
    // without a wait.
    picker->pickProvider(QString());
    EXPECT_TRUE(saveButton->button()->isEnabled());
}

} // namespace

// ---------------------------------------------------------------------------
// The restart through the agent host itself

namespace {

// Replaces the recording double with the real agent service, so a save in the dialog stops and
// starts a real daemon. The bot's state is then read from the service and from its log file.
struct HostedRestart : BotSettings {
    std::unique_ptr<agent_host::AgentService> service;
    std::unique_ptr<HostedAgents> hosted;
    QTemporaryDir work;

    void SetUp() override
    {
        BotSettings::SetUp();
        QDir().mkpath(agent::agentsDir());
        agent::AgentProcess::setHostScope(agent::agentsDir());
        agent_host::AgentServiceInputs in;
        // The service gets functions instead of pointers, so it asks for the fixture's replica and
        // client when it needs them.
        in.replica = [this]() -> Replica * { return data->replica.get(); };
        in.client = [this]() -> LocalOrvane * { return data->client.get(); };
        in.appLog = [](const QString &) {};
        service = std::make_unique<agent_host::AgentService>(in);
        agent_host::AgentService *s = service.get();
        hosted = std::make_unique<HostedAgents>([s]() -> agent_host::AgentService & { return *s; });
        HostedAgents *h = hosted.get();
        // Changes just the agents service. The scope is bound again before a test opens the page,
        // so the dialog's restart goes through the hosted service.
        bind([h](AppServices &services) { services.agents = h; });
    }
    void TearDown() override
    {
        // The window goes first, so no page can call the service while it stops. `stopAll` is then
        // waited for, so the daemons have ended before the service is destroyed and the base
        // fixture cleans up.
        window.reset();
        app = nullptr;
        if (service)
            runTask(service->stopAll(QStringLiteral("конец теста")));
        service.reset();
        BotSettings::TearDown();
    }
    // The bot's log as lines without empty ones. A log that does not exist yet gives an empty
    // list.
    QStringList botLog() const
    {
        QFile file(QFileInfo(path).dir().filePath("agent.log"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

TEST_F(HostedRestart, TheBotIsStoppedAndStartedAgainOnlyAfterTheFileWasWritten)
{
    tool("claude");
    const QString extra = QStringLiteral(R"(,"runner":"claude","runnerPath":"%1","workdir":"%2")")
                              .arg(tools.filePath("claude"), work.path());
    open(extra);
    // `startAll` returns the failures, so an empty list means that the bot came up.
    ASSERT_TRUE(runTask(service->startAll()).isEmpty());
    ASSERT_TRUE(service->isBotRunning(path));
    // Kept to compare addresses: the same pointer after the failed save means that the daemon was
    // not replaced.
    agent::Daemon *before = service->daemon(path);

    // First a file that cannot be rewritten: the bot keeps running untouched.
    const QByteArray kept = [&] {
        // The exact bytes are kept, because the file is about to be replaced by a folder and has
        // to come back unchanged for the second half.
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QFile::remove(path);
    QDir().mkpath(path);
    save();
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->titleText() == QStringLiteral("Failed"); }, 5000));
    // Closes the failure dialog, so that it is not taken for the newest one when the settings are
    // opened again.
    lastDialog()->close();
    EXPECT_TRUE(service->isBotRunning(path));
    EXPECT_EQ(service->daemon(path), before);
    EXPECT_TRUE(botLog().filter(QStringLiteral("перезапуск")).isEmpty());

    // Then a good save: stopped with its reason, started again.
    QDir(path).removeRecursively();
    QFile restore(path);
    restore.open(QIODevice::WriteOnly);
    restore.write(kept);
    restore.close();
    top<AgentDetailsPage>()->settingsButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->objectName() == QLatin1String("settingsDialog"); },
                          10000));
    setContext(QStringLiteral("2000"));
    save();
    ASSERT_TRUE(waitUntil([&] { return lastToast() == QStringLiteral("Saved. Daemons restarted."); }, 10000));
    EXPECT_TRUE(service->isBotRunning(path));
    const QStringList log = botLog();
    // A regular expression has to match a whole list entry here, so the leading `.*` covers what
    // the log puts before the message.
    const int stopped = log.indexOf(QRegularExpression(".*⏹ перезапуск: применились новые настройки$"));
    ASSERT_GE(stopped, 0) << log.join('\n').toStdString();
    // The search begins at the stop line. The bot's first start, from `startAll` above, lies
    // before it and cannot count as the restart.
    EXPECT_GE(log.indexOf(QRegularExpression(".*▲ Поднимаю бота в приложении.*"), stopped), 0)
        << "started again after the stop";
    EXPECT_EQ(readJson(path)["initialProjectContextTokens"].toInt(), 2000);
}

} // namespace
