/*
 * Builds the list of third-party notices on the first request and hands out the same list
 * afterwards. Each licence text is read from a file under the ":/ivra_latex/licenses/" resource
 * prefix, while the titles and descriptions are literals here.
 */
#include "ivra_latex/src/notices.h"

#include <QFile>

namespace ivra::latex {

namespace {

QString licenseText(const char *name)
{
    QFile file(QStringLiteral(":/ivra_latex/licenses/") + QLatin1String(name));
    // A resource that cannot be opened gives an empty licence text, so its notice stays in the
    // list with title and coverage alone.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

QList<ThirdPartyNotice> makeNotices()
{
    return {
        {QStringLiteral("Unicode Character Database"),
         QStringLiteral("The normalisation data, the line-break classes and the character names used for speech."),
         licenseText("unicode.txt")},
        {QStringLiteral("HarfBuzz"),
         QStringLiteral("The reading of OpenType layout tables and font variations follows its implementation."),
         licenseText("harfbuzz.txt")},
        {QStringLiteral("LaTeX packages"),
         QStringLiteral("The command definitions, symbol tables, colour values and glyph drawings transcribed from "
                        "LaTeX packages and kernel files, each keeping its own licence; most are distributed under "
                        "the LaTeX Project Public License."),
         licenseText("lppl-1.3c.txt")},
        {QStringLiteral("Latin Modern Math"), QStringLiteral("The embedded main math font."),
         licenseText("gust-font-license.txt")},
        {QStringLiteral("STIX Two Math"), QStringLiteral("The embedded fallback math font."),
         licenseText("stix-two-ofl.txt")},
        {QStringLiteral("hyph-utf8 American English hyphenation patterns"),
         QStringLiteral("The hyphenation patterns of the paragraph layout."), licenseText("hyph-en-us.txt")},
    };
}

} // namespace

const QList<ThirdPartyNotice> &thirdPartyNotices()
{
    // A function-local static is initialised once even if threads race to it, so the resources are
    // read a single time and the reference stays valid until exit.
    static const QList<ThirdPartyNotice> notices = makeNotices();
    return notices;
}

} // namespace ivra::latex
