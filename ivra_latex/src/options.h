#pragma once

// The options of one formula parse: a constant value with value equality, so
// that it can key a parse cache.

#include <QHash>
#include <QString>

#include <limits>

namespace ivra::latex {

// Strictness of lenient checks.
enum class Strict { ignore, warn, error };

// Optional macro packages.
enum class LatexExtension { mhchem = 1, siunitx = 2, physics = 4 };

struct PhysicsOptions {
    bool first = true;
    bool second = false;
    bool third = false;

    bool operator==(const PhysicsOptions &) const = default;
};

struct ParseOptions {
    Strict strict = Strict::ignore;
    // User-defined macros: name (with its backslash) -> body text.
    QHash<QString, QString> macros;
    // Enabled extensions, a set of LatexExtension bits.
    int extensions = int(LatexExtension::mhchem) | int(LatexExtension::siunitx);
    PhysicsOptions physics;
    int maxExpand = 1000;
    int maxTokens = 500000;
    int maxDepth = 128;
    int maxNodes = 100000;
    double maxSize = std::numeric_limits<double>::infinity();

    bool hasExtension(LatexExtension e) const { return (extensions & int(e)) != 0; }

    bool operator==(const ParseOptions &) const = default;
};

} // namespace ivra::latex
