/*
 * Builds the notice for the text fonts and feeds the notices of both math libraries to the licence
 * registry. registerIvraLatexLicenses() ties this together, guarded by a plain flag that is not
 * synchronised, so calls belong on one thread.
 */
#include "ivra_latex_view/licenses.h"

#include "support/license_registry.h"

#include <QFile>

namespace ivra::latex {

namespace {

bool g_registered = false;

} // namespace

const QList<ThirdPartyNotice> &mathViewNotices()
{
    // The resource is read on the first call and the list is reused after that. If it cannot be
    // opened, the notice is still listed, with an empty licence text.
    static const QList<ThirdPartyNotice> notices = [] {
        QFile file(QStringLiteral(":/ivra_latex_view/licenses/GUST-FONT-LICENSE.txt"));
        QString text;
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.readAll()).trimmed();
        return QList<ThirdPartyNotice>{
            {QStringLiteral("Latin Modern"), QStringLiteral("The text fonts used for text inside formulas."), text}};
    }();
    return notices;
}

void addThirdPartyNotices(const QString &package, const QList<ThirdPartyNotice> &notices)
{
    // Both values are captured by copy, because the registry may run the callback after this
    // function's references are gone.
    orvane::LicenseRegistry::addLicense([package, notices] {
        QList<orvane::LicenseEntry> entries;
        entries.reserve(notices.size());
        for (const ThirdPartyNotice &notice : notices)
            entries.append({QStringList{package},
                            notice.title + QStringLiteral("\n\n") + notice.covers + QStringLiteral("\n\n") +
                                notice.license});
        return entries;
    });
}

void registerIvraLatexLicenses()
{
    if (g_registered)
        return;
    g_registered = true;
    addThirdPartyNotices(QStringLiteral("ivra_latex"), thirdPartyNotices());
    addThirdPartyNotices(QStringLiteral("ivra_latex_view"), mathViewNotices());
}

bool ivraLatexLicensesRegistered() { return g_registered; }

} // namespace ivra::latex
