#pragma once

// The derivative package: \odv, \pdv, \mdv, \fdv, \adv, \jdv (derivatives),
// \odif, \pdif, \mdif, \fdif, \adif (differentials) and \slashfrac, each
// with a key=value option list read into a settings record made afresh for
// every use.  \pdv and \fdv hand the physics package's forms of the same
// commands back to physics.

#include "ivra_latex/src/macros/extensions/physics.h"

#include <QHash>
#include <QSet>

namespace ivra::latex::extensions {

struct DvSettings {
    QString infNum, infDen;
    QString styleFrac = QStringLiteral("\\frac");
    QString styleFracSlash = QStringLiteral("\\slashfrac");
    QString styleVar = QStringLiteral("single");
    QString styleVarSlash = QStringLiteral("single");
    QString styleVarCompact = QStringLiteral("multiple");
    QString styleVarSlashCompact = QStringLiteral("single");
    bool switchStar = false, switchSlash = false, switchCompact = false, switchSort = true;
    QStringList sortMethod{QStringLiteral("sign"), QStringLiteral("symbol"), QStringLiteral("abs")};
    QString sortNumerical = QStringLiteral("auto");
    QSet<QString> reversed;
    bool fun = false, frac = false;
    QStringList var{QStringLiteral("none")};
    QStringList order{QStringLiteral("1")};
    QString mixedOrder = QStringLiteral("1");
    QHash<QString, QString> scale;
    QHash<QString, std::pair<QString, QString>> delims;
    QHash<QString, QString> sep;

    // The record of a command ("odv", "pdv", ...) before its options.
    static DvSettings of(const QString &command);
    static DvSettings defaultsOf(const QString &command);
    // One option; false when refused.
    bool set(const QString &key, const std::optional<QString> &value);
};

struct DifSettings {
    QString inf;
    QString styleVar = QStringLiteral("multiple");
    QString styleVarStar = QStringLiteral("single");
    bool switchStar = false;
    QStringList var{QStringLiteral("none")};
    QStringList order{QStringLiteral("1")};
    QHash<QString, QString> scale;
    QHash<QString, std::pair<QString, QString>> delims;
    QHash<QString, QString> sep;

    static DifSettings of(const QString &command);
    bool set(const QString &key, const std::optional<QString> &value);
};

// Applies an option text: every item through `set`; bare items it refuses
// become the order list, replacing it.
void applyKeys(const QString &text, const std::function<bool(const QString &, const std::optional<QString> &)> &set,
               const std::function<void(const QStringList &)> &setOrders);
DvSettings dvSettings(const QString &command, const std::optional<QString> &options);

// A spacing value: whole numbers as "\mskip 3mu plus 1mu minus 2mu" (all 0:
// nothing); anything else unchanged.
QString rubber(const QString &value);
// Exactly two delimiter tokens, or none.
std::optional<std::pair<QString, QString>> delimPair(const QString &value);

// The total order of a mixed partial derivative: the orders summed as
// rational multiples of symbols, reduced and sorted ("n", "2m" -> "2m+n").
QString mixedOrder(const QStringList &orders, const DvSettings &settings);

// The twelve commands, built once.
const PackageTable &derivativeMacros();

} // namespace ivra::latex::extensions
