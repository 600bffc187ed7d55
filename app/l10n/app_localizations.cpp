/*
 * Chooses the interface language and holds the text operations both languages share.
 * chooseLanguage() turns the system's preferences into a code, lookupAppLocalizations() turns a
 * code into one of two shared objects, and tr() reaches the current object through the application
 * scope above a widget. The plural functions give the counted texts their grammatical form.
 */
#include "app/l10n/app_localizations.h"

#include "app/app_scope.h"
#include "support/error.h"

#include <QLocale>

namespace orvane::app {

QString AppLocalizations::syncProgress(qint64 received, std::optional<qint64> total) const
{
    const auto grouped = [this](qint64 n) {
        QString digits = QString::number(n);
        // Goes from the right so that an insertion does not shift the places still to come:
        // 1234567 is cut at 4, then at 1, giving 1,234,567. The bound keeps a separator from
        // following a minus sign: -123 stays whole.
        for (qsizetype at = digits.size() - 3; at > (digits.startsWith(QLatin1Char('-')) ? 1 : 0); at -= 3)
            digits.insert(at, digitGroupSeparator);
        return digits;
    };
    QString text = syncProgressPrefix + grouped(received);
    if (total)
        text += syncProgressOf + grouped(*total);
    return text;
}

PluralForm pluralFormEn(qint64 count)
{
    return count == 1 ? PluralForm::one : PluralForm::other;
}

PluralForm pluralFormRu(qint64 count)
{
    if (count == 1)
        return PluralForm::one;
    const qint64 n = count < 0 ? -count : count;
    const qint64 last = n % 10;
    const qint64 lastTwo = n % 100;
    if (last == 1 && lastTwo != 11)
        return PluralForm::one;
    // The teens are the exception: 3 and 22 are few, but 12 to 14 fall through to many, as do 0, 5
    // and 11.
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return PluralForm::few;
    return PluralForm::many;
}

QString AppLocalizations::localizedStatus(const QString &status) const
{
    // Points at the members of this object, so the label comes in its language.
    const std::pair<const char *, const QString *> table[] = {
        {"open", &m_statusOpen},         {"in_progress", &m_statusInProgress}, {"solved", &m_statusSolved},
        {"backlog", &m_statusBacklog},   {"closed", &m_statusClosed},          {"declined", &m_statusDeclined},
        {"idea", &m_statusIdea},         {"need_info", &m_statusNeedInfo},
    };
    for (const auto &[name, label] : table) {
        if (status == QLatin1String(name))
            return *label;
    }
    return status;
}

QStringList supportedLocales()
{
    return {QStringLiteral("en"), QStringLiteral("ru")};
}

const AppLocalizations &lookupAppLocalizations(const QString &languageCode)
{
    // Both objects are built on the first call and live until the program ends, so the returned
    // reference can be kept.
    static const AppLocalizationsEn en;
    static const AppLocalizationsRu ru;
    if (languageCode == QLatin1String("en"))
        return en;
    if (languageCode == QLatin1String("ru"))
        return ru;
    throw Error(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\"").arg(languageCode));
}

QString chooseLanguage(const QStringList &preferredLanguages)
{
    for (const QString &name : preferredLanguages) {
        // QLocale maps withdrawn codes and tags with region or script.
        const QString code = QLocale(QString(name).replace(QLatin1Char('-'), QLatin1Char('_')))
                                 .name()
                                 .section(QLatin1Char('_'), 0, 0);
        // The code as written is tried before QLocale's. The outer loop keeps the user's order:
        // de-DE, ru_RU, en gives "ru".
        const QString raw = name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        for (const QString &candidate : {raw, code}) {
            if (supportedLocales().contains(candidate))
                return candidate;
        }
    }
    return supportedLocales().first();
}

QString forThisComputer(const QString &text)
{
#ifdef Q_OS_MACOS
    return text;
#else
    // Matching is case-sensitive, hence the two Russian pairs; their trailing space leaves longer
    // words such as "макет" alone.
    static const std::pair<const char16_t *, const char16_t *> words[] = {
        {u"этот Mac", u"этот компьютер"}, {u"this Mac", u"this computer"}, {u"the mac", u"the computer"},
        {u"Мак ", u"Компьютер "},          {u"мак ", u"компьютер "},
    };
    QString result = text;
    for (const auto &[mac, computer] : words)
        result.replace(QString::fromUtf16(mac), QString::fromUtf16(computer));
    return result;
#endif
}

const AppLocalizations *localizationsOf(const QWidget *widget)
{
    const AppScope *scope = AppScope::find(widget);
    return scope ? &scope->localizations() : nullptr;
}

const AppLocalizations &tr(const QWidget *widget)
{
    const AppLocalizations *texts = localizationsOf(widget);
    if (!texts)
        throw Error("BUG: no Localizations object found in context!");
    return *texts;
}

QString AppLocalizations::ambiguousKey(const QString &key) const
{
    return QStringLiteral("Ключ «") + key + QStringLiteral("» у нескольких проектов — выберите, куда открыть:");
}

} // namespace orvane::app
