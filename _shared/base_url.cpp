/*
 * Chooses the server's base URL and decides which addresses may carry requests. orvaneBaseUrl
 * returns a text without judging it; requireUsableBaseUrl runs such a text through baseUrlProblem
 * and throws the reason found. The scheme rule sits in isAllowedTransferUrl, so base and transfer
 * addresses follow the same one.
 */
#include "_shared/base_url.h"

#include <QHostAddress>
#include <QtGlobal>

namespace orvane {

QString builtInBaseUrl() { return QStringLiteral("https://orvane.app"); }

QString orvaneBaseUrl()
{
    // Set, even to the empty text, the variable decides: an empty address is
    // then refused by baseUrlProblem, never quietly replaced by the hosted one.
    if (qEnvironmentVariableIsSet("ORVANE_API_URL"))
        return qEnvironmentVariable("ORVANE_API_URL");
    return builtInBaseUrl();
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Parses literal addresses and looks nothing up, so a host name that merely resolves to this
    // machine gives a null address and false.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isAllowedTransferUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

std::optional<QString> baseUrlProblem(const QString &baseUrl)
{
    if (baseUrl.trimmed().isEmpty())
        return QStringLiteral("Адрес сервера пуст: ORVANE_API_URL задана пустой строкой; укажите адрес "
                              "или уберите переменную");
    // Strict mode rejects a malformed address instead of repairing it.
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("Адрес сервера не разобран (ORVANE_API_URL)");
    // The message repeats scheme and host alone, so a password in the address is not shown.
    if (!isAllowedTransferUrl(url))
        return QStringLiteral("Адрес сервера %1://%2 отклонён: нужен https (http только для этого компьютера, "
                              "127.0.0.1 или localhost) (ORVANE_API_URL)")
            .arg(url.scheme(), url.host());
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return QStringLiteral("Адрес сервера не должен содержать имя пользователя, запрос или фрагмент "
                              "(ORVANE_API_URL)");
    return std::nullopt;
}

void requireUsableBaseUrl(const QString &baseUrl)
{
    if (auto problem = baseUrlProblem(baseUrl))
        throw BaseUrlError(*problem);
}

} // namespace orvane
