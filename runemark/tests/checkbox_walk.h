#pragma once

// The task check boxes of a markdown tree, in order, for tests.

#include "runemark/plusparse/ast.h"

#include <utility>
#include <vector>

namespace runemark::test {

// Appends (offset, checked) of every check box in nodes, quotes and list
// items included.
inline void collectCheckboxes(const MdNodeList &nodes, std::vector<std::pair<qsizetype, bool>> &out)
{
    for (const auto &node : nodes) {
        if (const auto *box = node->as<MdCheckbox>())
            out.push_back({box->sourceOffset, box->checked});
        else if (const auto *quote = node->as<MdBlockQuote>())
            collectCheckboxes(quote->children, out);
        else if (const auto *list = node->as<MdUnorderedList>())
            for (const auto &item : list->items)
                collectCheckboxes(item.children, out);
        else if (const auto *ordered = node->as<MdOrderedList>())
            for (const auto &item : ordered->items)
                collectCheckboxes(item.children, out);
    }
}

} // namespace runemark::test
