/*
 * Signs a user in with an e-mailed code and ends the session again, over a small JSON-by-POST
 * protocol. requestOtp obtains a track id, verifyOtp trades it and the code for a token, and
 * activateSession then brings up the session services. All server calls go through _post, which
 * turns each outcome into a JSON object or an exception; the callers translate some exceptions
 * into OtpLoginError values and let others through. The token storage and session services are
 * borrowed pointers and must outlive the provider.
 */
#include "app/auth/auth_provider.h"

#include "_shared/base_url.h"
#include "_shared/orvane_api.h"
#include "_shared/request_model.h"
#include "_shared/sync/network_error.h"
#include "app/l10n/app_localizations.h"
#include "app/services/app_services.h"
#include "app/utils/uncaught.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

namespace orvane::app {

// Network leaves the switch and shares the final return, which also covers a value outside the
// enum.
QString translate(const AppLocalizations &texts, OtpLoginError error)
{
    switch (error) {
    case OtpLoginError::invalidEmail:
        return texts.otpInvalidEmail;
    case OtpLoginError::wrongCode:
        return texts.otpWrongCode;
    case OtpLoginError::tooManyAttempts:
        return texts.otpTooManyAttempts;
    case OtpLoginError::expiredCode:
        return texts.otpExpiredCode;
    case OtpLoginError::network:
        break;
    }
    return texts.otpNetwork;
}

// A storage failure counts as having no token here, whereas AuthProvider::getAuthToken lets the
// same failure reach its caller.
QCoro::Task<std::optional<QString>> StoredTokenProvider::getToken()
{
    std::optional<QString> token;
    try {
        token = co_await m_tokens->read();
    } catch (const std::exception &) {
        // no token
    }
    co_return token;
}

// ---- the sign-in module ----

AuthProvider::AuthProvider(SecureTokenStorage *tokens, SessionServices *session, Options options)
    : m_tokens(tokens), m_session(session), m_options(std::move(options)), m_network(m_options.network)
{
    // A manager supplied in the options is borrowed; one is created and owned only when none was
    // given.
    if (!m_network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }
}

AuthProvider::~AuthProvider() = default;

void AuthProvider::print(const QString &line) const
{
    if (m_options.diagnostic) {
        m_options.diagnostic(line);
        return;
    }
    QTextStream(stdout) << line << Qt::endl;
}

// The address is worked out on first use and then kept, so a later change in its source is not
// seen by this provider. All trailing slashes are dropped because request paths begin with one: a
// base ending in "//" would otherwise give "///api".
QString AuthProvider::baseUrl()
{
    if (!m_baseUrl) {
        QString url = m_options.baseUrl ? m_options.baseUrl() : orvaneBaseUrl();
        while (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        m_baseUrl = url;
    }
    return *m_baseUrl;
}

// Returns the answer only for status 200 with a JSON object as its body. A 403 becomes
// ForbiddenException carrying the server's "error" text, and any other status becomes Error with
// the raw body. The parameters are taken by value so that they stay alive in the coroutine across
// the wait.
QCoro::Task<Json> AuthProvider::_post(QString path, Json body, std::optional<QString> authToken)
{
    const QString base = baseUrl();
    requireUsableBaseUrl(base);
    QNetworkRequest request(QUrl(base + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (authToken)
        request.setRawHeader("Authorization", authToken->toUtf8());
    // A redirect would carry the token or the code elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QByteArray payload = dumpCompact(body);
    std::unique_ptr<QNetworkReply> reply(m_network->post(request, payload));
    // The whole exchange, not only a silence, is bounded.
    bool timedOut = false;
    QPointer<QNetworkReply> guard(reply.get());
    QTimer limit;
    limit.setSingleShot(true);
    // The flag is a local of the coroutine and survives its suspension. Aborting makes the reply
    // finish, which resumes the wait below; the flag then tells this abort from other failures.
    QObject::connect(&limit, &QTimer::timeout, reply.get(), [guard, &timedOut] {
        timedOut = true;
        if (guard)
            guard->abort();
    });
    limit.start(requestTimeout);
    // An answer is a small object; a body past the cap is cut off.
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [guard, &tooLarge](qint64 received, qint64) {
        // A body of exactly the cap still passes. The flag is set before abort() so that progress
        // reported during the abort cannot trigger a second one.
        if (received > kMaxAnswerBytes && guard && !tooLarge) {
            tooLarge = true;
            guard->abort();
        }
    });
    co_await reply.get();
    limit.stop();
    // Both flags are checked before the status, because an aborted reply may already have received
    // its headers and would otherwise be read as a complete answer with a truncated body.
    if (tooLarge)
        throw NetworkError(QNetworkReply::UnknownContentError, QStringLiteral("answer larger than 1 MiB"));
    if (timedOut)
        throw NetworkError(QNetworkReply::TimeoutError,
                           QStringLiteral("no answer within %1 s").arg(requestTimeout.count() / 1000));
    // The presence of a status is tested instead of error(), since Qt also reports an error for
    // answers such as 403, which must reach the handling below. No status means that no HTTP
    // answer arrived.
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        throw NetworkError(reply->error(), reply->errorString());
    const int status = statusValue.toInt();
    print(QStringLiteral("Received response with status ") + QString::number(status));
    const QByteArray raw = reply->readAll();
    // Parsing comes before the status check, so an HTML error page raises a JSON error whatever
    // its status.
    const Json answer = parseJson(raw); // JsonError for a body that is not JSON
    if (!answer.is_object())
        throw JsonError(std::string("answer: expected an object, got ") + answer.type_name());
    if (status == 200)
        co_return answer;
    if (status == 403) {
        QString text = QStringLiteral("unknown error");
        const auto found = answer.find("error");
        if (found != answer.end() && found->is_string())
            text = toQString(found->get<std::string>());
        throw ForbiddenException(text);
    }
    throw Error(QStringLiteral("HTTP %1: ").arg(status) + QString::fromUtf8(raw));
}

// Matches the server's wording exactly, so these strings must change together with the server's.
// An unknown text throws instead of being shown as one of the known errors.
OtpLoginError AuthProvider::_translateServerError(const QString &text)
{
    if (text == QStringLiteral("Неверный код"))
        return OtpLoginError::wrongCode;
    if (text == QStringLiteral("Слишком много попыток, запросите новый код"))
        return OtpLoginError::tooManyAttempts;
    if (text == QStringLiteral("Код истёк, запросите новый"))
        return OtpLoginError::expiredCode;
    throw Error(QStringLiteral("Неизвестная ошибка входа: ") + text);
}

QCoro::Task<OtpRequest> AuthProvider::requestOtp(QString email)
{
    Json body = Json::object();
    body["email"] = email.trimmed().toStdString();
    Json answer;
    // Handlers are tried in order, so the specific ones must stay above Error. A 500 with a JSON
    // object as its body is thrown as Error by _post and ends here as a network result.
    try {
        answer = co_await _post(QStringLiteral("/api/request-otp"), body);
    } catch (const ForbiddenException &forbidden) {
        if (forbidden.detail() == QStringLiteral("Некорректный email"))
            co_return OtpRequest{std::nullopt, OtpLoginError::invalidEmail};
        throw;
    } catch (const BaseUrlError &) {
        throw; // the address itself is refused: its reason, not "no connection"
    } catch (const Error &) {
        co_return OtpRequest{std::nullopt, OtpLoginError::network};
    }
    OtpRequest result;
    const auto found = answer.find("track_id");
    // A missing or null track_id is no exception: the result simply carries no track id, which the
    // caller has to check.
    if (found != answer.end() && !found->is_null()) {
        if (!found->is_string())
            throw JsonError("track_id: expected text");
        result.trackId = toQString(found->get<std::string>());
    }
    co_return result;
}

// An empty result means the sign-in succeeded. Token and e-mail are both checked before anything
// is saved, so an incomplete answer leaves the storage untouched.
QCoro::Task<std::optional<OtpLoginError>> AuthProvider::verifyOtp(QString trackId, QString code)
{
    AppInfo info;
    info.deviceId = m_session->deviceId();
    info.bundleId = m_options.bundleId;
    info.appVersion = m_options.appVersion ? m_options.appVersion() : QString();
    Json body = Json::object();
    body["track_id"] = trackId.toStdString();
    body["code"] = code.toStdString();
    body["app_info"] = info.toJson();
    Json answer;
    try {
        answer = co_await _post(QStringLiteral("/api/verify-otp"), body);
    } catch (const ForbiddenException &forbidden) {
        // An exception thrown inside a handler skips its sibling handlers, so an unknown server
        // text leaves verifyOtp as an Error and is not turned into a network result.
        const OtpLoginError kind = _translateServerError(forbidden.detail());
        co_return kind;
    } catch (const BaseUrlError &) {
        throw;
    } catch (const Error &) {
        co_return OtpLoginError::network;
    }
    // A 200 answer without a token is no sign-in: nothing is stored.
    const auto token = answer.find("token");
    if (token == answer.end() || !token->is_string() || token->get<std::string>().empty())
        throw Error(QStringLiteral("Сервер не выдал токен входа"));
    const auto user = answer.find("user");
    std::optional<QString> email;
    if (user != answer.end() && user->is_object()) {
        const auto found = user->find("email");
        if (found != user->end() && found->is_string() && !found->get<std::string>().empty())
            email = toQString(found->get<std::string>());
    }
    if (!email)
        throw Error(QStringLiteral("Сервер не назвал e-mail аккаунта"));
    const QString received = toQString(token->get<std::string>());
    // The token is stored before the session steps begin; if the first sync then fails,
    // activateSession signs out and removes it again.
    co_await m_tokens->save(received);
    print(*email + QStringLiteral(" signed in"));
    co_await m_session->bootstrapFor(*email);
    const std::optional<OtpLoginError> result = co_await activateSession(*email);
    co_return result;
}

QCoro::Task<std::optional<OtpLoginError>> AuthProvider::activateSession(QString email)
{
    // Nothing is started until the first sync has succeeded. On failure the full signOut() runs,
    // including its server call, and the caller gets a network error.
    const bool synced = co_await m_session->bootstrapNewDevice(email);
    if (!synced) {
        co_await signOut();
        co_return OtpLoginError::network;
    }
    m_session->startSync();
    m_session->startAgents();
    m_session->startDeviceHub();
    m_session->startBadge();
    m_session->log(QStringLiteral("вход: ") + email);
    co_return std::nullopt;
}

QCoro::Task<void> AuthProvider::signOut()
{
    m_session->log(QStringLiteral("выход из аккаунта"));
    co_await m_session->stopAgents(QStringLiteral("выход из аккаунта"));
    m_session->stopSync();
    m_session->stopBadge();
    m_session->disconnectLiveSocket();
    co_await m_session->deactivateLocalMode();
    // The token is read before it is cleared because the server call still needs it. Clearing
    // comes first so that an unreachable server cannot keep this device signed in; a failed
    // request is only printed.
    const std::optional<QString> token = co_await m_tokens->read();
    co_await m_tokens->clear();
    if (!token)
        co_return;
    try {
        Json body = Json::object();
        body["token"] = token->toStdString();
        co_await _post(QStringLiteral("/api/sign-out"), body, token);
    } catch (const std::exception &failure) {
        print(QStringLiteral("sign-out on server failed: ") + QString::fromUtf8(failure.what()));
    }
}

QCoro::Task<void> AuthProvider::deleteAccount()
{
    co_await m_session->stopAgents(QStringLiteral("удаление аккаунта"));
    m_session->stopSync();
    m_session->disconnectLiveSocket();
    co_await m_session->deactivateLocalMode();
    co_await m_tokens->clear();
}

QCoro::Task<std::optional<QString>> AuthProvider::getAuthToken()
{
    std::optional<QString> token = co_await m_tokens->read();
    co_return token;
}

// A stored token alone is not enough: with local mode off the answer is false. A failing read is
// passed on to the caller.
QCoro::Task<bool> AuthProvider::isLoggedIn()
{
    const std::optional<QString> token = co_await m_tokens->read();
    co_return token.has_value() && m_session->localModeOn();
}

} // namespace orvane::app
