#pragma once

#include "ivra_latex/src/parser/parser.h"

#include <QStringList>

#include <string>

namespace ivra::latex::test {

inline std::string s(const QString &t)
{
    return t.toStdString();
}

// The root's dump.
inline QString dumpOf(const QString &source, const ParseOptions &options = ParseOptions())
{
    return parseLatex(source, options).root()->dump();
}

// Every diagnostic in its text form, joined by " | ".
inline QString diagnosticsOf(const ParseResult &r)
{
    QStringList out;
    for (const Diagnostic &d : r.diagnostics())
        out << d.toString();
    return out.join(QStringLiteral(" | "));
}

} // namespace ivra::latex::test
