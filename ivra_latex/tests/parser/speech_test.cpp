/*
 * Checks the English sentences that the speech output gives for parsed LaTeX, and a sample of
 * sentences in other languages. Tables of source and sentence pairs all feed one parameterized
 * test, which parses the source, turns the result into speech and compares the whole string, so a
 * changed word or space in the output fails a case. Two plain tests stand beside the tables: one
 * passes a language explicitly and covers blank input, the other drives a diagram up to the length
 * limit. The cases share no state, so they can run in any order.
 */
#include "parser_util.h"

#include "ivra_latex/src/output/speech.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::test;

// The spoken sentence of each kind of node, under the default options.

namespace {

// One row of a table. Both members point at string literals, which live for the whole run, so
// GoogleTest can copy and keep the rows without owning any text.
struct SpeechCase {
    // LaTeX as UTF-8, written as a raw string with the ~ delimiter so that backslashes, quotes and
    // the sequence )" can stand in it unescaped.
    const char *source;
    // The complete expected sentence. An empty string means that the node is silent, as for
    // \hspace{1em}.
    const char *speech;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of SpeechCase. Without it a failing case would be shown as the raw
// bytes of two pointers.
void PrintTo(const SpeechCase &c, std::ostream *os)
{
    *os << c.source;
}


// Needs no set-up of its own; it exists to tie the tables to the test body. Each instantiation
// below adds its rows to this one suite.
class SpeechCases : public ::testing::TestWithParam<SpeechCase> {};

// Runs once for each row of each instantiation. A new notation therefore needs only a new row, not
// a new test body.
TEST_P(SpeechCases, Sentence)
{
    const SpeechCase &c = GetParam();
    // No language or verbosity is passed, so the rows also pin the defaults: changing the default
    // language would break nearly all of them.
    EXPECT_EQ(s(toSpeech(parseLatex(QString::fromUtf8(c.source)))), c.speech);
}

} // namespace

// The prefix, here Scripts, becomes part of the test name and must be unique among the
// instantiations of this suite; the names that caseName returns must be unique within one table. A
// script made of one item needs no closing words: 22 is one number, so x^{22} ends after "22",
// while n+1 has three items and is closed by "end exponent". In 1.2.3 the number takes the first
// point only, so the second is read as "full stop".
INSTANTIATE_TEST_SUITE_P(Scripts, SpeechCases, ::testing::Values(
    SpeechCase{R"~(x^2)~", R"~(x squared)~"},
    SpeechCase{R"~(x^3)~", R"~(x cubed)~"},
    SpeechCase{R"~(x^n)~", R"~(x to the power of n)~"},
    SpeechCase{R"~(x^{n+1})~", R"~(x to the power of n plus 1 end exponent)~"},
    SpeechCase{R"~(x_i)~", R"~(x sub i)~"},
    SpeechCase{R"~(x_i^2)~", R"~(x sub i squared)~"},
    SpeechCase{R"~(x^{22})~", R"~(x to the power of 22)~"},
    SpeechCase{R"~(x_{12}^{345})~", R"~(x sub 12 to the power of 345)~"},
    SpeechCase{R"~(3.14 + 12x)~", R"~(3.14 plus 12 x)~"},
    SpeechCase{R"~(1.2.3)~", R"~(1.2 full stop 3)~"},
    SpeechCase{R"~(a1b2)~", R"~(a 1 b 2)~"}), caseName<SpeechCase>);

// The short form is used while both parts are single items: 12 over 34. Once a part is compound,
// as a+1 is, the long form names numerator and denominator and closes with "end fraction", since
// "a plus 1 over b" could also mean a + 1/b. Roots follow the same idea: x alone has no closing
// words, x+1 gets "end root". Index 3 has its own word, cube, and an index n is spelled out.
INSTANTIATE_TEST_SUITE_P(Fractions, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\frac{a}{b})~", R"~(a over b)~"},
    SpeechCase{R"~(\frac{a+1}{b})~", R"~(the fraction with numerator a plus 1 and denominator b end fraction)~"},
    SpeechCase{R"~(\frac{12}{34})~", R"~(12 over 34)~"},
    SpeechCase{R"~(\binom{n}{k})~", R"~(n choose k)~"},
    SpeechCase{R"~(\sqrt{x})~", R"~(the square root of x)~"},
    SpeechCase{R"~(\sqrt[3]{x})~", R"~(the cube root of x)~"},
    SpeechCase{R"~(\sqrt[n]{x+1})~", R"~(the root of index n of x plus 1 end root)~"},
    SpeechCase{R"~(\sqrt{x+1})~", R"~(the square root of x plus 1 end root)~"}), caseName<SpeechCase>);

// Limits are read as a range for sums, products and integrals, and "from" stays even without an
// upper limit, as in \prod_{k}. Sums and products join their operand with "of", integrals do not.
// \lim changes its wording with its subscript: with one it is "the limit as ... of", without one
// just its name. \max and named operators keep the ordinary "sub" and "squared" of scripts.
INSTANTIATE_TEST_SUITE_P(Operators, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\sum_{i=1}^{n} i)~", R"~(the sum from i equals 1 to n of i)~"},
    SpeechCase{R"~(\prod_{k} k)~", R"~(the product from k of k)~"},
    SpeechCase{R"~(\int_0^1 f)~", R"~(the integral from 0 to 1 f)~"},
    SpeechCase{R"~(\oint f)~", R"~(the integral f)~"},
    SpeechCase{R"~(\lim_{x\to0} f)~", R"~(the limit as x goes to 0 of f)~"},
    SpeechCase{R"~(\lim f)~", R"~(lim f)~"},
    SpeechCase{R"~(\sin x)~", R"~(sin x)~"},
    SpeechCase{R"~(\max_{x} f)~", R"~(max sub x f)~"},
    SpeechCase{R"~(\operatorname{sn}^2 x)~", R"~(sn squared x)~"}), caseName<SpeechCase>);

// Paired delimiters are spoken as open and close words, and \big sizes give the same words as
// \left and \right. A \middle bar between parentheses is a plain "vertical line" here; the Bars
// table holds the settings in which it gets a meaning.
INSTANTIATE_TEST_SUITE_P(Delimiters, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\left( x \right])~", R"~(open paren x close paren)~"},
    SpeechCase{R"~(\left[ x \right.)~", R"~(open bracket x close bracket)~"},
    SpeechCase{R"~(\left. x \right))~", R"~(x)~"},
    SpeechCase{R"~(\left( a \middle| b \right))~", R"~(open paren a vertical line b close paren)~"},
    SpeechCase{R"~(\big( x \big))~", R"~(open paren x close paren)~"},
    SpeechCase{R"~(\bigl\{ x \bigr\})~", R"~(x)~"}), caseName<SpeechCase>);

// The base is spoken first and the mark after it, whatever the order of the arguments:
// \overset{a}{b} gives "b a". An extensible arrow takes the place of the base, so its upper label
// a follows the arrow's own words and the optional lower label b comes last.
INSTANTIATE_TEST_SUITE_P(Accents, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\hat{x})~", R"~(x hat)~"},
    SpeechCase{R"~(\bar{x})~", R"~(x bar)~"},
    SpeechCase{R"~(\vec{v})~", R"~(v vector)~"},
    SpeechCase{R"~(\dot{x})~", R"~(x dot)~"},
    SpeechCase{R"~(\tilde{x})~", R"~(x tilde)~"},
    SpeechCase{R"~(\overline{x})~", R"~(x bar)~"},
    SpeechCase{R"~(\overset{a}{b})~", R"~(b a)~"},
    SpeechCase{R"~(\xrightarrow[b]{a})~", R"~(goes to a b)~"}), caseName<SpeechCase>);

// A matrix announces rows by columns, and the column count is that of the widest row: with rows of
// one and two cells, \begin{matrix}a\\b&c\end{matrix} is "2 by 2". The short row is not padded in
// speech, it just ends after "a". A tabular names its rows but not its size, and its column
// specification {cc} is silent.
INSTANTIATE_TEST_SUITE_P(Arrays, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\begin{pmatrix}a&b&c\\d&e&f\end{pmatrix})~", R"~(2 by 3 matrix row 1 a b c row 2 d e f end matrix)~"},
    SpeechCase{R"~(\begin{matrix}a\\b&c\end{matrix})~", R"~(2 by 2 matrix row 1 a row 2 b c end matrix)~"},
    SpeechCase{R"~(\begin{cases}a & b\end{cases})~", R"~(cases case 1: a b end cases)~"},
    SpeechCase{R"~(\begin{tabular}{cc}a & b\end{tabular})~", R"~(table row 1 a b end table)~"},
    SpeechCase{R"~(\begin{align}a&=b\\c&=d\end{align})~", R"~(row 1: a equals b, row 2: c equals d end rows)~"},
    SpeechCase{R"~(\begin{CD}A @>f>> B\end{CD})~", R"~(A goes to B)~"}), caseName<SpeechCase>);

// Only enumerate speaks a number; itemize says "item", and description speaks the key in place of
// either. Every list closes with its own "end list", so the nested case ends with two of them, and
// a listener can tell which level has ended.
INSTANTIATE_TEST_SUITE_P(Lists, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\begin{itemize}\item a \item b\end{itemize})~", R"~(list item a item b end list)~"},
    SpeechCase{R"~(\begin{enumerate}\item a\end{enumerate})~", R"~(list 1. a end list)~"},
    SpeechCase{R"~(\begin{description}\item[Key] val\end{description})~", R"~(list Key val end list)~"},
    SpeechCase{R"~(\begin{itemize}\item a\begin{itemize}\item b\end{itemize}\end{itemize})~", R"~(list item a list item b end list end list)~"}), caseName<SpeechCase>);

// The counts cover what is visible. Phantom arrows are left out, and so is the arrow to=1-1, which
// starts in cell 1-1 and so points at its own cell. Empty cells are not objects: with A and two
// blank cells the count is "1 object", yet the arrow \arrow[rr] into a blank cell is still counted
// and spoken with nothing after "to". The noun follows the count: 1 arrow, but 0 arrows and 2
// arrows.
INSTANTIATE_TEST_SUITE_P(Diagrams, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\begin{tikzcd}A \arrow[r, "f"] & B\end{tikzcd})~", R"~(commutative diagram with 2 objects and 1 arrow from A to B labelled f end diagram)~"},
    SpeechCase{R"~(\begin{tikzcd}A \arrow[r, phantom] \arrow[to=1-1] & B\end{tikzcd})~", R"~(commutative diagram with 2 objects and 0 arrows end diagram)~"},
    SpeechCase{R"~(\begin{tikzcd}A \arrow[r] \arrow[d] & B \\ C\end{tikzcd})~", R"~(commutative diagram with 3 objects and 2 arrows from A to B from A to C end diagram)~"},
    SpeechCase{R"~(\begin{tikzcd}A \arrow[rr] & & \end{tikzcd})~", R"~(commutative diagram with 1 object and 1 arrow from A to end diagram)~"}), caseName<SpeechCase>);

// Each inference is spoken as its premises, "infer", and its conclusion, with the label added as
// "by R" whether it was set on the left or the right. In a chain the conclusion B of the first
// step is repeated as the premise of the second. An axiom with no inference is spoken alone,
// without "from". \fCenter marks only an alignment point and adds no words.
INSTANTIATE_TEST_SUITE_P(Proofs, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\begin{prooftree}\AxiomC{A}\AxiomC{B}\BinaryInfC{C}\end{prooftree})~", R"~(proof tree from A and B infer C end proof tree)~"},
    SpeechCase{R"~(\begin{prooftree}\AxiomC{A}\end{prooftree})~", R"~(proof tree A end proof tree)~"},
    SpeechCase{R"~(\begin{prooftree}\AxiomC{A}\RightLabel{R}\UnaryInfC{B}\LeftLabel{L}\UnaryInfC{C}\end{prooftree})~", R"~(proof tree from A infer B by R from B infer C by L end proof tree)~"},
    SpeechCase{R"~(\begin{prooftree}\Axiom$\Gamma\fCenter A$\UnaryInf$\Gamma\fCenter B$\end{prooftree})~", R"~(proof tree from capital gamma A infer capital gamma B end proof tree)~"}), caseName<SpeechCase>);

// These rows cover names, silent nodes and broken input. Symbols without a word of their own fall
// back to a Unicode character name, as \omicron and \aleph do. Colour, phantom content, tags, link
// targets and the value of \cancelto are left out of the sentence. \mathchoice speaks its first,
// display, branch. The unclosed \frac{a}{ must still give "a over", so that a half-typed formula
// can be spoken.
INSTANTIATE_TEST_SUITE_P(Other, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\omicron)~", R"~(greek small letter omicron)~"},
    SpeechCase{R"~(\alpha \leq \beta)~", R"~(alpha is less than or equal to beta)~"},
    SpeechCase{R"~(\text{if } x)~", R"~(if x)~"},
    SpeechCase{R"~(\boxed{x})~", R"~(x)~"},
    SpeechCase{R"~(\cancelto{0}{x})~", R"~(x)~"},
    SpeechCase{R"~(\color{red} x)~", R"~(x)~"},
    SpeechCase{R"~(\mathbf{x})~", R"~(x)~"},
    SpeechCase{R"~(\phantom{x} y)~", R"~(y)~"},
    SpeechCase{R"~(\tag{1} x)~", R"~(x)~"},
    SpeechCase{R"~(\ref{eq})~", R"~(eq)~"},
    SpeechCase{R"~(\verb|a b|)~", R"~(a b)~"},
    SpeechCase{R"~(\mathchoice{d}{t}{s}{ss})~", R"~(d)~"},
    SpeechCase{R"~(\href{u}{y})~", R"~(y)~"},
    SpeechCase{R"~(\hspace{1em})~", R"~()~"},
    SpeechCase{R"~(\undefined)~", R"~()~"},
    SpeechCase{R"~(\frac{a}{)~", R"~(a over)~"},
    SpeechCase{R"~(\aleph)~", R"~(alef symbol)~"},
    SpeechCase{R"~(\neq \approx \infty)~", R"~(is not equal to is approximately equal to infinity)~"}), caseName<SpeechCase>);

INSTANTIATE_TEST_SUITE_P(Wrappers, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\underbrace{x+y}_{n})~", R"~(x plus y, with n under the brace)~"},
    SpeechCase{R"~(\overbrace{x}^{k})~", R"~(x, with k over the brace)~"},
    SpeechCase{R"~({\tiny x})~", R"~(x)~"},
    SpeechCase{R"~(\mathrel{x})~", R"~(x)~"},
    SpeechCase{R"~(\llap{x} y)~", R"~(x y)~"},
    SpeechCase{R"~(\smash{x})~", R"~(x)~"},
    SpeechCase{R"~(\raisebox{1pt}{x})~", R"~(x)~"},
    SpeechCase{R"~(\vcenter{x})~", R"~(x)~"},
    SpeechCase{R"~(\reflectbox{x})~", R"~(x)~"},
    SpeechCase{R"~(\multirow{2}{*}{x})~", R"~(x)~"},
    SpeechCase{R"~(\multicolumn{2}{c}{x})~", R"~(x)~"},
    SpeechCase{R"~(a \\ b)~", R"~(a b)~"},
    SpeechCase{R"~(a \quad b)~", R"~(a b)~"},
    SpeechCase{R"~(\underline{x})~", R"~(x underlined)~"},
    SpeechCase{R"~(\textcolor{red}{x})~", R"~(x)~"},
    SpeechCase{R"~(\substack{a\\b})~", R"~(a b)~"},
    SpeechCase{R"~(\sideset{_a}{^b}\sum)~", R"~(the sum to b of)~"},
    SpeechCase{R"~(\not=)~", R"~(is not equal to)~"},
    SpeechCase{R"~(\enclose{circle}{x})~", R"~(x)~"},
    SpeechCase{R"~(\fbox{a})~", R"~(a)~"},
    SpeechCase{R"~(\eqref{e1})~", R"~(e1)~"},
    SpeechCase{R"~(\operatorname*{argmax}_x f)~", R"~(argmax sub x f)~"}), caseName<SpeechCase>);

// The sentence follows the language's words and order flags (roots and
// limits after their parts in hindi and bengali, binomials swapped in
// french).
TEST(Speech, LanguagesAndTexts)
{
    // The operand is compound on purpose: in the default language it would need "end root". In
    // Hindi the root words come last and so close the operand themselves.
    const ParseResult root = parseLatex(QStringLiteral("\\sqrt{x+1}"));
    EXPECT_EQ(s(toSpeech(root, SpeechLanguage::hindi)), "x धन 1 का वर्गमूल");
    EXPECT_EQ(s(toSpeech(parseLatex(QStringLiteral("\\binom{n}{k}")), SpeechLanguage::french)), "k parmi n");
    EXPECT_EQ(s(toSpeech(parseLatex(QStringLiteral("x^2 \\leq \\alpha")), SpeechLanguage::spanish)),
              "x al cuadrado es menor o igual que alfa");
    EXPECT_EQ(s(toSpeech(parseLatex(QStringLiteral("\\frac{a+1}{b}")), SpeechLanguage::german)),
              "der Bruch mit Zähler a plus 1 und Nenner b Ende des Bruchs");
    // \UIC is the short form of \UnaryInfC and must give the same kind of step.
    EXPECT_EQ(s(toSpeech(parseLatex(QStringLiteral("\\begin{prooftree}\\AxiomC{A}\\UIC{B}\\end{prooftree}")),
                         SpeechLanguage::portuguese)),
              "árvore de prova de A infere-se B fim da árvore de prova");
    EXPECT_EQ(s(toSpeech(parseLatex(QStringLiteral("\\sum_{i}^{n} i")), SpeechLanguage::bengali)),
              "সমষ্টি i থেকে n পর্যন্ত "
              "এর i");
    // The expected literal is stored in reading order, first A and last B; an editor may display
    // it from right to left.
    EXPECT_EQ(s(toSpeech(parseLatex(QStringLiteral("A \\supseteq B")), SpeechLanguage::arabic)),
              "A يحتوي أو يساوي B");
    // Names of the Unicode table are English only.
    EXPECT_EQ(s(toSpeech(parseLatex(QStringLiteral("\\omicron")), SpeechLanguage::german)), "\u03BF");
    EXPECT_EQ(s(toString(SpeechLanguage::portuguese)), "SpeechLanguage.portuguese");
    EXPECT_EQ(s(toString(SpeechVerbosity::normal)), "SpeechVerbosity.normal");
    // A null QString is valid input and gives an empty sentence.
    EXPECT_EQ(s(toSpeech(parseLatex(QString()))), "");
    // Spaces at both ends of the text are dropped and the run of three between the letters becomes
    // one.
    EXPECT_EQ(s(toSpeech(parseLatex(QStringLiteral("\\text{ a   b }")))), "a b");
}

// Each arrow speaks its cells again: a large cell with many arrows would ask
// for an endless sentence, which stops at its limit instead.
TEST(Speech, LongSentencesStop)
{
    // One reading of this cell takes about 10000 characters, an x and a space for each letter.
    // With 900 arrows the whole sentence would need some 9 million, about nine times the limit
    // checked below.
    QString cell;
    for (int i = 0; i < 5000; ++i)
        cell += QStringLiteral("x");
    QString arrows;  // below the expansion limit
    for (int i = 0; i < 900; ++i)
        arrows += QStringLiteral("\\ar[r]");
    // All arrows start in the long cell and end at B, so the repetition comes from the source cell
    // alone.
    const QString sentence =
        toSpeech(parseLatex(QStringLiteral("\\begin{tikzcd}") + cell + arrows + QStringLiteral("&B\\end{tikzcd}")));
    // The sentence may pass one million characters by up to 100, which leaves room for the piece
    // being added when the limit is reached.
    EXPECT_LE(sentence.size(), 1000000 + 100);
    // The lower bound shows that the limit ended the sentence. Without it, an early stop or an
    // empty result would pass the check above.
    EXPECT_GE(sentence.size(), 1000000);
    // The text up to the third x is exactly 60 characters long. The opening still reports all 900
    // arrows, although the sentence stops before it has described them.
    EXPECT_EQ(s(sentence.left(60)), "commutative diagram with 2 objects and 900 arrows from x x x");
}

// Notations whose symbols alone would lose their meaning.
INSTANTIATE_TEST_SUITE_P(Fences, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\left|x\right|)~", R"~(absolute value of x)~"},
    SpeechCase{R"~(\lvert x\rvert)~", R"~(absolute value of x)~"},
    SpeechCase{R"~(|x|)~", R"~(absolute value of x)~"},
    SpeechCase{R"~(|a+b|+c)~", R"~(absolute value of a plus b end absolute value plus c)~"},
    SpeechCase{R"~(\left\|v\right\|)~", R"~(norm of v)~"},
    SpeechCase{R"~(\|v\|)~", R"~(norm of v)~"},
    SpeechCase{R"~(\lVert v\rVert)~", R"~(norm of v)~"},
    SpeechCase{R"~(a \parallel b)~", R"~(a is parallel to b)~"},
    SpeechCase{R"~(a \mid b)~", R"~(a divides b)~"},
    SpeechCase{R"~(\{x \mid x>0\})~", R"~(left curly bracket x such that x is greater than 0 right curly bracket)~"},
    SpeechCase{R"~(P(A\mid B))~", R"~(P left parenthesis A given B right parenthesis)~"},
    SpeechCase{R"~(\left\{x\right\})~", R"~(open brace x close brace)~"},
    SpeechCase{R"~(\left[x\right])~", R"~(open bracket x close bracket)~"},
    SpeechCase{R"~(\left\langle x\right\rangle)~", R"~(open angle bracket x close angle bracket)~"},
    SpeechCase{R"~(\left.\frac{df}{dx}\right|_{x=0})~", R"~(d f over d x evaluated at x equals 0)~"},
    SpeechCase{R"~(F(x)\Big|_0^1)~", R"~(F left parenthesis x right parenthesis evaluated from 0 to 1)~"},
    SpeechCase{R"~(\begin{vmatrix}a&b\\c&d\end{vmatrix})~",
               R"~(determinant of 2 by 2 matrix row 1 a b row 2 c d end matrix)~"}), caseName<SpeechCase>);

// Bars by what they do: a closing bar that carries scripts still closes an
// absolute value or a norm; \mid divides, or means "such that" in a set and
// "given" in a probability; Dirac's brackets are bras and kets.
INSTANTIATE_TEST_SUITE_P(Bars, SpeechCases, ::testing::Values(
    SpeechCase{R"~(|x|^2)~", R"~(absolute value of x squared)~"},
    SpeechCase{R"~(|x|^2+|y|^2)~", R"~(absolute value of x squared plus absolute value of y squared)~"},
    SpeechCase{R"~(\vert x\vert^2)~", R"~(absolute value of x squared)~"},
    SpeechCase{R"~(|a+b|^2)~", R"~(absolute value of a plus b end absolute value squared)~"},
    SpeechCase{R"~(\|x\|_2)~", R"~(norm of x sub 2)~"},
    SpeechCase{R"~(\lVert v\rVert_2)~", R"~(norm of v sub 2)~"},
    SpeechCase{R"~(\bigl|x\bigr|)~", R"~(absolute value of x)~"},
    SpeechCase{R"~(\Big\|v\Big\|^2)~", R"~(norm of v squared)~"},
    SpeechCase{R"~(\big| x)~", R"~(vertical line x)~"},
    SpeechCase{R"~(f(x)|_{x=0})~", R"~(f left parenthesis x right parenthesis evaluated at x equals 0)~"},
    SpeechCase{R"~(3\mid 12)~", R"~(3 divides 12)~"},
    SpeechCase{R"~(\gcd(a,b)\mid c)~", R"~(gcd left parenthesis a comma b right parenthesis divides c)~"},
    SpeechCase{R"~(\left\{ x \mid x>0 \right\})~", R"~(open brace x such that x is greater than 0 close brace)~"},
    SpeechCase{R"~(\left\{ x \middle| x>0 \right\})~", R"~(open brace x such that x is greater than 0 close brace)~"},
    SpeechCase{R"~(P\left(A \middle| B\right))~", R"~(P open paren A given B close paren)~"},
    SpeechCase{R"~(\langle\psi|\phi\rangle)~", R"~(bra psi ket phi)~"},
    SpeechCase{R"~(\left\langle \psi \middle| \phi \right\rangle)~", R"~(bra psi ket phi)~"},
    SpeechCase{R"~(\langle\psi|)~", R"~(bra psi)~"},
    SpeechCase{R"~(|\phi\rangle)~", R"~(ket phi)~"},
    SpeechCase{R"~(\begin{Vmatrix}a&b\\c&d\end{Vmatrix})~",
               R"~(norm of 2 by 2 matrix row 1 a b row 2 c d end matrix)~"}), caseName<SpeechCase>);

// One to three primes have their own words, and the prime is spoken before the other scripts
// whatever they are: f'^2 is "f prime squared". An explicit \prime in the exponent reads the same
// as an apostrophe, not as "to the power of".
INSTANTIATE_TEST_SUITE_P(Marks, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\overline{z})~", R"~(z bar)~"},
    SpeechCase{R"~(\bar{z})~", R"~(z bar)~"},
    SpeechCase{R"~(\overbrace{a+b}^{n})~", R"~(a plus b, with n over the brace)~"},
    SpeechCase{R"~(\underbrace{a+b}_{n})~", R"~(a plus b, with n under the brace)~"},
    SpeechCase{R"~(f')~", R"~(f prime)~"},
    SpeechCase{R"~(f'')~", R"~(f double prime)~"},
    SpeechCase{R"~(f''')~", R"~(f triple prime)~"},
    SpeechCase{R"~(f'_1)~", R"~(f prime sub 1)~"},
    SpeechCase{R"~(f'^2)~", R"~(f prime squared)~"},
    SpeechCase{R"~(P^{\prime})~", R"~(P prime)~"}), caseName<SpeechCase>);

// Rows of an alignment are numbered and separated by commas only when there are several; a single
// row reads like a plain formula, without "row 1" or "end rows". Cases keep their numbers even for
// one row, as the Arrays table shows.
INSTANTIATE_TEST_SUITE_P(Rows, SpeechCases, ::testing::Values(
    SpeechCase{R"~(\begin{cases}1 & x>0\\0&\text{otherwise}\end{cases})~",
               R"~(cases case 1: 1 x is greater than 0, case 2: 0 otherwise end cases)~"},
    SpeechCase{R"~(\begin{aligned}a&=b\\c&=d\end{aligned})~", R"~(row 1: a equals b, row 2: c equals d end rows)~"},
    SpeechCase{R"~(\begin{gathered}a\\b\end{gathered})~", R"~(row 1: a, row 2: b end rows)~"},
    SpeechCase{R"~(\begin{aligned}a&=b\end{aligned})~", R"~(a equals b)~"}), caseName<SpeechCase>);
