#pragma once

// Hands the licence notices of the two math libraries to the program's
// licence registry, once per process (when the first formula painter is made).

#include "ivra_latex/src/notices.h"

namespace ivra::latex {

// The notice of this library: the Latin Modern text fonts used for text
// inside formulas.
const QList<ThirdPartyNotice> &mathViewNotices();

// Adds to the licence registry a source yielding one entry per notice, in
// order, each for `package`: the title, a blank line, what it covers, a blank
// line and the licence text.
void addThirdPartyNotices(const QString &package, const QList<ThirdPartyNotice> &notices);

// Registers the six notices of "ivra_latex" and the one of
// "ivra_latex_view"; later calls do nothing.
void registerIvraLatexLicenses();

// Whether registerIvraLatexLicenses() has run in this process.
bool ivraLatexLicensesRegistered();

} // namespace ivra::latex
