#pragma once

// The parser's lookup tables: the command table of structural commands with
// their handlers, the infix fraction commands, named operators, brace and
// arrow commands, the environment names, the filtered fallback macros and
// the list of every known name that suggestions draw from.  All are built
// once per process on first use and only read afterwards.

#include "ivra_latex/src/ast/nodes.h"
#include "ivra_latex/src/lexer/token.h"
#include "ivra_latex/src/macros/macro.h"
#include "ivra_latex/src/symbols/accents.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <vector>

namespace ivra::latex {

struct PackageEmulations;

class LatexParser;
struct Infix;

// Parses a command whose token was already taken; null for no node.
using CommandHandler = NodePtr (*)(LatexParser &parser, const Token &command);

struct CommandSpec {
    CommandHandler handler = nullptr;
    bool inMath = true;
    bool inText = false;
    // The handler's name ("_frac"; "inline" for the small unnamed ones),
    // for tests and logs; null while the handler is not written.
    const char *handlerName = nullptr;
};

// Name -> spec, in insertion order.
class CommandTable {
public:
    const CommandSpec *find(const QString &name) const
    {
        auto it = m_index.constFind(name);
        return it == m_index.constEnd() ? nullptr : &m_rows[size_t(*it)].second;
    }
    bool contains(const QString &name) const { return m_index.contains(name); }
    qsizetype size() const { return qsizetype(m_rows.size()); }
    const std::vector<std::pair<QString, CommandSpec>> &rows() const { return m_rows; }
    void add(const QString &name, CommandSpec spec);

private:
    QHash<QString, qsizetype> m_index;
    std::vector<std::pair<QString, CommandSpec>> m_rows;
};

const CommandTable &commandTable();

// The span a handler gives the node it builds from a command through its
// last argument.
inline SourceSpan through(const Token &command, const NodePtr &node)
{
    return node ? command.span.cover(node->span) : command.span;
}

// \over, \atop, \choose, \brace, \brack and the ...withdelims forms.
using InfixBuilder = NodePtr (*)(const Infix &infix, const RowPtr &num, const RowPtr &den, SourceSpan span);
const QHash<QString, InfixBuilder> &infixCommands();
const QStringList &infixNames();

// Operator name -> whether its limits go above and below by default.
const QList<std::pair<QString, bool>> &namedOperators();
const QHash<QString, bool> &namedOperatorMap();

struct BraceCommand {
    QString brace;
    bool over = true;
};
const QList<std::pair<QString, BraceCommand>> &braceCommands();
const QHash<QString, BraceCommand> &braceCommandMap();

const QStringList &extensibleArrows();
const QSet<QString> &extensibleArrowSet();

// The environment names \begin knows.
const QStringList &environmentNames();
const QSet<QString> &environmentSet();

// The control sequences that the row loop looks at before the atom parser.
const QSet<QString> &rowCommands();

// The fallback macros of these package emulations whose names the parser
// does not define itself.
const MacroMapPtr &parserFallbacks(const PackageEmulations &packages);

// Every name offered as a suggestion, in the order suggestions prefer.
const QStringList &allCommandNames(const PackageEmulations &packages);
// Every name of allCommandNames, for prefix tests.
const QSet<QString> &allCommandNameSet(const PackageEmulations &packages);

// The closest candidate within the edit bound (2 for names longer than 4
// units, else 1), or an empty text.
QString suggestCommand(const QString &name, const QStringList &candidates);
// Optimal-string-alignment distance, or bound + 1 when above the bound.
int editDistance(const QString &a, const QString &b, int bound);

// The handlers of accents and extensible arrows.
NodePtr accentCommand(LatexParser &parser, const Token &command, const AccentInfo &info);
NodePtr extensibleArrowCommand(LatexParser &parser, const Token &command);

} // namespace ivra::latex
