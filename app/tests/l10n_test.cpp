/*
 * Checks the program's texts in English and Russian: plural forms against ICU, the choice of
 * language, status labels, the screens' text tables and the grouping of digits. Most tests fetch a
 * language's texts by its code and compare the results with written-out strings, so they need
 * neither a window nor the app fixture.
 */
#include "app/l10n/app_localizations.h"
#include "app/l10n/bots_texts.h"
#include "app/l10n/providers_texts.h"
#include "app/l10n/settings_texts.h"
#include "app/l10n/wizard_texts.h"
#include "app_fixture.h"

#include <unicode/upluralrules.h>
#include <unicode/ustring.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace orvane::app::test {
namespace {

// The CLDR category of a count from ICU.
QString icuCategory(const char *locale, int count)
{
    // ICU calls do nothing when the status passed in already holds an error, so one variable can
    // serve the whole chain.
    UErrorCode status = U_ZERO_ERROR;
    UPluralRules *rules = uplrules_open(locale, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    UChar keyword[32];
    // Returns the keyword's length, from which the string is built; the longest plural keyword,
    // "other", easily fits the buffer.
    const int32_t length = uplrules_select(rules, double(count), keyword, 32, &status);
    uplrules_close(rules);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(keyword), length);
}

PluralForm formOf(const QString &category)
{
    if (category == QLatin1String("one"))
        return PluralForm::one;
    if (category == QLatin1String("few"))
        return PluralForm::few;
    if (category == QLatin1String("many"))
        return PluralForm::many;
    // Also takes categories that neither language uses, such as "two".
    return PluralForm::other;
}

TEST(Plurals, MatchIcuRulesFrom0To1000)
{
    const AppLocalizations &en = lookupAppLocalizations(QStringLiteral("en"));
    const AppLocalizations &ru = lookupAppLocalizations(QStringLiteral("ru"));
    for (int n = 0; n <= 1000; ++n) {
        // Exactly 1 is always "one"; otherwise the CLDR category.
        const PluralForm enForm = n == 1 ? PluralForm::one : formOf(icuCategory("en", n));
        // ICU puts 21 in "one" for Russian, giving "21 участник", while English has "21
        // participants".
        const PluralForm ruForm = n == 1 ? PluralForm::one : formOf(icuCategory("ru", n));
        // ASSERT stops at the first wrong number instead of reporting hundreds of them.
        ASSERT_EQ(pluralFormEn(n), enForm) << n;
        ASSERT_EQ(pluralFormRu(n), ruForm) << n;
        const QString c = QString::number(n);
        const QString enParticipants = enForm == PluralForm::one ? QStringLiteral("1 participant")
                                                                 : c + QStringLiteral(" participants");
        // The noun has three forms; "many" and "other" share the last one.
        const QString ruParticipants = c + (ruForm == PluralForm::one   ? QStringLiteral(" участник")
                                            : ruForm == PluralForm::few ? QStringLiteral(" участника")
                                                                        : QStringLiteral(" участников"));
        // The verb has only two forms, so 3 and 11 both take the plural.
        const QString ruPending =
            c + (ruForm == PluralForm::one ? QStringLiteral(" ждёт сети") : QStringLiteral(" ждут сети"));
        ASSERT_EQ(en.boardParticipants(n), enParticipants) << n;
        ASSERT_EQ(ru.boardParticipants(n), ruParticipants) << n;
        ASSERT_EQ(en.syncChipPending(n), c + QStringLiteral(" waiting for network")) << n;
        ASSERT_EQ(ru.syncChipPending(n), ruPending) << n;
    }
}

TEST(Plurals, RussianExamples)
{
    const AppLocalizations &ru = lookupAppLocalizations(QStringLiteral("ru"));
    // The last two digits decide before the last one: 11 and 112 take the "many" form although
    // they end in 1 and 2, while 21 and 22 follow their last digit.
    const std::pair<int, const char *> participants[] = {
        {1, "1 участник"},    {2, "2 участника"},   {5, "5 участников"},     {11, "11 участников"},
        {21, "21 участник"},  {22, "22 участника"}, {112, "112 участников"},
    };
    // The literals hold Cyrillic in UTF-8, which fromLatin1 would garble.
    for (const auto &[n, text] : participants)
        EXPECT_EQ(ru.boardParticipants(n), QString::fromUtf8(text)) << n;
    const std::pair<int, const char *> pending[] = {
        {1, "1 ждёт сети"}, {3, "3 ждут сети"}, {11, "11 ждут сети"}, {21, "21 ждёт сети"}};
    for (const auto &[n, text] : pending)
        EXPECT_EQ(ru.syncChipPending(n), QString::fromUtf8(text)) << n;
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("en")).syncChipPending(0), QStringLiteral("0 waiting for network"));
}

TEST(Languages, FirstSupportedPreferredLanguageElseEnglish)
{
    struct Case {
        const char *name;
        QStringList preferred;
        const char *expected;
    };
    // The region is ignored, with a hyphen or an underscore before it. The order of the list
    // matters: German is passed over for Russian, but English in first place wins.
    const Case cases[] = {
        {"german then russian", {QStringLiteral("de-DE"), QStringLiteral("ru-RU")}, "ru"},
        {"german only", {QStringLiteral("de-DE")}, "en"},
        {"nothing", {}, "en"},
        {"russian with underscore", {QStringLiteral("ru_RU")}, "ru"},
        {"english then russian", {QStringLiteral("en-GB"), QStringLiteral("ru")}, "en"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chooseLanguage(c.preferred), QString::fromLatin1(c.expected)) << c.name;
}

TEST(Languages, UnsupportedLocaleIsRefused)
{
    // Unlike chooseLanguage, the lookup has no fallback, so callers must pass a supported code.
    EXPECT_THROW(lookupAppLocalizations(QStringLiteral("de")), Error);
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("ru")).localeName, QStringLiteral("ru"));
}

TEST(Languages, TrOutsideAScopeThrows)
{
    // With no parent, the widget has no ancestor that could supply the texts.
    QWidget orphan;
    try {
        app::tr(&orphan);
        // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
        FAIL() << "no exception";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("BUG: no Localizations object found in context!"));
    }
    // For the same widget this lookup gives null instead of throwing, which suits callers that can
    // do without texts.
    EXPECT_EQ(localizationsOf(&orphan), nullptr);
}

TEST(Languages, StatusLabels)
{
    const AppLocalizations &en = lookupAppLocalizations(QStringLiteral("en"));
    const AppLocalizations &ru = lookupAppLocalizations(QStringLiteral("ru"));
    EXPECT_EQ(en.localizedStatus(QStringLiteral("in_progress")), QStringLiteral("In progress"));
    EXPECT_EQ(ru.localizedStatus(QStringLiteral("closed")), QStringLiteral("Архив"));
    EXPECT_EQ(ru.localizedStatus(QStringLiteral("need_info")), QStringLiteral("Требуется информация"));
    // An unknown status is shown as it came, not dropped or refused.
    EXPECT_EQ(en.localizedStatus(QStringLiteral("weird")), QStringLiteral("weird"));
}

// The fields of a screen's text table, which holds QStrings only.
template <class Texts>
QList<QString> fieldsOf(const Texts &texts)
{
    // Standard layout puts the first field at the object's own address, and a size that is no
    // whole number of QStrings stops the build. Without both, reading the table as an array would
    // make no sense.
    static_assert(std::is_standard_layout_v<Texts> && sizeof(Texts) % sizeof(QString) == 0);
    const auto *first = reinterpret_cast<const QString *>(&texts);
    // The list copies the strings, one entry for each field in order of declaration.
    return QList<QString>(first, first + sizeof(Texts) / sizeof(QString));
}

template <class Texts>
void expectBothLanguages(const Texts &en, const Texts &ru, const char *table)
{
    // Both tables have the same type, so the lists are equally long and an index means the same
    // field in each.
    const QList<QString> english = fieldsOf(en), russian = fieldsOf(ru);
    qsizetype alike = 0;
    for (qsizetype i = 0; i < english.size(); ++i) {
        EXPECT_FALSE(english[i].isEmpty()) << table << " field " << i;
        EXPECT_FALSE(russian[i].isEmpty()) << table << " field " << i;
        // The comparison adds 1 when the two texts are equal and 0 otherwise.
        alike += english[i] == russian[i];
    }
    // At most a tenth may be alike: of 50 fields 5 pass (50 <= 50) and 6 fail (60 > 50). This
    // leaves room for words that are the same in both languages, yet catches a table copied
    // without translation.
    EXPECT_LE(alike * 10, english.size()) << table << ": " << alike << " fields read the same in both languages";
}

TEST(Languages, ScreenTextTablesAreFilledInBothLanguages)
{
    expectBothLanguages(settingsTextsEn(), settingsTextsRu(), "SettingsTexts");
    expectBothLanguages(providersTextsEn(), providersTextsRu(), "ProvidersTexts");
    expectBothLanguages(wizardTextsEn(), wizardTextsRu(), "WizardTexts");
    expectBothLanguages(botsTextsEn(), botsTextsRu(), "BotsTexts");
    expectBothLanguages(taskTextsEn(), taskTextsRu(), "TaskTexts");
}

TEST(SyncProgress, CountsInEachLanguagesDigitGroups)
{
    const AppLocalizations &en = lookupAppLocalizations(QStringLiteral("en"));
    const AppLocalizations &ru = lookupAppLocalizations(QStringLiteral("ru"));
    // Russian separates groups of digits with a no-break space, named here because it looks like a
    // plain space in a literal.
    const QChar nbsp(0x00a0);
    struct Case {
        const char *name;
        qint64 received;
        std::optional<qint64> total;
        QString english;
        QString russian;
    };
    // Counts below a thousand get no separator, and without a total the "of" part is left out.
    const Case cases[] = {
        {"small", 500, 900, "Syncing operations: 500 of 900", "Синхронизация операций: 500 из 900"},
        {"thousands", 12500, 50100, "Syncing operations: 12,500 of 50,100",
         QStringLiteral("Синхронизация операций: 12") + nbsp + "500 из 50" + nbsp + "100"},
        {"millions", 1234567, std::nullopt, "Syncing operations: 1,234,567",
         QStringLiteral("Синхронизация операций: 1") + nbsp + "234" + nbsp + "567"},
    };
    for (const Case &c : cases) {
        // Names the case in the failure message of either language.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(en.syncProgress(c.received, c.total), c.english);
        EXPECT_EQ(ru.syncProgress(c.received, c.total), c.russian);
    }
}

} // namespace
} // namespace orvane::app::test
