#pragma once

// The texts of the bots page, the bot details page, its settings dialog,
// the server bot set-up and the logs page, in English and Russian.  They
// follow the language of the application scope, as `tr` does.

#include <QString>

class QWidget;

namespace orvane::app {

struct BotsTexts {
    // Bots page.
    QString noDevice, vmPrefix, thisMac, awakeCaption, coffeeOffCaption, putToSleep, turnCoffeeOn, commandSent,
        willTurnOn, onThisMachine, noBotsYet, setupBannerText, setUpBot, botsRunning, botsFailed, launchAtLogin,
        startBots, daemonsStarted, botOnVm, addBot;
    // Server bot set-up.
    QString vmIntro, botName, next, vmReady, vmHint, vmNotOnServer, configCopied;
    // Bot details.
    QString deleteBot, deleteBotPrefix, noName, rename, nameField, emailHint, rules, noRules, editRules,
        rulesField, rulesHelper, rulesSaved, botOnThisMachine, runner, provider, model, directory,
        projectContext, noValue, notSet, serverDefault, changeSettings, consoleSession, consoleNote, daemonLog,
        refresh, emptyLog, commandCopied;
    // Bot settings dialog.
    QString runnerAndModel, noRunnerFound, changeSettingsTitle, contextField, contextHelper, contextRangeError,
        contextNotANumber, choose, savedRestarted, savedNotRestarted, modelOptional, noProvider;
    // Logs page.
    QString logsTitle, copy, saveToFile, share, appLog, nothingHere, copied, logEmpty, savedTo, shareTitle,
        shareText, showInFileManager, copyPath, fileManagerFailed;

    // "Delete bot " + e-mail + "?"
    QString deleteQuestion(const QString &email) const { return deleteBotPrefix + email + QStringLiteral("?"); }
};

const BotsTexts &botsTextsEn();
const BotsTexts &botsTextsRu();
// The texts of the language of the scope above `widget` (English without
// one).
const BotsTexts &botsTr(const QWidget *widget);

} // namespace orvane::app
