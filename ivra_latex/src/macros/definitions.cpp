/*
 * Runs the commands by which a formula gives meanings to names. addDefinitionMacros binds them to
 * helpers that pull their operands raw from the expander, so nothing is expanded on the way, and
 * then store a token macro, a function or an alias in the macro table. The helpers behind \def and
 * \let are shared with globalPrefix, which passes them a global flag. Paired-delimiter commands
 * store a function that reads its own arguments when the new macro is called. The one piece of
 * state held here is a flag that is up while an expanding definition works on its body.
 */
#include "ivra_latex/src/macros/definitions.h"

#include "ivra_latex/src/macros/conditionals.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex_text.h"

#include <algorithm>

namespace ivra::latex {

namespace {

// Saved and restored in define, so a definition nested in another's body leaves it set for the
// outer one.
bool g_expandingDefinition = false;

bool isNameToken(const Token &t)
{
    return t.isControl() || t.isChar(u'~');
}

void reportError(MacroExpander &e, const QString &code, const QString &message, SourceSpan span,
                 Severity severity = Severity::error)
{
    e.report({code, message, span, severity});
}

// --------------------------------------------------------------------- \def

void define(MacroExpander &e, const Token &t, bool global, bool expand)
{
    const Token name = e.popRaw();
    if (name.isEof())
        return;
    if (!isNameToken(name)) {
        reportError(e, QStringLiteral("invalidDefinition"), QStringLiteral("Expected a control sequence after ") + t.text,
                    name.span);
        e.push(name);
        return;
    }
    // Entry 0 holds the text before #1 and entry i the text after parameter i, so there are n + 1
    // entries. For \def\a(#1,#2){...} they are "(", "," and ")".
    QList<TokenList> delimiters{TokenList()};
    int n = 0;
    std::optional<Token> braceHash;
    for (;;) {
        const Token p = e.popRaw();
        if (p.isEof())
            return;
        if (p.isChar(u'{'))
            break;
        if (!p.isChar(u'#')) {
            delimiters.last().append(p);
            continue;
        }
        const Token q = e.popRaw();
        if (q.isEof())
            return;
        // A # right before the brace makes that brace the last delimiter. Matching a call consumes
        // it, so it is also appended to the body to put it back: \def\a#1#{[#1]} turns \a x{y}
        // into [x]{y}.
        if (q.isChar(u'{')) {
            delimiters.last().append(q);
            braceHash = q;
            break;
        }
        if (q.text != QString::number(n + 1)) {
            reportError(e, QStringLiteral("invalidDefinition"),
                        QStringLiteral("Parameters of %1 must be numbered 1, 2, \u2026").arg(name.text), q.span);
            return;
        }
        delimiters.append(TokenList());
        ++n;
    }
    // The loop has consumed the opening brace, and readArgument needs it to take the body as one
    // balanced group instead of a single token.
    e.push(Token::character(QStringLiteral("{"), t.span));
    TokenList body = e.readArgument().tokens;
    if (braceHash)
        body.append(*braceHash);
    if (expand) {
        // The destructor puts the flag back even when expandTokens throws LimitExceeded.
        struct Restore {
            bool saved;
            ~Restore() { g_expandingDefinition = saved; }
        } restore{g_expandingDefinition};
        g_expandingDefinition = true;
        body = e.expandTokens(body, t);
        // Names shielded during this expansion must be expandable again when the new macro is
        // used, so their mark is cleared. Other characters keep theirs.
        for (Token &b : body) {
            if (b.noexpand && isNameToken(b))
                b.noexpand = false;
        }
    }
    // With parameters but no text around them all the lists are empty. The macro is then stored
    // without delimiters, and calls take the undelimited path in expandTokenMacro.
    const bool delimited = std::any_of(delimiters.cbegin(), delimiters.cend(), [](const TokenList &l) { return !l.isEmpty(); });
    e.macros().set(name.text,
                   std::make_shared<TokenMacro>(std::move(body), n, std::nullopt,
                                                delimited ? std::optional<QList<TokenList>>(delimiters) : std::nullopt),
                   global);
    afterAssignment(e);
}

// --------------------------------------------------------------------- \let

void let(MacroExpander &e, const Token &t, bool global)
{
    const Token target = e.popRaw();
    if (target.isEof())
        return;
    if (!isNameToken(target)) {
        reportError(e, QStringLiteral("invalidDefinition"), QStringLiteral("Expected a control sequence after ") + t.text,
                    target.span);
        e.push(target);
        return;
    }
    // One space, an equals sign and one more space are optional here. After the sign, a second
    // space token would itself be the meaning assigned.
    Token s = e.popRaw();
    if (s.kind == TokenKind::space)
        s = e.popRaw();
    if (s.isChar(u'=')) {
        s = e.popRaw();
        if (s.kind == TokenKind::space)
            s = e.popRaw();
    }
    letTo(e, target.text, s, global);
}

// In \futurelet\next\test b the name \next takes the meaning of b, which is just peeked at, and
// the returned \test goes back in front of it. \test can then examine what follows through \next.
TokenList futurelet(MacroExpander &e)
{
    const Token name = e.popRaw();
    if (name.isEof())
        return {};
    const Token a = e.popRaw();
    if (a.isEof())
        return {};
    const Token b = e.peekRaw();
    letTo(e, name.text, b, false);
    return {a};
}

// ------------------------------------------------------------------ \global

void globalPrefix(MacroExpander &e)
{
    for (;;) {
        e.skipRawSpaces();
        const Token u = e.popRaw();
        if (u.isEof())
            return;
        if (u.kind == TokenKind::controlWord && reachesSourceEnd(e, u))
            return;
        const QString &s = u.text;
        if (s == u"\\def" || s == u"\\gdef") {
            define(e, u, true, false);
        } else if (s == u"\\edef" || s == u"\\xdef") {
            define(e, u, true, true);
        } else if (s == u"\\let") {
            let(e, u, true);
        } else if (s == u"\\global" || s == u"\\long" || s == u"\\outer" || s == u"\\protected") {
            continue;
        } else if (s == u"\\futurelet") {
            e.pushAll(futurelet(e));
        } else if (u.isControl() && isRegisterCommand(e.macros(), s)) {
            globalRegisterCommand(e, u);
        } else {
            // A name defined as a function or an alias goes back without a report, while a token
            // macro, an undefined name or a plain character is reported. Either way the token
            // returns to the input and is processed as usual.
            const MacroPtr d = e.isExpandable(u) ? e.macros().lookup(s) : nullptr;
            if (!d || d->kind() == MacroDefinition::Kind::tokens) {
                reportError(e, QStringLiteral("invalidGlobal"), QStringLiteral("\\global must be followed by \\def, \\edef or \\let"),
                            u.span);
            }
            e.push(u);
        }
        return;
    }
}

// ------------------------------------------------------------ \newcommand

enum class Redefine { mustBeNew, mustExist, ifMissing, always };

// With \newcommand{\pair}[2][x]{(#1,#2)}, \pair{b} gives (x,b) and \pair[a]{b} gives (a,b).
void newcommand(MacroExpander &e, const Token &t, Redefine rule)
{
    if (e.peekRaw().isChar(u'*'))
        e.popRaw();
    const std::optional<Token> name = e.readMacroName();
    if (!name) {
        if (!e.peekRaw().isEof()) {
            reportError(e, QStringLiteral("invalidDefinition"), t.text + QStringLiteral("'s first argument must be a macro name"),
                        t.span);
        }
        return;
    }
    int n = 0;
    if (std::optional<MacroArgument> count = e.readOptionalArgument(); count && !count->unterminated) {
        const QString text = argumentText(count->tokens);
        bool ok = false;
        const int value = text.toInt(&ok);
        // A bad count is reported and n stays 0, but the default and body are still read, so they
        // don't spill into the formula.
        if (!ok || value < 0 || value > 9) {
            reportError(e, QStringLiteral("invalidDefinition"), QStringLiteral("Invalid number of arguments: ") + text,
                        name->span);
        } else {
            n = value;
        }
    }
    const std::optional<MacroArgument> defaultArg = e.readOptionalArgument();
    TokenList body = e.readArgument().tokens;
    const bool isKnown = e.knows(name->text);
    // Apart from ifMissing with a known name, every rule goes on to store the definition; a
    // mismatch gives no more than a warning.
    switch (rule) {
    case Redefine::mustBeNew:
        if (isKnown) {
            reportError(e, QStringLiteral("redefinition"),
                        t.text + u'{' + name->text + QStringLiteral("} redefines an existing command; use \\renewcommand"),
                        name->span, Severity::warning);
        }
        break;
    case Redefine::mustExist:
        if (!isKnown) {
            reportError(e, QStringLiteral("redefinition"),
                        t.text + u'{' + name->text + QStringLiteral("} defines a new command; use \\newcommand"),
                        name->span, Severity::warning);
        }
        break;
    case Redefine::ifMissing:
        // The operands have been consumed by now, so leaving here drops the whole command and not
        // just its first part.
        if (isKnown)
            return;
        break;
    case Redefine::always:
        break;
    }
    // A default without a first parameter is dropped. If kept, it would make expandTokenMacro look
    // for a [ after each call, since that depends on the default alone.
    std::optional<TokenList> optionalDefault;
    if (defaultArg && n >= 1)
        optionalDefault = defaultArg->tokens;
    e.macros().set(name->text, std::make_shared<TokenMacro>(std::move(body), n, std::move(optionalDefault)));
}

// \DeclareMathOperator{\foo}{bar} stores the body \operatorname{bar}, and the starred form
// \operatorname*{bar}. Name and text are both read before the name is checked, so a bad name
// doesn't leave the text behind.
void declareMathOperator(MacroExpander &e, const Token &t)
{
    bool starred = false;
    if (e.peekRaw().isChar(u'*')) {
        e.popRaw();
        starred = true;
    }
    const std::optional<Token> name = e.readMacroName();
    const TokenList text = e.readArgument().tokens;
    if (!name)
        return;
    TokenList body = lexAt(starred ? QStringLiteral("\\operatorname*{") : QStringLiteral("\\operatorname{"), t.span);
    body.append(text);
    body.append(Token::character(QStringLiteral("}"), t.span));
    e.macros().set(name->text, std::make_shared<TokenMacro>(std::move(body), 0));
}

// ------------------------------------------------------ paired delimiters

struct Size {
    bool starred = false;
    QString text;
};

Size readSize(MacroExpander &e)
{
    e.skipRawSpaces();
    if (e.peekRaw().isChar(u'*')) {
        e.popRaw();
        return {true, {}};
    }
    if (std::optional<MacroArgument> size = e.readOptionalArgument())
        return {false, argumentText(size->tokens)};
    return {};
}

// With ( and ) around x, a star gives \left(x\right), the size \big gives \bigl({x}\bigr), and no
// size gives \mathopen{(}{x}\mathclose{)}.
TokenList wrapDelimited(const Size &size, const TokenList &left, const TokenList &content, const TokenList &right,
                        SourceSpan span)
{
    const Token open = Token::character(QStringLiteral("{"), span);
    const Token close = Token::character(QStringLiteral("}"), span);
    TokenList out;
    if (size.starred) {
        // The content isn't braced here, because a \middle made from \delimsize has to sit in the
        // same group as its \left and \right.
        out = lexAt(QStringLiteral("\\left"), span) + left + content + lexAt(QStringLiteral("\\right"), span) + right;
    } else if (!size.text.isEmpty()) {
        out = lexAt(size.text + u'l', span) + left;
        out << open;
        out += content;
        out << close;
        out += lexAt(size.text + u'r', span) + right;
    } else {
        out = lexAt(QStringLiteral("\\mathopen"), span);
        out << open;
        out += left;
        out << close << open;
        out += content;
        out << close;
        out += lexAt(QStringLiteral("\\mathclose"), span);
        out << open;
        out += right;
        out << close;
    }
    return out;
}

void declarePairedDelimiter(MacroExpander &e)
{
    const std::optional<Token> name = e.readMacroName();
    const TokenList left = e.readArgument().tokens;
    const TokenList right = e.readArgument().tokens;
    if (!name)
        return;
    // The lambda holds copies of both delimiters, as it outlives this call. Size and content are
    // read from the input at each use.
    e.macros().set(name->text, std::make_shared<FunctionMacro>([left, right](MacroExpander &x, const Token &c) {
        const Size size = readSize(x);
        const TokenList content = x.readArgument().tokens;
        return wrapDelimited(size, left, content, right, c.span);
    }));
}

// With prePost the operands come in the order pre, left, right, post, body, and pre and post end
// up outside the delimiters.
void declarePairedDelimiterX(MacroExpander &e, bool prePost)
{
    const std::optional<Token> name = e.readMacroName();
    std::optional<int> count;
    if (std::optional<MacroArgument> c = e.readOptionalArgument()) {
        bool ok = false;
        const int v = argumentText(c->tokens).toInt(&ok);
        if (ok)
            count = v;
    }
    const TokenList pre = prePost ? e.readArgument().tokens : TokenList();
    const TokenList left = e.readArgument().tokens;
    const TokenList right = e.readArgument().tokens;
    const TokenList post = prePost ? e.readArgument().tokens : TokenList();
    const TokenList body = e.readArgument().tokens;
    if (!name)
        return;
    // A missing or non-numeric count gives 0, and 12 is cut to 9.
    const int k = std::clamp(count.value_or(0), 0, 9);
    e.macros().set(name->text, std::make_shared<FunctionMacro>([=](MacroExpander &x, const Token &c) {
        const Size size = readSize(x);
        QList<TokenList> args;
        for (int i = 0; i < k; ++i)
            args.append(x.readArgument().tokens);
        // What \delimsize becomes in this call: \middle with a star, the size itself such as \big,
        // or nothing.
        TokenList sizeTokens;
        if (size.starred)
            sizeTokens = lexAt(QStringLiteral("\\middle"), c.span);
        else if (!size.text.isEmpty())
            sizeTokens = lexAt(size.text, c.span);
        TokenList content;
        // The scan covers the body alone; inserted arguments are not looked at again. With k at 2,
        // #2 becomes the second argument, while #3 fails the range check and both its tokens are
        // copied unchanged.
        for (qsizetype i = 0; i < body.size(); ++i) {
            const Token &b = body[i];
            if (b.isChar(u'#') && i + 1 < body.size()) {
                bool ok = false;
                const int j = body[i + 1].text.toInt(&ok);
                if (ok && j >= 1 && j <= k) {
                    content += args[j - 1];
                    ++i;
                    continue;
                }
            }
            if (b.isControl() && b.text == u"\\delimsize") {
                content += sizeTokens;
                continue;
            }
            content.append(b);
        }
        return pre + wrapDelimited(size, left, content, right, c.span) + post;
    }));
}

void newColumnType(MacroExpander &e)
{
    const QString name = argumentText(e.readArgument().tokens);
    const std::optional<MacroArgument> count = e.readOptionalArgument();
    const MacroArgument spec = e.readArgument();
    if (name.isEmpty() || spec.unterminated)
        return;
    int n = 0;
    if (count) {
        bool ok = false;
        const int v = argumentText(count->tokens).toInt(&ok);
        if (ok)
            n = std::clamp(v, 0, 9);
    }
    // Held as state and not as a macro, so defining a column type doesn't make its name
    // expandable. The spec is stored unexpanded.
    e.macros().setState(QStringLiteral("coltype:") + name, ColumnType(std::make_shared<TokenMacro>(spec.tokens, n)));
}

} // namespace

bool expandingDefinition()
{
    return g_expandingDefinition;
}

// Tries in turn the definition of s, a register, and last the token itself. The name shares the
// definition found now, so redefining s later leaves the name as it was.
void letTo(MacroExpander &e, const QString &name, const Token &s, bool global)
{
    if (s.isEof())
        return;
    MacroPtr d;
    if (isNameToken(s))
        d = e.macros().lookup(s.text);
    if (!d && s.isControl()) {
        if (std::optional<RegisterRef> ref = registerOf(e.macros(), s.text)) {
            bindRegister(e.macros(), name, *ref);
            return;
        }
    }
    if (!d) {
        // An undefined control sequence is wrapped so that expansion yields it marked noexpand.
        // \let\foo\foo with no meaning for \foo therefore stops after one step instead of looping.
        if (s.isControl() || s.noexpand)
            d = std::make_shared<LetMacro>(s);
        else
            d = letCharacter(s);
    }
    e.macros().set(name, std::move(d), global);
    afterAssignment(e);
}

void addDefinitionMacros(MacroMap &map)
{
    auto add = [&](const char *name, FunctionMacro::Function f) { map.insert(QLatin1String(name), commandMacro(std::move(f))); };
    // Adapts a helper without a result to the function type, so that its command expands to no
    // tokens.
    auto nothing = [](auto f) {
        return [f](MacroExpander &e, const Token &t) {
            f(e, t);
            return TokenList();
        };
    };
    add("\\def", nothing([](MacroExpander &e, const Token &t) { define(e, t, false, false); }));
    add("\\gdef", nothing([](MacroExpander &e, const Token &t) { define(e, t, true, false); }));
    add("\\edef", nothing([](MacroExpander &e, const Token &t) { define(e, t, false, true); }));
    add("\\xdef", nothing([](MacroExpander &e, const Token &t) { define(e, t, true, true); }));
    add("\\global", nothing([](MacroExpander &e, const Token &) { globalPrefix(e); }));
    add("\\let", nothing([](MacroExpander &e, const Token &t) { let(e, t, false); }));
    // Not wrapped in nothing, because the token it returns must go back to the input.
    add("\\futurelet", [](MacroExpander &e, const Token &) { return futurelet(e); });
    add("\\newcommand", nothing([](MacroExpander &e, const Token &t) { newcommand(e, t, Redefine::mustBeNew); }));
    add("\\renewcommand", nothing([](MacroExpander &e, const Token &t) { newcommand(e, t, Redefine::mustExist); }));
    add("\\providecommand", nothing([](MacroExpander &e, const Token &t) { newcommand(e, t, Redefine::ifMissing); }));
    add("\\DeclareRobustCommand", nothing([](MacroExpander &e, const Token &t) { newcommand(e, t, Redefine::always); }));
    add("\\DeclareMathOperator", nothing([](MacroExpander &e, const Token &t) { declareMathOperator(e, t); }));
    add("\\DeclarePairedDelimiter", nothing([](MacroExpander &e, const Token &) { declarePairedDelimiter(e); }));
    add("\\DeclarePairedDelimiterX", nothing([](MacroExpander &e, const Token &) { declarePairedDelimiterX(e, false); }));
    add("\\DeclarePairedDelimiterXPP", nothing([](MacroExpander &e, const Token &) { declarePairedDelimiterX(e, true); }));
    add("\\newcolumntype", nothing([](MacroExpander &e, const Token &) { newColumnType(e); }));
    // declarePairedDelimiterX replaces \delimsize in its body by itself. Anywhere else this entry
    // makes it expand to nothing.
    map.insert(QStringLiteral("\\delimsize"), std::make_shared<TokenMacro>(TokenList(), 0));
}

} // namespace ivra::latex
