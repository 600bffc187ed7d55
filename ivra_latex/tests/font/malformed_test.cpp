// Damaged fonts: truncated files and corrupted tables give the reader's own
// error or a best-effort answer, never a crash, a hang or another exception.

#include "ivra_latex/src/font/data/latin_modern_math_data.h"
#include "ivra_latex/src/font/data/stix_two_math_data.h"
#include "ivra_latex/src/font/opentype.h"
#include "support/testing/project_paths.h"
#include "tools/fuzz_font/exercise_font.h"

#include <QFile>

#include <gtest/gtest.h>

#include <random>

using namespace ivra::latex;

// The lengths include cuts on and one byte short of two edges of the file header: its 4-byte tag
// (3 and 4) and its full 12 bytes (11 and 12). EXPECT_NO_THROW rejects every exception, the
// reader's own included, so exerciseMathFont has to deal with expected format errors itself.
TEST(MalformedFonts, TruncatedFilesFailCleanly)
{
    const QByteArray &full = latinModernMathBytes();
    for (qsizetype length : {0, 3, 4, 11, 12, 100, 220, 1000, 5000, 19652, 100000, 400000, 650000, 733735}) {
        SCOPED_TRACE(length);
        EXPECT_NO_THROW(fuzz::exerciseMathFont(full.left(length), 16));
    }
}

// Each round overwrites 1 to 4 bytes of one randomly picked table. The position is drawn inside
// the table's own bytes, so the table directory stays intact and the damage reaches the table
// parsers.
TEST(MalformedFonts, CorruptedTablesFailCleanly)
{
    for (const QByteArray *source : {&latinModernMathBytes(), &stixTwoMathBytes()}) {
        const auto font = OpenTypeFont::parse(*source);
        std::vector<OpenTypeFont::TableRecord> tables;
        // Both fonts must contain every table named here, because the record is dereferenced
        // directly.
        for (const char *tag : {"CFF ", "MATH", "GSUB", "cmap", "hmtx", "hhea", "maxp", "head", "OS/2", "name"}) {
            tables.push_back(*font->tableRecord(tag));
        }
        // The fixed seed makes a failing round repeatable. The engine starts afresh for each font,
        // so a round number means something only together with its font.
        std::mt19937 random(20261216);
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = *source;
            // Gives the round its own buffer: damage neither adds up over the rounds nor reaches
            // the source font.
            bytes.detach();
            const OpenTypeFont::TableRecord &table = tables[random() % tables.size()];
            // Structure lives mostly near the start of a table.
            const std::uint32_t span = std::min<std::uint32_t>(table.length, 2048);
            const int flips = 1 + int(random() % 4);
            for (int i = 0; i < flips; ++i) {
                // The new byte on the right is drawn before the position on the left. Positions
                // may repeat and a new byte may equal the old one, so a round can change fewer
                // bytes than it has flips.
                bytes[qsizetype(table.offset + random() % span)] = char(random() & 0xFF);
            }
            SCOPED_TRACE(round);
            EXPECT_NO_THROW(fuzz::exerciseMathFont(bytes, 12));
        }
    }
}

// Unlike the test above, damage may fall anywhere in a table, because the position is taken modulo
// the full length. In 'glyf' and 'loca' this also reaches the data of later glyphs.
TEST(MalformedFonts, CorruptedTrueTypeOutlinesFailCleanly)
{
    QFile file(orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/font/data/truetype_outlines.ttf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray source = file.readAll();
    const auto font = OpenTypeFont::parse(source);
    std::vector<OpenTypeFont::TableRecord> tables;
    for (const char *tag : {"glyf", "loca", "maxp", "head", "hmtx"}) {
        tables.push_back(*font->tableRecord(tag));
    }
    std::mt19937 random(20261217);
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = source;
        bytes.detach();
        const OpenTypeFont::TableRecord &table = tables[random() % tables.size()];
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i) {
            bytes[qsizetype(table.offset + random() % table.length)] = char(random() & 0xFF);
        }
        SCOPED_TRACE(round);
        EXPECT_NO_THROW(fuzz::exerciseMathFont(bytes, 16));
    }
}

// Runs the same kind of damage over two variable fonts, each with its own 400 rounds.
TEST(MalformedFonts, CorruptedVariationTablesFailCleanly)
{
    for (const char *name : {"variable_truetype.ttf", "variable_cff2.otf"}) {
        QFile file(orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/font/data/") + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray source = file.readAll();
        const auto font = OpenTypeFont::parse(source);
        std::vector<OpenTypeFont::TableRecord> tables;
        for (const char *tag : {"fvar", "avar", "HVAR", "MVAR", "gvar", "GDEF", "CFF2", "MATH"}) {
            // The list covers both outline forms, so a table that one font lacks is passed over.
            // At least one must be found, since the pick below divides by the number of tables.
            if (const auto record = font->tableRecord(tag)) tables.push_back(*record);
        }
        std::mt19937 random(20261218);
        for (int round = 0; round < 400; ++round) {
            QByteArray bytes = source;
            bytes.detach();
            const OpenTypeFont::TableRecord &table = tables[random() % tables.size()];
            const int flips = 1 + int(random() % 4);
            for (int i = 0; i < flips; ++i) {
                bytes[qsizetype(table.offset + random() % table.length)] = char(random() & 0xFF);
            }
            // The round number alone would be ambiguous, as both files count from 0.
            SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
            EXPECT_NO_THROW(fuzz::exerciseMathFont(bytes, 16));
        }
    }
}

// Inputs the fuzz target once found faults with (kept in data/fuzz/).
TEST(MalformedFonts, FormerFuzzFindingsFailCleanly)
{
    const QString dir = orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/font/data/fuzz/");
    // A further finding is covered by putting its file in this directory and its name in the list.
    // A file that cannot be opened ends the whole test, not just its own turn.
    for (const char *name : {"avar-huge-normalised-value.bin"}) {
        QFile file(dir + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(fuzz::exerciseMathFont(file.readAll(), 48));
    }
}
