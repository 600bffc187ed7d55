/*
 * Throws random and deeply repeated input at the macro front end and checks properties that must
 * hold for any input, not exact results. The two random tests build a new lexer, macro table and
 * expander for each round, then pop tokens until end of input, a step cap or LimitExceeded. The
 * table is filled from the built-in macros each time, so no definition leaks from one round into
 * the next. Seeds are fixed, so a failing round comes back on the next run.
 */
#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/source/source_text.h"

#include <gtest/gtest.h>

#include <random>

using namespace ivra::latex;

// Random formula text from other members: whatever it holds, the front end
// ends, throws nothing but LimitExceeded and keeps every span inside the
// normalised text.
TEST(Robustness, RandomInputThroughTheFrontEnd)
{
    // Repeats act as weights: the backslash stands here three times and each brace twice. The
    // combining marks and Hangul jamo at the end make normalisation change the length of the text,
    // so offsets before and after it differ.
    const QString alphabet = QStringLiteral("\\\\\\{}{}[]#1#2%\n\r \t~^_&$ab.@x\u0301\u0323\u00E9\u1100\u1161\u11A8");
    std::mt19937 random(20261216);
    int limits = 0;
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = int(random() % 60);
        for (int i = 0; i < length; ++i) {
            // Six values lie beyond the alphabet: one for each surrogate half and four for a
            // command. The command is two characters from an even offset 0 to 8, which gives \m,
            // \d, \o, \a or, at offset 8, the start of \mathchar, which reads \m again.
            const unsigned pick = random() % (alphabet.size() + 6);
            if (pick < unsigned(alphabet.size()))
                text += alphabet.at(pick);
            else if (pick == unsigned(alphabet.size()))
                text += QChar(0xD834);  // a lone or paired surrogate
            else if (pick == unsigned(alphabet.size()) + 1)
                text += QChar(0xDD1E);
            else
                text += QStringLiteral("\\m\\d\\o\\a\\mathchar").mid(int(random() % 5) * 2, 2);
        }
        const SourceText source(text);
        const qsizetype n = source.normalized().size();
        // The bound is inclusive because a half-open span may end at n, so that offset has to map
        // back as well.
        for (qsizetype i = 0; i <= n; ++i) {
            const qsizetype o = source.originalOffset(i);
            ASSERT_GE(o, 0);
            ASSERT_LE(o, text.size());
        }
        Lexer lexer(source.normalized(), true, round % 2 == 1);
        MacroTable table(builtinMacros());
        // These four names are the ones the generator emits, so random text meets real macro
        // calls, often with arguments missing or cut off by the end of the text.
        table.set("\\m", TokenMacro::parse("[#1|#2]"));
        table.set("\\o", TokenMacro::parse("(#1,#2)", 2, Lexer("d").tokenize()));
        table.set("\\d", TokenMacro::parse("<#1>", 1, std::nullopt, QList<TokenList>{Lexer("a").tokenize(), Lexer(".").tokenize()}));
        // Each expansion of \a leaves two more, so it never runs out and only a limit can end it.
        // The check on the limit count after the loop relies on this.
        table.set("\\a", TokenMacro::parse("\\a\\a"));
        MacroExpander e(lexer, table, [](const QString &) { return false; }, [&](const Diagnostic &d) {
            EXPECT_LE(d.span.end, n);
        });
        // Only LimitExceeded is caught; an exception of another type leaves the test body and
        // GoogleTest reports it as a failure.
        try {
            for (int steps = 0; steps < 100000; ++steps) {
                const Token t = e.pop();
                ASSERT_GE(t.span.start, 0);
                ASSERT_LE(t.span.end, n);
                if (t.isEof())
                    break;
            }
        } catch (const LimitExceeded &) {
            ++limits;
        }
    }
    // Shows that the limit path was really taken and that the catch above is not idle.
    EXPECT_GT(limits, 0);
}

// TeX primitives and definitions in random order: the engine ends, throws
// nothing but LimitExceeded and keeps spans inside the text.
TEST(Robustness, RandomPrimitives)
{
    // Words are joined without a separator, so neighbours can merge into another name: \if
    // followed by x is read as \ifx.
    const QStringList words = {
        "\\ifnum", "\\ifdim", "\\ifx", "\\if", "\\ifcat", "\\ifcase", "\\or", "\\else", "\\fi", "\\unless",
        "\\numexpr", "\\dimexpr", "\\glueexpr", "\\muexpr", "\\relax", "\\the", "\\number", "\\romannumeral",
        "\\count", "\\dimen", "\\skip", "\\toks", "\\advance", "\\multiply", "\\divide", "\\def", "\\edef",
        "\\let", "\\futurelet", "\\global", "\\newcommand", "\\csname", "\\endcsname", "\\string",
        "\\expandafter", "\\noexpand", "\\afterassignment", "\\setlength", "\\stepcounter", "\\newcounter",
        "\\numberwithin", "\\loop", "\\repeat", "\\jot", "\\a", "\\b", "{", "}", "#", "1", "2", "9", "(", ")",
        "*", "/", "-", "+", "<", "=", ">", "pt", "em", "fil", "plus", "minus", "by", " ", "x", "[", "]", "`",
        "'", "\"", ".",
    };
    std::mt19937 random(424242);
    int limits = 0;
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = int(random() % 40);
        for (int i = 0; i < length; ++i)
            text += words.at(int(random() % words.size()));
        // The lexer gets the raw text with no SourceText in between, so spans are measured against
        // text.size() here.
        Lexer lexer(text, true, false);
        MacroTable table(builtinMacros());
        // In an open group a plain assignment and a \global one differ, which they would not at
        // the outermost level.
        table.beginGroup();
        MacroExpander e(lexer, table, [](const QString &) { return false; }, [&](const Diagnostic &d) {
            EXPECT_LE(d.span.end, text.size()) << text.toStdString();
        });
        try {
            for (int steps = 0; steps < 100000; ++steps) {
                const Token t = e.pop();
                ASSERT_LE(t.span.end, text.size());
                if (t.isEof())
                    break;
                // The register command comes out of pop() without being carried out. It is pushed
                // back so that the scanner reads the whole reference from its start, such as
                // \count with its number, before the assignment takes the value from the same
                // expander.
                if (t.isControl() && isRegisterCommand(table, t.text)) {
                    e.push(t);
                    TexScanner scanner(e);
                    if (std::optional<RegisterRef> ref = scanner.readRegister(e.peek()))
                        assignRegister(e, *ref);
                }
            }
        } catch (const LimitExceeded &) {
            ++limits;
        }
    }
    EXPECT_GT(limits, 0);
}

// Primitives that read their operands with expansion nest on the C++ stack
// once per expansion; past a fixed depth a routine is dropped with one
// report, and the expansion limit still ends the formula.
TEST(Robustness, NestedPrimitivesAreBounded)
{
    // The operand of each copy is the next copy, so 5000 in a row ask for 5000 levels of nesting.
    for (const QString &word : {QStringLiteral("\\ifnum"), QStringLiteral("\\the"), QStringLiteral("\\number"),
                                QStringLiteral("\\romannumeral"), QStringLiteral("\\csname")}) {
        SCOPED_TRACE(word.toStdString());
        QString text;
        for (int i = 0; i < 5000; ++i)
            text += word;
        Lexer lexer(text, true, false);
        MacroTable table(builtinMacros());
        QStringList reports;
        MacroExpander e(lexer, table, {}, [&](const Diagnostic &d) { reports.append(d.message); });
        EXPECT_THROW(
            {
                for (Token t = e.pop(); !t.isEof(); t = e.pop()) {
                }
            },
            LimitExceeded);
        // The count compares whole messages, so other reports may occur, but this one must come
        // exactly once although thousands of copies lie beyond the depth limit.
        EXPECT_EQ(reports.count("Commands nested too deeply"), 1);
    }
}
