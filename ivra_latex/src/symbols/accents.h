#pragma once

// The accent commands: which mark each draws, whether it stretches over its
// base or sits below it, and in which modes it is allowed.

#include <QHash>
#include <QString>

namespace ivra::latex {

struct AccentInfo {
    // Usually one character; "overlinesegment", "underlinesegment" and
    // "widetriangle" name marks the layout draws itself.
    QString accent;
    bool stretchy = false;
    bool under = false;
    bool text = false;
    bool math = true;

    bool operator==(const AccentInfo &) const = default;
};

// Command ("\hat") -> accent; built once per process.
const QHash<QString, AccentInfo> &accents();

} // namespace ivra::latex
