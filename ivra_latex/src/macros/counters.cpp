/*
 * Implements LaTeX's counters and lengths on top of TeX's registers. A counter foo is the register
 * bound to \c@foo, its printed form is the macro \thefoo, and the counters it resets are a name
 * list kept in the macro table's state under "cl:foo". The counter commands read all their
 * arguments, find the register and store the new value; stepping then sets the dependent counters
 * to 0 through resetWithin(). Printing goes the other way: \thefoo expands to a style command such
 * as \arabic{foo}, which reads the register and has formatCounter() turn the number into tokens.
 */
#include "ivra_latex/src/macros/primitives.h"

#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/macros/tex_text.h"

#include <QSet>

#include <deque>

namespace ivra::latex {

namespace {

QString textArgument(MacroExpander &e)
{
    return argumentText(e.readArgument().tokens);
}

std::optional<RegisterRef> counterRegister(const MacroTable &table, const QString &name)
{
    return registerOf(table, QStringLiteral("\\c@") + name);
}

void undefinedCounter(MacroExpander &e, const QString &name, SourceSpan span)
{
    e.report({QStringLiteral("undefinedCounter"), QStringLiteral("No counter '%1' defined").arg(name), span,
              Severity::error});
}

// ------------------------------------------------------------ reset lists

QStringList builtinResets(const QString &counter)
{
    // Lists direct children only; resetWithin() follows the chain, so stepping section also
    // reaches subsubsection by way of subsection.
    static const QHash<QString, QStringList> lists = {
        {QStringLiteral("section"), {QStringLiteral("subsection")}},
        {QStringLiteral("subsection"), {QStringLiteral("subsubsection")}},
        {QStringLiteral("subsubsection"), {QStringLiteral("paragraph")}},
        {QStringLiteral("paragraph"), {QStringLiteral("subparagraph")}},
        {QStringLiteral("enumi"), {QStringLiteral("enumii")}},
        {QStringLiteral("enumii"), {QStringLiteral("enumiii")}},
        {QStringLiteral("enumiii"), {QStringLiteral("enumiv")}},
    };
    return lists.value(counter);
}

QStringList resetList(const MacroTable &table, const QString &counter)
{
    // any_cast on a pointer gives null for an empty or differently typed value, so a counter
    // without a stored list falls back on the built-in one.
    const std::any stored = table.state(QStringLiteral("cl:") + counter);
    if (const auto *list = std::any_cast<QStringList>(&stored))
        return *list;
    return builtinResets(counter);
}

// A stored list hides the built-in one, so the new list starts as a copy of whichever is in force:
// after \numberwithin{equation}{section}, section resets subsection and equation. A child already
// listed is not added twice.
void addReset(MacroTable &table, const QString &counter, const QString &child)
{
    QStringList list = resetList(table, counter);
    if (!list.contains(child))
        list.append(child);
    table.setState(QStringLiteral("cl:") + counter, list, true);
}

constexpr int kMaxResetDepth = 17;

// Sets to 0 every counter the stepped one resets, and theirs in turn, down
// to 17 levels.  Each counter is reset once, at the first level it is met
// (breadth first), so counters declared within one another cost one visit
// each instead of a walk that doubles with every level.
void resetWithin(MacroTable &table, const QString &counter)
{
    QSet<QString> visited;
    std::deque<std::pair<QString, int>> queue{{counter, 0}};
    while (!queue.empty()) {
        // Copied, not referenced, because pop_front() destroys the element.
        const auto [name, depth] = queue.front();
        queue.pop_front();
        if (depth >= kMaxResetDepth)
            continue;
        for (const QString &child : resetList(table, name)) {
            const std::optional<RegisterRef> ref = counterRegister(table, child);
            // A child without a register is passed over, and its own dependants are not reached
            // through it.
            if (!ref || visited.contains(child))
                continue;
            visited.insert(child);
            setRegister(table, *ref, qint64(0), true);
            queue.emplace_back(child, depth + 1);
        }
    }
}

// -------------------------------------------------------------- commands

enum class CounterOp { set, add, step };

TokenList counterCommand(MacroExpander &e, const Token &t, CounterOp op)
{
    const QString name = textArgument(e);
    TokenList valueTokens;
    // The value is read before the counter is looked up, so a wrong name does not leave the value
    // behind as text.
    if (op != CounterOp::step)
        valueTokens = e.readArgument().tokens;
    if (e.atEnd())
        return {};
    const std::optional<RegisterRef> ref = counterRegister(e.macros(), name);
    if (!ref) {
        if (!name.isEmpty())
            undefinedCounter(e, name, t.span);
        return {};
    }
    const qint64 current = asInt(registerValue(e.macros(), *ref));
    qint64 result = saturatingAdd(current, 1);
    // With foo at 3, \addtocounter{foo}{4} stores 7, \setcounter{foo}{4} stores 4 and
    // \stepcounter{foo} stores 4. A value without a readable number counts as 0.
    if (op != CounterOp::step) {
        const qint64 v = TexScanner::scanTokens(e, valueTokens, t.span,
                                                [](TexScanner &s) { return s.scanInt().value_or(0); });
        result = op == CounterOp::add ? saturatingAdd(current, v) : v;
    }
    setRegister(e.macros(), *ref, result, true);
    // \setcounter and \addtocounter leave dependent counters as they are.
    if (op == CounterOp::step)
        resetWithin(e.macros(), name);
    return {};
}

TokenList newCounter(MacroExpander &e, const Token &t)
{
    const QString name = textArgument(e);
    const std::optional<MacroArgument> within = e.readOptionalArgument();
    if (name.isEmpty() || e.atEnd())
        return {};
    MacroTable &table = e.macros();
    const QString cs = QStringLiteral("\\c@") + name;
    // An existing counter is reported but bound again all the same, and its \the macro goes back
    // to \arabic.
    if (registerOf(table, cs)) {
        e.report({QStringLiteral("redefinition"), QStringLiteral("Counter '%1' already defined").arg(name), t.span,
                  Severity::warning});
    }
    // The register's name is the control sequence without its backslash: "\c@foo" gives "c@foo".
    bindRegister(table, cs, RegisterRef{RegisterKind::count, cs.mid(1), std::nullopt});
    table.set(QStringLiteral("\\the") + name,
              std::make_shared<TokenMacro>(lexAt(QStringLiteral("\\arabic{%1}").arg(name), t.span), 0), true);
    if (within)
        addReset(table, argumentText(within->tokens), name);
    return {};
}

TokenList numberWithin(MacroExpander &e, const Token &t)
{
    const std::optional<MacroArgument> format = e.readOptionalArgument();
    const QString counter = textArgument(e);
    const QString within = textArgument(e);
    if (e.atEnd())
        return {};
    MacroTable &table = e.macros();
    addReset(table, within, counter);
    const QString style = format ? argumentText(format->tokens) : QStringLiteral("\\arabic");
    // For "\numberwithin[\roman]{equation}{section}" the body is "\thesection.\roman{equation}";
    // without the option the style is \arabic. The three-argument arg() fills all places in one
    // pass, so a percent sign and digit inside a name are not replaced again.
    table.set(QStringLiteral("\\the") + counter,
              std::make_shared<TokenMacro>(
                  lexAt(QStringLiteral("\\the%1.%2{%3}").arg(within, style, counter), t.span), 0),
              true);
    if (counter == u"equation")
        table.setState(QStringLiteral("eqUser"), true, true);
    return {};
}

TokenList styled(MacroExpander &e, const Token &t, const QString &style)
{
    const QString name = textArgument(e);
    if (e.atEnd())
        return {};
    const std::optional<RegisterRef> ref = counterRegister(e.macros(), name);
    if (!ref) {
        undefinedCounter(e, name, t.span);
        return {};
    }
    // The mode matters only for fnsymbol, whose math form is made of commands.
    return formatCounter(asInt(registerValue(e.macros(), *ref)), style, t.span, e.mode() == Mode::math);
}

// ---------------------------------------------------------------- lengths

TokenList setLength(MacroExpander &e, const Token &t, bool add)
{
    // Name and value are both taken from the input before either is checked, so an error does not
    // leave half of the command in the text.
    const std::optional<Token> name = e.readMacroName();
    const MacroArgument value = e.readArgument();
    if (!name || e.atEnd())
        return {};
    const std::optional<RegisterRef> ref = registerOf(e.macros(), name->text);
    if (!ref) {
        e.report({QStringLiteral("undefinedLength"),
                  name->text + QStringLiteral(" is not a length; define it with \\newlength"), name->span,
                  Severity::error});
        return {};
    }
    const SourceSpan span(t.span.start, std::max(t.span.end, value.end));
    const RegisterKind kind = ref->kind;
    const std::optional<TexValue> v =
        TexScanner::scanTokens(e, value.tokens, span, [kind](TexScanner &s) -> std::optional<TexValue> {
            // The register's kind decides what is read: a skip takes glue, so "1em plus 2pt" keeps
            // its stretch, while a dimen takes one length and the default case an integer.
            switch (kind) {
            case RegisterKind::skip:
            case RegisterKind::muskip:
                if (auto g = s.scanGlue(kind == RegisterKind::muskip))
                    return *g;
                return std::nullopt;
            case RegisterKind::dimen:
                if (auto l = s.scanDimen())
                    return *l;
                return std::nullopt;
            default:
                if (auto i = s.scanInt())
                    return *i;
                return std::nullopt;
            }
        });
    if (!v)
        return {};
    const TexValue result = add ? addValues(registerValue(e.macros(), *ref), *v) : *v;
    setRegister(e.macros(), *ref, result);
    // Reached only once the register has been set; the early returns above skip it.
    afterAssignment(e);
    return {};
}

// Nothing is typeset here, so the size is an estimate. With emPerToken above 0 it grows with the
// text; otherwise it is fixedEm and the text is read only to remove it from the input.
TokenList setTo(MacroExpander &e, double emPerToken, double fixedEm)
{
    const std::optional<Token> name = e.readMacroName();
    const TokenList text = e.readArgument().tokens;
    if (!name || e.atEnd())
        return {};
    const std::optional<RegisterRef> ref = registerOf(e.macros(), name->text);
    if (!ref)
        return {};
    double em = fixedEm;
    if (emPerToken > 0) {
        int counted = 0;
        // Spaces and characters count one each; braces, script signs, dollar signs and commands
        // count nothing. "a b^2" has four counted tokens, which at 0.5 gives 2em.
        for (const Token &t : text) {
            if (t.kind == TokenKind::space)
                ++counted;
            else if (t.kind == TokenKind::character && !t.isChar(u'{') && !t.isChar(u'}') && !t.isChar(u'^') &&
                     !t.isChar(u'_') && !t.isChar(u'$'))
                ++counted;
        }
        em = emPerToken * counted;
    }
    const TexLength length = TexLength::of(LengthUnit::em, em);
    // A skip or muskip register stores glue, so the bare length is wrapped first.
    if (ref->kind == RegisterKind::skip || ref->kind == RegisterKind::muskip)
        setRegister(e.macros(), *ref, TexGlue(length));
    else
        setRegister(e.macros(), *ref, length);
    return {};
}

} // namespace

// Styles with a limited range give no text outside it: alph and Alph cover 1 to 26, fnsymbol 1 to
// 9. A style not named here, arabic among them, gives decimal digits.
TokenList formatCounter(qint64 value, const QString &style, SourceSpan span, bool math)
{
    QString text;
    if (style == u"roman") {
        text = romanNumeral(value);
    } else if (style == u"Roman") {
        text = romanNumeral(value).toUpper();
    } else if (style == u"alph" || style == u"Alph") {
        // 3 gives "a" + 2, which is "c"; for 0 or 27 the text stays empty.
        if (value >= 1 && value <= 26)
            text = QChar(char16_t((style == u"alph" ? u'a' : u'A') + value - 1));
    } else if (style == u"fnsymbol") {
        // Both tables must list the same nine signs in the same order, since value - 1 indexes
        // either. 7 gives a doubled star in both.
        static const char *const mathForms[] = {"\\ast", "\\dagger", "\\ddagger", "\\S", "\\P", "\\|",
                                                "\\ast\\ast", "\\dagger\\dagger", "\\ddagger\\ddagger"};
        static const char16_t *const textForms[] = {u"*", u"\u2020", u"\u2021", u"\u00A7", u"\u00B6",
                                                    u"\u2016", u"**", u"\u2020\u2020", u"\u2021\u2021"};
        if (value < 1 || value > 9)
            return {};
        if (math)
            return lexAt(QLatin1String(mathForms[value - 1]), span);
        text = QString::fromUtf16(textForms[value - 1]);
    } else {
        text = QString::number(value);
    }
    return stringTokens(text, span);
}

void addCounterMacros(MacroMap &map)
{
    auto add = [&](const QString &name, MacroPtr d) { map.insert(name, std::move(d)); };
    add(QStringLiteral("\\newcounter"), commandMacro(newCounter));
    add(QStringLiteral("\\setcounter"),
        commandMacro([](MacroExpander &e, const Token &t) { return counterCommand(e, t, CounterOp::set); }));
    add(QStringLiteral("\\addtocounter"),
        commandMacro([](MacroExpander &e, const Token &t) { return counterCommand(e, t, CounterOp::add); }));
    add(QStringLiteral("\\stepcounter"),
        commandMacro([](MacroExpander &e, const Token &t) { return counterCommand(e, t, CounterOp::step); }));
    add(QStringLiteral("\\refstepcounter"),
        commandMacro([](MacroExpander &e, const Token &t) { return counterCommand(e, t, CounterOp::step); }));
    // Expands to the register's own command, not to digits, so in \setcounter{a}{\value{b}} the
    // number scanner reads b itself. An unknown counter gives 0, so the scanner still finds a
    // number after the report.
    add(QStringLiteral("\\value"), functionMacro([](MacroExpander &e, const Token &t) {
            const QString name = textArgument(e);
            if (e.atEnd())
                return TokenList();
            if (!counterRegister(e.macros(), name)) {
                undefinedCounter(e, name, t.span);
                return stringTokens(QStringLiteral("0"), t.span);
            }
            return TokenList{Token::controlWord(QStringLiteral("\\c@") + name, t.span)};
        }));
    for (const char *style : {"arabic", "roman", "Roman", "alph", "Alph", "fnsymbol"}) {
        const QString s = QLatin1String(style);
        // s is copied into the lambda, which outlives the loop.
        add(u'\\' + s, functionMacro([s](MacroExpander &e, const Token &t) { return styled(e, t, s); }));
    }
    add(QStringLiteral("\\numberwithin"), commandMacro(numberWithin));
    // Some bodies refer to the parent's \the macro, so with section 2 and subsection 3
    // \thesubsection gives 2.3, and a redefined \thesection shows up in it as well.
    const std::pair<const char *, const char *> thes[] = {
        {"equation", "\\arabic{equation}"},
        {"page", "\\arabic{page}"},
        {"part", "\\Roman{part}"},
        {"chapter", "\\arabic{chapter}"},
        {"section", "\\arabic{section}"},
        {"subsection", "\\thesection.\\arabic{subsection}"},
        {"subsubsection", "\\thesubsection.\\arabic{subsubsection}"},
        {"paragraph", "\\thesubsubsection.\\arabic{paragraph}"},
        {"subparagraph", "\\theparagraph.\\arabic{subparagraph}"},
        {"figure", "\\arabic{figure}"},
        {"table", "\\arabic{table}"},
        {"footnote", "\\arabic{footnote}"},
        {"mpfootnote", "\\alph{mpfootnote}"},
        {"enumi", "\\arabic{enumi}"},
        {"enumii", "\\alph{enumii}"},
        {"enumiii", "\\roman{enumiii}"},
        {"enumiv", "\\Alph{enumiv}"},
    };
    for (const auto &[counter, body] : thes)
        add(QStringLiteral("\\the") + QLatin1String(counter), TokenMacro::parse(QLatin1String(body), 0));
    add(QStringLiteral("\\setlength"), commandMacro([](MacroExpander &e, const Token &t) { return setLength(e, t, false); }));
    add(QStringLiteral("\\addtolength"), commandMacro([](MacroExpander &e, const Token &t) { return setLength(e, t, true); }));
    add(QStringLiteral("\\settowidth"), commandMacro([](MacroExpander &e, const Token &) { return setTo(e, 0.5, 0); }));
    add(QStringLiteral("\\settoheight"), commandMacro([](MacroExpander &e, const Token &) { return setTo(e, 0, 0.7); }));
    add(QStringLiteral("\\settodepth"), commandMacro([](MacroExpander &e, const Token &) { return setTo(e, 0, 0.2); }));
    // 0.9 is the 0.7 of \settoheight plus the 0.2 of \settodepth, so the three agree.
    add(QStringLiteral("\\settototalheight"), commandMacro([](MacroExpander &e, const Token &) { return setTo(e, 0, 0.9); }));
}

} // namespace ivra::latex
