#pragma once

// Reveal characters of rendered spans, and the truncation that shows only
// the first of them: text spans are cut inside their text, revealable blocks
// are built again from their cut inner spans, embedded components count one
// character each and are shown whole.

#include "runemark/view/spans.h"

#include <QColor>

#include <functional>

namespace runemark {

// Reveal characters of a span list (a revealable block counts its source).
qsizetype countRevealCharacters(const InlineSpanList &spans);

// The first `limit` reveal characters of `spans` (none when limit < 0).
// `progressOf(i)` (0 to 1) and `colour` are what a text reveal animation
// would use; with no animation the kept text shows in full colour.
InlineSpanList applyReveal(const QColor &colour, const std::function<double(qsizetype)> &progressOf, qsizetype limit,
                           const InlineSpanList &spans);

// The texts of all text spans of the tree in order, nothing for embedded
// components: what a screen reader is given.
QString spokenText(const InlineSpanList &spans);

} // namespace runemark
