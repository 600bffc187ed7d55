/*
 * Builds the table of physics notation: fenced quantities, vector calculus, operators, Dirac
 * notation, derivatives and matrices. Computed commands pair a signature string with a builder
 * that gets the parsed arguments by position and returns a list of text pieces and arguments as
 * output. The shared builders braces, fbraces, argParens and bk write the fences, while the
 * per-command functions pick a layout from the arguments that are present. Much of the output
 * names other commands of the same table, as "\mqty" does with "\bmqty", so these must be
 * registered together. physicsCommands assembles a fresh table; physics keeps one, built on first
 * use.
 */
#include "ivra_latex/src/macros/extensions/physics.h"

#include "ivra_latex/src/macros/macro_table.h"

#include <QHash>

namespace ivra::latex::extensions {

namespace {

// Four optional flags, one per size command, in the order bigSize reads them. They occupy four
// argument positions, so what follows in a signature moves up by four: after a leading "s" the
// star is 0, the sizes are 1 to 4 and the first real argument is 5.
const char *const kSignatureSizes = "t\\big t\\Big t\\bigg t\\Bigg";

QString sizesThen(const char *rest)
{
    return QString::fromLatin1(kSignatureSizes) + u' ' + QString::fromLatin1(rest);
}

// Gives a mixed list of strings and arguments a definite type, which a conditional expression
// needs, since a bare brace list cannot be one of its branches.
OutItems items(std::initializer_list<OutItem> list)
{
    return OutItems(list);
}

OutItems arg(const MacroArgument &argument)
{
    return {argument};
}

// The order as "^{" n "}", or nothing.
OutItems power(const std::optional<MacroArgument> &n)
{
    return grp(n, QStringLiteral("^{"), QStringLiteral("}"));
}

// Collects macros together with the order in which their names were first added. The two members
// must stay in step: each name in the map appears exactly once in the list.
class TableBuilder {
public:
    void add(const QString &name, MacroPtr macro)
    {
        // Adding a name again replaces its macro but keeps its first place in the list, so the
        // list never holds duplicates.
        if (!map_.contains(name)) names_ << name;
        map_.insert(name, std::move(macro));
    }
    void add(std::initializer_list<const char *> names, const MacroPtr &macro)
    {
        // All the aliases share one macro object, so "\qty" and "\quantity" cannot drift apart.
        for (const char *name : names) add(QString::fromLatin1(name), macro);
    }
    void token(std::initializer_list<const char *> names, const QString &body, std::optional<int> parameters = {})
    {
        add(names, tokens(body, parameters));
    }
    // Moves the map out, so the builder is spent afterwards and must not be added to or finished a
    // second time.
    PackageTable finish()
    {
        return {names_, std::make_shared<const MacroMap>(std::move(map_))};
    }

private:
    QStringList names_;
    MacroMap map_;
};

// ---------------------------------------------------------------- matrices

QString grid(int rows, int columns, const std::function<QString(int, int)> &cell)
{
    // Rows and columns count from 1, as cell expects. Separators go between cells and rows but not
    // at the ends: two by two with r==c as "1" gives "1&0\\0&1". The result has no environment
    // around it, so the user has to place it inside a matrix.
    QString result;
    for (int r = 1; r <= rows; ++r) {
        if (r > 1) result += QStringLiteral("\\\\");
        for (int c = 1; c <= columns; ++c) {
            if (c > 1) result += u'&';
            result += cell(r, c);
        }
    }
    return result;
}

// Tokens a grid of these cells lexes to, counted before it is built.
qint64 gridTokens(int rows, int columns, qint64 tokensPerCell)
{
    // Each cell is charged one extra token for the separator after it, and each row one more for
    // its break, which makes this an upper bound: two by two with one-token cells gives 4 * 2 + 2
    // = 10, while "1&0\\0&1" has 7. Widening rows first keeps the product out of int arithmetic.
    return qint64(rows) * columns * (tokensPerCell + 1) + rows;
}

qint64 tokenCount(const QString &text)
{
    return lexed(text)->size();
}

// The first argument present, in signature order, decides the fence: a brace group gives a bare
// matrix, then brackets, parentheses and bars give their fenced forms. The star matters only for
// parentheses, where it selects the "\lgroup" variant. The small flag swaps in the smallmatrix
// environment and the "\s..." commands, which physicsCommands defines.
MacroPtr matrixQuantity(bool small)
{
    const QString environment = small ? QStringLiteral("smallmatrix") : QStringLiteral("matrix");
    const QString bracket = small ? QStringLiteral("\\sbmqty") : QStringLiteral("\\bmqty");
    const QString paren = small ? QStringLiteral("\\spmqty") : QStringLiteral("\\pmqty");
    const QString bigParen = small ? QStringLiteral("\\sPmqty") : QStringLiteral("\\Pmqty");
    const QString bars = small ? QStringLiteral("\\svmqty") : QStringLiteral("\\vmqty");
    return xparse(QStringLiteral("s g o d() d||"), [=](const Args &a) {
        const auto b = a.get(1), k = a.get(2), p = a.get(3), v = a.get(4);
        OutItems result{QStringLiteral("\\mathord{")};
        if (b) {
            append(result, items({QStringLiteral("\\begin{") + environment + u'}', *b,
                                  QStringLiteral("\\end{") + environment + u'}'}));
            // The optional arguments have already been taken from the input, so those that did not
            // choose the fence are written back with their delimiters. "\mqty{a}(b)" therefore
            // keeps "(b)" as ordinary text after the matrix; without these lines it would vanish.
            append(result, grp(k, QStringLiteral("["), QStringLiteral("]")));
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
            append(result, grp(v, QStringLiteral("|"), QStringLiteral("|")));
        } else if (k) {
            append(result, items({bracket + u'{', *k, QStringLiteral("}")}));
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
            append(result, grp(v, QStringLiteral("|"), QStringLiteral("|")));
        } else if (p) {
            append(result, items({(a.flag(0) ? bigParen : paren) + u'{', *p, QStringLiteral("}")}));
            append(result, grp(v, QStringLiteral("|"), QStringLiteral("|")));
        } else if (v) {
            append(result, items({bars + u'{', *v, QStringLiteral("}")}));
        } else {
            result.push_back(QStringLiteral("()"));
        }
        result.push_back(QStringLiteral("}"));
        return result;
    });
}

MacroPtr identityMatrix()
{
    return xparse(QStringLiteral("m"), [](MacroExpander &e, const Token &command, const Args &a) {
        const int n = dimOf(a[0]);
        // The cost is checked before grid builds the string, so a large request is measured by
        // arithmetic alone. With dimOf capping n at 256, the highest figure here is 65536 * 2 +
        // 256 = 131328.
        requireTokenBudget(e, command, gridTokens(n, n, 1));
        return OutItems{grid(n, n, [](int r, int c) { return r == c ? QStringLiteral("1") : QStringLiteral("0"); })};
    });
}

MacroPtr zeroMatrix()
{
    return xparse(QStringLiteral("m g"), [](MacroExpander &e, const Token &command, const Args &a) {
        const int rows = dimOf(a[0]);
        // A missing second size means a square matrix, so "\zmat{3}" equals "\zmat{3}{3}".
        const int columns = a.has(1) ? dimOf(a[1]) : rows;
        requireTokenBudget(e, command, gridTokens(rows, columns, 1));
        return OutItems{grid(rows, columns, [](int, int) { return QStringLiteral("0"); })};
    });
}

MacroPtr xMatrix()
{
    return xparse(QStringLiteral("s m m m"), [](MacroExpander &e, const Token &command, const Args &a) {
        const QString entry = text(a[1]);
        const int rows = dimOf(a[2]);
        const int columns = dimOf(a[3]);
        const bool starred = a.flag(0);
        // A subscripted cell adds "_", "{", up to six digits and "}".
        requireTokenBudget(e, command, gridTokens(rows, columns, tokenCount(entry) + (starred ? 9 : 0)));
        return OutItems{grid(rows, columns, [&](int r, int c) {
            if (!starred) return entry;
            // An index is written only for a dimension larger than one, so a single row or column
            // gets one number. "\xmat*{a}{2}{2}" gives a_{11}, a_{12}, a_{21} and a_{22}, while
            // "\xmat*{a}{1}{3}" gives a_{1}, a_{2} and a_{3}. The two numbers are joined without a
            // separator.
            QString sub;
            if (rows > 1) sub += QString::number(r);
            if (columns > 1) sub += QString::number(c);
            return entry + QStringLiteral("_{") + sub + u'}';
        })};
    });
}

// Looks up the rows by number or by letter, with 1, 2 and 3 the same as x, y and z, and 0 the
// identity. Spaces around the index are ignored, and an index not in the table yields no rows. As
// with grid, the output needs a matrix around it.
MacroPtr pauliMatrix()
{
    return xparse(QStringLiteral("m"), [](const Args &a) {
        static const QHash<QString, QString> table = {
            {QStringLiteral("0"), QStringLiteral("1&0\\\\0&1")},  {QStringLiteral("1"), QStringLiteral("0&1\\\\1&0")},
            {QStringLiteral("x"), QStringLiteral("0&1\\\\1&0")},  {QStringLiteral("2"), QStringLiteral("0&-i\\\\i&0")},
            {QStringLiteral("y"), QStringLiteral("0&-i\\\\i&0")}, {QStringLiteral("3"), QStringLiteral("1&0\\\\0&-1")},
            {QStringLiteral("z"), QStringLiteral("1&0\\\\0&-1")},
        };
        return OutItems{table.value(text(a[0]).trimmed())};
    });
}

// Puts the comma-separated entries on one diagonal and the optional filler in every other cell.
// The number of entries sets the size of the square.
MacroPtr diagonal(bool anti)
{
    return xparse(QStringLiteral("O{} m"), [anti](MacroExpander &e, const Token &command, const Args &a) {
        const QString filler = text(a[0]);
        const QStringList entries = splitCommas(text(a[1]));
        // Unlike the other matrix commands, the size comes from the entry count and does not pass
        // through dimOf. The cap makes the cast to int fit and keeps n * n times a cell's tokens
        // within 64 bits, while still leaving a huge figure for the budget check.
        const int n = int(std::min<qsizetype>(entries.size(), 1 << 20));
        // A single entry is returned as it is, without the "\mqty" wrapper that larger sizes use.
        if (n == 1) return OutItems{entries.front()};
        qint64 longest = tokenCount(filler);
        // The 3 covers "\mqty", "{" and "}" around a diagonal entry. Charging every cell at the
        // longest one's cost keeps the estimate an upper bound.
        for (const QString &entry : entries) longest = std::max(longest, tokenCount(entry) + 3);
        requireTokenBudget(e, command, gridTokens(n, n, longest));
        return OutItems{grid(n, n, [&](int r, int c) {
            // The anti-diagonal runs from top right to bottom left: with n = 3 it is the cells
            // (1,3), (2,2) and (3,1). Entries are taken by row in both cases, so the first one is
            // always in the top row.
            const bool onDiagonal = anti ? r + c == n + 1 : r == c;
            // Wrapping an entry in "\mqty" keeps any "&" or "\\" inside it from splitting the
            // outer grid, so an entry can itself be a block of several rows.
            return onDiagonal ? QStringLiteral("\\mqty{") + entries[r - 1] + u'}' : filler;
        })};
    });
}

// ---------------------------------------------------------------- operators

OutItems opbracesItems(const QString &op, const Args &a)
{
    const auto b = a.get(0), k = a.get(1), p = a.get(2);
    OutItems result;
    if (b) {
        result = fbraces(false, std::nullopt, QStringLiteral("\\lbrace"), QStringLiteral("\\rbrace"), op, arg(*b));
        append(result, grp(k, QStringLiteral("["), QStringLiteral("]")));
        append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
    } else if (k) {
        result = fbraces(false, std::nullopt, QStringLiteral("\\lbrack"), QStringLiteral("\\rbrack"), op, arg(*k));
        append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
    } else if (p) {
        result = fbraces(false, std::nullopt, QStringLiteral("\\lparen"), QStringLiteral("\\rparen"), op, arg(*p));
    } else {
        result = {op};
    }
    return result;
}

// Here the bracket is a power and not a fence, but only when parentheses follow: "\sin[2](x)"
// gives the operator, "^{2}" and the fenced x. In "\sin[2]" there is nothing to apply the operator
// to, so "[2]" is put back as ordinary text.
OutItems trigItems(const QString &op, const Args &a)
{
    const auto n = a.get(0), p = a.get(1);
    OutItems result{op};
    if (p) {
        append(result, grp(n, QStringLiteral("^{"), QStringLiteral("}")));
        append(result, argParens(arg(*p)));
    } else {
        append(result, grp(n, QStringLiteral("["), QStringLiteral("]")));
    }
    return result;
}

MacroPtr opbraces(const QString &op)
{
    return xparse(QStringLiteral("g o d()"), [op](const Args &a) { return opbracesItems(op, a); });
}

MacroPtr trig(const QString &op)
{
    return xparse(QStringLiteral("o d()"), [op](const Args &a) { return trigItems(op, a); });
}

// "\opbraces" and "\trigbraces": the operator comes first, as an argument
// that does not count towards the output's span.
MacroPtr operatorFirst(const QString &signatureText, OutItems (*build)(const QString &, const Args &))
{
    const QStringList specifiers = signature(signatureText);
    return std::make_shared<FunctionMacro>([specifiers, build](MacroExpander &expander, const Token &command) {
        // The operator has to be read before readArgs, because it comes first in the input. The
        // end position starts at the command itself and is handed to readArgs alone, which is how
        // the operator stays out of the span.
        const MacroArgument op = expander.readArgument();
        qsizetype end = command.span.end;
        const Args args = readArgs(expander, specifiers, end);
        return out(command, end, build(text(op), args));
    });
}

// With a brace group the operator gets curly fences around it; without one it is just the
// operator.
MacroPtr realOrImaginary(const QString &op)
{
    return xparse(QStringLiteral("g"), [op](const Args &a) {
        if (const auto b = a.get(0)) {
            return fbraces(false, std::nullopt, QStringLiteral("\\lbrace"), QStringLiteral("\\rbrace"), op, arg(*b));
        }
        return OutItems{op};
    });
}

MacroPtr principalValue(const QString &symbol)
{
    return xparse(QStringLiteral("g"), [symbol](const Args &a) {
        OutItems result{symbol};
        append(result, grp(a.get(0), QStringLiteral("\\mathord{"), QStringLiteral("}")));
        return result;
    });
}

// One closing string serves both variants, so plain and starred must open the same number of
// braces: "\mathbf{" pairs with "}", and "\vec{\mathbf{" with "}}". A mismatch would unbalance
// everything after the command.
MacroPtr vector(const QString &plain, const QString &starred, const QString &close)
{
    return xparse(QStringLiteral("s m"), [=](const Args &a) {
        return OutItems{a.flag(0) ? starred : plain, a[1], close};
    });
}

// A brace group follows the operator directly, without a fence, while brackets and parentheses
// become growing fences. With withFbraces false these are plain "\left" and "\right", lacking the
// "\mathopen{}\mathclose" wrapper that fbraces adds to remove the space before them.
MacroPtr vectorOperator(const QString &op, bool withFbraces = true)
{
    return xparse(QStringLiteral("g o d()"), [=](const Args &a) {
        const auto b = a.get(0), k = a.get(1), p = a.get(2);
        OutItems result;
        if (b) {
            result = {op, *b};
            append(result, grp(k, QStringLiteral("["), QStringLiteral("]")));
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
        } else if (k) {
            result = withFbraces ? fbraces(false, std::nullopt, QStringLiteral("\\lbrack"), QStringLiteral("\\rbrack"),
                                           op, arg(*k))
                                 : items({op, QStringLiteral("\\left["), *k, QStringLiteral("\\right]")});
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
        } else if (p) {
            result = withFbraces ? fbraces(false, std::nullopt, QStringLiteral("\\lparen"), QStringLiteral("\\rparen"),
                                           op, arg(*p))
                                 : items({op, QStringLiteral("\\left("), *p, QStringLiteral("\\right)")});
        } else {
            result = {op};
        }
        return result;
    });
}

OutItems evaluatedItems(const Args &a)
{
    const bool starred = a.flag(0);
    // Writes the expression with an evaluation bar on its right. The "\vphantom{\int}" inside the
    // fence makes the bar at least as tall as an integral sign. When starred, "\smash" hides the
    // height of x from the fence, so the bar stays at that minimum, and the phantom in front gives
    // the line back its real height.
    auto bar = [starred](const QString &open, const MacroArgument &x) {
        OutItems result;
        if (starred) append(result, items({QStringLiteral("\\vphantom{"), x, QStringLiteral("}")}));
        result.push_back(QStringLiteral("\\left") + open);
        if (starred) append(result, items({QStringLiteral("\\smash{"), x, QStringLiteral("}")}));
        else result.push_back(x);
        result.push_back(QStringLiteral("\\vphantom{\\int}\\right\\rvert"));
        return result;
    };
    const auto b = a.get(1), k = a.get(2), p = a.get(3);
    OutItems result;
    if (b) {
        result = bar(QStringLiteral("."), *b);
        // The later arguments end in a bar and not in a matching bracket, because the signature
        // pairs "[" and "(" with "|". They must be put back in that same form.
        append(result, grp(k, QStringLiteral("["), QStringLiteral("|")));
        append(result, grp(p, QStringLiteral("("), QStringLiteral("|")));
    } else if (k) {
        result = bar(QStringLiteral("["), *k);
        append(result, grp(p, QStringLiteral("("), QStringLiteral("|")));
    } else if (p) {
        result = bar(QStringLiteral("("), *p);
    } else {
        result = {QStringLiteral("\\mathopen{}\\mathclose{\\left.\\vphantom{\\int}\\right\\rvert}")};
    }
    return result;
}

// Sets a word as text with a quad on both sides; the star drops the one in front. "\qif" gives
// "\quad\text{if}\quad" and "\qif*" gives "\text{if}\quad".
MacroPtr qword(const QString &word)
{
    return xparse(QStringLiteral("s"), [word](const Args &a) {
        const QString text = QStringLiteral("\\text{") + word + QStringLiteral("}\\quad");
        return OutItems{a.flag(0) ? text : QStringLiteral("\\quad") + text};
    });
}

// ---------------------------------------------------------------- Dirac notation and derivatives

MacroPtr bra()
{
    return xparse(QStringLiteral("s m t\\ket s g"), [](const Args &a) {
        const bool ket = a.flag(2);
        if (!ket) {
            // No "\ket" followed, yet the signature may already have taken a star and a brace
            // group that belong to the text after the bra. Both are written back after the fence,
            // in their original order.
            OutItems result = bk(a.flag(0), QStringLiteral("\\langle"), {arg(a[1])}, {}, QStringLiteral("\\rvert"));
            if (a.flag(3)) result.push_back(QStringLiteral("*"));
            if (const auto g = a.get(4)) result.push_back(*g);
            return result;
        }
        const auto group = a.get(4);
        // A star on either half smashes the joined bracket. A star after "\ket" counts only if a
        // group follows it; otherwise the second half is empty and the star goes back as text.
        const bool smash = a.flag(0) || (a.flag(3) && group);
        OutItems second = group ? arg(*group) : OutItems{};
        OutItems result = bk(smash, QStringLiteral("\\langle"), {arg(a[1]), second}, {QStringLiteral("\\vert")},
                             QStringLiteral("\\rangle"));
        if (a.flag(3) && !group) result.push_back(QStringLiteral("*"));
        return result;
    });
}

MacroPtr ket()
{
    return xparse(QStringLiteral("s m"), [](const Args &a) {
        return bk(a.flag(0), QStringLiteral("\\lvert"), {arg(a[1])}, {}, QStringLiteral("\\rangle"));
    });
}

MacroPtr product(const QString &open, const QString &middle, const QString &close)
{
    return xparse(QStringLiteral("s m g"), [=](const Args &a) {
        // With one argument both sides are the same, so "\braket{a}" reads as the product of a
        // with itself.
        const MacroArgument second = a.has(2) ? a[2] : a[1];
        return bk(a.flag(0), open, {arg(a[1]), arg(second)}, {middle}, close);
    });
}

// "\ev{A}" gives the operator in angle brackets, and "\ev{A}{s}" places it between two copies of
// the state s. In that second form the stars choose what sets the fence height: none uses the
// states alone, one smashes every part, and two let the fences grow with everything.
MacroPtr expectationValue()
{
    return xparse(QStringLiteral("s s m g"), [](const Args &a) {
        const MacroArgument &op = a[2];
        const auto state = a.get(3);
        if (!state) return bk(a.flag(0), QStringLiteral("\\langle"), {arg(op)}, {}, QStringLiteral("\\rangle"));
        const int stars = int(a.flag(0)) + int(a.flag(1));
        if (stars > 0) {
            return bk(stars == 1, QStringLiteral("\\langle"), {arg(*state), arg(op), arg(*state)},
                      {QStringLiteral("\\vert"), QStringLiteral("\\vert")}, QStringLiteral("\\rangle"));
        }
        // The operator is smashed inside the fence, so only the states stretch the brackets and
        // bars. The phantom in front still reserves the operator's height, which keeps it from
        // overlapping the lines around it.
        return items({QStringLiteral("\\vphantom{"), op, QStringLiteral("}\\left\\langle{"), *state,
                      QStringLiteral("}\\middle\\vert\\smash{"), op, QStringLiteral("}\\middle\\vert{"), *state,
                      QStringLiteral("}\\right\\rangle")});
    });
}

// The same layout and star rules as expectationValue, but with separate left and right states, all
// three arguments being required.
MacroPtr matrixElement()
{
    return xparse(QStringLiteral("s s m m m"), [](const Args &a) {
        const MacroArgument &left = a[2], &op = a[3], &right = a[4];
        const int stars = int(a.flag(0)) + int(a.flag(1));
        if (stars > 0) {
            return bk(stars == 1, QStringLiteral("\\langle"), {arg(left), arg(op), arg(right)},
                      {QStringLiteral("\\vert"), QStringLiteral("\\vert")}, QStringLiteral("\\rangle"));
        }
        return items({QStringLiteral("\\vphantom{"), op, QStringLiteral("}\\left\\langle{"), left,
                      QStringLiteral("}\\middle\\vert\\smash{"), op, QStringLiteral("}\\middle\\vert{"), right,
                      QStringLiteral("}\\right\\rangle")});
    });
}

// "\dd[3]{x}" gives the symbol d, "^{3}" and x inside "\mathinner", which sets it off from its
// neighbours with a thin space. Parentheses are used as the variable only without a brace group;
// after one they are put back as text. With neither, the symbol stands in plain braces and gets no
// inner spacing.
MacroPtr differential(const QString &d)
{
    return xparse(QStringLiteral("o g d()"), [d](const Args &a) {
        const auto n = a.get(0), x = a.get(1), p = a.get(2);
        OutItems result;
        if (x) {
            result = {QStringLiteral("\\mathinner{") + d};
            append(result, power(n));
            append(result, items({*x, QStringLiteral("}")}));
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
        } else if (p) {
            result = {QStringLiteral("\\mathinner{") + d};
            append(result, power(n));
            append(result, argParens(arg(*p)));
            result.push_back(QStringLiteral("}"));
        } else {
            result = {QStringLiteral("{") + d};
            append(result, power(n));
            result.push_back(QStringLiteral("}"));
        }
        return result;
    });
}

// The meaning of the required argument depends on whether a second group follows. "\dv[2]{f}{x}"
// puts "^{2}" after d above, then f, and after x below. "\dv[2]{x}(f)" has no function on top,
// takes x as the variable, and sets f in growing parentheses after the fraction. The star swaps
// "\frac" for "\flatfrac".
MacroPtr derivative(const QString &d)
{
    return xparse(QStringLiteral("s o m g d()"), [d](const Args &a) {
        const QString frac = a.flag(0) ? QStringLiteral("\\flatfrac") : QStringLiteral("\\frac");
        const auto n = a.get(1), x = a.get(3), p = a.get(4);
        const MacroArgument &f = a[2];
        OutItems result{frac + QStringLiteral("{") + d};
        append(result, power(n));
        if (x) {
            append(result, items({f, QStringLiteral("}{") + d, *x}));
            append(result, power(n));
            result.push_back(QStringLiteral("}"));
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
        } else {
            append(result, items({QStringLiteral("}{") + d, f}));
            append(result, power(n));
            result.push_back(QStringLiteral("}"));
            if (p) append(result, argParens(arg(*p)));
        }
        return result;
    });
}

// Follows derivative for one variable and adds a third group for a mixed derivative:
// "\pdv{f}{x}{y}" gives a second-order fraction with one partial each for x and y. The mixed form
// fixes the order at two and does not use the optional one.
MacroPtr partial()
{
    return xparse(QStringLiteral("s o m g g d()"), [](const Args &a) {
        const QString frac = a.flag(0) ? QStringLiteral("\\flatfrac") : QStringLiteral("\\frac");
        const auto n = a.get(1), x = a.get(3), y = a.get(4), p = a.get(5);
        const MacroArgument &f = a[2];
        OutItems result;
        if (x && y) {
            result = items({frac + QStringLiteral("{\\partial ^2"), f, QStringLiteral("}{\\partial "), *x,
                            QStringLiteral("\\partial "), *y, QStringLiteral("}")});
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
        } else if (x) {
            result = {frac + QStringLiteral("{\\partial ")};
            append(result, power(n));
            append(result, items({f, QStringLiteral("}{\\partial "), *x}));
            append(result, power(n));
            result.push_back(QStringLiteral("}"));
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
        } else {
            result = {frac + QStringLiteral("{\\partial ")};
            append(result, power(n));
            append(result, items({QStringLiteral("}{\\partial "), f}));
            append(result, power(n));
            result.push_back(QStringLiteral("}"));
            if (p) append(result, argParens(arg(*p)));
        }
        return result;
    });
}

QString operatorName(const QString &name)
{
    return QStringLiteral("\\operatorname{") + name + u'}';
}

} // namespace

// Returns the size command without its "l" or "r", which callers append for the opening and
// closing side. The position of the first flag is passed in because it varies: 0 in quantity, and
// 1 where a star comes first. If several flags are set, the smallest size wins.
std::optional<QString> bigSize(const Args &args, std::size_t first)
{
    static const char *const sizes[] = {"\\big", "\\Big", "\\bigg", "\\Bigg"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (args.flag(first + i)) return QString::fromLatin1(sizes[i]);
    }
    return std::nullopt;
}

// Fences a body in one of three ways. A star smashes the body so that the fence keeps its minimum
// size, then adds a phantom to restore the height; it overrides any size. Without a size "\left"
// and "\right" grow with the body. With "\big" and parentheses the result is "\bigl({x}\bigr)".
OutItems braces(bool star, const std::optional<QString> &size, const QString &open, const QString &close,
                const OutItems &body)
{
    OutItems result;
    if (star) {
        result.push_back(QStringLiteral("\\left") + open + QStringLiteral("\\smash{"));
        append(result, body);
        result.push_back(QStringLiteral("}\\right") + close + QStringLiteral("\\vphantom{"));
        // The body is written twice, once visibly and once in the phantom, so a starred command
        // expands its argument two times.
        append(result, body);
        result.push_back(QStringLiteral("}"));
    } else if (!size) {
        result.push_back(QStringLiteral("\\left") + open + u'{');
        append(result, body);
        result.push_back(QStringLiteral("}\\right") + close);
    } else {
        result.push_back(*size + u'l' + open + u'{');
        append(result, body);
        result.push_back(QStringLiteral("}") + *size + u'r' + close);
    }
    return result;
}

// Like braces, with an operator in front. After an operator TeX adds a thin space before a
// "\left...\right" group; the empty "\mathopen{}" and the "\mathclose" around the fence suppress
// it, so the bracket sits close to the operator as in a function call.
OutItems fbraces(bool smash, const std::optional<QString> &size, const QString &open, const QString &close,
                 const QString &op, const OutItems &body)
{
    OutItems result;
    if (smash) {
        result.push_back(op + QStringLiteral("\\mathopen{}\\mathclose{\\left") + open + QStringLiteral("\\smash{"));
        append(result, body);
        result.push_back(QStringLiteral("}\\right") + close + QStringLiteral("}\\vphantom{"));
        append(result, body);
        result.push_back(QStringLiteral("}"));
    } else if (!size) {
        result.push_back(op + QStringLiteral("\\mathopen{}\\mathclose{\\left") + open + u'{');
        append(result, body);
        result.push_back(QStringLiteral("}\\right") + close + u'}');
    } else {
        result.push_back(op + QStringLiteral("\\mathopen{}\\mathclose{") + *size + u'l' + open + u'{');
        append(result, body);
        result.push_back(QStringLiteral("}}") + *size + u'r' + close);
    }
    return result;
}

// The unstarred wrapper of fbraces with parentheses and no operator, for callers that have already
// written their own symbol and power.
OutItems argParens(const OutItems &body)
{
    OutItems result{QStringLiteral("\\mathopen{}\\mathclose{\\left(")};
    append(result, body);
    result.push_back(QStringLiteral("\\right)}"));
    return result;
}

// Positions follow from the signature: star 0, sizes 1 to 4, body 5. pairCommand has the same
// layout with a second body at 6.
MacroPtr bracesCommand(const QString &open, const QString &close)
{
    return xparse(QStringLiteral("s ") + sizesThen("m"), [=](const Args &a) {
        return braces(a.flag(0), bigSize(a, 1), open, close, arg(a[5]));
    });
}

MacroPtr pairCommand(const QString &open, const QString &close)
{
    return xparse(QStringLiteral("s ") + sizesThen("m m"), [=](const Args &a) {
        return braces(a.flag(0), bigSize(a, 1), open, close, items({a[5], QStringLiteral(","), a[6]}));
    });
}

// Picks the fence from the first argument present, and the size flags affect that fence alone.
// "\qty\big(x)|y|" therefore gives "\bigl({x}\bigr)" followed by plain "|y|". With no argument it
// writes an empty pair of parentheses. There is no star here, so the flags start at 0. The macro
// is built on the first call and shared by later ones.
MacroPtr quantity()
{
    static const MacroPtr macro = xparse(sizesThen("g o d() d||"), [](const Args &a) {
        const std::optional<QString> size = bigSize(a, 0);
        const auto b = a.get(4), k = a.get(5), p = a.get(6), v = a.get(7);
        OutItems result;
        if (b) {
            result = braces(false, size, QStringLiteral("\\lbrace"), QStringLiteral("\\rbrace"), arg(*b));
            append(result, grp(k, QStringLiteral("["), QStringLiteral("]")));
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
            append(result, grp(v, QStringLiteral("|"), QStringLiteral("|")));
        } else if (k) {
            result = braces(false, size, QStringLiteral("\\lbrack"), QStringLiteral("\\rbrack"), arg(*k));
            append(result, grp(p, QStringLiteral("("), QStringLiteral(")")));
            append(result, grp(v, QStringLiteral("|"), QStringLiteral("|")));
        } else if (p) {
            result = braces(false, size, QStringLiteral("("), QStringLiteral(")"), arg(*p));
            append(result, grp(v, QStringLiteral("|"), QStringLiteral("|")));
        } else if (v) {
            result = braces(false, size, QStringLiteral("\\lvert"), QStringLiteral("\\rvert"), arg(*v));
        } else {
            result = {QStringLiteral("()")};
        }
        return result;
    });
    return macro;
}

// Joins the parts in one fence, with a stretching middle delimiter between neighbours. middles
// needs one entry fewer than parts, and each is written without its "\middle". Parts a and b with
// "\vert" give "\left\langle{a}\middle\vert{b}\right\rangle". When smashing, a phantom of all the
// parts goes first, so the fence stays small while the line keeps its height.
OutItems bk(bool smash, const QString &open, const std::vector<OutItems> &parts, const QStringList &middles,
            const QString &close)
{
    OutItems result;
    if (smash) {
        result.push_back(QStringLiteral("\\vphantom{"));
        for (const OutItems &part : parts) append(result, part);
        result.push_back(QStringLiteral("}"));
    }
    result.push_back(QStringLiteral("\\left") + open);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result.push_back(QStringLiteral("\\middle") + middles.value(qsizetype(i - 1)));
        result.push_back(smash ? QStringLiteral("\\smash{") : QStringLiteral("{"));
        append(result, parts[i]);
        result.push_back(QStringLiteral("}"));
    }
    result.push_back(QStringLiteral("\\right") + close);
    return result;
}

// Reads an optional sign, then decimal digits or hexadecimal ones after "0x": "12" is 12, "-3" is
// -3 and "0x1F" is 31. Text that is empty, has a sign or prefix but no digits, or contains any
// other character counts as 1, so "12a" is 1 and not 12.
qint64 countOf(const MacroArgument &argument)
{
    const QString t = text(argument).trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == u'+' || t.at(i) == u'-')) {
        negative = t.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i + 1 < t.size() && t.at(i) == u'0' && (t.at(i + 1) == u'x' || t.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size()) return 1;
    qint64 value = 0;
    for (; i < t.size(); ++i) {
        // Requires ASCII digits because isDigit also accepts those of other scripts, for which
        // subtracting "0" would give a meaningless value.
        const int digit = t.at(i).isDigit() && t.at(i).unicode() < 128 ? t.at(i).unicode() - u'0'
                          : base == 16 && t.at(i).toLower() >= u'a' && t.at(i).toLower() <= u'f'
                              ? t.at(i).toLower().unicode() - u'a' + 10
                              : -1;
        if (digit < 0 || digit >= base) return 1;
        // Past any matrix size the exact value no longer matters.
        value = std::min<qint64>(value * base + digit, qint64(1) << 40);
    }
    return negative ? -value : value;
}

// Keeps a matrix dimension between 1 and 256, so zero and negative counts become 1. The bound also
// limits an index to three digits, which the subscript allowance in xMatrix relies on.
int dimOf(const MacroArgument &argument)
{
    return int(std::clamp<qint64>(countOf(argument), 1, 256));
}

PackageTable physicsCommands()
{
    TableBuilder t;
    const QString lbrace = QStringLiteral("\\lbrace"), rbrace = QStringLiteral("\\rbrace");
    const QString lbrack = QStringLiteral("\\lbrack"), rbrack = QStringLiteral("\\rbrack");
    t.token({"\\varE"}, QStringLiteral("\\mathcal{E}"));
    t.token({"\\ordersymbol"}, QStringLiteral("\\mathcal{O}"));
    t.add({"\\quantity", "\\qty"}, quantity());
    t.add({"\\pqty"}, bracesCommand(QStringLiteral("("), QStringLiteral(")")));
    t.add({"\\bqty"}, bracesCommand(lbrack, rbrack));
    t.add({"\\Bqty"}, bracesCommand(lbrace, rbrace));
    t.add({"\\vqty", "\\absolutevalue", "\\abs"}, bracesCommand(QStringLiteral("\\lvert"), QStringLiteral("\\rvert")));
    t.add({"\\norm"}, bracesCommand(QStringLiteral("\\lVert"), QStringLiteral("\\rVert")));
    // Uses fbraces and not braces, since the symbol in front acts as an operator and the
    // parenthesis should sit close to it.
    t.add({"\\order"}, xparse(QStringLiteral("s ") + sizesThen("m"), [](const Args &a) {
              return fbraces(a.flag(0), bigSize(a, 1), QStringLiteral("("), QStringLiteral(")"),
                             QStringLiteral("\\mathcal{O}"), arg(a[5]));
          }));
    // The user supplies the delimiters as the first two arguments, so the body is at 7 and not at
    // 5.
    t.add({"\\braces"}, xparse(QStringLiteral("s ") + sizesThen("m m m"), [](const Args &a) {
              return braces(a.flag(0), bigSize(a, 1), text(a[5]), text(a[6]), arg(a[7]));
          }));
    t.add({"\\evaluated", "\\eval"}, xparse(QStringLiteral("s g d[| d(|"), evaluatedItems));
    t.add({"\\poissonbracket", "\\pb"}, pairCommand(lbrace, rbrace));
    t.add({"\\commutator", "\\comm"}, pairCommand(lbrack, rbrack));
    t.add({"\\anticommutator", "\\acommutator", "\\acomm"}, pairCommand(lbrace, rbrace));
    t.add({"\\vectorbold", "\\vb"},
          vector(QStringLiteral("\\mathbf{"), QStringLiteral("\\boldsymbol{"), QStringLiteral("}")));
    t.add({"\\vectorarrow", "\\va"},
          vector(QStringLiteral("\\vec{\\mathbf{"), QStringLiteral("\\vec{\\boldsymbol{"), QStringLiteral("}}")));
    t.add({"\\vectorunit", "\\vu"},
          vector(QStringLiteral("\\mathbf{\\hat{"), QStringLiteral("\\boldsymbol{\\hat{"), QStringLiteral("}}")));
    t.token({"\\vnabla"}, QStringLiteral("\\boldsymbol{\\nabla}"));
    t.token({"\\dotproduct", "\\vdot"}, QStringLiteral("\\mathbin{\\boldsymbol{\\cdot}}"));
    t.token({"\\crossproduct", "\\cross", "\\cp"}, QStringLiteral("\\mathbin{\\boldsymbol{\\times}}"));
    t.add({"\\gradient", "\\grad"}, vectorOperator(QStringLiteral("\\boldsymbol{\\nabla}")));
    // "\div" is the divergence in this table; the division sign is available as "\divisionsymbol".
    // The operator text itself uses "\vdot", as the one for "\curl" uses "\cross", so both depend
    // on the entries above.
    t.add({"\\divergence", "\\div"}, vectorOperator(QStringLiteral("\\boldsymbol{\\nabla}\\vdot"), false));
    t.token({"\\divisionsymbol"}, QStringLiteral("\\mathbin{÷}"));
    t.add({"\\curl"}, vectorOperator(QStringLiteral("\\boldsymbol{\\nabla}\\cross"), false));
    t.add({"\\laplacian"}, vectorOperator(QStringLiteral("\\nabla^2")));
    t.token({"\\trace"}, operatorName(QStringLiteral("tr")));
    t.token({"\\Trace"}, operatorName(QStringLiteral("Tr")));
    t.token({"\\rank"}, operatorName(QStringLiteral("rank")));
    t.token({"\\erf"}, operatorName(QStringLiteral("erf")));
    t.token({"\\Residue"}, operatorName(QStringLiteral("Res")));
    t.add({"\\principalvalue", "\\pv"}, principalValue(QStringLiteral("\\mathcal{P}")));
    t.add({"\\PV"}, principalValue(QStringLiteral("\\mathrm{P.V.}")));
    t.token({"\\real"}, QStringLiteral("\\mathord{ℜ}"));
    t.token({"\\imaginary"}, QStringLiteral("\\mathord{ℑ}"));
    t.add({"\\Re"}, realOrImaginary(operatorName(QStringLiteral("Re"))));
    t.add({"\\Im"}, realOrImaginary(operatorName(QStringLiteral("Im"))));
    t.add({"\\opbraces"}, operatorFirst(QStringLiteral("g o d()"), opbracesItems));
    t.add({"\\trigbraces"}, operatorFirst(QStringLiteral("o d()"), trigItems));
    static const char *const functions[][2] = {
        {"\\sine", "sin"},         {"\\cosine", "cos"},         {"\\tangent", "tan"},        {"\\cosecant", "csc"},
        {"\\secant", "sec"},       {"\\cotangent", "cot"},      {"\\arcsine", "arcsin"},     {"\\arccosine", "arccos"},
        {"\\arctangent", "arctan"}, {"\\arccosecant", "arccsc"}, {"\\arcsecant", "arcsec"},   {"\\arccotangent", "arccot"},
        {"\\asine", "asin"},       {"\\acosine", "acos"},       {"\\atangent", "atan"},      {"\\acosecant", "acsc"},
        {"\\asecant", "asec"},     {"\\acotangent", "acot"},    {"\\hypsine", "sinh"},       {"\\hypcosine", "cosh"},
        {"\\hyptangent", "tanh"},  {"\\hypcosecant", "csch"},   {"\\hypsecant", "sech"},     {"\\hypcotangent", "coth"},
        {"\\exponential", "exp"},  {"\\logarithm", "log"},      {"\\naturallogarithm", "ln"},
    };
    // The long names are plain operators that take no arguments. The short names registered below
    // go through trig and also handle a power and parentheses.
    for (const auto &f : functions) t.token({f[0]}, operatorName(QString::fromLatin1(f[1])));
    t.token({"\\determinant"}, QStringLiteral("\\operatorname*{det}"));
    t.token({"\\Probability"}, QStringLiteral("\\operatorname*{Pr}"));
    static const char *const trigs[] = {"sin",  "cos",  "tan",  "csc",  "sec",  "cot",    "arcsin", "arccos", "arctan",
                                        "arccsc", "arcsec", "arccot", "asin", "acos", "atan", "acsc",   "asec",   "acot",
                                        "sinh", "cosh", "tanh", "csch", "sech", "coth",   "log",    "ln"};
    for (const char *name : trigs) t.add(u'\\' + QString::fromLatin1(name), trig(operatorName(QString::fromLatin1(name))));
    // These use opbraces, so a bracket after them is a fence: "\exp[x]" encloses x, while in the
    // trig group "[2]" before parentheses is a power.
    t.add({"\\exp"}, opbraces(operatorName(QStringLiteral("exp"))));
    t.add({"\\det"}, opbraces(QStringLiteral("\\operatorname*{det}")));
    t.add({"\\Pr"}, opbraces(QStringLiteral("\\operatorname*{Pr}")));
    t.add({"\\tr"}, opbraces(operatorName(QStringLiteral("tr"))));
    t.add({"\\Tr"}, opbraces(operatorName(QStringLiteral("Tr"))));
    t.add({"\\Res"}, opbraces(operatorName(QStringLiteral("Res"))));
    t.add({"\\qqtext", "\\qq"}, xparse(QStringLiteral("s m"), [](const Args &a) {
              OutItems result;
              if (!a.flag(0)) result.push_back(QStringLiteral("\\quad"));
              append(result, items({QStringLiteral("\\text{"), a[1], QStringLiteral("}\\quad")}));
              return result;
          }));
    t.token({"\\qcomma", "\\qc"}, QStringLiteral(",\\quad"));
    static const char *const words[] = {"if",  "then", "else", "otherwise", "unless", "given", "using",
                                        "assume", "since", "let", "for", "all", "even", "odd",
                                        "integer", "and", "or", "as", "in"};
    // The command name is the word with "\q" in front, so "if" gives "\qif". "\qcc" is added
    // separately because its text is not its name.
    for (const char *word : words) t.add(QStringLiteral("\\q") + QString::fromLatin1(word), qword(QString::fromLatin1(word)));
    t.add({"\\qcc"}, qword(QStringLiteral("c.c.")));
    t.token({"\\diffd"}, QStringLiteral("\\mathrm{d}"));
    t.add({"\\differential", "\\dd"}, differential(QStringLiteral("\\mathrm{d}")));
    t.add({"\\derivative", "\\dv"}, derivative(QStringLiteral("\\mathrm{d}")));
    t.add({"\\partialderivative", "\\pderivative", "\\pdv"}, partial());
    t.add({"\\variation", "\\var"}, differential(QStringLiteral("\\delta")));
    t.add({"\\functionalderivative", "\\fderivative", "\\fdv"}, derivative(QStringLiteral("\\delta")));
    t.token({"\\flatfrac"}, QStringLiteral("\\left.#1\\middle/#2\\right."), 2);
    t.add({"\\bra"}, bra());
    t.add({"\\ket"}, ket());
    t.add({"\\innerproduct", "\\braket", "\\ip"},
          product(QStringLiteral("\\langle"), QStringLiteral("\\vert"), QStringLiteral("\\rangle")));
    // bk puts "\middle" before this string, so the first "\rangle" carries none of its own. The
    // result is "\middle\rangle\!\middle\langle", two stretching delimiters standing as a single
    // separator.
    t.add({"\\outerproduct", "\\dyad", "\\op", "\\ketbra"},
          product(QStringLiteral("\\lvert"), QStringLiteral("\\rangle\\!\\middle\\langle"), QStringLiteral("\\rvert")));
    t.add({"\\expectationvalue", "\\expval", "\\ev"}, expectationValue());
    // Expands to "\expval" with 0 as the state, and so takes its layout from the unstarred
    // two-argument form of expectationValue.
    t.add({"\\vev"}, xparse(QStringLiteral("m"), [](const Args &a) {
              return items({QStringLiteral("\\expval{"), a[0], QStringLiteral("}{0}")});
          }));
    t.add({"\\matrixelement", "\\matrixel", "\\mel"}, matrixElement());
    t.add({"\\matrixquantity", "\\mqty"}, matrixQuantity(false));
    t.add({"\\smallmatrixquantity", "\\smqty"}, matrixQuantity(true));
    // The fenced forms that matrixQuantity writes by name. The small ones borrow "\pqty", "\bqty"
    // and "\vqty" for fences that fit the smaller matrix. Renaming any of these means changing the
    // strings there as well.
    t.token({"\\pmqty"}, QStringLiteral("\\begin{pmatrix}#1\\end{pmatrix}"), 1);
    t.token({"\\Pmqty"}, QStringLiteral("\\left\\lgroup\\begin{matrix}#1\\end{matrix}\\right\\rgroup"), 1);
    t.token({"\\bmqty"}, QStringLiteral("\\begin{bmatrix}#1\\end{bmatrix}"), 1);
    t.token({"\\vmqty"}, QStringLiteral("\\begin{vmatrix}#1\\end{vmatrix}"), 1);
    t.token({"\\matrixdeterminant", "\\mdet"}, QStringLiteral("\\vmqty{#1}"), 1);
    t.token({"\\spmqty"}, QStringLiteral("\\pqty{\\begin{smallmatrix}#1\\end{smallmatrix}}"), 1);
    t.token({"\\sPmqty"}, QStringLiteral("\\left\\lgroup\\begin{smallmatrix}#1\\end{smallmatrix}\\right\\rgroup"), 1);
    t.token({"\\sbmqty"}, QStringLiteral("\\bqty{\\begin{smallmatrix}#1\\end{smallmatrix}}"), 1);
    t.token({"\\svmqty"}, QStringLiteral("\\vqty{\\begin{smallmatrix}#1\\end{smallmatrix}}"), 1);
    t.token({"\\smallmatrixdeterminant", "\\smdet"}, QStringLiteral("\\svmqty{#1}"), 1);
    t.add({"\\identitymatrix", "\\imat"}, identityMatrix());
    t.add({"\\xmatrix", "\\xmat"}, xMatrix());
    t.add({"\\zeromatrix", "\\zmat"}, zeroMatrix());
    t.token({"\\paulixmatrix"}, QStringLiteral("0&1\\\\1&0"));
    t.token({"\\pauliymatrix"}, QStringLiteral("0&-i\\\\i&0"));
    t.token({"\\paulizmatrix"}, QStringLiteral("1&0\\\\0&-1"));
    t.add({"\\paulimatrix", "\\pmat"}, pauliMatrix());
    t.add({"\\diagonalmatrix", "\\dmat"}, diagonal(false));
    t.add({"\\antidiagonalmatrix", "\\admat"}, diagonal(true));
    // Made up of commands from this table, such as "\div", "\curl", "\pdv" and "\qc", so its
    // output follows any change to them.
    t.token({"\\homework"},
            QStringLiteral("\\div{\\vb{E}}=\\frac{\\rho}{\\epsilon_0} \\qc \\div{\\vb{B}}=0 \\qc "
                           "\\curl{\\vb{E}}=-\\pdv{\\vb{B}}{t}\\qc "
                           "\\curl{\\vb{B}}=\\mu_0\\vb{J}+\\frac{1}{c^2}\\pdv{\\vb{E}}{t}\\qc "
                           "H\\ket{\\Psi}=i\\hbar\\pdv{}{t}\\ket{\\Psi}, \\qq{all else follows.}"));
    return t.finish();
}

// The table is built on the first call, and the language guarantees that this happens once even if
// several threads arrive together. fixedMacros replaces the map before the table becomes visible,
// so callers never see the unprocessed one. Later calls return the same object, and the reference
// stays valid until static objects are destroyed.
const PackageTable &physics()
{
    static const PackageTable table = [] {
        PackageTable built = physicsCommands();
        built.map = MacroTable::fixedMacros(built.map);
        return built;
    }();
    return table;
}

} // namespace ivra::latex::extensions
