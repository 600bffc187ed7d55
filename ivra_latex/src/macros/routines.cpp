#include "ivra_latex/src/macros/routines.h"

#include "ivra_latex/src/macros/expander.h"

namespace ivra::latex {

void addRoutineMacros(MacroMap &map)
{
    auto add = [&](const char *name, FunctionMacro::Function f) {
        map.insert(QLatin1String(name), std::make_shared<FunctionMacro>(std::move(f)));
    };
    add("\\show", [](MacroExpander &e, const Token &) {
        e.skipRawSpaces();
        if (!e.peekRaw().isEof())
            e.popRaw();
        return TokenList();
    });
    for (const char *name : {"\\message", "\\errmessage"}) {
        add(name, [](MacroExpander &e, const Token &) {
            e.readArgument();
            return TokenList();
        });
    }
    add("\\expandafter", [](MacroExpander &e, const Token &) {
        const Token t = e.popRaw();
        e.expandOnce();
        if (!t.isEof())
            e.push(t);
        return TokenList();
    });
    add("\\noexpand", [](MacroExpander &e, const Token &) {
        const Token t = e.popRaw();
        if (t.isEof())
            return TokenList();
        return TokenList{e.isExpandable(t) ? t.asNoexpand() : t};
    });
}

} // namespace ivra::latex
