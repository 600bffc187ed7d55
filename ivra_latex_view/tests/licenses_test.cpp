// The math libraries hand their licence notices to the registry once, when
// the first painter is made: six for ivra_latex and one for ivra_latex_view.

#include "ivra_latex_view/licenses.h"
#include "ivra_latex_view/math_cache.h"

#include "support/license_registry.h"

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

// Counts the registry's entries by package and takes one entry apart to check how its text is put
// together. An entry counts only if it names exactly the one package asked for. The registry is
// shared by the process, so each test triggers the registration itself and can run alone or after
// the other.
qsizetype entriesFor(const QList<orvane::LicenseEntry> &entries, const QString &package)
{
    return std::count_if(entries.begin(), entries.end(),
                         [&](const orvane::LicenseEntry &e) { return e.packages == QStringList{package}; });
}

TEST(MathLicensesTest, TheFirstPainterRegistersBothPackagesOnce)
{
    MathCache::painterFor(MathTextFonts{});
    EXPECT_TRUE(ivraLatexLicensesRegistered());
    // Two more chances to register, taken before the entries are collected: if a repeat added them
    // again, the six would become twelve or more.
    registerIvraLatexLicenses();
    MathCache::painterFor(MathTextFonts{});

    const QList<orvane::LicenseEntry> entries = orvane::LicenseRegistry::collect();
    EXPECT_EQ(entriesFor(entries, QStringLiteral("ivra_latex")), 6);
    EXPECT_EQ(entriesFor(entries, QStringLiteral("ivra_latex_view")), 1);
}

TEST(MathLicensesTest, AnEntryReadsTitleCoversAndLicence)
{
    registerIvraLatexLicenses();
    // The entry is looked up by its title below but compared with the first notice, so this test
    // relies on the Unicode notice staying first in the list.
    const ThirdPartyNotice &unicode = thirdPartyNotices().first();
    const QList<orvane::LicenseEntry> entries = orvane::LicenseRegistry::collect();
    const auto it = std::find_if(entries.begin(), entries.end(), [](const orvane::LicenseEntry &e) {
        return e.text.startsWith(QStringLiteral("Unicode Character Database\n\n"));
    });
    // The iterator is dereferenced from here on, so the test has to stop if nothing was found.
    ASSERT_NE(it, entries.end());
    const QStringList paragraphs = it->paragraphs();
    // At least three, not exactly three, because a licence text may hold blank lines of its own;
    // for the same reason the licence is checked against the end of the whole text.
    ASSERT_GE(paragraphs.size(), 3);
    EXPECT_EQ(paragraphs[0], unicode.title);
    EXPECT_EQ(paragraphs[1], unicode.covers);
    EXPECT_TRUE(it->text.endsWith(unicode.license));

    ASSERT_EQ(mathViewNotices().size(), 1);
    EXPECT_TRUE(mathViewNotices().first().license.contains(QStringLiteral("GUST Font License")));
}

} // namespace
