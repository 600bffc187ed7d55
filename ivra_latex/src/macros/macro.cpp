/*
 * Builds parameterised macros from ready tokens or from source text, and puts off lexing the text
 * until the body is wanted. The parse factory settles the argument count, from the caller or else
 * from the text, and the constructors limit it to 0 to 9. The first call for the body then stores
 * the tokens, and later calls return the same list by reference.
 */
#include "ivra_latex/src/macros/macro.h"

#include "ivra_latex/src/lexer/lexer.h"

#include <algorithm>

namespace ivra::latex {

namespace {

int clampArgs(int n)
{
    return std::clamp(n, 0, 9);
}

} // namespace

TokenMacro::TokenMacro(TokenList body, int numArgs, std::optional<TokenList> optionalDefault,
                       std::optional<QList<TokenList>> delimiters)
    : MacroDefinition(Kind::tokens), m_body(std::move(body)), m_numArgs(clampArgs(numArgs)),
      m_optionalDefault(std::move(optionalDefault)), m_delimiters(std::move(delimiters))
{
}

TokenMacro::TokenMacro(QString text, int numArgs, std::optional<TokenList> optionalDefault,
                       std::optional<QList<TokenList>> delimiters)
    : MacroDefinition(Kind::tokens), m_text(std::move(text)), m_numArgs(clampArgs(numArgs)),
      m_optionalDefault(std::move(optionalDefault)), m_delimiters(std::move(delimiters))
{
}

std::shared_ptr<TokenMacro> TokenMacro::parse(const QString &text, std::optional<int> numArgs,
                                              std::optional<TokenList> optionalDefault,
                                              std::optional<QList<TokenList>> delimiters)
{
    const int n = numArgs ? *numArgs : highestParameter(text);
    return std::shared_ptr<TokenMacro>(new TokenMacro(text, n, std::move(optionalDefault), std::move(delimiters)));
}

int TokenMacro::highestParameter(const QString &text)
{
    int highest = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (text.at(i) != u'#')
            continue;
        const char16_t d = text.at(i + 1).unicode();
        // For "#1+#3" the result is 3, although "#2" is absent; "#0" does not count.
        if (d >= u'1' && d <= u'9') {
            highest = std::max(highest, int(d - u'0'));
            ++i;
        }
    }
    return highest;
}

const TokenList &TokenMacro::body() const
{
    // The field is mutable so that a const macro can fill it; one built from tokens has it set
    // already.
    if (!m_body)
        m_body = Lexer(m_text.value_or(QString())).tokenize();
    return *m_body;
}

} // namespace ivra::latex
