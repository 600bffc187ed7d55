#include "ivra_latex/src/macros/builtins.h"


namespace ivra::latex {

const MacroMapPtr &builtinMacros()
{
    static const MacroMapPtr map = [] {
        auto m = std::make_shared<MacroMap>();
        return MacroMapPtr(std::move(m));
    }();
    return map;
}

} // namespace ivra::latex
