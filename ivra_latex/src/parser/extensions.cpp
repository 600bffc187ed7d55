#include "ivra_latex/src/parser/extensions.h"

#include "ivra_latex/src/macros/macro_table.h"

#include <QHash>

namespace ivra::latex {

namespace {

ExtensionServices &services()
{
    static ExtensionServices s;
    return s;
}

int &generation()
{
    static int g = 0;
    return g;
}

QHash<QString, MacroMapPtr> &extensionCache()
{
    static QHash<QString, MacroMapPtr> cache;
    return cache;
}

MacroMapPtr emptyMap()
{
    static const MacroMapPtr map = MacroTable::fixedMacros(std::make_shared<MacroMap>());
    return map;
}

} // namespace

void installExtensionServices(ExtensionServices s)
{
    services() = std::move(s);
    extensionCache().clear();
    ++generation();
}

int extensionServicesGeneration()
{
    return generation();
}

MacroMapPtr extensionMacros(int extensions, const PhysicsOptions &physics)
{
    QHash<QString, MacroMapPtr> &cache = extensionCache();
    QStringList names;
    if (extensions & int(LatexExtension::mhchem))
        names << QStringLiteral("mhchem");
    if (extensions & int(LatexExtension::siunitx))
        names << QStringLiteral("siunitx");
    if (extensions & int(LatexExtension::physics))
        names << QStringLiteral("physics");
    const QString key = names.join(u',') + u'|' + QString::number(int(physics.first)) +
                        QString::number(int(physics.second)) + QString::number(int(physics.third));
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    MacroMapPtr map = services().extensionMacros ? services().extensionMacros(extensions, physics) : nullptr;
    map = map ? MacroTable::fixedMacros(map) : emptyMap();
    cache.insert(key, map);
    return map;
}

MacroMapPtr fallbackMacros()
{
    MacroMapPtr map = services().fallbackMacros ? services().fallbackMacros() : nullptr;
    return map ? map : emptyMap();
}

QStringList allExtensionCommands()
{
    return services().allExtensionCommands ? services().allExtensionCommands() : QStringList();
}

} // namespace ivra::latex
