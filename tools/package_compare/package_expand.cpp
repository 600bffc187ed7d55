// Prints the output text of a package emulation for each input line: the
// package's commands are expanded (again where their output holds package
// commands) and everything else is written back as it stands.  Used by
// tools/package_compare/compare.py.
//
//   package_expand physics|commath < inputs

#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/extensions/commath.h"
#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/extensions/physics.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

MacroMapPtr packageMap(const QString &name)
{
    if (name == u"physics") return physics().map;
    if (name == u"commath") {
        // As with commath loaded: its commands, and \abs, \norm, \eval in commath's form.
        auto map = std::make_shared<MacroMap>(*commathCommands().map);
        const MacroMapPtr over = overPhysicsFallbacks().map;
        for (auto it = over->begin(); it != over->end(); ++it) map->insert(it.key(), it.value());
        return map;
    }
    return nullptr;
}

QString outputText(const QString &input, const MacroMapPtr &map, QString &error)
{
    Lexer lexer(input, true, false);
    MacroTable table(builtinMacros());
    table.setExtensions(map);
    MacroExpander expander(lexer, table, [](const QString &) { return false; },
                           [&error](const Diagnostic &d) { error += d.message + u' '; });
    TokenList out;
    int steps = 0;
    try {
        for (Token t = expander.peekRaw(); !t.isEof(); t = expander.peekRaw()) {
            if (t.isControl() && map->contains(t.text) && steps < 10000) {
                ++steps;
                expander.expandOnce();
            } else {
                out.append(expander.popRaw());
            }
        }
    } catch (const std::exception &e) {
        error += QString::fromUtf8(e.what());
    }
    return text(out);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const MacroMapPtr map = args.size() == 1 ? packageMap(args[0]) : nullptr;
    if (!map) {
        std::fprintf(stderr, "usage: package_expand physics|commath < inputs\n");
        return 2;
    }
    for (std::string line; std::getline(std::cin, line);) {
        QString error;
        const QString output = outputText(QString::fromStdString(line), map, error);
        if (!error.isEmpty()) std::fprintf(stderr, "package_expand: %s: %s\n", line.c_str(), qPrintable(error));
        std::cout << output.toStdString() << '\n';
    }
    return 0;
}
