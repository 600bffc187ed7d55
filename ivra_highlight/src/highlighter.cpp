#include "ivra_highlight/src/highlighter.h"

#include "ivra_highlight/src/engine/compiler.h"
#include "ivra_highlight/src/engine/scanner.h"
#include "ivra_highlight/src/registry.h"

namespace ivra::highlight {

Highlighter::Highlighter(std::shared_ptr<const LanguageRegistry> registry) : m_registry(std::move(registry)) {}

HighlightResult Highlighter::highlight(const QString &code, const Grammar &grammar) const
{
    CompiledGrammar &compiled = CompiledGrammar::of(grammar);
    auto scopes = std::make_shared<ScopeTable>();
    // Room for one run per two code units is reserved but not touched, so
    // dense code does not move its runs while they are written.
    TokenBuffer buffer(std::max<qsizetype>(16, code.size() / 2));
    Scanner scanner(code, *scopes, buffer, m_registry.get(), m_useDispatch);
    scanner.scan(compiled.root());
    const qsizetype count = buffer.count();
    return HighlightResult(code, std::move(scopes), count, std::move(buffer.ends()), std::move(buffer.scopes()));
}

} // namespace ivra::highlight
