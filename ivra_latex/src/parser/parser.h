#pragma once

// The state of one formula parse and its driver: the row loop that every
// group, argument and cell goes through, atoms with their scripts, command
// resolution, the argument readers, and the hard limits of nesting depth and
// node count.  A parser is built for one text, runs parse() once and is
// dropped; it owns its macro table, lexer and expander.
//
// Command handlers (parser/commands.cpp) receive the parser and read their
// arguments through the readers below; the members are public for them.

#include "ivra_latex/src/ast/nodes.h"
#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/lexer/lexer.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/macro_table.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/options.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/macros/tex_length.h"
#include "ivra_latex/src/parser/result.h"
#include "ivra_latex/src/source/source_text.h"
#include "ivra_latex/src/symbols/accents.h"
#include "ivra_latex/src/symbols/symbols.h"

#include <QMap>

#include <memory>
#include <optional>

namespace ivra::latex {

class TextBuffer;

// Opens a TeX group of the macro table for its lifetime (or until close()).
class TexGroupScope {
public:
    explicit TexGroupScope(MacroTable &table) : m_table(table) { m_table.beginGroup(); }
    ~TexGroupScope() { close(); }
    TexGroupScope(const TexGroupScope &) = delete;
    TexGroupScope &operator=(const TexGroupScope &) = delete;
    void close()
    {
        if (m_open)
            m_table.endGroup();
        m_open = false;
    }

private:
    MacroTable &m_table;
    bool m_open = true;
};

// What ends a row.
struct Stops {
    bool untilBrace = false;
    bool untilCell = false;
    bool untilRight = false;
    bool untilBracket = false;
    bool untilEndgroup = false;
    bool untilItem = false;
    std::optional<QString> untilClose;  // "$", "\\)" or "\\]"
    std::optional<QString> untilChar;

    Stops withRight() const
    {
        Stops s = *this;
        s.untilRight = true;
        return s;
    }
    bool allOff() const
    {
        return !untilBrace && !untilCell && !untilRight && !untilBracket && !untilEndgroup && !untilItem &&
               !untilClose && !untilChar;
    }
};

// The first infix operator of a row (\over and its kin).
struct Infix {
    Token token;
    qsizetype position = 0;
    std::optional<Dimension> thickness;
    std::optional<QString> left;
    std::optional<QString> right;
};

struct RowResult {
    RowPtr row;
    Token stop;  // peeked, not taken
};

// What _takeNumbering hands over.
struct Numbering {
    std::shared_ptr<const TagNode> tag;
    std::optional<QString> label;
    bool noNumber = false;
};

class LatexParser {
public:
    LatexParser(const QString &text, const ParseOptions &options);
    ~LatexParser();
    LatexParser(const LatexParser &) = delete;
    LatexParser &operator=(const LatexParser &) = delete;

    ParseResult parse();

    // ------------------------------------------------------------- state
    ParseOptions options;
    std::shared_ptr<const SourceText> source;
    MacroTable table;
    std::unique_ptr<Lexer> lexer;
    std::unique_ptr<MacroExpander> expander;
    std::optional<SourceSpan> doubledSpan;
    bool reparseAligned = false;
    bool alignedRootMode = false;
    int vboxDepth = 0;
    QList<Diagnostic> diagnostics;
    Mode mode = Mode::math;
    int depth = 0;
    // The part of `depth` made by switches that wrap the rest of a row; a
    // switch is no group, so the tests for the formula's top level leave
    // it out.
    int switchDepth = 0;
    int nodeCount = 0;
    bool aborted = false;
    std::optional<LimitExceeded> limitError;
    std::shared_ptr<const TagNode> pendingTag;
    std::optional<QString> pendingLabel;
    bool noNumber = false;
    QMap<QString, TagForm> tagForms;
    std::optional<TagForm> currentTagForm;
    bool ligatures = true;
    int listDepth = 0;
    // Work of column specifications over the whole parse: columns made and
    // tokens pushed by "*" repetitions (env::kMaxParseColumns and
    // env::kMaxParseRepeatTokens bound them).
    qint64 columnsMade = 0;
    qint64 repeatTokens = 0;
    // Tokens of column code put into cells, bounded like expansion output.
    qint64 columnCodeTokens = 0;
    Stops stops;
    bool rawCut = false;
    qsizetype delimiterEnd = 0;

    qsizetype sourceLength() const { return source->normalized().size(); }

    // ---------------------------------------------------------- rows
    RowResult _parseRow(const Stops &stops, bool braced = false);
    // A row read in the given mode; the mode is restored afterwards.
    RowResult _parseRowIn(Mode mode, const Stops &stops);
    bool _stopsRow(const Token &token, const Stops &stops) const;
    // Not handled: none; handled: a node or null.
    std::optional<NodePtr> _misplaced(const Token &token, const Stops &stops);
    static SourceSpan _cover(const NodeList &nodes, qsizetype offset);

    // -------------------------------------------------------- limits
    void _enter(const Token &token);
    void _leave() { --depth; }
    template <typename Body>
    NodePtr _nestedOrNull(const Token &token, Body &&body);
    void _countAtom(const Token &token);
    void _abort(const LimitExceeded &limit);
    void _nonstrict(const QString &code, const QString &message, SourceSpan span);
    void _report(const Diagnostic &diagnostic) { diagnostics.append(diagnostic); }

    // ---------------------------------------------------- tokens, atoms
    Token _peek();
    Token _pop();
    void _skipSpaces();
    // Raw reads (no expansion) that give the end of input once aborted.
    Token _peekRaw();
    Token _popRaw();
    void _skipRawSpaces();
    NodePtr _parseAtom();
    NodePtr _parseBase();
    NodePtr _scriptArg(const Token &scriptToken);
    NodePtr _character(const Token &token);
    NodePtr _combiningAccent(const Token &token);
    NodePtr _symbolNode(const Token &token, const SymbolInfo &info);
    NodePtr _namedOperator(const Token &token, const QString &name, bool limits);
    NodePtr _verb(const Token &token);
    NodePtr _group();
    static RowPtr _joinRows(const NodePtr &x, const NodePtr &y);

    // ------------------------------------------------------ commands
    NodePtr _command(const Token &token);
    // A register met as a command: an assignment, or the character a
    // \chardef or \mathchardef stands for.
    NodePtr _register(const Token &token, const RegisterRef &ref);
    bool _isDefined(const QString &name) const;
    bool _typedAtEnd(const Token &token) const;
    bool _isPartialAtEnd(const Token &token) const;
    void _error(const QString &code, const QString &message, SourceSpan span);
    NodePtr _errorNode(const QString &code, const QString &message, const Token &token);
    void _incomplete(const QString &expected, SourceSpan span);

    // ---------------------------------------------- argument readers
    NodePtr _mathArgument(const Token &command);
    RowPtr _optionalArgument();
    NodePtr _textArgument(const Token &command) { return _argumentIn(Mode::text, command); }
    NodePtr _argumentIn(Mode mode, const Token &command);
    void _setMode(Mode m);
    static bool _stopsArgument(const Token &token);
    QString _rawStringArg(bool optional = false);
    TokenList _rawGroupTokens(bool optional = false);
    std::optional<LatexColor> _colorArg(const Token &command, const QString &model = QString());
    std::optional<TexGlue> _lengthArg(const Token &command, bool box = false, bool glue = false,
                                              bool optional = false);
    std::optional<TexGlue> _scanLength(const Token &command, const TokenList &tokens, bool box);
    std::optional<Dimension> _sizeArg(const Token &command, bool optional = false);
    std::optional<Dimension> _optionalGap();
    std::optional<Dimension> _dimensionOf(const QString &text, const Token &command);
    Dimension _clampSize(Dimension dimension, const Token *command = nullptr);
    std::optional<double> _factor(const QString &text, const Token &command);
    QString _delimiter(const Token &command);
    void _setLabel(const QString &name, SourceSpan span);
    void _setTag(std::shared_ptr<const TagNode> tag);
    Numbering _takeNumbering();

    // -------------------------------------------------------- helpers
    // The colours defined in this parse (\definecolor), for the readers.
    std::optional<LatexColor> definedColor(const QString &name) const;
    // The text of the normalised source under a span.
    QString sourceText(SourceSpan span) const;

private:
    static std::optional<SourceSpan> _looksDoubled(const QString &text, const LatexParser &self);
    RowResult _parseRowInner(const Stops &stops, bool braced);
    NodePtr _dollarInMath(const Token &dollar);
    RowPtr _alignedRoot();
    NodePtr _switch(const Token &token, const Stops &stops, Token &stop);
    NodePtr _infixFraction(const Infix &infix, const RowPtr &num, const RowPtr &den, SourceSpan span);
    void _readInfix(std::optional<Infix> &infix, qsizetype position);
    NodePtr _limitNode(const LimitExceeded &limit);
    NodePtr _alignedArray(const Token &begin);
    Token _eofToken() const { return Token::eofAt(sourceLength()); }
    // One more level of tree depth made by a double script; false when
    // that passes the nesting limit (the parse is then aborted).
    bool _wrapScripts(const Token &script);
    template <typename Add>
    bool _rawUntilCloser(bool brace, Add &&add);
    template <typename Read>
    Token _expandedRead(Read &&read);
    QString _suggestionFor(const QString &name);

    // Suggestions already computed in this parse, and how many searches are
    // left: a search runs over every known name, so a formula of many
    // different undefined names is answered without suggestions after the
    // first kSuggestionSearches of them.
    static constexpr int kSuggestionSearches = 256;
    QHash<QString, QString> m_suggestions;
    int m_searches = 0;
};

// Parses one formula.  Never throws for malformed input or passed limits.
ParseResult parseLatex(const QString &source, const ParseOptions &options = ParseOptions());

// The dimension a text such as "3pt", "-2.5 em" or ",5cm" stands for.
std::optional<Dimension> parseDimension(const QString &text);

template <typename Body>
NodePtr LatexParser::_nestedOrNull(const Token &token, Body &&body)
{
    try {
        _enter(token);
        NodePtr result = body();
        _leave();
        return result;
    } catch (const LimitExceeded &limit) {
        if (!aborted)
            _abort(limit);
        limitError.reset();
        _leave();
        return _limitNode(limit);
    } catch (...) {
        _leave();
        throw;
    }
}

} // namespace ivra::latex
