/*
 * Defines commands and environments with declared argument lists, and provides the tests for
 * absent and boolean arguments. A definition reads its parts from the input first and only then
 * decides whether to store anything. A command is stored as a function macro that reads its
 * arguments by the parsed specification when it is called. An environment is stored as table state
 * under its name, and the \begin and \end macros installed with it look that state up when they
 * run. Parsing and reading must agree on how many parameters a specification yields, because
 * bodies are filled in by position.
 */
#include "ivra_latex/src/macros/xparse.h"

#include "ivra_latex/src/macros/tex_text.h"

namespace ivra::latex {

namespace {

// Only ifMissing can stop a definition. mustBeNew and mustExist merely decide which situation
// earns a warning, and the definition then goes ahead.
enum class DefineRule { mustBeNew, mustExist, ifMissing, always };

void error(MacroExpander &e, const QString &code, const QString &message, SourceSpan span,
           Severity severity = Severity::error)
{
    e.report({code, message, span, severity});
}

// The marker is lexed like ordinary text, so an absent argument travels through substitution as
// plain tokens; isNoValue recognises it later by its joined text.
TokenList noValue(SourceSpan span)
{
    return lexAt(QStringLiteral("-NoValue-"), span);
}

// ------------------------------------------------------------ specifications

QList<TokenList> groups(const TokenList &tokens)
{
    // Splits a list into items as TeX reads undelimited arguments: "O{ab} m" gives O, then the two
    // tokens a and b, then m. Spaces between items vanish, but those inside braces stay.
    QList<TokenList> items;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (t.kind == TokenKind::space)
            continue;
        if (!t.isChar(u'{')) {
            items.append(TokenList{t});
            continue;
        }
        TokenList item;
        int depth = 1;
        // The outer braces are dropped and inner ones kept, so {a{b}} gives a{b}. A group without
        // its closing brace takes everything that remains.
        for (++i; i < tokens.size(); ++i) {
            if (tokens[i].isChar(u'{')) {
                ++depth;
            } else if (tokens[i].isChar(u'}') && --depth == 0) {
                break;
            }
            item.append(tokens[i]);
        }
        items.append(item);
    }
    return items;
}

// None both when the specification ends too early and when the item is an empty group; callers can
// therefore pass an index past the end.
std::optional<Token> firstOf(const QList<TokenList> &items, qsizetype i)
{
    if (i < items.size() && !items[i].isEmpty())
        return items[i].front();
    return std::nullopt;
}

// Joins the texts before comparing, so it does not matter into how many tokens the marker was
// split.
bool isNoValue(const TokenList &tokens)
{
    QString s;
    for (const Token &t : tokens) {
        if (t.kind != TokenKind::space)
            s += t.text;
    }
    return s == u"-NoValue-";
}

// The first token that is not a space decides, and what follows it is ignored. An empty argument
// counts as false.
bool isTrue(const TokenList &tokens)
{
    for (const Token &t : tokens) {
        if (t.kind == TokenKind::space)
            continue;
        return t.isControl() && t.text == u"\\BooleanTrue";
    }
    return false;
}

// Collects a delimited argument after its opening token.
TokenList readDelimited(MacroExpander &e, const Token &open, const Token &close)
{
    // `depth` counts braces and `nesting` counts inner pairs of the delimiters. For (a(b)c) the
    // inner opening raises nesting to 1, the first ) lowers it again, and the second ends the
    // argument as a(b)c.
    TokenList out;
    int depth = 0;
    int nesting = 0;
    for (;;) {
        const Token t = e.popRaw();
        // At the end of input, what was collected so far becomes the argument, without a report.
        if (t.isEof())
            return out;
        if (t.isChar(u'{'))
            ++depth;
        else if (t.isChar(u'}'))
            --depth;
        // Delimiters inside braces are ordinary content, so [{]}] gives {]}. When both delimiters
        // are the same token there is no nesting, and its next appearance outside braces closes
        // the argument.
        if (depth == 0 && open.text != close.text && t.text == open.text) {
            ++nesting;
        } else if (depth == 0 && t.text == close.text) {
            if (nesting == 0)
                return out;
            --nesting;
        }
        out.append(t);
    }
}

TokenList readVerbatim(MacroExpander &e, const Token &c)
{
    e.skipRawSpaces();
    const Token d = e.popRaw();
    if (d.isEof())
        return {};
    // An opening brace is closed by its partner; any other token closes itself, as in |text|.
    const QString closing = d.isChar(u'{') ? QStringLiteral("}") : d.text;
    QString text;
    int nesting = 0;
    for (;;) {
        const Token t = e.popRaw();
        if (t.isEof())
            break;
        // Only the brace form nests: {a{b}c} gives a{b}c. With another delimiter the count stays 0
        // and its next appearance ends the text.
        if (closing == u"}" && t.isChar(u'{'))
            ++nesting;
        if (t.kind != TokenKind::controlWord && t.text == closing) {
            if (nesting == 0)
                break;
            --nesting;
        }
        text += t.kind == TokenKind::space ? QStringLiteral(" ") : t.text;
        // The space keeps the end of a control word visible when a letter follows it.
        if (t.kind == TokenKind::controlWord)
            text += u' ';
    }
    TokenList out;
    // Splitting by code point rather than by UTF-16 unit keeps a character outside the basic plane
    // in one token.
    const QList<uint> codes = text.toUcs4();
    for (const uint code : codes) {
        const char32_t cp = code;
        const QString ch = QString::fromUcs4(&cp, 1);
        if (ch == u" ") {
            out.append(Token::space(c.span));
        } else {
            Token t = Token::character(ch, c.span);
            // Every character except a space is marked, not just the special ones, so nothing in
            // the verbatim text acts as a command or an active character.
            t.noexpand = true;
            out.append(t);
        }
    }
    return out;
}

// Returns whether to go on with the definition. A clash with mustBeNew or mustExist gives a
// warning and still returns true; an existing name under ifMissing returns false silently.
bool mayDefine(MacroExpander &e, const Token &t, const QString &name, bool exists, DefineRule rule, const QString &what)
{
    if (rule == DefineRule::mustBeNew && exists) {
        error(e, QStringLiteral("redefinition"), t.text + QStringLiteral(": ") + what + u' ' + name +
                                                     QStringLiteral(" already defined"),
              t.span, Severity::warning);
    } else if (rule == DefineRule::mustExist && !exists) {
        error(e, QStringLiteral("redefinition"), t.text + QStringLiteral(": ") + what + u' ' + name +
                                                     QStringLiteral(" is not defined"),
              t.span, Severity::warning);
    } else if (rule == DefineRule::ifMissing && exists) {
        return false;
    }
    return true;
}

// -------------------------------------------------------- document commands

TokenList defineCommand(MacroExpander &e, const Token &t, DefineRule rule)
{
    const std::optional<Token> name = e.readMacroName();
    if (!name) {
        // At the end of the input a missing name is not reported, since the definition may simply
        // be unfinished.
        if (!e.peekRaw().isEof()) {
            error(e, QStringLiteral("invalidDefinition"), t.text + QStringLiteral("'s first argument must be a macro name"),
                  t.span);
        }
        return {};
    }
    // Both arguments are consumed before any check, so that a refused definition, such as a
    // Provide form for a known command, does not leave its specification and body behind in the
    // text.
    const MacroArgument specArg = e.readArgument();
    const MacroArgument body = e.readArgument();
    if (specArg.unterminated || body.unterminated)
        return {};
    const std::optional<DocumentSpec> spec = parseDocumentSpec(e, specArg.tokens, t.span);
    if (!spec)
        return {};
    if (!mayDefine(e, t, name->text, e.knows(name->text), rule, QStringLiteral("command")))
        return {};
    const TokenList bodyTokens = body.tokens;
    const DocumentSpec s = *spec;
    // The macro outlives this call, so it holds its own copies of the specification and body. It
    // works with the expander passed at each use, not with the one that defined it.
    e.macros().set(name->text, std::make_shared<FunctionMacro>([s, bodyTokens](MacroExpander &x, const Token &c) {
        return MacroExpander::substitute(bodyTokens, readDocumentArguments(x, s, c), c.span);
    }));
    return {};
}

// Reads the value, then one argument for each letter of the variant, true branch first. The branch
// not chosen is consumed as well; a variant without the chosen branch, such as T on a false test,
// yields nothing.
TokenList valueTest(MacroExpander &e, const QString &variant, bool (*predicate)(const TokenList &))
{
    const TokenList value = e.readArgument().tokens;
    TokenList yes, no;
    if (variant.contains(u'T'))
        yes = e.readArgument().tokens;
    if (variant.contains(u'F'))
        no = e.readArgument().tokens;
    return predicate(value) ? yes : no;
}

// ------------------------------------------------------------- environments

UserEnvironmentPtr environmentOf(const MacroTable &table, const QString &name)
{
    if (!table.hasState())
        return nullptr;
    const std::any *v = table.findState(QStringLiteral("env:") + name);
    if (!v)
        return nullptr;
    // The pointer form of any_cast gives null for a value of another type instead of throwing.
    const auto *env = std::any_cast<UserEnvironmentPtr>(v);
    return env ? *env : nullptr;
}

bool environmentExists(MacroExpander &e, const QString &name)
{
    if (environmentOf(e.macros(), name))
        return true;
    // The callback may be unset, hence the first test. It is asked for both spellings, \name and
    // {name}.
    return e.isDefined() && (e.isDefined()(u'\\' + name) || e.isDefined()(u'{' + name + u'}'));
}

// Writes the command and its argument out again for an environment not defined here. The command
// is marked noexpand so that the expander does not run this macro on it again. A closing brace is
// added only if the input had one, which leaves unfinished input unfinished.
TokenList passOn(const Token &command, const MacroArgument &arg)
{
    TokenList out{command.asNoexpand(), Token::character(QStringLiteral("{"), command.span)};
    out += arg.tokens;
    if (!arg.unterminated)
        out.append(Token::character(QStringLiteral("}"), command.span));
    return out;
}

// Replaces \begin{name} with \begingroup and the begin code of a known environment. Without a
// specification, the macro \name reads the arguments itself after the group has opened; with one,
// they are read here.
TokenList beginEnvironment(MacroExpander &e, const Token &b)
{
    const MacroArgument arg = e.readArgument();
    const QString name = argumentText(arg.tokens);
    const UserEnvironmentPtr env = environmentOf(e.macros(), name);
    if (!env || arg.unterminated)
        return passOn(b, arg);
    const SourceSpan s(b.span.start, arg.end);
    TokenList out{Token::controlWord(QStringLiteral("\\begingroup"), s)};
    if (!env->spec) {
        out.append(Token::controlWord(u'\\' + name, s));
        return out;
    }
    const QList<TokenList> args = readDocumentArguments(e, *env->spec, b);
    // The arguments are known only now, so the end code is filled in here and stored as \end
    // followed by the name. Coming after \begingroup, the definition is local, and nested uses of
    // one environment each keep their own arguments.
    out.append(Token::controlWord(QStringLiteral("\\def"), s));
    out.append(Token::controlWord(QStringLiteral("\\end") + name, s));
    out.append(Token::character(QStringLiteral("{"), s));
    for (const Token &t : MacroExpander::substitute(env->endCode, args, s)) {
        out.append(t);
        // A # in the body of \def introduces a parameter, so a literal one must be doubled to come
        // out as a single # when the end code runs.
        if (t.isChar(u'#'))
            out.append(t);
    }
    out.append(Token::character(QStringLiteral("}"), s));
    out += MacroExpander::substitute(env->beginCode, args, s);
    return out;
}

TokenList endEnvironment(MacroExpander &e, const Token &t)
{
    const MacroArgument arg = e.readArgument();
    if (arg.unterminated)
        return {};
    const QString name = argumentText(arg.tokens);
    if (!environmentOf(e.macros(), name))
        return passOn(t, arg);
    const SourceSpan s(t.span.start, arg.end);
    // The end code must run before \endgroup, because closing the group discards a definition of
    // it made by beginEnvironment.
    return {Token::controlWord(QStringLiteral("\\end") + name, s), Token::controlWord(QStringLiteral("\\endgroup"), s)};
}

// One shared instance, so that recordEnvironment can tell by comparing pointers whether \begin
// already has this meaning; endMacro serves \end in the same way.
const MacroPtr &beginMacro()
{
    static const MacroPtr m = std::make_shared<FunctionMacro>(beginEnvironment);
    return m;
}

const MacroPtr &endMacro()
{
    static const MacroPtr m = std::make_shared<FunctionMacro>(endEnvironment);
    return m;
}

// Stores the environment and makes sure that \begin and \end lead to the handlers here. They are
// set only when they currently mean something else, which spares a needless table entry for each
// further environment.
void recordEnvironment(MacroTable &table, const QString &name, UserEnvironment env)
{
    table.setState(QStringLiteral("env:") + name, UserEnvironmentPtr(std::make_shared<UserEnvironment>(std::move(env))));
    if (table.lookup(QStringLiteral("\\begin")) != beginMacro())
        table.set(QStringLiteral("\\begin"), beginMacro());
    if (table.lookup(QStringLiteral("\\end")) != endMacro())
        table.set(QStringLiteral("\\end"), endMacro());
}

TokenList newEnvironment(MacroExpander &e, const Token &t, DefineRule rule)
{
    // The starred form is accepted and treated like the plain one.
    if (e.peekRaw().isChar(u'*'))
        e.popRaw();
    const QString name = argumentText(e.readArgument().tokens);
    int count = 0;
    if (const std::optional<MacroArgument> n = e.readOptionalArgument()) {
        bool ok = false;
        const int v = argumentText(n->tokens).toInt(&ok);
        // Parameters run from #1 to #9, so only 0 to 9 is valid. Anything else is reported, unless
        // the bracket was never closed, and the definition continues with 0 arguments.
        if (ok && v >= 0 && v <= 9)
            count = v;
        else if (!n->unterminated)
            error(e, QStringLiteral("invalidDefinition"), QStringLiteral("Invalid number of arguments"), t.span);
    }
    const std::optional<MacroArgument> defaultArg = e.readOptionalArgument();
    const TokenList beginCode = e.readArgument().tokens;
    const MacroArgument endCode = e.readArgument();
    if (name.isEmpty() || endCode.unterminated)
        return {};
    if (!mayDefine(e, t, name, environmentExists(e, name), rule, QStringLiteral("environment")))
        return {};
    std::optional<TokenList> optionalDefault;
    // The default belongs to the first parameter, so it means nothing when there are no parameters
    // and is dropped.
    if (defaultArg && count >= 1)
        optionalDefault = defaultArg->tokens;
    MacroTable &table = e.macros();
    // The two halves become ordinary macros, and the record gets no specification. That tells
    // beginEnvironment to emit \name and let it read its own arguments.
    table.set(u'\\' + name, std::make_shared<TokenMacro>(beginCode, count, optionalDefault));
    table.set(QStringLiteral("\\end") + name, std::make_shared<TokenMacro>(endCode.tokens, 0));
    recordEnvironment(table, name, UserEnvironment{});
    return {};
}

// Unlike newEnvironment, creates no \name macro: the codes and the specification live in the
// record alone, and beginEnvironment defines the end macro afresh for each use.
TokenList newDocumentEnvironment(MacroExpander &e, const Token &t, DefineRule rule)
{
    const QString name = argumentText(e.readArgument().tokens);
    const TokenList specTokens = e.readArgument().tokens;
    const TokenList beginCode = e.readArgument().tokens;
    const MacroArgument endCode = e.readArgument();
    if (name.isEmpty() || endCode.unterminated)
        return {};
    std::optional<DocumentSpec> spec = parseDocumentSpec(e, specTokens, t.span);
    if (!spec)
        return {};
    if (!mayDefine(e, t, name, environmentExists(e, name), rule, QStringLiteral("environment")))
        return {};
    recordEnvironment(e.macros(), name, UserEnvironment{std::move(spec), beginCode, endCode.tokens});
    return {};
}

// `add` fills the map and the list of names together, so that a name reported by xparseMacroNames
// has its entry in the map.
struct XparseTable {
    std::shared_ptr<MacroMap> map = std::make_shared<MacroMap>();
    QStringList names;

    void add(const QString &name, FunctionMacro::Function f, bool command = false)
    {
        map->insert(name, std::make_shared<FunctionMacro>(std::move(f), command));
        names.append(name);
    }
};

// Built once, on first use. Four prefixes, each with its rule, are combined with three suffixes;
// the expandable command form shares the handler of the normal one.
const XparseTable &xparseTable()
{
    static const XparseTable t = [] {
        XparseTable r;
        const std::pair<const char *, DefineRule> prefixes[] = {
            {"New", DefineRule::mustBeNew}, {"Renew", DefineRule::mustExist}, {"Provide", DefineRule::ifMissing}, {"Declare", DefineRule::always}};
        for (const auto &[prefix, rule] : prefixes) {
            const QString p = QLatin1String(prefix);
            const DefineRule rl = rule;
            auto command = [rl](MacroExpander &e, const Token &c) { return defineCommand(e, c, rl); };
            r.add(u'\\' + p + QStringLiteral("DocumentCommand"), command, true);
            r.add(u'\\' + p + QStringLiteral("ExpandableDocumentCommand"), command, true);
            r.add(u'\\' + p + QStringLiteral("DocumentEnvironment"),
                  [rl](MacroExpander &e, const Token &c) { return newDocumentEnvironment(e, c, rl); }, true);
        }
        r.add(QStringLiteral("\\newenvironment"),
              [](MacroExpander &e, const Token &c) { return newEnvironment(e, c, DefineRule::mustBeNew); }, true);
        r.add(QStringLiteral("\\renewenvironment"),
              [](MacroExpander &e, const Token &c) { return newEnvironment(e, c, DefineRule::mustExist); }, true);
        r.add(QStringLiteral("\\provideenvironment"),
              [](MacroExpander &e, const Token &c) { return newEnvironment(e, c, DefineRule::ifMissing); }, true);
        // Gives nine tests, three conditions with three variants each. The variant is part of the
        // macro's name and tells valueTest which branches to read.
        for (const char *variant : {"TF", "T", "F"}) {
            const QString v = QLatin1String(variant);
            r.add(QStringLiteral("\\IfValue") + v, [v](MacroExpander &e, const Token &) {
                return valueTest(e, v, [](const TokenList &l) { return !isNoValue(l); });
            });
            r.add(QStringLiteral("\\IfNoValue") + v,
                  [v](MacroExpander &e, const Token &) { return valueTest(e, v, isNoValue); });
            r.add(QStringLiteral("\\IfBoolean") + v,
                  [v](MacroExpander &e, const Token &) { return valueTest(e, v, isTrue); });
        }
        // isTrue compares the marker by name, so the body can be empty; a marker that is expanded
        // in running text leaves nothing there.
        for (const char *marker : {"\\BooleanTrue", "\\BooleanFalse"}) {
            r.map->insert(QLatin1String(marker), std::make_shared<TokenMacro>(TokenList(), 0));
            r.names.append(QLatin1String(marker));
        }
        return r;
    }();
    return t;
}

} // namespace

// Walks over the items with one index, and each type takes the items it needs by advancing it. An
// operand missing at the end becomes an empty value instead of an error. On failure a diagnostic
// is reported and none is returned, so callers need not report again.
std::optional<DocumentSpec> parseDocumentSpec(MacroExpander &e, const TokenList &tokens, SourceSpan span)
{
    const QList<TokenList> items = groups(tokens);
    DocumentSpec spec;
    auto fail = [&](const QString &message) {
        error(e, QStringLiteral("invalidArgumentSpec"), message, span);
        return std::nullopt;
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A type is a single token. A braced group of several tokens, or an empty one, in this
        // position belongs to no type before it.
        if (items[i].size() != 1)
            return fail(QStringLiteral("Invalid argument specification"));
        const QString type = items[i].front().text;
        // These modifiers are accepted without effect and take no parameter: "+m" parses like "m".
        if (type == u"+" || type == u"!")
            continue;
        // Each of these carries one operand, which is skipped with it so that it is not taken for
        // an argument type.
        if (type == u">" || type == u"=") {
            ++i;
            continue;
        }
        ArgumentSpec a;
        a.type = type;
        if (type == u"m" || type == u"l" || type == u"b" || type == u"o" || type == u"s" || type == u"v") {
        } else if (type == u"O") {
            a.defaults.append(items.value(++i));
        } else if (type == u"t") {
            a.open = firstOf(items, ++i);
        } else if (type == u"r" || type == u"d" || type == u"R" || type == u"D") {
            a.open = firstOf(items, ++i);
            a.close = firstOf(items, ++i);
            if (type == u"R" || type == u"D")
                a.defaults.append(items.value(++i));
        } else if (type == u"e" || type == u"E") {
            for (const Token &t : items.value(++i)) {
                if (t.kind != TokenKind::space)
                    a.embellishments.append(t);
            }
            if (type == u"E")
                a.defaults = groups(items.value(++i));
        } else {
            return fail(QStringLiteral("Unknown argument type '%1'").arg(type));
        }
        // Each embellishment token has its own parameter, while other types have one: "s m e{^_}"
        // counts 1 + 1 + 2 = 4.
        spec.count += a.type == u"e" || a.type == u"E" ? int(a.embellishments.size()) : 1;
        spec.args.append(a);
    }
    if (spec.count >= 10)
        return fail(QStringLiteral("More than 9 arguments"));
    return spec;
}

// Appends one entry per parameter, in the order of the specification and including absent ones.
// Leaving an entry out would shift the numbers of those after it.
QList<TokenList> readDocumentArguments(MacroExpander &e, const DocumentSpec &spec, const Token &c)
{
    QList<TokenList> out;
    for (const ArgumentSpec &a : spec.args) {
        const QString &type = a.type;
        if (type == u"m" || type == u"l") {
            out.append(e.readArgument().tokens);
        } else if (type == u"b") {
            // Reads nothing from the input; the empty entry holds the parameter's place.
            out.append(TokenList());
        } else if (type == u"o" || type == u"O") {
            if (std::optional<MacroArgument> o = e.readOptionalArgument())
                out.append(o->tokens);
            else
                out.append(type == u"o" ? noValue(c.span) : a.defaults.value(0));
        } else if (type == u"s" || type == u"t") {
            e.skipRawSpaces();
            const Token n = e.peekRaw();
            const bool hit = type == u"s" ? n.text == u"*" : (a.open && n.text == a.open->text);
            // The end of input is tested as well, so that its token can never count as a match.
            // Only a matching token is consumed; another stays for the next argument, though the
            // spaces before it are gone.
            if (!n.isEof() && hit) {
                e.popRaw();
                out.append(TokenList{Token::controlWord(QStringLiteral("\\BooleanTrue"), c.span)});
            } else {
                out.append(TokenList{Token::controlWord(QStringLiteral("\\BooleanFalse"), c.span)});
            }
        } else if (type == u"r" || type == u"R" || type == u"d" || type == u"D") {
            e.skipRawSpaces();
            const Token n = e.peekRaw();
            // A specification that lacked a delimiter has no token to compare, so the argument
            // counts as absent.
            const bool present = a.open && a.close && !n.isEof() && n.text == a.open->text;
            if (!present) {
                if (type == u"r" || type == u"R") {
                    error(e, QStringLiteral("missingArgument"),
                          QStringLiteral("Failed to find required argument starting with '%1' for %2")
                              .arg(a.open ? a.open->text : QString(), c.text),
                          c.span);
                }
                // The lower-case types give the no-value marker and the upper-case ones their
                // default. Only r and R have reported an error by now; for d and D absence is
                // normal.
                out.append(type == u"r" || type == u"d" ? noValue(c.span) : a.defaults.value(0));
            } else {
                e.popRaw();
                out.append(readDelimited(e, *a.open, *a.close));
            }
        } else if (type == u"e" || type == u"E") {
            const qsizetype k = a.embellishments.size();
            // Embellishments may come in any order in the input but are returned in that of the
            // specification: with e{^_}, the input _{b}^{a} gives a, then b.
            QList<std::optional<TokenList>> filled(k);
            for (;;) {
                e.skipRawSpaces();
                const Token n = e.peekRaw();
                if (n.isEof())
                    break;
                qsizetype i = 0;
                while (i < k && a.embellishments[i].text != n.text)
                    ++i;
                // An unknown token or a repeated embellishment ends the search and stays in the
                // input.
                if (i == k || filled[i])
                    break;
                e.popRaw();
                filled[i] = e.readArgument().tokens;
            }
            for (qsizetype i = 0; i < k; ++i) {
                if (filled[i])
                    out.append(*filled[i]);
                else if (type == u"E" && i < a.defaults.size())
                    out.append(a.defaults[i]);
                else
                    out.append(noValue(c.span));
            }
        } else if (type == u"v") {
            out.append(readVerbatim(e, c));
        }
    }
    return out;
}

const MacroMapPtr &xparseMacros()
{
    static const MacroMapPtr map = MacroTable::fixedMacros(xparseTable().map);
    return map;
}

const QStringList &xparseMacroNames()
{
    return xparseTable().names;
}

} // namespace ivra::latex
