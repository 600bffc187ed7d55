#pragma once

// The texts of the settings page and its dialogs, in English and Russian.
// They follow the language of the application scope, as `tr` does.

#include <QString>

class QWidget;

namespace orvane::app {

struct SettingsTexts {
    // Page and sections.
    QString settingsTitle, profile, theme, sync, app, account;
    // Theme cards.
    QString light, dark, system;
    // Rows.
    QString rename, resetLocalData, checkForUpdates, showIntro, logs, privacyPolicy, contactUs, logOut,
        deleteAccount;
    // Rename dialog.
    QString nameField, save, saved;
    // Reset of local data.
    QString cancel, resetQuestion, copyingFromCloud, localDataRebuilt;
    // Log out: unsyncedPrefix + count + unsyncedSuffix.
    QString unsyncedPrefix, unsyncedSuffix;
    // Account deletion and the support address.
    QString confirmEmail, areYouSure, noMailApp;

    // The question before logging out with `count` local changes not yet
    // synced.
    QString unsyncedQuestion(qint64 count) const { return unsyncedPrefix + QString::number(count) + unsyncedSuffix; }
};

SettingsTexts settingsTextsEn();
SettingsTexts settingsTextsRu();
// The texts of the language of the scope above `widget` (English without
// one).
const SettingsTexts &settingsTr(const QWidget *widget);

} // namespace orvane::app
