/*
 * Drives a MacroExpander directly, token by token, to pin down how it reads arguments, fills in
 * macro bodies, tracks source spans and stops runaway input. Tokens come from the lexer or from a
 * stack of pushed-back tokens that is read first; an expansion puts its result there, so the
 * result can expand again. Spans count characters from the start of the source, with the end just
 * past the last one. The tests on limits and on isolated expansion also check what the expander
 * can still do afterwards.
 */
#include "macro_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Harness;
using ivra::latex::test::joined;
using ivra::latex::test::lex;

TEST(MacroExpander, UndelimitedArguments)
{
    // An argument is one token or one brace group, with spaces before it skipped. A closing brace
    // is never taken as an argument: in "\m}" both come out empty and the brace stays. If the
    // input ends inside or before an argument, the body is cut right after that argument's place,
    // so "\m a" gives "[a][" without the last bracket.
    struct Case {
        QString source;
        QString expanded;
        bool atEnd;
    };
    const std::vector<Case> cases = {
        {"\\m{a}b", "[a][b]", true},
        {"\\m {a} {b}", "[a][b]", true},
        {"\\m}", "[][]}", true},
        {"\\m{a{b}c}\\x", "[a{b}c][\\x]", true},
        {"\\m{a", "[a", true},   // cut after the first unterminated argument
        {"\\m", "[", true},
        {"\\m a", "[a][", true},
        {"\\m{a}{b}c", "[a][b]c", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Harness h(c.source);
        h.def("\\m", "[#1][#2]");
        EXPECT_EQ(joined(h.drain()), c.expanded);
        EXPECT_EQ(h.expander.atEnd(), c.atEnd);
        // Running out of input is no error here; only the shortened output shows it.
        EXPECT_TRUE(h.diagnostics.empty());
    }
}

TEST(MacroExpander, OptionalArgument)
{
    // A bracket inside braces doesn't close the argument, so the first ] in "[a{]}b]" is content.
    // Spaces before the bracket are skipped. An unterminated bracket cuts the body after #1, just
    // as an unterminated brace group does.
    struct Case {
        QString source;
        QString expanded;
    };
    const std::vector<Case> cases = {
        {"\\m{y}", "(x,y)"},
        {"\\m[a{]}b]{y}", "(a{]}b,y)"},
        {"\\m [z] y", "(z,y)"},
        {"\\m[a", "(a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Harness h(c.source);
        h.def("\\m", "(#1,#2)", 2, lex("x"));
        EXPECT_EQ(joined(h.drain()), c.expanded);
    }
    // With a default the bracket is read even when no parameter uses it.
    Harness zero("\\z[a]b");
    zero.def("\\z", "Z", 0, lex("d"));
    EXPECT_EQ(joined(zero.drain()), "Zb");

    Harness h("[a{]}b]");
    const auto arg = h.expander.readOptionalArgument();
    ASSERT_TRUE(arg);
    EXPECT_EQ(joined(arg->tokens), "a{]}b");
    // All 7 characters, so the end lies past the closing bracket, while the tokens leave both
    // brackets out.
    EXPECT_EQ(arg->end, 7);
    EXPECT_FALSE(arg->unterminated);
    Harness none("  x");
    EXPECT_FALSE(none.expander.readOptionalArgument());
    EXPECT_EQ(none.expander.peekRaw().text, "x");  // the spaces stay consumed
}

TEST(MacroExpander, DelimitedArguments)
{
    // Braces are removed only if a single group makes up the whole argument: {ab} becomes ab, but
    // {a}{b} keeps its braces. A delimiter inside braces is skipped. In "\m a{.}b.c" the b at 7 to
    // 8 is the last argument token, hence 8. An empty argument has no last token, and there the
    // end is 3, past the delimiter.
    struct Case {
        QString source;
        QString expanded;
        qsizetype end;  // end of the argument
    };
    const std::vector<Case> cases = {
        {"\\m{ab}.", "<ab>", 6},
        {"\\m{a}{b}.", "<{a}{b}>", 8},
        {"\\m.", "<>", 3},
        {"\\m a{.}b.c", "<a{.}b>c", 8},  // ends at the last token, not the delimiter
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Harness h(c.source);
        // The list begins with the text before #1, empty here, and goes on with the text after
        // each parameter.
        h.defDelimited("\\m", "<#1>", 1, {"", "."});
        const TokenList out = h.drain();
        EXPECT_EQ(joined(out), c.expanded);
        ASSERT_FALSE(out.isEmpty());
        // Tokens of the body take the span of the whole call, from the start of \m to the end of
        // its argument.
        EXPECT_EQ(out.front().span, SourceSpan(0, c.end));
    }
    // A parameter text before the first argument.
    Harness h("\\m(a)b x");
    // Two entries for two parameters: "(" stands before #1 and ")" after it. #2 has no delimiter,
    // so it takes the single token b and leaves " x".
    h.defDelimited("\\m", "[#1|#2]", 2, {"(", ")"});
    EXPECT_EQ(joined(h.drain()), "[a|b] x");

    // A mismatch reports, yields nothing and reads nothing more.
    Harness bad("\\m x");
    bad.defDelimited("\\m", "[#1]", 1, {"(", ")"});
    EXPECT_EQ(joined(bad.drain()), "x");
    ASSERT_EQ(bad.diagnostics.size(), 1u);
    EXPECT_EQ(bad.diagnostics[0].code, "macroDelimiterMismatch");
    EXPECT_EQ(bad.diagnostics[0].message, "Use of \\m doesn't match its definition");
    // The span covers just the name \m, not the token that failed to match.
    EXPECT_EQ(bad.diagnostics[0].span, SourceSpan(0, 2));
    EXPECT_EQ(bad.diagnostics[0].severity, Severity::error);

    // A partly matched delimiter is put back in order.
    Harness partial("\\m(ab");
    // The whole of "(a)" must come before #1. The opening bracket and a match, b doesn't, and the
    // tokens already taken return to the input in front of b.
    partial.defDelimited("\\m", "[#1]", 1, {"(a)"});
    EXPECT_EQ(joined(partial.drain()), "(ab");
}

TEST(MacroExpander, Substitution)
{
    const TokenList args[] = {lex("A"), lex("B")};
    const QList<TokenList> two{args[0], args[1]};
    struct Case {
        QString body;
        QString out;
    };
    // A doubled # gives one. #0 is no parameter and stays as written, #3 has no argument to stand
    // for and vanishes, and a # at the end is kept.
    const std::vector<Case> cases = {
        {"##", "#"}, {"#0", "#0"}, {"#3", ""}, {"#1#2#1", "ABA"}, {"#", "#"}, {"x#", "x#"},
    };
    for (const Case &c : cases) {
        const TokenList out = MacroExpander::substitute(lex(c.body), two, SourceSpan(4, 9));
        EXPECT_EQ(joined(out), c.out) << c.body.toStdString();
        for (const Token &t : out) {
            // A and B come from the arguments and keep the spans they were lexed with, so only
            // body tokens are compared with the call's span.
            if (t.text != "A" && t.text != "B") {
                EXPECT_EQ(t.span, SourceSpan(4, 9));
            }
        }
    }
    // Arguments keep their own spans.
    const TokenList arg = {Token::character("q", SourceSpan(20, 21))};
    const TokenList out = MacroExpander::substitute(lex("x#1"), {arg}, SourceSpan(0, 3));
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[1].span, SourceSpan(20, 21));
    // Cut after the first use of argument cutOffArg + 1.
    EXPECT_EQ(joined(MacroExpander::substitute(lex("a#2b#1c"), two, {}, 0)), "aBbA");
}

TEST(MacroExpander, ExpandedTokensCarryTheCallSpan)
{
    // The call covers 1 to 7: \m at 1 to 3 and {ab} at 3 to 7. The output is x, (, a, b, ), y, so
    // indices 1 and 4 are the brackets from the body and index 2 is the argument's a.
    Harness h("x\\m{ab}y");
    h.def("\\m", "(#1)");
    const TokenList out = h.drain();
    ASSERT_EQ(joined(out), "x(ab)y");
    EXPECT_EQ(out[1].span, SourceSpan(1, 7));
    EXPECT_EQ(out[2].span, SourceSpan(4, 5));  // argument tokens keep theirs
    EXPECT_EQ(out[4].span, SourceSpan(1, 7));
    EXPECT_EQ(out[5].span, SourceSpan(7, 8));
}

TEST(MacroExpander, LetAndFunctionMacros)
{
    Harness h("\\l\\f ~");
    h.table.set("\\l", std::make_shared<LetMacro>(Token::character("z", SourceSpan(50, 51))));
    // The callback gets the expander, so it can read its own arguments from the input. What it
    // returns is pushed back and may expand again.
    h.table.set("\\f", std::make_shared<FunctionMacro>([](MacroExpander &e, const Token &t) {
        const MacroArgument a = e.readArgument();
        return TokenList{Token::character("<", t.span)} + a.tokens + TokenList{Token::character(">", t.span)};
    }));
    h.table.set("~", TokenMacro::parse("T"));
    const TokenList out = h.drain();
    EXPECT_EQ(joined(out), "z<T>");  // the function read "~" raw; pushed back, it expands
    // The target of a \let is marked noexpand so that it isn't looked up a second time. Its span
    // is that of the call \l, not the 50 to 51 where the target was first seen.
    EXPECT_TRUE(out[0].noexpand);
    EXPECT_EQ(out[0].span, SourceSpan(0, 2));
    EXPECT_EQ(h.expander.expansions(), 3);
    // One token from \l, three from \f (<, ~ and >) and one from ~ make 5, over three expansions.
    // Tokens that expand again later still count.
    EXPECT_EQ(h.expander.produced(), 5);

    Harness tilde("~");
    tilde.table.set("~", TokenMacro::parse("T"));
    EXPECT_EQ(joined(tilde.drain()), "T");
}

TEST(MacroExpander, PeekPopAndSpaces)
{
    Harness h("\\s  x");
    h.def("\\s", " ");
    // peekRaw shows the macro itself, while peek would expand it first. expandOnce takes a single
    // step and returns false once the next token, here a space, isn't expandable.
    EXPECT_EQ(h.expander.peekRaw().text, "\\s");
    EXPECT_TRUE(h.expander.expandOnce());
    EXPECT_FALSE(h.expander.expandOnce());
    EXPECT_EQ(h.expander.peek().kind, TokenKind::space);
    h.expander.skipSpaces();
    EXPECT_EQ(h.expander.pop().text, "x");
    // The end counts as reached only after the end token has been popped, not when x, the last
    // real token, is gone. Popping again keeps returning that end token.
    EXPECT_FALSE(h.expander.atEnd());
    EXPECT_TRUE(h.expander.pop().isEof());
    EXPECT_TRUE(h.expander.atEnd());
    EXPECT_TRUE(h.expander.pop().isEof());

    Harness push("b");
    // Pushed tokens come before the rest of the source and keep their order. \n may be defined
    // afterwards, because names are looked up when a token is expanded.
    push.expander.pushAll(lex("a\\n"));
    push.def("\\n", "N");
    EXPECT_EQ(joined(push.drain()), "aNb");
    // A noexpand token is never expanded.
    Harness nx("");
    nx.def("\\n", "N");
    nx.expander.push(Token::controlWord("\\n").asNoexpand());
    EXPECT_EQ(joined(nx.drain()), "\\n");
}

TEST(MacroExpander, ReadArgumentAndMacroName)
{
    Harness h("  {a{b}}x}");
    MacroArgument a = h.expander.readArgument();
    EXPECT_EQ(joined(a.tokens), "a{b}");
    // Two spaces, then {a{b}} at 2 to 8. The end includes the closing brace that the tokens leave
    // out.
    EXPECT_EQ(a.end, 8);
    a = h.expander.readArgument();
    EXPECT_EQ(joined(a.tokens), "x");
    a = h.expander.readArgument();
    EXPECT_TRUE(a.tokens.isEmpty());
    // The brace at 9 isn't consumed, so the end stays at 9, where x ended. An empty argument
    // before a closing brace doesn't count as unterminated; the next read, at the real end of the
    // input, does.
    EXPECT_EQ(a.end, 9);
    EXPECT_FALSE(a.unterminated);
    EXPECT_TRUE(h.expander.popRaw().isChar(u'}'));
    a = h.expander.readArgument();
    EXPECT_TRUE(a.unterminated);
    EXPECT_EQ(a.end, 10);

    struct Case {
        QString source;
        std::optional<QString> name;
        QString rest;
    };
    // A braced group is consumed even when it holds no name, but a bare z is left in the input. An
    // active character such as ~ counts as a name, and a missing closing brace is tolerated.
    const std::vector<Case> cases = {
        {"{ \\foo }z", "\\foo", "z"},
        {"{x}z", std::nullopt, "z"},
        {" \\bar z", "\\bar", "z"},
        {"~z", "~", "z"},
        {"z", std::nullopt, "z"},
        {"{\\,", "\\,", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Harness m(c.source);
        const std::optional<Token> name = m.expander.readMacroName();
        EXPECT_EQ(name ? std::optional<QString>(name->text) : std::nullopt, c.name);
        EXPECT_EQ(joined(m.drain()), c.rest);
    }
}

TEST(MacroExpander, ExpandTokensInIsolation)
{
    Harness h("{after}");
    h.def("\\one", "(#1)");
    h.def("\\two", "\\one{x}y");
    // The last \one finds no argument in the list and must not take {after} from the source, so
    // its body is cut after "(". \two still expands fully, since \one{x} lies within the list.
    const TokenList out = h.expander.expandTokens(lex("a\\two\\one"));
    EXPECT_EQ(joined(out), "a(x)y(");
    EXPECT_EQ(h.lexer.position(), 0);  // the lexer was not touched
    EXPECT_FALSE(h.expander.atEnd());
    EXPECT_EQ(joined(h.drain()), "{after}");

    // Nested calls keep their own floors.
    Harness n("");
    // Each \inner starts a second expandTokens while the first is still running. The inner call
    // must stop at its own tokens; otherwise the first \inner would swallow the rest of the outer
    // list.
    n.table.set("\\inner", std::make_shared<FunctionMacro>([](MacroExpander &e, const Token &) {
        return e.expandTokens(lex("\\w"));
    }));
    n.def("\\w", "W");
    EXPECT_EQ(joined(n.expander.expandTokens(lex("\\inner\\inner z"))), "WWz");
}

TEST(MacroExpander, ExpansionLimitThrows)
{
    Harness h("ab\\x");
    h.def("\\x", "\\x");
    try {
        h.drain();
        FAIL() << "no limit";
    } catch (const LimitExceeded &e) {
        EXPECT_EQ(e.code(), "maxExpand");
        EXPECT_EQ(e.message(), "Too many macro expansions (limit 1000); the input may contain an infinite loop");
        // \x expands to itself, and each copy takes the span of the call it replaces, so after
        // 1000 rounds the error still points at the \x in the source.
        EXPECT_EQ(e.span(), SourceSpan(2, 4));
        // The count goes up before the check, so the refused expansion is included. It isn't set
        // back afterwards.
        EXPECT_EQ(h.expander.expansions(), 1001);
    }
    // Every later expansion throws again.
    h.expander.pushAll(lex("\\x"));
    EXPECT_THROW(h.expander.peek(), LimitExceeded);

    // expandTokens restores its floor when the limit passes through it.
    Harness f("tail");
    f.def("\\x", "\\x");
    // The exception leaves expandTokens half-way. The leftover \x must not stay in the input, or
    // reading "tail" would hit the limit again.
    EXPECT_THROW(f.expander.expandTokens(lex("a\\x")), LimitExceeded);
    EXPECT_FALSE(f.expander.atEnd());
    EXPECT_EQ(joined(f.drain()), "tail");
}

TEST(MacroExpander, ProducedTokenLimitAddsUpOverTheParse)
{
    QString source;
    for (int i = 0; i < 900; ++i)
        source += "\\y";
    Harness h(source);
    h.def("\\y", QString(600, u'a'));
    int expansions = 0;
    try {
        // Steps by hand to count expansions and to discard produced tokens at once. The limit is
        // reached all the same, so it measures the total produced and not what is waiting.
        for (;;) {
            const Token t = h.expander.peekRaw();
            if (t.isEof())
                break;
            if (h.expander.isExpandable(t)) {
                ++expansions;
                h.expander.expandOnce();
            } else {
                h.expander.popRaw();
            }
        }
        FAIL() << "no limit";
    } catch (const LimitExceeded &e) {
        EXPECT_EQ(e.code(), "maxTokens");
        EXPECT_EQ(e.message(),
                  "Macro expansion produced more than 500000 tokens; the input may contain a runaway definition");
        // 833 expansions give 499,800 tokens, still within 500,000, and the 834th brings 500,400.
        // That is below the 1000 allowed expansions, so this limit is the first to be hit. \y
        // takes two characters, which puts the 834th at 1666 to 1668.
        EXPECT_EQ(expansions, 834);
        EXPECT_EQ(e.span(), SourceSpan(833 * 2, 834 * 2));
    }
    EXPECT_EQ(h.expander.produced(), 834 * 600);

    // A function macro is stopped before it runs once the parse is over the limit.
    Harness f("\\y\\f");
    f.def("\\y", QString(600, u'a'));
    bool ran = false;
    f.table.set("\\f", std::make_shared<FunctionMacro>([&ran](MacroExpander &, const Token &) {
        ran = true;
        return TokenList{};
    }));
    for (int i = 0; i < 834; ++i)
        f.expander.pushAll(lex("\\y"));
    EXPECT_THROW(f.drain(), LimitExceeded);
    EXPECT_FALSE(ran);
}

TEST(MacroExpander, DeepNestingDoesNotRecurse)
{
    // Reading a group with one call per brace could overflow the stack at this depth. The output
    // of 399,999 tokens also stays under the limit of 500,000 tested above.
    const int depth = 200000;
    Harness h(QString(depth, u'{') + "x" + QString(depth, u'}'));
    h.def("\\m", "#1");
    h.expander.pushAll(lex("\\m"));
    const TokenList out = h.drain();
    // \m takes the whole nested group as #1 and drops the outer pair: 2 * depth + 1 tokens less 2.
    EXPECT_EQ(out.size(), 2 * depth - 1);
    // The ] comes while all the braces are still open, so it doesn't close the argument, which
    // runs to the end of the input.
    Harness o("[" + QString(depth, u'{') + "]");
    const auto arg = o.expander.readOptionalArgument();
    ASSERT_TRUE(arg);
    EXPECT_TRUE(arg->unterminated);
}
