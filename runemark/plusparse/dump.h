#pragma once

// A compact one-line text form of a markdown tree, for tests, drivers and
// logs.  Blocks and inlines are written as parenthesised forms separated by
// spaces; texts are quoted with \n, \" and \\ escaped:
//
//   (p "a " (b "bold") " " (link "u" "t"))   paragraph, bold, link
//   (h2 ...) (hr) (math "tex") (imath "tex") (c "code") (tag "7")
//   (fence "lang" "code") (fence "lang" "code" open)   closed / unclosed
//   (quote ... (alert tip ...))   a quote; its alert last when present
//   (ul (li ...)) (ol 3 (li 3 ...))   lists; ordered items carry their number
//   (check x ...) (check _ ...) (radio x ...) (radio _ ...)
//   (table [l c r -] (tr (td ...) ...) ...)   the header row first
//   (i ...) (s ...) (u ...) (img "url" "alt" 300 -)   size shown when any

#include "runemark/plusparse/ast.h"

#include <QString>

namespace runemark {

QString dumpNodes(const MdNodeList &nodes);
QString dumpNode(const MdNode &node);
QString dumpDocument(const MdDocument &doc);

} // namespace runemark
