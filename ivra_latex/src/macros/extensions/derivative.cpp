/*
 * Reads derivative and differential commands with key-value options and rewrites them as LaTeX
 * source. A Reader takes the star, options, arguments and evaluation marks as raw tokens and
 * records them, so that a derivative command can still give them back and run the physics macro
 * instead. The options are applied to a copy of the command's default settings; dvBuild or
 * differentials then joins text pieces and argument tokens according to those settings. When a
 * fraction lists its variables separately and no total order is given, mixedOrder adds the single
 * orders symbolically. Derivative settings are cached in static tables that outlive one parse, so
 * a change to how they are built must keep them dependent on command name and option text alone.
 */
#include "ivra_latex/src/macros/extensions/derivative.h"

#include "ivra_latex/src/macros/macro_table.h"


namespace ivra::latex::extensions {

namespace {

// The values a scale- key may have; setFamily refuses others. "auto" becomes \left and \right,
// "none" bare delimiters, and the rest name the size command.
const QStringList kScales{QStringLiteral("auto"), QStringLiteral("none"), QStringLiteral("big"),
                          QStringLiteral("Big"), QStringLiteral("bigg"), QStringLiteral("Bigg")};

// A key given without a value counts as true, so "fun" switches on; with a value, only "true"
// does, so "fun=yes" switches off.
bool boolValue(const std::optional<QString> &value)
{
    return !value || value->trimmed() == u"true";
}

// Maps the tail of an option key to the entry name that Pieces looks up: "eval-/" becomes
// "eval_slash", "var-!" becomes "var_compact" and "var-inf" becomes "var_inf". The longest pattern
// must go first: replacing "-/" earlier would leave a stray "!" from "-/!". The lone hyphen goes
// last, since the other patterns begin with one.
QString dvEntryName(QString suffix)
{
    suffix.replace(QStringLiteral("-/!"), QStringLiteral("_slash_compact"));
    suffix.replace(QStringLiteral("-!"), QStringLiteral("_compact"));
    suffix.replace(QStringLiteral("-/"), QStringLiteral("_slash"));
    suffix.replace(u'-', u'_');
    return suffix;
}

// "var-*" becomes "var_star". The star pattern must be replaced before the plain hyphen, or the
// name would come out as "var_*" and no lookup would find it.
QString difEntryName(QString suffix)
{
    suffix.replace(QStringLiteral("-*"), QStringLiteral("_star"));
    suffix.replace(u'-', u'_');
    return suffix;
}

// The scale-, delims- and sep- families shared by both records.
template <typename Settings>
std::optional<bool> setFamily(Settings &s, const QString &key, const std::optional<QString> &value,
                              QString (*entry)(QString))
{
    // The result has three states: true for a key that was handled, false for a value that was
    // refused, and nullopt for a key of no family here, which lets the caller's chain of tests go
    // on.
    const QString v = value.value_or(QString());
    if (key.startsWith(u"scale-")) {
        if (!kScales.contains(v)) return false;
        s.scale.insert(entry(key.mid(6)), v);
        return true;
    }
    if (key.startsWith(u"delims-")) {
        // A value that is not exactly two tokens leaves the former pair in place, and the key
        // still counts as handled.
        if (const auto pair = delimPair(v)) s.delims.insert(entry(key.mid(7)), *pair);
        return true;
    }
    if (key.startsWith(u"sep-")) {
        // Numbers become math glue on the way in: "sep-var-inf=3" stores \mskip 3mu under
        // "var_inf".
        s.sep.insert(entry(key.mid(4)), rubber(v));
        return true;
    }
    return std::nullopt;
}

// Chosen by the first letter of the name, which must come without its backslash: "odv" and "odif"
// give \mathrm{d}, "pdv" and "jdv" \partial, and a name such as "adv" falls through to \Delta.
QString infinitesimal(const QString &command)
{
    if (command.startsWith(u"o")) return QStringLiteral("\\mathrm{d}");
    if (command.startsWith(u"p") || command.startsWith(u"j")) return QStringLiteral("\\partial");
    if (command.startsWith(u"m")) return QStringLiteral("\\mathrm{D}");
    if (command.startsWith(u"f")) return QStringLiteral("\\delta");
    return QStringLiteral("\\Delta");
}

// ---------------------------------------------------------------- reading

class Reader {
public:
    // Each token taken from the expander is also appended to recorded, spaces included, so the
    // input can be restored as it was. Reading is raw, so macros inside arguments stay unexpanded.
    // A new reading method must take its tokens through pop or record them itself, or unread would
    // lose them.
    explicit Reader(MacroExpander &expander) : e_(expander) { recorded.reserve(32); }

    void skipSpaces()
    {
        while (e_.peekRaw().kind == TokenKind::space) recorded.append(e_.popRaw());
    }
    Token pop()
    {
        Token t = e_.popRaw();
        // The end token is returned but not recorded, so unread cannot push an end marker in front
        // of real input.
        if (!t.isEof()) recorded.append(t);
        return t;
    }
    // Looking ahead here consumes the spaces in front of the next token. They are recorded, so
    // they come back with unread, but not when the answer is merely false.
    bool nextIs(char16_t c)
    {
        skipSpaces();
        return e_.peekRaw().isChar(c);
    }
    bool takeChar(char16_t c)
    {
        if (!nextIs(c)) return false;
        pop();
        return true;
    }
    // Collects up to the closer at brace depth 0; the closer is consumed but not stored. The
    // opening character must already be taken. With "]" as closer, "a{]}b]" yields "a{]}b", as the
    // first bracket is inside braces. If the input ends first, the tokens read so far are returned
    // and marked unterminated.
    MacroArgument until(char16_t close)
    {
        MacroArgument argument;
        argument.tokens.reserve(8);
        int depth = 0;
        for (;;) {
            Token t = pop();
            if (t.isEof()) {
                argument.end = t.span.end;
                argument.unterminated = true;
                return argument;
            }
            if (t.isChar(u'{')) {
                ++depth;
            } else if (t.isChar(u'}')) {
                // When the closer is itself a brace, it has to be tested here, because this branch
                // catches each closing brace before the general test below.
                if (depth == 0 && close == u'}') {
                    argument.end = t.span.end;
                    return argument;
                }
                --depth;
            } else if (depth == 0 && t.isChar(close)) {
                argument.end = t.span.end;
                return argument;
            }
            argument.tokens.append(std::move(t));
        }
    }
    std::optional<MacroArgument> optional()
    {
        if (!takeChar(u'[')) return std::nullopt;
        return until(u']');
    }
    MacroArgument argument()
    {
        skipSpaces();
        const Token next = e_.peekRaw();
        if (next.isEof()) return {{}, next.span.end, true};
        // A closing brace belongs to the group around the command, so it stays in the input and
        // the argument is empty.
        if (next.isChar(u'}')) return {{}, next.span.start, false};
        const Token t = pop();
        if (t.isChar(u'{')) return until(u'}');
        // Without braces a single token is the whole argument, as in TeX.
        return {{t}, t.span.end, false};
    }
    void unread()
    {
        // The list is pushed as a copy and then cleared, so a second call does not push the same
        // tokens again.
        e_.pushAll(recorded);
        recorded.clear();
    }
    MacroExpander &expander() { return e_; }

    // Public because dvCommand notes its size as a mark and later cuts it back there to undo part
    // of the reading.
    TokenList recorded;

private:
    MacroExpander &e_;
};

// ---------------------------------------------------------------- output pieces

class Pieces {
public:
    // Keeps references to the three tables, so the settings they belong to must outlive this
    // object; dvBuild and difCommand both hold the settings for as long as they use it.
    explicit Pieces(const QHash<QString, QString> &separators, const QHash<QString, QString> &scales,
                    const QHash<QString, std::pair<QString, QString>> &delims)
        : separators_(separators), scales_(scales), delims_(delims)
    {
    }
    // The trailing space ends a control word or the length of an \mskip, so the next piece cannot
    // run into it. An entry that is missing or empty adds nothing, not even the space.
    QString sep(const QString &name) const
    {
        const QString t = separators_.value(name);
        return t.isEmpty() ? QString() : t + u' ';
    }
    QString scale(const QString &name) const { return scales_.value(name, QStringLiteral("auto")); }
    std::pair<QString, QString> pair(const QString &name) const
    {
        return delims_.value(name, {QStringLiteral("("), QStringLiteral(")")});
    }
    OutItems withDelims(const QString &name, const OutItems &pieces) const
    {
        return withDelims(pair(name), scale(name), pieces);
    }
    // The pair "(" and ")" gives \bigl({...}\bigr) at scale "big" and \left({...}\right) at
    // "auto". The pieces are always braced, whichever branch is taken.
    static OutItems withDelims(const std::pair<QString, QString> &p, const QString &scale, const OutItems &pieces)
    {
        OutItems result;
        if (scale == u"none") {
            // After \left or a size command "." means an empty delimiter, but on its own it would
            // print as a full stop, so it is dropped at scale "none".
            if (p.first != u".") result.push_back(p.first);
            result.push_back(QStringLiteral("{"));
            append(result, pieces);
            result.push_back(QStringLiteral("}"));
            if (p.second != u".") result.push_back(p.second);
        } else if (scale == u"big" || scale == u"Big" || scale == u"bigg" || scale == u"Bigg") {
            result.push_back(u'\\' + scale + u'l' + p.first + u'{');
            append(result, pieces);
            result.push_back(QStringLiteral("}\\") + scale + u'r' + p.second);
        } else {
            result.push_back(QStringLiteral("\\left") + p.first + u'{');
            append(result, pieces);
            result.push_back(QStringLiteral("}\\right") + p.second);
        }
        return result;
    }
    OutItems sp(const QString &separator, const OutItems &pieces) const
    {
        OutItems result{QStringLiteral("^{") + sep(separator)};
        append(result, pieces);
        result.push_back(QStringLiteral("}"));
        return result;
    }

private:
    const QHash<QString, QString> &separators_;
    const QHash<QString, QString> &scales_;
    const QHash<QString, std::pair<QString, QString>> &delims_;
};

// Splits at commas outside braces, trims spaces and drops empty parts: "x, ,y" gives two
// variables, and "x,{a,b}" also gives two, the second keeping its comma. The parts share the end
// position of the whole argument.
std::vector<MacroArgument> splitVariables(const MacroArgument &argument)
{
    std::vector<MacroArgument> variables;
    TokenList current;
    int depth = 0;
    auto take = [&] {
        qsizetype first = 0, last = current.size();
        while (first < last && current[first].kind == TokenKind::space) ++first;
        while (last > first && current[last - 1].kind == TokenKind::space) --last;
        if (last > first) variables.push_back({current.mid(first, last - first), argument.end, false});
        current.clear();
    };
    for (const Token &t : argument.tokens) {
        if (t.isChar(u'{')) ++depth;
        else if (t.isChar(u'}')) --depth;
        if (depth == 0 && t.isChar(u',')) {
            take();
            continue;
        }
        current.append(t);
    }
    take();
    // The result is never empty, which dvBuild needs when it reads the first variable. An
    // unterminated argument marks its last part, so the mark survives the split.
    if (variables.empty()) variables.push_back({{}, argument.end, false});
    if (argument.unterminated) variables.back().unterminated = true;
    return variables;
}

// The list holds "all", "none" or positions counted from 1: "1" and "3" with n = 3 give true,
// false, true. "all" wins over "none" when both are present.
std::vector<bool> varFlags(const QStringList &list, std::size_t n)
{
    std::vector<bool> flags(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (list.contains(QStringLiteral("all"))) flags[i] = true;
        else if (list.contains(QStringLiteral("none"))) flags[i] = false;
        else flags[i] = list.contains(QString::number(i + 1));
    }
    return flags;
}

// Braces a variable that already ends in a superscript, because an order written after it would
// otherwise be a second superscript on the same base, which TeX rejects. The list holds the tokens
// outside braces, a group counting once. For x^2 the caret is second from the end, for x^a_b
// fourth from the end, and both are wrapped; x_1 is not.
OutItems variablePiece(const MacroArgument &variable)
{
    QStringList listed;
    int depth = 0;
    for (const Token &t : variable.tokens) {
        if (t.kind == TokenKind::space) continue;
        if (t.isChar(u'{')) {
            if (depth == 0) listed << t.text;
            ++depth;
        } else if (t.isChar(u'}')) {
            --depth;
        } else if (depth == 0) {
            listed << t.text;
        }
    }
    const qsizetype n = listed.size();
    const bool wrap = (n >= 2 && listed[n - 2] == u"^") || (n >= 4 && listed[n - 4] == u"^");
    if (wrap) return {QStringLiteral("{"), variable, QStringLiteral("}")};
    return {variable};
}

OutItems flagged(const Pieces &p, const QString &pairName, bool flag, const MacroArgument &variable)
{
    return flag ? p.withDelims(pairName, {variable}) : variablePiece(variable);
}

// With d, the variables x and y and the orders 2 and 1, "single" gives d_{x,y}^{2}, "multiple"
// d^{2}x d y, and any other style, in practice "mixed", d^{2}_{x} d_{y}, separators aside. The
// caller must pass one flag per variable.
OutItems differentials(const Pieces &p, const QString &pairName, const std::vector<bool> &flags, const QString &inf,
                       QStringList orders, const QString &style, const std::vector<MacroArgument> &variables)
{
    const std::size_t n = variables.size();
    OutItems result;
    if (style == u"single") {
        // Orders beyond the number of variables are cut first, then trailing ones are dropped as
        // understood. A leading one has to stay, since position ties an order to its variable: 1
        // and 2 are written "1,2", while 2 and 1 shrink to "2".
        orders = orders.mid(0, qsizetype(n));
        while (!orders.isEmpty() && orders.back() == u"1") orders.removeLast();
        result.push_back(inf + QStringLiteral(" _{") + p.sep(QStringLiteral("inf_var")));
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) result.push_back(p.sep(QStringLiteral("var_var")));
            append(result, flagged(p, pairName, flags[i], variables[i]));
        }
        result.push_back(QStringLiteral("}"));
        if (!orders.isEmpty()) {
            result.push_back(QStringLiteral("^{") + p.sep(QStringLiteral("inf_ord")) +
                             orders.join(p.sep(QStringLiteral("ord_ord"))) + u'}');
        }
        return result;
    }
    while (orders.size() < qsizetype(n)) orders << QStringLiteral("1");
    // The list has been filled up with ones, so each variable has an order to index.
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) result.push_back(p.sep(QStringLiteral("var_inf")));
        result.push_back(inf + u' ');
        const QString &order = orders[qsizetype(i)];
        if (style == u"multiple") {
            if (order != u"1") {
                result.push_back(QStringLiteral("^{") + p.sep(QStringLiteral("inf_ord")) + order + u'}' +
                                 p.sep(QStringLiteral("ord_var")));
            } else {
                result.push_back(p.sep(QStringLiteral("inf_var")));
            }
            append(result, flagged(p, pairName, flags[i], variables[i]));
        } else {
            if (order != u"1") {
                result.push_back(QStringLiteral("^{") + p.sep(QStringLiteral("inf_ord")) + order + u'}');
            }
            result.push_back(QStringLiteral("_{") + p.sep(QStringLiteral("inf_var")));
            append(result, flagged(p, pairName, flags[i], variables[i]));
            result.push_back(QStringLiteral("}"));
        }
    }
    return result;
}

// An argument made of spaces alone counts as absent, so an empty subscript does not bring in the
// evaluation delimiters.
bool holdsToken(const std::optional<MacroArgument> &a)
{
    return a && std::any_of(a->tokens.begin(), a->tokens.end(),
                            [](const Token &t) { return t.kind != TokenKind::space; });
}

// Without a subscript or superscript the pieces pass through with no delimiters. With the pair "."
// and \rvert at automatic scale, a subscript 0 gives \left.{...}\right\rvert followed by _{0}.
OutItems evaluationPoint(const Pieces &p, const QString &name, const OutItems &pieces,
                         const std::optional<MacroArgument> &sub, const std::optional<MacroArgument> &sup)
{
    if (!holdsToken(sub) && !holdsToken(sup)) return pieces;
    OutItems result = p.withDelims(name, pieces);
    if (holdsToken(sub)) append(result, OutItems{QStringLiteral("_{") + p.sep(QStringLiteral("eval_sb")), *sub, QStringLiteral("}")});
    if (holdsToken(sup)) append(result, OutItems{QStringLiteral("^{") + p.sep(QStringLiteral("eval_sp")), *sup, QStringLiteral("}")});
    return result;
}

// What the input said, before the settings are applied: the three flags record the marks as typed,
// and dvBuild combines them with the switch options. The variables come from splitVariables and so
// number at least one.
struct DvCall {
    bool star = false, slash = false, compact = false;
    MacroArgument function;
    std::vector<MacroArgument> variables;
    std::optional<MacroArgument> sub, sup;
};

// Builds one of two shapes. The compact shape is a row of differentials followed by the function.
// The other is a fraction, where the function goes into the numerator or behind the fraction.
// Either result passes through evaluationPoint last, so that the bar encloses the function too.
OutItems dvBuild(const DvSettings &s, const DvCall &call)
{
    const Pieces p(s.sep, s.scale, s.delims);
    const std::size_t n = call.variables.size();
    // Each switch option reverses the meaning of its mark: with switch-/ on, a command without "/"
    // takes the slash form and one with "/" does not.
    const bool slashForm = call.slash != s.switchSlash;
    const bool compact = call.compact != s.switchCompact;
    // The function goes into the numerator when mark and switch agree, so without a switch the
    // star moves it behind the fraction.
    const bool inside = call.star == s.switchStar;
    // An unterminated function counts as present even with no tokens, so that the unfinished
    // argument still reaches the output.
    const bool hasFunction = !call.function.tokens.isEmpty() || call.function.unterminated;
    auto functionPiece = [&](const QString &separator) {
        if (!hasFunction) return OutItems{};
        OutItems result{p.sep(separator)};
        append(result, s.fun ? p.withDelims(QStringLiteral("fun"), {call.function}) : OutItems{call.function});
        return result;
    };
    const std::vector<bool> flags = varFlags(s.var, n);
    if (compact) {
        const QString style = slashForm ? s.styleVarSlashCompact : s.styleVarCompact;
        OutItems pieces = differentials(p, QStringLiteral("var_compact"), flags, s.infNum, s.order, style, call.variables);
        append(pieces, functionPiece(QStringLiteral("inf_fun")));
        return evaluationPoint(p, QStringLiteral("eval_compact"), pieces, call.sub, call.sup);
    }
    const QString style = slashForm ? s.styleVarSlash : s.styleVar;
    QStringList orders;
    // Variables without an order of their own get 1, and surplus orders are ignored.
    for (std::size_t i = 0; i < n; ++i) orders << s.order.value(qsizetype(i), QStringLiteral("1"));
    QString total = s.mixedOrder;
    OutItems denominator;
    if (style == u"multiple") {
        // A total of 1 means that none was given, so it is computed here: orders 2 and 1 give 3.
        // Any other total from the options is used as written.
        if (total == u"1") total = mixedOrder(orders, s);
        for (std::size_t i = 0; i < n; ++i) {
            denominator.push_back(s.infDen + u' ' + p.sep(QStringLiteral("inf_var")));
            append(denominator, flagged(p, QStringLiteral("var"), flags[i], call.variables[i]));
            const bool last = i + 1 == n;
            if (orders[qsizetype(i)] != u"1") {
                append(denominator, p.sp(QStringLiteral("var_ord"), {orders[qsizetype(i)]}));
                // The separator depends on what precedes it, an order or a bare variable, and the
                // last variable gets none.
                if (!last) denominator.push_back(p.sep(QStringLiteral("ord_inf")));
            } else if (!last) {
                denominator.push_back(p.sep(QStringLiteral("var_inf")));
            }
        }
    } else {
        // The variables form one list with one superscript: x and y with orders 2 and 1 give "x,y"
        // raised to "2,1". The orders are listed rather than added, and the numerator repeats that
        // list when no total was given.
        OutItems group;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) group.push_back(p.sep(QStringLiteral("var_var")));
            group.push_back(call.variables[i]);
        }
        const QString allOrders = s.order.join(p.sep(QStringLiteral("ord_ord")));
        denominator.push_back(s.infDen + u' ' + p.sep(QStringLiteral("inf_var")));
        // The first flag alone decides here, and the delimiters go around the whole group of
        // variables. A lone variable without them may need braces before an order is attached,
        // which variablePiece settles.
        if (!flags.empty() && flags[0]) append(denominator, p.withDelims(QStringLiteral("var"), group));
        else if (n == 1) append(denominator, variablePiece(call.variables[0]));
        else append(denominator, group);
        if (allOrders != u"1") append(denominator, p.sp(QStringLiteral("var_ord"), {allOrders}));
        if (total == u"1") total = allOrders;
    }
    OutItems numerator{s.infNum + u' '};
    if (total != u"1") append(numerator, p.sp(QStringLiteral("inf_ord"), {total}));
    // The space before the function differs according to whether an order stands between it and
    // the differential sign.
    if (inside) append(numerator, functionPiece(total == u"1" ? QStringLiteral("inf_fun") : QStringLiteral("ord_fun")));
    OutItems fraction{(slashForm ? s.styleFracSlash : s.styleFrac) + u'{'};
    append(fraction, numerator);
    fraction.push_back(QStringLiteral("}{"));
    append(fraction, denominator);
    fraction.push_back(QStringLiteral("}"));
    if (s.frac) fraction = p.withDelims(slashForm ? QStringLiteral("frac_slash") : QStringLiteral("frac"), fraction);
    if (!inside) append(fraction, functionPiece(QStringLiteral("frac_fun")));
    return evaluationPoint(p, slashForm ? QStringLiteral("eval_slash") : QStringLiteral("eval"), fraction, call.sub,
                           call.sup);
}

// Reads the call in its fixed sequence: star, options, function, "/", "!", variables, evaluation
// marks. When a physics macro of the same name is passed in, the shape of the input after the
// first argument decides which of the two runs.
MacroPtr dvCommand(const QString &name, MacroPtr physics = nullptr, bool physicsThree = false)
{
    return std::make_shared<FunctionMacro>([=](MacroExpander &expander, const Token &command) {
        Reader r(expander);
        DvCall call;
        call.star = r.takeChar(u'*');
        const std::optional<MacroArgument> options = r.optional();
        call.function = r.argument();
        if (physics && physics->kind() == MacroDefinition::Kind::function && !call.function.unterminated) {
            // None of "{", "/" and "!" after the first argument means there is no second one in
            // this syntax, so the call is left to physics.
            bool physicsStyle = !r.nextIs(u'{') && !r.nextIs(u'/') && !r.nextIs(u'!');
            // A third braced argument also marks the physics form. To find out, the second
            // argument is read and thrown away; if no brace follows, its tokens go back into the
            // input and are cut from the record. Leaving them in the record would make it hold
            // tokens that are read again later.
            if (physicsThree && r.nextIs(u'{')) {
                const qsizetype mark = r.recorded.size();
                (void)r.argument();
                if (r.nextIs(u'{')) {
                    physicsStyle = true;
                } else {
                    const TokenList back = r.recorded.mid(mark);
                    r.recorded.resize(mark);
                    expander.pushAll(back);
                }
            }
            if (physicsStyle) {
                // Everything read so far has to go back first, because the physics macro reads
                // star, options and arguments for itself.
                r.unread();
                return static_cast<const FunctionMacro &>(*physics).function()(expander, command);
            }
        }
        call.slash = r.takeChar(u'/');
        call.compact = r.takeChar(u'!');
        // An unterminated function has used up the input, so the variables are marked unterminated
        // as well without reading on.
        const MacroArgument variables =
            call.function.unterminated ? MacroArgument{{}, call.function.end, true} : r.argument();
        qsizetype end = std::max(call.function.end, variables.end);
        if (!variables.unterminated) {
            // Two passes accept "_" and "^" in either order, each at most once. In "_a_b" the
            // second subscript is not taken and stays in the input. A mark whose argument is
            // unterminated ends the loop, as nothing is left to read.
            for (int pass = 0; pass < 2; ++pass) {
                if (!call.sub && r.takeChar(u'_')) {
                    call.sub = r.argument();
                    end = std::max(end, call.sub->end);
                    if (call.sub->unterminated) break;
                } else if (!call.sup && r.takeChar(u'^')) {
                    call.sup = r.argument();
                    end = std::max(end, call.sup->end);
                    if (call.sup->unterminated) break;
                }
            }
        }
        // Options without a closing bracket have swallowed the rest of the input, so only an
        // opened group is written.
        if (options && options->unterminated) return out(command, options->end, {QStringLiteral("{")});
        call.variables = splitVariables(variables);
        const DvSettings s = dvSettings(name, options ? std::optional<QString>(text(*options)) : std::nullopt);
        OutItems items{QStringLiteral("{")};
        append(items, dvBuild(s, call));
        items.push_back(QStringLiteral("}"));
        return out(command, end, items);
    });
}

// Simpler than dvCommand: there is no function, evaluation mark or physics form, and the settings
// are built afresh for each use. The star does not move anything but selects another style and
// another pair of delimiters.
MacroPtr difCommand(const QString &name)
{
    return std::make_shared<FunctionMacro>([=](MacroExpander &expander, const Token &command) {
        Reader r(expander);
        const bool star = r.takeChar(u'*');
        const std::optional<MacroArgument> options = r.optional();
        const MacroArgument variablesArgument = r.argument();
        if (options && options->unterminated) return out(command, options->end, {QStringLiteral("{")});
        DifSettings s = DifSettings::of(name);
        if (options) {
            // Options without a value that are no known key are orders, so "[2]" sets the order to
            // 2.
            applyKeys(text(*options), [&s](const QString &k, const std::optional<QString> &v) { return s.set(k, v); },
                      [&s](const QStringList &orders) { s.order = orders; });
        }
        // With switch-* on, the plain command behaves as the starred one and the starred as the
        // plain.
        const bool starred = star != s.switchStar;
        const Pieces p(s.sep, s.scale, s.delims);
        const std::vector<MacroArgument> variables = splitVariables(variablesArgument);
        // The opening separator stands before the group: inside it, the
        // \mathop{}\! of the default would no longer space the differential
        // from what precedes it (\int f(x)\odif{x} lost its thin space).
        OutItems items{p.sep(QStringLiteral("begin")) + u'{'};
        append(items, differentials(p, starred ? QStringLiteral("var_star") : QStringLiteral("var"),
                                    varFlags(s.var, variables.size()), s.inf, s.order,
                                    starred ? s.styleVarStar : s.styleVar, variables));
        items.push_back(p.sep(QStringLiteral("end")) + u'}');
        return out(command, variablesArgument.end, items);
    });
}

// At "auto" the empty delimiters \left. and \right. are there so that \middle/ can stretch with
// the contents. "none" writes an ordinary slash, and another word is taken as the name of a size
// command: "big" gives \bigl.{a}\big/{b}\bigr. for a and b.
MacroPtr slashFraction()
{
    return xparse(QStringLiteral("o m m"), [](const Args &a) {
        const QString size = a.has(0) ? text(a[0]).trimmed() : QStringLiteral("auto");
        if (size == u"auto") {
            return OutItems{QStringLiteral("\\left.{"), a[1], QStringLiteral("}\\middle/{"), a[2], QStringLiteral("}\\right.")};
        }
        if (size == u"none") return OutItems{QStringLiteral("{"), a[1], QStringLiteral("}/{"), a[2], QStringLiteral("}")};
        return OutItems{u'\\' + size + QStringLiteral("l.{"), a[1], QStringLiteral("}\\") + size + QStringLiteral("/{"), a[2],
                        QStringLiteral("}\\") + size + QStringLiteral("r.")};
    });
}

// ---------------------------------------------------------------- mixed orders

struct Term {
    // One summand of an order: a numeric fraction times a symbolic one. "3/(2k)" has numerator 3,
    // denominator 2, no symbol and the denominator symbol "k".
    QString symbol, denominatorSymbol;
    qint64 numerator = 0, denominator = 1;
};

// Splits the leading number from the symbol: "2n" gives 2 and "n", "12" gives 12 and no symbol. A
// missing number means 1 and a lone minus -1, so "n" and "-n" have the coefficients 1 and -1.
std::pair<qint64, QString> extract(const QString &text)
{
    qsizetype k = 0;
    while (k < text.size() && QStringLiteral("123456789-0").contains(text.at(k))) ++k;
    const QString prefix = text.left(k);
    qint64 c = 1;
    if (prefix == u"-") c = -1;
    else if (!prefix.isEmpty()) {
        bool ok = false;
        const qint64 value = prefix.toLongLong(&ok);
        c = ok ? value : 1;
    }
    return {c, text.mid(k)};
}

// Euclid's method with each remainder shifted to be non-negative, so signs do not matter and the
// result is not negative. For 4 and 6 the pairs run (4, 6), (6, 4), (4, 2), (2, 0), giving 2.
qint64 gcd(qint64 a, qint64 b)
{
    while (b != 0) {
        qint64 r = a % b;
        if (r < 0) r += b < 0 ? -b : b;
        a = b;
        b = r;
    }
    return a < 0 ? -a : a;
}

// Counts the tokens outside braces, a braced group as one: "k^{ab}" has three items. The "symbol"
// sort method uses this as the size of a term.
int itemCount(const QString &text)
{
    int count = 0, depth = 0;
    for (const Token &t : *lexed(text)) {
        if (t.kind == TokenKind::space) continue;
        if (t.isChar(u'{')) {
            if (depth == 0) ++count;
            ++depth;
        } else if (t.isChar(u'}')) {
            --depth;
        } else if (depth == 0) {
            ++count;
        }
    }
    return count;
}

// Sums that overflow 64 bits saturate instead of wrapping.
// Checked arithmetic: `overflow` is set when a result does not fit.
qint64 mulChecked(qint64 a, qint64 b, bool &overflow)
{
    // After an overflow r is not the true product. The flag is set and never cleared here, so one
    // test after many operations is enough; mixedOrder makes that test before it uses a sum.
    qint64 r = 0;
    if (__builtin_mul_overflow(a, b, &r)) overflow = true;
    return r;
}
qint64 addChecked(qint64 a, qint64 b, bool &overflow)
{
    qint64 r = 0;
    if (__builtin_add_overflow(a, b, &r)) overflow = true;
    return r;
}

} // namespace

// Adds orders that may hold symbols. The text is split into signed pieces, pieces with equal
// symbols are merged as fractions, the sums are reduced and sorted, and the parts are joined
// again. The orders "n+1", "2" and "n" become the terms 2n and 3, written "2n+3" when the constant
// goes last.
QString mixedOrder(const QStringList &orders, const DvSettings &s)
{
    QString joined = orders.join(u',');
    joined.remove(u' ');
    // Signs become separators, and a minus stays with its piece: "n--1+k-2" ends as "n,1,k,-2".
    // The double minus must be replaced first, or it would be split as two single ones. A leading
    // minus leaves an empty first piece, which the split skips.
    joined.replace(QStringLiteral("--"), QStringLiteral(","));
    joined.replace(QStringLiteral("-"), QStringLiteral(",-"));
    joined.replace(QStringLiteral("+"), QStringLiteral(","));
    std::vector<Term> terms;
    bool overflow = false;
    for (const QString &piece : joined.split(u',', Qt::SkipEmptyParts)) {
        qint64 c = 1, d = 1;
        QString symbol, denominatorSymbol;
        const qsizetype slash = piece.indexOf(u'/');
        if (slash < 0) {
            std::tie(c, symbol) = extract(piece);
        } else {
            std::tie(c, symbol) = extract(piece.left(slash));
            QString rest = piece.mid(slash + 1);
            // The parentheses are stripped so that "3/(2k)" reads as the denominator 2k.
            if (rest.startsWith(u'(') && rest.endsWith(u')')) rest = rest.mid(1, rest.size() - 2);
            std::tie(d, denominatorSymbol) = extract(rest);
            // Equal symbols above and below cancel, so "2k/(3k)" counts as the plain number 2/3
            // and merges with other numbers.
            if (symbol == denominatorSymbol) symbol.clear(), denominatorSymbol.clear();
        }
        auto same = std::find_if(terms.begin(), terms.end(), [&](const Term &t) {
            return t.symbol == symbol && t.denominatorSymbol == denominatorSymbol;
        });
        if (same != terms.end()) {
            // Adds over the product of the denominators: 1/2 and 1/3 give (3*1 + 1*2)/(3*2) = 5/6.
            // The fraction stays unreduced until the loop below.
            same->numerator = addChecked(mulChecked(d, same->numerator, overflow),
                                         mulChecked(c, same->denominator, overflow), overflow);
            same->denominator = mulChecked(d, same->denominator, overflow);
        } else {
            terms.push_back({symbol, denominatorSymbol, c, d});
        }
    }
    if (overflow) {
        // Beyond 64 bits the orders are written as given, not summed.
        QString given = orders.join(u'+');
        given.replace(QStringLiteral("+-"), QStringLiteral("-"));
        return given;
    }
    // The text holds symbols and denominator without the coefficient, so sorting can look at the
    // two apart. The sign is always in the coefficient.
    struct Written {
        QString text;
        qint64 coefficient;
    };
    std::vector<Written> written;
    std::optional<QString> constant;
    for (const Term &t : terms) {
        qint64 c = t.numerator, d = t.denominator;
        // Terms that cancel, such as n and -n, vanish here.
        if (c == 0) continue;
        if (c == d) {
            c = d = 1;
        } else {
            // The sign moves to the numerator. The smallest 64-bit value is left out because its
            // negation does not fit.
            if (d < 0 && d != std::numeric_limits<qint64>::min()) c = -c, d = -d;
            // The remainder is shifted to be non-negative before the common divisor is taken: -4/6
            // has remainder 2, the divisor is 2, and the result is -2/3. A zero denominator takes
            // the other branch, as the remainder by zero is undefined.
            const qint64 g = d != 0 ? gcd(d, ((c % d) + d) % d) : (c < 0 ? -c : c);
            if (g > 1) c /= g, d /= g;
        }
        const bool pure = t.symbol.isEmpty() && t.denominatorSymbol.isEmpty();
        // Merging leaves at most one term without symbols, so a single variable can hold it. Under
        // "symbolic" it is sorted among the others instead of being placed at the end.
        if (pure && s.sortNumerical != u"symbolic") {
            constant = d != 1 ? QStringLiteral("%1/%2").arg(c).arg(d) : QString::number(c);
            continue;
        }
        QString text;
        if (pure) {
            text = d != 1 ? u'/' + QString::number(d) : QString();
        } else if (!t.symbol.isEmpty() && !t.denominatorSymbol.isEmpty()) {
            text = d != 1 ? t.symbol + QStringLiteral("/(") + QString::number(d) + t.denominatorSymbol + u')'
                          : t.symbol + u'/' + t.denominatorSymbol;
        } else if (!t.symbol.isEmpty()) {
            text = d != 1 ? t.symbol + u'/' + QString::number(d) : t.symbol;
        } else {
            // With a numeric factor the denominator needs parentheses, as "/2k" would read as a
            // half times k.
            text = d != 1 ? QStringLiteral("/(") + QString::number(d) + t.denominatorSymbol + u')'
                          : u'/' + t.denominatorSymbol;
        }
        written.push_back({text, c});
    }
    // A negative answer puts a first. The methods are tried in the listed order until one tells
    // the terms apart: positive before negative, more items before fewer, larger before smaller,
    // or by text. A reversed method flips just its own answer.
    auto compare = [&s](const Written &a, const Written &b) {
        for (const QString &method : s.sortMethod) {
            int answer = 0;
            if (method == u"sign") {
                if ((a.coefficient < 0) != (b.coefficient < 0)) answer = a.coefficient < 0 ? 1 : -1;
            } else if (method == u"symbol") {
                const int ia = itemCount(a.text), ib = itemCount(b.text);
                if (ia != ib) answer = ia > ib ? -1 : 1;
            } else if (method == u"abs") {
                const qint64 x = a.coefficient < 0 ? -a.coefficient : a.coefficient;
                const qint64 y = b.coefficient < 0 ? -b.coefficient : b.coefficient;
                if (x != y) answer = x > y ? -1 : 1;
            } else if (method == u"number") {
                if (a.coefficient != b.coefficient) answer = a.coefficient > b.coefficient ? -1 : 1;
            } else if (method == u"lexical") {
                const int c = QString::compare(a.text, b.text, Qt::CaseSensitive);
                if (c != 0) answer = c < 0 ? -1 : 1;
            }
            if (answer != 0) return s.reversed.contains(method) ? -answer : answer;
        }
        return 0;
    };
    if (s.switchSort) {
        // Insertion sort that swaps only when the left term is strictly later, so ties keep the
        // order in which the terms first appeared.
        for (std::size_t i = 1; i < written.size(); ++i) {
            for (std::size_t j = i; j > 0 && compare(written[j - 1], written[j]) > 0; --j) std::swap(written[j - 1], written[j]);
        }
    }
    QStringList parts;
    for (const Written &w : written) {
        if (w.text.isEmpty()) parts << QString::number(w.coefficient);
        else if (w.text.startsWith(u'/')) parts << QString::number(w.coefficient) + w.text;
        else if (w.coefficient == 1) parts << w.text;
        else if (w.coefficient == -1) parts << u'-' + w.text;
        else parts << QString::number(w.coefficient) + w.text;
    }
    QString result = parts.join(u'+');
    // Outside "first" and "last" the constant goes in front if the sum would otherwise start with
    // a minus: -n and 3 give "3-n", n and 3 give "n+3".
    if (constant) {
        if (parts.isEmpty()) result = *constant;
        else if (s.sortNumerical == u"first") result = *constant + u'+' + result;
        else if (s.sortNumerical == u"last") result = result + u'+' + *constant;
        else result = result.startsWith(u'-') ? *constant + result : result + u'+' + *constant;
    }
    // The parts were joined with plus signs regardless of their own sign, so a plus before a minus
    // is removed here. If nothing is left, the orders cancelled and the sum is 0.
    result.replace(QStringLiteral("+-"), QStringLiteral("-"));
    return result.isEmpty() ? QStringLiteral("0") : result;
}

// "3" becomes \mskip 3mu, and "3,1,2" becomes \mskip 3mu plus 1mu minus 2mu. A value that does not
// fit this pattern, such as "\,", is returned as it was given, with its spaces.
QString rubber(const QString &value)
{
    QString v = value;
    v.remove(u' ');
    // One to three comma-separated whole numbers, only the first signed.
    const QStringList parts = v.split(u',');
    bool numeric = parts.size() <= 3;
    for (qsizetype i = 0; numeric && i < parts.size(); ++i) {
        const QString &p = parts[i];
        const qsizetype from = i == 0 && p.startsWith(u'-') ? 1 : 0;
        // At least one digit must follow the optional minus, so an empty value or a bare "-" does
        // not count as a number.
        numeric = p.size() > from &&
                  std::all_of(p.begin() + from, p.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    }
    if (!numeric) return value;
    // Zeros throughout, "-0" included, mean no separator, so no empty glue is written.
    if (std::all_of(parts.begin(), parts.end(), [](const QString &p) {
            return std::all_of(p.begin(), p.end(), [](QChar c) { return c == u'0' || c == u'-'; });
        })) {
        return QString();
    }
    QString result = QStringLiteral("\\mskip ") + parts[0] + QStringLiteral("mu");
    if (parts.size() > 1) result += QStringLiteral(" plus ") + parts[1] + QStringLiteral("mu");
    if (parts.size() > 2) result += QStringLiteral(" minus ") + parts[2] + QStringLiteral("mu");
    return result;
}

// Counts tokens, not characters, so "\lvert\rvert" is a pair just like "()". Spaces between them
// are ignored.
std::optional<std::pair<QString, QString>> delimPair(const QString &value)
{
    QStringList texts;
    for (const Token &t : *lexed(value)) {
        if (t.kind != TokenKind::space) texts << t.text;
    }
    if (texts.size() != 2) return std::nullopt;
    return std::pair{texts[0], texts[1]};
}

DvSettings DvSettings::of(const QString &command)
{
    // The defaults of each command are built once; the copy shares its
    // tables until options change them.
    static QHash<QString, DvSettings> defaults;
    if (auto found = defaults.constFind(command); found != defaults.constEnd())
        return *found;
    DvSettings s = defaultsOf(command);
    // The limit bounds the table; a name that comes after it is full is simply built again on each
    // call.
    if (defaults.size() < 64)
        defaults.insert(command, s);
    return s;
}

// Sets what differs from the initial values of the fields. The entry names use underscores because
// Pieces looks them up in that form, the form dvEntryName also produces.
DvSettings DvSettings::defaultsOf(const QString &command)
{
    DvSettings s;
    s.infNum = s.infDen = infinitesimal(command);
    for (const char *name : {"eval", "eval_slash", "eval_compact"}) {
        s.delims.insert(QString::fromLatin1(name), {QStringLiteral("."), QStringLiteral("\\rvert")});
    }
    for (const char *name : {"fun", "var", "var_compact", "frac", "frac_slash"}) {
        s.delims.insert(QString::fromLatin1(name), {QStringLiteral("("), QStringLiteral(")")});
    }
    // In TeX an empty operator gets a thin space on both sides next to ordinary symbols, and \!
    // takes back the one on the right. The next differential is thus set off from what precedes it
    // but stays close to its own sign.
    s.sep.insert(QStringLiteral("var_inf"), QStringLiteral("\\mathop{}\\!"));
    s.sep.insert(QStringLiteral("ord_inf"), QStringLiteral("\\mathop{}\\!"));
    s.sep.insert(QStringLiteral("ord_ord"), QStringLiteral(","));
    s.sep.insert(QStringLiteral("var_var"), QStringLiteral(","));
    if (command == u"jdv") {
        // Puts the function in delimiters and flags the first variable. In the "single" style that
        // flag encloses the whole group of variables, as in a Jacobian.
        s.fun = true;
        s.var = {QStringLiteral("1")};
    }
    if (command == u"pdv") {
        s.styleVar = s.styleVarSlash = s.styleVarSlashCompact = QStringLiteral("multiple");
        s.styleVarCompact = QStringLiteral("mixed");
        for (const char *name : {"eval", "eval_slash", "eval_compact"}) {
            s.delims.insert(QString::fromLatin1(name), {QStringLiteral("("), QStringLiteral(")")});
        }
    }
    return s;
}

// Returns false for an unknown key and for some refused values, leaving the settings unchanged in
// those cases. applyKeys relies on this to tell a bare order from a key, so a new key must return
// true once handled. For text settings a missing value is stored as empty text.
bool DvSettings::set(const QString &key, const std::optional<QString> &value)
{
    const QString v = value.value_or(QString());
    if (key == u"style-inf") infNum = infDen = v;
    else if (key == u"style-inf-num") infNum = v;
    else if (key == u"style-inf-den") infDen = v;
    else if (key == u"style-frac") styleFrac = v;
    else if (key == u"style-frac-/") styleFracSlash = v;
    else if (key == u"style-var" || key == u"style-var-/") {
        // The denominator of a fraction knows two styles; "mixed" exists only for the compact
        // forms, which go through differentials.
        if (v != u"single" && v != u"multiple") return false;
        (key == u"style-var" ? styleVar : styleVarSlash) = v;
    } else if (key == u"style-var-!" || key == u"style-var-/!") {
        if (v != u"single" && v != u"multiple" && v != u"mixed") return false;
        (key == u"style-var-!" ? styleVarCompact : styleVarSlashCompact) = v;
    } else if (key == u"switch-*") switchStar = boolValue(value);
    else if (key == u"switch-/") switchSlash = boolValue(value);
    else if (key == u"switch-!") switchCompact = boolValue(value);
    else if (key == u"switch-sort") switchSort = boolValue(value);
    else if (key == u"fun") fun = boolValue(value);
    else if (key == u"frac") frac = boolValue(value);
    else if (key == u"sort-method") sortMethod = clist(v).mid(0, 3);
    else if (key == u"sort-numerical") sortNumerical = v;
    else if (key == u"var") var = value ? clist(v) : QStringList{QStringLiteral("all")};
    else if (key == u"order" || key == u"ord") order = clist(v);
    else if (key == u"mixed-order" || key == u"mixord") mixedOrder = v;
    else if (const std::optional<bool> family = setFamily(*this, key, value, dvEntryName)) return *family;
    else if (key.startsWith(u"sort-") && key.endsWith(u"-reverse") && key.size() > 13) {
        if (value && *value != u"true" && *value != u"false") return false;
        // Cuts "sort-" (5 characters) and "-reverse" (8) off: "sort-sign-reverse" has 17
        // characters and leaves 4, "sign". The length test above makes sure that a method name
        // remains.
        const QString method = key.mid(5, key.size() - 13);
        if (boolValue(value)) reversed.insert(method);
        else reversed.remove(method);
    } else {
        return false;
    }
    return true;
}

DifSettings DifSettings::of(const QString &command)
{
    DifSettings s;
    s.inf = infinitesimal(command);
    if (command == u"pdif" || command == u"mdif") {
        // For these two commands the plain form puts the variables in subscripts and the star
        // writes them on the line.
        s.styleVar = QStringLiteral("mixed");
        s.styleVarStar = QStringLiteral("multiple");
    }
    s.delims.insert(QStringLiteral("var"), {QStringLiteral("("), QStringLiteral(")")});
    s.delims.insert(QStringLiteral("var_star"), {QStringLiteral("("), QStringLiteral(")")});
    s.sep.insert(QStringLiteral("begin"), QStringLiteral("\\mathop{}\\!"));
    s.sep.insert(QStringLiteral("var_inf"), QStringLiteral("\\mathop{}\\!"));
    s.sep.insert(QStringLiteral("var_var"), QStringLiteral(","));
    s.sep.insert(QStringLiteral("ord_ord"), QStringLiteral(","));
    return s;
}

// The styles share one test because both go to differentials, which handles the three of them.
bool DifSettings::set(const QString &key, const std::optional<QString> &value)
{
    const QString v = value.value_or(QString());
    if (key == u"style-inf") inf = v;
    else if (key == u"style-var" || key == u"style-var-*") {
        if (v != u"single" && v != u"multiple" && v != u"mixed") return false;
        (key == u"style-var" ? styleVar : styleVarStar) = v;
    } else if (key == u"switch-*") switchStar = boolValue(value);
    else if (key == u"var") var = value ? clist(v) : QStringList{QStringLiteral("all")};
    else if (key == u"order" || key == u"ord") order = clist(v);
    else if (const std::optional<bool> family = setFamily(*this, key, value, difEntryName)) return *family;
    else return false;
    return true;
}

// A bare key that set does not accept is taken as an order: in "n,2,fun" the orders are n and 2,
// and fun is a switch. The orders are handed over once, after the loop, so they replace those of
// an "order=" key wherever it stood in the list. An unknown key with a value is ignored.
void applyKeys(const QString &text, const std::function<bool(const QString &, const std::optional<QString> &)> &set,
               const std::function<void(const QStringList &)> &setOrders)
{
    QStringList bare;
    for (const auto &[key, value] : keyvals(text)) {
        if (!set(key, value) && !value) bare << key;
    }
    if (!bare.isEmpty()) setOrders(bare);
}

DvSettings dvSettings(const QString &command, const std::optional<QString> &options)
{
    if (!options)
        return DvSettings::of(command);
    // Formulas repeat their option lists; the settings of the last few
    // hundred are kept (the cache is emptied whole when full).
    static QHash<QString, DvSettings> withOptions;
    // The control character between the two parts keeps the command name and the option text apart
    // within the key.
    const QString key = command + u'\x1f' + *options;
    if (auto found = withOptions.constFind(key); found != withOptions.constEnd())
        return *found;
    DvSettings s = DvSettings::of(command);
    applyKeys(*options, [&s](const QString &k, const std::optional<QString> &v) { return s.set(k, v); },
              [&s](const QStringList &orders) { s.order = orders; });
    if (withOptions.size() >= 256)
        withOptions.clear();
    // Very long option lists are used but not kept, which together with the limit on entries
    // bounds the memory held here.
    if (key.size() <= 1024)
        withOptions.insert(key, s);
    return s;
}

const PackageTable &derivativeMacros()
{
    static const PackageTable table = [] {
        PackageTable built;
        MacroMap map;
        auto add = [&](const char *name, MacroPtr macro) {
            built.names << QString::fromLatin1(name);
            map.insert(QString::fromLatin1(name), std::move(macro));
        };
        add("\\odv", dvCommand(QStringLiteral("odv")));
        // The physics macro is fetched while this table is being built, so the physics table is
        // built first. If physics has no such name the pointer is null, and dvCommand then skips
        // its test for that form. The last argument turns on the check for three braced arguments.
        add("\\pdv", dvCommand(QStringLiteral("pdv"), physics().map->value(QStringLiteral("\\pdv")), true));
        add("\\mdv", dvCommand(QStringLiteral("mdv")));
        add("\\fdv", dvCommand(QStringLiteral("fdv"), physics().map->value(QStringLiteral("\\fdv"))));
        add("\\adv", dvCommand(QStringLiteral("adv")));
        add("\\jdv", dvCommand(QStringLiteral("jdv")));
        for (const char *name : {"odif", "pdif", "mdif", "fdif", "adif"}) {
            // The temporary byte array lives until the call returns, and add copies the name, so
            // the pointer is not used after the array is gone.
            add(QString(u'\\' + QString::fromLatin1(name)).toLatin1().constData(), difCommand(QString::fromLatin1(name)));
        }
        add("\\slashfrac", slashFraction());
        built.map = MacroTable::fixedMacros(std::make_shared<const MacroMap>(std::move(map)));
        return built;
    }();
    return table;
}

} // namespace ivra::latex::extensions
