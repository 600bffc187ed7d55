/*
 * Turns the constant accent rows into a hash from command name to accent details, built on the
 * first call and only read afterwards.
 */
#include "ivra_latex/src/symbols/accents.h"

#include "ivra_latex/src/symbols/accent_data.h"

namespace ivra::latex {

const QHash<QString, AccentInfo> &accents()
{
    static const QHash<QString, AccentInfo> table = [] {
        using namespace accentdata;
        QHash<QString, AccentInfo> t;
        for (int i = 0; i < kAccentsCount; ++i) {
            const AccentRow &r = kAccents[i];
            const QString name = QString::fromUtf16(r.name);
            // The first row of a repeated name wins; a plain insert would keep the last.
            if (!t.contains(name))
                t.insert(name, {QString::fromUtf16(r.accent), r.stretchy, r.under, r.text, r.math});
        }
        return t;
    }();
    return table;
}

} // namespace ivra::latex
