/*
 * Checks check box toggling against the parser itself: the boxes a parse reports supply the
 * offsets to toggle, and a second parse of the result shows which states changed. Offsets that
 * match no box must give no result.
 */
#include "runemark/plusparse/block_parser.h"
#include "runemark/plusparse/checkbox_toggle.h"

#include "checkbox_walk.h"

#include <gtest/gtest.h>

using namespace runemark;

namespace {

std::vector<std::pair<qsizetype, bool>> boxes(const QString &text)
{
    std::vector<std::pair<qsizetype, bool>> out;
    test::collectCheckboxes(parseDocument(text).blocks, out);
    return out;
}

TEST(CheckboxToggleTest, FlipsExactlyTheBoxAtEachReportedPosition)
{
    const QString text = QStringLiteral("[ ] top\n\n- [x] done\n- [ ] open\n  1. [X] nested\n\n> [ ] quoted");
    const auto before = boxes(text);
    ASSERT_EQ(before.size(), 5u);
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        const auto toggled = toggleCheckbox(text, before[i].first);
        ASSERT_TRUE(toggled);
        const auto after = boxes(*toggled);
        ASSERT_EQ(after.size(), before.size());
        // Only box i may differ; toggling the "[x]" of "done" must leave the other four as they
        // were.
        for (size_t j = 0; j < after.size(); ++j)
            EXPECT_EQ(after[j].second, j == i ? !before[j].second : before[j].second) << j;
        EXPECT_EQ(toggled->size(), text.size());
    }
}

TEST(CheckboxToggleTest, StalePositionsChangeNothing)
{
    const QString text = QStringLiteral("- [ ] a\n- [x] b");
    // The brackets open at 2 and 10, so 3 and 13 are near misses, and the rest fall on the bullet
    // or outside the text.
    for (qsizetype offset : {qsizetype(-1), qsizetype(0), qsizetype(3), text.size() - 2, text.size(), text.size() + 5})
        EXPECT_FALSE(toggleCheckbox(text, offset)) << offset;
    EXPECT_FALSE(toggleCheckbox(QStringLiteral("[ ]"), 0)) << "a box needs its following space";
}

} // namespace
