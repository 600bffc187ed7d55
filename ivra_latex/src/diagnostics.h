#pragma once

// Problems found in a formula: the diagnostics that the engine reports and
// goes on after, and the one exception it throws when a hard limit of the
// parse is passed.

#include "ivra_latex/src/source/span.h"
#include "support/error.h"

#include <QString>

#include <functional>

namespace ivra::latex {

// The weight of a diagnostic.
enum class Severity { error, warning };

// One problem found in a formula.  `code` is a fixed camel-case identifier
// ("macroDelimiterMismatch"), `message` the text shown to the user and
// `span` the place in the normalised source.
struct Diagnostic {
    QString code;
    QString message;
    SourceSpan span;
    Severity severity = Severity::error;

    bool operator==(const Diagnostic &) const = default;

    // "error extraBrace at [3, 4): Unmatched }"
    QString toString() const;
};

// "error" or "warning".
QString severityName(Severity s);
// "Severity.error"
QString toString(Severity s);

// Where the engine hands the diagnostics it makes.
using ReportCallback = std::function<void(const Diagnostic &)>;

// A hard limit of the parse was passed ("maxExpand", "maxTokens").  The
// parser catches it, keeps the diagnostics gathered so far and ends the
// parse ("maxNesting" and "maxNodes" are the parser's own limits).
class LimitExceeded : public orvane::Error {
public:
    LimitExceeded(QString code, const QString &message, SourceSpan span);

    const QString &code() const { return m_code; }
    // message() (from orvane::Error) is the text for the user.
    SourceSpan span() const { return m_span; }

private:
    QString m_code;
    SourceSpan m_span;
};

} // namespace ivra::latex
