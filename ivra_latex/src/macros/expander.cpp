/*
 * Turns the lexer's tokens into an expanded stream that can be read one token at a time. Pending
 * tokens wait on m_stack with the next one at the back, and the lexer is asked for more when the
 * stack is empty. The raw methods hand tokens out as they stand, while front and the methods built
 * on it first call expandFront until the next token no longer expands. expandFront pushes each
 * result back onto the stack, so it is scanned again for macros. expandTokens does the same for a
 * closed list by raising m_floor, and running counters stop endless expansion with an exception.
 */
#include "ivra_latex/src/macros/expander.h"

#include <algorithm>
#include <utility>

namespace ivra::latex {

MacroExpander::MacroExpander(Lexer &lexer, MacroTable &macros, IsDefined isDefined, ReportCallback report)
    : m_lexer(lexer), m_macros(macros), m_isDefined(std::move(isDefined)), m_report(std::move(report))
{
}

void MacroExpander::report(const Diagnostic &d) const
{
    if (m_report)
        m_report(d);
}

// ---------------------------------------------------------------- raw access

const Token &MacroExpander::frontRaw()
{
    // While a floor is set, the tokens below it and the lexer are out of reach, so running down to
    // the floor looks like the end of input.
    if (m_floor) {
        if (m_stack.size() > *m_floor)
            return m_stack.back();
        m_eof = floorEof();
        return m_eof;
    }
    if (!m_stack.empty())
        return m_stack.back();
    // The lexer's end token is kept in m_eof, off the stack, which lets popRaw tell it by its
    // address from an end token that was pushed.
    Token t = m_lexer.next();
    if (t.isEof()) {
        m_eof = std::move(t);
        return m_eof;
    }
    m_stack.push_back(std::move(t));
    return m_stack.back();
}

Token MacroExpander::takeTop()
{
    Token t = std::move(m_stack.back());
    m_stack.pop_back();
    return t;
}

Token MacroExpander::peekRaw()
{
    return frontRaw();
}

Token MacroExpander::popRaw()
{
    const Token &t = frontRaw();
    if (&t == &m_eof) {
        m_atEnd = true;
        return m_eof;
    }
    if (t.isEof()) {
        // An end token pushed by a caller is taken off, so that the stack
        // always shrinks.
        m_atEnd = true;
    }
    return takeTop();
}

void MacroExpander::skipRawSpaces()
{
    // The end token in m_eof isn't a space, so a space found here is the top of the stack and can
    // be popped directly.
    while (frontRaw().kind == TokenKind::space)
        m_stack.pop_back();
}

namespace {

// Room for n more tokens, growing geometrically (an exact reserve on every
// push would copy the whole stack each time).
void makeRoom(std::vector<Token> &stack, size_t n)
{
    if (stack.capacity() < stack.size() + n)
        stack.reserve(std::max(stack.size() + n, 2 * stack.capacity()));
}

} // namespace

// The back of the stack is read first, so the list goes on in reverse: for a b c, c is pushed
// first and a last.
void MacroExpander::pushAll(const TokenList &tokens)
{
    makeRoom(m_stack, size_t(tokens.size()));
    for (auto it = tokens.crbegin(); it != tokens.crend(); ++it)
        m_stack.push_back(*it);
}

void MacroExpander::pushAll(TokenList &&tokens)
{
    makeRoom(m_stack, size_t(tokens.size()));
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
        m_stack.push_back(std::move(*it));
    tokens.clear();
}

// ------------------------------------------------------------ with expansion

bool MacroExpander::isExpandable(const Token &t) const
{
    if (t.noexpand)
        return false;
    if (!t.isControl() && !t.isChar(u'~'))
        return false;
    return m_macros.lookup(t.text) != nullptr;
}

bool MacroExpander::isCommand(const Token &t) const
{
    const MacroDefinition *d = t.isControl() ? m_macros.lookup(t.text).get() : nullptr;
    return d && d->kind() == MacroDefinition::Kind::function && static_cast<const FunctionMacro *>(d)->command();
}

const Token &MacroExpander::front()
{
    // The front is fetched afresh each round, because expandFront changes the stack under the
    // reference and its result may begin with another macro. While m_scanning is above zero,
    // commands are returned without being run.
    for (;;) {
        const Token &t = frontRaw();
        if (!isExpandable(t) || (m_scanning > 0 && isCommand(t)))
            return t;
        expandFront();
    }
}

Token MacroExpander::peek()
{
    return front();
}

Token MacroExpander::pop()
{
    // The end token may not be on the stack, so it goes through popRaw, which also records that
    // the end was reached.
    if (front().isEof())
        return popRaw();
    return takeTop();
}

void MacroExpander::skipSpaces()
{
    while (front().kind == TokenKind::space)
        m_stack.pop_back();
}

bool MacroExpander::expandOnce()
{
    // m_scanning isn't consulted here, so a command runs even during a scan.
    if (!isExpandable(frontRaw()))
        return false;
    expandFront();
    return true;
}

void MacroExpander::countProduced(qint64 n, const Token &invoker)
{
    // The total runs across expansions, so many small results count as much as one large one.
    m_produced += n;
    if (m_produced > kMaxTokens) {
        throw LimitExceeded(QStringLiteral("maxTokens"),
                            QStringLiteral("Macro expansion produced more than %1 tokens; the input may contain "
                                           "a runaway definition")
                                .arg(kMaxTokens),
                            invoker.span);
    }
}

void MacroExpander::expandFront()
{
    const Token t = popRaw();
    // This copy of the pointer keeps the definition alive while its function runs, even if that
    // function redefines the same name.
    const MacroPtr d = m_macros.lookup(t.text);
    if (!d)
        return;
    ++m_expansions;
    if (m_expansions > kMaxExpand) {
        throw LimitExceeded(QStringLiteral("maxExpand"),
                            QStringLiteral("Too many macro expansions (limit %1); the input may contain an "
                                           "infinite loop")
                                .arg(kMaxExpand),
                            t.span);
    }
    switch (d->kind()) {
    case MacroDefinition::Kind::let: {
        countProduced(1, t);
        const auto &let = static_cast<const LetMacro &>(*d);
        // Marked noexpand, the token isn't looked up again, so an alias whose token has the
        // alias's own name cannot loop.
        m_stack.push_back(let.token().withSpan(t.span).asNoexpand());
        break;
    }
    case MacroDefinition::Kind::function: {
        countProduced(0, t);
        const auto &fn = static_cast<const FunctionMacro &>(*d);
        int &depth = m_primitives.routineNesting;
        // A function may call back into the expander, so nesting here is recursion on the C++
        // stack. At the limit the command, already popped, expands to nothing, and the error is
        // reported just once.
        if (depth >= kMaxRoutineNesting) {
            if (!m_primitives.nestingReported) {
                m_primitives.nestingReported = true;
                report({QStringLiteral("nestingTooDeep"), QStringLiteral("Commands nested too deeply"), t.span,
                        Severity::error});
            }
            break;
        }
        struct Leave {
            int &depth;
            ~Leave() { --depth; }
        } leave{++depth};
        TokenList out = fn.function()(*this, t);
        countProduced(out.size(), t);
        pushAll(std::move(out));
        break;
    }
    case MacroDefinition::Kind::tokens:
        pushAll(expandTokenMacro(static_cast<const TokenMacro &>(*d), t));
        break;
    }
}

TokenList MacroExpander::expandTokenMacro(const TokenMacro &m, const Token &t)
{
    // e becomes the furthest source offset among the call and its arguments. cutOff is the
    // zero-based index of the first argument that hit the end of input.
    qsizetype e = t.span.end;
    std::optional<int> cutOff;
    QList<TokenList> args;
    auto take = [&](MacroArgument &&a) {
        e = std::max(e, a.end);
        if (a.unterminated && !cutOff)
            cutOff = int(args.size());
        args.append(std::move(a.tokens));
    };

    if (!m.delimiters()) {
        // The optional argument is read whenever there is a default, even
        // for a macro declared with no parameters.
        int remaining = m.numArgs();
        if (m.optionalDefault()) {
            std::optional<MacroArgument> opt = readOptionalArgument();
            if (opt) {
                take(std::move(*opt));
            } else {
                args.append(*m.optionalDefault());
            }
            --remaining;
        }
        for (int i = 0; i < remaining; ++i)
            take(readArgument());
    } else {
        const QList<TokenList> &delims = *m.delimiters();
        // The text before the first parameter must match at once. On a mismatch matchDelimiter has
        // put its tokens back, so just the macro name disappears from the input.
        if (!matchDelimiter(delims.value(0))) {
            report({QStringLiteral("macroDelimiterMismatch"),
                    QStringLiteral("Use of %1 doesn't match its definition").arg(t.text), t.span, Severity::error});
            return {};
        }
        for (int i = 1; i <= m.numArgs(); ++i) {
            // For \def\a#1#2.{...} entry 1 is empty, so the first argument is read as a single
            // token or group and the second runs up to the full stop.
            const TokenList delimiter = i < delims.size() ? delims.at(i) : TokenList();
            take(delimiter.isEmpty() ? readArgument() : readDelimitedArgument(delimiter));
        }
    }

    // An upper bound of the replacement's length, checked before building it.
    const TokenList &body = m.body();
    // Each #n counts as its argument's length, so #1+#1 with an argument of 1000 tokens gives
    // 2001. A doubled # counts as two although one is written, which errs on the high side.
    qint64 length = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i].isChar(u'#') && i + 1 < body.size()) {
            const QString &next = body[i + 1].text;
            if (next.size() == 1 && next.at(0) >= u'1' && next.at(0) <= u'9') {
                const int n = next.at(0).unicode() - u'0';
                if (n <= args.size()) {
                    length += args[n - 1].size();
                    ++i;
                    continue;
                }
            }
        }
        ++length;
    }
    countProduced(length, t);
    return substitute(body, args, SourceSpan(t.span.start, e), cutOff);
}

// Body tokens take the span of the whole call while inserted arguments keep their own, so a
// diagnostic inside an argument still points at its place in the source.
TokenList MacroExpander::substitute(const TokenList &body, const QList<TokenList> &args, SourceSpan span,
                                    std::optional<int> cutOffArg)
{
    TokenList out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        const Token &t = body[i];
        if (t.isChar(u'#') && i + 1 < body.size()) {
            const Token &next = body[i + 1];
            if (next.isChar(u'#')) {
                out.append(Token::character(QStringLiteral("#"), span));
                ++i;
                continue;
            }
            if (next.kind == TokenKind::character && next.text.size() == 1 && next.text.at(0) >= u'1' &&
                next.text.at(0) <= u'9') {
                const int n = next.text.at(0).unicode() - u'0';
                if (n <= args.size())
                    out.append(args[n - 1]);
                ++i;
                // The input ended inside this argument, so the rest of the body is left out:
                // \frac{#1}{#2} with the first argument cut off after x becomes \frac{x.
                if (cutOffArg && n == *cutOffArg + 1)
                    return out;
                continue;
            }
        }
        out.append(t.withSpan(span));
    }
    return out;
}

// ----------------------------------------------------------------- arguments

MacroArgument MacroExpander::readArgument()
{
    skipRawSpaces();
    const Token t = popRaw();
    if (t.isEof())
        return {{}, t.span.end, true};
    // The outer braces are dropped and inner ones kept, so {a{b}c} gives a{b}c. Depth starts at 1
    // for the brace just read, and a closing brace met at that depth ends the argument.
    if (t.isChar(u'{')) {
        MacroArgument arg;
        int depth = 1;
        for (;;) {
            Token u = popRaw();
            if (u.isEof()) {
                arg.end = u.span.end;
                arg.unterminated = true;
                return arg;
            }
            if (u.isChar(u'{')) {
                ++depth;
            } else if (u.isChar(u'}')) {
                if (depth == 1) {
                    arg.end = u.span.end;
                    return arg;
                }
                --depth;
            }
            arg.tokens.append(std::move(u));
        }
    }
    // This brace closes the enclosing group, so it goes back on the stack. The argument is empty
    // but counts as terminated.
    if (t.isChar(u'}')) {
        m_stack.push_back(t);
        return {{}, t.span.start, false};
    }
    return {{t}, t.span.end, false};
}

std::optional<MacroArgument> MacroExpander::readOptionalArgument()
{
    // Spaces are consumed even when no bracket follows and nullopt is returned.
    skipRawSpaces();
    if (!peekRaw().isChar(u'['))
        return std::nullopt;
    popRaw();
    MacroArgument arg;
    int depth = 0;
    for (;;) {
        Token u = popRaw();
        if (u.isEof()) {
            arg.end = u.span.end;
            arg.unterminated = true;
            return arg;
        }
        // Braces hide a closing bracket, so [{]}] yields {]}.
        if (u.isChar(u'{')) {
            ++depth;
        } else if (u.isChar(u'}')) {
            --depth;
        } else if (u.isChar(u']') && depth == 0) {
            arg.end = u.span.end;
            return arg;
        }
        arg.tokens.append(std::move(u));
    }
}

namespace {

// The list is one braced group: its first brace closes only at the end.
bool isOneGroup(const TokenList &list)
{
    // For {a}{b} the depth is back at 0 on the third of six tokens, hence false, while {a{b}} gets
    // there on its last token. The caller has already checked that the list begins and ends with a
    // brace.
    int depth = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].isChar(u'{')) {
            ++depth;
        } else if (list[i].isChar(u'}')) {
            --depth;
            if (depth == 0 && i != list.size() - 1)
                return false;
        }
    }
    return true;
}

} // namespace

MacroArgument MacroExpander::readDelimitedArgument(const TokenList &delimiter)
{
    MacroArgument arg;
    int depth = 0;
    for (;;) {
        // The delimiter is tried before each token at depth 0, so an argument may be empty and a
        // delimiter inside braces is passed over. With a semicolon as delimiter, {x;y}; gives x;y
        // once the outer braces are removed.
        if (depth == 0 && matchDelimiter(delimiter)) {
            TokenList &l = arg.tokens;
            if (l.size() > 1 && l.front().isChar(u'{') && l.back().isChar(u'}') && isOneGroup(l)) {
                arg.end = l.back().span.end;
                l = l.mid(1, l.size() - 2);
            } else {
                arg.end = l.isEmpty() ? lastOffset() : l.back().span.end;
            }
            return arg;
        }
        Token u = popRaw();
        if (u.isEof()) {
            arg.end = u.span.end;
            arg.unterminated = true;
            return arg;
        }
        if (u.isChar(u'{'))
            ++depth;
        else if (u.isChar(u'}'))
            --depth;
        arg.tokens.append(std::move(u));
    }
}

bool MacroExpander::matchDelimiter(const TokenList &delimiter)
{
    // Kind and text are compared, not meaning, so an alias of a delimiter doesn't match. The
    // tokens taken so far are kept to be put back on failure, and an empty delimiter matches at
    // once.
    TokenList popped;
    for (const Token &d : delimiter) {
        const Token t = peekRaw();
        if (t.isEof() || t.kind != d.kind || t.text != d.text) {
            pushAll(popped);
            return false;
        }
        popped.append(popRaw());
    }
    return true;
}

// Accepts \foo, ~ or {\foo}. Without braces, a token that is no name stays in the input; within
// them a control sequence is required and ~ is refused.
std::optional<Token> MacroExpander::readMacroName()
{
    skipRawSpaces();
    const Token t = peekRaw();
    if (t.isControl() || t.isChar(u'~'))
        return popRaw();
    if (t.isChar(u'{')) {
        popRaw();
        skipRawSpaces();
        const Token n = popRaw();
        skipRawSpaces();
        if (peekRaw().isChar(u'}'))
            popRaw();
        if (n.isControl())
            return n;
        return std::nullopt;
    }
    return std::nullopt;
}

// --------------------------------------------------------------- whole lists

TokenList MacroExpander::expandTokens(const TokenList &tokens)
{
    return expandTokens(tokens, tokens.isEmpty() ? floorEof() : tokens.front());
}

// Expands a list in isolation. A macro in it whose arguments run out meets the floor as an end of
// input, instead of taking tokens that follow the list's place in the formula.
TokenList MacroExpander::expandTokens(const TokenList &tokens, const Token &invoker)
{
    countProduced(tokens.size(), invoker);
    // Runs on a throw too. Reaching the end of the list says nothing about the real input, so
    // m_atEnd is put back, and the saved floor lets calls nest.
    struct Restore {
        MacroExpander &e;
        std::optional<size_t> floor;
        bool atEnd;
        ~Restore()
        {
            e.m_floor = floor;
            e.m_atEnd = atEnd;
        }
    } restore{*this, m_floor, m_atEnd};

    m_floor = m_stack.size();
    pushAll(tokens);
    TokenList out;
    // The loop looks at the top directly, as its condition puts that token above the floor.
    // m_scanning is ignored, so commands in the list are run.
    while (m_stack.size() > *m_floor) {
        if (isExpandable(m_stack.back())) {
            expandFront();
        } else {
            out.append(std::move(m_stack.back()));
            m_stack.pop_back();
        }
    }
    return out;
}

} // namespace ivra::latex
