#pragma once

// TeX's conditionals as expandable routines: each reads its operands, then
// goes on in the true text or skips raw tokens to the matching \else, \or
// or \fi, and expands to nothing.

#include "ivra_latex/src/macros/expander.h"

#include <optional>

namespace ivra::latex {

// The definition \let gives a name made equal to a character: a macro
// without parameters whose body is the character, which \ifx takes to mean
// the character itself.
MacroPtr letCharacter(const Token &token);
// The character a letCharacter definition stands for, or none.
std::optional<Token> letCharacterToken(const MacroDefinition *definition);

// A macro definition, a name the parser knows, or a register.
bool isDefinedName(MacroExpander &expander, const QString &name);
// The control-sequence name between \csname and \endcsname ("\foo"), or
// none when the input ends first.
std::optional<QString> csnameText(MacroExpander &expander);

// The shared definitions of \fi (also \repeat), \iftrue and \iffalse.
const MacroPtr &fiMacro();
const MacroPtr &iftrueMacro();
const MacroPtr &iffalseMacro();

// The conditionals, \else, \or, \fi, \unless and \newif.
void addConditionalMacros(MacroMap &map);

} // namespace ivra::latex
