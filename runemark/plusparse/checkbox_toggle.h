#pragma once

// Flipping a task check box in the markdown source, at the position the
// renderer reported for it.

#include <QString>

#include <optional>

namespace runemark {

// The text with the box whose "[" stands at `offset` flipped: "[ ]" becomes
// "[x]", "[x]" becomes "[ ]".  Nothing when no box stands there (the text
// changed since the position was read), so a stale position never edits
// other text.
std::optional<QString> toggleCheckbox(const QString &text, qsizetype offset);

} // namespace runemark
