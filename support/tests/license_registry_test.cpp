// The licence registry: sources are asked only when collected, in the order
// they were added, and an entry's text splits into paragraphs at blank lines.

#include "support/license_registry.h"

#include <gtest/gtest.h>

using orvane::LicenseEntry;
using orvane::LicenseRegistry;

namespace {

// The registry is reached through static functions, so its sources outlive a test. Clearing it on
// both sides keeps the tests independent of their order and leaves nothing for later ones.
class LicenseRegistryTest : public testing::Test {
protected:
    void SetUp() override { LicenseRegistry::resetForTests(); }
    void TearDown() override { LicenseRegistry::resetForTests(); }
};

TEST_F(LicenseRegistryTest, SourcesRunOnlyWhenCollectedAndInOrder)
{
    int asked = 0;
    LicenseRegistry::addLicense([&] {
        ++asked;
        return QList<LicenseEntry>{{{QStringLiteral("a")}, QStringLiteral("first")}};
    });
    LicenseRegistry::addLicense([&] {
        ++asked;
        // Two entries for the same package from one source stay separate, which gives 1 + 2 = 3 in
        // the collected list.
        return QList<LicenseEntry>{{{QStringLiteral("b")}, QStringLiteral("second")},
                                   {{QStringLiteral("b")}, QStringLiteral("third")}};
    });
    EXPECT_EQ(asked, 0);
    const QList<LicenseEntry> entries = LicenseRegistry::collect();
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].text, QStringLiteral("first"));
    EXPECT_EQ(entries[2].text, QStringLiteral("third"));
    EXPECT_EQ(entries[1].packages, QStringList{QStringLiteral("b")});
}

TEST_F(LicenseRegistryTest, ParagraphsSplitAtBlankLinesAndKeepInnerLineBreaks)
{
    // Covers CRLF breaks, a line holding only spaces, which counts as blank, several blank lines
    // in a row, which make one break, and a final newline, which adds no empty paragraph.
    const LicenseEntry entry{{}, QStringLiteral("Title\r\n\r\nline one\nline two\n  \n\n\nlast\n")};
    EXPECT_EQ(entry.paragraphs(),
              (QStringList{QStringLiteral("Title"), QStringLiteral("line one\nline two"), QStringLiteral("last")}));
    EXPECT_TRUE(LicenseEntry{}.paragraphs().isEmpty());
}

} // namespace
