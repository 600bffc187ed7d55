#pragma once

// Macro definitions: a name made equal to a token (\let), a routine, or a
// TeX-style macro with parameters.

#include "ivra_latex/src/lexer/token.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ivra::latex {

class MacroExpander;

class MacroDefinition {
public:
    enum class Kind { let, function, tokens };

    virtual ~MacroDefinition() = default;
    Kind kind() const { return m_kind; }

protected:
    explicit MacroDefinition(Kind k) : m_kind(k) {}

private:
    Kind m_kind;
};

using MacroPtr = std::shared_ptr<const MacroDefinition>;
using MacroMap = QHash<QString, MacroPtr>;
using MacroMapPtr = std::shared_ptr<const MacroMap>;

// \let to a token that is not itself a macro; expanding yields the token.
class LetMacro final : public MacroDefinition {
public:
    explicit LetMacro(Token token) : MacroDefinition(Kind::let), m_token(std::move(token)) {}
    const Token &token() const { return m_token; }

private:
    Token m_token;
};

// A routine taking the expander and the invoking token and returning the
// replacement tokens.  It may read arguments, change the table and report
// diagnostics through the expander.  A `command` (a definition, an
// assignment, a message: what TeX never expands) runs where it is met in the
// input, but a scan looking ahead for a number, a unit or a keyword stops in
// front of it instead of running it.
class FunctionMacro final : public MacroDefinition {
public:
    using Function = std::function<TokenList(MacroExpander &, const Token &)>;
    explicit FunctionMacro(Function f, bool command = false)
        : MacroDefinition(Kind::function), m_function(std::move(f)), m_command(command)
    {
    }
    const Function &function() const { return m_function; }
    bool command() const { return m_command; }

private:
    Function m_function;
    bool m_command;
};

// A FunctionMacro (not a command).
inline MacroPtr functionMacro(FunctionMacro::Function f)
{
    return std::make_shared<FunctionMacro>(std::move(f));
}

// A FunctionMacro that is a command.
inline MacroPtr commandMacro(FunctionMacro::Function f)
{
    return std::make_shared<FunctionMacro>(std::move(f), true);
}

// A TeX-style macro.  With `delimiters` (a \def parameter text) element 0
// holds the tokens that must follow the name and element i the tokens that
// end argument i (empty: undelimited); `optionalDefault` is then unused.
// Without them, `optionalDefault` makes parameter 1 an optional bracketed
// argument with that default.
class TokenMacro final : public MacroDefinition {
public:
    TokenMacro(TokenList body, int numArgs, std::optional<TokenList> optionalDefault = std::nullopt,
               std::optional<QList<TokenList>> delimiters = std::nullopt);

    // Built from source text, lexed on first use (no paragraph mode, no
    // doubled backslashes).  Without numArgs, the highest "#n" of the text.
    static std::shared_ptr<TokenMacro> parse(const QString &text, std::optional<int> numArgs = std::nullopt,
                                             std::optional<TokenList> optionalDefault = std::nullopt,
                                             std::optional<QList<TokenList>> delimiters = std::nullopt);
    // The largest digit d of any "#d" (1-9) in the text; 0 when none.
    static int highestParameter(const QString &text);

    const std::optional<QString> &text() const { return m_text; }
    const TokenList &body() const;
    int numArgs() const { return m_numArgs; }
    const std::optional<TokenList> &optionalDefault() const { return m_optionalDefault; }
    const std::optional<QList<TokenList>> &delimiters() const { return m_delimiters; }

private:
    TokenMacro(QString text, int numArgs, std::optional<TokenList> optionalDefault,
               std::optional<QList<TokenList>> delimiters);

    std::optional<QString> m_text;
    mutable std::optional<TokenList> m_body;
    int m_numArgs;
    std::optional<TokenList> m_optionalDefault;
    std::optional<QList<TokenList>> m_delimiters;
};

} // namespace ivra::latex
