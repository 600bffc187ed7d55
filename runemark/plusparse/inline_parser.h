#pragma once

// The inline parser: the text of a paragraph, heading, list item, task or
// radio label or table cell becomes a list of inline nodes.
//
// Recognised: "*" emphasis (one, two or three asterisks), "~~" strike,
// "<u>" underline, backtick code, "\(" ... "\)" and "\[" ... "\]" formulas,
// links "[text](url)", images "![alt](url)", source tags "[12]" and the
// escape "\|".  A dollar sign never delimits mathematics.  Every text
// parses; an opener without its closer is plain text.

#include "runemark/plusparse/ast.h"

#include <QStringView>

#include <optional>

namespace runemark {

// Nesting of emphasis, strike, underline and link text is bounded: a text
// reached at this depth is kept as plain text, so that a deeply nested
// comment cannot exhaust the stack.
inline constexpr int kMaxInlineDepth = 32;

MdNodeList parseInline(QStringView text);

struct ImageSize {
    std::optional<double> width;
    std::optional<double> height;
};
// The size written as an image's alt text, "300x200", "x200" or "300x".
ImageSize parseImageSize(QStringView alt);

namespace detail {
MdNodeList parseInline(QStringView text, int depth);
}

} // namespace runemark
