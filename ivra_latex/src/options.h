#pragma once

// The options of one formula parse: a constant value with value equality and
// a hash, so that it can key a parse cache together with the source text.

#include <QHash>
#include <QString>

#include <limits>
#include <memory>

namespace ivra::latex {

// Strictness of lenient checks.
enum class Strict { ignore, warn, error };

// Optional macro packages, as bits of ParseOptions::extensions.
enum class LatexExtension { mhchem = 1, siunitx = 2, physics = 4 };

QString toString(Strict v);        // "Strict.warn"
QString toString(LatexExtension v);  // "LatexExtension.mhchem"

struct PackageEmulations;  // parser/extensions.h

struct PhysicsOptions {
    bool first = true;
    bool second = false;
    bool third = false;

    bool operator==(const PhysicsOptions &) const = default;
};

inline size_t qHash(const PhysicsOptions &p, size_t seed = 0) noexcept
{
    return qHashMulti(seed, p.first, p.second, p.third);
}

struct ParseOptions {
    Strict strict = Strict::warn;
    // User-defined macros: name (with its backslash) -> replacement text.
    QHash<QString, QString> macros;
    int maxExpand = 1000;
    int maxTokens = 500000;
    // Deepest nesting of groups, arguments and command bodies.
    int maxNesting = 128;
    // Most counted nodes (atoms, array cells, diagram cells).
    int maxNodes = 100000;
    // Largest size in em kept unclamped.
    double maxSize = std::numeric_limits<double>::infinity();
    // The input may stop inside a construct (a formula being typed).
    bool partial = true;
    // Enabled extensions, a set of LatexExtension bits.
    int extensions = int(LatexExtension::mhchem) | int(LatexExtension::siunitx);
    PhysicsOptions physics;
    // The emulated LaTeX packages (extensions::packageEmulations()): their
    // macros, the fallback commands and the names for suggestions.  Without
    // them the parse knows the core commands only.
    std::shared_ptr<const PackageEmulations> packages;

    bool hasExtension(LatexExtension e) const { return (extensions & int(e)) != 0; }

    bool operator==(const ParseOptions &) const = default;

    // The options of the display component: every lenient check ignored.
    static ParseOptions display()
    {
        ParseOptions o;
        o.strict = Strict::ignore;
        return o;
    }
};

// Combines every field; the macros hash does not depend on their order.
size_t qHash(const ParseOptions &o, size_t seed = 0) noexcept;

} // namespace ivra::latex
