#pragma once

// A board read as its result or the message of the error that failed it, so
// that two ways of reading the same board compare failures too.

#include "_shared/model.h"
#include "support/error.h"

#include <QString>

#include <variant>

namespace orvane::test {

using BoardOutcome = std::variant<BoardState, QString>;

template <typename Read>
BoardOutcome boardOutcome(Read &&read)
{
    try {
        return read();
    } catch (const Error &e) {
        return e.message();
    }
}

} // namespace orvane::test
