#pragma once

// Text mode: runs of text-mode characters, TeX's text ligatures, the
// declaration switches that act on the rest of a group, and math islands.

#include "ivra_latex/src/ast/nodes.h"
#include "ivra_latex/src/lexer/token.h"

#include <functional>
#include <optional>

namespace ivra::latex {

class LatexParser;

// Collects text-mode characters of a row into one text node.
class TextBuffer {
public:
    void add(const QString &text, SourceSpan span);
    // The collected text node, or null when nothing was added; empties the
    // buffer.
    NodePtr take();
    bool isEmpty() const { return !m_span; }

private:
    QString m_text;
    std::optional<SourceSpan> m_span;
};

// Offers the next token (expanded, still in the input) to text mode; true
// when it was taken into the buffer.
bool textModeStep(LatexParser &parser, const Token &token, TextBuffer &buffer);

QString applyLigatures(const QString &text);
// Quote characters that came from text symbols are kept from the ligatures
// by stand-in characters.
QString protectText(const QString &text);
QString unprotectText(const QString &text);
// Joins adjacent text nodes and applies the ligatures to each run.
NodeList mergeText(const LatexParser &parser, const NodeList &nodes);

// Style, size, old font switches and \color.
bool isSwitch(const QString &name);
bool isStyleSwitch(const QString &name);
bool isSizeSwitch(const QString &name);
bool isFontSwitch(const QString &name);
// Every switch name, in group order (style, size, font).
const QStringList &switchNames();

using SwitchWrapper = std::function<NodePtr(const RowPtr &rest)>;
// Reads what the switch needs (the colour of \color) and gives the
// function that wraps the rest of the row; the wrapper spans from the
// switch through the rest.
SwitchWrapper beginSwitch(LatexParser &parser, const Token &switchToken);

// A text accent over a text argument as precomposed text, or null when
// the command is no text accent or the argument is not plain text.
NodePtr composeTextAccent(const Token &command, const NodePtr &argument);

// The math between "$" ... "$" or "\(" ... "\)", as a row.
NodePtr mathIsland(LatexParser &parser, const Token &opening);

} // namespace ivra::latex
