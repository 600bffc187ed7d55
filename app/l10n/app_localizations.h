#pragma once

// The texts of the user interface in English and Russian.
//
// One AppLocalizations object exists per language; the application scope
// (app/app_scope.h) holds the current one and every widget reaches it with
// `tr(widget)`.  Simple texts are read-only members; the counted texts and
// the task status labels are operations.

#include "app/l10n/task_texts.h"

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace orvane::app {

// The plural categories of the Unicode CLDR that the two languages use.
enum class PluralForm { one, few, many, other };

// The form of a count: a count of exactly 1 is always "one"; otherwise the
// CLDR rule of the language (English: other; Russian: one / few / many).
PluralForm pluralFormEn(qint64 count);
PluralForm pluralFormRu(qint64 count);

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en" or "ru".
    QString localeName;

    // Common components.
    QString ok, failed, yes, no, areYouSure, save, copiedToClipboard, nothingFound, connecting, loading;
    // Navigation.
    QString invalidLinkPrefix;
    // Home shell tabs.
    QString tabTasks, tabBots, tabSettings;
    // Screen titles.
    QString projectsTitle, myTasksTitle, botTasksTitle, archiveTitle, logsTitle, signInTitle, settingsTitle,
        botsTitle, boardTitle, pageNotFound, screenComingSoon;
    // Force update and the one-time message.
    QString updateRequired, updateButton, downloadOnWebsite, openLink, gotIt;
    // Intro.
    QString introSkip, introNext, introGetStarted;
    QString introTitle[4];
    QString introBody[4];
    // Sign-in screen: the countdown reads resendInPrefix + seconds + resendInSuffix.
    QString enterYourEmail, signInButton, codeSentToPrefix, codeFromEmail, resendInPrefix, resendInSuffix,
        sendCodeAgain, changeEmail, errorTitle;
    // The wait of a sign-in while the first sync pulls: syncProgress().
    QString syncProgressPrefix, syncProgressOf, digitGroupSeparator;
    // "Syncing operations: 12,500 of 50,100", or without " of …" when the
    // whole count is not known.
    QString syncProgress(qint64 received, std::optional<qint64> total) const;
    // Sign-in failures the user can act on.
    QString otpInvalidEmail, otpWrongCode, otpTooManyAttempts, otpExpiredCode, otpNetwork;
    // Presence.
    QString online, neverConnected, lastSeenPrefix, yesterday;
    QStringList weekdaysShort; // Monday first
    // Sync status chip.
    QString syncOffline, syncSyncing, syncSyncedPrefix, syncError;
    // The local copy was found damaged and is fetched again.
    QString replicaDamagedTitle, replicaDamagedText;
    // Boards.
    QString failedToChangeStatus, failedToSave, unsavedChanges, bringBackToBoard, declineTask, noExecutor,
        deadlinePrefix, projectUnavailable, archiveDropLabel, archiveAllSolved, searchHint, close,
        ambiguousNoKey, performerLeft, formerParticipant, editTaskAction, newTaskTitle, taskTitleHint,
        taskDescriptionHint;
    // Projects.
    QString aboutProject, newProject, editProjectTitle, syncingData, updating, projectNameHint, projectKeyHint;
    QString caffeineOverheated, caffeineOn, caffeineOff, caffeineNowOn, caffeineNowOff, caffeineFailed;
    // Comments, the markdown glue and attachments (comment thread screens).
    QString commentsTitle, noCommentsYet, addCommentHint, copyAction, deleteComment, stopRunPrefix, commandSent,
        performerNotFound, attachFiles, sendComment, expandThread, shrinkThread, removeAttachment, checklistItem;
    // Names of icon-only buttons for assistive technology.
    QString backAction, likeAction, clearSearch;
    // Task view, task editor, user picker and project settings.
    TaskTexts tasks;

    // "Version v is no longer supported..." (v is "?" when empty).
    virtual QString versionNoLongerSupported(const QString &version) const = 0;
    virtual QString boardParticipants(qint64 count) const = 0;
    virtual QString syncChipPending(qint64 count) const = 0;
    // "Ключ «key» у нескольких проектов — выберите, куда открыть:" (both languages).
    QString ambiguousKey(const QString &key) const;
    // The label of a task status; any other status comes back unchanged.
    QString localizedStatus(const QString &status) const;

protected:
    QString m_statusOpen, m_statusInProgress, m_statusSolved, m_statusBacklog, m_statusClosed,
        m_statusDeclined, m_statusIdea, m_statusNeedInfo;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn();
    QString versionNoLongerSupported(const QString &version) const override;
    QString boardParticipants(qint64 count) const override;
    QString syncChipPending(qint64 count) const override;
};

class AppLocalizationsRu final : public AppLocalizations {
public:
    AppLocalizationsRu();
    QString versionNoLongerSupported(const QString &version) const override;
    QString boardParticipants(qint64 count) const override;
    QString syncChipPending(qint64 count) const override;
};

// The supported locales, in order: "en", "ru".
QStringList supportedLocales();

// A text that speaks of the Mac, for the computer the program runs on: on
// other systems the word for the Mac becomes the word for this computer and
// the rest of the text stays as it is.
QString forThisComputer(const QString &text);

// The shared object for a language code ("en", "ru"); any other code throws
// orvane::Error naming the unsupported locale.
const AppLocalizations &lookupAppLocalizations(const QString &languageCode);

// The first of the system's preferred languages (BCP 47 names such as
// "de-DE", "ru_RU") whose language is English or Russian; "en" when none is.
QString chooseLanguage(const QStringList &preferredLanguages);

// The texts of the application scope above `widget`, or none.
const AppLocalizations *localizationsOf(const QWidget *widget);
// The same; throws orvane::Error "BUG: no Localizations object found in
// context!" when there is no scope.
const AppLocalizations &tr(const QWidget *widget);

} // namespace orvane::app
