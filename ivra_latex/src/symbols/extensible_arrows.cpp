/*
 * Keeps one ordered list of command and arrow pairs and searches it from the front in either
 * direction. Both searches compare whole strings, so a command needs its backslash, and both give
 * none when nothing matches.
 */
#include "ivra_latex/src/symbols/extensible_arrows.h"

namespace ivra::latex {

const std::vector<std::pair<QString, QString>> &extensibleArrowCharacters()
{
    // Row order matters for the characters listed twice: "⇄" leads back to \xtofrom, "⇌" to
    // \xrightleftharpoons and "⇋" to \xleftrightharpoons. Moving a later twin ahead of these
    // changes what extensibleArrowFor returns.
    static const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("\\xrightarrow"), QStringLiteral("→")},
        {QStringLiteral("\\xleftarrow"), QStringLiteral("←")},
        {QStringLiteral("\\xRightarrow"), QStringLiteral("⇒")},
        {QStringLiteral("\\xLeftarrow"), QStringLiteral("⇐")},
        {QStringLiteral("\\xleftrightarrow"), QStringLiteral("↔")},
        {QStringLiteral("\\xLeftrightarrow"), QStringLiteral("⇔")},
        {QStringLiteral("\\xhookleftarrow"), QStringLiteral("↩")},
        {QStringLiteral("\\xhookrightarrow"), QStringLiteral("↪")},
        {QStringLiteral("\\xmapsto"), QStringLiteral("↦")},
        {QStringLiteral("\\xrightharpoondown"), QStringLiteral("⇁")},
        {QStringLiteral("\\xrightharpoonup"), QStringLiteral("⇀")},
        {QStringLiteral("\\xleftharpoondown"), QStringLiteral("↽")},
        {QStringLiteral("\\xleftharpoonup"), QStringLiteral("↼")},
        {QStringLiteral("\\xrightleftharpoons"), QStringLiteral("⇌")},
        {QStringLiteral("\\xleftrightharpoons"), QStringLiteral("⇋")},
        {QStringLiteral("\\xlongequal"), QStringLiteral("=")},
        {QStringLiteral("\\xtwoheadrightarrow"), QStringLiteral("↠")},
        {QStringLiteral("\\xtwoheadleftarrow"), QStringLiteral("↞")},
        {QStringLiteral("\\xtofrom"), QStringLiteral("⇄")},
        {QStringLiteral("\\xrightleftarrows"), QStringLiteral("⇄")},
        {QStringLiteral("\\xrightequilibrium"), QStringLiteral("⇌")},
        {QStringLiteral("\\xleftequilibrium"), QStringLiteral("⇋")},
    };
    return table;
}

std::optional<QString> extensibleArrowCharacter(const QString &command)
{
    for (const auto &[name, character] : extensibleArrowCharacters()) {
        if (name == command) return character;
    }
    return std::nullopt;
}

// Not a full inverse of extensibleArrowCharacter: \xrightequilibrium gives "⇌", but "⇌" gives
// \xrightleftharpoons. Code that goes from command to character and back may end with a different
// command.
std::optional<QString> extensibleArrowFor(const QString &character)
{
    for (const auto &[name, c] : extensibleArrowCharacters()) {
        if (c == character) return name;
    }
    return std::nullopt;
}

} // namespace ivra::latex
