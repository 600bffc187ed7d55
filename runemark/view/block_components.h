#pragma once

// The block-level components of the pattern layer: code blocks, display
// formulas, paragraph breaks, block quotes, tables, headings, list items,
// radio and check-box items, rules and indented lines.  Each owns one
// expression and builds one span for a matched text; most build a component
// and embed it through a placeholder.  The table and the display formula
// are members of the inline list as well.

#include "runemark/view/component_layer.h"

#include <vector>

namespace runemark {

// The twelve block-level components in their order: code block, display
// formula, paragraph breaks, quote, table, heading, unordered item, ordered
// item, radio item, check box, rule, indented line.
std::vector<MarkdownComponentPtr> makeBlockComponents();

// One of them by name ("CodeBlockMd", "TableMd", ...).
MarkdownComponentPtr blockComponent(const QString &name);

} // namespace runemark
