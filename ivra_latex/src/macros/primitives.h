#pragma once

// The TeX primitives and low-level LaTeX commands the engine implements
// itself: conditionals, token and text primitives, registers, LaTeX
// counters and lengths, the plain TeX loop.

#include "ivra_latex/src/macros/expander.h"

#include <QStringList>

namespace ivra::latex {

// Built once, shared by every parse.
const MacroMapPtr &texMacros();
// The names of texMacros in their declaration order.
const QStringList &texMacroNames();

// The tokens that print a counter value in a style ("arabic", "roman",
// "Roman", "alph", "Alph", "fnsymbol"), all at the span.
TokenList formatCounter(qint64 value, const QString &style, SourceSpan span, bool math);

// The counter and length commands (\newcounter ... \settototalheight).
void addCounterMacros(MacroMap &map);

} // namespace ivra::latex
