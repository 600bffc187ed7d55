#include "ivra_latex/src/diagnostics.h"

#include <utility>

namespace ivra::latex {

LimitExceeded::LimitExceeded(QString code, const QString &message, SourceSpan span)
    : orvane::Error(message), m_code(std::move(code)), m_span(span)
{
}

} // namespace ivra::latex
