/*
 * Turns raw error texts from libraries into short sentences in English or Russian by trying a
 * fixed list of patterns in order. The widget overload works out the language and passes it to the
 * other overload, which does the search. The first matching pattern decides, so the order of the
 * list is part of the behaviour, and text that matches nothing is returned unchanged.
 */
#include "app/l10n/failure_texts.h"

#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

namespace orvane::app {

namespace {

struct Known {
    // Matched without case anywhere in the text.
    QRegularExpression pattern;
    // Both pointers refer to string literals, which live as long as the program, so nothing here
    // owns or frees them.
    const char *english;
    const char *russian;
};

// Compiles the patterns on the first call and keeps them, so later failures cost only the
// matching.
const std::vector<Known> &knownFailures()
{
    static const std::vector<Known> known = [] {
        const auto i = QRegularExpression::CaseInsensitiveOption;
        std::vector<Known> k;
        // Being first, this wins over broader entries: "unable to open database file: No space
        // left on device" is told as a full disk, not as unreadable data.
        k.push_back({QRegularExpression(QStringLiteral("database or disk is full|no space left on device"), i),
                     "There is no room left on the disk. Free some space and try again.",
                     "На диске не осталось места. Освободите место и попробуйте ещё раз."});
        k.push_back({QRegularExpression(QStringLiteral("database disk image is malformed|file is not a database"), i),
                     "The local copy of your data is damaged.", "Локальная копия данных повреждена."});
        k.push_back({QRegularExpression(QStringLiteral("database is locked|database table is locked"), i),
                     "The local data is busy in another program. Try again.",
                     "Локальные данные заняты другой программой. Попробуйте ещё раз."});
        k.push_back({QRegularExpression(QStringLiteral("attempt to write a readonly database|unable to open database "
                                                       "file|disk I/O error"),
                                        i),
                     "The local data cannot be read or written.", "Локальные данные не читаются или не записываются."});
        k.push_back({QRegularExpression(QStringLiteral("connection refused"), i),
                     "The server is not answering. Check the connection and try again.",
                     "Сервер не отвечает. Проверьте подключение и попробуйте ещё раз."});
        // The first alternative needs a space on both sides of the name, as in "Host example not
        // found". Plain "Host not found" has a single space there and needs the second.
        k.push_back({QRegularExpression(QStringLiteral("host .* not found|host not found"), i),
                     "The server's address was not found. Check the connection.",
                     "Адрес сервера не найден. Проверьте подключение."});
        // An aborted request in Qt also ends as "Operation canceled", so it gets the same wording
        // as a timeout.
        k.push_back({QRegularExpression(QStringLiteral("timed out|operation canceled"), i),
                     "The server took too long to answer. Try again.",
                     "Сервер слишком долго не отвечал. Попробуйте ещё раз."});
        k.push_back({QRegularExpression(QStringLiteral("network (is )?unreachable|network access is disabled"), i),
                     "There is no network connection.", "Нет подключения к сети."});
        k.push_back({QRegularExpression(QStringLiteral("ssl handshake failed|certificate"), i),
                     "A secure connection to the server could not be made.",
                     "Не удалось установить защищённое соединение с сервером."});
        k.push_back({QRegularExpression(QStringLiteral("remote host closed the connection|connection closed"), i),
                     "The server closed the connection. Try again.", "Сервер закрыл соединение. Попробуйте ещё раз."});
        // The JSON reader's texts: a field missing, or of another type.
        k.push_back({QRegularExpression(QStringLiteral("^(in \"[^\"]*\": )*(missing field \"|type must be |"
                                                       "\\[json\\.exception|parse error)"),
                                        i),
                     "The server's answer could not be read.", "Ответ сервера не удалось разобрать."});
        return k;
    }();
    return known;
}

} // namespace

// The chosen sentence replaces the whole text, details included, so keep the raw text if it is
// needed elsewhere. Empty input matches no pattern and comes back empty.
QString readableFailure(const QString &raw, bool russian)
{
    for (const Known &k : knownFailures())
        if (k.pattern.match(raw).hasMatch())
            return QString::fromUtf8(russian ? k.russian : k.english);
    return raw;
}

QString readableFailure(const QString &raw, const QWidget *context)
{
    const AppLocalizations *texts = context ? localizationsOf(context) : nullptr;
    // Only the exact locale name "ru" selects Russian. No widget, no localizations or a name such
    // as "ru_RU" all give English.
    return readableFailure(raw, texts && texts->localeName == QLatin1String("ru"));
}

} // namespace orvane::app
