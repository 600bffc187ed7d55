#pragma once

// TeX registers: the predefined ones of plain TeX and LaTeX, numbered ones
// ("\count3") and those a formula declares.  Values live in the per-parse
// state map of the MacroTable, so they follow TeX grouping and end with the
// parse.
//
// State keys: "v" + register name (its value), "b" + control sequence (the
// register it stands for), "eqUser" (the formula took over the equation
// counter), "cl:" + counter name (the counters it resets).

#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/tex_length.h"

#include <QHash>
#include <QStringList>

#include <optional>

namespace ivra::latex {

enum class RegisterKind { count, dimen, skip, muskip, toks, chardef, mathchardef };

struct RegisterRef {
    RegisterKind kind = RegisterKind::count;
    // Key of the value in the state map: "jot", "count3", "\foo",
    // "const\foo".
    QString name;
    // The value until one is assigned; none means the kind's zero.
    std::optional<TexValue> initial;

    bool operator==(const RegisterRef &o) const { return kind == o.kind && name == o.name; }
};

// The predefined registers by control sequence, built once.
const QHash<QString, RegisterRef> &builtinRegisters();
// Their control sequences in declaration order.
const QStringList &builtinRegisterNames();

// The register a control sequence stands for in this parse, or none.
std::optional<RegisterRef> registerOf(const MacroTable &table, const QString &name);
TexValue registerValue(const MacroTable &table, const RegisterRef &ref);
// Setting "c@equation" also sets "eqUser", globally.
void setRegister(MacroTable &table, const RegisterRef &ref, const TexValue &value, bool global = false);
bool registerChanged(const MacroTable &table, const RegisterRef &ref);
// "\count", "\dimen", "\skip", "\muskip" (by name) or "\toks" number n.
RegisterRef numberedRegister(const QString &name, qint64 n);
// Makes the control sequence stand for the register (globally) and drops
// its macro definition.
void bindRegister(MacroTable &table, const QString &name, const RegisterRef &ref);

// An assignment such as "\jot=3pt" read from the input; runs the pending
// \afterassignment token.  Reads nothing for \chardef constants.
void assignRegister(MacroExpander &expander, const RegisterRef &ref, bool global = false);
// \advance, \multiply, \divide, the numbered-register primitives and any
// control sequence that denotes a register.
bool isRegisterCommand(const MacroTable &table, const QString &name);
// What \global does before a register command.
void globalRegisterCommand(MacroExpander &expander, const Token &token);
// Pushes the pending \afterassignment token, if any, and clears it.
void afterAssignment(MacroExpander &expander);

// True when the next raw token ends the input or is a command name still
// being typed at the end of the source (and not a register or a
// register-reading primitive).
bool inputCutOff(MacroExpander &expander);
// A control word reaching the end of the source text.
bool reachesSourceEnd(MacroExpander &expander, const Token &token);

// The primitive-table entries of this file: \afterassignment, the register
// declarations and the register arithmetic.
void addRegisterMacros(MacroMap &map);

} // namespace ivra::latex
