/*
 * Builds the settings page's texts as two full tables, one English and one Russian, and picks
 * between them for each request. The two builder functions fill a fresh SettingsTexts and return
 * it by value. settingsTr keeps one copy of each table for the rest of the process and hands out a
 * reference to the one that inScopeLanguage selects for the widget. The choice is made anew on
 * every call, so a reference fetched earlier stays with its language after a switch.
 */
#include "app/l10n/settings_texts.h"

#include "app/l10n/scope_language.h"

namespace orvane::app {

// A field that gets no line here stays a null QString and shows as empty text, without a compile
// error. A new field of SettingsTexts therefore needs a line here and one in settingsTextsRu.
SettingsTexts settingsTextsEn()
{
    SettingsTexts t;
    t.settingsTitle = QStringLiteral("Settings");
    t.profile = QStringLiteral("Profile");
    t.theme = QStringLiteral("Theme");
    t.sync = QStringLiteral("Sync");
    t.app = QStringLiteral("App");
    t.account = QStringLiteral("Account");

    t.light = QStringLiteral("Light");
    t.dark = QStringLiteral("Dark");
    t.system = QStringLiteral("System");

    t.rename = QStringLiteral("Rename");
    t.resetLocalData = QStringLiteral("Reset local data");
    t.checkForUpdates = QStringLiteral("Check for updates");
    t.showIntro = QStringLiteral("Show intro");
    t.logs = QStringLiteral("Logs");
    t.privacyPolicy = QStringLiteral("Privacy policy");
    t.contactUs = QStringLiteral("Contact us");
    t.logOut = QStringLiteral("Log out");
    t.deleteAccount = QStringLiteral("Delete account");

    t.nameField = QStringLiteral("Name");
    t.save = QStringLiteral("Save");
    t.saved = QStringLiteral("Saved");

    t.cancel = QStringLiteral("Cancel");
    t.resetQuestion = QStringLiteral("The local copy will be deleted and rebuilt from the server. Changes that "
                                     "have not synced yet will be lost.");
    t.copyingFromCloud = QStringLiteral("Copying data from the cloud…");
    t.localDataRebuilt = QStringLiteral("Local data rebuilt");

    // The trailing space here and the leading one in the suffix keep the number apart from the
    // words. For a count of 3, unsyncedQuestion gives "You have 3 unsynced local changes — logging
    // out will discard them. Log out anyway?"
    t.unsyncedPrefix = QStringLiteral("You have ");
    t.unsyncedSuffix = QStringLiteral(" unsynced local changes — logging out will "
                                      "discard them. Log out anyway?");

    t.confirmEmail = QStringLiteral("Enter your email to confirm");
    t.areYouSure = QStringLiteral("Are you sure?");
    t.noMailApp = QStringLiteral("No mail app found — the address has been copied");
    return t;
}

SettingsTexts settingsTextsRu()
{
    SettingsTexts t;
    t.settingsTitle = QStringLiteral("Настройки");
    t.profile = QStringLiteral("Профиль");
    t.theme = QStringLiteral("Тема");
    t.sync = QStringLiteral("Синхронизация");
    t.app = QStringLiteral("Приложение");
    t.account = QStringLiteral("Аккаунт");

    t.light = QStringLiteral("Светлая");
    t.dark = QStringLiteral("Тёмная");
    t.system = QStringLiteral("Системная");

    t.rename = QStringLiteral("Переименовать");
    t.resetLocalData = QStringLiteral("Сбросить локальные данные");
    t.checkForUpdates = QStringLiteral("Проверить обновления");
    t.showIntro = QStringLiteral("Показать интро");
    t.logs = QStringLiteral("Журналы");
    t.privacyPolicy = QStringLiteral("Политика конфиденциальности");
    t.contactUs = QStringLiteral("Связаться с нами");
    t.logOut = QStringLiteral("Выйти из учетной записи");
    t.deleteAccount = QStringLiteral("Удалить аккаунт");

    t.nameField = QStringLiteral("Имя");
    t.save = QStringLiteral("Сохранить");
    t.saved = QStringLiteral("Сохранено");

    t.cancel = QStringLiteral("Отмена");
    t.resetQuestion = QStringLiteral("Локальная копия удалится и соберётся заново с сервера. Правки, не успевшие "
                                     "синхронизироваться, будут потеряны.");
    t.copyingFromCloud = QStringLiteral("Копирую данные из облака…");
    t.localDataRebuilt = QStringLiteral("Локальные данные пересобраны");

    // The Russian halves put the count in brackets, so no spaces are needed around it: a count of
    // 3 gives "… правки (3) при выходе пропадут. …". The opening bracket is here and the closing
    // one in the suffix, so the two must be edited together.
    t.unsyncedPrefix = QStringLiteral("Несинхронизированные локальные правки (");
    t.unsyncedSuffix = QStringLiteral(") при выходе пропадут. Всё равно выйти?");

    t.confirmEmail = QStringLiteral("Для подтверждения введите ваш email");
    t.areYouSure = QStringLiteral("Вы уверены?");
    t.noMailApp = QStringLiteral("Почтовая программа не нашлась — адрес скопирован");
    return t;
}

// Russian is chosen only when the scope's locale name is exactly "ru"; a name such as "ru_RU"
// would get English.
const SettingsTexts &settingsTr(const QWidget *widget)
{
    // Both tables are built on the first call, whichever language is wanted. They have to be
    // static, because inScopeLanguage returns a reference to one of its arguments and callers keep
    // using it after this function ends.
    static const SettingsTexts en = settingsTextsEn(), ru = settingsTextsRu();
    return inScopeLanguage(widget, en, ru);
}

} // namespace orvane::app
