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

// Normalises line ends ("\r\n" and "\r" become "\n"), splits the text into
// lines and parses them.
MdDocument parseDocument(const QString &text);

// Parses lines (none holds a line feed).  The views must stay valid while
// the call runs; the result holds copies.  When the lines are views into
// `source`, task check boxes record where they stand in it.
MdNodeList parseBlocks(const std::vector<QStringView> &lines, QStringView source = {});

// Line ends normalised as by parseDocument ("\r\n" then "\r" become "\n").
QString normalizeLineEnds(const QString &text);
// The lines of a normalised text, as views into it.
std::vector<QStringView> splitLines(QStringView text);

} // namespace runemark
