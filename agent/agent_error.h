#pragma once

#include "support/error.h"

namespace orvane::agent {

// Every failure of the agent runtime that reaches a caller, with a message
// for the bot log or the user.
class AgentError : public Error {
public:
    using Error::Error;
};

} // namespace orvane::agent
