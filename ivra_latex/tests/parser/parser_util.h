#pragma once

#include "ivra_latex/src/parser/parser.h"

#include <QStringList>

#include "tex/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace ivra::latex::test {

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

// How many diagnostics carry the code.
inline int countCode(const ParseResult &r, const char *code)
{
    int n = 0;
    for (const Diagnostic &d : r.diagnostics())
        n += d.code == QLatin1String(code);
    return n;
}

// A parameterised case named by its position and the letters and digits of
// its `source`, so a failure says which formula it was.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name = std::to_string(info.index);
    bool gap = true;
    for (const char *p = info.param.source; *p && name.size() < 48; ++p) {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            if (gap)
                name += '_';
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

} // namespace ivra::latex::test
