/*
 * Builds the half-open text from the two offsets, without checking their order.
 */
#include "ivra_latex/src/source/span.h"

namespace ivra::latex {

QString SourceSpan::toString() const
{
    return QStringLiteral("[%1, %2)").arg(start).arg(end);
}

} // namespace ivra::latex
