#include "ivra_latex/src/macros/builtins.h"

#include "ivra_latex/src/macros/conditionals.h"
#include "ivra_latex/src/macros/definitions.h"
#include "ivra_latex/src/macros/mathchar.h"
#include "ivra_latex/src/macros/primitives.h"
#include "ivra_latex/src/macros/routines.h"
#include "ivra_latex/src/macros/xparse.h"

namespace ivra::latex {

const MacroMapPtr &builtinMacros()
{
    static const MacroMapPtr map = [] {
        auto m = std::make_shared<MacroMap>(*texMacros());
        const MacroMap &xparse = *xparseMacros();
        for (auto it = xparse.begin(); it != xparse.end(); ++it)
            m->insert(it.key(), it.value());
        const MacroMap &math = mathCharMacros();
        for (auto it = math.begin(); it != math.end(); ++it)
            m->insert(it.key(), it.value());
        addDefinitionMacros(*m);
        addRoutineMacros(*m);
        m->insert(QStringLiteral("\\bgroup"), letCharacter(Token::character(QStringLiteral("{"))));
        m->insert(QStringLiteral("\\egroup"), letCharacter(Token::character(QStringLiteral("}"))));
        return MacroMapPtr(std::move(m));
    }();
    return map;
}

} // namespace ivra::latex
