/*
 * Holds the bot set-up wizard's wording, with the runner install help, as one English and one
 * Russian table, and returns the table that fits a widget's scope. The builder functions fill
 * WizardTexts by value; wizardTr stores both results once and passes them to inScopeLanguage on
 * each call. Several texts quote button labels, name the supported runners or point to a place on
 * the screen. Such texts depend on each other and on the layout, so a change to one often calls
 * for a change to others, in both languages.
 */
#include "app/l10n/wizard_texts.h"

#include "app/l10n/scope_language.h"

namespace orvane::app {

// Fields not assigned here stay null and show as blank text. Long texts are split into adjacent
// literals that the compiler joins with nothing between them, so the space at the end of each
// piece is part of the sentence.
WizardTexts wizardTextsEn()
{
    WizardTexts t;
    t.ok = QStringLiteral("OK");
    t.next = QStringLiteral("Next");
    t.back = QStringLiteral("Back");
    t.cancel = QStringLiteral("Cancel");
    t.retry = QStringLiteral("Retry");

    t.setUpBot = QStringLiteral("Set up a bot");
    t.botName = QStringLiteral("Bot name");
    t.workdirTitle = QStringLiteral("Working directory");
    t.workdirIntro = QStringLiteral("Where the bot works: a git repository, a folder of repos, or just working files.");
    t.choose = QStringLiteral("Choose…");
    t.notSet = QStringLiteral("not set");

    t.runnerAndModel = QStringLiteral("Runner and model");
    t.installHelp = QStringLiteral("How to install a client and connect models");
    // The three runners are named here, counted as "any of the three" in installStep and listed
    // again in wizardStep. Supporting another one means changing all three texts in each table.
    t.noRunnerFound = QStringLiteral("No runner found — install Claude Code, OpenCode or Codex CLI and retry.");
    t.runnerSearchTitle = QStringLiteral("Looking for runners");
    // Tells the user why the search is slow: the runners are started, not merely looked up. The
    // wording holds only while the search really does that.
    t.runnerSearch = QStringLiteral("Looking for the runners on this computer — each one is started once to see that "
                                    "it works, which takes a few seconds.");
    t.runnerLooking = QStringLiteral("looking…");
    t.runnerNotFound = QStringLiteral("not found");

    t.settingUp = QStringLiteral("Setting up the bot…");
    t.checkingBot = QStringLiteral("Checking the bot");
    // Prepares the user for a wait of minutes, so that a slow first answer isn't taken for a hang.
    t.checkSent = QStringLiteral("Sent the bot a test question the same way the daemon will run it. The first "
                                 "answer may take a couple of minutes.");
    t.noAnswer = QStringLiteral("The bot did not answer");
    t.emptyAnswer = QStringLiteral("The bot gave no answer.");
    t.cancelCreation = QStringLiteral("Cancel creation");
    t.fixSettings = QStringLiteral("Fix settings");

    t.error = QStringLiteral("Error");
    // Ends with "Reason: " and a trailing space, because the cause of the failure is meant to be
    // appended. The blank line before it sets the cause apart from the advice to try again.
    t.rolledBack = QStringLiteral("Could not write the bot settings to this machine — the bot was removed. Please try "
                                  "again.\n\nReason: ");
    // The two outcomes differ in whether the bot was started. After doneRunning nothing is left to
    // do, while a bot that was only saved still has to be started by hand, which checkFailedHint
    // explains.
    t.doneRunning = QStringLiteral("Bot configured and running");
    t.doneSaved = QStringLiteral("Bot saved, not started");
    t.emailHint = QStringLiteral("Bot email — invite it to projects as a regular participant.");
    // Describes where the start button sits, at the bottom of the list, so moving that button
    // makes this text wrong.
    t.checkFailedHint = QStringLiteral("The check failed or was skipped. Change the settings in the bot details "
                                       "and start it with the button at the bottom of the list.");

    // The step number is part of the text, here and in the two steps below. Adding or reordering
    // steps means renumbering them by hand in both tables.
    t.installStep = QStringLiteral("Step 1 · Install a console client — the bot's runner (any of the three):");
    t.run = QStringLiteral("Run");
    t.restartApp = QStringLiteral("Restart the app");
    // The labels in single quotes are copies of the labels on other screens. They have to match
    // those letter for letter, or the user will look for a button that doesn't exist.
    t.providerStep = QStringLiteral(
        "Step 2 · GLM models via subscription (GLM Coding Plan): at the bottom of the Bots tab tap 'Model "
        "providers' → 'Add' → the 'Z.AI (GLM)' preset → paste your subscription key → 'Check' → 'Save'.");
    t.wizardStep = QStringLiteral(
        "Step 3 · Back in the wizard: runner (codex/claude/opencode) → Z.AI (GLM) provider → model from "
        "the list. The key reaches runs via environment; global client configs stay untouched.");
    // Explains why a restart can help: a running process keeps the PATH it was started with, so a
    // client installed since then may not be found until the program starts again.
    t.installed = QStringLiteral("Installed. If the wizard can't find the client, restart the app (PATH "
                                 "refreshes on start).");
    t.installFailed = QStringLiteral("Failed — see command output above.");
    // Quotes the label in `run` and counts on the package manager command being the first one
    // shown above. Renaming the button or reordering the commands breaks this advice.
    t.nodeMissing = QStringLiteral("Node.js not found — install it with the system's package manager (the first "
                                   "command above), then press Run again.");
    t.close = QStringLiteral("Close");
    return t;
}

// Sets the same fields as wizardTextsEn; the order of the lines follows it too, which makes a
// missing translation easier to spot.
WizardTexts wizardTextsRu()
{
    WizardTexts t;
    t.ok = QStringLiteral("ОК");
    t.next = QStringLiteral("Далее");
    t.back = QStringLiteral("Назад");
    t.cancel = QStringLiteral("Отмена");
    t.retry = QStringLiteral("Повторить");

    t.setUpBot = QStringLiteral("Настроить бота");
    t.botName = QStringLiteral("Имя бота");
    t.workdirTitle = QStringLiteral("Рабочий каталог");
    t.workdirIntro =
        QStringLiteral("Где боту работать: git-репозиторий, папка с репозиториями или просто рабочие файлы.");
    t.choose = QStringLiteral("Выбрать…");
    t.notSet = QStringLiteral("не задан");

    t.runnerAndModel = QStringLiteral("Раннер и модель");
    t.installHelp = QStringLiteral("Как поставить клиент и подключить модели");
    t.noRunnerFound = QStringLiteral("Не найден ни один раннер — установите Claude Code, OpenCode или Codex CLI и "
                                     "повторите.");
    t.runnerSearchTitle = QStringLiteral("Поиск раннеров");
    t.runnerSearch = QStringLiteral("Ищу раннеры на этом компьютере — каждый запускается один раз, чтобы проверить, "
                                    "что он работает; это занимает несколько секунд.");
    t.runnerLooking = QStringLiteral("ищу…");
    t.runnerNotFound = QStringLiteral("не найден");

    t.settingUp = QStringLiteral("Настраиваю бота…");
    t.checkingBot = QStringLiteral("Проверяю бота");
    t.checkSent = QStringLiteral("Отправил боту тестовый вопрос тем же способом, которым будет работать демон. "
                                 "Первый ответ может занять пару минут.");
    t.noAnswer = QStringLiteral("Бот не ответил");
    t.emptyAnswer = QStringLiteral("Бот ничего не ответил.");
    t.cancelCreation = QStringLiteral("Отменить создание");
    t.fixSettings = QStringLiteral("Исправить настройки");

    t.error = QStringLiteral("Ошибка");
    // Ends with "Причина: " and a space for the same appended cause as in English.
    t.rolledBack = QStringLiteral("Настройки бота не записались на этот компьютер, бот удалён. Попробуйте ещё "
                                  "раз.\n\nПричина: ");
    t.doneRunning = QStringLiteral("Бот настроен и запущен");
    t.doneSaved = QStringLiteral("Бот сохранён без запуска");
    t.emailHint = QStringLiteral("Email бота — приглашайте его в проекты как обычного участника.");
    t.checkFailedHint = QStringLiteral("Проверка не пройдена или пропущена. Измените настройки в деталях бота и "
                                       "запустите его кнопкой внизу списка.");

    t.installStep = QStringLiteral("Шаг 1 · Установите консольный клиент — раннер бота (любой из трёх):");
    t.run = QStringLiteral("Выполнить");
    t.restartApp = QStringLiteral("Перезагрузить приложение");
    // Russian labels stand in guillemets and must match the Russian screens, not be translations
    // of the English quotes.
    t.providerStep = QStringLiteral(
        "Шаг 2 · Модели GLM по подписке (GLM Coding Plan): внизу вкладки «Боты» нажмите «Провайдеры "
        "моделей» → «Добавить» → шаблон «Z.AI (GLM)» → вставьте ключ подписки → «Проверить» → "
        "«Сохранить».");
    t.wizardStep = QStringLiteral(
        "Шаг 3 · Вернитесь в мастер: раннер (codex/claude/opencode) → провайдер Z.AI (GLM) → модель из "
        "списка. Ключ уйдёт прогонам окружением, глобальные конфиги клиентов не трогаются.");
    t.installed = QStringLiteral("Установлено. Если мастер не находит клиент — перезапустите приложение (PATH "
                                 "обновляется при старте).");
    t.installFailed = QStringLiteral("Не получилось — вывод команд выше.");
    // «Выполнить» repeats the value of `run` in this table, so the two must change together.
    t.nodeMissing = QStringLiteral("Node.js не найден — установите его менеджером пакетов системы (первая команда "
                                   "выше) и нажмите «Выполнить» ещё раз.");
    t.close = QStringLiteral("Закрыть");
    return t;
}

// Looks the language up again on each call. A null scope, or a locale name other than "ru", gives
// the English table.
const WizardTexts &wizardTr(const QWidget *widget)
{
    // Function-local statics are initialised once, even with several threads calling, and live
    // until the process ends, so the returned reference stays valid.
    static const WizardTexts en = wizardTextsEn(), ru = wizardTextsRu();
    return inScopeLanguage(widget, en, ru);
}

} // namespace orvane::app
