#pragma once

// Helpers of the highlighter tests: the text form of a result (one segment
// a line) and a highlighter over the built-in registry.

#include "ivra_highlight/src/highlighter.h"
#include "ivra_highlight/src/registry.h"

#include <QString>

#include <memory>

namespace ivra::highlight::test {

// "<line>:<start>-<end> <scope path or -> <text>", one segment a line,
// columns in UTF-16 code units from the line start.
QString describe(const HighlightResult &result);

// The segments as (text, scope path) pairs, for short assertions.
QString spans(const HighlightResult &result);

const std::shared_ptr<const LanguageRegistry> &registry();
HighlightResult highlightWith(const QString &language, const QString &code, bool dispatch = true);

} // namespace ivra::highlight::test
