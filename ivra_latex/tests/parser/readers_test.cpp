/*
 * Drives the parser's argument readers directly, one call at a time, instead of through a whole
 * formula. Reader builds a parser over a short source and takes the command off the front, so the
 * next read starts at the argument. A test then calls one reader and checks its result, the
 * diagnostics it recorded and, where it matters, the token left unread. The last test calls
 * _parseRow itself to see which token ends a row. Registers and macros a source refers to are put
 * in the parser's table after construction and before the read.
 */
#include "parser_util.h"

#include "ivra_latex/src/macros/registers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// A parser over the text whose first token (the command) is already taken.
struct Reader {
    // Must be declared before `command`: members are initialised in this order, and `command` is
    // popped from the parser.
    LatexParser parser;
    Token command;

    explicit Reader(const QString &text, ParseOptions options = ParseOptions())
        : parser(text, options), command(parser._pop())
    {
    }
    // The parser is read before any ParseResult exists, so the text is put together from its own
    // list, in the same form as diagnosticsOf gives.
    QString diagnostics() const
    {
        QStringList out;
        for (const Diagnostic &d : parser.diagnostics)
            out << d.toString();
        return out.join(QStringLiteral(" | "));
    }
};

std::string text(const std::optional<Dimension> &d)
{
    return d ? d->toString().toStdString() : "none";
}

} // namespace

// Signs may repeat and multiply, so --2in is 2in and +-1,5cm is -1.5cm, with the comma taken as a
// decimal point. Digits may be absent on one side of the point, but not altogether. The unit must
// be a known one in lower case with nothing after it, and only ASCII digits count, so the
// Arabic-Indic three is refused.
TEST(ParseDimension, AcceptsAndRefuses)
{
    struct Case {
        const char *text;
        const char *result;
    };
    const Case cases[] = {
        {"3pt", "3pt"},      {" -2.5 em ", "-2.5em"}, {"+-1,5cm", "-1.5cm"}, {".5ex", "0.5ex"}, {"5.mm", "5mm"},
        {"--2in", "2in"},    {"3", "none"},           {"pt", "none"},        {"3 p t", "none"}, {"3ptx", "none"},
        {"3 xx", "none"},    {"3PT", "none"},         {"1.2.3pt", "none"},   {"\u0663pt", "none"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(parseDimension(QString::fromUtf8(c.text))), c.result) << c.text;
}

// Two limits apply. The fixed one is 16383.99999pt, tested in points but reported in the unit
// written: at 10pt to the em, 2000em becomes 1638.399999em. The other is maxSize, counted in em,
// and going over it is a warning instead of an error.
TEST(ArgumentReaders, SizesAreClamped)
{
    struct Case {
        const char *source;
        double maxSize;
        const char *result;
        const char *diagnostics;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A fault doesn't always lose the value. \hspace{1em plus 2pt x} reports its tail and still
    // returns 1em, and \kern 3 x gets pt inserted. \hspace{3} and \kern x return nothing, although
    // the message for the latter speaks of zero. An argument cut off by the end of input, as in
    // \hspace{2, returns nothing and says nothing.
    const Case cases[] = {
        {"\\hspace{500cm}", inf, "500cm", ""},
        {"\\hspace{1000000pt}", inf, "16383.99999pt",
         "error dimensionTooLarge at [0, 7): Dimension too large for \\hspace (the largest is \\maxdimen, 16383.99999pt)"},
        {"\\hspace{-1000000pt}", inf, "-16383.99999pt",
         "error dimensionTooLarge at [0, 7): Dimension too large for \\hspace (the largest is \\maxdimen, 16383.99999pt)"},
        {"\\hspace{2000em}", inf, "1638.399999em",
         "error dimensionTooLarge at [0, 7): Dimension too large for \\hspace (the largest is \\maxdimen, 16383.99999pt)"},
        {"\\hspace{20em}", 10, "10em",
         "warning dimensionTooLarge at [0, 7): Size for \\hspace larger than maxSize (10.0em); clamped"},
        {"\\hspace{3}", inf, "none", "error invalidSize at [0, 7): Invalid size '3' for \\hspace"},
        {"\\hspace{1em x}", inf, "none", "error invalidSize at [0, 7): Invalid size '1em x' for \\hspace"},
        {"\\hspace{1em plus 2pt x}", inf, "1em",
         "error invalidSize at [0, 7): Invalid size '1em plus 2pt x' for \\hspace"},
        {"\\hspace{1em plus 1fil}", inf, "1em", ""},
        {"\\hspace{2", inf, "none", ""},
        {"\\kern 3pt", inf, "3pt", ""},
        {"\\kern 3 x", inf, "3pt", "error invalidSize at [0, 5): Illegal unit of measure (pt inserted) for \\kern"},
        {"\\kern x", inf, "none", "error invalidSize at [0, 5): Missing number, treated as zero for \\kern"},
    };
    for (const Case &c : cases) {
        ParseOptions o;
        o.maxSize = c.maxSize;
        Reader r(QString::fromUtf8(c.source), o);
        EXPECT_EQ(text(r.parser._sizeArg(r.command)), c.result) << c.source;
        EXPECT_EQ(s(r.diagnostics()), c.diagnostics) << c.source;
    }
}

TEST(ArgumentReaders, RegistersByNumberAreQuantities)
{
    struct Case {
        const char *source;
        const char *result;
        const char *diagnostics;
    };
    // A number before a dimension register multiplies it, so 1.5\dimen0 is 1.5 times 20pt, or
    // 30pt. A count register is a plain number and needs a unit: \count0 pt is 7pt, and without
    // the unit pt is inserted with an error. It can't serve as a unit either, so 2\count0 gives
    // 2pt and the 7 plays no part.
    const Case cases[] = {
        {"\\kern\\dimen0", "20pt", ""},
        {"\\kern1.5\\dimen0", "30pt", ""},
        {"\\kern-\\dimen0", "-20pt", ""},
        {"\\kern\\count0 pt", "7pt", ""},
        {"\\kern\\count0 x", "7pt", "error invalidSize at [0, 5): Illegal unit of measure (pt inserted) for \\kern"},
        {"\\kern2\\count0", "2pt", "error invalidSize at [0, 5): Illegal unit of measure (pt inserted) for \\kern"},
        {"\\hskip\\skip0", "4pt", ""},
        {"\\hspace{\\dimen0}", "20pt", ""},
        {"\\hspace{\\count0 pt}", "7pt", ""},
        {"\\kern\\dimexpr\\dimen0*2\\relax", "40pt", ""},
    };
    for (const Case &c : cases) {
        Reader r(QString::fromUtf8(c.source));
        // The values have to be in the table before _lengthArg runs, since the reader looks them
        // up as it scans.
        setRegister(r.parser.table, numberedRegister(QStringLiteral("\\dimen"), 0), TexLength::points(20));
        setRegister(r.parser.table, numberedRegister(QStringLiteral("\\count"), 0), qint64(7));
        setRegister(r.parser.table, numberedRegister(QStringLiteral("\\skip"), 0),
                    TexGlue(TexLength::points(4), 1, 1));
        const std::optional<TexGlue> g = r.parser._lengthArg(r.command, false, true);
        EXPECT_EQ(text(g ? std::optional<Dimension>(g->natural.toDimension()) : std::nullopt), c.result) << c.source;
        EXPECT_EQ(s(r.diagnostics()), c.diagnostics) << c.source;
    }
}

// Size arguments are read by the macro engine's scanner, so they take every
// number form TeX has and keep the unit a length was written in.
TEST(ArgumentReaders, SizesReadAsTexReadsThem)
{
    struct Case {
        const char *source;
        const char *result;
    };
    // A double quote starts a hexadecimal number, 1A being 26, and a single quote an octal one, 17
    // being 15. A point with no digits counts as 0. The register holds 2.5mm, and multiplying or
    // negating it keeps millimetres instead of going through points.
    const Case cases[] = {
        {"\\kern\"1Apt", "26pt"},
        {"\\kern'17pt", "15pt"},
        {"\\kern.pt", "0pt"},
        {"\\kern 3 true pt", "3pt"},
        {"\\kern\\dimen0", "2.5mm"},
        {"\\kern2\\dimen0", "5mm"},
        {"\\kern-\\dimen0", "-2.5mm"},
    };
    for (const Case &c : cases) {
        Reader r(QString::fromUtf8(c.source));
        setRegister(r.parser.table, numberedRegister(QStringLiteral("\\dimen"), 0), TexLength::of(LengthUnit::mm, 2.5));
        const std::optional<TexGlue> g = r.parser._lengthArg(r.command, false, true);
        EXPECT_EQ(text(g ? std::optional<Dimension>(g->natural.toDimension()) : std::nullopt), c.result) << c.source;
        EXPECT_EQ(s(r.diagnostics()), "") << c.source;
    }
    // "plus" without a number is one unit of the order that follows.
    Reader r(QStringLiteral("\\hskip 0pt plus fil"));
    const std::optional<TexGlue> g = r.parser._lengthArg(r.command, false, true);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->stretch, 1);
    EXPECT_EQ(g->stretchOrder, 1);
}

TEST(ArgumentReaders, GlueIsScanned)
{
    // The order tells finite glue from infinite: 1fil is amount 1 of order 1, while 2pt is amount
    // 2 in points of order 0.
    Reader r(QStringLiteral("\\hspace{1em plus 1fil minus 2pt}"));
    const std::optional<TexGlue> g = r.parser._lengthArg(r.command, false, true);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->natural.toDimension(), Dimension(1, LengthUnit::em));
    EXPECT_EQ(g->stretch, 1);
    EXPECT_EQ(g->stretchOrder, 1);
    EXPECT_EQ(g->shrink, 2);
    EXPECT_EQ(g->shrinkOrder, 0);
    EXPECT_EQ(r.diagnostics(), QString());
}

// Blanks around the number are allowed. Text that isn't a finite number gives nullopt without a
// diagnostic, and that includes 1e400, which is too large for a double. A finite number over the
// limit is clamped with its sign kept, and -1e5 is the one call here that reports anything.
TEST(ArgumentReaders, Factors)
{
    Reader r(QStringLiteral("\\scalebox"));
    EXPECT_EQ(r.parser._factor(QStringLiteral(" 2.5 "), r.command), 2.5);
    EXPECT_EQ(r.parser._factor(QStringLiteral("-1e2"), r.command), -100);
    EXPECT_EQ(r.parser._factor(QStringLiteral("abc"), r.command), std::nullopt);
    EXPECT_EQ(r.parser._factor(QStringLiteral("inf"), r.command), std::nullopt);
    EXPECT_EQ(r.parser._factor(QStringLiteral("1e400"), r.command), std::nullopt);
    EXPECT_EQ(r.parser._factor(QStringLiteral("-1e5"), r.command), -16383.99999);
    EXPECT_EQ(s(r.diagnostics()),
              "error dimensionTooLarge at [0, 9): Number too large for \\scalebox (the largest is 16383.99999)");
}

TEST(ArgumentReaders, Delimiters)
{
    struct Case {
        const char *source;
        Strict strict;
        const char *delimiter;
        const char *next;
        const char *diagnostics;
    };
    // A wrong delimiter is replaced by "." and left unread, so \foo is still the next token and
    // can be parsed as ordinary input. \fo at the very end counts as a name still being typed: it
    // is consumed and nothing is reported. < is turned into the angle bracket that \langle gives.
    const Case cases[] = {
        {"\\left( x", Strict::warn, "(", "x", ""},
        {"\\left< x", Strict::warn, "\u27E8", "x", ""},
        {"\\left. x", Strict::warn, ".", "x", ""},
        {"\\left\\langle x", Strict::warn, "\u27E8", "x", ""},
        {"\\left\\foo x", Strict::warn, ".", "\\foo", "error invalidDelimiter at [5, 9): Invalid delimiter '\\foo' after \\left"},
        {"\\left\\fo", Strict::warn, ".", "<EOF>", ""},
        {"\\left\\[", Strict::warn, "[", "<EOF>",
         "warning escapedBracket at [5, 7): \\[ is not a delimiter; read as ["},
        {"\\left", Strict::warn, ".", "<EOF>", ""},
    };
    for (const Case &c : cases) {
        ParseOptions o;
        o.strict = c.strict;
        Reader r(QString::fromUtf8(c.source), o);
        EXPECT_EQ(s(r.parser._delimiter(r.command)), c.delimiter) << c.source;
        // Spaces are passed over first, so that `next` is the token that follows and not the
        // blank.
        r.parser._skipSpaces();
        EXPECT_EQ(s(r.parser._peek().toString()), c.next) << c.source;
        EXPECT_EQ(s(r.diagnostics()), c.diagnostics) << c.source;
    }
}

TEST(ArgumentReaders, MathAndOptionalArguments)
{
    {
        // The closing brace belongs to an outer group, so it isn't consumed. The error node is
        // empty at 4, while the message marks the brace itself, [4, 5).
        Reader r(QStringLiteral("\\cmd}"));
        const NodePtr n = r.parser._mathArgument(r.command);
        EXPECT_EQ(s(n->dump()), "(error code=\"missingArgument\" raw=\"\")");
        EXPECT_EQ(n->span, SourceSpan(4, 4));
        EXPECT_EQ(s(r.diagnostics()), "error missingArgument at [4, 5): Expected an argument for \\cmd");
        EXPECT_TRUE(r.parser._peek().isChar(u'}'));
    }
    {
        ParseOptions o;
        o.partial = false;
        Reader r(QStringLiteral("\\cmd "), o);
        const NodePtr n = r.parser._mathArgument(r.command);
        EXPECT_EQ(s(n->dump()), "(incomplete)");
        EXPECT_EQ(s(r.diagnostics()), "error unexpectedEnd at [5, 5): Unexpected end of input: expected an argument for \\cmd");
    }
    {
        Reader r(QStringLiteral("\\cmd x"));
        EXPECT_EQ(s(r.parser._mathArgument(r.command)->dump()), "(sym text=\"x\" atom=\"ord\")");
    }
    {
        // The row's span takes in both brackets, from 5 to 8, although its nodes hold only a. The
        // second call finds b instead of a bracket and returns null.
        Reader r(QStringLiteral("\\cmd [a]b"));
        const RowPtr row = r.parser._optionalArgument();
        ASSERT_TRUE(row);
        EXPECT_EQ(s(row->dump()), "(row (sym text=\"a\" atom=\"ord\"))");
        EXPECT_EQ(row->span, SourceSpan(5, 8));
        EXPECT_FALSE(r.parser._optionalArgument());
    }
    {
        // Without the closing bracket the row is kept, marked incomplete and ended where the input
        // ends.
        Reader r(QStringLiteral("\\cmd [a"));
        const RowPtr row = r.parser._optionalArgument();
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->incomplete);
        EXPECT_EQ(row->span, SourceSpan(5, 7));
    }
    {
        Reader r(QStringLiteral("\\text x"));
        EXPECT_EQ(s(r.parser._textArgument(r.command)->dump()), "(text text=\"x\")");
        // The reader switches to text mode for its argument and must put math mode back.
        EXPECT_EQ(r.parser.mode, Mode::math);
    }
}

TEST(ArgumentReaders, RawArguments)
{
    {
        // The calls work through one source from left to right, so their order matters. Inner
        // braces stay in the string and only the outer pair is removed. The bracket form returns
        // an empty string when no bracket follows and leaves y for the next call. The last call
        // meets the closing brace at 16, which is no argument, and reports it.
        Reader r(QStringLiteral("\\cmd{a{b} c}[x]y}"));
        EXPECT_EQ(r.parser._rawStringArg(), QStringLiteral("a{b} c"));
        EXPECT_EQ(r.parser._rawStringArg(true), QStringLiteral("x"));
        EXPECT_EQ(r.parser._rawStringArg(true), QString());
        EXPECT_EQ(r.parser._rawStringArg(), QStringLiteral("y"));
        EXPECT_EQ(r.parser._rawStringArg(), QString());
        EXPECT_EQ(s(r.diagnostics()), "error missingArgument at [16, 17): Expected an argument");
    }
    {
        // rawCut tells that the input ended inside the argument; the text read so far is still
        // returned.
        Reader r(QStringLiteral("\\cmd{ab"));
        EXPECT_EQ(r.parser._rawStringArg(), QStringLiteral("ab"));
        EXPECT_TRUE(r.parser.rawCut);
    }
    {
        // The group's own braces aren't among the tokens, and \x is one token, hence two. A token
        // without braces is a group of its own. At the end of input the list is empty and rawCut
        // is set.
        Reader r(QStringLiteral("\\cmd{a\\x}b"));
        const TokenList tokens = r.parser._rawGroupTokens();
        ASSERT_EQ(tokens.size(), 2);
        EXPECT_EQ(tokens[1].text, QStringLiteral("\\x"));
        EXPECT_EQ(r.parser._rawGroupTokens().size(), 1);
        EXPECT_TRUE(r.parser._rawGroupTokens().isEmpty());
        EXPECT_TRUE(r.parser.rawCut);
    }
}

TEST(ArgumentReaders, Colours)
{
    {
        // The value is alpha, red, green, blue from the top byte down, with alpha full: rgb 1,0,0
        // gives FF FF 00 00.
        Reader r(QStringLiteral("\\color[rgb]{1,0,0}"));
        EXPECT_EQ(r.parser._colorArg(r.command), LatexColor{0xFFFF0000});
    }
    {
        Reader r(QStringLiteral("\\color{nonsense}"));
        EXPECT_EQ(r.parser._colorArg(r.command), std::nullopt);
        EXPECT_EQ(s(r.diagnostics()), "error invalidColor at [0, 6): Invalid colour 'nonsense'");
    }
    {
        // The name has no closing brace yet, so it isn't judged, unlike the complete but unknown
        // one above.
        Reader r(QStringLiteral("\\color{re"));
        EXPECT_EQ(r.parser._colorArg(r.command), std::nullopt);
        EXPECT_EQ(r.diagnostics(), QString());
    }
    {
        // A colour defined in the formula is read back from its macro.
        Reader r(QStringLiteral("\\color{mine}"));
        r.parser.table.set(QStringLiteral("\\color@mine"), TokenMacro::parse(QStringLiteral("#123456")));
        EXPECT_EQ(r.parser._colorArg(r.command), LatexColor{0xFF123456});
    }
}

TEST(ArgumentReaders, Numbering)
{
    // The first label and the first tag win. Each later one is reported at its own span and
    // dropped.
    Reader r(QStringLiteral("\\label"));
    r.parser._setLabel(QStringLiteral("a"), SourceSpan(0, 1));
    r.parser._setLabel(QStringLiteral("b"), SourceSpan(2, 3));
    auto tag = std::make_shared<TagNode>(SourceSpan(4, 5), std::make_shared<RowNode>(SourceSpan(4, 5), NodeList()),
                                         false, false);
    r.parser._setTag(tag);
    r.parser._setTag(std::make_shared<TagNode>(SourceSpan(6, 7), std::make_shared<RowNode>(SourceSpan(), NodeList()),
                                               false, false));
    EXPECT_EQ(s(r.diagnostics()), "error multipleLabel at [2, 3): Multiple \\label | error multipleTag at [6, 7): Multiple \\tag");
    // Taking the numbering also clears it, so the next line of a formula starts without a label or
    // tag.
    const Numbering n = r.parser._takeNumbering();
    EXPECT_EQ(n.label, QStringLiteral("a"));
    EXPECT_EQ(n.tag, tag);
    EXPECT_FALSE(r.parser.pendingTag);
    EXPECT_FALSE(r.parser.pendingLabel);
}

// Calls _parseRow without the handling parseLatex gives the root, so a & here ends the row instead
// of starting an alignment.
TEST(ParseRowStops, EachStopEndsItsRow)
{
    struct Case {
        const char *name;
        const char *source;
        Stops stops;
        const char *stop;
    };
    Stops brace, cell, right, bracket, endgroup, item, closeParen, closeBracket, dollar, at;
    brace.untilBrace = true;
    cell.untilCell = true;
    right.untilRight = true;
    bracket.untilBracket = true;
    endgroup.untilEndgroup = true;
    item.untilItem = true;
    closeParen.untilClose = QStringLiteral("\\)");
    closeBracket.untilClose = QStringLiteral("\\]");
    dollar.untilClose = QStringLiteral("$");
    at.untilChar = QStringLiteral("@");
    const Case cases[] = {
        {"brace", "a}b", brace, "}"},
        {"cell at &", "a&b", cell, "&"},
        {"cell at \\\\", "a\\\\b", cell, "\\\\"},
        {"cell at \\end", "a\\end{x}", cell, "\\end"},
        {"right", "a\\right)", right, "\\right"},
        {"middle", "a\\middle|", right, "\\middle"},
        {"bracket", "a]b", bracket, "]"},
        {"endgroup", "a\\endgroup", endgroup, "\\endgroup"},
        {"item", "a\\item b", item, "\\item"},
        {"item at \\end", "a\\end{x}", item, "\\end"},
        {"inline close", "a\\)", closeParen, "\\)"},
        {"display close", "a\\]", closeBracket, "\\]"},
        {"dollar", "a$", dollar, "$"},
        {"own character", "a@b", at, "@"},
        {"end of input", "a", Stops(), "<EOF>"},
    };
    for (const Case &c : cases) {
        LatexParser p(QString::fromUtf8(c.source), ParseOptions());
        const RowResult r = p._parseRow(c.stops);
        EXPECT_EQ(s(r.stop.toString()), c.stop) << c.name;
        // The stop token is returned apart from the row, so neither the dump nor the span includes
        // it.
        EXPECT_EQ(s(r.row->dump()), "(row (sym text=\"a\" atom=\"ord\"))") << c.name;
        EXPECT_EQ(r.row->span, SourceSpan(0, 1)) << c.name;
        // The stops given for the row must be off again when it returns, or they would end the
        // rows parsed after it.
        EXPECT_TRUE(p.stops.allOff()) << c.name;
    }
}
