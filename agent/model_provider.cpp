/*
 * Loads and saves the list of model providers kept in one JSON file, judges which provider kind
 * suits which runner, and asks a provider's server for its model names. Loading splits the entries
 * into accepted and refused ones by identifier; saving reads the old file again, so refused
 * entries reach the new text although callers hold just the accepted list. The asynchronous load
 * and save functions wrap the synchronous ones, and no list is cached between calls. Before a
 * model request is built, the address is judged both as typed and as QUrl reads it.
 */
#include "agent/model_provider.h"

#include "agent/agent_log.h"
#include "agent/agent_paths.h"
#include "agent/private_file.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

namespace orvane::agent {

namespace {

QString trimmedText(const Json &object, const char *key) { return optString(object, key).value_or(QString()).trimmed(); }

// Lets a save tell a file whose entries can be merged from one that must be set aside. Valid JSON
// with another root, such as an array, also counts as not readable.
bool isJsonObjectText(const QByteArray &text)
{
    try {
        return parseJson(text).is_object();
    } catch (const JsonError &) {
        return false;
    }
}

// Malformed UTF-8 turns into replacement characters instead of an error, so a garbled reply can
// still be quoted in a message.
QString decodeLenient(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

} // namespace

ModelProvider ModelProvider::fromJson(const Json &object)
{
    ModelProvider provider;
    provider.id = trimmedText(object, "id");
    provider.name = trimmedText(object, "name");
    // Unlike the other text fields the kind is not trimmed, and it is compared exactly later: a
    // kind with a stray space matches no known one.
    provider.kind = optString(object, "kind").value_or(QStringLiteral("openai-compatible"));
    provider.baseURL = trimmedText(object, "baseURL");
    provider.apiKey = trimmedText(object, "apiKey");
    const auto models = object.find("models");
    if (models != object.end() && models->is_array()) {
        // Non-text and blank names are skipped one by one, so a bad name does not cost the
        // provider its other models. Order and duplicates stay as written.
        for (const Json &model : *models) {
            if (!model.is_string())
                continue;
            const QString name = toQString(model.get<std::string>()).trimmed();
            if (!name.isEmpty())
                provider.models << name;
        }
    }
    return provider;
}

Json ModelProvider::toJson() const
{
    Json object = Json::object();
    object["id"] = id;
    object["name"] = name;
    object["kind"] = kind;
    object["baseURL"] = baseURL;
    object["apiKey"] = apiKey;
    // An empty list is left out of the object; fromJson reads the missing key back as an empty
    // list, so the round trip still compares equal.
    if (!models.isEmpty()) {
        Json list = Json::array();
        for (const QString &model : models)
            list.push_back(model);
        object["models"] = std::move(list);
    }
    return object;
}

QString ModelProvider::normalizedBaseURL() const
{
    return baseURL.endsWith(QLatin1Char('/')) ? baseURL.chopped(1) : baseURL;
}

QString providersFilePath() { return agentsDir() + QStringLiteral("/providers.json"); }

ProvidersFile readProvidersJson(const QByteArray &text)
{
    ProvidersFile file;
    Json root;
    // Text that does not parse gives an empty result here, but a JsonError raised later, while an
    // entry is being read, passes to the caller.
    try {
        root = parseJson(text);
    } catch (const JsonError &) {
        return file;
    }
    if (!root.is_object())
        return file;
    const auto list = root.find("providers");
    if (list == root.end() || !list->is_array())
        return file;
    for (const Json &entry : *list) {
        if (!entry.is_object())
            continue;
        ModelProvider provider = ModelProvider::fromJson(entry);
        // An entry without an identifier goes into neither list and gets no message, since there
        // is no name to report it by.
        if (provider.id.isEmpty())
            continue;
        // The identifier names a configuration key of the agent tools: one
        // that is not a plain name is refused alone, and stays in the file
        // as written for its owner to mend.
        if (!isValidProviderId(provider.id)) {
            file.refused.push_back(entry);
            file.problems << refusedProviderMessage(provider.id);
            continue;
        }
        file.providers.push_back(std::move(provider));
    }
    return file;
}

std::vector<ModelProvider> providersFromJson(const QByteArray &text) { return readProvidersJson(text).providers; }

QString refusedProviderMessage(const QString &id)
{
    return QStringLiteral("Провайдер «%1» пропущен: недопустимый идентификатор — только латинские буквы, цифры, «.», "
                          "«_» и «-», до 64 знаков, не с «.» или «-» в начале; исправьте его в %2")
        .arg(id, QFileInfo(providersFilePath()).fileName());
}

QStringList refusedProviderMessages(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // This serves display, so an unreadable file or a wrongly typed entry gives no messages, where
    // loadProvidersSyncFrom would throw.
    try {
        return readProvidersJson(file.readAll()).problems;
    } catch (const JsonError &) {
        return {};
    }
}

std::vector<ModelProvider> loadProvidersSyncFrom(const QString &path)
{
    QFile file(path);
    // A missing file is an ordinary empty list, while one that exists but cannot be opened throws.
    // Reading the latter as empty would let updateProvidersIn go on to save a list without the
    // existing providers.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw AgentError(QStringLiteral("Не удалось прочитать %1: %2").arg(path, file.errorString()));
    ProvidersFile read = readProvidersJson(file.readAll());
    for (const QString &problem : read.problems)
        agentLog(QStringLiteral("providers: ") + problem);
    // A member of a local object is not moved implicitly on return; without std::move the vector
    // would be copied.
    return std::move(read.providers);
}

std::vector<ModelProvider> loadProvidersSync() { return loadProvidersSyncFrom(providersFilePath()); }

// Nothing is awaited, so the read runs on the calling thread. An exception is held in the task and
// surfaces when the caller awaits it. The path is taken by value so that the coroutine owns it.
QCoro::Task<std::vector<ModelProvider>> loadProvidersFrom(QString path) { co_return loadProvidersSyncFrom(path); }

QCoro::Task<std::vector<ModelProvider>> loadProviders() { return loadProvidersFrom(providersFilePath()); }

QCoro::Task<ModelProvider> loadProviderFrom(QString path, QString id)
{
    // Checked before the file is read, so a malformed identifier gets its own message instead of
    // "not found".
    checkProviderId(id);
    const std::vector<ModelProvider> providers = loadProvidersSyncFrom(path);
    const auto found =
        std::find_if(providers.begin(), providers.end(), [&](const ModelProvider &p) { return p.id == id; });
    if (found == providers.end())
        throw AgentError(QStringLiteral("Провайдер «%1» не найден в %2 — выберите провайдера в настройках бота или "
                                        "создайте его заново (Настройки → Боты → Провайдеры).")
                             .arg(id, path));
    co_return *found;
}

QCoro::Task<ModelProvider> loadProvider(QString id) { return loadProviderFrom(providersFilePath(), std::move(id)); }

void saveProvidersSyncTo(const QString &path, const std::vector<ModelProvider> &providers)
{
    Json list = Json::array();
    for (const ModelProvider &provider : providers) {
        // Every identifier is checked before the disk is touched: one bad entry aborts the save
        // and leaves the old file as it was.
        checkProviderId(provider.id);
        list.push_back(provider.toJson());
    }

    // A file that does not read as providers is kept, not overwritten; the
    // entries refused for their identifier are written back as they were.
    QFile existing(path);
    if (existing.exists() && existing.open(QIODevice::ReadOnly)) {
        const QByteArray text = existing.readAll();
        existing.close();
        if (isJsonObjectText(text)) {
            try {
                // The loop's reference keeps the whole temporary result alive, not just its
                // refused member. No refused entry can already be in the list, because
                // checkProviderId above would have thrown on its identifier.
                for (Json &refused : readProvidersJson(text).refused)
                    list.push_back(std::move(refused));
            } catch (const JsonError &) {
                // An entry of the wrong type: the file did not load either.
            }
        } else {
            const QString aside =
                path + QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            // QFile::rename does not replace an existing target, so a second file set aside within
            // the same second fails here. The throw comes before the write, so the original stays
            // in place.
            if (!QFile::rename(path, aside))
                throw AgentError(QStringLiteral("Файл провайдеров %1 не читается как JSON и не убирается в сторону").arg(path));
            agentLog(QStringLiteral("providers: %1 не читался как JSON, сохранён как %2").arg(path, aside));
        }
    }
    Json root = Json::object();
    root["providers"] = std::move(list);
    writePrivateFile(path, dumpPretty(root));
}

QCoro::Task<void> saveProvidersTo(QString path, std::vector<ModelProvider> providers)
{
    saveProvidersSyncTo(path, providers);
    co_return;
}

QCoro::Task<void> saveProviders(std::vector<ModelProvider> providers)
{
    return saveProvidersTo(providersFilePath(), std::move(providers));
}

void updateProvidersIn(const QString &path, const std::function<void(std::vector<ModelProvider> &)> &change)
{
    // Nothing here suspends between reading and writing, so no edit is based on a list held across
    // an await. If loading or the change throws, the file is not rewritten.
    std::vector<ModelProvider> providers = loadProvidersSyncFrom(path);
    change(providers);
    saveProvidersSyncTo(path, providers);
}

bool isValidProviderId(const QString &id)
{
    // A leading "-" could pass for an option on a command line. Length 64 is accepted and 65 is
    // not; "a.b" and "a-" pass, "-a" and "" fail.
    if (id.isEmpty() || id.size() > 64 || id.startsWith(QLatin1Char('.')) || id.startsWith(QLatin1Char('-')))
        return false;
    // The ranges are spelled out because QChar's letter test would also accept letters outside
    // Latin, such as Cyrillic.
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_')
            || c == QLatin1Char('-');
    });
}

void checkProviderId(const QString &id)
{
    if (!isValidProviderId(id))
        throw AgentError(QStringLiteral("Недопустимый идентификатор провайдера «%1»: только латинские буквы, цифры, "
                                        "«.», «_» и «-», до 64 знаков")
                             .arg(id));
}

std::optional<QString> providerRunnerConflict(const QString &kind, const QString &runner)
{
    // The pairing is strict both ways: runner "claude" goes with kind "anthropic" alone, and every
    // other runner with "openai-compatible" alone. Runner names are not checked, so an unknown one
    // is treated like the other non-claude runners.
    if (kind == QStringLiteral("openai-compatible")) {
        if (runner == QStringLiteral("claude"))
            return QStringLiteral("claude работает по протоколу Anthropic — возьмите провайдера типа «anthropic» или "
                                  "уберите провайдера у бота");
        return std::nullopt;
    }
    if (kind == QStringLiteral("anthropic")) {
        if (runner == QStringLiteral("claude"))
            return std::nullopt;
        return QStringLiteral("раннер ") + runner + QStringLiteral(" понимает только openai-совместимые провайдеры");
    }
    return QStringLiteral("неизвестный тип провайдера");
}

bool isLoopbackUrl(const QUrl &url)
{
    const QString host = url.host().toLower();
    if (host == QStringLiteral("localhost"))
        return true;
    // setAddress accepts literal addresses and does no name lookup, so a host name that merely
    // resolves to this computer is not loopback here.
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

namespace {

// A dotted quad in its one plain form: four decimal numbers 0..255 without
// leading zeros.  Other spellings ("127.1", "0x7f.1", "0127.0.0.1") are read
// as different addresses by different URL readers.
bool isPlainDottedQuad(const QString &host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(QLatin1Char('0'))))
            return false;
        bool ok = false;
        const int value = part.toInt(&ok);
        // toInt also accepts a sign, so "+12" would read as 12 and "-1" would slip under the 255
        // limit; the digit test refuses both.
        if (!ok || value > 255 || !std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); }))
            return false;
    }
    return true;
}

// A list of what is allowed, so anything unforeseen is refused. This also excludes "_" and
// non-ASCII letters: an international host name has to be written in its ASCII form.
bool isAuthorityChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('-') ||
           c == QLatin1Char(':') || c == QLatin1Char('[') || c == QLatin1Char(']');
}

// The authority ("host[:port]") of an address as written, or none when URL
// readers could take it apart differently.
std::optional<QString> writtenAuthority(const QString &url)
{
    // Readers strip or keep spaces and control characters in different
    // places (a tab inside the host vanishes for some and not for others).
    for (const QChar c : url)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0 || url.mid(colon + 1, 2) != QStringLiteral("//"))
        return std::nullopt;
    const qsizetype start = colon + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != QLatin1Char('/') && url[end] != QLatin1Char('?') &&
           url[end] != QLatin1Char('#'))
        ++end;
    // Up to the first "/", "?" or "#" everything must be plain: a backslash
    // ends the host for a WHATWG reader and not for an RFC 3986 one, an "@"
    // starts a host after user information, and a percent escape may decode
    // into either.
    const QString authority = url.mid(start, end - start);
    if (!std::all_of(authority.begin(), authority.end(), isAuthorityChar))
        return std::nullopt;
    return authority;
}

bool isPlainLoopbackAuthority(const QString &authority)
{
    QString host = authority;
    // For "[::1]:8080" the bracket closes at 4, leaving "::1" as host and ":8080" as rest. Other
    // text after the bracket, as in "[::1]x", is refused, and the protocol check refuses an IPv4
    // address in brackets.
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        QHostAddress address;
        return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol &&
               address.isLoopback();
    }
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        host = host.left(colon);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // The prefix alone is not enough: "127.example.com" starts with "127." too, yet names another
    // computer.
    return isPlainDottedQuad(host) && host.startsWith(QStringLiteral("127."));
}

} // namespace

std::optional<QString> providerKeyTransportProblem(const ModelProvider &provider)
{
    // Without a key there is nothing to disclose, so every address passes, plain http included.
    if (provider.apiKey.isEmpty())
        return std::nullopt;
    const QString text = provider.normalizedBaseURL();
    // The agent tools read the address with parsers of their own: the key
    // goes only to an address whose host every reader sees alike.
    const std::optional<QString> authority = writtenAuthority(text);
    if (!authority)
        return QStringLiteral("адрес провайдера читается разными программами по-разному (пробел, «\\», «@» или "
                              "%-код в имени сервера) — ключ туда не отправляется; впишите адрес вида "
                              "https://сервер/путь");
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && scheme == QStringLiteral("https") && !url.host().isEmpty())
        return std::nullopt;
    // Both readings must agree. A spelling such as "127.1" may be loopback to QUrl, but it fails
    // the check of the text as written, which is what the agent tools receive.
    if (url.isValid() && scheme == QStringLiteral("http") && isLoopbackUrl(url) && isPlainLoopbackAuthority(*authority))
        return std::nullopt;
    return QStringLiteral("ключ провайдера передаётся только по https (http — только на этот компьютер): ") +
           url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

QCoro::Task<QStringList> fetchProviderModels(ModelProvider provider)
{
    return fetchProviderModels(std::move(provider), std::chrono::seconds(20));
}

QCoro::Task<QStringList> fetchProviderModels(ModelProvider provider, std::chrono::milliseconds timeout)
{
    if (const auto problem = providerKeyTransportProblem(provider))
        throw AgentError(*problem);
    const bool anthropic = provider.kind == QStringLiteral("anthropic");
    const QUrl url(provider.normalizedBaseURL() + (anthropic ? QStringLiteral("/v1/models") : QStringLiteral("/models")));
    QNetworkRequest request(url);
    // Qt counts this time from the last progress, not from the start, so a slow reply that keeps
    // arriving may take longer in total.
    request.setTransferTimeout(int(timeout.count()));
    // Following a redirect could carry the key header to an address that was never checked. A 3xx
    // answer therefore comes back as it is and ends in the status error below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (anthropic) {
        if (!provider.apiKey.isEmpty())
            request.setRawHeader("x-api-key", provider.apiKey.toUtf8());
        request.setRawHeader("anthropic-version", "2023-06-01");
    } else if (!provider.apiKey.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + provider.apiKey.toUtf8());
    }

    // A client of its own, gone when the operation ends.
    auto client = std::make_unique<QNetworkAccessManager>();
    // The reply is a child of the client. Declared after it, the reply is destroyed first; in the
    // opposite order the client would delete it and the unique_ptr would delete it again.
    std::unique_ptr<QNetworkReply> reply(client->get(request));
    co_await qCoro(reply.get()).waitForFinished();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came, for example on a failed name lookup, a refused
    // connection or a time-out before the headers.
    if (!statusAttribute.isValid()) {
        const QNetworkReply::NetworkError error = reply->error();
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            throw AgentError(QStringLiteral("нет ответа за 20 с — проверьте сеть/VPN"));
        throw AgentError(QStringLiteral("сервер недоступен: ") + reply->errorString());
    }
    const QString body = decodeLenient(reply->readAll()).trimmed();
    // The time-out can also strike after the headers, when a status is already known. Without this
    // second check a body cut short would be reported as invalid JSON.
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        throw AgentError(QStringLiteral("нет ответа за 20 с — проверьте сеть/VPN"));
    const int status = statusAttribute.toInt();
    if (status >= 300)
        throw AgentError(QStringLiteral("HTTP %1: %2").arg(status).arg(body.left(200)));

    Json root;
    try {
        root = parseJson(body);
    } catch (const JsonError &) {
        throw AgentError(QStringLiteral("ответ не JSON: ") + body.left(100));
    }
    Json list;
    // "data" is preferred when it is an array, otherwise "models" is taken whatever its type. If
    // neither is there the list stays null, and the array check below refuses both cases.
    if (root.is_object() && root.contains("data") && root["data"].is_array())
        list = root["data"];
    else if (root.is_object() && root.contains("models"))
        list = root["models"];
    if (!list.is_array())
        throw AgentError(QStringLiteral("в ответе нет списка моделей"));

    QStringList ids;
    for (const Json &element : list) {
        if (!element.is_object())
            continue;
        const auto supported = element.find("supported_in_api");
        // A missing flag keeps the model, and so does true; false or a value that is not a boolean
        // drops it.
        if (supported != element.end() && !(supported->is_boolean() && supported->get<bool>()))
            continue;
        std::optional<QString> id = optString(element, "id");
        if (!id)
            id = optString(element, "slug");
        const QString trimmed = id.value_or(QString()).trimmed();
        if (!trimmed.isEmpty())
            ids << trimmed;
    }
    // The order is by character code, so capitals come before small letters. Duplicates stay, and
    // an empty list is a valid result, not an error.
    std::sort(ids.begin(), ids.end());
    co_return ids;
}

} // namespace orvane::agent
