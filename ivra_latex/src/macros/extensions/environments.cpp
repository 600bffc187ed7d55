/*
 * Lets a document define its own environments and extensible arrows while it is being expanded.
 * defineEnvironment installs a \begin macro that carries a map from environment name to handler.
 * When that macro runs, userBegin reads the raw body up to the matching \end, cuts it into rows
 * and has the handler turn them into array or gathered code. A registry shared by the whole
 * process finds the map of the current \begin again, so that a further definition extends it
 * instead of starting over. defineCases and defineGathered return macros that register such
 * handlers, while newExtArrow defines plain commands and does not touch \begin.
 */
#include "ivra_latex/src/macros/extensions/environments.h"

#include "ivra_latex/src/symbols/extensible_arrows.h"
#include "ivra_latex/src/symbols/symbols.h"


#include <map>

namespace ivra::latex::extensions {

namespace {

using EnvironmentMap = std::map<QString, EnvironmentHandler>;

// The environments each user \begin knows, by the definition's identity; a
// definition that is gone no longer counts.
struct UserBegin {
    // Weak, so that the registry does not keep a replaced \begin alive; once the definition dies,
    // the entry expires.
    std::weak_ptr<const MacroDefinition> definition;
    // The same map that the \begin macro's lambda holds; const, because a new environment goes
    // into a copy.
    std::shared_ptr<const EnvironmentMap> environments;
};

// One list for the process, whichever expander asks. Entries are added by defineEnvironment and
// removed by environmentsOf.
std::vector<UserBegin> &userEnvironments()
{
    static std::vector<UserBegin> entries;
    return entries;
}

// The map behind a \begin definition, matched by pointer identity. Null means that this \begin was
// not installed by defineEnvironment, and the caller then starts with an empty map.
std::shared_ptr<const EnvironmentMap> environmentsOf(const MacroPtr &definition)
{
    std::vector<UserBegin> &entries = userEnvironments();
    // Expired entries are swept on each lookup, which keeps the list from growing with every
    // definition made.
    std::erase_if(entries, [](const UserBegin &e) { return e.definition.expired(); });
    for (const UserBegin &e : entries) {
        if (e.definition.lock() == definition) return e.environments;
    }
    return nullptr;
}

// `tokens` keeps the braces and the name as read, so that a caller can put them back unchanged;
// `name` is the trimmed text for comparison. `closed` stays false when the input ends before "}"
// or no "{" follows.
struct NameRead {
    TokenList tokens;
    QString name;
    bool closed = false;
};

// Reads a "{name}" group without expanding it. The first "}" ends the name, so braces do not nest
// here. Spaces before the "{" are consumed and do not appear in the result.
NameRead environmentName(MacroExpander &expander)
{
    NameRead read;
    expander.skipRawSpaces();
    // Without a "{" the next token stays in the input, and the empty result makes userBegin treat
    // the name as unknown.
    if (!expander.peekRaw().isChar(u'{')) return read;
    read.tokens.append(expander.popRaw());
    QString name;
    for (;;) {
        Token t = expander.popRaw();
        if (t.isEof()) break;
        const bool close = t.isChar(u'}');
        read.tokens.append(t);
        if (close) {
            read.closed = true;
            break;
        }
        name += t.text;
    }
    read.name = name.trimmed();
    return read;
}

bool isControl(const Token &t, const char16_t *name)
{
    return t.isControl() && t.text == name;
}

// Builds \begin{name} or \end{name} for the output. The control word is marked noexpand so that
// the user \begin does not pick it up again, and all tokens take the span of the invoking token.
TokenList envToken(const QString &command, const Token &invoking, const QString &name)
{
    TokenList result{Token::controlWord(command, invoking.span).asNoexpand()};
    for (const Token &t : *lexed(u'{' + name + u'}')) result.append(t.withSpan(invoking.span));
    return result;
}

// Runs one use of \begin. The whole body is consumed before the handler is called, so a handler
// that reads from the expander sees what follows \end{name}.
TokenList userBegin(MacroExpander &expander, const Token &invoking, const EnvironmentMap &environments)
{
    const NameRead read = environmentName(expander);
    const auto handler = environments.find(read.name);
    // An unknown name, or one whose brace is missing, gives back what was read. The noexpand mark
    // on \begin keeps this macro from being invoked on it again.
    if (handler == environments.end() || !read.closed) {
        TokenList passed{invoking.asNoexpand()};
        passed.append(read.tokens);
        return passed;
    }
    TokenList body;
    // Counts open inner environments of the same name. In \begin{c} a \begin{c} b \end{c} \end{c}
    // the inner \begin raises it to 1, the first \end lowers it to 0, and the second \end closes
    // the body.
    int nesting = 0;
    bool closed = false;
    qsizetype end = read.tokens.isEmpty() ? invoking.span.end : read.tokens.back().span.end;
    for (;;) {
        Token t = expander.popRaw();
        if (t.isEof()) {
            end = t.span.end;
            break;
        }
        const bool isBegin = isControl(t, u"\\begin"), isEnd = isControl(t, u"\\end");
        if (!isBegin && !isEnd) {
            body.append(std::move(t));
            continue;
        }
        const NameRead inner = environmentName(expander);
        if (inner.name == read.name && isEnd && nesting == 0) {
            end = inner.tokens.isEmpty() ? t.span.end : inner.tokens.back().span.end;
            closed = true;
            break;
        }
        // Environments of other names are copied into the body without being counted.
        if (inner.name == read.name) nesting += isBegin ? 1 : -1;
        body.append(std::move(t));
        body.append(inner.tokens);
    }
    // Rows at \\ or \cr outside braces and nested environments.
    std::vector<TokenList> rows(1);
    // separators[i] stands between rows[i] and rows[i + 1], so there is one fewer than there are
    // rows. Handlers rely on this when they index separators[r - 1].
    std::vector<TokenList> separators;
    int braces = 0, depth = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const Token &t = body[i];
        if (t.isChar(u'{')) ++braces;
        else if (t.isChar(u'}')) --braces;
        else if (isControl(t, u"\\begin")) ++depth;
        else if (isControl(t, u"\\end")) --depth;
        if (braces == 0 && depth == 0 && (isControl(t, u"\\\\") || isControl(t, u"\\cr"))) {
            TokenList separator{t};
            // A star and a bracketed length directly after the break belong to the separator, so
            // "\\*[2pt]" is passed on whole and does not leak into the next row. Without a "]" the
            // rest of the body goes into the separator.
            if (i + 1 < body.size() && body[i + 1].text == u"*") separator.append(body[++i]);
            if (i + 1 < body.size() && body[i + 1].text == u"[") {
                while (i + 1 < body.size()) {
                    separator.append(body[++i]);
                    if (body[i].text == u"]") break;
                }
            }
            separators.push_back(std::move(separator));
            rows.emplace_back();
            continue;
        }
        rows.back().append(t);
    }
    if (rows.size() > 1 && blank(rows.back())) {
        rows.pop_back();
        separators.pop_back();
    }
    OutItems items = handler->second(expander, invoking, rows, separators);
    // When the input ended before \end{name}, the output is left open too: the last item that
    // starts with \end is removed along with everything after it, such as the \right of a cases
    // environment. The base() of the next reverse iterator points at the found item itself.
    if (!closed) {
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            const TokenList *list = std::get_if<TokenList>(&*it);
            if (list && !list->isEmpty() && isControl(list->front(), u"\\end")) {
                items.erase(std::next(it).base(), items.end());
                break;
            }
        }
    }
    return out(invoking, end, items);
}

// The first "&" at brace depth 0, or -1.
qsizetype ampersand(const TokenList &row)
{
    int depth = 0;
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (row[i].isChar(u'{')) ++depth;
        else if (row[i].isChar(u'}')) --depth;
        else if (depth == 0 && row[i].isChar(u'&')) return i;
    }
    return -1;
}

// "\hfil", "\hfill", "\hfilll" ... and "\hss" when no letter follows: the
// end of the one starting at `at`, or -1.
qsizetype filEnd(const QString &t, qsizetype at)
{
    // On "\hfill x" from 0, "\h" and "fil" lead to 5 and the extra "l" to 6, which is returned. A
    // match ends at least four characters after `at`, so callers can test for a result above 0.
    if (!QStringView(t).mid(at).startsWith(u"\\h")) return -1;
    qsizetype k = at + 2;
    if (QStringView(t).mid(k).startsWith(u"fil")) {
        k += 3;
        while (k < t.size() && t.at(k) == u'l') ++k;
    } else if (QStringView(t).mid(k).startsWith(u"ss")) {
        k += 2;
    } else {
        return -1;
    }
    // A letter here means a longer control word, such as \hfilneg, which is not a match.
    if (k < t.size() && ((t.at(k) >= u'a' && t.at(k) <= u'z') || (t.at(k) >= u'A' && t.at(k) <= u'Z'))) return -1;
    return k;
}

bool containsFil(const QString &t)
{
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (filEnd(t, i) > 0) return true;
    }
    return false;
}

// Copies the text and jumps over each match of filEnd: "\hfil$" becomes "$".
QString withoutFilText(const QString &t)
{
    QString kept;
    for (qsizetype i = 0; i < t.size();) {
        const qsizetype end = filEnd(t, i);
        if (end > 0) {
            i = end;
            continue;
        }
        kept += t.at(i++);
    }
    return kept;
}

// One column of a cases-like environment, taken from an alignment template. `pre` and `post` are
// the template text before and after the parameter mark, without fill commands.
struct CasesColumn {
    QChar alignment = u'l';
    bool hasMark = false;
    bool mathForm = false;
    QString pre, post;

    // Wraps one cell in its template. Array cells are in math mode, so a template of the form
    // $...$ loses its dollars and becomes a group, while other templates go into \text. Without a
    // mark the cell passes unchanged.
    OutItems cell(const TokenList &tokens) const
    {
        if (!hasMark) return {tokens};
        if (mathForm) {
            // The space after `pre` ends a control word such as \displaystyle before the cell's
            // first letter.
            return {u'{' + pre.mid(1) + u' ', trimmedTokens(tokens), u' ' + post.chopped(1) + u'}'};
        }
        return {QStringLiteral("\\text{") + pre, trimmedTokens(tokens), post + u'}'};
    }
};

// Splits a template at its mark. "\hfil$\displaystyle{##}$\hfil" gives alignment c, pre
// "$\displaystyle{" and post "}$", so mathForm is set and the cell x comes out as "{\displaystyle{
// x }}".
CasesColumn casesColumn(QString templateText)
{
    templateText.remove(QStringLiteral("\\m@th"));
    CasesColumn column;
    // The doubled mark is looked for first; finding just "#" in "##" would leave the second one in
    // `post`.
    const QString mark = templateText.contains(QStringLiteral("##")) ? QStringLiteral("##") : QStringLiteral("#");
    const qsizetype at = templateText.indexOf(mark);
    column.hasMark = at >= 0;
    QString pre = at >= 0 ? templateText.left(at) : templateText;
    QString post = at >= 0 ? templateText.mid(at + mark.size()) : QString();
    const bool preFil = containsFil(pre), postFil = containsFil(post);
    // Fill on both sides centres and fill on the left alone pushes right; fill on the right alone,
    // or none, gives left.
    column.alignment = preFil && postFil ? u'c' : preFil ? u'r' : u'l';
    column.pre = withoutFilText(pre).trimmed();
    column.post = withoutFilText(post).trimmed();
    column.mathForm = column.pre.startsWith(u'$') && column.post.endsWith(u'$');
    return column;
}

// The tokens without \hfil, \hfill and \hss, and whether one was there.
std::pair<TokenList, bool> withoutFil(const TokenList &tokens)
{
    TokenList kept;
    bool removed = false;
    for (const Token &t : tokens) {
        if (isControl(t, u"\\hfil") || isControl(t, u"\\hfill") || isControl(t, u"\\hss")) removed = true;
        else kept.append(t);
    }
    return {kept, removed};
}

} // namespace

// Only space tokens at the two ends are removed; a list of nothing but spaces becomes empty.
TokenList trimmedTokens(const TokenList &tokens)
{
    qsizetype first = 0, last = tokens.size();
    while (first < last && tokens[first].kind == TokenKind::space) ++first;
    while (last > first && tokens[last - 1].kind == TokenKind::space) --last;
    return tokens.mid(first, last - first);
}

// True for an empty list as well, which lets callers skip an absent prefix or suffix with the same
// test.
bool blank(const TokenList &tokens)
{
    return std::all_of(tokens.begin(), tokens.end(), [](const Token &t) { return t.kind == TokenKind::space; });
}

// Adds or replaces one environment by installing a new \begin. The known map is copied, not
// changed, so an earlier \begin that is still held elsewhere keeps its own set.
void defineEnvironment(MacroExpander &expander, const QString &name, EnvironmentHandler handler)
{
    const MacroPtr current = expander.macros().lookup(QStringLiteral("\\begin"));
    auto environments = std::make_shared<EnvironmentMap>();
    if (const std::shared_ptr<const EnvironmentMap> known = current ? environmentsOf(current) : nullptr) {
        *environments = *known;
    }
    (*environments)[name] = std::move(handler);
    std::shared_ptr<const EnvironmentMap> shared = environments;
    const MacroPtr begin = std::make_shared<FunctionMacro>([shared](MacroExpander &e, const Token &invoking) {
        return userBegin(e, invoking, *shared);
    });
    // Registered under the pointer that is installed next; without this entry the following
    // definition would not find the map and would lose the environments defined so far.
    userEnvironments().push_back({begin, shared});
    expander.macros().set(QStringLiteral("\\begin"), begin);
}

// Makes a command that defines an extensible arrow from a name, a second argument that is read and
// dropped, and a body. With `unicode` the body is a code point, otherwise it is TeX code whose
// symbols are examined.
MacroPtr newExtArrow(bool unicode)
{
    return std::make_shared<FunctionMacro>([unicode](MacroExpander &expander, const Token &) {
        const std::optional<Token> name = expander.readMacroName();
        (void)expander.readArgument();
        const MacroArgument body = expander.readArgument();
        // Checked only after all arguments are read, so that none of them is left in the input.
        if (!name) return TokenList{};
        std::optional<QString> arrow;
        if (unicode) {
            const QString t = text(body).trimmed();
            bool ok = false;
            // Hexadecimal with a 0x prefix, otherwise decimal: "0x21C0" and "8640" name the same
            // character. Text that is no number, or a value outside 32 to 0x10FFFF, defines
            // nothing.
            const qint64 code = t.startsWith(QStringLiteral("0x")) || t.startsWith(QStringLiteral("0X"))
                                    ? t.mid(2).toLongLong(&ok, 16)
                                    : t.toLongLong(&ok, 10);
            if (!ok || code < 32 || code > 0x10FFFF) return TokenList{};
            const char32_t c = char32_t(code);
            arrow = QString::fromUcs4(&c, 1);
        } else {
            QStringList kept;
            QStringList names;
            for (const Token &t : body.tokens) {
                if (!t.isControl()) continue;
                names << t.text;
                const SymbolInfo *symbol = mathSymbols().find(t.text);
                // Each stretchable symbol counts once, so a body that repeats the same arrow still
                // leaves a single candidate.
                if (symbol && extensibleArrowFor(symbol->ch) && !kept.contains(symbol->ch)) kept << symbol->ch;
            }
            // \mapstochar is drawn in front of a plain right arrow, so the pair is treated as one
            // maps-to arrow.
            if (kept.size() == 1 && kept[0] == u"→" && names.contains(QStringLiteral("\\mapstochar"))) {
                arrow = QStringLiteral("↦");
            } else if (kept.size() == 1) {
                // Two or more different arrows leave `arrow` unset, and the body's own text is
                // used below.
                arrow = kept[0];
            } else if (kept.isEmpty() && !names.isEmpty() &&
                       std::all_of(names.begin(), names.end(), [](const QString &n) { return n == u"\\Relbar"; })) {
                // Reached only if there is at least one control token; all_of alone would also
                // accept a body without any.
                arrow = QStringLiteral("=");
            }
        }
        MacroPtr definition;
        // A known arrow becomes an alias of its extensible command. Anything else is set as a
        // relation of fixed width, with #1 below and #2 above.
        if (const std::optional<QString> command = arrow ? extensibleArrowFor(*arrow) : std::nullopt) {
            definition = std::make_shared<LetMacro>(Token::controlWord(*command, name->span));
        } else {
            const QString a = arrow ? *arrow : text(body);
            definition = TokenMacro::parse(QStringLiteral("\\mathrel{\\overset{#2}{\\underset{#1}{") + a + QStringLiteral("}}}"),
                                           2, TokenList{});
        }
        expander.macros().set(name->text, definition);
        return TokenList{};
    });
}

// Takes the name, the text between the columns, the two column templates and the left and right
// delimiters. All six are read before the name is checked, so an empty name defines nothing but
// leaves no stray arguments.
MacroPtr defineCases()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &) {
        MacroArgument arguments[6];
        for (MacroArgument &a : arguments) a = expander.readArgument();
        const QString name = trimmedText(arguments[0]);
        const QString between = text(arguments[1]);
        const CasesColumn first = casesColumn(text(arguments[2]));
        const CasesColumn second = casesColumn(text(arguments[3]));
        const QString left = trimmedText(arguments[4]), right = trimmedText(arguments[5]);
        if (name.isEmpty()) return TokenList{};
        defineEnvironment(expander, name,
                          [=](MacroExpander &, const Token &invoking, const std::vector<TokenList> &rows,
                              const std::vector<TokenList> &separators) {
                              // \left and \right need a delimiter, so an empty one becomes ".",
                              // the invisible delimiter.
                              OutItems items{QStringLiteral("\\left") + (left.isEmpty() ? QStringLiteral(".") : left)};
                              items.push_back(envToken(QStringLiteral("\\begin"), invoking, QStringLiteral("array")));
                              // With \quad between two left-aligned columns this gives
                              // {@{}l@{\text{\quad}}l@{}}; the outer @{} remove the array's side
                              // padding.
                              items.push_back(QStringLiteral("{@{}") + first.alignment + QStringLiteral("@{\\text{") +
                                              between + QStringLiteral("}}") + second.alignment +
                                              QStringLiteral("@{}}"));
                              for (std::size_t r = 0; r < rows.size(); ++r) {
                                  if (r > 0) items.push_back(separators[r - 1]);
                                  const TokenList &row = rows[r];
                                  const qsizetype split = ampersand(row);
                                  // A row without "&" fills only the first column. With several,
                                  // the first one splits and the others stay in the second cell.
                                  append(items, first.cell(split < 0 ? row : row.mid(0, split)));
                                  if (split >= 0) {
                                      items.push_back(QStringLiteral("&"));
                                      append(items, second.cell(row.mid(split + 1)));
                                  }
                              }
                              items.push_back(envToken(QStringLiteral("\\end"), invoking, QStringLiteral("array")));
                              items.push_back(QStringLiteral("\\right") + (right.isEmpty() ? QStringLiteral(".") : right));
                              return items;
                          });
        return TokenList{};
    });
}

// Takes the name, a prefix and a suffix for each row, and code to put after the environment. The
// fill commands in prefix and suffix are removed and only choose the kind.
MacroPtr defineGathered()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &) {
        MacroArgument arguments[4];
        for (MacroArgument &a : arguments) a = expander.readArgument();
        const QString name = trimmedText(arguments[0]);
        const auto [pre, preFil] = withoutFil(arguments[1].tokens);
        const auto [post, postFil] = withoutFil(arguments[2].tokens);
        const TokenList after = arguments[3].tokens;
        // Fill on both sides centres the rows and fill before them alone sets them right; the
        // remaining cases go left.
        const QString kind = preFil && postFil ? QStringLiteral("gathered")
                             : preFil          ? QStringLiteral("rgathered")
                                               : QStringLiteral("lgathered");
        if (name.isEmpty()) return TokenList{};
        defineEnvironment(expander, name,
                          [=](MacroExpander &e, const Token &invoking, const std::vector<TokenList> &rows,
                              const std::vector<TokenList> &separators) {
                              OutItems items{envToken(QStringLiteral("\\begin"), invoking, kind)};
                              // A position argument after the body goes to the
                              // one-sided kinds.
                              if (const std::optional<MacroArgument> position = e.readOptionalArgument();
                                  position && kind != u"gathered") {
                                  append(items, OutItems{QStringLiteral("["), position->tokens, QStringLiteral("]")});
                              }
                              for (std::size_t r = 0; r < rows.size(); ++r) {
                                  if (r > 0) items.push_back(separators[r - 1]);
                                  // The rows are math, so the prefix and suffix are put into
                                  // \text.
                                  if (!blank(pre)) append(items, OutItems{QStringLiteral("\\text{"), pre, QStringLiteral("}")});
                                  items.push_back(rows[r]);
                                  if (!blank(post)) append(items, OutItems{QStringLiteral("\\text{"), post, QStringLiteral("}")});
                              }
                              items.push_back(envToken(QStringLiteral("\\end"), invoking, kind));
                              items.push_back(after);
                              return items;
                          });
        return TokenList{};
    });
}

} // namespace ivra::latex::extensions
