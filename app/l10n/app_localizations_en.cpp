/*
 * Fills the text members of AppLocalizations for the "en" object and builds the texts that depend
 * on a version or a count. lookupAppLocalizations() constructs the object at its first call and
 * shares it as a constant, so the strings are set once and then read. Widgets read simple members
 * directly, while syncProgress() and localizedStatus() of the base class combine or pick from what
 * the constructor stored. A member the constructor does not set stays an empty string, so a new
 * text needs a line here and one in the Russian constructor.
 */
#include "app/l10n/app_localizations.h"

namespace orvane::app {

AppLocalizationsEn::AppLocalizationsEn()
{
    // The same code that lookupAppLocalizations() accepts for this object.
    localeName = QStringLiteral("en");
    ok = QStringLiteral("OK");
    failed = QStringLiteral("Failed");
    yes = QStringLiteral("Yes");
    no = QStringLiteral("No");
    areYouSure = QStringLiteral("Are you sure?");
    save = QStringLiteral("Save");
    copiedToClipboard = QStringLiteral("Copied to clipboard");
    nothingFound = QStringLiteral("Ничего не найдено");
    connecting = QStringLiteral("Connecting");
    loading = QStringLiteral("Loading");
    // Ends in a space because the link text is joined directly behind it; the other members named
    // as prefixes do the same.
    invalidLinkPrefix = QStringLiteral("This link cannot be opened: ");
    tabTasks = QStringLiteral("Tasks");
    tabBots = QStringLiteral("Bots");
    tabSettings = QStringLiteral("Settings");
    projectsTitle = QStringLiteral("Projects");
    myTasksTitle = QStringLiteral("My Tasks");
    botTasksTitle = QStringLiteral("Bot Tasks");
    archiveTitle = QStringLiteral("Archive");
    logsTitle = QStringLiteral("Logs");
    signInTitle = QStringLiteral("Sign in");
    settingsTitle = QStringLiteral("Settings");
    botsTitle = QStringLiteral("Bots");
    boardTitle = QStringLiteral("Board");
    pageNotFound = QStringLiteral("Page not found");
    screenComingSoon = QStringLiteral("This screen is not available in this version yet.");
    enterYourEmail = QStringLiteral("Enter your email");
    signInButton = QStringLiteral("Sign In");
    codeSentToPrefix = QStringLiteral("The code has been sent to ");
    codeFromEmail = QStringLiteral("Code from the email");
    // The spaces around the number belong to the two parts, so the seconds go in bare: 30 reads
    // "You can request a new code in 30 s".
    resendInPrefix = QStringLiteral("You can request a new code in ");
    resendInSuffix = QStringLiteral(" s");
    sendCodeAgain = QStringLiteral("Send the code again");
    changeEmail = QStringLiteral("Change email");
    errorTitle = QStringLiteral("Error");
    otpInvalidEmail = QStringLiteral("Invalid email");
    otpWrongCode = QStringLiteral("Wrong code");
    otpTooManyAttempts = QStringLiteral("Too many attempts, request a new code");
    otpExpiredCode = QStringLiteral("The code has expired, request a new one");
    otpNetwork = QStringLiteral("No connection to the server");
    updateRequired = QStringLiteral("Update required");
    updateButton = QStringLiteral("Update");
    downloadOnWebsite = QStringLiteral("Download on the website");
    openLink = QStringLiteral("Open");
    gotIt = QStringLiteral("Got it");
    introSkip = QStringLiteral("Skip");
    introNext = QStringLiteral("Next");
    introGetStarted = QStringLiteral("Get started");
    // Title and body with the same index form one intro page, so the two arrays must be reordered
    // together. Both have room for four entries.
    introTitle[0] = QStringLiteral("Orvane — a tracker where humans and AI bots do the work");
    // The two adjacent literals form one string; the space that ends the first keeps "a" and "bot"
    // apart.
    introBody[0] = QStringLiteral("Projects, task boards and bot teammates in one place. Create a task — a human or a "
                                  "bot will pick it up.");
    introTitle[1] = QStringLiteral("Tasks on the board");
    introBody[1] = QStringLiteral("Every project has its own board: backlog, assignees and solved. Deadlines, "
                                  "comments, attachments and task search.");
    introTitle[2] = QStringLiteral("AI bots on the team");
    introBody[2] = QStringLiteral("Add a bot to the project: it will take a task, make the changes, open an MR and "
                                  "report in the thread.");
    introTitle[3] = QStringLiteral("On all your devices");
    introBody[3] = QStringLiteral("Your computer, iPhone, Android and web stay in sync instantly, and push "
                                  "notifications keep you posted.");
    online = QStringLiteral("online");
    neverConnected = QStringLiteral("never connected");
    lastSeenPrefix = QStringLiteral("last seen ");
    yesterday = QStringLiteral("yesterday");
    // Position carries the meaning: index 0 is Monday and 6 is Sunday, as in the Russian list. The
    // string is split at commas, so a label cannot contain one.
    weekdaysShort = QStringLiteral("Mo,Tu,We,Th,Fr,Sa,Su").split(QLatin1Char(','));
    // syncProgress() joins this, the grouped count and, when the total is known, syncProgressOf
    // with the grouped total. With 980 received and no total the text is "Syncing operations:
    // 980".
    syncProgressPrefix = QStringLiteral("Syncing operations: ");
    syncProgressOf = QStringLiteral(" of ");
    // Inserted between groups of three digits, so 50100 shows as 50,100; numbers below 1000 never
    // get one.
    digitGroupSeparator = QStringLiteral(",");
    syncOffline = QStringLiteral("offline");
    syncSyncing = QStringLiteral("syncing…");
    syncSyncedPrefix = QStringLiteral("synced ");
    syncError = QStringLiteral("sync error");
    failedToChangeStatus = QStringLiteral("Failed to change status");
    failedToSave = QStringLiteral("Failed to save, please try again");
    unsavedChanges = QStringLiteral("There are unsaved changes");
    bringBackToBoard = QStringLiteral("Bring back to board");
    declineTask = QStringLiteral("Decline task");
    noExecutor = QStringLiteral("No executor");
    deadlinePrefix = QStringLiteral("To ");
    projectUnavailable = QStringLiteral("Project unavailable — you were removed, or it was deleted");
    archiveDropLabel = QStringLiteral("Archive");
    archiveAllSolved = QStringLiteral("Архивировать все решенные задачи");
    searchHint = QStringLiteral("Задачи, комментарии");
    close = QStringLiteral("Close");
    // The counterpart of ambiguousKey() for when there is no key to name; both use the same
    // Russian wording in either language.
    ambiguousNoKey = QStringLiteral("Несколько проектов — выберите, куда открыть:");
    // Starts with a space so that it can be put straight behind a name.
    performerLeft = QStringLiteral(" (left the project)");
    formerParticipant = QStringLiteral("Former participant");
    editTaskAction = QStringLiteral("Edit");
    newTaskTitle = QStringLiteral("New task");
    taskTitleHint = QStringLiteral("Title");
    taskDescriptionHint = QStringLiteral("Description");
    aboutProject = QStringLiteral("About project");
    newProject = QStringLiteral("New project");
    editProjectTitle = QStringLiteral("Edit project");
    syncingData = QStringLiteral("Syncing your data…");
    updating = QStringLiteral("Updating");
    replicaDamagedTitle = QStringLiteral("The local copy was damaged");
    replicaDamagedText = QStringLiteral("The local copy of your data was damaged. It has been set aside and is being fetched again from the server; your changes not sent yet are kept and will be sent.");
    projectNameHint = QStringLiteral("Name");
    projectKeyHint = QStringLiteral("Key");
    // forThisComputer() runs while the object is being built, so the member already holds the
    // wording for this system and readers need no further call. Outside macOS the opening "Мак "
    // becomes "Компьютер ".
    caffeineOverheated = forThisComputer(QStringLiteral("Мак перегрет и троттлится: новые прогоны демона ждут остывания"));
    caffeineOn = forThisComputer(QStringLiteral("Кофе включён: мак не спит. С закрытой крышкой раннеры уйдут на холодные ядра"));
    caffeineOff = forThisComputer(QStringLiteral("Кофе-режим: мак не заснёт даже с закрытой крышкой — агенты продолжат работу"));
    caffeineNowOn = forThisComputer(QStringLiteral("☕ Мак не уснёт даже с закрытой крышкой"));
    caffeineNowOff = forThisComputer(QStringLiteral("☕ Кофе выключен — мак снова засыпает"));
    // Does not mention the Mac, so it needs no forThisComputer().
    caffeineFailed = QStringLiteral("Кофе не переключился — система не дала запретить сон");
    // Comments, the markdown glue and attachments.
    commentsTitle = QStringLiteral("Comments");
    noCommentsYet = QStringLiteral("No comments yet");
    addCommentHint = QStringLiteral("Add a comment...");
    copyAction = QStringLiteral("Copy");
    deleteComment = QStringLiteral("Delete comment");
    stopRunPrefix = QStringLiteral("Stop run ");
    // Matches the "the mac" pair: outside macOS it reads "Command sent — the computer will confirm
    // when it hears". The pair is lower case, so writing "the Mac" here would leave the text
    // unchanged.
    commandSent = forThisComputer(QStringLiteral("Command sent — the mac will confirm when it hears"));
    performerNotFound = QStringLiteral("Task performer not found — the run may have already finished");
    attachFiles = QStringLiteral("Attach files");
    sendComment = QStringLiteral("Send");
    expandThread = QStringLiteral("Expand");
    shrinkThread = QStringLiteral("Shrink");
    removeAttachment = QStringLiteral("Remove");
    checklistItem = QStringLiteral("Checklist item");
    backAction = QStringLiteral("Back");
    likeAction = QStringLiteral("Like");
    clearSearch = QStringLiteral("Clear search");
    // Fills the nested group for the task view, task editor, user picker and project settings in
    // one step; its texts are kept apart from this constructor.
    tasks = taskTextsEn();
    // The status labels are protected and reach widgets through localizedStatus(). A new status
    // needs a member, a row in that function's table and a label in both constructors; without the
    // row its raw name is shown.
    m_statusOpen = QStringLiteral("Open");
    m_statusInProgress = QStringLiteral("In progress");
    m_statusSolved = QStringLiteral("Solved");
    m_statusBacklog = QStringLiteral("Backlog");
    // The status "closed" is shown under the same word as archiveTitle, so the label differs from
    // the stored name.
    m_statusClosed = QStringLiteral("Archive");
    m_statusDeclined = QStringLiteral("Declined");
    m_statusIdea = QStringLiteral("Ideas");
    m_statusNeedInfo = QStringLiteral("Need info");
}

QString AppLocalizationsEn::versionNoLongerSupported(const QString &version) const
{
    // Without the placeholder an empty version would leave two spaces and no sign that something
    // belongs there.
    const QString v = version.isEmpty() ? QStringLiteral("?") : version;
    return QStringLiteral("Version ") + v + QStringLiteral(" is no longer supported. Update the app to continue.");
}

QString AppLocalizationsEn::boardParticipants(qint64 count) const
{
    // The singular can be a fixed text because English uses it for exactly 1; 0 gives "0
    // participants" and 21 gives "21 participants".
    if (pluralFormEn(count) == PluralForm::one)
        return QStringLiteral("1 participant");
    return QString::number(count) + QStringLiteral(" participants");
}

// The wording fits every count, so no plural form is chosen: "1 waiting for network", "5 waiting
// for network".
QString AppLocalizationsEn::syncChipPending(qint64 count) const
{
    return QString::number(count) + QStringLiteral(" waiting for network");
}

} // namespace orvane::app
