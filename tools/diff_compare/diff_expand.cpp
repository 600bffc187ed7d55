// Reads formulas, one per line, from standard input and prints each with the
// derivative package's commands (argument "derivative") or diffcoeff's
// (argument "diffcoeff") expanded until none is left, everything else as it
// stands, one line per formula.  Used by compare.py to typeset the
// emulation's text next to the real package.

#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/extensions/derivative.h"
#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/extensions/packages.h"

#include <QSet>
#include <QString>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace ivra::latex;

int main(int argc, char **argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "derivative") != 0 && std::strcmp(argv[1], "diffcoeff") != 0)) {
        std::fprintf(stderr, "usage: diff_expand derivative|diffcoeff\n");
        return 2;
    }
    const bool derivative = std::strcmp(argv[1], "derivative") == 0;
    const extensions::PackageTable &package =
        derivative ? extensions::derivativeMacros() : extensions::packageMacros();
    QSet<QString> own;
    for (const QString &name : package.names)
        if (derivative || name.startsWith(u"\\dif") || name == u"\\dl" || name == u"\\jacob")
            own.insert(name);
    std::string line;
    while (std::getline(std::cin, line)) {
        Lexer lexer(QString::fromStdString(line), true, false);
        MacroTable table(builtinMacros());
        table.setExtensions(package.map);
        table.beginGroup();
        MacroExpander expander(lexer, table, [](const QString &) { return false; }, [](const Diagnostic &d) {
            std::fprintf(stderr, "diagnostic: %s\n", qPrintable(d.message));
        });
        TokenList output;
        try {
            for (Token t = expander.popRaw(); !t.isEof(); t = expander.popRaw()) {
                if (t.isControl() && own.contains(t.text) && table.lookup(t.text)) {
                    expander.push(t);
                    expander.expandOnce();
                    continue;
                }
                if (t.isChar(u'{')) table.beginGroup();
                else if (t.isChar(u'}')) table.endGroup();
                output.append(t);
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "error: %s\n", e.what());
        }
        std::printf("%s\n", qPrintable(extensions::text(output)));
    }
    return 0;
}
