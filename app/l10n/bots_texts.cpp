/*
 * Builds two complete sets of interface texts, one English and one Russian, and hands out
 * whichever fits the language scope of a widget. botsTr passes both sets to inScopeLanguage, and
 * each set comes from an accessor that fills it on its first call and afterwards returns the same
 * constant object. Nothing links the two builders except the struct they both fill. A text added
 * to BotsTexts therefore needs an assignment in each, and a forgotten one compiles and shows up as
 * an empty string.
 */
#include "app/l10n/bots_texts.h"

#include "app/l10n/scope_language.h"

namespace orvane::app {

namespace {

// Fills the English set field by field, in the order in which the struct groups them by page. It
// runs once, from botsTextsEn, so whatever is computed here stays fixed for the rest of the
// process.
BotsTexts makeEn()
{
    // Each QString starts out null, so a field that is not assigned below is shown as nothing
    // rather than reported.
    BotsTexts t;
    t.noDevice = QStringLiteral("No device");
    t.vmPrefix = QStringLiteral("VM");
    // Three texts name the Mac: this one, t.commandSent and t.willTurnOn. Each goes through
    // forThisComputer as a whole phrase before it is stored, so a new text that names the Mac
    // belongs in the same call.
    t.thisMac = forThisComputer(QStringLiteral("this Mac"));
    t.awakeCaption = QStringLiteral("awake ☕ — control from your phone");
    t.coffeeOffCaption = QStringLiteral("coffee off");
    t.putToSleep = QStringLiteral("Put to sleep");
    t.turnCoffeeOn = QStringLiteral("Turn coffee on");
    t.commandSent = forThisComputer(QStringLiteral("Command sent — the mac will confirm when it hears"));
    t.willTurnOn = forThisComputer(QStringLiteral("will turn on once the mac wakes up"));
    t.onThisMachine = QStringLiteral("on this machine");
    t.noBotsYet = QStringLiteral("No bots yet");
    t.setupBannerText =
        QStringLiteral("A local auto-responder on this machine takes your tasks — even when the app is closed.");
    t.setUpBot = QStringLiteral("Set up a bot");
    t.botsRunning = QStringLiteral("Bots run inside orvane and stop together with it");
    t.botsFailed = QStringLiteral("Bots failed to start — tasks are not picked up");
    t.launchAtLogin = QStringLiteral("Launch orvane at login");
    t.startBots = QStringLiteral("Start bots");
    t.daemonsStarted = QStringLiteral("Daemons started");
    t.botOnVm = QStringLiteral("Bot on a VM");
    t.addBot = QStringLiteral("Add a bot");

    // Adjacent literals are joined with nothing between them, so the space at the end of each
    // piece is what separates the words across the break.
    t.vmIntro = QStringLiteral("The bot lives on a separate machine (server/VM) with its own replica — it runs around "
                               "the clock. We create the bot and issue a config for orvane-agent: paste it on the VM "
                               "and start the daemon.");
    t.botName = QStringLiteral("Bot name");
    t.next = QStringLiteral("Next");
    // The <name> in the path is plain text for the reader, not a placeholder such as %1. The user
    // replaces it with a folder name chosen by the rule in t.vmHint, so the two texts have to
    // agree.
    t.vmReady = QStringLiteral("Ready-made config — put it on the VM as ~/.orvane/agents/<name>/config.json:");
    t.vmHint = QStringLiteral("Name the folder in latin letters without spaces; adjust workdir and the runner path "
                              "for that machine, then run orvane-agent with this config.");
    t.vmNotOnServer = QStringLiteral("The new bot has not reached the server yet — check the connection and try "
                                     "again; the bot is already in the list.");
    t.configCopied = QStringLiteral("Copied — the config holds the bot's token, keep it private");

    t.deleteBot = QStringLiteral("Delete bot");
    // The trailing space is part of the text. deleteQuestion joins the address directly to it and
    // adds the question mark, so "bot@host" gives "Delete bot bot@host?".
    t.deleteBotPrefix = QStringLiteral("Delete bot ");
    t.noName = QStringLiteral("No name");
    t.rename = QStringLiteral("Rename");
    t.nameField = QStringLiteral("Name");
    t.emailHint = QStringLiteral("Bot email — invite it to projects as a regular participant.");
    t.rules = QStringLiteral("Rules");
    t.noRules = QStringLiteral("No rules — only the shared charter applies.");
    t.editRules = QStringLiteral("Edit rules");
    t.rulesField = QStringLiteral("Bot working rules");
    t.rulesHelper = QStringLiteral("Appended to the shared charter for this bot only. Empty — shared charter only.");
    t.rulesSaved = QStringLiteral("Saved — the bot picks them up on its next run");
    t.botOnThisMachine = QStringLiteral("Bot on this machine");
    t.runner = QStringLiteral("Runner");
    t.provider = QStringLiteral("Provider");
    t.model = QStringLiteral("Model");
    t.directory = QStringLiteral("Directory");
    t.projectContext = QStringLiteral("Project context");
    t.noValue = QStringLiteral("—");
    t.notSet = QStringLiteral("not set");
    // t.contextHelper and t.contextNotANumber use this same phrase for an empty field. Reword all
    // three together, or the user meets two names for one thing.
    t.serverDefault = QStringLiteral("server default");
    t.changeSettings = QStringLiteral("Change settings");
    t.consoleSession = QStringLiteral("Console session");
    t.consoleNote =
        QStringLiteral("Copy the command and paste it into a terminal — this bot's MCP connects on its own:");
    t.daemonLog = QStringLiteral("Daemon log");
    t.refresh = QStringLiteral("Refresh");
    t.emptyLog = QStringLiteral("No log yet — the daemon has not run.");
    t.commandCopied = QStringLiteral("Copied — the command holds the bot's MCP token, keep it private");

    t.runnerAndModel = QStringLiteral("Runner and model");
    t.noRunnerFound = QStringLiteral("No runner found — install Claude Code, OpenCode or Codex CLI and retry.");
    // The wording equals t.changeSettings, but the fields are separate: one belongs to the details
    // page and the other to the dialog, and changing one leaves the other as it was.
    t.changeSettingsTitle = QStringLiteral("Change settings");
    t.contextField = QStringLiteral("Project context, tokens");
    // The limits 1000 and 100000 are typed into this text and into t.contextRangeError, in both
    // languages. Nothing derives them from a constant, so a change of the range means editing four
    // strings.
    t.contextHelper = QStringLiteral("Tokens for task descriptions and threads at the start of a run (1000–100000). "
                                     "Empty means the server default.");
    // This and the next text cover different mistakes: 500 is a number outside the range, while
    // "12k" is not a whole number at all. An empty field is neither, as it selects the server
    // default.
    t.contextRangeError = QStringLiteral("A number between 1000 and 100000");
    t.contextNotANumber = QStringLiteral("A whole number, or empty for the server default");
    t.choose = QStringLiteral("Choose…");
    t.savedRestarted = QStringLiteral("Saved. Daemons restarted.");
    // Ends in a colon and a space because it is a lead-in for a reason. The same holds for
    // t.fileManagerFailed, and trimming either would glue the reason to the colon.
    t.savedNotRestarted = QStringLiteral("Saved, but the bots did not start again: ");
    t.modelOptional = QStringLiteral("Model (optional)");
    t.noProvider = QStringLiteral("No provider (default)");

    t.logsTitle = QStringLiteral("Logs");
    t.copy = QStringLiteral("Copy");
    t.saveToFile = QStringLiteral("Save to file");
    t.share = QStringLiteral("Share");
    t.appLog = QStringLiteral("App");
    t.nothingHere = QStringLiteral("Nothing here yet");
    t.copied = QStringLiteral("Copied");
    t.logEmpty = QStringLiteral("The log is empty — nothing to export");
    // Unlike t.shareText this has no %1 and no trailing space, so it reads as a complete message,
    // and a path joined directly to it would run into the word.
    t.savedTo = QStringLiteral("Saved");
    t.shareTitle = QStringLiteral("Share");
    // %1 marks where the saved file is named. QString::arg replaces it, and without that call the
    // user would see the two characters themselves. A translation may move the marker within the
    // sentence but has to keep it.
    t.shareText = QStringLiteral("The log is saved as %1. Show it in the file manager to attach it to a message.");
    t.showInFileManager = QStringLiteral("Show in file manager");
    t.copyPath = QStringLiteral("Copy path");
    t.fileManagerFailed = QStringLiteral("The file manager did not open: ");
    return t;
}

// Fills the Russian set with the same fields in the same order as makeEn, which makes a missing
// line easy to spot when the two are compared. Text that the user has to type or recognise, such
// as orvane-agent, workdir and config.json, stays untranslated.
BotsTexts makeRu()
{
    BotsTexts t;
    t.noDevice = QStringLiteral("Без устройства");
    t.vmPrefix = QStringLiteral("виртуалка");
    // The same three fields as in makeEn go through forThisComputer here, this time with Russian
    // phrases.
    t.thisMac = forThisComputer(QStringLiteral("этот Mac"));
    t.awakeCaption = QStringLiteral("не спит ☕ — управлять с телефона");
    t.coffeeOffCaption = QStringLiteral("кофе выключен");
    t.putToSleep = QStringLiteral("Уложить");
    t.turnCoffeeOn = QStringLiteral("Включить кофе");
    t.commandSent = forThisComputer(QStringLiteral("Команда ушла — мак подтвердит, когда услышит"));
    t.willTurnOn = forThisComputer(QStringLiteral("включится, когда мак проснётся"));
    t.onThisMachine = QStringLiteral("на этом компьютере");
    t.noBotsYet = QStringLiteral("Ботов пока нет");
    t.setupBannerText = QStringLiteral(
        "Демон-автоответчик на этом компьютере берёт ваши задачи в работу — даже когда приложение закрыто.");
    t.setUpBot = QStringLiteral("Настроить бота");
    t.botsRunning = QStringLiteral("Боты работают внутри орвейна и остановятся вместе с ней");
    t.botsFailed = QStringLiteral("Боты не поднялись — задачи не подхватываются");
    t.launchAtLogin = QStringLiteral("Запускать orvane при входе в систему");
    t.startBots = QStringLiteral("Запустить ботов");
    t.daemonsStarted = QStringLiteral("Демоны запущены");
    t.botOnVm = QStringLiteral("Бот на виртуалке");
    t.addBot = QStringLiteral("Добавить бота");

    t.vmIntro = QStringLiteral("Бот будет жить на отдельной машине (сервер/VM) со своей репликой — работает "
                               "круглосуточно. Создадим бота и выдадим конфиг для orvane-agent: вставьте его на VM и "
                               "запустите демон.");
    t.botName = QStringLiteral("Имя бота");
    t.next = QStringLiteral("Далее");
    // Only the word inside the angle brackets is translated. The rest of the path has to match the
    // English text character for character, since it names a real location on the other machine.
    t.vmReady = QStringLiteral("Готовый конфиг — положите на VM в ~/.orvane/agents/<имя>/config.json:");
    t.vmHint = QStringLiteral("Папку назовите латиницей без пробелов; workdir и путь раннера поправьте под машину, "
                              "затем запустите orvane-agent с этим конфигом.");
    t.vmNotOnServer = QStringLiteral("Новый бот ещё не дошёл до сервера — проверьте связь и повторите; бот уже в "
                                     "списке.");
    t.configCopied = QStringLiteral("Скопировано — в конфиге токен бота, не показывайте его никому");

    t.deleteBot = QStringLiteral("Удалить бота");
    // Keeps the trailing space for deleteQuestion, which is shared by both languages and adds no
    // space of its own.
    t.deleteBotPrefix = QStringLiteral("Удалить бота ");
    t.noName = QStringLiteral("Без имени");
    t.rename = QStringLiteral("Переименовать");
    t.nameField = QStringLiteral("Имя");
    t.emailHint = QStringLiteral("Email бота — приглашайте его в проекты как обычного участника.");
    t.rules = QStringLiteral("Правила");
    t.noRules = QStringLiteral("Правил нет — действует только общий устав.");
    t.editRules = QStringLiteral("Изменить правила");
    t.rulesField = QStringLiteral("Правила работы бота");
    t.rulesHelper = QStringLiteral(
        "Дописываются к общему уставу только для этого бота. Пусто — только общий устав.");
    t.rulesSaved = QStringLiteral("Сохранено — бот возьмёт правила в следующем прогоне");
    t.botOnThisMachine = QStringLiteral("Бот на этом компьютере");
    t.runner = QStringLiteral("Раннер");
    t.provider = QStringLiteral("Провайдер");
    t.model = QStringLiteral("Модель");
    t.directory = QStringLiteral("Каталог");
    t.projectContext = QStringLiteral("Контекст проекта");
    t.noValue = QStringLiteral("—");
    t.notSet = QStringLiteral("не задан");
    t.serverDefault = QStringLiteral("серверный дефолт");
    t.changeSettings = QStringLiteral("Изменить настройки");
    t.consoleSession = QStringLiteral("Консольная сессия");
    t.consoleNote = QStringLiteral("Скопируйте команду и вставьте в терминал — MCP этого бота подключится сам:");
    t.daemonLog = QStringLiteral("Лог демона");
    t.refresh = QStringLiteral("Обновить");
    t.emptyLog = QStringLiteral("Лога ещё нет — демон не запускался.");
    t.commandCopied = QStringLiteral("Скопировано — в команде токен MCP бота, не показывайте его никому");

    t.runnerAndModel = QStringLiteral("Раннер и модель");
    t.noRunnerFound = QStringLiteral(
        "Не найден ни один раннер — установите Claude Code, OpenCode или Codex CLI и повторите.");
    t.changeSettingsTitle = QStringLiteral("Изменить настройки");
    t.contextField = QStringLiteral("Контекст проекта, токены");
    // Repeats the limits of the English helper, and t.contextRangeError below repeats them once
    // more.
    t.contextHelper = QStringLiteral(
        "Токены на описания и треды задач в начале прогона (1000–100000). Пусто — серверный дефолт.");
    t.contextRangeError = QStringLiteral("Число от 1000 до 100000");
    t.contextNotANumber = QStringLiteral("Целое число или пусто для серверного дефолта");
    t.choose = QStringLiteral("Выбрать…");
    t.savedRestarted = QStringLiteral("Сохранено. Демоны перезапущены.");
    // The colon and the space at the end matter as in English: the reason is read straight after
    // them.
    t.savedNotRestarted = QStringLiteral("Сохранено, но боты не поднялись: ");
    t.modelOptional = QStringLiteral("Модель (необязательно)");
    t.noProvider = QStringLiteral("Без провайдера (по умолчанию)");

    t.logsTitle = QStringLiteral("Журналы");
    t.copy = QStringLiteral("Скопировать");
    t.saveToFile = QStringLiteral("Сохранить в файл");
    t.share = QStringLiteral("Поделиться");
    t.appLog = QStringLiteral("Приложение");
    t.nothingHere = QStringLiteral("Пока ничего нет");
    t.copied = QStringLiteral("Скопировано");
    t.logEmpty = QStringLiteral("Журнал пуст — выгружать нечего");
    t.savedTo = QStringLiteral("Сохранено");
    t.shareTitle = QStringLiteral("Поделиться");
    // The marker %1 has to survive here too, because the same caller code fills whichever language
    // was picked.
    t.shareText = QStringLiteral("Журнал сохранён как %1. Покажите его в файловом менеджере, чтобы приложить к "
                                 "письму.");
    t.showInFileManager = QStringLiteral("Показать в файловом менеджере");
    t.copyPath = QStringLiteral("Скопировать путь");
    t.fileManagerFailed = QStringLiteral("Файловый менеджер не открылся: ");
    return t;
}

} // namespace

// Gives the English set regardless of any widget. The reference stays valid until the statics are
// destroyed at exit, so callers can hold it without copying.
const BotsTexts &botsTextsEn()
{
    // A local static is initialised on the first pass through this line, and C++ makes other
    // threads wait until that is done. Later calls skip makeEn.
    static const BotsTexts texts = makeEn();
    return texts;
}

// The Russian counterpart, with its own static, so asking for one language directly does not build
// the other.
const BotsTexts &botsTextsRu()
{
    static const BotsTexts texts = makeRu();
    return texts;
}

const BotsTexts &botsTr(const QWidget *widget)
{
    // Both arguments are evaluated before the call, so the first use builds both sets whichever
    // language wins. English goes first and Russian second; as they share a type, swapping them
    // would compile and silently exchange the languages.
    return inScopeLanguage(widget, botsTextsEn(), botsTextsRu());
}

} // namespace orvane::app
