#pragma once

// The extensible arrow commands of the parser with the arrow character each
// stretches, in table order (three characters occur twice; the first command
// of a character is the one a search by character finds).

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace ivra::latex {

const std::vector<std::pair<QString, QString>> &extensibleArrowCharacters();
// The character of a command, or none.
std::optional<QString> extensibleArrowCharacter(const QString &command);
// The first command stretching the character, or none.
std::optional<QString> extensibleArrowFor(const QString &character);

} // namespace ivra::latex
