/*
 * Turns commands whose result depends on look-ahead, on the current mode or on the content of
 * their arguments into replacement tokens. A handler takes what it needs from the expander and
 * returns the tokens that stand in for the command; an empty list means that it leaves no output.
 * Most replacements are written as LaTeX source and tokenized with lexAt under the span of the
 * command, so the result refers back to what the user typed. Reads come before the choice of a
 * result, because an argument left unread would show up as ordinary input. Arguments cut off by
 * the end of the input yield nothing or an unclosed result, depending on the command.
 */
#include "ivra_latex/src/macros/routines.h"

#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/macros/tex_text.h"
#include "ivra_latex/src/symbols/symbols.h"

#include <cmath>

namespace ivra::latex {

namespace {

// The span is that of the command being replaced, so a generated brace still points into the
// source.
Token braceOpen(SourceSpan span)
{
    return Token::character(QStringLiteral("{"), span);
}

Token braceClose(SourceSpan span)
{
    return Token::character(QStringLiteral("}"), span);
}

// ------------------------------------------------------------------- \char

int digitIn(const QString &text, int radix)
{
    // Gives -1 unless the text is exactly one UTF-16 unit that is a digit below the radix. Both
    // letter cases count: "f" is 15, which radix 16 accepts and radix 8 or 10 refuses.
    if (text.size() != 1)
        return -1;
    const char16_t c = text.at(0).unicode();
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c - u'0';
    else if (c >= u'a' && c <= u'f')
        v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        v = c - u'A' + 10;
    return v < radix ? v : -1;
}

// A character token may carry several characters, so the whole text has to consist of digits.
// Empty text is refused first, since the loop would otherwise accept it.
bool isDigitsIn(const Token &t, int radix)
{
    if (t.kind != TokenKind::character || t.text.isEmpty())
        return false;
    for (const QChar c : t.text) {
        if (digitIn(QString(c), radix) < 0)
            return false;
    }
    return true;
}

// Accepts a backquoted character, an octal number after ', a hexadecimal number after " or a
// decimal number. Tokens are read raw, so a macro or register in place of the number isn't
// expanded.
TokenList charCommand(MacroExpander &e, const Token &c)
{
    e.skipRawSpaces();
    Token t = e.popRaw();
    int radix = 10;
    std::optional<qint64> code;
    if (t.isChar(u'`')) {
        const Token u = e.popRaw();
        if (u.isEof())
            return {};
        // A control symbol such as \% has the two-unit text "\%", whose second unit gives code 37.
        // Other text goes through UCS-4, so a character stored as a surrogate pair yields one
        // whole code point.
        if (u.text.startsWith(u'\\') && u.text.size() == 2)
            code = u.text.at(1).unicode();
        else
            code = u.text.toUcs4().value(0);
    } else {
        if (t.isChar(u'\'')) {
            radix = 8;
            t = e.popRaw();
        } else if (t.isChar(u'"')) {
            radix = 16;
            t = e.popRaw();
        }
        if (isDigitsIn(t, radix)) {
            QString digits = t.text;
            // Digits may arrive in one token or in several, so they are joined before conversion:
            // "41 becomes the string 41 in radix 16, which is 65, the letter A. One space after
            // the number belongs to it and is taken too.
            while (isDigitsIn(e.peekRaw(), radix))
                digits += e.popRaw().text;
            if (e.peekRaw().kind == TokenKind::space)
                e.popRaw();
            // A number too long for qint64 makes the conversion fail and leaves the code empty,
            // which ends in the error below unless the input is over.
            bool ok = false;
            const qint64 v = digits.toLongLong(&ok, radix);
            if (ok)
                code = v;
        } else if (!t.isEof()) {
            // What isn't a digit goes back, so it is still there after the error is reported.
            e.push(t);
        }
        // With nothing more to read the number may just not be typed yet, so this case ends
        // without an error.
        if (!code && e.peekRaw().isEof())
            return {};
    }
    // 0x10FFFF is the last Unicode code point, hence the exclusive bound.
    if (code && *code >= 0 && *code < 0x110000) {
        const char32_t cp = char32_t(*code);
        Token out = Token::character(QString::fromUcs4(&cp, 1), c.span);
        // The number scanner refuses marked characters, so the 5 made by \char`5 doesn't become a
        // digit of a number being read.
        out.noexpand = true;
        return {out};
    }
    e.report({QStringLiteral("invalidChar"), QStringLiteral("\\char needs a character code"), c.span, Severity::error});
    return {};
}

// ------------------------------------------------------------------- \dots

TokenList dots(MacroExpander &e, const Token &c)
{
    // Text mode has a single form of the dots, so the following token isn't examined.
    if (e.mode() == Mode::text)
        return lexAt(QStringLiteral("\\textellipsis"), c.span);
    e.skipRawSpaces();
    // The next token is only looked at and stays in the input. It is taken raw, so a user macro is
    // judged by its own name and not by what it expands to.
    const Token n = e.peekRaw();
    bool centred = false;
    if (n.isControl()) {
        static const QStringList integrals = {QStringLiteral("\\int"), QStringLiteral("\\iint"),
                                              QStringLiteral("\\iiint"), QStringLiteral("\\oint")};
        // The four integrals count as centred whatever atom type the symbol table gives them. A
        // command unknown to both the table and the list gets the low dots.
        if (const SymbolInfo *info = mathSymbols().find(n.text))
            centred = info->atom == AtomType::bin || info->atom == AtomType::rel || info->atom == AtomType::op;
        centred = centred || integrals.contains(n.text);
    } else if (n.kind == TokenKind::character) {
        // Characters are centred before binary operators and relations, so the dots in front of a
        // plus sign become \cdots.
        const AtomType a = atomForCharacter(n.text);
        centred = a == AtomType::bin || a == AtomType::rel;
    }
    return lexAt(centred ? QStringLiteral("\\cdots") : QStringLiteral("\\ldots"), c.span);
}

// --------------------------------------------------------- set brackets

TokenList braketSet(MacroExpander &e, const Token &c, const QString &prefix, const QString &separator,
                    const QString &suffix, bool everyBar)
{
    // Replaces bars at the outer level of the argument by the separator and puts the result
    // between prefix and suffix. The delimiters get a span stretched to the end of the argument,
    // while a separator keeps the place of its bar.
    const MacroArgument arg = e.readArgument();
    const SourceSpan s(c.span.start, std::max(c.span.end, arg.end));
    TokenList out = lexAt(prefix, s);
    // Bars inside braces belong to an inner group and stay as they are. With everyBar false the
    // first outer bar alone is replaced: in {x | {a|b} | c} the bar after x changes and the other
    // two remain.
    int depth = 0;
    bool replaced = false;
    for (const Token &t : arg.tokens) {
        if (t.isChar(u'{'))
            ++depth;
        else if (t.isChar(u'}'))
            --depth;
        if (t.isChar(u'|') && depth == 0 && (everyBar || !replaced)) {
            out += lexAt(separator, t.span);
            replaced = true;
        } else {
            out.append(t);
        }
    }
    // An argument without its closing brace leaves the set open, so no closing delimiter is added.
    if (!arg.unterminated)
        out += lexAt(suffix, s);
    return out;
}

// ------------------------------------------------------------------ fonts

TokenList fontsize(MacroExpander &e, const Token &c)
{
    // The second argument, the line spacing, is read just to remove it from the input.
    const MacroArgument size = e.readArgument();
    e.readArgument();
    if (e.atEnd())
        return {};
    bool ok = false;
    // A bare number counts as points. Other text is scanned as glue, of which the natural size is
    // used; if that fails too, 10 points are assumed.
    double points = argumentText(size.tokens).toDouble(&ok);
    if (!ok) {
        const std::optional<TexGlue> glue = TexScanner::scanTokens(
            e, size.tokens, c.span, [](TexScanner &s) { return s.scanGlue(); });
        points = glue ? glue->natural.pointValue() : 10;
    }
    static const std::pair<const char *, double> sizes[] = {
        {"\\tiny", 5},   {"\\scriptsize", 7}, {"\\footnotesize", 8}, {"\\small", 9},  {"\\normalsize", 10},
        {"\\large", 12}, {"\\Large", 14.4},   {"\\LARGE", 17.28},    {"\\huge", 20.74}, {"\\Huge", 24.88},
    };
    // Picks the size command nearest to the request. The search starts from \normalsize and needs
    // a strictly smaller distance to switch, so a tie keeps the earlier choice: 11 is 1 away from
    // both 10 and 12 and stays \normalsize, while 13 gives \large.
    const char *choice = "\\normalsize";
    double best = std::fabs(points - 10);
    for (const auto &[name, pt] : sizes) {
        if (std::fabs(points - pt) < best) {
            best = std::fabs(points - pt);
            choice = name;
        }
    }
    return lexAt(QLatin1String(choice), c.span);
}

// Matches the family code exactly. The empty result for an unknown code tells fontStep to emit
// nothing.
QString fontFamily(const QString &text)
{
    static const QStringList rm = {"cmr", "lmr", "ptm", "txr", "pxr"};
    static const QStringList sf = {"cmss", "lmss", "phv"};
    static const QStringList tt = {"cmtt", "lmtt", "pcr"};
    if (rm.contains(text))
        return QStringLiteral("\\rmfamily");
    if (sf.contains(text))
        return QStringLiteral("\\sffamily");
    if (tt.contains(text))
        return QStringLiteral("\\ttfamily");
    return {};
}

// Different bold weights fall together into one command; an unknown series gives an empty string.
QString fontSeries(const QString &text)
{
    static const QStringList bold = {"b", "bx", "sb", "eb", "ub"};
    if (bold.contains(text))
        return QStringLiteral("\\bfseries");
    if (text == u"m" || text == u"n")
        return QStringLiteral("\\mdseries");
    return {};
}

// Both "n" and "up" select the upright shape, and an unknown shape gives an empty string.
QString fontShape(const QString &text)
{
    if (text == u"it")
        return QStringLiteral("\\itshape");
    if (text == u"sl")
        return QStringLiteral("\\slshape");
    if (text == u"sc")
        return QStringLiteral("\\scshape");
    if (text == u"n" || text == u"up")
        return QStringLiteral("\\upshape");
    return {};
}

// Reads one argument and lets the given function translate it. A value that it doesn't know yields
// no tokens, so the current font stays in force.
TokenList fontStep(MacroExpander &e, const Token &c, QString (*map)(const QString &))
{
    const QString text = argumentText(e.readArgument().tokens);
    if (e.atEnd())
        return {};
    const QString command = map(text);
    return command.isEmpty() ? TokenList() : lexAt(command, c.span);
}

// ------------------------------------------------------------------ boxes

bool mentionsBoxDimension(const TokenList &tokens)
{
    // The list is flat, so names inside braces are found as well. Macros aren't expanded here: one
    // that would produce \width goes unnoticed.
    for (const Token &t : tokens) {
        if (t.isControl() && (t.text == u"\\width" || t.text == u"\\height" || t.text == u"\\depth" ||
                              t.text == u"\\totalheight"))
            return true;
    }
    return false;
}

// Expresses the box through simpler commands inside boxCommand, combining a zero-width overlap
// with explicit space of the requested width. The position argument is looked for only after a
// width.
TokenList makebox(MacroExpander &e, const Token &c, const QString &boxCommand)
{
    const std::optional<MacroArgument> width = e.readOptionalArgument();
    std::optional<MacroArgument> position;
    if (width)
        position = e.readOptionalArgument();
    const MacroArgument content = e.readArgument();
    // An optional argument that lacks its closing bracket gives no usable width or position, so
    // nothing is output.
    if ((width && width->unterminated) || (position && position->unterminated))
        return {};
    const SourceSpan s = c.span;
    // This first version is the box at its natural size, used for both early returns below.
    // Unterminated content also leaves the box's brace open.
    TokenList out = lexAt(boxCommand, s);
    out << braceOpen(s);
    out += content.tokens;
    if (content.unterminated)
        return out;
    // A width given in terms of the content's own size isn't worked out here: it is dropped
    // together with the position, and the box keeps its natural width.
    if (!width || width->tokens.isEmpty() || mentionsBoxDimension(width->tokens)) {
        out << braceClose(s);
        return out;
    }
    out = lexAt(boxCommand, s);
    out << braceOpen(s);
    const QString p = position ? argumentText(position->tokens) : QStringLiteral("c");
    const TokenList &w = width->tokens;
    auto group = [&](const TokenList &inner) {
        TokenList g{braceOpen(s)};
        g += inner;
        g << braceClose(s);
        return g;
    };
    // \rlap takes no width and lets the content run to the right, so the space after it makes up
    // the whole box and the content starts at its left edge.
    if (p == u"l") {
        out += lexAt(QStringLiteral("\\rlap"), s) + group(content.tokens) + lexAt(QStringLiteral("\\hspace"), s) +
               group(w);
    } else if (p == u"r") {
        // The mirror image: the space comes first and the content reaches back from its right
        // edge.
        out += lexAt(QStringLiteral("\\hspace"), s) + group(w) + lexAt(QStringLiteral("\\llap"), s) +
               group(content.tokens);
    } else {
        // Any other position is treated as centred. Putting 0.5 before \dimexpr makes the
        // expression the unit of a coefficient, so a width of 40pt gives 20pt on either side of
        // the zero-width content, and \relax ends the expression.
        const TokenList half = lexAt(QStringLiteral("0.5\\dimexpr"), s) + w + lexAt(QStringLiteral("\\relax"), s);
        out += lexAt(QStringLiteral("\\hspace"), s) + group(half) + lexAt(QStringLiteral("\\clap"), s) +
               group(content.tokens) + lexAt(QStringLiteral("\\hspace"), s) + group(half);
    }
    out << braceClose(s);
    return out;
}

// Rewrites the box as a minipage environment with the same position and width.
TokenList parbox(MacroExpander &e, const Token &c)
{
    const std::optional<MacroArgument> position = e.readOptionalArgument();
    // The height and inner position can follow only a first optional argument. They are consumed
    // and have no effect.
    if (position) {
        e.readOptionalArgument();
        e.readOptionalArgument();
    }
    const MacroArgument width = e.readArgument();
    const MacroArgument text = e.readArgument();
    if (width.unterminated)
        return {};
    const SourceSpan s = c.span;
    TokenList out = lexAt(QStringLiteral("\\begin{minipage}"), s);
    if (position) {
        out << Token::character(QStringLiteral("["), s);
        out += position->tokens;
        out << Token::character(QStringLiteral("]"), s);
    }
    out << braceOpen(s);
    out += width.tokens;
    out << braceClose(s);
    out += text.tokens;
    // The environment is closed even if the text argument was cut off; an unterminated width is
    // the one case that gives up above.
    out += lexAt(QStringLiteral("\\end{minipage}"), s);
    return out;
}

} // namespace

// Registers the handlers under their command names. Small ones are written in place, and the
// commands that differ in a few strings share a function above.
void addRoutineMacros(MacroMap &map)
{
    auto add = [&](const char *name, FunctionMacro::Function f) {
        map.insert(QLatin1String(name), std::make_shared<FunctionMacro>(std::move(f)));
    };
    map.insert(QStringLiteral("\\show"), commandMacro([](MacroExpander &e, const Token &) {
        e.skipRawSpaces();
        // The token to be shown is removed unexpanded and nothing is displayed.
        if (!e.peekRaw().isEof())
            e.popRaw();
        return TokenList();
    }));
    for (const char *name : {"\\message", "\\errmessage"}) {
        map.insert(QLatin1String(name), commandMacro([](MacroExpander &e, const Token &) {
                       e.readArgument();
                       return TokenList();
                   }));
    }
    add("\\expandafter", [](MacroExpander &e, const Token &) {
        // The first token has to be out of the way while expandOnce works on the one behind it. It
        // then goes back in front, so for \a\b the input becomes \a followed by the one-step
        // expansion of \b.
        const Token t = e.popRaw();
        e.expandOnce();
        if (!t.isEof())
            e.push(t);
        return TokenList();
    });
    add("\\noexpand", [](MacroExpander &e, const Token &) {
        const Token t = e.popRaw();
        if (t.isEof())
            return TokenList();
        // The mark is set on expandable tokens alone; others pass through unchanged.
        return TokenList{e.isExpandable(t) ? t.asNoexpand() : t};
    });
    add("\\@ifstar", [](MacroExpander &e, const Token &) {
        // Both branches are read before the star is looked for, because it comes after them in the
        // input. A star is consumed, and spaces before it are lost whichever branch is chosen.
        const TokenList yes = e.readArgument().tokens;
        const TokenList no = e.readArgument().tokens;
        e.skipRawSpaces();
        if (e.peekRaw().isChar(u'*')) {
            e.popRaw();
            return yes;
        }
        return no;
    });
    add("\\@ifnextchar", [](MacroExpander &e, const Token &) {
        const TokenList c = e.readArgument().tokens;
        const TokenList yes = e.readArgument().tokens;
        const TokenList no = e.readArgument().tokens;
        e.skipRawSpaces();
        const Token n = e.peekRaw();
        // Kind and text must both agree, and the token stays in the input for the chosen branch. A
        // test argument that is empty or longer than one token selects the second branch.
        return c.size() == 1 && c.front().kind == n.kind && c.front().text == n.text ? yes : no;
    });
    add("\\TextOrMath", [](MacroExpander &e, const Token &) {
        // Both arguments are taken before the mode decides, so the unused one doesn't remain in
        // the input.
        const TokenList text = e.readArgument().tokens;
        const TokenList math = e.readArgument().tokens;
        return e.mode() == Mode::text ? text : math;
    });
    add("\\providecolor", [](MacroExpander &e, const Token &) {
        for (int i = 0; i < 3; ++i)
            e.readArgument();
        return TokenList();
    });
    add("\\openup", [](MacroExpander &e, const Token &) {
        if (std::optional<TexLength> d = TexScanner(e).scanDimen()) {
            const RegisterRef jot = *registerOf(e.macros(), QStringLiteral("\\jot"));
            // The amount is added to the current value, so repeated calls accumulate: from 3pt,
            // \openup 2pt gives 5pt and a second one 7pt. The assignment is local to the TeX
            // group.
            setRegister(e.macros(), jot, asLength(registerValue(e.macros(), jot)) + *d);
        }
        return TokenList();
    });
    add("\\char", charCommand);
    add("\\dots", dots);
    // Differs from the two set commands in replacing every outer bar, as a bracket may have
    // several parts.
    add("\\Braket", [](MacroExpander &e, const Token &c) {
        return braketSet(e, c, QStringLiteral("\\left\\langle "), QStringLiteral("\\,\\middle\\vert\\,"),
                         QStringLiteral("\\right\\rangle "), true);
    });
    add("\\set", [](MacroExpander &e, const Token &c) {
        return braketSet(e, c, QStringLiteral("\\{\\,"), QStringLiteral("\\mid "), QStringLiteral("\\,\\}"), false);
    });
    add("\\Set", [](MacroExpander &e, const Token &c) {
        return braketSet(e, c, QStringLiteral("\\left\\{\\:"), QStringLiteral("\\;\\middle\\vert\\;"),
                         QStringLiteral("\\:\\right\\}"), false);
    });
    add("\\xspace", [](MacroExpander &e, const Token &c) {
        if (e.mode() == Mode::math)
            return TokenList();
        // A space is added unless the input ends or the next token is a space, one of the listed
        // characters or one of the listed commands. The token is only looked at: a comma therefore
        // follows directly, while a letter gets a space before it.
        const Token n = e.peekRaw();
        static const QString stops = QStringLiteral(",.'/?;:!~-){}$\"");
        static const QStringList commands = {QStringLiteral("\\ "), QStringLiteral("\\/"), QStringLiteral("\\\\"),
                                             QStringLiteral("\\space"), QStringLiteral("\\footnote")};
        if (n.isEof() || n.kind == TokenKind::space)
            return TokenList();
        if (n.kind == TokenKind::character && n.text.size() == 1 && stops.contains(n.text.at(0)))
            return TokenList();
        if (n.isControl() && commands.contains(n.text))
            return TokenList();
        return TokenList{Token::space(c.span)};
    });
    add("\\fontsize", fontsize);
    add("\\fontfamily", [](MacroExpander &e, const Token &c) { return fontStep(e, c, fontFamily); });
    add("\\fontseries", [](MacroExpander &e, const Token &c) { return fontStep(e, c, fontSeries); });
    add("\\fontshape", [](MacroExpander &e, const Token &c) { return fontStep(e, c, fontShape); });
    add("\\usefont", [](MacroExpander &e, const Token &c) {
        // The encoding is discarded. The three steps then each read one argument, so their order
        // must follow that of the arguments; an unknown shape still leaves the family and series
        // commands in the result.
        e.readArgument();
        TokenList out = fontStep(e, c, fontFamily);
        out += fontStep(e, c, fontSeries);
        out += fontStep(e, c, fontShape);
        return out;
    });
    add("\\mathversion", [](MacroExpander &e, const Token &c) {
        const QString name = argumentText(e.readArgument().tokens);
        if (e.atEnd())
            return TokenList();
        // Names other than "bold" select the normal math weight.
        return lexAt(name == u"bold" ? QStringLiteral("\\boldmath") : QStringLiteral("\\unboldmath"), c.span);
    });
    add("\\makebox", [](MacroExpander &e, const Token &c) { return makebox(e, c, QStringLiteral("\\mbox")); });
    add("\\framebox", [](MacroExpander &e, const Token &c) { return makebox(e, c, QStringLiteral("\\fbox")); });
    add("\\parbox", parbox);
}

} // namespace ivra::latex
