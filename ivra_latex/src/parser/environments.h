#pragma once

// Environments: the table of the known environment names with the record
// that says how each is built, the one builder of every array-like node
// (environments, plain-TeX arrays, the implicit alignment of a bare "&"),
// column specifications, rules between rows, equation numbering, and the
// special builders of proofs, minipages, math bodies, CD arrows and lists.

#include "ivra_latex/src/ast/nodes.h"
#include "ivra_latex/src/lexer/token.h"
#include "ivra_latex/src/macros/mode.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace ivra::latex {

class LatexParser;
class CommandTable;

enum class EnvArgument { none, columnSpec, count };
enum class ListKind { bullet, number, description };

// How one environment is built.
struct EnvSpec {
    ArrayKind arrayKind = ArrayKind::gathered;
    // Fixed columns, for environments that read no column specification.
    std::optional<ColumnList> cols;
    std::optional<QString> left, right;
    std::optional<MathStyle> style;
    bool numbered = false;
    bool numberLastRow = false;
    EnvArgument argument = EnvArgument::none;
    bool takesAlign = false;
    bool textCells = false;
    bool takesWidth = false;
    bool skipsOption = false;
    bool dropBlankRows = false;
    std::optional<QString> nodeName;
    QSet<int> textColumns;
    std::optional<ListKind> listKind;
    bool takesPosition = false;
};

// Name -> record, built once.  The names in table order.
const QHash<QString, EnvSpec> &environments();
const QStringList &environmentTableNames();
const EnvSpec *findEnvironment(const QString &name);

struct ArrayArgs {
    std::optional<ColumnList> columnsGiven;
    std::optional<QString> position;
    const EnvSpec *spec = nullptr;
    std::optional<MathStyle> style;
    // An unmatched "}" ends the array (the caller took the "{").
    bool untilBrace = false;
    // The end of the input ends the array without a report.
    bool untilEnd = false;
};

namespace env {

// Sets the parse mode (parser and expander) for its lifetime.
class ModeScope {
public:
    ModeScope(LatexParser &parser, Mode mode);
    ~ModeScope();
    ModeScope(const ModeScope &) = delete;
    ModeScope &operator=(const ModeScope &) = delete;

private:
    LatexParser &m_parser;
    Mode m_saved;
};

// Most columns one specification may produce, over all its repetitions.
constexpr int kMaxColumns = 10000;
// Most columns and most repeated tokens of all specifications of one parse.
constexpr qint64 kMaxParseColumns = 100000;
constexpr qint64 kMaxParseRepeatTokens = 1000000;

NodePtr arrayNode(LatexParser &p, const Token &token, const QString &name, ArrayKind kind, const ArrayArgs &args);
ColumnList columnSpec(LatexParser &p);
ColumnList resolveFlexibleColumns(const ColumnList &columns, const std::optional<Dimension> &tableWidth);
QString tokenText(const TokenList &tokens);
// The value of a register the formula assigned, as a clamped dimension.
std::optional<Dimension> lengthSetOf(LatexParser &p, const QString &name);
// The `\begin` handler, for the aligned root and the command table.
NodePtr begin(LatexParser &p, const Token &token);

QString listLabel(ListKind kind, int n, int depth);
QString roman(qint64 n);
QString alpha(qint64 n);

// The tikz-cd and bussproofs environments (parser/diagrams.cpp).
NodePtr tikzcdNode(LatexParser &p, const Token &token);
NodePtr proofTreeNode(LatexParser &p, const Token &token);

// The tokens of a text with empty spans at `offset`.
TokenList freshTokens(const QString &text, qsizetype offset);

} // namespace env

namespace handlers {
// \begin, registers, \begingroup, plain-TeX arrays, cell commands.
void bindEnvironments(CommandTable &table);
// Tags, labels, references, tag forms, links and images.
void bindTags(CommandTable &table);
// Frames, notations, strike-outs, cell colours.
void bindEnclosures(CommandTable &table);
} // namespace handlers

} // namespace ivra::latex
