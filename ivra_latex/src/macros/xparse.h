#pragma once

// Commands defined the way LaTeX's xparse does (\NewDocumentCommand with an
// argument specification), user environments (\newenvironment and
// \NewDocumentEnvironment), the value tests \IfValueTF, \IfNoValueTF,
// \IfBooleanTF and their one-branch forms, and the markers \BooleanTrue and
// \BooleanFalse.

#include "ivra_latex/src/macros/expander.h"

#include <QStringList>

namespace ivra::latex {

// One argument of a specification.
struct ArgumentSpec {
    QString type;                 // "m", "o", "O", "s", "t", "r", "R", "d", "D", "e", "E", "v", "l", "b"
    std::optional<Token> open;    // test token of "t", opening delimiter of "r", "R", "d", "D"
    std::optional<Token> close;   // closing delimiter of "r", "R", "d", "D"
    QList<TokenList> defaults;    // "O", "R", "D": one; "E": one per embellishment
    TokenList embellishments;     // "e", "E"
};

struct DocumentSpec {
    QList<ArgumentSpec> args;
    // Arguments produced: one each, an embellishment argument one per token.
    int count = 0;
};

// The specification in the tokens, or none after a report at the span.
std::optional<DocumentSpec> parseDocumentSpec(MacroExpander &expander, const TokenList &tokens, SourceSpan span);
// Reads the arguments of a specification from the input, `count` of them.
QList<TokenList> readDocumentArguments(MacroExpander &expander, const DocumentSpec &spec, const Token &invoker);

// A user environment, recorded in the state map under "env:" + name.
struct UserEnvironment {
    std::optional<DocumentSpec> spec;  // none for \newenvironment ones
    TokenList beginCode;
    TokenList endCode;
};
using UserEnvironmentPtr = std::shared_ptr<const UserEnvironment>;

// The 26 definers, tests and markers, in their order.
const MacroMapPtr &xparseMacros();
const QStringList &xparseMacroNames();

} // namespace ivra::latex
