#pragma once

// Model providers: "providers.json" in the agents directory, the rule which
// agent tool can use which kind of provider, and the model list a provider
// offers.
//
// The file is rewritten atomically with mode 0600 (it holds keys).  A file
// that is not a JSON object reads as an empty list, and the next save keeps it
// aside as "providers.json.unreadable-<time>" instead of replacing it.
// Provider identifiers are checked (isValidProviderId) before they name a
// file entry, a configuration key or a command-line value, and a key is sent
// only over https or to this computer.

#include "agent/agent_error.h"
#include "support/json.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

#include <functional>
#include <optional>
#include <vector>

namespace orvane::agent {

struct ModelProvider {
    QString id;
    QString name;
    QString kind = QStringLiteral("openai-compatible");
    QString baseURL;
    QString apiKey;
    QStringList models;

    static ModelProvider fromJson(const Json &object);
    Json toJson() const;
    // baseURL without one trailing "/".
    QString normalizedBaseURL() const;

    bool operator==(const ModelProvider &) const = default;
};

QString providersFilePath();

// What a providers file holds: the entries that load, and each entry
// refused for an identifier outside isValidProviderId (as written, with a
// message for the user).  A refused entry does not load, and a save writes it
// back unchanged after the saved list, so one hand-edited identifier costs
// only its own entry.
struct ProvidersFile {
    std::vector<ModelProvider> providers;
    std::vector<Json> refused;
    QStringList problems;
};
ProvidersFile readProvidersJson(const QByteArray &text);
// The message for an entry refused for its identifier.
QString refusedProviderMessage(const QString &id);
// The messages of the entries of the file at `path` refused for their
// identifier; empty when there are none or the file does not read.
QStringList refusedProviderMessages(const QString &path);

std::vector<ModelProvider> providersFromJson(const QByteArray &text);
QCoro::Task<std::vector<ModelProvider>> loadProviders();
QCoro::Task<std::vector<ModelProvider>> loadProvidersFrom(QString path);
std::vector<ModelProvider> loadProvidersSync();
// The loading entries; each refused one is logged with its message.
std::vector<ModelProvider> loadProvidersSyncFrom(const QString &path);
// The first provider with this identifier; throws AgentError when there is
// none or the identifier is not a valid one.
QCoro::Task<ModelProvider> loadProvider(QString id);
QCoro::Task<ModelProvider> loadProviderFrom(QString path, QString id);

QCoro::Task<void> saveProviders(std::vector<ModelProvider> providers);
QCoro::Task<void> saveProvidersTo(QString path, std::vector<ModelProvider> providers);
void saveProvidersSyncTo(const QString &path, const std::vector<ModelProvider> &providers);
// Reads the file, lets `change` edit the list and writes it back, in one step.
void updateProvidersIn(const QString &path, const std::function<void(std::vector<ModelProvider> &)> &change);

// Letters, digits, ".", "_" and "-", at most 64, not starting with "." or "-".
bool isValidProviderId(const QString &id);
// Throws AgentError naming the identifier when it is not valid.
void checkProviderId(const QString &id);

// Why a tool cannot use a provider of that kind, or nothing.
std::optional<QString> providerRunnerConflict(const QString &kind, const QString &runner);

// Why the provider's key must not be sent to its address (plain http to
// another computer, an address that is not http(s), or one whose host two
// URL readers could see differently: a backslash, "@", a percent escape, a
// space or a control character before the path, or a loopback address in
// another spelling than 127.x.y.z, "localhost" or "[::1]"), or nothing.  The
// agent tools get the address as written, so the address is refused rather
// than mended.
std::optional<QString> providerKeyTransportProblem(const ModelProvider &provider);

// The model identifiers the provider's service offers, sorted; throws
// AgentError with a message for the user.
QCoro::Task<QStringList> fetchProviderModels(ModelProvider provider);
// The same with another time-out (tests); the messages still name 20 s.
QCoro::Task<QStringList> fetchProviderModels(ModelProvider provider, std::chrono::milliseconds timeout);

// Whether a URL names this computer (127.0.0.0/8, ::1 or "localhost").
bool isLoopbackUrl(const QUrl &url);

} // namespace orvane::agent
