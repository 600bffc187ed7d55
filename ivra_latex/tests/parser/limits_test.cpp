/*
 * Drives the LaTeX parser past its bounds on nodes, nesting, expansion and produced tokens, and
 * checks that each overrun ends as a diagnostic plus an error node in a tree that can still be
 * walked. The limit tests share one path: build a source string, call parseLatex, count a
 * diagnostic code, then inspect the tree through lastError or treeDepth. Further tests pin how
 * misspelt commands get their suggestions and the sizes of the command tables. A last test parses
 * seeded random input and bounds the depth of the resulting trees.
 */
#include "parser_util.h"

#include "ivra_latex/src/parser/commands.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// Looks only at the last child of the root row, so an error node deeper in the tree is not found.
// The result is null for an empty root. The pointer is borrowed from the tree, so the ParseResult
// must outlive it.
const ErrorNode *lastError(const ParseResult &r)
{
    return r.root()->nodes.isEmpty() ? nullptr : nodeAs<ErrorNode>(r.root()->nodes.back());
}

// The deepest chain of nodes below the root.
int treeDepth(const NodePtr &root)
{
    // The root counts as 1, so a lone root gives 1 and a root holding a single letter gives 2.
    int deepest = 0;
    // An explicit stack replaces recursion, so measuring a very deep tree cannot exhaust the call
    // stack. The raw pointers stay valid because the caller's root keeps the nodes alive.
    std::vector<std::pair<const MathNode *, int>> stack{{root.get(), 1}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, d);
        for (const NodePtr &c : n->children())
            stack.emplace_back(c.get(), d + 1);
    }
    return deepest;
}

} // namespace

TEST(ParseLimits, HundredThousandAndOneLetters)
{
    const ParseResult r = parseLatex(QString(100001, u'x'));
    // The 100000 letters allowed fill indexes 0 to 99999, and the error node takes the place of
    // the next one, so the size still equals the number of letters.
    ASSERT_EQ(r.root()->nodes.size(), 100001);
    EXPECT_EQ(countCode(r, "maxNodes"), 1);
    EXPECT_EQ(r.diagnostics().back().toString(), QStringLiteral("error maxNodes at [100000, 100001): Formula has more than 100000 nodes"));
    const ErrorNode *e = lastError(r);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, QStringLiteral("maxNodes"));
    EXPECT_EQ(e->span, SourceSpan(100000, 100001));
}

TEST(ParseLimits, NestedBraces)
{
    const QString ok = QString(128, u'{') + u'x' + QString(128, u'}');
    const ParseResult fine = parseLatex(ok);
    EXPECT_FALSE(fine.hasErrors()) << s(diagnosticsOf(fine));
    // 130 is the root row, 128 braced rows and the letter itself. The depth bounds in the later
    // tests are multiples of this figure.
    EXPECT_EQ(treeDepth(fine.root()), 130);

    const QString deep = QString(129, u'{') + u'x' + QString(129, u'}');
    const ParseResult r = parseLatex(deep);
    ASSERT_EQ(r.diagnostics().size(), 1) << s(diagnosticsOf(r));
    // Offsets count from zero, so the 129th brace covers [128, 129).
    EXPECT_EQ(r.diagnostics()[0].toString(), QStringLiteral("error maxNesting at [128, 129): Nesting deeper than 128 levels"));
    // The 129th brace is an error node; nothing after it was read.
    const MathNode *n = r.root().get();
    // The first 128 steps go through the braced rows and the 129th lands on the error node.
    // Requiring a single child at each level also shows that neither the x nor the closing braces
    // left a node there.
    for (int level = 0; level < 129; ++level) {
        const NodeList c = n->children();
        ASSERT_EQ(c.size(), 1) << level;
        n = c[0].get();
    }
    const auto *e = nodeAs<ErrorNode>(n);
    ASSERT_TRUE(e) << s(n->dump());
    EXPECT_EQ(e->code, QStringLiteral("maxNesting"));
    EXPECT_EQ(e->span, SourceSpan(128, 129));
}

// A long run of switches, each of which wraps the rest of the row, meets the
// nesting limit instead of the call stack.
TEST(ParseLimits, ManySwitches)
{
    QString source;
    for (int i = 0; i < 50000; ++i)
        source += QStringLiteral("\\bf ");
    source += u'x';
    const ParseResult r = parseLatex(source);
    EXPECT_EQ(countCode(r, "maxNesting"), 1);
    // This is an upper bound, not an exact depth: it leaves room for two tree nodes per nesting
    // level, such as a switch's own node and the row it wraps.
    EXPECT_LE(treeDepth(r.root()), 2 * 130);
    // Other constructs that nest when repeated must meet the same limit. None of the groups is
    // closed, so other diagnostics may appear too; only maxNesting is counted, and it must be
    // reported once rather than again for each level being left.
    for (const char *sw : {"\\tiny", "\\displaystyle", "\\color{red}", "\\rm", "\\left(", "\\text{\\bf", "\\frac{",
                           "\\sqrt{", "\\vbox{", "\\mathbf{"}) {
        QString many;
        for (int i = 0; i < 20000; ++i)
            many += QLatin1String(sw) + u' ';
        EXPECT_EQ(countCode(parseLatex(many), "maxNesting"), 1) << sw;
    }
}

// Each double script closes the base into another braced row: those rows
// count as nesting too.
TEST(ParseLimits, ManyDoubleScripts)
{
    // The first ^1 is an ordinary superscript; the 49999 after it are doubles.
    QString source = QStringLiteral("x");
    for (int i = 0; i < 50000; ++i)
        source += QStringLiteral("^1");
    const ParseResult r = parseLatex(source);
    EXPECT_EQ(countCode(r, "maxNesting"), 1);
    EXPECT_LE(treeDepth(r.root()), 2 * 130 + 2);
    // QString::replace does not rescan what it inserts, so the quote inside the replacement is not
    // replaced again and the source is x followed by exactly 1000 copies of ^1'.
    ParseResult primes = parseLatex(QStringLiteral("x") + QString(1000, u'\'').replace(QStringLiteral("'"), QStringLiteral("^1'")));
    EXPECT_EQ(countCode(primes, "maxNesting"), 1);
    // Below the limit nothing is reported but the doubles themselves.
    const ParseResult few = parseLatex(QStringLiteral("x^1^2^3"));
    // Here ^1 is legal, while ^2 and ^3 each find a superscript already in place, which makes two
    // reports.
    EXPECT_EQ(countCode(few, "doubleSuperscript"), 2);
    EXPECT_EQ(countCode(few, "maxNesting"), 0);
}

TEST(ParseLimits, ThousandUndefinedCommandsWithSuggestions)
{
    // Even turns add \sqtr and odd turns \alpah, so the first two diagnostics show one of each.
    // Only two different names occur, however often they repeat.
    QString source;
    for (int i = 0; i < 1000; ++i)
        source += i % 2 ? QStringLiteral("\\alpah ") : QStringLiteral("\\sqtr{x} ");
    const ParseResult r = parseLatex(source);
    ASSERT_EQ(countCode(r, "undefinedControlSequence"), 1000);
    EXPECT_EQ(r.diagnostics()[0].message, QStringLiteral("Undefined control sequence: \\sqtr (did you mean \\sqrt?)"));
    // \alph is one deletion away from \alpah. \alpha would be one swap away, which also counts as
    // a single edit, but the shorter name is the one offered.
    EXPECT_EQ(r.diagnostics()[1].message, QStringLiteral("Undefined control sequence: \\alpah (did you mean \\alph?)"));
}

// A suggestion searches every known name; a formula of very many different
// undefined names gets suggestions for the first 256 only.
TEST(ParseLimits, SuggestionSearchesAreBounded)
{
    // Builds 26 * 12 = 312 different names, from \sqrtaa to \sqrtzl, each two letters longer than
    // \sqrt. The last 56 of them are past the 256 searches and must be reported without a
    // suggestion.
    QString source;
    for (char a = 'a'; a <= 'z'; ++a) {
        for (char b = 'a'; b <= 'l'; ++b)
            source += QStringLiteral("\\sqrt") + QLatin1Char(a) + QLatin1Char(b) + u' ';
    }
    const ParseResult r = parseLatex(source);
    ASSERT_EQ(r.diagnostics().size(), 26 * 12);
    int suggested = 0;
    for (const Diagnostic &d : r.diagnostics())
        suggested += d.message.endsWith(QLatin1String("(did you mean \\sqrt?)"));
    EXPECT_EQ(suggested, 256);
}

TEST(ParseLimits, ExpansionLimitBecomesADiagnostic)
{
    ParseOptions o;
    // The body starts with the macro's own name, so each expansion yields another \loop and only
    // the expansion limit ends it.
    o.macros.insert(QStringLiteral("\\loop"), QStringLiteral("\\loop x"));
    const ParseResult r = parseLatex(QStringLiteral("a{\\loop}"), o);
    EXPECT_EQ(countCode(r, "maxExpand"), 1);
    // The loop runs inside braces, yet the error node is expected as the last child of the root,
    // not inside the group.
    EXPECT_TRUE(lastError(r)) << s(r.root()->dump());
}

// Definitions that expand their body copy it onto the pending tokens, and a
// nested one copies the rest again: without counting those copies, memory
// grew with the square of the formula (gigabytes from one 64 KiB comment).
// The copies count as produced tokens, so each of these ends with the
// produced-token limit's message.
TEST(ParseLimits, CopiesOfExpandedDefinitionsCount)
{
    // Puts all the openings first and all the closings after them, so definition n lies inside the
    // body of definition n - 1.
    const auto nested = [](const QString &open, const QString &close, int times) {
        return open.repeated(times) + close.repeated(times);
    };
    // The repeat counts keep each source within 64 KiB; the longest is the one with parameters, 13
    // * 5000 = 65000 units against 65536. The last case passes an empty closing to nested, places
    // 60000 letters after nine openings and adds the nine braces itself, so few levels with a
    // large body, about 540000 copied letters, must reach the limit too.
    const struct {
        const char *name;
        QString source;
    } cases[] = {
        {"nested edef", nested(QStringLiteral("\\edef\\x{"), QStringLiteral("}"), 7000)},
        {"nested xdef", nested(QStringLiteral("\\xdef\\x{"), QStringLiteral("}"), 7000)},
        {"nested global edef", nested(QStringLiteral("\\global\\edef\\x{"), QStringLiteral("}"), 4000)},
        {"nested edef never closed", QStringLiteral("\\edef\\x{").repeated(8000)},
        {"nested edef with letters", nested(QStringLiteral("\\edef\\x{abcdefgh"), QStringLiteral("}"), 3000)},
        {"nested edef with parameters", nested(QStringLiteral("\\edef\\x#1{#1"), QStringLiteral("}"), 5000)},
        {"nested edef in a text group",
         QStringLiteral("\\text{") + nested(QStringLiteral("\\edef\\x{"), QStringLiteral("}"), 7000) + u'}'},
        {"nested edef under a fraction",
         QStringLiteral("\\frac{") + nested(QStringLiteral("\\edef\\x{"), QStringLiteral("}"), 7000) + QStringLiteral("}{y}")},
        {"edef of a long body, nested nine deep",
         nested(QStringLiteral("\\edef\\x{"), QString(), 9) + QString(60000, u'a') + QString(9, u'}')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.source.size(), 64 * 1024);
        const ParseResult r = parseLatex(c.source);
        // The dump of diagnostics is cut to 400 characters to keep a failure message readable.
        EXPECT_EQ(countCode(r, "maxTokens"), 1) << s(diagnosticsOf(r).left(400));
        // The error must be the root's last child even where the definitions sit inside \text or
        // \frac.
        const ErrorNode *e = lastError(r);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, QStringLiteral("maxTokens"));
    }
    // An ordinary nested definition stays well inside the limit.
    const ParseResult few = parseLatex(nested(QStringLiteral("\\edef\\x{"), QStringLiteral("}"), 20) + QStringLiteral("x"));
    EXPECT_EQ(countCode(few, "maxTokens"), 0) << s(diagnosticsOf(few));
}

TEST(Suggestions, DistanceAndTies)
{
    // Swapping two neighbouring letters counts as one edit, not two.
    EXPECT_EQ(editDistance(QStringLiteral("\\frac"), QStringLiteral("\\farc"), 2), 1);
    // The real distance is 3, but the search gives up past the bound and returns bound + 1, so a
    // result above the bound means only "too far".
    EXPECT_EQ(editDistance(QStringLiteral("abc"), QStringLiteral("xyz"), 1), 2);
    EXPECT_EQ(editDistance(QStringLiteral("abc"), QStringLiteral("abc"), 1), 0);
    // Four units: bound 1, so two edits are too far.
    EXPECT_EQ(suggestCommand(QStringLiteral("\\xyz"), {QStringLiteral("\\xab")}), QString());
    EXPECT_EQ(suggestCommand(QStringLiteral("\\xyz"), {QStringLiteral("\\xya")}), QStringLiteral("\\xya"));
    // Ties: the shorter name, then the earlier one.
    EXPECT_EQ(suggestCommand(QStringLiteral("\\abcde"), {QStringLiteral("\\abcdefg"), QStringLiteral("\\abcd")}),
              QStringLiteral("\\abcd"));
    // Both candidates are one substitution away and equally long, so the earlier one wins.
    EXPECT_EQ(suggestCommand(QStringLiteral("\\abcde"), {QStringLiteral("\\abcdx"), QStringLiteral("\\abcdy")}),
              QStringLiteral("\\abcdx"));
    // A name that is itself in the list comes back unchanged, at distance 0.
    EXPECT_EQ(suggestCommand(QStringLiteral("\\abc"), {QStringLiteral("\\abc")}), QStringLiteral("\\abc"));
}

TEST(CommandTable, NamesAndModes)
{
    const CommandTable &t = commandTable();
    // These totals are exact, so adding or removing a command, environment or operator means
    // updating the numbers here.
    EXPECT_EQ(t.size(), 263);
    int text = 0;
    for (const auto &[name, spec] : t.rows())
        text += spec.inText;
    EXPECT_EQ(text, 109 + 11);
    // Pins both ends of the table, so the order of the rows matters as well as their content.
    EXPECT_EQ(t.rows().front().first, QStringLiteral("\\frac"));
    EXPECT_EQ(t.rows().back().first, QStringLiteral("\\rowcolor"));
    EXPECT_EQ(infixCommands().size(), 9);
    EXPECT_EQ(environmentNames().size(), 88);
    EXPECT_EQ(namedOperators().size(), 42);
    EXPECT_EQ(extensibleArrows().size(), 22);
    // The parser gets an empty source because it is used only for looking names up; nothing is
    // parsed.
    LatexParser p{QString(), ParseOptions()};
    for (const auto &[name, spec] : t.rows())
        EXPECT_TRUE(p._isDefined(name)) << s(name);
    // The braces are part of the name being looked up, and the lookup is case-sensitive.
    EXPECT_TRUE(p._isDefined(QStringLiteral("{CD}")));
    EXPECT_FALSE(p._isDefined(QStringLiteral("{cd}")));
}

// Random input only ever gives diagnostics, never an exception, and every
// tree is shallow enough to walk.
TEST(ParseRobustness, SeededRandomInput)
{
    // Many pieces are only half of a construct, such as an opening without its close or a command
    // without its argument, so random joins give mostly malformed input.
    const QStringList pieces = {
        QStringLiteral("{"),      QStringLiteral("}"),       QStringLiteral("^"),       QStringLiteral("_"),
        QStringLiteral("'"),      QStringLiteral("&"),       QStringLiteral("$"),       QStringLiteral("#"),
        QStringLiteral("\\\\"),   QStringLiteral("\\over"),  QStringLiteral("\\bf"),    QStringLiteral("\\color{red}"),
        QStringLiteral("\\left"), QStringLiteral("\\right"), QStringLiteral("\\end"),   QStringLiteral("\\verb|"),
        QStringLiteral("x"),      QStringLiteral("1"),       QStringLiteral(" "),       QStringLiteral("\n\n"),
        QStringLiteral("\\alpha"), QStringLiteral("\\sum"),  QStringLiteral("\\limits"), QStringLiteral("\\sin"),
        QStringLiteral("\u00B2"), QStringLiteral("\u2081"),  QStringLiteral("e\u0301"), QStringLiteral("\\fra"),
        QStringLiteral("\\hat"),  QStringLiteral("\\overbracket["), QStringLiteral("]"), QStringLiteral("\\above"),
        QStringLiteral("\\abovewithdelims"), QStringLiteral("2pt"), QStringLiteral("\\)"), QStringLiteral("\\]"),
        QStringLiteral("\\xrightarrow"), QStringLiteral("\\small"), QStringLiteral("\\cr"), QStringLiteral("\\par"),
        QStringLiteral("\\frac"), QStringLiteral("\\sqrt["), QStringLiteral("\\left("), QStringLiteral("\\middle|"),
        QStringLiteral("\\right)"), QStringLiteral("\\text{"), QStringLiteral("\\mathbf"), QStringLiteral("\\vbox{"),
        QStringLiteral("\\hbox to 1cm{"), QStringLiteral("\\hspace{"), QStringLiteral("\\penalty"), QStringLiteral("\\multirow{"),
        QStringLiteral("\\rule"), QStringLiteral("\\raisebox{"), QStringLiteral("\\not"), QStringLiteral("\\genfrac"),
        QStringLiteral("\\root"), QStringLiteral("\\of"), QStringLiteral("\\substack{"), QStringLiteral("\\textcolor{red}"),
        QStringLiteral("\\vrule height"), QStringLiteral("\\kern"), QStringLiteral("\\smashoperator"), QStringLiteral("-"),
    };
    // The fixed seed makes each run produce the same inputs. Changing the pieces, or the number or
    // order of the draws below, changes the inputs that follow.
    QRandomGenerator random(20261217);
    for (int round = 0; round < 3000; ++round) {
        QString source;
        // The upper bound is exclusive: the first 2900 rounds use 1 to 39 pieces, the last 100 up
        // to 3999.
        const int length = int(random.bounded(1, round < 2900 ? 40 : 4000));
        for (int i = 0; i < length; ++i)
            source += pieces[int(random.bounded(qsizetype(pieces.size())))];
        ParseOptions o;
        o.partial = random.bounded(2) == 0;
        o.strict = Strict(random.bounded(3));
        // Catching here lets the failure message show the input that threw; the dump and the id
        // lookup are inside so that they are covered as well.
        try {
            const ParseResult r = parseLatex(source, o);
            ASSERT_LE(treeDepth(r.root()), 4 * 130) << s(source);
            (void)r.root()->dump();
            (void)r.idOf(r.root());
        } catch (const std::exception &e) {
            FAIL() << "input " << s(source) << " threw " << e.what();
        }
    }
}
