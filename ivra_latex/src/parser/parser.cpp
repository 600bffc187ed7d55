/*
 * Turns a formula into a tree of nodes, reading tokens through the macro expander. _parseRow
 * collects atoms until a token that its Stops name; _parseAtom reads a base with its scripts;
 * _parseBase sends each token to a group, character or command, whose handlers call back into the
 * argument readers. The table, the mode, the active stops and the depth counters are shared by all
 * of them and restored on the way out. Passing a limit sets `aborted`, after which token reads
 * give the end of input and the open rows close.
 */
#include "ivra_latex/src/parser/parser.h"

#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/mathchar.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/parser/commands.h"
#include "ivra_latex/src/parser/environments.h"
#include "ivra_latex/src/parser/extensions.h"
#include "ivra_latex/src/parser/text.h"
#include "ivra_latex/src/source/nfc.h"

#include <QRegularExpression>

#include <cmath>

namespace ivra::latex {

namespace {

// The largest TeX dimension in em and in points, at 10pt per em: 1638.399999 times 10 is
// 16383.99999.
constexpr double kMaxEm = 1638.399999;
constexpr double kMaxPt = 16383.99999;
// The number of ex in one em, so 1ex is about 0.431em.
constexpr double kExPerEm = 2.320185614849188;

// Maps each script character to the plain text it stands for; the raised minus gives U+2212, not a
// hyphen. The address of the table matters as well, because scriptTable returns it and _parseAtom
// compares it to tell superscripts from subscripts.
const QHash<char32_t, QString> &superscriptCharacters()
{
    static const QHash<char32_t, QString> table = [] {
        QHash<char32_t, QString> m;
        const std::pair<char32_t, const char16_t *> rows[] = {
            {0x2070, u"0"},  {0x00B9, u"1"},  {0x00B2, u"2"},  {0x00B3, u"3"},  {0x2074, u"4"},  {0x2075, u"5"},
            {0x2076, u"6"},  {0x2077, u"7"},  {0x2078, u"8"},  {0x2079, u"9"},  {0x207A, u"+"},  {0x207B, u"\u2212"},
            {0x207C, u"="},  {0x207D, u"("},  {0x207E, u")"},  {0x207F, u"n"},  {0x2071, u"i"},  {0x1D2C, u"A"},
            {0x1D2E, u"B"},  {0x1D30, u"D"},  {0x1D31, u"E"},  {0x1D33, u"G"},  {0x1D34, u"H"},  {0x1D35, u"I"},
            {0x1D36, u"J"},  {0x1D37, u"K"},  {0x1D38, u"L"},  {0x1D39, u"M"},  {0x1D3A, u"N"},  {0x1D3C, u"O"},
            {0x1D3E, u"P"},  {0x1D3F, u"R"},  {0x1D40, u"T"},  {0x1D41, u"U"},  {0x2C7D, u"V"},  {0x1D42, u"W"},
            {0x1D43, u"a"},  {0x1D47, u"b"},  {0x1D9C, u"c"},  {0x1D48, u"d"},  {0x1D49, u"e"},  {0x1DA0, u"f"},
            {0x1D4D, u"g"},  {0x02B0, u"h"},  {0x02B2, u"j"},  {0x1D4F, u"k"},  {0x02E1, u"l"},  {0x1D50, u"m"},
            {0x1D52, u"o"},  {0x1D56, u"p"},  {0x02B3, u"r"},  {0x02E2, u"s"},  {0x1D57, u"t"},  {0x1D58, u"u"},
            {0x1D5B, u"v"},  {0x02B7, u"w"},  {0x02E3, u"x"},  {0x02B8, u"y"},  {0x1DBB, u"z"},  {0x1D45, u"\u03B1"},
            {0x1D5D, u"\u03B2"}, {0x1D5E, u"\u03B3"}, {0x1D5F, u"\u03B4"}, {0x1D4B, u"\u03B5"}, {0x1DBF, u"\u03B8"},
            {0x1DA5, u"\u03B9"}, {0x1D60, u"\u03C6"}, {0x1D61, u"\u03C7"},
        };
        for (const auto &[c, t] : rows)
            m.insert(c, QString::fromUtf16(t));
        return m;
    }();
    return table;
}

const QHash<char32_t, QString> &subscriptCharacters()
{
    static const QHash<char32_t, QString> table = [] {
        QHash<char32_t, QString> m;
        // The ten digits are consecutive: U+2083 maps to "3".
        for (char32_t d = 0; d < 10; ++d)
            m.insert(0x2080 + d, QString(QChar(u'0' + char16_t(d))));
        const std::pair<char32_t, const char16_t *> rows[] = {
            {0x208A, u"+"}, {0x208B, u"\u2212"}, {0x208C, u"="}, {0x208D, u"("}, {0x208E, u")"}, {0x2090, u"a"},
            {0x2091, u"e"}, {0x2092, u"o"}, {0x2093, u"x"}, {0x2095, u"h"}, {0x2096, u"k"}, {0x2097, u"l"},
            {0x2098, u"m"}, {0x2099, u"n"}, {0x209A, u"p"}, {0x209B, u"s"}, {0x209C, u"t"}, {0x1D62, u"i"},
            {0x2C7C, u"j"}, {0x1D63, u"r"}, {0x1D64, u"u"}, {0x1D65, u"v"}, {0x2094, u"\u0259"},
            {0x1D66, u"\u03B2"}, {0x1D67, u"\u03B3"}, {0x1D68, u"\u03C1"}, {0x1D69, u"\u03C6"}, {0x1D6A, u"\u03C7"},
        };
        for (const auto &[c, t] : rows)
            m.insert(c, QString::fromUtf16(t));
        return m;
    }();
    return table;
}

// The script table a one-unit character token belongs to, or null.
const QHash<char32_t, QString> *scriptTable(const Token &t, QString *value = nullptr)
{
    // A character marked noexpand is literal and does not act as a script.
    if (t.kind != TokenKind::character || t.noexpand || t.text.size() != 1)
        return nullptr;
    const char32_t c = t.text.at(0).unicode();
    for (const auto *table : {&superscriptCharacters(), &subscriptCharacters()}) {
        if (auto it = table->constFind(c); it != table->constEnd()) {
            if (value)
                *value = *it;
            return table;
        }
    }
    return nullptr;
}

// Maps a combining mark to the accent character that AccentNode draws. A mark without an entry is
// left in the base text by _combiningAccent.
const QHash<char32_t, QString> &combiningAccents()
{
    static const QHash<char32_t, QString> table = {
        {0x0300, QStringLiteral("`")},      {0x0301, QStringLiteral("\u00B4")}, {0x0302, QStringLiteral("^")},
        {0x0303, QStringLiteral("~")},      {0x0304, QStringLiteral("\u02C9")}, {0x0306, QStringLiteral("\u02D8")},
        {0x0307, QStringLiteral("\u02D9")}, {0x0308, QStringLiteral("\u00A8")}, {0x030A, QStringLiteral("\u02DA")},
        {0x030B, QStringLiteral("\u02DD")}, {0x030C, QStringLiteral("\u02C7")}, {0x20D7, QStringLiteral("\u20D7")},
    };
    return table;
}

const QStringList &limitsByDefaultCommands()
{
    static const QStringList names = {
        QStringLiteral("\\sum"),      QStringLiteral("\\prod"),     QStringLiteral("\\coprod"),
        QStringLiteral("\\bigcup"),   QStringLiteral("\\bigcap"),   QStringLiteral("\\bigvee"),
        QStringLiteral("\\bigwedge"), QStringLiteral("\\bigoplus"), QStringLiteral("\\bigotimes"),
        QStringLiteral("\\bigodot"),  QStringLiteral("\\biguplus"), QStringLiteral("\\bigsqcup"),
        QStringLiteral("\\bigsqcap"),
    };
    return names;
}

// Derived from the command list, so that a typed summation sign takes limits just as \sum does. A
// new command in the list is covered here as soon as mathSymbols knows it.
const QSet<QString> &limitsByDefaultChars()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const QString &name : limitsByDefaultCommands()) {
            if (const SymbolInfo *info = mathSymbols().find(name))
                s.insert(info->ch);
        }
        return s;
    }();
    return set;
}

// \intop counts as a command only. It is not in the list, so its character does not join
// limitsByDefaultChars.
bool limitsByDefaultCommand(const QString &name)
{
    return name == QLatin1String("\\intop") || limitsByDefaultCommands().contains(name);
}

// Joins the tokens into text for parsing and for messages; a space token of whatever source text
// becomes one blank.
QString tokenText(const TokenList &tokens)
{
    QString out;
    for (const Token &t : tokens)
        out += t.kind == TokenKind::space ? QStringLiteral(" ") : t.text;
    return out;
}

// Restores a value when the scope ends, also when an exception passes.
template <typename T>
struct Restore {
    T &ref;
    T saved;
    explicit Restore(T &r) : ref(r), saved(r) {}
    ~Restore() { ref = saved; }
};

} // namespace

// ================================================================ set-up

LatexParser::LatexParser(const QString &text, const ParseOptions &opts)
    : options(opts), source(std::make_shared<SourceText>(text)), table(builtinMacros())
{
    // Extensions, fallbacks and the user's macros all have to be in the table before _looksDoubled
    // runs, since that test asks _isDefined about names in the text.
    table.setExtensions(extensionMacros(packagesOf(options), options.extensions, options.physics));
    table.setFallbacks(parserFallbacks(packagesOf(options)));
    for (auto it = options.macros.begin(); it != options.macros.end(); ++it)
        table.set(it.key(), TokenMacro::parse(it.value()));
    doubledSpan = _looksDoubled(source->normalized(), *this);
    // The lexer has to know from its first token whether a pair of backslashes is to be read as
    // one, so the whole text is tested beforehand.
    lexer = std::make_unique<Lexer>(source->normalized(), true, doubledSpan.has_value());
    // The expander keeps references to the lexer and table and callbacks that capture this parser,
    // so the parser must stay at its address while the expander is in use.
    expander = std::make_unique<MacroExpander>(
        *lexer, table, [this](const QString &name) { return _isDefined(name); },
        [this](const Diagnostic &d) { _report(d); });
}

LatexParser::~LatexParser() = default;

// Decides whether the text was escaped once too often. Every run of backslashes must have an even
// length, and at least one run of exactly two must stand before a known name. The span returned
// covers the first such run with its name: "\\frac12" qualifies, while a single "\alpha" anywhere
// rules it out.
std::optional<SourceSpan> LatexParser::_looksDoubled(const QString &text, const LatexParser &self)
{
    if (!text.contains(QLatin1String("\\\\")))
        return std::nullopt;
    std::optional<SourceSpan> found;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] != u'\\') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && text[j] == u'\\')
            ++j;
        // A single odd run disproves the guess even after a match, so the scan goes on to the end
        // of the text.
        if ((j - i) % 2 == 1)
            return std::nullopt;
        if (j - i == 2 && !found) {
            qsizetype k = j;
            while (k < n && text[k].unicode() < 128 && text[k].isLetter())
                ++k;
            // One letter is not enough evidence, because a line break may well stand directly
            // before a variable, as in "a\\x".
            if (k - j >= 2 && self._isDefined(u'\\' + text.mid(j, k - j)))
                found = SourceSpan(i, k);
        }
        i = j;
    }
    return found;
}

// Runs once per parser, because the tokens are used up. The root row is read inside a group scope
// that is closed before the result is built.
ParseResult LatexParser::parse()
{
    RowPtr root;
    {
        TexGroupScope group(table);
        if (doubledSpan) {
            _report({QStringLiteral("doubledBackslashes"),
                     QStringLiteral("Every backslash is doubled (\\\\frac); read as single backslashes"), *doubledSpan,
                     Severity::warning});
        }
        try {
            root = alignedRootMode ? _alignedRoot() : _parseRow(Stops()).row;
        } catch (const LimitExceeded &limit) {
            // Every limit is caught below the root; this only keeps a stray
            // one from leaving the parse.
            if (!aborted)
                _abort(limit);
            root = std::make_shared<RowNode>(SourceSpan(0, sourceLength()), NodeList());
        }
        // The limit's error node goes at the end of the root, after all that was read before the
        // stop.
        if (limitError) {
            NodeList nodes = root->nodes;
            nodes.append(_limitNode(*limitError));
            root = std::make_shared<RowNode>(root->span, nodes, root->braced, root->incomplete);
        }
    }
    // _misplaced asked for this after meeting a bare "&". A fresh parser starts over from the
    // original text, so that definitions and diagnostics of the broken-off run do not carry over.
    // Its alignedRootMode keeps the request from being made a second time.
    if (reparseAligned) {
        LatexParser again(source->original(), options);
        again.alignedRootMode = true;
        return again.parse();
    }
    return ParseResult(source, root, diagnostics, pendingTag, currentTagForm);
}

ParseResult parseLatex(const QString &source, const ParseOptions &options)
{
    LatexParser parser(source, options);
    return parser.parse();
}

QString LatexParser::sourceText(SourceSpan span) const
{
    // Spans count in the normalized text, not in the text the user passed.
    return source->normalized().mid(span.start, span.end - span.start);
}

// ================================================================ limits

void LatexParser::_enter(const Token &token)
{
    // The depth goes up before the check, so it is raised even when this throws and the caller has
    // to lower it in both cases. With maxNesting 3, the third level is accepted and the fourth
    // throws.
    ++depth;
    if (depth > options.maxNesting) {
        throw LimitExceeded(QStringLiteral("maxNesting"),
                            QStringLiteral("Nesting deeper than %1 levels").arg(options.maxNesting), token.span);
    }
}

// Counts atoms as they are begun, including those that turn out to give no node. This bounds the
// work and not only the size of the tree.
void LatexParser::_countAtom(const Token &token)
{
    ++nodeCount;
    if (nodeCount > options.maxNodes) {
        throw LimitExceeded(QStringLiteral("maxNodes"),
                            QStringLiteral("Formula has more than %1 nodes").arg(options.maxNodes), token.span);
    }
}

// Setting `aborted` makes the token readers give the end of the input, so open rows and groups
// close in the usual way and keep what they have. The limit is stored for the root, where parse()
// adds its node.
void LatexParser::_abort(const LimitExceeded &limit)
{
    aborted = true;
    limitError = limit;
    _error(limit.code(), limit.message(), limit.span());
}

NodePtr LatexParser::_limitNode(const LimitExceeded &limit)
{
    return std::make_shared<ErrorNode>(limit.span(), limit.code(), QString());
}

// For input that TeX would not accept but that can still be read. The strict option decides
// between silence, a warning and an error; the parse goes on in the same way.
void LatexParser::_nonstrict(const QString &code, const QString &message, SourceSpan span)
{
    if (options.strict == Strict::ignore)
        return;
    _report({code, message, span, options.strict == Strict::error ? Severity::error : Severity::warning});
}

void LatexParser::_error(const QString &code, const QString &message, SourceSpan span)
{
    _report({code, message, span, Severity::error});
}

NodePtr LatexParser::_errorNode(const QString &code, const QString &message, const Token &token)
{
    _error(code, message, token.span);
    return std::make_shared<ErrorNode>(token.span, code, token.text);
}

// With the partial option a formula may be cut off anywhere while it is typed, so the end of input
// is no error there.
void LatexParser::_incomplete(const QString &expected, SourceSpan span)
{
    if (options.partial)
        return;
    _error(QStringLiteral("unexpectedEnd"), QStringLiteral("Unexpected end of input: expected ") + expected, span);
}

// ================================================================ tokens

// A read of the expander: the end of input once aborted, and an abort when
// the expander passes one of its limits.
template <typename Read>
Token LatexParser::_expandedRead(Read &&read)
{
    if (aborted)
        return _eofToken();
    try {
        return read();
    } catch (const LimitExceeded &limit) {
        _abort(limit);
        return _eofToken();
    }
}

Token LatexParser::_peek()
{
    return _expandedRead([this] { return expander->peek(); });
}

Token LatexParser::_pop()
{
    return _expandedRead([this] { return expander->pop(); });
}

void LatexParser::_skipSpaces()
{
    while (_peek().kind == TokenKind::space)
        _pop();
}

Token LatexParser::_peekRaw()
{
    // Looks at the token without expanding macros, for places where the typed form decides, such
    // as a star or a bracket right after a command.
    return aborted ? _eofToken() : expander->peekRaw();
}

Token LatexParser::_popRaw()
{
    return aborted ? _eofToken() : expander->popRaw();
}

void LatexParser::_skipRawSpaces()
{
    if (!aborted)
        expander->skipRawSpaces();
}

// ================================================================== rows

RowResult LatexParser::_parseRow(const Stops &rowStops, bool braced)
{
    // The stops are also kept in a member so that a handler deeper down can extend them, as \left
    // does. They return to the outer row's value when this row ends, also through an exception.
    Restore<Stops> restore(stops);
    stops = rowStops;
    return _parseRowInner(rowStops, braced);
}

// An empty list gets a span of zero width at `offset`, so that an empty numerator still has a
// place in the source.
SourceSpan LatexParser::_cover(const NodeList &nodes, qsizetype offset)
{
    if (nodes.isEmpty())
        return SourceSpan(offset, offset);
    SourceSpan s = nodes.front()->span;
    for (const NodePtr &n : nodes)
        s = s.cover(n->span);
    return s;
}

// The main loop. Each token is tested as a stop, as text, as a misplaced token, as a switch and as
// an infix command, and what remains starts an atom. The stop token is returned but left in the
// input for the caller to take.
RowResult LatexParser::_parseRowInner(const Stops &rowStops, bool braced)
{
    NodeList nodes;
    TextBuffer buffer;
    std::optional<Infix> infix;
    const qsizetype start = _peek().span.start;
    Token stop;
    // Collected text has to go into the list before any other node does, or the order of the row
    // would change.
    auto flush = [&] {
        if (NodePtr t = buffer.take())
            nodes.append(t);
    };
    // Scripts belong to math mode, so text mode reads a bare base. A null result means that the
    // token was handled without giving a node.
    auto atom = [&] {
        flush();
        if (NodePtr n = mode == Mode::math ? _parseAtom() : _parseBase())
            nodes.append(n);
    };
    for (;;) {
        const Token t = _peek();
        // A shortcut for commands that have no meaning for the row. Each name that the tests below
        // or _stopsRow look for must be in rowCommands; otherwise it would go straight to the atom
        // here.
        const bool ordinary = t.isControl() && !rowCommands().contains(t.text);
        if (!ordinary && _stopsRow(t, rowStops)) {
            stop = t;
            break;
        }
        if (mode == Mode::text && textModeStep(*this, t, buffer))
            continue;
        if (ordinary) {
            atom();
            continue;
        }
        // No value means that the token is not misplaced. A null node means that it was dealt with
        // and adds nothing to the row.
        if (std::optional<NodePtr> m = _misplaced(t, rowStops)) {
            if (*m) {
                flush();
                nodes.append(*m);
            }
            continue;
        }
        if (t.kind == TokenKind::space) {
            _pop();
            continue;
        }
        if (t.isControl() && isSwitch(t.text)) {
            flush();
            // The switch reads the rest of this row itself and hands back the token that ended it,
            // so the loop is over.
            nodes.append(_switch(t, rowStops, stop));
            break;
        }
        if (t.isControl() && infixCommands().contains(t.text)) {
            flush();
            // The position is the number of nodes so far, taken after the flush so that pending
            // text falls into the numerator.
            _readInfix(infix, nodes.size());
            continue;
        }
        atom();
    }
    flush();
    const qsizetype end = stop.isEof() ? sourceLength() : stop.span.start;
    const SourceSpan span = SourceSpan::between(start, end);
    if (!infix)
        return {std::make_shared<RowNode>(span, mergeText(*this, nodes), braced, false), stop};
    // In "a \over b" the list holds a and b and the position is 1, so a becomes the numerator and
    // b the denominator.
    const qsizetype pos = std::min(infix->position, nodes.size());
    const NodeList before = mergeText(*this, nodes.mid(0, pos));
    const NodeList after = mergeText(*this, nodes.mid(pos));
    // An empty numerator is placed at the start of the row, an empty denominator right behind the
    // infix command.
    auto num = std::make_shared<RowNode>(_cover(before, start), before);
    auto den = std::make_shared<RowNode>(_cover(after, infix->token.span.end), after);
    return {std::make_shared<RowNode>(span, NodeList{_infixFraction(*infix, num, den, span)}, braced, false), stop};
}

// beginSwitch runs before the rest of the row is read and returns a function that wraps the
// finished row. The rest is read with the same stops as the row the switch stands in, so the
// switch ends where that row ends.
NodePtr LatexParser::_switch(const Token &token, const Stops &rowStops, Token &stop)
{
    _pop();
    bool stopped = false;
    // The rest of the row is one level deeper and the switch one node, so
    // that a long run of switches meets the limits instead of the stack.
    NodePtr result = _nestedOrNull(token, [&]() -> NodePtr {
        // Counts the levels of `depth` that come from switches. The difference of the two is the
        // real nesting, which _misplaced needs to recognise the top level after a command such as
        // a font switch.
        ++switchDepth;
        struct Undo {
            int &n;
            ~Undo() { --n; }
        } undo{switchDepth};
        _countAtom(token);
        const SwitchWrapper wrap = beginSwitch(*this, token);
        RowResult rest = _parseRow(rowStops);
        stop = rest.stop;
        stopped = true;
        return wrap(rest.row);
    });
    // The inner row did not finish, so it gave no stop token. The next token takes its place;
    // after an abort that is the end of input.
    if (!stopped)
        stop = _peek();
    return result;
}

// Reads the operator with its delimiters and thickness even when it is the second in the row. Its
// operands would otherwise show up as content; only the first operator is kept and the second is
// reported.
void LatexParser::_readInfix(std::optional<Infix> &infix, qsizetype position)
{
    const Token token = _pop();
    std::optional<QString> left, right;
    std::optional<Dimension> thickness;
    auto rawDelimiter = [this]() -> std::optional<QString> {
        _skipRawSpaces();
        const Token r = _peekRaw();
        if (r.isEof())
            return std::nullopt;
        // The token is consumed whether or not it names a delimiter. "." and an unknown token both
        // give none.
        _popRaw();
        std::optional<QString> d = delimiterText(r.text);
        if (!d || *d == QLatin1String("."))
            return std::nullopt;
        return d;
    };
    if (token.text.endsWith(QLatin1String("withdelims"))) {
        left = rawDelimiter();
        right = rawDelimiter();
    }
    if (token.text == QLatin1String("\\above") || token.text == QLatin1String("\\abovewithdelims")) {
        if (std::optional<TexGlue> g = _lengthArg(token))
            thickness = _clampSize(g->natural.toDimension(), &token);
    }
    if (!infix) {
        infix = Infix{token, position, thickness, left, right};
        return;
    }
    _error(QStringLiteral("multipleInfix"),
           QStringLiteral("Only one infix operator (") + infix->token.text + QStringLiteral(") per group"), token.span);
}

NodePtr LatexParser::_infixFraction(const Infix &infix, const RowPtr &num, const RowPtr &den, SourceSpan span)
{
    // The lookup has to succeed, since a missing name would give an empty function to call.
    // _parseRowInner makes sure of that by testing infixCommands before it stores an infix.
    return infixCommands().value(infix.token.text)(infix, num, den, span);
}

// Tells whether the token ends a row with these stops. Only the flags passed in count, so a "}"
// inside a cell that does not wait for a brace is no stop and goes on to _misplaced.
bool LatexParser::_stopsRow(const Token &t, const Stops &s) const
{
    if (t.isEof())
        return true;
    // A character marked noexpand is plain content, even if it looks like a brace or an "&".
    if (t.kind == TokenKind::character && t.noexpand)
        return false;
    if (t.isControl()) {
        const QString &n = t.text;
        if (n == QLatin1String("\\item"))
            return s.untilItem;
        if (n == QLatin1String("\\end"))
            return s.untilCell || s.untilItem;
        if (n == QLatin1String("\\\\") || n == QLatin1String("\\cr") || n == QLatin1String("\\tabularnewline"))
            return s.untilCell;
        if (n == QLatin1String("\\right") || n == QLatin1String("\\middle"))
            return s.untilRight;
        if (n == QLatin1String("\\endgroup"))
            return s.untilEndgroup;
        if (n == QLatin1String("\\)"))
            return s.untilClose == QLatin1String("\\)");
        if (n == QLatin1String("\\]"))
            return s.untilClose == QLatin1String("\\]");
        return false;
    }
    if (t.kind != TokenKind::character)
        return false;
    if (t.isChar(u'}'))
        return s.untilBrace;
    if (t.isChar(u'&'))
        return s.untilCell;
    if (t.isChar(u']'))
        return s.untilBracket;
    if (t.isChar(u'$'))
        return s.untilClose == QLatin1String("$");
    return s.untilChar && *s.untilChar == t.text;
}

// Called after _stopsRow has refused the token, so a row-ending token that arrives here has
// nothing to end. Such a token is taken from the input and replaced by a node, which keeps the
// loop moving.
std::optional<NodePtr> LatexParser::_misplaced(const Token &t, const Stops &s)
{
    if (t.kind == TokenKind::character) {
        if (t.noexpand)
            return std::nullopt;
        if (t.isChar(u'}')) {
            _pop();
            return _errorNode(QStringLiteral("extraBrace"), QStringLiteral("Unmatched }"), t);
        }
        if (t.isChar(u'&')) {
            // A bare "&" at the top level of a math formula means that the user left out the
            // aligned environment. Setting `aborted` ends this run quickly and without an error,
            // and parse() then starts over. The token stays in the input, which no longer matters.
            if (mode == Mode::math && depth - switchDepth == 0 && !alignedRootMode && s.allOff()) {
                reparseAligned = true;
                aborted = true;
                return NodePtr();
            }
            _pop();
            return _errorNode(QStringLiteral("misplacedAlignment"),
                              QStringLiteral("& is only allowed inside an array or aligned environment"), t);
        }
        if (t.isChar(u'$') && mode == Mode::math)
            return _dollarInMath(t);
        return std::nullopt;
    }
    if (!t.isControl())
        return std::nullopt;
    const QString &n = t.text;
    const bool rowEnd = n == QLatin1String("\\cr") || n == QLatin1String("\\tabularnewline") ||
                        n == QLatin1String("\\end") || n == QLatin1String("\\right") ||
                        n == QLatin1String("\\middle") || n == QLatin1String("\\endgroup") ||
                        n == QLatin1String("\\)");
    // While the user is typing, a name at the very end may be the start of a longer one, as \right
    // is of \rightarrow. It is then marked as incomplete instead of reported.
    if (rowEnd && _isPartialAtEnd(t)) {
        _pop();
        return NodePtr(std::make_shared<IncompleteNode>(t.span, n));
    }
    if (n == QLatin1String("\\par")) {
        _pop();
        // In text a paragraph breaks the line only inside a vertical box; elsewhere it vanishes.
        if (mode == Mode::text)
            return vboxDepth > 0 ? NodePtr(std::make_shared<LineBreakNode>(t.span)) : NodePtr();
        _nonstrict(QStringLiteral("paragraphInMath"),
                   QStringLiteral("An empty line (\\par) ends a paragraph, not allowed in math"), t.span);
        // In math the break is kept only at the top level of a row that waits for nothing. Within
        // a group, cell or argument it is dropped.
        if (depth - switchDepth > 0 || s.untilBrace || s.untilCell || s.untilRight || s.untilBracket || s.untilEndgroup)
            return NodePtr();
        if (!s.untilClose && !s.untilChar && !s.untilItem)
            return NodePtr(std::make_shared<LineBreakNode>(t.span));
        return NodePtr();
    }
    if (n == QLatin1String("\\]")) {
        _pop();
        return _errorNode(QStringLiteral("unmatchedBracket"), QStringLiteral("\\] without \\["), t);
    }
    if (n == QLatin1String("\\\\") || n == QLatin1String("\\newline")) {
        _pop();
        std::optional<Dimension> gap;
        if (n == QLatin1String("\\\\"))
            gap = _optionalGap();
        if (mode == Mode::text)
            _skipRawSpaces();
        return NodePtr(std::make_shared<LineBreakNode>(t.span, gap));
    }
    if (n == QLatin1String("\\cr") || n == QLatin1String("\\tabularnewline")) {
        _pop();
        return _errorNode(QStringLiteral("misplacedCr"), n + QStringLiteral(" is only allowed inside an environment"),
                          t);
    }
    if (n == QLatin1String("\\end")) {
        _pop();
        // Reads the name in braces too, or it would appear in the formula as a group.
        const QString name = _rawStringArg();
        return _errorNode(QStringLiteral("unexpectedEnd"),
                          QStringLiteral("\\end{") + name + QStringLiteral("} without a matching \\begin"), t);
    }
    if (n == QLatin1String("\\right") || n == QLatin1String("\\middle")) {
        _pop();
        // The delimiter is read and dropped, so that it does not remain behind as a symbol.
        _delimiter(t);
        const bool right = n == QLatin1String("\\right");
        return _errorNode(right ? QStringLiteral("unmatchedRight") : QStringLiteral("unmatchedMiddle"),
                          right ? QStringLiteral("\\right without \\left") : QStringLiteral("\\middle without \\left"),
                          t);
    }
    if (n == QLatin1String("\\endgroup")) {
        _pop();
        return _errorNode(QStringLiteral("unmatchedEndgroup"), QStringLiteral("\\endgroup without \\begingroup"), t);
    }
    if (n == QLatin1String("\\)")) {
        _pop();
        return _errorNode(QStringLiteral("unmatchedParen"), QStringLiteral("\\) without \\("), t);
    }
    return std::nullopt;
}

// Reads up to the matching dollar sign and keeps the content in either case. A closed pair is
// tolerated, with "$$" giving display style; an unclosed one is an error.
NodePtr LatexParser::_dollarInMath(const Token &first)
{
    _pop();
    bool isDouble = false;
    if (isSyntaxChar(_peekRaw(), u'$')) {
        _popRaw();
        isDouble = true;
    }
    return _nestedOrNull(first, [&]() -> NodePtr {
        Stops s;
        // The inner row waits for "$" alone, so the stops of the surrounding row do not end it.
        s.untilClose = QStringLiteral("$");
        const RowResult r = _parseRow(s);
        if (isSyntaxChar(r.stop, u'$')) {
            Token last = _pop();
            // A second closing dollar is taken only if two opened the part. Otherwise it is left,
            // since it may open the next one.
            if (isDouble && isSyntaxChar(_peekRaw(), u'$'))
                last = _popRaw();
            const SourceSpan span(first.span.start, last.span.end);
            _nonstrict(QStringLiteral("mathShiftInMath"),
                       (isDouble ? QStringLiteral("$$") : QStringLiteral("$")) +
                           QStringLiteral(" inside math does nothing here"),
                       first.span);
            auto row = std::make_shared<RowNode>(span, r.row->nodes);
            if (isDouble)
                return std::make_shared<StyleNode>(span, MathStyle::display, row);
            return row;
        }
        _error(QStringLiteral("misplacedDollar"), QStringLiteral("$ cannot appear inside math; use \\$ for a dollar sign"),
               first.span);
        return std::make_shared<RowNode>(SourceSpan(first.span.start, r.row->span.end), r.row->nodes);
    });
}

// Reads the whole input as one aligned environment and warns about it. No \begin was typed, so the
// token made for it has an empty span at the start.
RowPtr LatexParser::_alignedRoot()
{
    const SourceSpan whole(0, sourceLength());
    _report({QStringLiteral("implicitAlignment"),
             QStringLiteral("& outside an environment: the formula is laid out as \\begin{aligned}\u2026\\end{aligned}"),
             whole, Severity::warning});
    const Token begin = Token::controlWord(QStringLiteral("\\begin"), SourceSpan(0, 0));
    NodePtr array = _nestedOrNull(begin, [&] { return _alignedArray(begin); });
    return std::make_shared<RowNode>(whole, NodeList{array});
}

// The aligned array of a formula with a bare "&": rows of cells up to the
// end of the input.
NodePtr LatexParser::_alignedArray(const Token &begin)
{
    ArrayArgs args;
    args.spec = findEnvironment(QStringLiteral("aligned"));
    args.untilEnd = true;
    return env::arrayNode(*this, begin, QStringLiteral("aligned"), ArrayKind::aligned, args);
}

// ================================================================= atoms

NodePtr LatexParser::_parseBase()
{
    // Sends one token to its reader. A null result is normal: a space, a register assignment or a
    // script sign without a base gives no node, and the callers have to allow for it.
    const Token t = _peek();
    // The limit is caught here, so the row that asked for this atom keeps the nodes it already
    // has.
    try {
        _countAtom(t);
    } catch (const LimitExceeded &limit) {
        _abort(limit);
        return nullptr;
    }
    // This test must come before those for "{" and "$", because a noexpand character is content
    // and opens nothing.
    if (t.kind == TokenKind::character && t.noexpand)
        return _character(t);
    if (t.kind == TokenKind::verb) {
        _pop();
        return _verb(t);
    }
    if (t.isControl())
        return _command(t);
    if (t.kind != TokenKind::character) {
        // The token is consumed even though it gives nothing; left in place it would come back to
        // the same row without end.
        _pop();
        return nullptr;
    }
    if (t.isChar(u'{'))
        return _group();
    if (t.isChar(u'$') && mode == Mode::text) {
        _pop();
        return mathIsland(*this, t);
    }
    return _character(t);
}

// Like _enter, but answers false instead of throwing, so that _parseAtom can still finish the node
// it has. The depth is raised in either case, and `close` lowers it again after a refusal.
bool LatexParser::_wrapScripts(const Token &script)
{
    ++depth;
    if (depth <= options.maxNesting)
        return true;
    if (!aborted) {
        _abort(LimitExceeded(QStringLiteral("maxNesting"),
                             QStringLiteral("Nesting deeper than %1 levels").arg(options.maxNesting), script.span));
    }
    return false;
}

NodePtr LatexParser::_parseAtom()
{
    // Reads a base and then scripts, primes and limits in any order until another token comes. The
    // base may be null, in which case the scripts stand alone, as in a formula that begins with
    // "^2".
    NodePtr base = _parseBase();
    const qsizetype a = base ? base->span.start : _peek().span.start;
    qsizetype b = base ? base->span.end : a;
    NodePtr sub, sup;
    // Each closed double script is one level of the tree; it is counted
    // as nesting until the atom is done.
    int wraps = 0;
    // Lowers the shared depth by the number of wraps on every way out, also when an argument
    // throws.
    struct Unwrap {
        int &depth;
        int &wraps;
        ~Unwrap() { depth -= wraps; }
    } unwrap{depth, wraps};
    // Runs of Unicode script characters join the slot they fill; the joined
    // nodes are collected here and made into one row when the slot is next
    // needed, so that a long run costs linear time.
    struct Pending {
        bool active = false;
        NodeList nodes;
        SourceSpan span;
    } pendingSub, pendingSup;
    // A waiting run leaves its slot empty, so the slot must be settled before it is tested or
    // filled by another script.
    auto settle = [&](NodePtr &slot, Pending &pending) {
        if (!pending.active)
            return;
        slot = std::make_shared<RowNode>(pending.span, pending.nodes);
        pending = Pending();
    };
    auto settleBoth = [&] {
        settle(sub, pendingSub);
        settle(sup, pendingSup);
    };
    // Packs the base and its scripts into a braced row that becomes the new base with empty slots.
    // In "x^a^b" the row holds x with the superscript a, and b is then set on that row.
    auto close = [&](const Token &script) {
        settleBoth();
        if (!_wrapScripts(script)) {
            // The refused level is not in `wraps`, so Unwrap would not take it back.
            --depth;
            return false;
        }
        ++wraps;
        auto inner = std::make_shared<ScriptsNode>(SourceSpan(a, b), base, sub, sup);
        base = std::make_shared<RowNode>(SourceSpan(a, b), NodeList{inner}, true, false);
        sub.reset();
        sup.reset();
        return true;
    };
    for (;;) {
        const Token t = _peek();
        if (t.kind == TokenKind::space) {
            _pop();
            continue;
        }
        if (isCommand(t, "\\limits") || isCommand(t, "\\nolimits") || isCommand(t, "\\displaylimits")) {
            _pop();
            // Without an operator before it the command is reported and skipped, and the loop goes
            // on. When several follow one operator, the last one decides.
            if (const auto *op = nodeAs<OpNode>(base)) {
                const LimitsMode m = t.text == QLatin1String("\\limits")     ? LimitsMode::limits
                                     : t.text == QLatin1String("\\nolimits") ? LimitsMode::noLimits
                                                                             : LimitsMode::displayLimits;
                base = op->withLimits(m, op->span.cover(t.span));
            } else {
                _error(QStringLiteral("limitsWithoutOperator"), t.text + QStringLiteral(" must follow a large operator"),
                       t.span);
            }
            b = t.span.end;
            continue;
        }
        if (isSyntaxChar(t, u'^') || isSyntaxChar(t, u'_')) {
            _pop();
            const bool isSup = t.isChar(u'^');
            const NodePtr arg = _scriptArg(t);
            settleBoth();
            // A second script in the same place is an error in TeX. It is reported, and the
            // formula goes on with the first script closed into the base.
            if (isSup ? sup : sub) {
                _error(isSup ? QStringLiteral("doubleSuperscript") : QStringLiteral("doubleSubscript"),
                       isSup ? QStringLiteral("Double superscript") : QStringLiteral("Double subscript"), t.span);
                if (!close(t))
                    break;
            }
            // An argument that comes from a macro may have a span before the script sign, so the
            // later of the two ends counts.
            b = std::max(t.span.end, arg->span.end);
            (isSup ? sup : sub) = arg;
            continue;
        }
        if (isSyntaxChar(t, u'\'')) {
            NodeList primes;
            // All primes in a row form one superscript, and a following "^" joins them: "f''^2"
            // gives a single superscript row of two primes and the 2.
            while (isSyntaxChar(_peek(), u'\'')) {
                const Token p = _pop();
                primes.append(std::make_shared<SymbolNode>(p.span, QStringLiteral("\u2032"), AtomType::ord,
                                                           QStringLiteral("'")));
            }
            const Token next = _peek();
            if (isSyntaxChar(next, u'^')) {
                _pop();
                primes.append(_scriptArg(next));
            }
            auto row = std::make_shared<RowNode>(
                SourceSpan(primes.front()->span.start, std::max(primes.front()->span.end, primes.back()->span.end)),
                primes);
            settleBoth();
            // A superscript before the primes already fills the slot, as in "x^2'". The part so
            // far becomes the base that the primes are set on.
            if (sup) {
                _nonstrict(QStringLiteral("primeAfterSuperscript"),
                           QStringLiteral("A prime after a superscript: read as {\u2026}'"), t.span);
                if (!close(t))
                    break;
            }
            sup = row;
            b = row->span.end;
            continue;
        }
        // Unicode script characters add to the slot instead of colliding with it: a raised 2
        // followed by a raised 3 gives the superscript 23, and after "^a" the character joins the
        // a without an error.
        if (const QHash<char32_t, QString> *which = scriptTable(t)) {
            const bool isSup = which == &superscriptCharacters();
            NodePtr &slot = isSup ? sup : sub;
            Pending &pending = isSup ? pendingSup : pendingSub;
            if (!pending.active) {
                // Start from what the slot holds (as _joinRows would).
                pending.active = true;
                if (slot) {
                    // An unbraced row is opened up so that the new characters stand beside its
                    // nodes. A braced one stays a single node.
                    const auto *row = nodeAs<RowNode>(slot);
                    if (row && !row->braced)
                        pending.nodes = row->nodes;
                    else
                        pending.nodes = {slot};
                    pending.span = slot->span;
                }
                slot.reset();
            }
            // A fresh run has no span yet, so its first character sets it. Covering the initial
            // value would stretch the span to a place the run does not reach.
            const bool fresh = pending.nodes.isEmpty();
            QString value;
            while (scriptTable(_peek(), &value) == which) {
                const Token c = _pop();
                pending.nodes.append(std::make_shared<SymbolNode>(c.span, value, atomForCharacter(value)));
                pending.span = fresh && pending.nodes.size() == 1 ? c.span : pending.span.cover(c.span);
                b = c.span.end;
            }
            continue;
        }
        break;
    }
    settleBoth();
    // Without scripts the base is returned as it is, also when it is null.
    if (!sub && !sup)
        return base;
    return std::make_shared<ScriptsNode>(SourceSpan(a, b), base, sub, sup);
}

// Unbraced rows are spliced into the result, while a braced row stays one child and remains a
// group.
RowPtr LatexParser::_joinRows(const NodePtr &x, const NodePtr &y)
{
    NodeList nodes;
    auto add = [&nodes](const NodePtr &n) {
        const auto *row = nodeAs<RowNode>(n);
        if (row && !row->braced)
            nodes.append(row->nodes);
        else
            nodes.append(n);
    };
    add(x);
    add(y);
    return std::make_shared<RowNode>(x->span.cover(y->span), nodes);
}

// Reads what follows "^" or "_". A token that cannot start an argument gives an error node at the
// script sign and stays in the input, so in "x^_2" the "_" is still read as the next script.
NodePtr LatexParser::_scriptArg(const Token &script)
{
    _skipSpaces();
    const Token t = _peek();
    const bool isSup = script.isChar(u'^');
    if (t.isEof()) {
        _incomplete(isSup ? QStringLiteral("a superscript") : QStringLiteral("a subscript"), t.span);
        return std::make_shared<IncompleteNode>(SourceSpan(script.span.end, script.span.end), QString());
    }
    if (_stopsArgument(t)) {
        return _errorNode(QStringLiteral("missingScript"),
                          QStringLiteral("Expected a ") +
                              (isSup ? QStringLiteral("superscript") : QStringLiteral("subscript")) +
                              QStringLiteral(" after ") + script.text,
                          script);
    }
    return _mathArgument(script);
}

// Turns a character into a symbol, an accent or an operator. Script characters are pushed back and
// null is returned, so that _parseAtom reads them as scripts of an empty base.
NodePtr LatexParser::_character(const Token &token)
{
    _pop();
    if (token.noexpand)
        return std::make_shared<SymbolNode>(token.span, token.text, atomForCharacter(token.text));
    if (token.isChar(u'#')) {
        return _errorNode(QStringLiteral("parameterOutsideMacro"),
                          QStringLiteral("# is only allowed inside a macro definition; use \\# for the sign"), token);
    }
    if (token.isChar(u'^') || token.isChar(u'_')) {
        expander->push(token);
        return nullptr;
    }
    // Two or more units are a base with combining marks, or one character above U+FFFF. For the
    // latter _combiningAccent finds no mark and the steps below take over.
    if (token.text.size() >= 2) {
        if (NodePtr n = _combiningAccent(token))
            return n;
    } else if (token.text.size() == 1 && token.text.at(0).unicode() >= 0x1E00 && token.text.at(0).unicode() <= 0x1EFF) {
        // Letters from U+1E00 to U+1EFF have their accents built in. U+1E8B splits into x and
        // U+0307 and is then treated like an x with a typed dot, giving an accent node.
        const std::vector<char32_t> parts = canonicalDecomposition(token.text.at(0).unicode());
        const QString decomposed = QString::fromUcs4(parts.data(), qsizetype(parts.size()));
        if (decomposed.size() >= 2) {
            Token t = token;
            t.text = decomposed;
            if (NodePtr n = _combiningAccent(t))
                return n;
        }
    }
    if (scriptTable(token)) {
        expander->push(token);
        return nullptr;
    }
    QString text = token.text;
    // In math a hyphen is a minus sign and an asterisk is the centred operator.
    if (text == QLatin1String("-"))
        text = QStringLiteral("\u2212");
    else if (text == QLatin1String("*"))
        text = QStringLiteral("\u2217");
    // The class is looked up from the character as typed, not from its replacement.
    const AtomType atom = atomForCharacter(token.text);
    if (atom == AtomType::op) {
        auto sym = std::make_shared<SymbolNode>(token.span, text, atom);
        return std::make_shared<OpNode>(token.span, sym, true, limitsByDefaultChars().contains(text));
    }
    return std::make_shared<SymbolNode>(token.span, text, atom);
}

// Counts back over the known marks at the end of the text; what is left is the base, which keeps
// at least one character. For "e", U+0302, U+0301 the base is "e", the circumflex is put on it
// first and the acute on top of both.
NodePtr LatexParser::_combiningAccent(const Token &token)
{
    const QList<uint> cps = token.text.toUcs4();
    qsizetype k = cps.size();
    while (k > 1 && combiningAccents().contains(cps[k - 1]))
        --k;
    if (k == cps.size())
        return nullptr;
    const QString baseText = QString::fromUcs4(reinterpret_cast<const char32_t *>(cps.data()), k);
    NodePtr node = std::make_shared<SymbolNode>(token.span, baseText, atomForCharacter(baseText));
    for (qsizetype i = k; i < cps.size(); ++i)
        node = std::make_shared<AccentNode>(token.span, node, combiningAccents().value(cps[i]), false, false);
    return node;
}

// A large operator is wrapped in an operator node, because only such a node can take \limits and
// its kin in _parseAtom.
NodePtr LatexParser::_symbolNode(const Token &token, const SymbolInfo &info)
{
    auto sym = std::make_shared<SymbolNode>(token.span, info.ch, info.atom, token.text, info.variant);
    if (info.atom != AtomType::op)
        return sym;
    return std::make_shared<OpNode>(token.span, sym, true, limitsByDefaultCommand(token.text), LimitsMode::autoLimits,
                                    token.text);
}

// `name` comes without its backslash: for \sin the body is a row of the letters s, i and n. All of
// them carry the span of the command.
NodePtr LatexParser::_namedOperator(const Token &token, const QString &name, bool limits)
{
    NodeList letters;
    letters.reserve(name.size());
    for (QChar c : name)
        letters.append(std::make_shared<SymbolNode>(token.span, QString(c), AtomType::ord));
    auto body = std::make_shared<RowNode>(token.span, letters);
    return std::make_shared<OpNode>(token.span, body, false, limits, LimitsMode::autoLimits, token.text);
}

// The token holds the whole command, so its parts are cut out of the text. "\verb|a b|" leaves "|a
// b|" after five characters; the first unit is the delimiter and the body is "a b". The starred
// form has six characters in front.
NodePtr LatexParser::_verb(const Token &token)
{
    if (token.unterminated)
        _incomplete(QStringLiteral("the closing delimiter of \\verb"), token.span);
    const bool starred = token.text.startsWith(QLatin1String("\\verb*"));
    const QString rest = token.text.mid(starred ? 6 : 5);
    QString body;
    if (!rest.isEmpty()) {
        const qsizetype delimiterEnd = Lexer::graphemeUnitEnd(rest, 0);
        const QString delimiter = rest.left(delimiterEnd);
        body = rest.mid(delimiterEnd);
        // Without a closing delimiter every remaining character belongs to the body.
        if (!token.unterminated && body.endsWith(delimiter))
            body.chop(delimiter.size());
    }
    return std::make_shared<VerbNode>(token.span, body, starred);
}

NodePtr LatexParser::_group()
{
    const Token open = _pop();
    return _nestedOrNull(open, [&]() -> NodePtr {
        RowResult r;
        {
            TexGroupScope group(table);
            // The group starts from empty stops. A "&" inside braces therefore does not end the
            // cell around them but counts as misplaced.
            Stops s;
            s.untilBrace = true;
            r = _parseRow(s, true);
        }
        // At the end of the input the row keeps its content, reaches to the end of the source and
        // is marked incomplete.
        if (r.stop.isEof()) {
            _incomplete(QStringLiteral("}"), r.stop.span);
            return std::make_shared<RowNode>(SourceSpan(open.span.start, sourceLength()), r.row->nodes, true, true);
        }
        const Token close = _pop();
        return std::make_shared<RowNode>(SourceSpan(open.span.start, close.span.end), r.row->nodes, true, false);
    });
}

// ============================================================== commands

NodePtr LatexParser::_register(const Token &token, const RegisterRef &ref)
{
    // Runs a register name found in the formula. A character register gives its character, and any
    // other kind starts an assignment, which changes the table and gives no node.
    const TexValue value = registerValue(table, ref);
    const qint64 *code = std::get_if<qint64>(&value);
    switch (ref.kind) {
    case RegisterKind::mathchardef:
        // The code is turned into tokens that go back into the input, where the next read takes
        // them up.
        expander->pushAll(mathCharTokens(code ? *code : 0, token.span));
        return nullptr;
    case RegisterKind::chardef: {
        const qint64 c = code ? *code : 0;
        // A code outside Unicode has no character and yields nothing.
        if (c < 0 || c > 0x10FFFF)
            return nullptr;
        const char32_t ch = char32_t(c);
        const QString text = QString::fromUcs4(&ch, 1);
        if (mode == Mode::text)
            return std::make_shared<TextNode>(token.span, text);
        return std::make_shared<SymbolNode>(token.span, text, atomForCharacter(text));
    }
    default:
        try {
            assignRegister(*expander, ref);
        } catch (const LimitExceeded &limit) {
            _abort(limit);
        }
        return nullptr;
    }
}

// Looks the name up in a fixed order: registers bound by the formula, commands, the symbols of the
// current mode, accents, braces, arrows and at last the other registers. The first hit wins, so a
// name in two tables means what the earlier one says.
NodePtr LatexParser::_command(const Token &token)
{
    const QString &name = token.text;
    // A name this formula bound to a register (\newlength, \countdef, ...)
    // comes before every table.
    if (table.hasState() && table.findState(u'b' + name) != nullptr) {
        if (std::optional<RegisterRef> ref = registerOf(table, name)) {
            _pop();
            return _register(token, *ref);
        }
    }
    if (const CommandSpec *spec = commandTable().find(name)) {
        // A math command in text is reported by strictness but still carried out.
        if (mode == Mode::text && !spec->inText)
            _nonstrict(QStringLiteral("mathCommandInText"), name + QStringLiteral(" is a math command used in text mode"),
                       token.span);
        _pop();
        const CommandHandler handler = spec->handler;
        return _nestedOrNull(token, [&] { return handler(*this, token); });
    }
    // The tables of the current mode come first. A symbol of the other mode is still accepted with
    // a notice, but a named operator such as \sin is not looked up in text.
    if (mode == Mode::math) {
        if (const SymbolInfo *info = mathSymbols().find(name)) {
            _pop();
            return _symbolNode(token, *info);
        }
        if (auto it = namedOperatorMap().constFind(name); it != namedOperatorMap().constEnd()) {
            _pop();
            return _namedOperator(token, name.mid(1), *it);
        }
        if (auto it = textSymbols().constFind(name); it != textSymbols().constEnd()) {
            _pop();
            _nonstrict(QStringLiteral("textSymbolInMath"), name + QStringLiteral(" is a text symbol used in math mode"),
                       token.span);
            return std::make_shared<SymbolNode>(token.span, *it, AtomType::ord, name);
        }
    } else {
        if (auto it = textSymbols().constFind(name); it != textSymbols().constEnd()) {
            _pop();
            // protectText marks the character against the later text passes; _mathArgument undoes
            // it with unprotectText after ligatures.
            return std::make_shared<TextNode>(token.span, protectText(*it));
        }
        if (const SymbolInfo *info = mathSymbols().find(name)) {
            _pop();
            _nonstrict(QStringLiteral("mathSymbolInText"), name + QStringLiteral(" is a math symbol used in text mode"),
                       token.span);
            return std::make_shared<TextNode>(token.span, info->ch);
        }
    }
    if (auto it = accents().constFind(name); it != accents().constEnd()) {
        _pop();
        const AccentInfo info = *it;
        return _nestedOrNull(token, [&] { return accentCommand(*this, token, info); });
    }
    if (auto it = braceCommandMap().constFind(name); it != braceCommandMap().constEnd()) {
        _pop();
        const BraceCommand brace = *it;
        return _nestedOrNull(token, [&]() -> NodePtr {
            // These two commands may have two options before the argument. They are read and
            // dropped, or the brackets would be taken as the body.
            if (name == QLatin1String("\\overbracket") || name == QLatin1String("\\underbracket")) {
                _rawStringArg(true);
                _rawStringArg(true);
            }
            const NodePtr body = _mathArgument(token);
            return std::make_shared<BraceNode>(through(token, body), body, brace.brace, brace.over);
        });
    }
    if (extensibleArrowSet().contains(name)) {
        _pop();
        return _nestedOrNull(token, [&] { return extensibleArrowCommand(*this, token); });
    }
    if (std::optional<RegisterRef> ref = registerOf(table, name)) {
        _pop();
        return _register(token, *ref);
    }
    _pop();
    // While the user is typing, an unknown name that could still grow into a known one is no
    // error.
    if (_isPartialAtEnd(token))
        return std::make_shared<IncompleteNode>(token.span, name);
    const QString suggestion = _suggestionFor(name);
    QString message = QStringLiteral("Undefined control sequence: ") + name;
    // A name known only to the other mode (\text{\sin}) would suggest
    // itself.
    if (!suggestion.isEmpty() && suggestion != name)
        message += QStringLiteral(" (did you mean ") + suggestion + QStringLiteral("?)");
    return _errorNode(QStringLiteral("undefinedControlSequence"), message, token);
}

// Finds the nearest known name for the error message. The number of searches per parser is capped
// at kSuggestionSearches, so that a formula full of unknown names stays fast; past the cap the
// message has no suggestion, though cached answers are still given.
QString LatexParser::_suggestionFor(const QString &name)
{
    const QStringList user = table.definedNames();
    // The user's definitions change during the parse, so only answers
    // without user names are kept.
    if (user.isEmpty()) {
        if (auto it = m_suggestions.constFind(name); it != m_suggestions.constEnd())
            return *it;
    }
    if (m_searches >= kSuggestionSearches)
        return QString();
    ++m_searches;
    if (user.isEmpty()) {
        const QString found = suggestCommand(name, allCommandNames(packagesOf(options)));
        m_suggestions.insert(name, found);
        return found;
    }
    // The user's names follow the known ones in the candidate list.
    QStringList all = allCommandNames(packagesOf(options));
    all << user;
    return suggestCommand(name, all);
}

// Answers for the expander and for _looksDoubled whether a name has a meaning. A name in braces,
// such as "{matrix}", asks for an environment instead of a command.
bool LatexParser::_isDefined(const QString &name) const
{
    if (name.startsWith(u'{') && name.size() >= 2 && environmentSet().contains(name.mid(1, name.size() - 2)))
        return true;
    if (table.hasOwn(name))
        return true;
    return commandTable().contains(name) || mathSymbols().contains(name) || textSymbols().contains(name) ||
           namedOperatorMap().contains(name) || accents().contains(name) || braceCommandMap().contains(name) ||
           extensibleArrowSet().contains(name) || isSwitch(name) || infixCommands().contains(name) ||
           registerOf(table, name).has_value();
}

// The position alone is not enough, because a token made by a macro can carry a span that ends
// there too. Comparing it with the source text makes sure that the user typed this very name.
bool LatexParser::_typedAtEnd(const Token &token) const
{
    return options.partial && token.kind == TokenKind::controlWord && token.span.end == sourceLength() &&
           sourceText(token.span) == token.text;
}

// Asks whether a longer known name begins with this one; equal names do not count. The cheap test
// comes first, since the search goes through all names.
bool LatexParser::_isPartialAtEnd(const Token &token) const
{
    if (!_typedAtEnd(token))
        return false;
    auto extends = [&token](const QString &candidate) {
        return candidate.size() > token.text.size() && candidate.startsWith(token.text);
    };
    for (const QString &c : allCommandNames(packagesOf(options))) {
        if (extends(c))
            return true;
    }
    for (const QString &c : table.definedNames()) {
        if (extends(c))
            return true;
    }
    return false;
}

// ====================================================== argument readers

bool LatexParser::_stopsArgument(const Token &t)
{
    // Lists the tokens that cannot start an argument because they close, separate or attach
    // something else. Taking one as an argument would break the structure around it.
    if (t.kind == TokenKind::character) {
        if (t.noexpand)
            return false;
        return t.isChar(u'}') || t.isChar(u'&') || t.isChar(u'^') || t.isChar(u'_');
    }
    if (!t.isControl())
        return false;
    const QString &n = t.text;
    return n == QLatin1String("\\\\") || n == QLatin1String("\\cr") || n == QLatin1String("\\end") ||
           n == QLatin1String("\\right") || n == QLatin1String("\\middle") || n == QLatin1String("\\endgroup");
}

// Reads one argument: a group, or a single token with what it needs. If there is none, a
// placeholder node is returned, and a token that stops the argument stays in the input for its
// owner.
NodePtr LatexParser::_mathArgument(const Token &command)
{
    _skipSpaces();
    const Token t = _peek();
    if (t.isEof()) {
        _incomplete(QStringLiteral("an argument for ") + command.text, t.span);
        return std::make_shared<IncompleteNode>(SourceSpan(t.span.start, t.span.start), QString());
    }
    if (_stopsArgument(t)) {
        _error(QStringLiteral("missingArgument"), QStringLiteral("Expected an argument for ") + command.text, t.span);
        return std::make_shared<ErrorNode>(SourceSpan(t.span.start, t.span.start), QStringLiteral("missingArgument"),
                                           QString());
    }
    if (t.isChar(u'{'))
        return _group();
    if (mode == Mode::text) {
        // In text mode one step of the text reader supplies the argument. No row collects this
        // text afterwards, so ligatures and the removal of the protection marks have to be done
        // here.
        TextBuffer buffer;
        if (textModeStep(*this, t, buffer)) {
            const NodePtr taken = buffer.take();
            const auto *text = nodeAs<TextNode>(taken);
            if (!text || text->text.isEmpty())
                return std::make_shared<RowNode>(t.span, NodeList());
            const QString ligated = ligatures ? applyLigatures(text->text) : text->text;
            return std::make_shared<TextNode>(text->span, unprotectText(ligated));
        }
    }
    if (NodePtr base = _parseBase())
        return base;
    // Something was read but gave no node, such as a register assignment. An empty row stands in,
    // so that the command still has an argument.
    return std::make_shared<RowNode>(SourceSpan(t.span.start, t.span.start), NodeList());
}

// Null means that there is no "[" at all, while "[]" gives an empty row. Spaces before the bracket
// are consumed even when none follows.
RowPtr LatexParser::_optionalArgument()
{
    _skipSpaces();
    const Token open = _peek();
    if (!open.isChar(u'['))
        return nullptr;
    _pop();
    const NodePtr result = _nestedOrNull(open, [&]() -> NodePtr {
        Stops s;
        s.untilBracket = true;
        const RowResult r = _parseRow(s);
        if (r.stop.isEof()) {
            _incomplete(QStringLiteral("]"), r.stop.span);
            return std::make_shared<RowNode>(SourceSpan(open.span.start, sourceLength()), r.row->nodes, false, true);
        }
        const Token close = _pop();
        return std::make_shared<RowNode>(SourceSpan(open.span.start, close.span.end), r.row->nodes);
    });
    // Callers expect a row, so any other result is put into one.
    if (auto row = std::dynamic_pointer_cast<const RowNode>(result))
        return row;
    return std::make_shared<RowNode>(result->span, NodeList{result});
}

// Reads an argument in another mode, as a text box does within math. The old mode comes back also
// when a limit is thrown, or the rest of the formula would be read in the wrong one.
NodePtr LatexParser::_argumentIn(Mode m, const Token &command)
{
    const Mode saved = mode;
    _setMode(m);
    try {
        NodePtr n = _mathArgument(command);
        _setMode(saved);
        return n;
    } catch (...) {
        _setMode(saved);
        throw;
    }
}

// Parser and expander each hold the mode and must agree, so a change has to go through here.
void LatexParser::_setMode(Mode m)
{
    mode = m;
    expander->setMode(m);
}

// Takes the raw tokens after an opening "{" (brace) or "[" up to its
// closer, handing each to `add`; false when the input ended first.
template <typename Add>
bool LatexParser::_rawUntilCloser(bool brace, Add &&add)
{
    // Only braces change the level, and a "]" counts as the closer at level 0 alone: in "[a{]}b]"
    // the inner one is content. The closer is consumed but not passed to `add`.
    int level = 0;
    for (;;) {
        const Token u = _peekRaw();
        if (u.isEof())
            return false;
        _popRaw();
        if (isSyntaxChar(u, u'{')) {
            ++level;
        } else if (isSyntaxChar(u, u'}')) {
            if (level == 0 && brace)
                return true;
            --level;
        } else if (isSyntaxChar(u, u']') && level == 0 && !brace) {
            return true;
        }
        add(u);
    }
}

// Gives the argument as unexpanded text: a braced or bracketed part without its delimiters, or
// else a single token. An absent option and an empty one both give an empty string. rawCut tells
// the caller that the input ended too early, so that it can hold back its own error.
QString LatexParser::_rawStringArg(bool optional)
{
    rawCut = false;
    _skipRawSpaces();
    const Token t = _peekRaw();
    if (optional && !isSyntaxChar(t, u'['))
        return QString();
    if (isSyntaxChar(t, u'{') || (optional && isSyntaxChar(t, u'['))) {
        _popRaw();
        const bool brace = t.isChar(u'{');
        QString out;
        if (!_rawUntilCloser(brace, [&out](const Token &u) {
                out += u.kind == TokenKind::space ? QStringLiteral(" ") : u.text;
            })) {
            rawCut = true;
            _incomplete(brace ? QStringLiteral("}") : QStringLiteral("]"), _eofToken().span);
        }
        return out;
    }
    if (t.isEof()) {
        rawCut = true;
        _incomplete(QStringLiteral("an argument"), t.span);
        return QString();
    }
    // These tokens belong to the structure around the command. They are reported and left in the
    // input.
    const bool stops = isSyntaxChar(t, u'}') || isSyntaxChar(t, u'&') || isCommand(t, "\\\\") ||
                       isCommand(t, "\\end") || isCommand(t, "\\right") || isCommand(t, "\\cr");
    if (!stops) {
        _popRaw();
        return t.text;
    }
    _error(QStringLiteral("missingArgument"), QStringLiteral("Expected an argument"), t.span);
    return QString();
}

// Like _rawStringArg, but keeps the tokens and reports nothing. The caller has to look at rawCut
// before the next raw read resets it.
TokenList LatexParser::_rawGroupTokens(bool optional)
{
    rawCut = false;
    _skipRawSpaces();
    const Token t = _peekRaw();
    if (isSyntaxChar(t, u'{') || (optional && isSyntaxChar(t, u'['))) {
        _popRaw();
        TokenList out;
        rawCut = !_rawUntilCloser(t.isChar(u'{'), [&out](const Token &u) { out.append(u); });
        return out;
    }
    if (!t.isEof()) {
        _popRaw();
        return {t};
    }
    rawCut = true;
    return {};
}

RowResult LatexParser::_parseRowIn(Mode m, const Stops &rowStops)
{
    // The mode is restored here as in _argumentIn, for a row with its own stops.
    const Mode saved = mode;
    _setMode(m);
    try {
        RowResult r = _parseRow(rowStops);
        _setMode(saved);
        return r;
    } catch (...) {
        _setMode(saved);
        throw;
    }
}

// Named colours are stored in the macro table under "\color@" and the name, so they follow its
// group scopes. A macro of another kind under that name is ignored.
std::optional<LatexColor> LatexParser::definedColor(const QString &name) const
{
    const MacroPtr m = table.lookup(QStringLiteral("\\color@") + name.trimmed());
    if (!m || m->kind() != MacroDefinition::Kind::tokens)
        return std::nullopt;
    const auto &tm = static_cast<const TokenMacro &>(*m);
    return parseColor(tm.text() ? *tm.text() : tokenText(tm.body()));
}

std::optional<LatexColor> LatexParser::_colorArg(const Token &command, const QString &model)
{
    // A model typed in brackets wins over the one the caller passes. With neither, the text is
    // read as a colour name or code on its own.
    QString modelText = _rawStringArg(true);
    if (modelText.isEmpty())
        modelText = model;
    const QString text = _rawStringArg();
    const DefinedColors defined = [this](const QString &name) { return definedColor(name); };
    const std::optional<LatexColor> c =
        modelText.isEmpty() ? parseColor(text, defined) : parseModelColor(modelText, text, defined);
    if (c)
        return c;
    if (!rawCut)
        _error(QStringLiteral("invalidColor"), QStringLiteral("Invalid colour '") + text + u'\'', command.span);
    return std::nullopt;
}

// Reads a length in one of three forms: in brackets, in braces, or bare as after \kern. The bare
// form is scanned directly from the input, the other two are collected first.
std::optional<TexGlue> LatexParser::_lengthArg(const Token &command, bool box, bool glue, bool optional)
{
    _skipRawSpaces();
    const Token t = _peekRaw();
    if (optional && !isSyntaxChar(t, u'['))
        return std::nullopt;
    if (!optional && !isSyntaxChar(t, u'{')) {
        if (aborted)
            return std::nullopt;
        // One bad length can cause several messages; only the first is reported, under the name of
        // the command.
        std::optional<QString> first;
        TexScanner scanner(
            *expander,
            [&first](const QString &, const QString &message, SourceSpan) {
                if (!first)
                    first = message;
            },
            box);
        std::optional<TexGlue> result;
        try {
            // Without `glue` the scan ends after the unit, so in "\kern3pt plus" the word "plus"
            // stays in the formula.
            if (glue) {
                result = scanner.scanGlue();
            } else if (std::optional<TexLength> d = scanner.scanDimen()) {
                result = TexGlue(*d);
            }
        } catch (const LimitExceeded &limit) {
            _abort(limit);
            return std::nullopt;
        }
        // The input ended within the length, so a complaint would be premature.
        if (scanner.incomplete())
            return result;
        if (first)
            _error(QStringLiteral("invalidSize"), *first + QStringLiteral(" for ") + command.text, command.span);
        return result;
    }
    const TokenList tokens = _rawGroupTokens(optional);
    bool control = false;
    for (const Token &u : tokens)
        control = control || u.isControl();
    // Most sizes are plain text such as "2pt" and need no scanner. Only the words that glue uses,
    // or a control sequence, make the tokens go through the expander.
    if (!control) {
        const QString text = tokenText(tokens);
        if (std::optional<Dimension> d = parseDimension(text))
            return TexGlue(TexLength::fromDimension(*d));
        const QString lower = text.toLower();
        if (!lower.contains(QLatin1String("plus")) && !lower.contains(QLatin1String("minus")) &&
            !lower.contains(QLatin1String("fil")) && !lower.contains(QLatin1String("true"))) {
            if (!rawCut) {
                _error(QStringLiteral("invalidSize"),
                       QStringLiteral("Invalid size '") + text + QStringLiteral("' for ") + command.text, command.span);
            }
            return std::nullopt;
        }
    }
    if (rawCut)
        return std::nullopt;
    return _scanLength(command, tokens, box);
}

// Pushes the tokens back and scans them there, so that macros and registers in them are expanded.
std::optional<TexGlue> LatexParser::_scanLength(const Token &command, const TokenList &tokens, bool box)
{
    if (aborted)
        return std::nullopt;
    TokenList input = tokens;
    // The marker behind the tokens keeps the scan from running into the formula that follows. As
    // noexpand it is neither expanded nor taken for a register.
    input.append(Token::controlWord(QStringLiteral("\\@endscan"), SourceSpan(command.span.end, command.span.end))
                     .asNoexpand());
    expander->pushAll(input);
    std::optional<QString> first;
    TexScanner scanner(
        *expander,
        [&first](const QString &, const QString &message, SourceSpan) {
            if (!first)
                first = message;
        },
        box);
    std::optional<TexGlue> result;
    try {
        result = scanner.scanGlue();
    } catch (const LimitExceeded &limit) {
        _abort(limit);
        return std::nullopt;
    }
    bool leftOver = false;
    // Everything up to the marker must be removed, the marker included, or it would be parsed as
    // part of the formula. Anything but spaces left over means that the text was more than a
    // length.
    for (;;) {
        const Token u = _popRaw();
        if (u.isEof() || (u.noexpand && u.text == QLatin1String("\\@endscan")))
            break;
        if (u.kind != TokenKind::space)
            leftOver = true;
    }
    // A size with an error is reported, but the part that could be read is still returned and
    // used.
    if (!result || first || leftOver) {
        _error(QStringLiteral("invalidSize"),
               QStringLiteral("Invalid size '") + tokenText(tokens).trimmed() + QStringLiteral("' for ") + command.text,
               command.span);
    }
    return result;
}

std::optional<Dimension> LatexParser::_sizeArg(const Token &command, bool optional)
{
    const std::optional<TexGlue> g = _lengthArg(command, false, false, optional);
    if (!g)
        return std::nullopt;
    return _clampSize(g->natural.toDimension(), &command);
}

// Reads the gap after a line break, as in "\\*[2pt]"; the star has no effect. Spaces are not
// skipped, so a bracket after a space is content.
std::optional<Dimension> LatexParser::_optionalGap()
{
    Token t = _peekRaw();
    if (isSyntaxChar(t, u'*')) {
        _popRaw();
        t = _peekRaw();
    }
    if (isSyntaxChar(t, u'['))
        return _sizeArg(t, true);
    return std::nullopt;
}

// Gives no value and no message for text that is no dimension. The caller reports it, as \genfrac
// does.
std::optional<Dimension> LatexParser::_dimensionOf(const QString &text, const Token &command)
{
    const std::optional<Dimension> d = parseDimension(text);
    if (!d)
        return std::nullopt;
    return _clampSize(*d, &command);
}

// Reads a plain dimension without macros: signs, a number with point or comma, and a unit of two
// letters. "--1,5 cm" has an even number of minus signs and gives 1.5cm.
std::optional<Dimension> parseDimension(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([-+]*)\\s*([0-9]+(?:[.,][0-9]*)?|[.,][0-9]+)\\s*([a-zA-Z]{2})\\s*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const std::optional<LengthUnit> unit = parseLengthUnit(m.capturedView(3));
    if (!unit)
        return std::nullopt;
    QString number = m.captured(2);
    number.replace(u',', u'.');
    bool ok = false;
    double value = number.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    if (m.capturedView(1).count(u'-') % 2 == 1)
        value = -value;
    return Dimension(value, *unit);
}

// Limits a size to maxSize and to the largest TeX dimension, comparing in em and answering in the
// unit given. With maxSize 50, 600pt is 60em and becomes 50 times 10, or 500pt.
Dimension LatexParser::_clampSize(Dimension d, const Token *command)
{
    double perEm = 0;  // units per em
    switch (d.unit) {
    case LengthUnit::em:
        perEm = 1;
        break;
    case LengthUnit::ex:
        perEm = kExPerEm;
        break;
    case LengthUnit::mu:
        perEm = 18;
        break;
    default:
        perEm = 10 / lengthUnitPoints(d.unit);
        break;
    }
    const double em = d.value / perEm;
    // Comparisons with NaN are false, so without this test it would be replaced by the largest
    // size.
    if (std::isnan(em))
        return d;
    const double bound = std::min(options.maxSize, kMaxEm);
    if (std::fabs(em) <= bound)
        return d;
    // Without a command the size is clamped silently. Beyond TeX's own limit the message is an
    // error, beyond maxSize alone a warning.
    if (command) {
        if (std::fabs(em) > kMaxEm) {
            _error(QStringLiteral("dimensionTooLarge"),
                   QStringLiteral("Dimension too large for ") + command->text +
                       QStringLiteral(" (the largest is \\maxdimen, 16383.99999pt)"),
                   command->span);
        } else {
            _report({QStringLiteral("dimensionTooLarge"),
                     QStringLiteral("Size for ") + command->text + QStringLiteral(" larger than maxSize (") +
                         number::shortest(options.maxSize, true) + QStringLiteral("em); clamped"),
                     command->span, Severity::warning});
        }
    }
    double value = 0;
    // At TeX's own limit an absolute unit is computed from the limit in points, which avoids the
    // rounding of the way through em.
    if (bound == kMaxEm && d.unit != LengthUnit::em && d.unit != LengthUnit::ex && d.unit != LengthUnit::mu)
        value = kMaxPt / lengthUnitPoints(d.unit);  // exact for pt
    else
        value = bound * perEm;
    return Dimension(std::copysign(value, d.value), d.unit);
}

std::optional<double> LatexParser::_factor(const QString &text, const Token &command)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*[-+]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?\\s*$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    if (std::fabs(v) > kMaxPt) {
        _error(QStringLiteral("dimensionTooLarge"),
               QStringLiteral("Number too large for ") + command.text + QStringLiteral(" (the largest is 16383.99999)"),
               command.span);
        return std::copysign(kMaxPt, v);
    }
    return v;
}

// Returns a delimiter in every case, with "." standing for none when the token is unusable.
QString LatexParser::_delimiter(const Token &command)
{
    _skipRawSpaces();
    const Token raw = _peekRaw();
    // Looks at the unexpanded name first, so that one still being typed at the end, such as
    // "\lan", is taken quietly.
    if (raw.kind == TokenKind::controlWord && !delimiterText(raw.text) && _isPartialAtEnd(raw)) {
        _popRaw();
        return QStringLiteral(".");
    }
    _skipSpaces();
    const Token t = _pop();
    if (t.isEof()) {
        _incomplete(QStringLiteral("a delimiter after ") + command.text, t.span);
        return QStringLiteral(".");
    }
    std::optional<QString> d = delimiterText(t.text);
    if (!d && (t.text == QLatin1String("\\[") || t.text == QLatin1String("\\]"))) {
        d = t.text.mid(1);
        _nonstrict(QStringLiteral("escapedBracket"),
                   t.text + QStringLiteral(" is not a delimiter; read as ") + t.text.mid(1), t.span);
    }
    if (d) {
        // Set only for an accepted token; left() relies on this for the end of its span.
        delimiterEnd = t.span.end;
        return *d;
    }
    if (t.isControl() && _isPartialAtEnd(t))
        return QStringLiteral(".");
    _error(QStringLiteral("invalidDelimiter"),
           QStringLiteral("Invalid delimiter '") + t.text + QStringLiteral("' after ") + command.text, t.span);
    // The token goes back, so that it is read as ordinary content after the error.
    expander->push(t);
    return QStringLiteral(".");
}

void LatexParser::_setLabel(const QString &name, SourceSpan span)
{
    // The first label wins, and a later one is reported and dropped until _takeNumbering clears
    // the slot.
    if (!pendingLabel) {
        pendingLabel = name;
        return;
    }
    _error(QStringLiteral("multipleLabel"), QStringLiteral("Multiple \\label"), span);
}

// The first tag wins, as with labels. The pointer must not be null, because the error for a second
// tag reads its span.
void LatexParser::_setTag(std::shared_ptr<const TagNode> tag)
{
    if (!pendingTag) {
        pendingTag = std::move(tag);
        return;
    }
    _error(QStringLiteral("multipleTag"), QStringLiteral("Multiple \\tag"), tag->span);
}

// Hands over the tag, label and number flag and clears them, so that the next row starts without
// them. A tag that nobody takes stays pending, and parse() returns it with the result.
Numbering LatexParser::_takeNumbering()
{
    Numbering n{pendingTag, pendingLabel, noNumber};
    pendingTag.reset();
    pendingLabel.reset();
    noNumber = false;
    return n;
}

} // namespace ivra::latex
