/*
 * Builds, at the first call of packageMacros, the fixed table that maps package commands to
 * macros. Many entries are plain text with numbered parameters that rewrites a command into
 * others; the rest come from functions that compute their output from parsed arguments or read the
 * expander themselves. Their output is LaTeX again, so an entry may lean on commands defined
 * elsewhere in the table. Builder gathers names and macros in order and gives both up in finish,
 * and the finished table is then shared by reference.
 */
#include "ivra_latex/src/macros/extensions/packages.h"

#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/macros/extensions/commath.h"
#include "ivra_latex/src/macros/extensions/diffcoeff.h"
#include "ivra_latex/src/macros/extensions/environments.h"
#include "ivra_latex/src/macros/extensions/more_packages.h"
#include "ivra_latex/src/macros/macro_table.h"
#include "ivra_latex/src/macros/tex_length.h"
#include "ivra_latex/src/parser/parser.h"

#include <QLocale>

#include <cmath>

namespace ivra::latex::extensions {

namespace {

// A number with exactly two decimals.
QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

// The shortest decimal that reads back as the value, always with a point.
QString pointed(double value)
{
    // An exponent is no part of a TeX length, so 0.00001, which first comes out as 1e-05, is
    // written again in fixed form. A whole number such as 5 becomes 5.0.
    QString t = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (t.contains(u'e')) t = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!t.contains(u'.')) t += QStringLiteral(".0");
    return t;
}

class Builder {
public:
    void add(const QString &name, MacroPtr macro)
    {
        // A name added again keeps its first place in the list and appears there once, while its
        // macro is replaced.
        if (!map_.contains(name)) names_ << name;
        map_.insert(name, std::move(macro));
    }
    void add(std::initializer_list<const char *> names, const MacroPtr &macro)
    {
        for (const char *name : names) add(QString::fromLatin1(name), macro);
    }
    void token(std::initializer_list<const char *> names, const QString &body, int parameters = 0)
    {
        add(names, tokens(body, parameters));
    }
    void token(const QString &name, const QString &body, int parameters = 0)
    {
        add(name, tokens(body, parameters));
    }
    PackageTable finish()
    {
        // The map is moved out, so the builder must not be used after this call.
        return {names_, MacroTable::fixedMacros(std::make_shared<const MacroMap>(std::move(map_)))};
    }

private:
    QStringList names_;
    MacroMap map_;
};

} // namespace

// A \rule of zero width takes part in the line height without being seen. Its last size counts
// from the lowered bottom, so it is height plus depth: no option gives 1.04 and 0.56, hence
// \rule[-0.56em]{0pt}{1.60em}. [t] leaves the depth at 0.36 and [b] the height at 0.84, each with
// a total of 1.40em.
MacroPtr bigStrut()
{
    return xparse(QStringLiteral("o"), [](const Args &a) {
        const QString position = a.has(0) ? trimmedText(a[0]) : QString();
        const double height = 0.84 + (position == u"b" ? 0.0 : 0.2);
        const double depth = 0.36 + (position == u"t" ? 0.0 : 0.2);
        return OutItems{QStringLiteral("\\rule[-") + twoDecimals(depth) + QStringLiteral("em]{0pt}{") +
                        twoDecimals(height + depth) + QStringLiteral("em}")};
    });
}

MacroPtr arrowBetweenLines()
{
    return xparse(QStringLiteral("s o"), [](const Args &a) {
        if (a.has(1)) return OutItems{a[1]};
        return OutItems{QStringLiteral("\\Updownarrow")};
    });
}

// A box cannot span the alignment mark of the rows around it. So the whole box is drawn with zero
// width, and phantoms on both sides of the mark take up its room: a&=b gives
// \mathrlap{\boxed{a=b}}\hphantom{\boxed{a}}\mkern-6.12mu&\hphantom{{}=b}\mkern6.12mu.
MacroPtr aboxed()
{
    return xparse(QStringLiteral("m"), [](const Args &a) {
        const MacroArgument &body = a[0];
        int depth = 0;
        qsizetype split = -1;
        // Only the first mark outside braces splits; one inside a group belongs to that group, and
        // later ones stay in the right part.
        for (qsizetype i = 0; i < body.tokens.size() && split < 0; ++i) {
            const Token &t = body.tokens[i];
            if (t.isChar(u'{')) ++depth;
            else if (t.isChar(u'}')) --depth;
            else if (depth == 0 && t.isChar(u'&')) split = i;
        }
        if (split < 0) return OutItems{QStringLiteral("\\boxed{"), body, QStringLiteral("}")};
        const TokenList left = body.tokens.mid(0, split), right = body.tokens.mid(split + 1);
        // The phantom of the boxed left part includes padding on its right, where the drawn box
        // has none. So 6.12mu (0.34em, at 18mu to the em) is taken off before the mark and given
        // back after the right part. The {} lets a leading relation keep its space.
        return OutItems{QStringLiteral("\\mathrlap{\\boxed{"), left, right, QStringLiteral("}}\\hphantom{\\boxed{"), left,
                        QStringLiteral("}}\\mkern-6.12mu&\\hphantom{{}"), right, QStringLiteral("}\\mkern6.12mu")};
    });
}

MacroPtr xmathStrut()
{
    return xparse(QStringLiteral("o m"), [](const Args &) { return OutItems{QStringLiteral("\\mathstrut")}; });
}

MacroPtr moveEqLeft()
{
    // The kern before the mark widens the left column, and its negative twin after the mark pulls
    // the line back over that room, so the text starts left of the alignment point. [3] gives
    // \kern3em&\kern-3em.
    return xparse(QStringLiteral("o"), [](const Args &a) {
        const QString n = a.has(0) ? trimmedText(a[0]) : QStringLiteral("2");
        return OutItems{QStringLiteral("\\kern") + n + QStringLiteral("em&\\kern-") + n + QStringLiteral("em")};
    });
}

MacroPtr mathMakeBox()
{
    return xparse(QStringLiteral("o o m"), [](MacroExpander &e, const Token &command, const Args &a) {
        const MacroArgument &content = a[2];
        // Without a width, or with one that cannot be read, the content comes out unboxed and the
        // position is ignored.
        std::optional<Dimension> width = a.has(0) ? parseDimension(trimmedText(a[0])) : std::nullopt;
        if (!width) return OutItems{content};
        // A width beyond \maxdimen is reported and cut to it before it is
        // halved: each half cut alone would give a box twice \maxdimen wide.
        constexpr double kMaxPoints = 16383.99999;
        // The absolute value is compared, while the cut scales the signed one, so a negative width
        // keeps its sign and its unit: 20000pt is multiplied by 16383.99999/20000.
        const double points = std::fabs(TexLength::fromDimension(*width).pointValue());
        if (points > kMaxPoints) {
            e.report({QStringLiteral("dimensionTooLarge"),
                      QStringLiteral("Dimension too large for %1 (the largest is \\maxdimen, 16383.99999pt)")
                          .arg(command.text),
                      command.span, Severity::error});
            width = Dimension(width->value * (kMaxPoints / points), width->unit);
        }
        // A position other than l or r, not just c, falls through to the centred form.
        const QString position = a.has(1) ? trimmedText(a[1]) : QStringLiteral("c");
        // In all three forms the content has zero width and \hspace alone makes up the box, so
        // wide content sticks out instead of stretching it. Here it starts at the left edge and
        // runs right.
        if (position == u"l") {
            return OutItems{QStringLiteral("\\mathrlap{"), content, QStringLiteral("}\\hspace{") + width->toString() + u'}'};
        }
        if (position == u"r") {
            return OutItems{QStringLiteral("\\hspace{") + width->toString() + QStringLiteral("}\\mathllap{"), content,
                            QStringLiteral("}")};
        }
        // A width of 3em puts 1.5em on each side of the content's centre.
        const QString half = pointed(width->value / 2) + unitName(width->unit);
        return OutItems{QStringLiteral("\\hspace{") + half + QStringLiteral("}\\mathclap{"), content,
                        QStringLiteral("}\\hspace{") + half + u'}'};
    });
}

// Gives each ^ and _ an empty base of its own, so that scripts stand one after another instead of
// above each other, and a second superscript is no error: ^a_b^c becomes {}^{a}{}_{b}{}^{c}. Other
// tokens outside the scripts are copied, apart from spaces, which are dropped.
TokenList staggered(const TokenList &tokens)
{
    TokenList result;
    const TokenList open = *lexed(QStringLiteral("{}")), brace = *lexed(QStringLiteral("{")),
                    close = *lexed(QStringLiteral("}"));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (!t.isChar(u'^') && !t.isChar(u'_')) {
            if (t.kind != TokenKind::space) result.append(t);
            continue;
        }
        qsizetype end = i + 1;
        // Moves end to one past the script's argument. For ^{ab} the depth returns to 0 at the
        // closing brace, and the group keeps its braces inside the new ones: {}^{{ab}}. An
        // unclosed group runs to the end of the list.
        if (end < tokens.size() && tokens[end].isChar(u'{')) {
            int depth = 0;
            for (; end < tokens.size(); ++end) {
                if (tokens[end].isChar(u'{')) ++depth;
                else if (tokens[end].isChar(u'}') && --depth == 0) {
                    ++end;
                    break;
                }
            }
        } else if (end < tokens.size()) {
            ++end;
        }
        result.append(open);
        result.append(t);
        result.append(brace);
        result.append(tokens.mid(i + 1, end - i - 1));
        result.append(close);
        i = end - 1;
    }
    return result;
}

MacroPtr indices()
{
    return xparse(QStringLiteral("s m"), [](const Args &a) {
        if (a.flag(0)) return OutItems{a[1]};
        OutItems result{staggered(a[1].tokens)};
        // staggered sees only the tokens, so an empty argument carries on the mark that the input
        // ended too early.
        if (a[1].unterminated) result.push_back(MacroArgument{{}, a[1].end, true});
        return result;
    });
}

// \tensor[^a_b]{T}{^c_d} gives {}^{a}{}_{b}{T}{}^{c}{}_{d}, and with a star {}^a_bT^c_d. The
// starred form has to write {} ahead of the leading scripts, which would otherwise attach to
// whatever stands before the command; staggered brings its own bases.
MacroPtr tensor()
{
    return xparse(QStringLiteral("s o m m"), [](const Args &a) {
        const auto pre = a.get(1);
        const MacroArgument &kernel = a[2], &indexList = a[3];
        OutItems result;
        if (a.flag(0)) {
            if (pre) append(result, OutItems{QStringLiteral("{}"), *pre});
            append(result, OutItems{kernel, indexList});
            return result;
        }
        if (pre) result.push_back(staggered(pre->tokens));
        append(result, OutItems{QStringLiteral("{"), kernel, QStringLiteral("}")});
        result.push_back(staggered(indexList.tokens));
        if (indexList.unterminated) result.push_back(MacroArgument{{}, indexList.end, true});
        return result;
    });
}

// The first option goes on top and the second below: \nuclide[14][6]{C} gives
// \prescript{14}{6}{\mathrm{C}}. \prescript takes three groups, so an absent number still leaves
// an empty one.
MacroPtr nuclide()
{
    return xparse(QStringLiteral("o o m"), [](const Args &a) {
        OutItems result{QStringLiteral("\\prescript{")};
        if (a.has(0)) result.push_back(a[0]);
        result.push_back(QStringLiteral("}{"));
        if (a.has(1)) result.push_back(a[1]);
        append(result, OutItems{QStringLiteral("}{\\mathrm{"), a[2], QStringLiteral("}}")});
        return result;
    });
}

MacroPtr sVert()
{
    return xparse(QStringLiteral("O{0}"), [](const Args &a) {
        const std::optional<QString> size = commathSize(a.get(0), 0);
        // The r turns a size command into its closing form, as \big into \bigr. With no size it
        // must be left out too, or it would be typeset as a letter.
        const QString keyword = size && !size->isEmpty() ? *size + u'r' : QString();
        return OutItems{QStringLiteral("\\mathinner{") + keyword + QStringLiteral("\\rvert}")};
    });
}

MacroPtr unitFraction()
{
    return xparse(QStringLiteral("o m m"), [](const Args &a) {
        OutItems result;
        if (a.has(0)) append(result, OutItems{a[0], QStringLiteral("\\,")});
        append(result, OutItems{QStringLiteral("\\nicefrac{\\mathrm{"), a[1], QStringLiteral("}}{\\mathrm{"), a[2],
                                QStringLiteral("}}")});
        return result;
    });
}

MacroPtr columnColor()
{
    // The colour goes to the cell in which the command stands. The two trailing options are read
    // so that they vanish from the cell's content.
    return xparse(QStringLiteral("o m o o"), [](const Args &a) {
        OutItems result{QStringLiteral("\\cellcolor")};
        append(result, grp(a.get(0), QStringLiteral("["), QStringLiteral("]")));
        append(result, OutItems{QStringLiteral("{"), a[1], QStringLiteral("}")});
        return result;
    });
}

MacroPtr difsFraction()
{
    // The optional argument is read and not used. \difsfrac{dy}{dx} gives {}^{dy}/{}_{dx}, where
    // the empty groups keep the scripts from attaching to the text before them or to the slash.
    return xparse(QStringLiteral("o m m"), [](const Args &a) {
        return OutItems{QStringLiteral("{}^{"), a[1], QStringLiteral("}/{}_{"), a[2], QStringLiteral("}")};
    });
}

MacroPtr unicodeCharacter()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &command) {
        for (int i = 0; i < 2; ++i) {
            const std::optional<MacroArgument> dropped = expander.readOptionalArgument();
            if (dropped && dropped->unterminated) return TokenList{};
        }
        const MacroArgument argument = expander.readArgument();
        if (argument.unterminated) return TokenList{};
        const QString code = trimmedText(argument);
        // "x", "X", "0x", "0X" or "U+" and hexadecimal digits, else decimal.
        qsizetype prefix = 0;
        for (const char16_t *p : {u"0x", u"0X", u"x", u"X", u"U+"}) {
            if (code.startsWith(QStringView(p))) {
                prefix = QStringView(p).size();
                break;
            }
        }
        const QString digits = code.mid(prefix);
        // Digits are checked one by one, because toLongLong would take a sign as well. A prefix
        // with missing or wrong digits falls to the decimal branch, where the prefix itself makes
        // the conversion fail and leads to the report below.
        const bool hexadecimal = prefix > 0 && !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        });
        qint64 value = -1;
        bool ok = false;
        if (hexadecimal) value = digits.size() <= 8 ? digits.toLongLong(&ok, 16) : -1;
        else value = code.toLongLong(&ok, 10);
        const SourceSpan span(command.span.start, std::max(command.span.end, argument.end));
        // The last Unicode code point is 0x10FFFF. The sign test is needed for decimals such as
        // -5, which convert without error.
        if (!ok || value < 0 || value > 0x10FFFF) {
            expander.report({QStringLiteral("invalidCharacter"),
                             QStringLiteral("Invalid character code '%1' for \\unicode").arg(code), span,
                             Severity::error});
            return TokenList{};
        }
        // The number goes out as \char, a quote mark and hexadecimal digits, which TeX reads in
        // upper case only: 9731 and x2603 both give \char"2603. The tokens carry the span of the
        // whole command, so that a later message can point at it.
        TokenList result;
        result.append(Token::controlWord(QStringLiteral("\\char"), span));
        result.append(Token::character(QStringLiteral("\""), span));
        for (const QChar c : QString::number(value, 16).toUpper()) {
            result.append(Token::character(QString(c), span));
        }
        return result;
    });
}

MacroPtr toggle()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &command) {
        const MacroArgument first = expander.readArgument();
        qsizetype end = first.end;
        if (!first.unterminated) {
            // Drops the alternatives after the first: \toggle{a}{b}{c}\endtoggle gives {a}. The
            // next token is only looked at until it proves to be a group or \endtoggle, so when
            // \endtoggle is missing the following text stays in the input.
            for (;;) {
                expander.skipRawSpaces();
                const Token next = expander.peekRaw();
                if (next.isEof()) break;
                if (next.isControl() && next.text == u"\\endtoggle") {
                    expander.popRaw();
                    end = next.span.end;
                    break;
                }
                if (!next.isChar(u'{')) break;
                const MacroArgument dropped = expander.readArgument();
                end = dropped.end;
                if (dropped.unterminated) break;
            }
        }
        return out(command, end, {QStringLiteral("{"), first, QStringLiteral("}")});
    });
}

const PackageTable &packageMacros()
{
    static const PackageTable table = [] {
        Builder t;
        // amsmath extras
        t.token({"\\relbar"}, QStringLiteral("\\mathrel{\\smash-}"));
        t.token({"\\Relbar"}, QStringLiteral("\\mathrel{=}"));
        t.token({"\\joinrel"}, QStringLiteral("\\mathrel{\\mkern-3mu}"));
        t.token({"\\sqrtsign"}, QStringLiteral("\\sqrt"));
        for (const char *name : {"Acute", "Bar", "Breve", "Check", "Ddot", "Dot", "Grave", "Hat", "Tilde", "Vec"}) {
            const QString n = QString::fromLatin1(name);
            t.token(u'\\' + n, u'\\' + n.toLower() + QStringLiteral("{#1}"), 1);
        }
        t.token({"\\AmS"}, QStringLiteral("{\\mathcal{A}\\mkern-3mu\\raisebox{-.5ex}{$\\mathcal{M}$}\\mkern-2.25mu"
                                          "\\mathcal{S}}"));
        t.add({"\\bigstrut"}, bigStrut());
        t.token({"\\idotsint", "\\dotsint"}, QStringLiteral("\\int\\mkern-6mu\\cdots\\mkern-6mu\\int"));
        // \mskip reads a length and not a group, so the parameter stands without braces:
        // \mspace{3mu} becomes \mskip3mu.
        t.token({"\\mspace"}, QStringLiteral("\\mskip#1"), 1);
        t.token({"\\overunderset"}, QStringLiteral("\\overset{#1}{\\underset{#2}{#3}}"), 3);
        t.token({"\\thetag"}, QStringLiteral("(\\text{#1})"), 1);
        // Commands without effect here still take their arguments, which would otherwise be
        // typeset as part of the formula.
        t.add({"\\raisetag"}, ignore(QStringLiteral("m")));
        t.add({"\\displaybreak", "\\allowdisplaybreaks"}, ignore(QStringLiteral("o")));
        t.token({"\\nobreakdash"}, QString());
        t.token({"\\shoveleft", "\\shoveright"}, QStringLiteral("#1"), 1);
        // superscript accents
        t.token({"\\sphat"}, QStringLiteral("^{\\hat{}}"));
        t.token({"\\spcheck"}, QStringLiteral("^{\\vee}"));
        t.token({"\\sptilde"}, QStringLiteral("^{\\sim}"));
        t.token({"\\spdot"}, QStringLiteral("^{\\text{.}}"));
        t.token({"\\spddot"}, QStringLiteral("^{\\text{..}}"));
        t.token({"\\spdddot"}, QStringLiteral("^{\\text{...}}"));
        t.token({"\\spbreve"}, QStringLiteral("^{\\breve{}}"));
        // colon relations
        t.token({"\\ordinarycolon"}, QStringLiteral("\\mathord{:}"));
        // TeX puts no space between neighbouring relations, so with the kern wrapped as a relation
        // too, the gap between the pieces is just -1.2mu.
        t.token({"\\colondash"}, QStringLiteral("\\vcentcolon\\mathrel{\\mkern-1.2mu}\\mathrel{-}"));
        t.token({"\\Colondash"}, QStringLiteral("\\dblcolon\\mathrel{\\mkern-1.2mu}\\mathrel{-}"));
        t.token({"\\dashcolon"}, QStringLiteral("\\mathrel{-}\\mathrel{\\mkern-1.2mu}\\vcentcolon"));
        t.token({"\\Dashcolon"}, QStringLiteral("\\mathrel{-}\\mathrel{\\mkern-1.2mu}\\dblcolon"));
        t.token({"\\Approxcolon"}, QStringLiteral("\\approx\\mathrel{\\mkern-1.2mu}\\dblcolon"));
        t.token({"\\Simcolon"}, QStringLiteral("\\sim\\mathrel{\\mkern-1.2mu}\\dblcolon"));
        // mathtools extras
        t.add({"\\ArrowBetweenLines"}, arrowBetweenLines());
        t.add({"\\Aboxed"}, aboxed());
        t.token({"\\adjustlimits"}, QString());
        t.add({"\\crampedclap"}, cramped(QStringLiteral("\\mathclap")));
        t.add({"\\crampedllap"}, cramped(QStringLiteral("\\mathllap")));
        t.add({"\\crampedrlap"}, cramped(QStringLiteral("\\mathrlap")));
        t.token({"\\crampedsubstack"}, QStringLiteral("\\substack{#1}"), 1);
        t.token({"\\mathmbox"}, QStringLiteral("#1"), 1);
        // The rule is 0pt thick, so no fraction bar shows. The \quad after the upper line and the
        // one before the lower line push the two centred lines apart, the upper to the left and
        // the lower to the right.
        t.token({"\\splitfrac"}, QStringLiteral("\\genfrac{}{}{0pt}{1}{\\textstyle #1\\quad}{\\textstyle\\quad #2}"), 2);
        t.token({"\\splitdfrac"}, QStringLiteral("\\genfrac{}{}{0pt}{0}{#1\\quad}{\\quad #2}"), 2);
        // A body without parameters leaves the arguments in the input, where the replacing
        // command, here \xLeftarrow, picks up its own [below]{above}.
        t.token({"\\xLongleftarrow"}, QStringLiteral("\\xLeftarrow"));
        t.token({"\\xLongrightarrow"}, QStringLiteral("\\xRightarrow"));
        t.token({"\\xlongleftarrow"}, QStringLiteral("\\xleftarrow"));
        t.token({"\\xlongrightarrow"}, QStringLiteral("\\xrightarrow"));
        t.token({"\\xLongleftrightarrow"}, QStringLiteral("\\xLeftrightarrow"));
        t.token({"\\xlongleftrightarrow"}, QStringLiteral("\\xleftrightarrow"));
        // Declares a parameter that the body does not use, so the argument is read and dropped.
        t.token({"\\vdotswithin", "\\shortvdotswithin"}, QStringLiteral("\\vdots"), 1);
        t.add({"\\xmathstrut"}, xmathStrut());
        t.token({"\\refeq"}, QStringLiteral("\\ref{#1}"), 1);
        t.add({"\\noeqref", "\\mathtoolsset"}, ignore(QStringLiteral("m")));
        t.token({"\\SwapAboveDisplaySkip"}, QString());
        t.add({"\\MoveEqLeft"}, moveEqLeft());
        t.add({"\\mathmakebox"}, mathMakeBox());
        t.token({"\\LaTeXunderbrace"}, QStringLiteral("\\underbrace"));
        t.token({"\\LaTeXoverbrace"}, QStringLiteral("\\overbrace"));
        t.token({"\\MTFlushSpaceAbove", "\\MTFlushSpaceBelow"}, QStringLiteral("\\\\"));
        t.add({"\\reDeclarePairedDelimiterInnerWrapper"}, ignore(QStringLiteral("m m m")));
        t.add({"\\newgathered", "\\renewgathered"}, defineGathered());
        t.add({"\\newcases", "\\renewcases"}, defineCases());
        t.token({"\\textllap"}, QStringLiteral("\\llap{#1}"), 1);
        t.token({"\\textrlap"}, QStringLiteral("\\rlap{#1}"), 1);
        t.token({"\\textclap"}, QStringLiteral("\\clap{#1}"), 1);
        t.add({"\\newextarrow"}, newExtArrow(false));
        t.add({"\\Newextarrow"}, newExtArrow(true));
        // tensor and nuclide notation, alignment switches
        t.add({"\\indices"}, indices());
        t.add({"\\tensor"}, tensor());
        t.add({"\\nuclide"}, nuclide());
        t.token({"\\RaggedRight", "\\RaggedLeft", "\\Centering"}, QString());
        // accents and bold
        t.token({"\\hm"}, QStringLiteral("\\bm{#1}"), 1);
        t.token({"\\accentset"}, QStringLiteral("\\overset{#1}{#2}"), 2);
        t.token({"\\underaccent"}, QStringLiteral("\\underset{#1{}}{#2}"), 2);
        t.token({"\\undertilde"}, QStringLiteral("\\utilde{#1}"), 1);
        t.token({"\\ring"}, QStringLiteral("\\mathring{#1}"), 1);
        t.token({"\\widering"},
                QStringLiteral("\\overset{\\displaystyle\\smash{\\raisebox{-1.6ex}{$\\mathring{}$}}}{\\wideparen{#1}}"), 1);
        for (const auto &[name, accent] : std::vector<std::pair<const char *, const char *>>{
                 {"widedot", "dot"}, {"wideddot", "ddot"}, {"widedddot", "dddot"}, {"wideddddot", "ddddot"}}) {
            t.token(u'\\' + QString::fromLatin1(name), u'\\' + QString::fromLatin1(accent) + QStringLiteral("{\\wideparen{#1}}"),
                    1);
        }
        // medium-size math and relations
        t.token({"\\medmath"}, QStringLiteral("\\mathord{\\raise{0.05em}{\\footnotesize\\displaystyle #1}}"), 1);
        t.token({"\\medop"}, QStringLiteral("\\mathop{\\medmath{#1}}\\displaylimits"), 1);
        t.token({"\\medint"}, QStringLiteral("\\mathop{\\medmath{\\int}}\\nolimits"));
        t.token({"\\mfrac"}, QStringLiteral("\\medmath{\\frac{#1}{#2}}"), 2);
        t.token({"\\mbinom"}, QStringLiteral("\\Bigl(\\medmath{\\genfrac{}{}{0pt}{}{#1}{#2}}\\Bigr)"), 2);
        t.token({"\\underrel"}, QStringLiteral("\\mathrel{\\underset{#2}{#1}}"), 2);
        t.token({"\\eqalign"}, QStringLiteral("\\begin{aligned}#1\\end{aligned}"), 1);
        t.token({"\\useshortskip"}, QString());
        // commath
        t.token({"\\dif"}, QStringLiteral("\\mathop{}\\!\\mathrm{d}"));
        // The empty operator gives a thin space on the left where one is due, and \! takes back
        // the one it would put before the D.
        t.token({"\\Dif"}, QStringLiteral("\\mathop{}\\!\\mathrm{D}"));
        const PackageTable commath = commathCommands();
        // These macros are taken over by name, so a name here has to match one in commathCommands.
        for (const char *name : {"\\od", "\\pd", "\\dod", "\\dpd", "\\tod", "\\tpd", "\\del", "\\sbr", "\\cbr",
                                 "\\envert", "\\enVert", "\\intoo", "\\intcc", "\\intco", "\\intoc"}) {
            t.add(QString::fromLatin1(name), commath.map->value(QString::fromLatin1(name)));
        }
        t.add({"\\sVert"}, sVert());
        for (const char *name : {"\\md", "\\tmd", "\\dmd"}) {
            t.add(QString::fromLatin1(name), commath.map->value(QString::fromLatin1(name)));
        }
        for (const auto &[name, label] : std::vector<std::pair<const char *, const char *>>{
                 {"thmref", "Theorem~"}, {"exref", "Example~"}, {"defnref", "Definition~"}, {"secref", "\\S"},
                 {"lemref", "Lemma~"}, {"propref", "Proposition~"}, {"remref", "Remark~"}, {"figref", "Figure~"},
                 {"colref", "Corollary~"}, {"appref", "Appendix~"}, {"assref", "Assumption~"}}) {
            t.token(u'\\' + QString::fromLatin1(name),
                    QStringLiteral("\\text{") + QString::fromLatin1(label) + QStringLiteral("}\\ref{#1}"), 1);
        }
        t.token({"\\fullfunction"}, QStringLiteral("\\begin{aligned}#1\\colon #2&\\to #3\\\\#4&\\mapsto #5\\end{aligned}"), 5);
        // units, mleftright, colour
        t.add({"\\unitfrac"}, unitFraction());
        t.add({"\\mleft"}, mleft());
        t.add({"\\mleftright"}, mleftright());
        t.add({"\\mleftrightrestoredefault"}, mleftrightRestore());
        t.add({"\\definecolor"}, defineColor(false));
        t.add({"\\colorlet"}, defineColor(true));
        t.add({"\\columncolor"}, columnColor());
        // general commands
        t.add({"\\unicode"}, unicodeCharacter());
        t.add({"\\require"}, ignore(QStringLiteral("m")));
        t.add({"\\setOptions"}, ignore(QStringLiteral("o m")));
        t.add({"\\toggle"}, toggle());
        t.token({"\\mathtip", "\\texttip"}, QStringLiteral("{#1}"), 2);
        t.token({"\\Ketbra"}, QStringLiteral("\\left\\vert{#1}\\middle\\rangle\\!\\middle\\langle{#2}\\right\\vert"), 2);
        t.token({"\\upomicron"}, QStringLiteral("\\mathrm{ο}"));
        // \limits is allowed only after an operator, so the base is made one first; the outer
        // \mathbin then gives the whole the spacing of a binary sign.
        t.token({"\\stackbin"}, QStringLiteral("\\mathbin{\\mathop{#2}\\limits^{#1}}"), 2);
        // The parameters are width, height and depth. The first rule rises #2 above the baseline,
        // the second starts #3 below it and ends on it. Both have no width, so \hspace alone moves
        // the line on.
        t.token({"\\Space"}, QStringLiteral("\\rule{0pt}{#2}\\rule[-#3]{0pt}{#3}\\hspace{#1}"), 3);
        // symbols assembled from pieces
        t.token({"\\arrownot", "\\Arrownot"}, QStringLiteral("\\not"));
        // The bar has no width of its own, so an arrow written after it starts at the same place
        // and the two join. The "from" forms use \mathllap, since their bar follows the arrow.
        t.token({"\\mapstochar"}, QStringLiteral("\\mathrel{\\mathrlap{\\mkern1mu\\rule[0.07em]{0.04em}{0.36em}}}"));
        t.token({"\\Mapstochar"}, QStringLiteral("\\mathrel{\\mathrlap{\\mkern1mu\\rule[0em]{0.04em}{0.5em}}}"));
        t.token({"\\mapsfromchar"}, QStringLiteral("\\mathrel{\\mathllap{\\rule[0.07em]{0.04em}{0.36em}\\mkern1mu}}"));
        t.token({"\\Mapsfromchar"}, QStringLiteral("\\mathrel{\\mathllap{\\rule[0em]{0.04em}{0.5em}\\mkern1mu}}"));
        // The lowered \AC is set in an \rlap of zero width, so the raised one lands on the same
        // spot, 0.18em higher. The dollar signs return to math inside the text box.
        t.token({"\\HF"}, QStringLiteral("\\mbox{\\rlap{\\raisebox{-0.09em}{$\\AC$}}\\raisebox{0.09em}{$\\AC$}}"));
        t.token({"\\APLminus"}, QStringLiteral("\\raisebox{0.3em}{$-$}"));
        t.token({"\\texttwelveudash"}, QStringLiteral("\\rule[0.25em]{0.667em}{0.04em}"));
        t.token({"\\textthreequartersemdash"}, QStringLiteral("\\rule[0.25em]{0.75em}{0.04em}"));
        t.token({"\\textquotestraightbase"}, QStringLiteral("\\raisebox{-0.36em}{\\textquotesingle}"));
        t.token({"\\textquotestraightdblbase"}, QStringLiteral("\\raisebox{-0.36em}{\\textquotedbl}"));
        t.token({"\\nuparrow"}, QStringLiteral("\\mathrel{\\centernot\\uparrow}"));
        t.token({"\\ndownarrow"}, QStringLiteral("\\mathrel{\\centernot\\downarrow}"));
        // diffcoeff
        t.add({"\\diff", "\\diffr"}, diffcoeff(QStringLiteral("f")));
        t.add({"\\diffp"}, diffcoeff(QStringLiteral("fp")));
        t.add({"\\difs"}, diffcoeff(QStringLiteral("s")));
        t.add({"\\difsp"}, diffcoeff(QStringLiteral("sp")));
        t.add({"\\difc"}, diffcoeff(QStringLiteral("c")));
        t.add({"\\difcp"}, diffcoeff(QStringLiteral("cp")));
        t.add({"\\dl", "\\difl"}, differentialList());
        t.add({"\\jacob", "\\difj"}, jacobian());
        t.add({"\\difdef"}, difdef());
        t.add({"\\difsfrac"}, difsFraction());
        // theorem and proof symbols
        t.token({"\\qedhere"}, QString());
        t.token({"\\openbox", "\\textsquare"}, QStringLiteral("\\square"));
        t.token({"\\mathqed"}, QStringLiteral("\\quad\\square"));
        t.token({"\\proofname"}, QStringLiteral("\\text{Proof}"));
        // empheq delimiters (the interval commands join after them)
        for (const auto &[l, r] : std::vector<std::pair<const char *, const char *>>{
                 {"lbrace", "rbrace"}, {"lbrack", "rbrack"}, {"langle", "rangle"}, {"lvert", "rvert"},
                 {"lVert", "rVert"}, {"lfloor", "rfloor"}, {"lceil", "rceil"}, {"lparen", "rparen"}}) {
            // Both prefixes get the same body, so the eight pairs give 32 names, such as
            // \empheqlbrace and \empheqbiglbrace.
            for (const char *prefix : {"", "big"}) {
                const QString left = QString::fromLatin1(l), right = QString::fromLatin1(r), p = QString::fromLatin1(prefix);
                // TeX wants a \right for each \left, so the other side is the invisible delimiter
                // ".", and the negative kerns take back some of the space around it.
                t.token(QStringLiteral("\\empheq") + p + left,
                        QStringLiteral("\\left\\") + left + QStringLiteral("\\mkern-3mu\\right.\\kern-1.2pt"));
                t.token(QStringLiteral("\\empheq") + p + right,
                        QStringLiteral("\\kern-1.2pt\\left.\\mkern-3mu\\right\\") + right);
            }
        }
        t.add({"\\empheqset"}, ignore(QStringLiteral("m")));
        // The presets are option texts put before the brackets of a call. With the default fences
        // \ointerval{a}{b} gives ]a,b[, \linterval{a}{b} gives ]a,b] and \rinterval{a}{b} gives
        // [a,b[.
        t.add({"\\interval"}, interval(QString()));
        t.add({"\\ointerval"}, interval(QStringLiteral("open,")));
        t.add({"\\linterval"}, interval(QStringLiteral("open left,")));
        t.add({"\\rinterval"}, interval(QStringLiteral("open right,")));
        t.add({"\\intervalconfig"}, intervalConfig());
        return t.finish();
    }();
    return table;
}

} // namespace ivra::latex::extensions
