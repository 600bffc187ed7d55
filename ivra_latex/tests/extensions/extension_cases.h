#pragma once

// Shared pieces of the package-emulation tests: a case of input and expected
// output text with a readable name, and one expansion step of a command.

#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/parser/parser.h"

#include "tex/macro_harness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace ivra::latex::test {

struct OutputCase {
    const char *name;
    const char *input;
    const char *output;
};

inline void PrintTo(const OutputCase &c, std::ostream *out)
{
    *out << c.name;
}

inline std::string caseName(const testing::TestParamInfo<OutputCase> &info)
{
    return info.param.name;
}

struct Expanded {
    QString text;
    std::vector<Diagnostic> diagnostics;
};

// The input with its first command expanded once and the rest left as it
// is, written back as text; the map comes before the core commands.
inline Expanded expandOnce(const QString &input, const MacroMapPtr &map)
{
    Harness h(input);
    h.table.setExtensions(map);
    h.expander.expandOnce();
    TokenList rest;
    for (Token t = h.expander.popRaw(); !t.isEof(); t = h.expander.popRaw()) rest.append(t);
    return {extensions::text(rest), h.diagnostics};
}

// The dump of a formula parsed with the package emulations the parse
// options enable, each diagnostic on a line of its own after it.
inline QString emulatedDumpOf(const QString &formula)
{
    const ParseResult result = parseLatex(formula, extensions::withPackageEmulations(ParseOptions::display()));
    QString text = result.root()->dump();
    for (const Diagnostic &d : result.diagnostics()) text += u'\n' + d.toString();
    return text;
}

// A command and the text it stands for, which must parse alike.
struct SameParse {
    const char *name;
    const char *command;
    const char *written;
};

inline void PrintTo(const SameParse &c, std::ostream *out)
{
    *out << c.name;
}

} // namespace ivra::latex::test
