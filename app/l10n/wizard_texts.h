#pragma once

// The texts of the desktop bot set-up wizard and of the help on installing
// a runner, in English and Russian.  They follow the language of the
// application scope, as `tr` does.

#include <QString>

class QWidget;

namespace orvane::app {

struct WizardTexts {
    // Common buttons.
    QString ok, next, back, cancel, retry;
    // Name and working directory.
    QString setUpBot, botName, workdirTitle, workdirIntro, choose, notSet;
    // Runner and model.
    QString runnerAndModel, installHelp, noRunnerFound;
    // The search for the runners while it runs.
    QString runnerSearchTitle, runnerSearch, runnerLooking, runnerNotFound;
    // Setting up and the check.
    QString settingUp, checkingBot, checkSent, noAnswer, emptyAnswer, cancelCreation, fixSettings;
    // The outcome.
    QString error, rolledBack, doneRunning, doneSaved, emailHint, checkFailedHint;
    // Runner install help.
    QString installStep, run, restartApp, providerStep, wizardStep, installed, installFailed, nodeMissing, close;
};

WizardTexts wizardTextsEn();
WizardTexts wizardTextsRu();
// The texts of the language of the scope above `widget` (English without
// one).
const WizardTexts &wizardTr(const QWidget *widget);

} // namespace orvane::app
