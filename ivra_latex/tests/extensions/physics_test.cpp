// The physics package macros: each command expanded once, its replacement
// written back as LaTeX text (with whatever input follows it), and the
// toolkit the package is built with.

#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/macros/extensions/physics.h"
#include "ivra_latex/src/macros/macro_table.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

// The map can be replaced so that a test may expand a command it built itself. Diagnostics are
// discarded here, so a test that cares about them has to call test::expandOnce directly.
QString physicsExpandedOnce(const QString &input, const MacroMapPtr &map = physics().map)
{
    return test::expandOnce(input, map).text;
}

using Case = test::OutputCase;

class PhysicsOutput : public testing::TestWithParam<Case> {};

TEST_P(PhysicsOutput, ExpandsToText)
{
    const Case &c = GetParam();
    // Text alone is compared. A case with unusable input, such as \imat{x}, shows the fallback
    // output but says nothing about a report.
    EXPECT_EQ(physicsExpandedOnce(QString::fromUtf8(c.input)).toStdString(), std::string(c.output)) << c.input;
}

// A starred command smashes its contents inside the fences, so the delimiters keep their normal
// size, and adds a \vphantom outside to give the line its height back. Of two size commands the
// first is used and the second swallowed. \quantity takes the first delimited argument it finds
// and leaves a later one in the input, so (a)|b| fences just the a. For \pb{f}{g without its last
// brace the output ends at the g, and the closing fence is not written.
INSTANTIATE_TEST_SUITE_P(
    Braces, PhysicsOutput,
    testing::Values(
        Case{"Abs", R"(\abs{x})", R"(\left\lvert{x}\right\rvert)"},
        Case{"AbsStarSmashesAndKeepsPhantom", R"(\abs*{\frac{a}{b}})",
             R"(\left\lvert\smash{\frac{a}{b}}\right\rvert\vphantom{\frac{a}{b}})"},
        Case{"NormBig", R"(\norm\big{v})", R"(\bigl\lVert{v}\bigr\rVert)"},
        Case{"NormTwoSizesFirstWins", R"(\norm\big\Big{v})", R"(\bigl\lVert{v}\bigr\rVert)"},
        Case{"PqtyBiggNotBig", R"(\pqty\bigg{x})", R"(\biggl({x}\biggr))"},
        Case{"PqtyBig", R"(\pqty\Big{x})", R"(\Bigl({x}\Bigr))"},
        Case{"QuantityParensThenBars", R"(\quantity(a)|b|)", R"(\left({a}\right)|b|)"},
        Case{"QuantityAlone", R"(\quantity+)", R"(()+)"},
        Case{"QuantityBigBrace", R"(\quantity\Big{x})", R"(\Bigl\lbrace{x}\Bigr\rbrace)"},
        Case{"QtyBracketThenParens", R"(\qty[a](b))", R"(\left\lbrack{a}\right\rbrack(b))"},
        Case{"OrderStarSmashes", R"(\order*\big{n^2})",
             R"(\mathcal{O}\mathopen{}\mathclose{\left(\smash{n^2}\right)}\vphantom{n^2})"},
        Case{"OrderSized", R"(\order\Big{n})", R"(\mathcal{O}\mathopen{}\mathclose{\Bigl({n}}\Bigr))"},
        Case{"PoissonCutOffAtEnd", R"(\pb{f}{g)", R"(\left\lbrace{f,g)"},
        Case{"Commutator", R"(\comm{A}{B})", R"(\left\lbrack{A,B}\right\rbrack)"},
        Case{"BracesGivenDelimiters", R"(\braces{\langle}{\rangle}{x})", R"(\left\langle{x}\right\rangle)"}),
    test::caseName);

// \bra looks ahead, across a space if need be, and joins a following \ket into one \left...\right
// pair with a \middle bar, so both halves stretch together. Without a \ket it closes itself, and a
// group it has already read goes back without its braces. With a state, \expval smashes the
// operator alone, one star smashes the states as well, and two stars smash nothing. \vev is
// replaced by \expval{A}{0}, which stays unexpanded here because a single step is taken.
INSTANTIATE_TEST_SUITE_P(
    Dirac, PhysicsOutput,
    testing::Values(
        Case{"Ket", R"(\ket{\psi})", R"(\left\lvert{\psi}\right\rangle)"},
        Case{"KetStar", R"(\ket*{\psi})", R"(\vphantom{\psi}\left\lvert\smash{\psi}\right\rangle)"},
        Case{"BraKet", R"(\bra{a}\ket{b})", R"(\left\langle{a}\middle\vert{b}\right\rangle)"},
        Case{"BraSpaceKet", R"(\bra{a} \ket{b})", R"(\left\langle{a}\middle\vert{b}\right\rangle)"},
        Case{"BraKetStarNoGroup", R"(\bra{a}\ket*)", R"(\left\langle{a}\middle\vert{}\right\rangle*)"},
        Case{"BraThenGroup", R"(\bra{a}{b})", R"(\left\langle{a}\right\rvert b)"},
        Case{"BraketDefaultsToFirst", R"(\braket{a})", R"(\left\langle{a}\middle\vert{a}\right\rangle)"},
        Case{"Ketbra", R"(\ketbra{a}{b})", R"(\left\lvert{a}\middle\rangle\!\middle\langle{b}\right\rvert)"},
        Case{"Expval", R"(\expval{A})", R"(\left\langle{A}\right\rangle)"},
        Case{"ExpvalState", R"(\expval{A}{\psi})",
             R"(\vphantom{A}\left\langle{\psi}\middle\vert\smash{A}\middle\vert{\psi}\right\rangle)"},
        Case{"ExpvalOneStar", R"(\expval*{A}{\psi})",
             R"(\vphantom{\psi A\psi}\left\langle\smash{\psi}\middle\vert\smash{A}\middle\vert\smash{\psi}\right\rangle)"},
        Case{"ExpvalTwoStars", R"(\expval**{A}{\psi})",
             R"(\left\langle{\psi}\middle\vert{A}\middle\vert{\psi}\right\rangle)"},
        Case{"Vev", R"(\vev{A})", R"(\expval{A}{0})"},
        Case{"Mel", R"(\mel{a}{O}{b})",
             R"(\vphantom{O}\left\langle{a}\middle\vert\smash{O}\middle\vert{b}\right\rangle)"}),
    test::caseName);

// The number of groups decides their roles: a lone group is the variable, as in \dv{x}, while with
// two the first is the function. A parenthesis is taken as the operand after one group, but after
// two it stays in the input, so \dv{f}{x}(0) keeps its (0) as written. A second variable in \pdv
// makes the derivative mixed, and its order is then 2 whatever the option says. In the cut-off
// \dv{f the f counts as the variable and the output ends with it.
INSTANTIATE_TEST_SUITE_P(
    Derivatives, PhysicsOutput,
    testing::Values(
        Case{"DvOfVariable", R"(\dv{x})", R"(\frac{\mathrm{d}}{\mathrm{d}x})"},
        Case{"DvOrder", R"(\dv[2]{f}{x})", R"(\frac{\mathrm{d}^{2}f}{\mathrm{d}x^{2}})"},
        Case{"DvStarFlat", R"(\dv*{f}{x})", R"(\flatfrac{\mathrm{d}f}{\mathrm{d}x})"},
        Case{"DvOfParenthesised", R"(\dv{x}(f))",
             R"(\frac{\mathrm{d}}{\mathrm{d}x}\mathopen{}\mathclose{\left(f\right)})"},
        Case{"DvAtPoint", R"(\dv{f}{x}(0))", R"(\frac{\mathrm{d}f}{\mathrm{d}x}(0))"},
        Case{"PdvMixed", R"(\pdv{f}{x}{y})", R"(\frac{\partial^2f}{\partial x\partial y})"},
        Case{"PdvMixedIgnoresOrder", R"(\pdv[3]{f}{x}{y})", R"(\frac{\partial^2f}{\partial x\partial y})"},
        Case{"DdBare", R"(\dd x)", R"({\mathrm{d}}x)"},
        Case{"DdGroup", R"(\dd{x})", R"(\mathinner{\mathrm{d}x})"},
        Case{"DdOrder", R"(\dd[3]{x})", R"(\mathinner{\mathrm{d}^{3}x})"},
        Case{"DvCutOff", R"(\dv{f)", R"(\frac{\mathrm{d}}{\mathrm{d}f)"},
        Case{"FdvDelta", R"(\fdv{F}{g})", R"(\frac{\delta F}{\delta g})"}),
    test::caseName);

// A size that is not a positive number falls back to 1, and hexadecimal is accepted, so 0x2 means
// 2. \zmat with one size is square. The starred \xmat numbers entries along the dimension longer
// than 1: three rows by one column give a_{1} to a_{3}, and one by one leaves the subscript empty.
// \dmat wraps each entry in \mqty and puts the optional filler in the other cells, but a single
// entry comes back bare. An unknown \pmat name expands to nothing.
INSTANTIATE_TEST_SUITE_P(
    Matrices, PhysicsOutput,
    testing::Values(
        Case{"MqtyParens", R"(\mqty(a&b\\c&d))", R"(\mathord{\pmqty{a&b\\c&d}})"},
        Case{"MqtyStarParens", R"(\mqty*(a))", R"(\mathord{\Pmqty{a}})"},
        Case{"MqtyBrace", R"(\mqty{a})", R"(\mathord{\begin{matrix}a\end{matrix}})"},
        Case{"MqtyAlone", R"(\mqty+)", R"(\mathord{()}+)"},
        Case{"MqtyBracketThenParens", R"(\mqty[a](b))", R"(\mathord{\bmqty{a}(b)})"},
        Case{"Imat3", R"(\imat{3})", R"(1&0&0\\0&1&0\\0&0&1)"},
        Case{"ImatNotANumber", R"(\imat{x})", R"(1)"},
        Case{"ImatNegative", R"(\imat{-2})", R"(1)"},
        Case{"ImatHex", R"(\imat{0x2})", R"(1&0\\0&1)"},
        Case{"Zmat2", R"(\zmat{2})", R"(0&0\\0&0)"},
        Case{"Zmat2By3", R"(\zmat{2}{3})", R"(0&0&0\\0&0&0)"},
        Case{"XmatColumn", R"(\xmat*{a}{3}{1})", R"(a_{1}\\a_{2}\\a_{3})"},
        Case{"XmatOneByOne", R"(\xmat*{a}{1}{1})", R"(a_{})"},
        Case{"XmatPlain", R"(\xmat{b}{1}{2})", R"(b&b)"},
        Case{"PmatY", R"(\pmat{y})", R"(0&-i\\i&0)"},
        Case{"PmatSpaced", R"(\pmat{ 3 })", R"(1&0\\0&-1)"},
        Case{"PmatUnknown", R"(\pmat{w}+)", R"(+)"},
        Case{"Dmat", R"(\dmat{1,2,3})", R"(\mqty{1}&&\\&\mqty{2}&\\&&\mqty{3})"},
        Case{"DmatFiller", R"(\dmat[0]{a,b})", R"(\mqty{a}&0\\0&\mqty{b})"},
        Case{"Admat", R"(\admat{a,b})", R"(&\mqty{a}\\\mqty{b}&)"},
        Case{"DmatOne", R"(\dmat{a})", R"(a)"}),
    test::caseName);

// The optional order becomes an exponent when a parenthesis follows, as in \sin[2](x). Otherwise
// the bracket is put back as ordinary text, giving [2]x. \eval sets an invisible left fence for a
// braced argument and a visible parenthesis for one that runs up to a bar. Its \vphantom{\int}
// keeps the bar at least as tall as an integral sign, and the limits stay in the input right
// behind the bar so that they attach to it. The star of \qif* drops the leading \quad.
INSTANTIATE_TEST_SUITE_P(
    Operators, PhysicsOutput,
    testing::Values(
        Case{"SinOrderParens", R"(\sin[2](x))",
             R"(\operatorname{sin}^{2}\mathopen{}\mathclose{\left(x\right)})"},
        Case{"SinOrderBare", R"(\sin[2] x)", R"(\operatorname{sin}[2]x)"},
        Case{"TrBrace", R"(\tr{A})", R"(\operatorname{tr}\mathopen{}\mathclose{\left\lbrace{A}\right\rbrace})"},
        Case{"TrParens", R"(\tr(A))", R"(\operatorname{tr}\mathopen{}\mathclose{\left\lparen{A}\right\rparen})"},
        Case{"Grad", R"(\grad{f})", R"(\boldsymbol{\nabla}f)"},
        Case{"DivParens", R"(\div(F))", R"(\boldsymbol{\nabla}\vdot\left(F\right))"},
        Case{"GradParens", R"(\grad(f))",
             R"(\boldsymbol{\nabla}\mathopen{}\mathclose{\left\lparen{f}\right\rparen})"},
        Case{"EvalBrace", R"(\eval{x^2}_0^1)", R"(\left.x^2\vphantom{\int}\right\rvert_0^1)"},
        Case{"EvalParenUpToBar", R"(\eval(x|_0^1)", R"(\left(x\vphantom{\int}\right\rvert_0^1)"},
        Case{"EvalAlone", R"(\eval+)", R"(\mathopen{}\mathclose{\left.\vphantom{\int}\right\rvert}+)"},
        Case{"EvalStar", R"(\eval*{f})", R"(\vphantom{f}\left.\smash{f}\vphantom{\int}\right\rvert)"},
        Case{"ReBrace", R"(\Re{z})", R"(\operatorname{Re}\mathopen{}\mathclose{\left\lbrace{z}\right\rbrace})"},
        Case{"PvGroup", R"(\pv{f})", R"(\mathcal{P}\mathord{f})"},
        Case{"OpbracesReadsOperatorFirst", R"(\opbraces{\operatorname{foo}}(x))",
             R"(\operatorname{foo}\mathopen{}\mathclose{\left\lparen{x}\right\rparen})"},
        Case{"TrigbracesOrder", R"(\trigbraces{\sin}[2](x))",
             R"(\sin^{2}\mathopen{}\mathclose{\left(x\right)})"},
        Case{"VbStar", R"(\vb*{x})", R"(\boldsymbol{x})"},
        Case{"Va", R"(\va{x})", R"(\vec{\mathbf{x}})"},
        Case{"Vu", R"(\vu{x})", R"(\mathbf{\hat{x}})"},
        Case{"Qif", R"(\qif)", R"(\quad\text{if}\quad)"},
        Case{"QifStar", R"(\qif*)", R"(\text{if}\quad)"},
        Case{"Qcc", R"(\qcc)", R"(\quad\text{c.c.}\quad)"},
        Case{"Qq", R"(\qq{so})", R"(\quad\text{so}\quad)"}),
    test::caseName);

TEST(PhysicsTable, HoldsItsCommandsInOrderOnce)
{
    const PackageTable &table = physics();
    // Both counts have to be raised when a command is added. If the list grows but the map does
    // not, the new name was already taken.
    EXPECT_EQ(table.names.size(), 202);
    EXPECT_EQ(table.map->size(), 202);
    // Pins the two as neighbours, so moving or inserting an entry between them shows up here.
    EXPECT_EQ(table.names.indexOf(QStringLiteral("\\ketbra")), table.names.indexOf(QStringLiteral("\\op")) + 1);
    EXPECT_EQ(table.names.front(), QStringLiteral("\\varE"));
    EXPECT_EQ(table.names.back(), QStringLiteral("\\homework"));
    EXPECT_EQ(&physics(), &table);
    EXPECT_EQ(physics().map.get(), table.map.get());
}

TEST(PhysicsTable, TokenMacrosExpandAgain)
{
    // \vev's replacement is \expval, itself a physics command.
    test::Harness h(QStringLiteral("\\vev{A}"));
    // Here the table is installed as extensions, where the package tests use setFallbacks.
    h.table.setExtensions(physics().map);
    // drain() goes on expanding until the input is used up, so the \expval{A}{0} left by \vev is
    // expanded in turn and takes its form with a state: 0 on both sides and the operator A smashed
    // between them.
    EXPECT_EQ(text(h.drain()).toStdString(),
              R"(\vphantom{A}\left\langle{0}\middle\vert\smash{A}\middle\vert{0}\right\rangle)");
}

// ---------------------------------------------------------------- generators and limits

TEST(PhysicsLimits, LargestIdentityMatrixIsBuilt)
{
    // The requested 1000 is cut down to 256, the largest size built, and not refused.
    test::Harness h(QStringLiteral("\\imat{1000}"));
    h.table.setExtensions(physics().map);
    // One step builds the whole matrix. The loop below then reads it with popRaw, which does not
    // expand the tokens again.
    h.expander.expandOnce();
    // Rows start at 1 because the separator stands between rows: 255 of them make 256 rows.
    qsizetype ones = 0, rows = 1;
    for (Token t = h.expander.popRaw(); !t.isEof(); t = h.expander.popRaw()) {
        if (t.text == u"1") ++ones;
        if (t.text == u"\\\\") ++rows;
    }
    // An identity matrix has a single 1 in each row, so this count has to agree with the number of
    // rows.
    EXPECT_EQ(ones, 256);
    EXPECT_EQ(rows, 256);
}

TEST(PhysicsLimits, GeneratorsPastTheTokenLimitFailBeforeBuilding)
{
    // Both sizes are 256, the most a matrix may have per side, so it is the tokens per entry that
    // go past the limit. The second input has 65536 entries of eight tokens, 524288 before any
    // separator is counted.
    for (const char *input : {R"(\xmat*{a}{256}{256})", R"(\xmat{\alpha\beta\gamma\delta\epsilon\zeta\eta\theta}{256}{256})"}) {
        SCOPED_TRACE(input);
        test::Harness h(QString::fromLatin1(input));
        h.table.setExtensions(physics().map);
        // The exception has to come out of this single expansion step, not out of later reading of
        // its result.
        EXPECT_THROW(h.expander.expandOnce(), LimitExceeded);
    }
    // A diagonal matrix of very many entries too.
    QString list;
    // A short input can ask for a huge result: 3000 diagonal entries take about 6000 tokens to
    // write but span some nine million cells, and nearly all of those need a separator.
    for (int i = 0; i < 3000; ++i) list += QStringLiteral("a,");
    test::Harness h(QStringLiteral("\\dmat{") + list + u'}');
    h.table.setExtensions(physics().map);
    EXPECT_THROW(h.expander.expandOnce(), LimitExceeded);
}

// ---------------------------------------------------------------- toolkit

TEST(Toolkit, SignatureSpecifiers)
{
    // Spaces separate the specifiers, and a control word belongs to the t before it. The
    // delimiters of d may be any two characters, as d[| shows, and O keeps its braced default as
    // part of the specifier.
    EXPECT_EQ(signature(QStringLiteral("s t\\big o m g d() O{0} d[|")),
              (QStringList{"s", "t\\big", "o", "m", "g", "d()", "O{0}", "d[|"}));
}

TEST(Toolkit, ReadsArgumentsBySignature)
{
    struct Read {
        const char *signature;
        const char *input;
        const char *values; // each value: "*"/"-" flags, "[text]" argument, "_" absent
        // What must still be in the input afterwards, showing that a token that did not match was
        // not consumed.
        const char *rest;
    };
    // Spaces before a star are skipped. A t token is compared whole, so \bigg does not count as
    // \big. Nested delimiters are counted even when the opening and closing ones differ: in
    // [a[b|c| the first bar closes the inner bracket and the second ends the argument. An O
    // argument that is missing counts as present with its default, and a mandatory one after the
    // end of the input as present but empty.
    const Read cases[] = {
        {"m s", R"({x} *)", "[x]*", ""},
        {"m s", R"({x}+)", "[x]-", "+"},
        {"t\\big", R"(\bigg)", "-", "\\bigg"},
        {"s o m g d()", R"({f}(x))", "-_[f]_[x]", ""},
        {"d()", R"((a(b)c))", "[a(b)c]", ""},
        {"d[|", R"([a[b|c|)", "[a[b|c]", ""},
        {"O{}", R"(+)", "[]", "+"},
        {"m m", R"({ab)", "[ab][]", ""},
    };
    for (const Read &c : cases) {
        SCOPED_TRACE(std::string(c.signature) + " on " + c.input);
        test::Harness h(QString::fromLatin1(c.input));
        qsizetype end = 0;
        const Args args = readArgs(h.expander, signature(QString::fromLatin1(c.signature)), end);
        QString values;
        // Args does not tell an absent star from an absent optional argument, since has() and
        // flag() are false for both. The signature is consulted to write - for the one and _ for
        // the other. Splitting it at spaces works because none of these specifiers contains one.
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args.has(i)) values += u'[' + text(args[i]) + u']';
            else if (args.flag(i)) values += u'*';
            else if (c.signature[0] && QString::fromLatin1(c.signature).split(u' ').value(qsizetype(i)).startsWith(u't')) values += u'-';
            else if (QString::fromLatin1(c.signature).split(u' ').value(qsizetype(i)) == u"s") values += u'-';
            else values += u'_';
        }
        EXPECT_EQ(values.toStdString(), std::string(c.values));
        TokenList rest;
        // Read raw so that a leftover such as \bigg is compared as it stood in the input.
        for (Token t = h.expander.popRaw(); !t.isEof(); t = h.expander.popRaw()) rest.append(t);
        EXPECT_EQ(text(rest).toStdString(), std::string(c.rest));
    }
}

TEST(Toolkit, OutputStopsAfterAnArgumentCutOffByTheEnd)
{
    test::Harness h(QStringLiteral("{ab"));
    const MacroArgument cut = h.expander.readArgument();
    // The rest depends on the argument having been cut off, so the test stops here if it was not.
    ASSERT_TRUE(cut.unterminated);
    // The cut argument is the last thing written: the closing brace listed after it is left out,
    // so the result stays open just as the input did.
    const TokenList tokens = out(Token::controlWord(QStringLiteral("\\cmd"), {0, 4}), cut.end,
                                 {QStringLiteral("\\mathbf{"), cut, QStringLiteral("}")});
    EXPECT_EQ(text(tokens).toStdString(), R"(\mathbf{ab)");
    // Texts carry the command's span, arguments their own.
    EXPECT_EQ(tokens.front().span, SourceSpan(0, 4));
    // The b sits at offset 2 of {ab, so its span runs from 2 to 3.
    EXPECT_EQ(tokens.back().span, SourceSpan(2, 3));
}

TEST(Toolkit, TextPutsASpaceOnlyBeforeLetters)
{
    // Without the space \alpha b would be read back as one longer control word. A digit cannot
    // continue a control word, and \, is complete after one character, so neither needs it.
    for (const auto &[input, expected] : std::vector<std::pair<const char *, const char *>>{
             {R"(\alpha b)", R"(\alpha b)"}, {R"(\alpha1)", R"(\alpha1)"}, {R"(\,x)", R"(\,x)"}}) {
        EXPECT_EQ(text(test::lex(QString::fromLatin1(input))).toStdString(), std::string(expected));
    }
}

TEST(Toolkit, SplitCommasOutsideBraces)
{
    // Each part is trimmed but keeps its braces, whereas clist strips them.
    EXPECT_EQ(splitCommas(QStringLiteral("a, {b,c} ,d")), (QStringList{"a", "{b,c}", "d"}));
    EXPECT_EQ(splitCommas(QString()), QStringList{QString()});
    // A trailing comma yields an empty last part, which clist would drop.
    EXPECT_EQ(splitCommas(QStringLiteral("a,")), (QStringList{"a", ""}));
}

TEST(Toolkit, LexCacheSharesListsAndIsBounded)
{
    // Holding the pointer keeps this list alive, so an equal address on the next line can only
    // mean that the same list was handed out again.
    const auto first = lexed(QStringLiteral("\\mathopen{}\\mathclose{\\left("));
    EXPECT_EQ(first.get(), lexed(QStringLiteral("\\mathopen{}\\mathclose{\\left(")).get());
    // 2100 different texts are more than the 2048 entries the cache may hold, so the bound has to
    // take effect. lexCacheSize() gives the number of entries first and the number of tokens
    // second.
    for (int i = 0; i < 2100; ++i) lexed(QStringLiteral("x_{%1}").arg(i));
    EXPECT_LE(lexCacheSize().first, 2048);
    // A large text is lexed but not kept, and the cache's tokens stay bounded.
    QString big;
    // Two tokens per round make 6000 in all.
    for (int i = 0; i < 3000; ++i) big += QStringLiteral("a&");
    // Taken just before the large text, so that an unchanged pair shows that it was neither stored
    // nor the cause of an entry being dropped.
    const auto before = lexCacheSize();
    EXPECT_EQ(lexed(big)->size(), 6000);
    EXPECT_EQ(lexCacheSize(), before);
    // Each text is about 1000 tokens, small enough to be kept, and the number at its end makes it
    // distinct. Together they come to some 400000 tokens, well over the 262144 (1 << 18) allowed,
    // while 400 entries alone would not reach the entry limit.
    for (int i = 0; i < 400; ++i) {
        QString medium;
        for (int k = 0; k < 1000; ++k) medium += u'a';
        lexed(medium + QString::number(i));
    }
    EXPECT_LE(lexCacheSize().second, qsizetype(1) << 18);
}

TEST(Toolkit, ConverterGroupsItsResult)
{
    // The callback gets the optional argument and the texts of the mandatory ones and returns
    // LaTeX source, which converter turns into tokens.
    const MacroPtr upper = converter(1, [](const std::optional<QString> &, const QStringList &texts) {
        return QStringLiteral("\\mathrm{") + texts.value(0).toUpper() + u'}';
    }, false);
    MacroMap map;
    map.insert(QStringLiteral("\\up"), upper);
    const MacroMapPtr shared = std::make_shared<const MacroMap>(map);
    EXPECT_EQ(physicsExpandedOnce(QStringLiteral("\\up{x}"), shared).toStdString(), R"(\mathrm{X})");
    // An argument cut off by the end of the input is still converted, but the output stops after
    // it, so the final brace is missing.
    EXPECT_EQ(physicsExpandedOnce(QStringLiteral("\\up{x"), shared).toStdString(), R"(\mathrm{X)");
    // If the optional argument is the one cut off, nothing of the callback's text appears and the
    // opening brace of the group is all that is left.
    EXPECT_EQ(physicsExpandedOnce(QStringLiteral("\\up[abc"), shared).toStdString(), R"({)");
}

} // namespace
