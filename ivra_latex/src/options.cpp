/*
 * Turns the option enums into qualified names and hashes a ParseOptions in step with its
 * field-by-field equality.
 */
#include "ivra_latex/src/options.h"

namespace ivra::latex {

QString toString(Strict v)
{
    // Indexed by enumerator value, so the order must follow the declaration of Strict.
    static const char *const names[] = {"ignore", "warn", "error"};
    return QStringLiteral("Strict.") + QLatin1String(names[int(v)]);
}

QString toString(LatexExtension v)
{
    switch (v) {
    case LatexExtension::mhchem:
        return QStringLiteral("LatexExtension.mhchem");
    case LatexExtension::siunitx:
        return QStringLiteral("LatexExtension.siunitx");
    case LatexExtension::physics:
        break;
    }
    return QStringLiteral("LatexExtension.physics");
}

size_t qHash(const ParseOptions &o, size_t seed) noexcept
{
    // QHash's own hash of a hash map is the unordered sum of its pairs.
    size_t macros = 0;
    for (auto it = o.macros.begin(); it != o.macros.end(); ++it)
        macros += qHashMulti(0, it.key(), it.value());
    // The packages are hashed by address, which agrees with equality because shared_ptr compares
    // the pointers and not what they point to.
    return qHashMulti(seed, int(o.strict), macros, o.maxExpand, o.maxTokens, o.maxNesting, o.maxNodes, o.maxSize,
                      o.partial, o.extensions, o.physics, quintptr(o.packages.get()));
}

} // namespace ivra::latex
