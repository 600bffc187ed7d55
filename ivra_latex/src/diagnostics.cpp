/*
 * Fills in the limit exception and builds the text of severities and diagnostics, which all take
 * the severity word from severityName.
 */
#include "ivra_latex/src/diagnostics.h"

#include <utility>

namespace ivra::latex {

LimitExceeded::LimitExceeded(QString code, const QString &message, SourceSpan span)
    : orvane::Error(message), m_code(std::move(code)), m_span(span)
{
}

QString severityName(Severity s)
{
    // A value other than error reads as "warning".
    return s == Severity::error ? QStringLiteral("error") : QStringLiteral("warning");
}

QString toString(Severity s)
{
    return QStringLiteral("Severity.") + severityName(s);
}

QString Diagnostic::toString() const
{
    return severityName(severity) + u' ' + code + QStringLiteral(" at ") + span.toString() + QStringLiteral(": ") +
           message;
}

} // namespace ivra::latex
