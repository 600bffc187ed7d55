#pragma once

// The licence notices of the outside works that the math package's data and
// code derive from.  The list is notice text only: nothing in the parser or
// the layout reads it; the math display component hands it to the
// application's licence registry.

#include <QList>
#include <QString>

namespace ivra::latex {

struct ThirdPartyNotice {
    QString title;    // the outside work
    QString covers;   // what in this package derives from it
    QString license;  // the licence text as published with the work

    bool operator==(const ThirdPartyNotice &) const = default;
};

// The six notices, always in this order: the Unicode Character Database,
// HarfBuzz, the LaTeX packages, Latin Modern Math, STIX Two Math and the
// American English hyphenation patterns.
const QList<ThirdPartyNotice> &thirdPartyNotices();

} // namespace ivra::latex
