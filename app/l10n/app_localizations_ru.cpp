/*
 * Fills the same members for the "ru" object and builds its counted texts, where Russian grammar
 * needs more forms than English. The constructor stores the strings once, when
 * lookupAppLocalizations() first builds the shared object; afterwards they are read through a
 * constant reference. The count methods get their form from pluralFormRu(), which looks at the
 * last digits of the number, so a form stands for a whole series of counts and the number itself
 * has to be printed in each branch.
 */
#include "app/l10n/app_localizations.h"

namespace orvane::app {

AppLocalizationsRu::AppLocalizationsRu()
{
    // chooseLanguage() yields this code for names such as "ru_RU" and "ru-RU", which it cuts at
    // the separator.
    localeName = QStringLiteral("ru");
    ok = QStringLiteral("ОК");
    failed = QStringLiteral("Не удалось!");
    yes = QStringLiteral("Да");
    no = QStringLiteral("Нет");
    areYouSure = QStringLiteral("Вы уверены?");
    save = QStringLiteral("Сохранить");
    copiedToClipboard = QStringLiteral("Скопировано в буфер");
    nothingFound = QStringLiteral("Ничего не найдено");
    connecting = QStringLiteral("Соединение");
    loading = QStringLiteral("Загрузка");
    invalidLinkPrefix = QStringLiteral("Эту ссылку нельзя открыть: ");
    tabTasks = QStringLiteral("Задачи");
    tabBots = QStringLiteral("Боты");
    tabSettings = QStringLiteral("Настройки");
    projectsTitle = QStringLiteral("Проекты");
    myTasksTitle = QStringLiteral("Мои задачи");
    botTasksTitle = QStringLiteral("Задачи ботов");
    archiveTitle = QStringLiteral("Архив");
    logsTitle = QStringLiteral("Логи");
    signInTitle = QStringLiteral("Вход");
    settingsTitle = QStringLiteral("Настройки");
    botsTitle = QStringLiteral("Боты");
    boardTitle = QStringLiteral("Доска");
    pageNotFound = QStringLiteral("Страница не найдена");
    screenComingSoon = QStringLiteral("Этот экран пока недоступен в этой версии.");
    enterYourEmail = QStringLiteral("Ваш email");
    signInButton = QStringLiteral("Войти");
    // The address follows directly, so the closing space is part of the text.
    codeSentToPrefix = QStringLiteral("Код отправлен на ");
    codeFromEmail = QStringLiteral("Код из письма");
    // Read together with resendInSuffix around the seconds: 30 gives "Новый код можно запросить
    // через 30 с".
    resendInPrefix = QStringLiteral("Новый код можно запросить через ");
    resendInSuffix = QStringLiteral(" с");
    sendCodeAgain = QStringLiteral("Отправить код повторно");
    changeEmail = QStringLiteral("Изменить email");
    errorTitle = QStringLiteral("Ошибка");
    otpInvalidEmail = QStringLiteral("Невалидный email");
    otpWrongCode = QStringLiteral("Неверный код");
    otpTooManyAttempts = QStringLiteral("Слишком много попыток, запросите новый код");
    otpExpiredCode = QStringLiteral("Код истёк, запросите новый");
    otpNetwork = QStringLiteral("Нет соединения с сервером");
    updateRequired = QStringLiteral("Нужно обновление");
    updateButton = QStringLiteral("Обновить");
    downloadOnWebsite = QStringLiteral("Скачать на сайте");
    openLink = QStringLiteral("Открыть");
    gotIt = QStringLiteral("Понятно");
    introSkip = QStringLiteral("Пропустить");
    introNext = QStringLiteral("Далее");
    introGetStarted = QStringLiteral("Начать");
    // The pages follow the order of the English ones, index by index, so a page moved here has to
    // be moved there too.
    introTitle[0] = QStringLiteral("Орвейн — трекер, где задачи делают люди и ИИ-боты");
    // Two literals joined into one string; the space before the break separates "её" from
    // "возьмёт".
    introBody[0] = QStringLiteral("Проекты, доски задач и боты-исполнители в одном месте. Заведите задачу — её "
                                  "возьмёт человек или бот.");
    introTitle[1] = QStringLiteral("Задачи на доске");
    introBody[1] = QStringLiteral("У каждого проекта своя доска: бэклог, исполнители и решённые. Дедлайны, "
                                  "комментарии, вложения и поиск по задачам.");
    introTitle[2] = QStringLiteral("ИИ-боты в команде");
    introBody[2] = QStringLiteral("Подключите бота к проекту: он возьмёт задачу, внесёт правки, соберёт МР и "
                                  "отчитается в обсуждении.");
    introTitle[3] = QStringLiteral("На всех устройствах");
    introBody[3] = QStringLiteral("Компьютер, iPhone, Android и веб синхронизируются мгновенно, а пуши не "
                                  "дадут пропустить обновления.");
    online = QStringLiteral("онлайн");
    neverConnected = QStringLiteral("не подключался");
    lastSeenPrefix = QStringLiteral("был в сети ");
    yesterday = QStringLiteral("вчера");
    // Monday first, as in English. The labels are in lower case, and a comma serves only as the
    // separator for split().
    weekdaysShort = QStringLiteral("пн,вт,ср,чт,пт,сб,вс").split(QLatin1Char(','));
    // Takes the same route through syncProgress() as the English text: 12500 of 50100 becomes
    // "Синхронизация операций: 12 500 из 50 100".
    syncProgressPrefix = QStringLiteral("Синхронизация операций: ");
    syncProgressOf = QStringLiteral(" из ");
    // A no-break space, the usual Russian digit separator: with an ordinary space a line could
    // wrap in the middle of a number. Giving the code point keeps it distinguishable from a plain
    // space in the source.
    digitGroupSeparator = QString(QChar(0x00a0));
    syncOffline = QStringLiteral("без сети");
    syncSyncing = QStringLiteral("синхронизация…");
    syncSyncedPrefix = QStringLiteral("синхронизировано ");
    syncError = QStringLiteral("ошибка синка");
    failedToChangeStatus = QStringLiteral("Не удалось изменить статус");
    failedToSave = QStringLiteral("Не удалось сохранить");
    unsavedChanges = QStringLiteral("Есть несохраненные изменения");
    bringBackToBoard = QStringLiteral("Вернуть задачу на доску");
    declineTask = QStringLiteral("Отклонить задачу");
    noExecutor = QStringLiteral("Без исполнителя");
    // A prefix with its own closing space, so the date is added without one.
    deadlinePrefix = QStringLiteral("До ");
    projectUnavailable = QStringLiteral("Проект недоступен — вас исключили или его удалили");
    archiveDropLabel = QStringLiteral("Архивировать");
    archiveAllSolved = QStringLiteral("Архивировать все решенные задачи");
    searchHint = QStringLiteral("Задачи, комментарии");
    close = QStringLiteral("Закрыть");
    ambiguousNoKey = QStringLiteral("Несколько проектов — выберите, куда открыть:");
    // The leading space sets it off from the name it follows.
    performerLeft = QStringLiteral(" (покинул проект)");
    formerParticipant = QStringLiteral("Бывший участник");
    editTaskAction = QStringLiteral("Изменить");
    newTaskTitle = QStringLiteral("Новая задача");
    taskTitleHint = QStringLiteral("Название");
    taskDescriptionHint = QStringLiteral("Описание");
    aboutProject = QStringLiteral("О проекте");
    newProject = QStringLiteral("Новый проект");
    editProjectTitle = QStringLiteral("Редактирование проекта");
    syncingData = QStringLiteral("Синхронизируем данные…");
    updating = QStringLiteral("Обновление");
    replicaDamagedTitle = QStringLiteral("Локальная копия повреждена");
    replicaDamagedText = QStringLiteral("Локальная копия ваших данных повреждена. Она отложена, данные загружаются с сервера заново; ещё не отправленные изменения сохранены и будут отправлены.");
    projectNameHint = QStringLiteral("Название");
    projectKeyHint = QStringLiteral("Ключ");
    // "Компьютер" is masculine like "Мак", so the rest of the sentence still agrees after the
    // replacement: "Компьютер перегрет и троттлится".
    caffeineOverheated = forThisComputer(QStringLiteral("Мак перегрет и троттлится: новые прогоны демона ждут остывания"));
    // Here the word stands inside the sentence in lower case, so the "мак " pair applies and gives
    // "компьютер не спит". The space after the word is part of the match; with a comma or full
    // stop there the word would stay.
    caffeineOn = forThisComputer(QStringLiteral("Кофе включён: мак не спит. С закрытой крышкой раннеры уйдут на холодные ядра"));
    caffeineOff = forThisComputer(QStringLiteral("Кофе-режим: мак не заснёт даже с закрытой крышкой — агенты продолжат работу"));
    // The replacement is not tied to the start of the text, so the symbol in front of "Мак " does
    // no harm.
    caffeineNowOn = forThisComputer(QStringLiteral("☕ Мак не уснёт даже с закрытой крышкой"));
    caffeineNowOff = forThisComputer(QStringLiteral("☕ Кофе выключен — мак снова засыпает"));
    caffeineFailed = QStringLiteral("Кофе не переключился — система не дала запретить сон");
    // Comments, the markdown glue and attachments.
    commentsTitle = QStringLiteral("Комментарии");
    noCommentsYet = QStringLiteral("Пока комментариев нет");
    addCommentHint = QStringLiteral("Добавить комментарий...");
    copyAction = QStringLiteral("Скопировать");
    deleteComment = QStringLiteral("Удалить комментарий");
    stopRunPrefix = QStringLiteral("Остановить прогон ");
    // Becomes "Команда ушла — компьютер подтвердит, когда услышит" outside macOS.
    commandSent = forThisComputer(QStringLiteral("Команда ушла — мак подтвердит, когда услышит"));
    performerNotFound = QStringLiteral("Не нашёл исполнителя задачи — прогон мог уже закончиться");
    attachFiles = QStringLiteral("Прикрепить файлы");
    sendComment = QStringLiteral("Отправить");
    expandThread = QStringLiteral("Развернуть");
    shrinkThread = QStringLiteral("Свернуть");
    removeAttachment = QStringLiteral("Убрать");
    checklistItem = QStringLiteral("Пункт списка");
    backAction = QStringLiteral("Назад");
    likeAction = QStringLiteral("Нравится");
    clearSearch = QStringLiteral("Очистить поиск");
    // Replaces the whole nested group at once, so a single task text set before this line would be
    // lost.
    tasks = taskTextsRu();
    // These are the members localizedStatus() points at when it is called on this object, so
    // "open" gives "Открыт". An unknown status bypasses them and is shown as it came.
    m_statusOpen = QStringLiteral("Открыт");
    m_statusInProgress = QStringLiteral("В работе");
    m_statusSolved = QStringLiteral("Решен");
    m_statusBacklog = QStringLiteral("Бэклог");
    m_statusClosed = QStringLiteral("Архив");
    m_statusDeclined = QStringLiteral("Отклонена");
    m_statusIdea = QStringLiteral("Идеи");
    m_statusNeedInfo = QStringLiteral("Требуется информация");
}

QString AppLocalizationsRu::versionNoLongerSupported(const QString &version) const
{
    // An empty version is shown as a question mark, as in English, so the sentence keeps its
    // subject: "Версия ? больше не поддерживается."
    const QString v = version.isEmpty() ? QStringLiteral("?") : version;
    return QStringLiteral("Версия ") + v + QStringLiteral(" больше не поддерживается. Обновите приложение, чтобы "
                                                        "продолжить.");
}

QString AppLocalizationsRu::boardParticipants(qint64 count) const
{
    // The singular covers more than 1, so the count is printed there too: 21 gives "21 участник",
    // 3 gives "3 участника", 11 gives "11 участников". The default branch takes the many form and
    // also ensures that every path returns a text.
    switch (pluralFormRu(count)) {
    case PluralForm::one:
        return QString::number(count) + QStringLiteral(" участник");
    case PluralForm::few:
        return QString::number(count) + QStringLiteral(" участника");
    default:
        return QString::number(count) + QStringLiteral(" участников");
    }
}

QString AppLocalizationsRu::syncChipPending(qint64 count) const
{
    // Only the verb changes, and few and many share the plural: 1 and 21 take "ждёт", while 3, 5
    // and 11 take "ждут". That is why two branches are enough here and boardParticipants() needs
    // three.
    if (pluralFormRu(count) == PluralForm::one)
        return QString::number(count) + QStringLiteral(" ждёт сети");
    return QString::number(count) + QStringLiteral(" ждут сети");
}

} // namespace orvane::app
