/*
 * Lets the parser query optional package emulations without checking whether they exist.
 * packagesOf picks the object whose hooks the other functions call, and an unset hook yields an
 * empty map or list. Only extensionMacros caches its result here, in that object's mutable derived
 * tables.
 */
#include "ivra_latex/src/parser/extensions.h"

#include "ivra_latex/src/macros/macro_table.h"

namespace ivra::latex {

namespace {

MacroMapPtr emptyFixedMap()
{
    static const MacroMapPtr map = MacroTable::fixedMacros(std::make_shared<MacroMap>());
    return map;
}

} // namespace

const PackageEmulations &packagesOf(const ParseOptions &options)
{
    // Static, so the returned reference outlives the call; options without packages all share this
    // object and its cache.
    static const PackageEmulations none;
    return options.packages ? *options.packages : none;
}

MacroMapPtr extensionMacros(const PackageEmulations &packages, int extensions, const PhysicsOptions &physics)
{
    QHash<QString, MacroMapPtr> &cache = packages.derived.extensionMaps;
    QStringList names;
    if (extensions & int(LatexExtension::mhchem))
        names << QStringLiteral("mhchem");
    if (extensions & int(LatexExtension::siunitx))
        names << QStringLiteral("siunitx");
    if (extensions & int(LatexExtension::physics))
        names << QStringLiteral("physics");
    // Physics flags count even with physics off: mhchem plus physics gives "mhchem,physics|"
    // followed by the three values.
    const QString key = names.join(u',') + u'|' + QString::number(int(physics.first)) +
                        QString::number(int(physics.second)) + QString::number(int(physics.third));
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    MacroMapPtr map = packages.extensionMacros ? packages.extensionMacros(extensions, physics) : nullptr;
    // A null map becomes the shared empty one before caching, so later hits never return null.
    map = map ? MacroTable::fixedMacros(map) : emptyFixedMap();
    cache.insert(key, map);
    return map;
}

MacroMapPtr fallbackMacros(const PackageEmulations &packages)
{
    MacroMapPtr map = packages.fallbackMacros ? packages.fallbackMacros() : nullptr;
    return map ? map : emptyFixedMap();
}

QStringList allExtensionCommands(const PackageEmulations &packages)
{
    return packages.allExtensionCommands ? packages.allExtensionCommands() : QStringList();
}

QStringList fallbackNames(const PackageEmulations &packages)
{
    return packages.fallbackNames ? packages.fallbackNames() : QStringList();
}

} // namespace ivra::latex
