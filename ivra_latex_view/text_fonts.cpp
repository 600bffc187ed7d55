#include "ivra_latex_view/text_fonts.h"

#include "runemark/view/widget.h"

#include <QFontDatabase>
#include <QHash>

namespace ivra::latex {

namespace {

const QString kPrefix = QStringLiteral("packages/ivra_latex_view/");

// Asset family -> the family of the bundled files.  Their 10-point design
// is named on its own ("LM Roman 10"): the shared family "Latin Modern
// Roman" also holds the other optical sizes when they are installed, and
// Qt would pick among them by the state of its caches.
const QHash<QString, QString> &assetFamilies()
{
    static const QHash<QString, QString> map{
        {kPrefix + QStringLiteral("LatinModernRoman"), QStringLiteral("LM Roman 10")},
        {kPrefix + QStringLiteral("LatinModernSans"), QStringLiteral("LM Sans 10")},
        {kPrefix + QStringLiteral("LatinModernMono"), QStringLiteral("LM Mono 10")},
        {kPrefix + QStringLiteral("LatinModernRomanCaps"), QStringLiteral("LM Roman Caps 10")},
    };
    return map;
}

} // namespace

MathTextFonts MathTextFonts::latinModern()
{
    return MathTextFonts{kPrefix + QStringLiteral("LatinModernRoman"), kPrefix + QStringLiteral("LatinModernSans"),
                         kPrefix + QStringLiteral("LatinModernMono"), kPrefix + QStringLiteral("LatinModernRomanCaps"),
                         {}};
}

QString MathTextFonts::familyFor(const TextFont &font) const
{
    if (font.smallCaps)
        return romanCaps;
    switch (font.family) {
    case TextFamily::sans:
        return sans;
    case TextFamily::mono:
        return mono;
    case TextFamily::roman:
        break;
    }
    return roman;
}

QFont MathTextFonts::fontFor(const TextFont &font, int pixelSize) const
{
    ensureMathTextFonts();
    QStringList families{resolveTextFamily(familyFor(font))};
    for (const QString &f : fallback)
        families << resolveTextFamily(f);
    QFont f;
    f.setFamilies(families);
    f.setPixelSize(pixelSize);
    f.setWeight(font.bold ? QFont::Bold : QFont::Normal);
    f.setItalic(font.italic);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    return f;
}

size_t qHash(const MathTextFonts &fonts, size_t seed) noexcept
{
    size_t listHash = 0;
    for (const QString &f : fonts.fallback)
        listHash = qHashMulti(listHash, f);
    return qHashMulti(seed, fonts.roman, fonts.sans, fonts.mono, fonts.romanCaps, listHash);
}

void ensureMathTextFonts()
{
    static const bool loaded = [] {
        // The renderer's own fonts first: registering fonts later would
        // clear Qt's font caches under formulas already measured.
        runemark::ensureRendererFonts();
        static const char *files[] = {
            "lmroman10-regular.otf", "lmroman10-bold.otf",      "lmroman10-italic.otf", "lmroman10-bolditalic.otf",
            "lmsans10-regular.otf",  "lmsans10-bold.otf",       "lmsans10-oblique.otf", "lmsans10-boldoblique.otf",
            "lmmono10-regular.otf",  "lmmono10-italic.otf",     "lmromancaps10-regular.otf",
        };
        for (const char *file : files)
            QFontDatabase::addApplicationFont(QStringLiteral(":/ivra_latex_view/fonts/") + QLatin1String(file));
        return true;
    }();
    (void)loaded;
}

QString resolveTextFamily(const QString &family)
{
    return assetFamilies().value(family, family);
}

} // namespace ivra::latex
