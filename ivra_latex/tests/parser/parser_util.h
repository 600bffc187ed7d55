#pragma once

#include "ivra_latex/src/parser/parser.h"

#include <QStringList>

#include <gtest/gtest.h>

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
