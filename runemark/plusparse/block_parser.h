#pragma once

// The block parser: a markdown text becomes an MdDocument.
//
// The grammar is smaller than CommonMark: ATX headings only, backtick
// fences only, no indented code, no HTML blocks, no reference links; it adds
// "\[" ... "\]" display formulas, alerts in block quotes, task and radio
// items and pipe tables.  Every text parses.

#include "runemark/plusparse/ast.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace runemark {

// Block quotes and list items nest at most this deep; the lines of a
// deeper level are kept as plain paragraphs.
inline constexpr int kMaxBlockDepth = 32;

// Splits the text into lines at "\n", "\r\n" and "\r" and parses them: the
// tree of the text with its line ends normalised ("\r\n" and "\r" become
// "\n"), task check box offsets included, without copying the text.
MdDocument parseDocument(const QString &text);

// Parses lines (none holds a line feed).  The views must stay valid while
// the call runs; the result holds copies.  When the lines are views into
// `source`, task check boxes record where they stand in it.
MdNodeList parseBlocks(const std::vector<QStringView> &lines, QStringView source = {});

// Line ends normalised as by parseDocument ("\r\n" then "\r" become "\n"),
// in one pass; a text without carriage returns is shared, not copied.
QString normalizeLineEnds(const QString &text);
// The lines of a text, split at "\n", "\r\n" and "\r", as views into it.
std::vector<QStringView> splitLines(QStringView text);

} // namespace runemark
