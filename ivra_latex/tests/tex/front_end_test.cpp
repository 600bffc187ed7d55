#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/source/source_text.h"

#include <gtest/gtest.h>

using namespace ivra::latex;

// The whole front end on one formula typed with CR LF line ends and a
// combining accent: normalisation, lexing, expansion of a user macro and of
// a built-in, and spans mapped back to what was typed.
TEST(FrontEnd, FormulaThroughSourceLexerAndExpander)
{
    const QString typed = QStringLiteral("\\sq{e\u0301}\r\n\r\n\\mathchar\"1350 x");
    const SourceText source(typed);
    EXPECT_EQ(source.normalized(), QStringLiteral("\\sq{\u00E9}\n\n\\mathchar\"1350 x"));

    Lexer lexer(source.normalized(), true, false);
    MacroTable table(builtinMacros());
    table.set("\\sq", TokenMacro::parse("#1^2"));
    std::vector<Diagnostic> diagnostics;
    MacroExpander e(lexer, table, [](const QString &) { return false; },
                    [&](const Diagnostic &d) { diagnostics.push_back(d); });

    TokenList out;
    for (Token t = e.pop(); !t.isEof(); t = e.pop())
        out.append(t);
    QStringList texts;
    for (const Token &t : out)
        texts << t.text;
    EXPECT_EQ(texts, (QStringList{"\u00E9", "^", "2", "\\par", "\\sum", "x"}));
    EXPECT_TRUE(diagnostics.empty());

    // "é" is one character of the normalised text and two of the typed one.
    EXPECT_EQ(out[0].span, SourceSpan(4, 5));
    EXPECT_EQ(source.originalSpan(out[0].span), SourceSpan(4, 6));
    // The paragraph break covers both CR LF pairs.
    EXPECT_EQ(source.originalSpan(out[3].span), SourceSpan(7, 11));
    // Tokens made by expansion carry the span of the call.
    EXPECT_EQ(out[1].span, SourceSpan(0, 6));
    EXPECT_EQ(source.originalSpan(out[4].span), SourceSpan(11, 20));
    EXPECT_EQ(typed.mid(source.originalSpan(out[5].span).start, 1), "x");
}
