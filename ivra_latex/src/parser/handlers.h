#pragma once

// The command handlers of the command table, grouped by what they build.
// Each bind function sets the handlers of its names in the table.

#include "ivra_latex/src/parser/commands.h"

#include <optional>

namespace ivra::latex::handlers {

// Fractions and radicals; operators and atom classes; delimiters and
// negation.
void bindMath(CommandTable &table);
// Math fonts, colours, \mathchoice, \cramped; over- and underlines,
// stacking, side scripts.
void bindStyle(CommandTable &table);
// The \text family, boxes, phantoms, smashes, laps, raised material.
void bindBoxes(CommandTable &table);
// Spaces, kerns, fills, rules, breaks, root nudges, multirow cells.
void bindSpacing(CommandTable &table);

// A number the user wrote: digits with an optional sign, capped at
// 2147483647 in size with the error "numberTooLarge"; none when the text is
// no integer.  Never throws.
std::optional<qint64> userInteger(LatexParser &parser, const QString &text, const Token &command, bool *tooLarge);

// A text-mode argument; in math mode wrapped in a text group carrying the
// command name.
NodePtr textBody(LatexParser &parser, const Token &command, const std::optional<QString> &name);

// A space that stretches (\hfill and its kin), which trimming keeps.
bool isFill(const SpaceNode &space);

// A text row without its leading and trailing white space.
RowPtr trimText(const RowPtr &row);

// The node itself when it is a row, else an unbraced row around it.
RowPtr asRow(const NodePtr &node);
// A row without children.
bool isEmptyRow(const NodePtr &node);

// Sets the handler of a row already in the table.
void bind(CommandTable &table, std::initializer_list<const char16_t *> names, CommandHandler handler,
          const char *handlerName);

} // namespace ivra::latex::handlers
