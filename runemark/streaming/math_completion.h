#pragma once

// Closing a formula that is still open at the end of a growing text, so
// that it can be typeset already.

#include <QString>

#include <optional>

namespace runemark {

struct MathCompletion {
    QString completion; // shown after the first `cut` characters
    qsizetype cut;
};

// When text ends inside "\(" or "\[" (or "$"/"$$" with dollarMath) whose
// closer has not arrived: the first `cut` characters are shown followed by
// `completion`, the opener with the body and the closer, where a command
// name or a "\begin{"/"\end{" still being typed is left out.  Nothing when
// no formula is open, its body is blank, or the text ends inside inline
// code.
std::optional<MathCompletion> completeOpenMath(const QString &text, bool dollarMath);

} // namespace runemark
