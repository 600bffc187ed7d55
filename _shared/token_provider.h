#pragma once

// The source of the auth token that the client core is given.

#include <QCoroTask>
#include <QString>

#include <optional>
#include <utility>

namespace orvane {

class TokenProvider {
public:
    virtual ~TokenProvider() = default;
    // The token, or none when nobody is signed in.  Does not fail.
    virtual QCoro::Task<std::optional<QString>> getToken() = 0;
};

// A provider that always gives the same token (or none): for tools, tests and
// background jobs that were handed a token.
class FixedTokenProvider : public TokenProvider {
public:
    explicit FixedTokenProvider(std::optional<QString> token = std::nullopt) : m_token(std::move(token)) {}
    void setToken(std::optional<QString> token) { m_token = std::move(token); }
    QCoro::Task<std::optional<QString>> getToken() override
    {
        // An explicit copy: g++ 12 moves from a member named in co_return.
        std::optional<QString> token = m_token;
        co_return token;
    }

private:
    std::optional<QString> m_token;
};

} // namespace orvane
