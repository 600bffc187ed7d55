/*
 * Reads a command's arguments by a compact signature and builds the tokens that replace the
 * command. The signature is split once, when the macro is made; on each call readArgs pulls raw
 * tokens from the expander, a body turns the values into items, and out flattens these into one
 * list. Input that stops inside an argument is carried along as its unterminated flag, which
 * readArgs, out and converter check so that nothing is closed behind unfinished input. Fixed texts
 * pass through one shared cache of lexed tokens, so out copies those tokens before giving them a
 * span. The string helpers near the end split option lists by tracking brace depth.
 */
#include "ivra_latex/src/macros/extensions/extensions.h"

#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/lexer/lexer.h"

#include <QHash>

namespace ivra::latex::extensions {

namespace {

constexpr int kLexCacheTexts = 2048;
// Tokens the cache keeps in all, and the most one cached text may have: an
// output of a generator (a large matrix) is lexed every time instead.
constexpr qsizetype kLexCacheTokens = 1 << 18;
// One sixty-fourth of kLexCacheTokens (262144 / 4096 = 64), so a text that may be cached always
// fits once the cache has been emptied.
constexpr qsizetype kLexCacheLargest = 4096;

// `tokens` is the sum of the sizes of all lists in `texts`; whoever inserts or clears has to
// change both together, or the token bound in lexed() stops meaning anything.
struct LexCache {
    QHash<QString, std::shared_ptr<const TokenList>> texts;
    qsizetype tokens = 0;
};

LexCache &lexCache()
{
    // A function-local static is built on the first call, so the cache does not depend on the
    // initialisation order of other globals.
    static LexCache cache;
    return cache;
}

} // namespace

// Returns a copy. An index past the end, a skipped optional and a flag value all give none, where
// operator[] would throw.
std::optional<MacroArgument> Args::get(std::size_t i) const
{
    if (!has(i)) return std::nullopt;
    return std::get<MacroArgument>(values_[i]);
}

// False also for an index past the end and for a flag specifier that was never reached because the
// input ended earlier.
bool Args::flag(std::size_t i) const
{
    return i < values_.size() && std::holds_alternative<bool>(values_[i]) && std::get<bool>(values_[i]);
}

// Walks the text once and cuts it by the first letter of each specifier: "s t\big O{0}" gives "s",
// "t\big", "O{0}". Letters without a special form become one-character specifiers, so "mm" and "m
// m" give the same list.
QStringList signature(const QString &text)
{
    QStringList result;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u' ') {
            ++i;
        } else if (c == u't') {
            // Starts behind the "t" and the backslash, then takes the letters of the control word.
            qsizetype j = i + 2;
            while (j < text.size() && isAsciiLetter(text.at(j))) ++j;
            result << text.mid(i, j - i);
            i = j;
        } else if (c == u'd') {
            result << text.mid(i, 3);
            i += 3;
        } else if (c == u'O') {
            // The default runs to the first "}", so it cannot hold braces of its own; without a
            // "}" it takes the rest of the text.
            const qsizetype close = text.indexOf(u'}', i);
            const qsizetype j = close < 0 ? text.size() : close + 1;
            result << text.mid(i, j - i);
            i = j;
        } else {
            result << QString(c);
            ++i;
        }
    }
    return result;
}

// Pushes exactly one value per specifier, even for absent arguments and unknown letters, because
// bodies address the values by their position in the signature.
Args readArgs(MacroExpander &expander, const QStringList &specifiers, qsizetype &end)
{
    std::vector<Args::Value> values;
    values.reserve(std::size_t(specifiers.size()));
    bool ended = false;
    // Taking the maximum keeps `end` from moving backwards. `ended` switches the remaining
    // specifiers to placeholders.
    auto takeArgument = [&](MacroArgument argument) {
        end = std::max(end, argument.end);
        ended = argument.unterminated;
        values.emplace_back(std::move(argument));
    };
    for (const QString &spec : specifiers) {
        const QChar kind = spec.at(0);
        // Once the input ran out nothing more is read. A mandatory argument still gets an empty,
        // unterminated value so that a body may index it without a check; the other kinds count as
        // absent.
        if (ended) {
            if (kind == u'm') values.emplace_back(MacroArgument{{}, end, true});
            else values.emplace_back(std::monostate{});
            continue;
        }
        if (kind == u's') {
            expander.skipRawSpaces();
            if (expander.peekRaw().isChar(u'*')) {
                expander.popRaw();
                values.emplace_back(true);
            } else {
                values.emplace_back(false);
            }
        } else if (kind == u't') {
            expander.skipRawSpaces();
            const Token next = expander.peekRaw();
            // Token texts of control words include the backslash, so dropping the leading "t" of
            // "t\big" leaves the exact text to compare with.
            if (next.isControl() && next.text == spec.mid(1)) {
                expander.popRaw();
                end = std::max(end, next.span.end);
                values.emplace_back(true);
            } else {
                values.emplace_back(false);
            }
        } else if (kind == u'm') {
            takeArgument(expander.readArgument());
        } else if (kind == u'g') {
            expander.skipRawSpaces();
            // Only an opening brace counts as a group argument; without this check readArgument
            // would be called for whatever token comes next.
            if (expander.peekRaw().isChar(u'{')) takeArgument(expander.readArgument());
            else values.emplace_back(std::monostate{});
        } else if (kind == u'o' || kind == u'O') {
            if (std::optional<MacroArgument> optional = expander.readOptionalArgument()) {
                takeArgument(std::move(*optional));
            } else if (kind == u'O') {
                // Drops "O{" and the closing "}": for "O{0}" that is mid(2, 4 - 3), the text "0".
                // The default takes the current `end`, as it stands nowhere in the source.
                const QString fallback = spec.mid(2, spec.size() - 3);
                values.emplace_back(MacroArgument{*lexed(fallback), end, false});
            } else {
                values.emplace_back(std::monostate{});
            }
        } else if (kind == u'd') {
            expander.skipRawSpaces();
            const QString open = spec.mid(1, 1), close = spec.mid(2, 1);
            if (expander.peekRaw().kind == TokenKind::character && expander.peekRaw().text == open) {
                // The opening delimiter has to be removed first, since until() starts counting
                // behind it.
                expander.popRaw();
                takeArgument(until(expander, open, close));
            } else {
                values.emplace_back(std::monostate{});
            }
        } else {
            values.emplace_back(std::monostate{});
        }
    }
    return Args(std::move(values));
}

MacroPtr xparse(const QString &signatureText, ExpanderBody body)
{
    // Split here and captured, so calls of the macro do not parse the signature again.
    const QStringList specifiers = signature(signatureText);
    return std::make_shared<FunctionMacro>(
        [specifiers, body = std::move(body)](MacroExpander &expander, const Token &command) {
            qsizetype end = command.span.end;
            const Args args = readArgs(expander, specifiers, end);
            return out(command, end, body(expander, command, args));
        });
}

// Reaching the limit exactly is allowed: with 900 produced and a maximum of 1000, asking for 100
// passes and 101 throws. Call it before building the output, as the check itself reserves nothing.
void requireTokenBudget(MacroExpander &expander, const Token &command, qint64 tokens)
{
    if (expander.produced() + tokens > expander.maxTokens()) {
        throw LimitExceeded(QStringLiteral("maxTokens"),
                            QStringLiteral("Macro expansion produced more than %1 tokens; the input may contain "
                                           "a runaway definition")
                                .arg(expander.maxTokens()),
                            command.span);
    }
}

// Overload resolution picks between the two forms by what the body can be called with: the
// arguments alone, or expander, command and arguments.
MacroPtr xparse(const QString &signatureText, Body body)
{
    const QStringList specifiers = signature(signatureText);
    return std::make_shared<FunctionMacro>(
        [specifiers, body = std::move(body)](MacroExpander &expander, const Token &command) {
            qsizetype end = command.span.end;
            const Args args = readArgs(expander, specifiers, end);
            return out(command, end, body(args));
        });
}

// Works in two passes: the first lexes texts and adds up sizes, the second appends. `total` may
// exceed the final size, because the second pass can stop early.
TokenList out(const Token &command, qsizetype end, const OutItems &items)
{
    const SourceSpan span(command.span.start, std::max(command.span.end, end));
    // Lex the texts first so that the list is allocated once.
    std::vector<std::shared_ptr<const TokenList>> texts;
    texts.reserve(items.size());
    qsizetype total = 0;
    for (const OutItem &item : items) {
        if (const QString *text = std::get_if<QString>(&item)) {
            texts.push_back(lexed(*text));
            total += texts.back()->size();
        } else if (const MacroArgument *argument = std::get_if<MacroArgument>(&item)) {
            total += argument->tokens.size();
        } else {
            total += std::get<TokenList>(item).size();
        }
    }
    TokenList result;
    result.reserve(total);
    std::size_t nextText = 0;
    for (const OutItem &item : items) {
        if (std::holds_alternative<QString>(item)) {
            // `texts` holds entries for text items only, so this index advances separately from
            // the item loop. The held pointers keep the lists alive even if lexing a later text
            // emptied the cache.
            const std::shared_ptr<const TokenList> &tokens = texts[nextText++];
            for (const Token &t : *tokens) {
                // The cached list is shared and const; the span belongs to this one use, so it is
                // set on a copy.
                Token copy = t;
                copy.span = span;
                result.append(std::move(copy));
            }
        } else if (const MacroArgument *argument = std::get_if<MacroArgument>(&item)) {
            result.append(argument->tokens);
            // Whatever follows, such as a closing brace, is dropped, which leaves the construct
            // open just where the input stopped.
            if (argument->unterminated) break;
        } else {
            result.append(std::get<TokenList>(item));
        }
    }
    return result;
}

// The returned list may outlive its cache entry: clearing drops the cache's reference, not the
// caller's.
std::shared_ptr<const TokenList> lexed(const QString &text)
{
    LexCache &cache = lexCache();
    if (auto found = cache.texts.constFind(text); found != cache.texts.constEnd()) {
        return *found;
    }
    auto tokens = std::make_shared<const TokenList>(Lexer(text, false, false).tokenize());
    if (tokens->size() > kLexCacheLargest) {
        return tokens;
    }
    // Tested before the insertion, so neither bound is passed afterwards. With 2048 texts stored,
    // the next new one empties the cache and becomes its only entry.
    if (cache.texts.size() >= kLexCacheTexts || cache.tokens + tokens->size() > kLexCacheTokens) {
        cache.texts.clear();
        cache.tokens = 0;
    }
    cache.texts.insert(text, tokens);
    cache.tokens += tokens->size();
    return tokens;
}

std::pair<int, qsizetype> lexCacheSize()
{
    return {int(lexCache().texts.size()), lexCache().tokens};
}

QString text(const TokenList &tokens)
{
    QString result;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        result += t.text;
        // Without the space "\alpha" followed by "x" would read back as the control word
        // "\alphax". Before a digit or a symbol none is needed, so "\alpha" and "1" give
        // "\alpha1".
        if (t.kind == TokenKind::controlWord && i + 1 < tokens.size()) {
            const Token &next = tokens[i + 1];
            if (next.kind == TokenKind::character && !next.text.isEmpty() && isAsciiLetter(next.text.at(0))) {
                result += u' ';
            }
        }
    }
    return result;
}

QString text(const MacroArgument &argument)
{
    return text(argument.tokens);
}

QString trimmedText(const MacroArgument &argument)
{
    return text(argument).trimmed();
}

// The closing delimiter is consumed but not stored. After "(" the input "a(b)c)" yields "a(b)c"; a
// delimiter inside braces is plain content. If the input ends first, the tokens read so far are
// returned as unterminated.
MacroArgument until(MacroExpander &expander, const QString &open, const QString &close)
{
    MacroArgument argument;
    int depth = 0;
    int nesting = 0;
    for (;;) {
        Token t = expander.popRaw();
        if (t.isEof()) {
            argument.end = t.span.end;
            argument.unterminated = true;
            return argument;
        }
        if (t.isChar(u'{')) {
            ++depth;
        } else if (t.isChar(u'}')) {
            --depth;
        } else if (depth == 0 && t.kind == TokenKind::character) {
            if (t.text == close && nesting == 0) {
                argument.end = t.span.end;
                return argument;
            }
            // With equal delimiters, as in "|x|", the first match already ended the argument
            // above, so there is no nesting to count.
            if (open != close) {
                if (t.text == open) ++nesting;
                else if (t.text == close) --nesting;
            }
        }
        argument.tokens.append(std::move(t));
    }
}

// Unlike the "s" specifier it skips no spaces, so " *" is not taken.
bool star(MacroExpander &expander)
{
    if (expander.peekRaw().isChar(u'*')) {
        expander.popRaw();
        return true;
    }
    return false;
}

// The character itself stays unread, but skipped spaces are gone even when the answer is false.
bool nextIs(MacroExpander &expander, const QString &text)
{
    expander.skipRawSpaces();
    const Token next = expander.peekRaw();
    return next.kind == TokenKind::character && next.text == text;
}

QString mathWhereMet(const MacroExpander &expander, const QString &output, bool ended)
{
    if (expander.mode() != Mode::text)
        return output;
    return u'$' + output + (ended ? QString() : QStringLiteral("$"));
}

// Turns the arguments into strings, hands them to `convert` and lexes the result again, so the
// output tokens all carry the span of the whole command instead of their own positions.
MacroPtr converter(int count, Converter convert, bool group, bool options)
{
    return std::make_shared<FunctionMacro>([=](MacroExpander &expander, const Token &command) {
        qsizetype end = command.span.end;
        std::optional<MacroArgument> optionsArgument;
        if (options) {
            optionsArgument = expander.readOptionalArgument();
            if (optionsArgument) end = std::max(end, optionsArgument->end);
        }
        // The options never closed, so there are no further arguments to read; `convert` is not
        // called and an open group stands in for the result.
        if (optionsArgument && optionsArgument->unterminated) {
            return out(command, end, {QStringLiteral("{")});
        }
        QStringList texts;
        bool ended = false;
        for (int i = 0; i < count && !ended; ++i) {
            const MacroArgument argument = expander.readArgument();
            end = std::max(end, argument.end);
            QString t = text(argument);
            if (argument.unterminated) {
                ended = true;
                // A control word still being typed (or a lone backslash).
                qsizetype k = t.size();
                while (k > 0 && isAsciiLetter(t.at(k - 1))) --k;
                // "x+\al" is cut to "x+", as the unfinished name would otherwise reach `convert`
                // as a command. Letters with no backslash before them stay.
                if (k > 0 && t.at(k - 1) == u'\\') t.truncate(k - 1);
            }
            texts << t;
        }
        while (texts.size() < count) texts << QString();
        // The list has been padded with empty strings, so `convert` may index all `count` texts
        // even if reading stopped early.
        const QString result =
            convert(optionsArgument ? std::optional<QString>(text(*optionsArgument)) : std::nullopt, texts);
        QString output;
        // Without `group` a result ending in "}" goes out unwrapped. After unfinished input that
        // brace is removed: "\frac{a}{b}" becomes "\frac{a}{b", still open for more. A result with
        // another ending is wrapped in braces regardless of `group`.
        if (!group && result.endsWith(u'}')) {
            output = ended ? result.chopped(1) : result;
        } else {
            output = QStringLiteral("{") + result + (ended ? QString() : QStringLiteral("}"));
        }
        return out(command, end, {mathWhereMet(expander, output, ended)});
    });
}

MacroPtr ignore(const QString &signatureText)
{
    return xparse(signatureText, [](const Args &) { return OutItems{}; });
}

// Keeps empty pieces and inner braces, so positions stay meaningful: "a,,{b,c}" gives "a", "" and
// "{b,c}", and an empty text gives one empty piece.
QStringList splitCommas(const QString &text)
{
    QStringList pieces;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'{') ++depth;
        else if (c == u'}') --depth;
        else if (c == u',' && depth == 0) {
            pieces << text.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    pieces << text.mid(start).trimmed();
    return pieces;
}

QString unbrace(const QString &text)
{
    if (text.size() < 2 || !text.startsWith(u'{') || !text.endsWith(u'}')) return text;
    int depth = 0;
    for (qsizetype i = 0; i < text.size() - 1; ++i) {
        if (text.at(i) == u'{') ++depth;
        else if (text.at(i) == u'}') --depth;
        // Depth zero before the last character means the first brace closes early, so the outer
        // two are no pair: "{a}{b}" stays as it is, while "{{a}}" becomes "{a}".
        if (depth == 0) return text;
    }
    return text.mid(1, text.size() - 2);
}

QStringList clist(const QString &text)
{
    QStringList items;
    int depth = 0;
    qsizetype start = 0;
    // Trims before removing braces, so spaces inside them survive: " { a } " gives " a ". It reads
    // `start` by reference, so the caller moves it only after the item is taken.
    auto take = [&](qsizetype end) {
        const QString item = unbrace(text.mid(start, end - start).trimmed());
        if (!item.isEmpty()) items << item;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Commas split at any depth below one, so a surplus "}" does not stop later splitting,
        // unlike in splitCommas.
        if (c == u'{') ++depth;
        else if (c == u'}') --depth;
        else if (c == u',' && depth < 1) {
            take(i);
            start = i + 1;
        }
    }
    take(text.size());
    return items;
}

std::vector<std::pair<QString, std::optional<QString>>> keyvals(const QString &text)
{
    std::vector<std::pair<QString, std::optional<QString>>> result;
    for (const QString &item : clist(text)) {
        int depth = 0;
        qsizetype equals = -1;
        for (qsizetype i = 0; i < item.size() && equals < 0; ++i) {
            if (item.at(i) == u'{') ++depth;
            else if (item.at(i) == u'}') --depth;
            else if (item.at(i) == u'=' && depth == 0) equals = i;
        }
        // "a={x,y}" gives key "a" with value "x,y", and "a=" gives an empty value, which differs
        // from the missing value of a bare "a". An item starting with "=" has no key and is kept
        // whole as a bare item.
        if (equals > 0) {
            result.emplace_back(item.left(equals).trimmed(), unbrace(item.mid(equals + 1).trimmed()));
        } else {
            result.emplace_back(item, std::nullopt);
        }
    }
    return result;
}

// The three stay separate items so that the argument keeps its own spans, and out() leaves off
// `close` when the argument is unterminated.
OutItems grp(const std::optional<MacroArgument> &argument, const QString &open, const QString &close)
{
    if (!argument) return {};
    return {open, *argument, close};
}

MacroPtr tokens(const QString &body, std::optional<int> parameters)
{
    return TokenMacro::parse(body, parameters);
}

} // namespace ivra::latex::extensions
