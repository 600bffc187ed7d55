// Paragraphs: the line breaker over hand-made words (fits, forced breaks,
// long words, hyphens, justification, shrinking chunks, right-to-left
// runs), the alignment of text with its source, the word cutter of text
// groups and the paragraph box of a cell.

#include "layout/layout_util.h"

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// A word of 1 em per letter, carrying its letters as a text item.
Box wordBox(const QString &letters)
{
    TextItem t;
    t.text = letters;
    // Whole-number widths let the expected widths in the tables be counted by hand: "aaa bbb" with
    // its space is 3 + 1 + 3 = 7 em.
    t.width = double(letters.size());
    Box b;
    b.width = t.width;
    b.height = 0.7;
    b.items.append(DisplayItem(std::move(t), ItemInfo()));
    return b;
}

// The lines as text: the texts of each line in drawing order, a space where
// items are apart.
QStringList textLines(const std::vector<Box> &lines)
{
    QStringList out;
    for (const Box &line : lines) {
        QString text;
        // The right end of the last text seen. A kern leaves no text item, so a space can only be
        // recognised as a gap between this end and the next x.
        double end = 0;
        for (const DisplayItem &item : line.items) {
            const auto *t = item.as<TextItem>();
            if (!t)
                continue;
            // The tolerance keeps rounding in the x positions from showing as a space. The first
            // text of a line gets no space before it, even if it starts away from 0.
            if (!text.isEmpty() && t->x > end + 1e-9)
                text += QLatin1Char(' ');
            text += t->text;
            end = t->x + t->width;
        }
        out.append(text);
    }
    return out;
}

// Pieces from a compact text: words of letters, " " a space (penalty 100),
// "-" a hyphenation point inside a word (penalty 300, a hyphen at the line
// end), "|" a forced break, "/" a zero-width opportunity, "[...]" a word of
// one run of right-to-left text (its letters and spaces share run 1).
std::vector<Piece> piecesOf(const QString &words, const LayoutContext &ctx)
{
    std::vector<Piece> pieces;
    std::optional<int> run;
    QString word;
    // Closes the word collected so far as one ord atom. It does nothing when no letters are
    // waiting, so two separators in a row make no empty atom.
    const auto flush = [&] {
        if (word.isEmpty())
            return;
        Piece p = Piece::atom(wordBox(word), AtomType::ord, ctx);
        // The word takes the run in force when it is flushed, which is why both brackets have to
        // flush before they change the run.
        p.runId = run;
        pieces.push_back(std::move(p));
        word.clear();
    };
    for (const QChar c : words) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('/')) {
            flush();
            // Both kinds of opportunity are glue: a space is 1 em wide with penalty 100, a slash 0
            // em with penalty 50. Inside brackets the glue joins the run too, so the spaces are
            // reordered along with the words.
            Piece g = Piece::glue(Box::kern(c == QLatin1Char(' ') ? 1 : 0), c == QLatin1Char(' ') ? 100 : 50);
            g.runId = run;
            pieces.push_back(std::move(g));
        } else if (c == QLatin1Char('-')) {
            flush();
            // The hyphen is the mark's break box, 1 em wide, and counts only if the line ends
            // here. Unbroken, "bbb-ccc" reads "bbbccc" and is 6 em wide.
            pieces.push_back(Piece::mark(300, wordBox(QStringLiteral("-"))));
        } else if (c == QLatin1Char('|')) {
            flush();
            pieces.push_back(Piece::mark(-10000));
        } else if (c == QLatin1Char('[')) {
            // Flush first, so that letters written directly before the bracket stay outside the
            // run.
            flush();
            run = 1;
        } else if (c == QLatin1Char(']')) {
            // Flush before the reset, or the last word of the run would lose its run id.
            flush();
            run.reset();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it to flush it.
    flush();
    return pieces;
}

// One row of the line-breaking table: a compact text for piecesOf, the width to break it at and
// the lines expected. The name becomes part of the test's name, so it has to be unique and made of
// letters, digits and underscores.
struct BreakCase {
    const char *name;
    const char *pieces;
    double width;
    bool justify;
    const char *lines;  // joined by " / "
    // The expected width of each line, in order. An empty list skips the width check and compares
    // the texts alone.
    std::vector<double> widths;
};

// GoogleTest finds this overload by the argument's namespace and prints a failing row by its name
// instead of dumping its bytes. The other case types below have one for the same reason.
[[maybe_unused]] void PrintTo(const BreakCase &c, std::ostream *out)
{
    *out << c.name;
}

// Holds no state; it only ties the table to the test. The rows run under the prefix "Breaks/",
// which keeps them apart from the plain tests that share the suite name LineBreaker.
class LineBreaker : public testing::TestWithParam<BreakCase> {};

TEST_P(LineBreaker, ChoosesTheseLines)
{
    const BreakCase &c = GetParam();
    EngineFixture f;
    std::vector<Piece> pieces = piecesOf(QString::fromUtf8(c.pieces), f.ctx());
    // The breaker works on chunks, not on pieces: _chunks first groups the pieces between break
    // opportunities, then _breakLines chooses where the lines end.
    const std::vector<Chunk> chunks = f.engine._chunks(pieces, LineBreaking::display);
    const std::vector<Box> lines = f.engine._breakLines(chunks, f.ctx(), c.width, c.justify);
    EXPECT_EQ(s(textLines(lines).join(QStringLiteral(" / "))), c.lines);
    if (!c.widths.empty()) {
        // An assertion rather than an expectation, because the loop indexes both vectors with the
        // same counter and must not run when their sizes differ.
        ASSERT_EQ(lines.size(), c.widths.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NEAR(lines[i].width, c.widths[i], 1e-9) << "line " << i;
    }
}

// Widths can be checked by counting letters, spaces and hyphens. "aaa bbb-" is 3 + 1 + 3 + 1 = 8
// em, so it fits at width 8; at width 7 the hyphen no longer fits and the break moves back to the
// space, giving lines of 3 and 6 em. Justified, "a b c d" is 7 em and has 3 em of slack at width
// 10, which its three spaces share to reach 10. "a b cc-" is 7 em with its hyphen and so fills
// width 7 without stretching.
INSTANTIATE_TEST_SUITE_P(
    Breaks, LineBreaker,
    testing::Values(
        BreakCase{"no_chunks_give_one_empty_line", "", 10, false, "", {0}},
        BreakCase{"one_short_word_is_one_line", "word", 10, false, "word", {4}},
        BreakCase{"everything_that_fits_stays_on_one_line", "aa bb cc", 10, false, "aa bb cc", {8}},
        BreakCase{"words_fill_lines_and_trim_the_spaces", "aaa bbb ccc ddd", 7, false, "aaa bbb / ccc ddd", {7, 7}},
        BreakCase{"balanced_lines_beat_a_greedy_fill", "aaaa bb cc dddd", 8, false, "aaaa bb / cc dddd", {7, 7}},
        BreakCase{"forced_break_ends_a_line_that_would_fit", "aa|bb", 100, false, "aa / bb", {2, 2}},
        BreakCase{"no_line_passes_over_a_forced_break", "aa bb|cc dd", 100, false, "aa bb / cc dd", {5, 5}},
        BreakCase{"long_word_overflows_on_a_line_of_its_own", "aaaaaaaaaa bb", 5, false, "aaaaaaaaaa / bb",
                  {10, 2}},
        BreakCase{"long_words_in_the_middle_overflow_alone", "aa bbbbbbbbbb cc", 5, false, "aa / bbbbbbbbbb / cc",
                  {2, 10, 2}},
        BreakCase{"line_broken_at_a_hyphen_ends_with_it", "aaa bbb-ccc", 8, false, "aaa bbb- / ccc", {8, 3}},
        BreakCase{"hyphen_counts_in_the_line_width", "aaa bbb-ccc", 7, false, "aaa / bbbccc", {3, 6}},
        BreakCase{"zero_width_opportunity_breaks_without_a_hyphen", "andand/oror", 7, false, "andand / oror",
                  {6, 4}},
        BreakCase{"justified_line_shares_the_slack_equally", "a b c d eeeeeeeee", 10, true, "a b c d / eeeeeeeee",
                  {10, 9}},
        BreakCase{"justified_last_line_is_not_stretched", "aaa bb cc", 7, true, "aaa bb / cc", {7, 2}},
        BreakCase{"justified_line_before_a_forced_break_is_not_stretched", "a b|c", 10, true, "a b / c", {3, 1}},
        BreakCase{"justified_hyphenated_line_keeps_room_for_the_hyphen", "a b cc-dd", 7, true, "a b cc- / dd",
                  {7, 2}},
        BreakCase{"right_to_left_run_is_reversed_in_place", "x [abc def ghi] y", 100, false, "x ghi def abc y",
                  {15}},
        BreakCase{"zero_width_gives_one_word_per_line", "aa bb", 0, false, "aa / bb", {2, 2}},
        // Breaking at the hyphen (a full line, penalty 300) and at the slash
        // (badness 250, penalty 50) cost the same: the break closer to the
        // end wins.
        BreakCase{"equal_totals_keep_the_break_closer_to_the_end", "aaaaa/bbbb-ccccc", 10, false,
                  "aaaaabbbb- / ccccc", {10, 5}},
        BreakCase{"equal_totals_keep_the_break_closer_to_the_end_when_justified", "aaaaa/bbbb-ccccc", 10, true,
                  "aaaaabbbb- / ccccc", {10, 5}}),
    [](const testing::TestParamInfo<BreakCase> &i) { return std::string(i.param.name); });

TEST(LineBreaker, JustifiedSpacesWidenByTheirShareOfTheSlack)
{
    // Three spaces, 0.6 em of slack: each space grows by 0.2 em.
    EngineFixture f;
    // The ten letters at the end cannot join the first line at 7.6 em, so "a b c d" (7 em) is not
    // the last line and does get stretched.
    std::vector<Piece> pieces = piecesOf(QStringLiteral("a b c d eeeeeeeeee"), f.ctx());
    const std::vector<Chunk> chunks = f.engine._chunks(pieces, LineBreaking::display);
    const std::vector<Box> lines = f.engine._breakLines(chunks, f.ctx(), 7.6, true);
    ASSERT_EQ(lines.size(), 2u);
    // The x of each letter on the first line. The loop dereferences the item without a test, which
    // relies on the line holding text items only; the spaces are kerns and add none.
    std::vector<double> xs;
    for (const DisplayItem &item : lines[0].items)
        xs.push_back(item.as<TextItem>()->x);
    // From one letter's start to the next is the letter, 1 em, plus the widened space, 1.2 em.
    // Checking the first and the third space shows that the slack is shared equally and not put
    // into one gap.
    EXPECT_NEAR(xs[1] - xs[0], 2.2, 1e-9);
    EXPECT_NEAR(xs[3] - xs[2], 2.2, 1e-9);
    EXPECT_NEAR(lines[0].width, 7.6, 1e-9);
}

TEST(LineBreaker, OverfullChunkWithAnAlternativeShrinksIntoTheRoomLeft)
{
    EngineFixture f;
    std::vector<Piece> pieces = piecesOf(QStringLiteral("aa "), f.ctx());
    // An atom of 10 em, wider than the whole line of 8 em, so it fits only through its
    // alternative.
    Piece wide = Piece::atom(Box::kern(10), AtomType::ord, f.ctx());
    // No real room is negative, so -1 remaining here would show that the breaker did not call the
    // alternative at all.
    double askedFor = -1;
    wide.alternative = [&askedFor](double room) {
        askedFor = room;
        return Box::kern(room);
    };
    pieces.push_back(std::move(wide));
    const std::vector<Chunk> chunks = f.engine._chunks(pieces, LineBreaking::display);
    const std::vector<Box> lines = f.engine._breakLines(chunks, f.ctx(), 8);
    ASSERT_EQ(lines.size(), 1u);
    // The line is 8 em wide and "aa" with its space takes 3, so 5 em are left to offer. The atom
    // then fills them, and the line ends at exactly 8 em.
    EXPECT_NEAR(askedFor, 5, 1e-9);
    EXPECT_NEAR(lines[0].width, 8, 1e-9);
}

TEST(LineBreaker, FiveThousandWordsBreakIntoFullLines)
{
    EngineFixture f;
    QString text;
    // The words repeat in threes, "abcde", "fg" and "hij-klm", so the breaker meets lines that end
    // at spaces as well as at hyphens.
    for (int i = 0; i < 5000; ++i)
        text += (i % 3 == 0 ? QStringLiteral("abcde ") : i % 3 == 1 ? QStringLiteral("fg ") : QStringLiteral("hij-klm "));
    // Trimmed so that the text does not end in a glue with no word after it.
    std::vector<Piece> pieces = piecesOf(text.trimmed(), f.ctx());
    const std::vector<Chunk> chunks = f.engine._chunks(pieces, LineBreaking::display);
    const std::vector<Box> lines = f.engine._breakLines(chunks, f.ctx(), 40, true);
    // The text is about 26,700 em long, which makes roughly 650 lines of 40 em. The bound of 300
    // is a loose floor that only makes sure the loop below has many lines to look at.
    ASSERT_GT(lines.size(), 300u);
    // The last line is left out, since justification does not stretch it.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        ASSERT_NEAR(lines[i].width, 40, 1e-9) << "line " << i;
}

TEST(LineBreaker, HugeWidthKeepsLinesWithinTheCandidateBound)
{
    // 20,000 words that would all fit on one line: no line passes over more
    // than kMaxLineBreaks candidates, so the breaker stays linear.
    EngineFixture f;
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("ab ");
    std::vector<Piece> pieces = piecesOf(text.trimmed(), f.ctx());
    const std::vector<Chunk> chunks = f.engine._chunks(pieces, LineBreaking::display);
    // With an infinite width no line is ever too wide, so only the bound on candidates can end a
    // line before the text does.
    const std::vector<Box> lines = f.engine._breakLines(chunks, f.ctx(), std::numeric_limits<double>::infinity());
    // If a line covers at most kMaxLineBreaks words, 20,000 words need at least this many lines.
    ASSERT_GE(lines.size(), size_t(20000 / Engine::kMaxLineBreaks));
    // A word and its space take 3 em, so a line of kMaxLineBreaks words stays below 3 *
    // kMaxLineBreaks em. This catches a single long line that the count of lines could miss.
    for (const Box &line : lines)
        EXPECT_LE(line.width, 3.0 * Engine::kMaxLineBreaks);
}

// Lines that only grow as they start earlier are searched for their start
// in a shortcut (from the start that fit the line before, skipping starts
// whose cost before the line already loses); a chunk with a narrower form
// turns the shortcut off.  A last word of no width with a form that is
// never narrower changes no line, so both searches must choose the same.
struct SearchCase {
    const char *name;
    // A fixed seed makes the same text on each run, so a failing row can be repeated.
    quint32 seed;
    int words;
    // Word lengths are drawn from 1 to this number, both included.
    int longestWord;
    // Out of 100 gaps: hyphenation points, zero-width opportunities and
    // forced breaks; the rest are spaces.
    int hyphens, slashes, forced;
    double width;
    bool justify;
};

[[maybe_unused]] void PrintTo(const SearchCase &c, std::ostream *out)
{
    *out << c.name;
}

class LineSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(LineSearch, ShortcutChoosesTheLinesOfTheFullWalk)
{
    const SearchCase &c = GetParam();
    EngineFixture f;
    // One generator supplies both the gaps and the word lengths, in turn. Adding or moving a draw
    // changes the whole text that follows.
    QRandomGenerator rng(c.seed);
    QString text;
    for (int i = 0; i < c.words; ++i) {
        if (i > 0) {
            // The draw lies in 0 to 99 and is compared with running sums. With 10 hyphens, 5
            // slashes and 3 forced breaks, 0 to 9 give a hyphen, 10 to 14 a slash, 15 to 17 a
            // forced break and 18 to 99 a space.
            const int gap = int(rng.bounded(100));
            text += gap < c.hyphens                       ? QStringLiteral("-")
                    : gap < c.hyphens + c.slashes         ? QStringLiteral("/")
                    : gap < c.hyphens + c.slashes + c.forced ? QStringLiteral("|")
                                                          : QStringLiteral(" ");
        }
        // The letter moves on with each word, from a to z and round again, so neighbouring words
        // differ and the output shows where one ends even when no space is drawn between them.
        text += QString(1 + int(rng.bounded(c.longestWord)), QLatin1Char('a' + i % 26));
    }
    // Breaks the same text once with and once without the shortcut. The pieces are built anew for
    // each call, so the two searches share no state through them.
    const auto linesOf = [&](bool shortcut) {
        std::vector<Piece> pieces = piecesOf(text, f.ctx());
        // The extra word is added in both runs, with an empty box, so the two differ only in
        // whether it has an alternative.
        Piece last = Piece::atom(Box(), AtomType::ord, f.ctx());
        // The form offered is 1 em wide against the word's own width of 0. It can therefore never
        // help a line to fit; its presence alone switches the shortcut off.
        if (!shortcut)
            last.alternative = [](double) { return Box::kern(1); };
        pieces.push_back(std::move(last));
        const std::vector<Box> lines =
            f.engine._breakLines(f.engine._chunks(pieces, LineBreaking::display), f.ctx(), c.width, c.justify);
        QStringList out = textLines(lines);
        // The width is appended with 17 significant digits, enough to tell any two doubles apart.
        // The two searches must therefore agree exactly, not just within a tolerance.
        for (size_t i = 0; i < lines.size(); ++i)
            out[qsizetype(i)] += QStringLiteral(" (%1)").arg(lines[i].width, 0, 'g', 17);
        return out;
    };
    const QStringList walked = linesOf(false);
    const QStringList shortcut = linesOf(true);
    // With a single line there would be no choice of breaks to compare, and the test would pass
    // without showing anything.
    ASSERT_GT(walked.size(), 1);
    EXPECT_EQ(s(shortcut.join(QStringLiteral(" / "))), s(walked.join(QStringLiteral(" / "))));
}

// The rows vary what the shortcut depends on: how many words fit a line, how often penalties
// differ, how often a forced break cuts the search off, and words that overflow. At width 12 words
// of up to 20 letters cannot all fit, and at width 1 a word of two letters already overflows.
INSTANTIATE_TEST_SUITE_P(
    Searches, LineSearch,
    testing::Values(SearchCase{"short_words_on_narrow_lines", 1, 600, 4, 0, 0, 0, 9, false},
                    SearchCase{"short_words_on_wide_lines", 2, 3000, 4, 0, 0, 0, 60, false},
                    SearchCase{"hyphenated_words_justified", 3, 2000, 8, 30, 0, 0, 30, true},
                    SearchCase{"hyphens_and_opportunities", 4, 2000, 6, 20, 20, 0, 25, false},
                    SearchCase{"forced_breaks_now_and_then", 5, 2000, 6, 10, 5, 3, 20, true},
                    SearchCase{"words_longer_than_the_lines", 6, 800, 20, 10, 0, 0, 12, false},
                    SearchCase{"lines_of_one_letter", 7, 300, 2, 10, 10, 0, 1, false}),
    [](const testing::TestParamInfo<SearchCase> &i) { return std::string(i.param.name); });

// The source alignment of a text node's characters.

struct AlignCase {
    const char *name;
    const char *text;
    const char *source;
    // The expected source offset of each character, followed by one more entry for the end of the
    // text, so there is one entry more than characters. No value means that the text cannot be
    // aligned with this source.
    std::optional<std::vector<int>> map;
};

[[maybe_unused]] void PrintTo(const AlignCase &c, std::ostream *out)
{
    *out << c.name;
}

class TextAlignment : public testing::TestWithParam<AlignCase> {};

TEST_P(TextAlignment, MapsEachCharacterToItsSource)
{
    const AlignCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const QString source = QString::fromUtf8(c.source);
    const auto map = Engine::_alignText(text, source);
    EXPECT_EQ(map, c.map);
    if (map) {
        // The upper bound includes source.size() itself, because an entry may be the end of the
        // source and not only the start of a character.
        for (int v : *map) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, source.size());
        }
    }
}

// In "caf\'{e}s" the accented letter starts at the backslash, offset 3, and its command covers 3
// to 7, so "s" is at 8 and the end at 9. In "{a} b" the brace at 0 and the brace and space at 2
// and 3 are passed over, which puts the letters at 1 and 4.
INSTANTIATE_TEST_SUITE_P(
    Align, TextAlignment,
    testing::Values(
        AlignCase{"same_text_is_the_identity", "two words", "two words",
                  std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        AlignCase{"accent_command_maps_to_its_backslash", "cafés", "caf\\'{e}s", std::vector<int>{0, 1, 2, 3, 8, 9}},
        AlignCase{"accent_with_a_letter_argument", "é", "\\'e", std::vector<int>{0, 3}},
        AlignCase{"three_hyphens_show_one_dash", "a—b", "a---b", std::vector<int>{0, 1, 4, 5}},
        AlignCase{"braces_and_spaces_are_skipped", "ab", "{a} b", std::vector<int>{1, 4, 5}},
        AlignCase{"a_digit_for_a_letter_cannot_be_aligned", "ab", "a1", std::nullopt},
        AlignCase{"source_shorter_than_the_text", "abc", "a\\", std::nullopt},
        AlignCase{"empty_source_cannot_hold_text", "a", "", std::nullopt},
        // A command at the very end of the source stops there.
        AlignCase{"backslash_at_the_end_of_the_source", "ab", "a\\", std::vector<int>{0, 1, 2}},
        AlignCase{"control_symbol_at_the_end_of_the_source", "aé", "a\\'", std::vector<int>{0, 1, 3}},
        AlignCase{"unclosed_brace_at_the_end_of_the_source", "aé", "a\\'{", std::vector<int>{0, 1, 4}},
        AlignCase{"command_name_up_to_the_end_of_the_source", "aβ", "a\\beta", std::vector<int>{0, 1, 6}},
        AlignCase{"quote_run_up_to_the_end_of_the_source", "a”", "a''", std::vector<int>{0, 1, 3}}),
    [](const testing::TestParamInfo<AlignCase> &i) { return std::string(i.param.name); });

TEST(TextAlignment, NeverReadsPastTheEndOfItsSlice)
{
    // The slice is a view into a longer text: what lies after it must not
    // be read.  "\'{e}" cut after the brace maps nothing beyond the cut.
    const QString whole = QStringLiteral("caf\\'{e}s");
    // The view holds "caf\'{", six characters. It does not own them, so the whole string has to
    // stay alive during the call.
    const auto map = Engine::_alignText(QStringLiteral("caf\u00e9"), QStringView(whole).left(6));
    ASSERT_TRUE(map);
    // The accented letter starts at 3 and the end is 6, the length of the cut. Reading on to the
    // closing brace would give an end of 8.
    EXPECT_EQ(*map, (std::vector<int>{0, 1, 2, 3, 6}));
}

// The word cutter: the pieces of one text group, as text.  Words show their
// text, "^300" a hyphenation point, "_100" a space (with "x2" for two),
// "_50" a zero-width opportunity, and "@n" a right-to-left run id.

QString piecesDump(const std::vector<Piece> &pieces, double space)
{
    QStringList out;
    for (const Piece &p : pieces) {
        QString one;
        switch (p.kind) {
        case Piece::Kind::atom: {
            // An atom may hold several text items. They are joined with "+", so a word that was
            // shaped in more than one part does not pass for one in a single part.
            QStringList texts;
            for (const DisplayItem &item : p.box.items) {
                if (const auto *t = item.as<TextItem>())
                    texts.append(t->text);
            }
            one = texts.join(QLatin1Char('+'));
            break;
        }
        case Piece::Kind::mark:
            one = QLatin1Char('^') + QString::number(*p.penalty);
            break;
        case Piece::Kind::glue: {
            one = QLatin1Char('_') + QString::number(*p.penalty);
            // Counts the spaces in a glue by dividing its width by that of one space; rounding
            // absorbs small differences in the widths. Three spaces give "x3", while one space or
            // a zero-width opportunity gives no suffix.
            const long count = std::lround(p.box.width / space);
            if (count > 1)
                one += QLatin1Char('x') + QString::number(count);
            break;
        }
        }
        if (p.runId)
            one += QLatin1Char('@') + QString::number(*p.runId);
        out.append(one);
    }
    return out.join(QLatin1Char(' '));
}

// Looks only at the nodes directly under the root and returns the first text group, or null if
// there is none. The pointer is borrowed from the parse result, which has to outlive it.
const TextGroupNode *firstTextGroup(const ParseResult &result)
{
    for (const NodePtr &n : result.root()->nodes) {
        if (const auto *t = nodeAs<TextGroupNode>(n))
            return t;
    }
    return nullptr;
}

struct WordsCase {
    const char *name;
    const char *latex;
    bool hyphenate;
    // The expected pieces in the notation of piecesDump. The penalties 100, 300 and 50 are the
    // same ones that piecesOf gives to its hand-made pieces.
    const char *pieces;
};

[[maybe_unused]] void PrintTo(const WordsCase &c, std::ostream *out)
{
    *out << c.name;
}

class WordCutter : public testing::TestWithParam<WordsCase> {};

TEST_P(WordCutter, CutsTheGroupIntoTheseWords)
{
    const WordsCase &c = GetParam();
    EngineFixture f(QString::fromUtf8(c.latex));
    const TextGroupNode *group = firstTextGroup(f.result);
    ASSERT_TRUE(group);
    // The cutter reads this field of the engine, so it has to be set before the call below.
    f.engine.hyphenate = c.hyphenate;
    std::vector<Piece> pieces;
    f.engine._textWords(*group, f.ctx(), pieces);
    // Measured with the fixture's own shaper, so that counting spaces does not depend on a fixed
    // font width.
    const double space = f.shaper->shape(QStringLiteral(" "), TextFont()).width;
    EXPECT_EQ(s(piecesDump(pieces, space)), c.pieces);
}

// Punctuation stays with its neighbour: "(hyphenation)" gives "(hy", "phen" and "ation)", and the
// slash of "and/or" ends the first part. A hyphenation point stands between two parts of a word
// and is a mark, while a space or a slash gives a glue. In the Hebrew row the space carries the
// run id too, so that the whole run can be reversed together.
INSTANTIATE_TEST_SUITE_P(
    Words, WordCutter,
    testing::Values(
        WordsCase{"words_and_spaces", "\\text{two words}", false, "two _100 words"},
        WordsCase{"flush_paragraph_keeps_words_whole", "\\text{hyphenation}", false, "hyphenation"},
        WordsCase{"justified_paragraph_hyphenates", "\\text{hyphenation}", true, "hy ^300 phen ^300 ation"},
        WordsCase{"only_the_first_letter_run_is_hyphenated", "\\text{(hyphenation)}", true,
                  "(hy ^300 phen ^300 ation)"},
        WordsCase{"slash_gives_a_zero_width_opportunity", "\\text{and/or}", false, "and/ _50 or"},
        WordsCase{"hebrew_words_share_one_run_and_no_hyphens", "\\text{שלום עולם}", true, "שלום@1 _100@1 עולם@1"},
        WordsCase{"bold_group_breaks_like_the_text", "\\text{a \\textbf{bold words} b}", false,
                  "a _100 bold _100 words _100 b"},
        WordsCase{"box_stays_one_atom", "\\text{a \\mbox{boxed words} b}", false, "a _100 boxed words _100 b"},
        WordsCase{"text_box_stays_one_atom", "\\text{a \\text{boxed words} b}", false, "a _100 boxed words _100 b"},
        // More distinct words than the word table's first room, each found
        // again as itself.
        WordsCase{"many_distinct_words_come_back_as_themselves",
                  "\\text{a b c d e f g h i j k l m n o p q r s t a t b s c r d q}", false,
                  "a _100 b _100 c _100 d _100 e _100 f _100 g _100 h _100 i _100 j _100 k _100 l _100 m _100 n _100 "
                  "o _100 p _100 q _100 r _100 s _100 t _100 a _100 t _100 b _100 s _100 c _100 r _100 d _100 q"}),
    [](const testing::TestParamInfo<WordsCase> &i) { return std::string(i.param.name); });

TEST(WordCutter, TwoSpacesMakeOneGlueTwiceAsWide)
{
    // Built by hand: the parser gives text as written, and its span lies
    // outside the (empty) source, so every piece carries the node's span.
    EngineFixture f;
    // The text is 13 characters long and the span only 10, and the source is empty, so no single
    // word can be given a span of its own.
    const auto text = std::make_shared<TextNode>(SourceSpan(40, 50), QStringLiteral("two  words   "));
    const TextGroupNode group(SourceSpan(34, 51), rowOf({text}));
    std::vector<Piece> pieces;
    f.engine._textWords(group, f.ctx(), pieces);
    const double space = f.shaper->shape(QStringLiteral(" "), TextFont()).width;
    // The trailing spaces are kept as a glue as well; dropping spaces at the end of a line is left
    // to the line breaker.
    EXPECT_EQ(s(piecesDump(pieces, space)), "two _100x2 words _100x3");
    for (const Piece &p : pieces) {
        if (p.kind == Piece::Kind::atom) {
            EXPECT_EQ(p.box.items.front().info.span, SourceSpan(40, 50));
        }
    }
}

TEST(WordCutter, EachWordCarriesTheSpanOfItsOwnLetters)
{
    const QString latex = QStringLiteral("\\text{caf\\'{e} au lait}");
    EngineFixture f(latex);
    const TextGroupNode *group = firstTextGroup(f.result);
    ASSERT_TRUE(group);
    std::vector<Piece> pieces;
    f.engine._textWords(*group, f.ctx(), pieces);
    QStringList spans;
    for (const Piece &p : pieces) {
        if (p.kind != Piece::Kind::atom)
            continue;
        // The span is optional and is dereferenced without a test, so this relies on each atom cut
        // from parsed text having one.
        const SourceSpan sp = *p.box.items.front().info.span;
        // Spans are offsets into the normalized source, so the text has to be taken from there and
        // not from the string passed to the parser.
        spans.append(f.result.source().normalized().mid(sp.start, sp.end - sp.start));
    }
    // The first word shows four characters but covers the eight source characters of "caf\'{e}",
    // which the alignment of text with source has to supply.
    EXPECT_EQ(s(spans.join(QLatin1Char('|'))), "caf\\'{e}|au|lait");
}

TEST(WordCutter, RepeatedWordsKeepTheSpansOfTheirOwnPlace)
{
    // The same word three times, hyphenated: every part and every hyphen
    // points at its own occurrence, and each occurrence measures alike.
    const QString latex = QStringLiteral("\\text{hyphenation hyphenation hyphenation}");
    EngineFixture f(latex);
    const TextGroupNode *group = firstTextGroup(f.result);
    ASSERT_TRUE(group);
    f.engine.hyphenate = true;
    std::vector<Piece> pieces;
    f.engine._textWords(*group, f.ctx(), pieces);
    QStringList spans;
    // Holds exact widths: if a later occurrence of a part were measured even slightly differently,
    // the set would have more than three members.
    std::set<double> partWidths;
    for (const Piece &p : pieces) {
        // An atom shows its own box and a hyphenation mark the box of its hyphen. A space has no
        // break box and is skipped by the test for null.
        const Box *box = p.kind == Piece::Kind::atom ? &p.box : p.breakBox.get();
        if (!box)
            continue;
        const SourceSpan sp = *box->items.front().info.span;
        spans.append(QStringLiteral("%1%2-%3").arg(p.kind == Piece::Kind::atom ? QString() : QStringLiteral("^"))
                         .arg(sp.start)
                         .arg(sp.end));
        if (p.kind == Piece::Kind::atom)
            partWidths.insert(p.box.width);
    }
    // The text starts at offset 6, after "\text{". The first word covers 6 to 17 and splits into
    // 6-8, 8-12 and 12-17; the next ones start 12 further on each time, 11 letters and a space. A
    // hyphen, marked "^", has the span of the part after it.
    EXPECT_EQ(s(spans.join(QLatin1Char(' '))), "6-8 ^8-12 8-12 ^12-17 12-17 "
                                               "18-20 ^20-24 20-24 ^24-29 24-29 "
                                               "30-32 ^32-36 32-36 ^36-41 36-41");
    EXPECT_EQ(partWidths.size(), 3u) << "hy, phen and ation measure the same each time";
}

// Paragraph boxes: lines of a text group at a width, their alignment and
// the paragraph's vertical position.

// The lines of a paragraph box: its text items grouped by baseline.
QStringList paragraphLines(const Box &box, std::vector<double> *lefts = nullptr)
{
    // Glyphs of math show as "•".
    std::vector<TextItem> glyphs;
    // The reserve is needed for correctness: byLine keeps pointers into this vector, and growing
    // it would leave them dangling. There is at most one glyph for each item, so this room is
    // enough.
    glyphs.reserve(size_t(box.items.size()));
    std::map<long, std::vector<const TextItem *>> byLine;
    for (const DisplayItem &item : box.items) {
        if (const auto *t = item.as<TextItem>()) {
            // Baselines are grouped to a thousandth of an em, so rounding does not split a line in
            // two. The map sorts by y, which grows downward, so the lines come out from top to
            // bottom.
            byLine[std::lround(t->y * 1000)].push_back(t);
        } else if (const auto *g = item.as<GlyphItem>()) {
            TextItem dot;
            dot.text = QStringLiteral("•");
            dot.x = g->x;
            dot.width = g->advance();
            glyphs.push_back(dot);
            byLine[std::lround(g->y * 1000)].push_back(&glyphs.back());
        }
    }
    QStringList out;
    for (auto &[y, items] : byLine) {
        // Items are put in order from left to right, since the order they are drawn in need not be
        // the order they are read in.
        std::sort(items.begin(), items.end(), [](const TextItem *a, const TextItem *b) { return a->x < b->x; });
        QString text;
        // Starting from the leftmost item and not from 0 gives the indent of a centred or
        // right-aligned line, which is what the caller gets through lefts.
        double end = items.front()->x;
        if (lefts)
            lefts->push_back(end);
        for (const TextItem *t : items) {
            if (!text.isEmpty() && t->x > end + 1e-9)
                text += QLatin1Char(' ');
            text += t->text;
            end = t->x + t->width;
        }
        out.append(text);
    }
    return out;
}

struct ParagraphCase {
    const char *name;
    const char *latex;
    const char *align;
    double width;
    const char *lines;
};

[[maybe_unused]] void PrintTo(const ParagraphCase &c, std::ostream *out)
{
    *out << c.name;
}

class Paragraphs : public testing::TestWithParam<ParagraphCase> {};

TEST_P(Paragraphs, BreakIntoTheseLines)
{
    const ParagraphCase &c = GetParam();
    EngineFixture f(QString::fromUtf8(c.latex));
    const Box box = f.engine._paragraph(f.result.root(), f.ctx(), QStringLiteral("p"), QString::fromUtf8(c.align),
                                        c.width);
    EXPECT_EQ(s(paragraphLines(box).join(QStringLiteral(" / "))), c.lines);
    // The box is as wide as asked even when its text is not: "incomprehensibilities" at width 3
    // sticks out of a box that still reports 3 em.
    EXPECT_DOUBLE_EQ(box.width, c.width);
}

// Only the rows aligned "j" hyphenate; the same kind of word in an "l" cell stays whole and
// overflows. Math shows one dot for each glyph: a+b+c+d+e+f has 11, split as 3, 4 and 4, because
// each break comes before a plus sign, which then starts the next line.
INSTANTIATE_TEST_SUITE_P(
    Cells, Paragraphs,
    testing::Values(
        ParagraphCase{"short_text_is_one_line", "\\text{a few words}", "l", 20, "a few words"},
        ParagraphCase{"flush_left_breaks_between_words", "\\text{the quick brown fox jumps over the lazy dog}", "l",
                      6, "the quick / brown fox / jumps over / the lazy dog"},
        ParagraphCase{"justified_cell_hyphenates_a_long_word", "\\text{in hyphenation}", "j", 4,
                      "in hy- / phen- / ation"},
        ParagraphCase{"flush_cell_lets_a_long_word_overflow", "\\text{incomprehensibilities}", "l", 3,
                      "incomprehensibilities"},
        ParagraphCase{"justified_cell_breaks_a_long_word_at_its_hyphens", "\\text{incomprehensibilities}", "j", 3,
                      "incom- / pre- / hensi- / bilities"},
        ParagraphCase{"forced_break_in_a_cell", "\\text{one}\\linebreak\\text{two}", "l", 20, "one / two"},
        ParagraphCase{"math_between_words_sits_on_the_line", "\\text{let }x+y\\text{ be small}", "l", 4,
                      "let • • • / be small"},
        ParagraphCase{"math_breaks_before_a_binary_operator", "\\text{so }a+b+c+d+e+f", "l", 4,
                      "so • • • / • • • • / • • • •"},
        ParagraphCase{"flush_cell_keeps_two_long_words_whole", "\\text{hyphenation hyphenation}", "l", 8,
                      "hyphenation / hyphenation"}),
    [](const testing::TestParamInfo<ParagraphCase> &i) { return std::string(i.param.name); });

TEST(Paragraphs, AlignmentPlacesEachLine)
{
    const QString latex = QStringLiteral("\\text{aaa bbbbbbbbbb}");
    for (const char *align : {"l", "c", "r"}) {
        EngineFixture f(latex);
        const Box box = f.engine._paragraph(f.result.root(), f.ctx(), QStringLiteral("p"), QString::fromLatin1(align),
                                            6);
        std::vector<double> lefts;
        const QStringList lines = paragraphLines(box, &lefts);
        ASSERT_EQ(lines.size(), 2) << align;
        // The first line holds "aaa" alone, without the space after it, so its left edge follows
        // from the width of those three letters.
        const double w = f.shaper->shape(QStringLiteral("aaa"), TextFont()).width;
        // The free room is 6 - w. None of it goes before a left-aligned line, half of it before a
        // centred one and all of it before a right-aligned one.
        const double expected = align[0] == 'l' ? 0 : align[0] == 'c' ? (6 - w) / 2 : 6 - w;
        EXPECT_NEAR(lefts[0], expected, 1e-9) << align;
    }
}

TEST(Paragraphs, PositionSetsTheBaseline)
{
    const QString latex = QStringLiteral("\\text{one two three four five six}");
    EngineFixture f(latex);
    const Box top = f.engine._paragraph(f.result.root(), f.ctx(), QStringLiteral("p"), QStringLiteral("l"), 4);
    const Box bottom = f.engine._paragraph(f.result.root(), f.ctx(), QStringLiteral("b"), QStringLiteral("l"), 4);
    const Box middle = f.engine._paragraph(f.result.root(), f.ctx(), QStringLiteral("m"), QStringLiteral("l"), 4);
    // With more than two lines, the first and last baselines lie far enough apart for the bounds
    // below to tell them from each other.
    ASSERT_GT(paragraphLines(top).size(), 2);
    // Top: the first line's baseline; bottom: the last line's.
    EXPECT_LT(top.height, 1.0);
    EXPECT_GT(top.depth, 1.0);
    EXPECT_LT(bottom.depth, 0.5);
    EXPECT_GT(bottom.height, 1.0);
    // The position only moves the baseline within the paragraph; the lines and their total height
    // stay the same.
    EXPECT_NEAR(top.height + top.depth, bottom.height + bottom.depth, 1e-9);
    // Middle: the paragraph's middle on the math axis.
    const double axis = f.ctx().c(MathConstant::axisHeight);
    // The centre of a box lies (height - depth) / 2 above its baseline. Setting that equal to the
    // axis height and changing the sign gives this form.
    EXPECT_NEAR((middle.depth - middle.height) / 2, -axis, 1e-9);
}

TEST(Paragraphs, FieldsAreRestoredAfterwards)
{
    EngineFixture f(QStringLiteral("\\text{hyphenation}"));
    // A value other than the default, so that a paragraph that reset the field to 0 instead of
    // restoring it would be caught.
    f.engine.rowDepth = 3;
    // Justified and narrow, so that hyphenation is in use during the call and its return to false
    // afterwards means something.
    f.engine._paragraph(f.result.root(), f.ctx(), QStringLiteral("p"), QStringLiteral("j"), 3);
    EXPECT_FALSE(f.engine.breaking);
    EXPECT_FALSE(f.engine.hyphenate);
    EXPECT_EQ(f.engine.rowDepth, 3);
    EXPECT_EQ(f.engine.paragraphWords, nullptr);
}

TEST(Paragraphs, HostileWidthsGiveFiniteBoxes)
{
    EngineFixture f(QStringLiteral("\\text{some words to set}"));
    // A width of zero, a negative one, one that is not a number, an infinite one and one so small
    // that dividing by it may overflow. Only height and depth are checked, since the box may take
    // over the width it was given.
    for (double w : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-300}) {
        const Box box = f.engine._paragraph(f.result.root(), f.ctx(), QStringLiteral("m"), QStringLiteral("j"), w);
        EXPECT_TRUE(std::isfinite(box.height) && std::isfinite(box.depth)) << w;
    }
}

} // namespace

namespace {

// A one-row array whose first column is a paragraph column of 4 em and
// whose second is a centred math column, laid out through the public entry.
std::shared_ptr<const MathLayout> paragraphColumnLayout(const QString &letter)
{
    const QString text = QStringLiteral("the quick brown fox jumps over the lazy dog");
    // The nodes are built by hand with empty spans, so the column letter is all that changes
    // between the callers.
    const auto words = std::make_shared<TextNode>(SourceSpan(0, 0), text);
    const auto group = std::make_shared<TextGroupNode>(SourceSpan(0, 0), rowOf({words}));
    ArrayNode::Fields f;
    f.env = QStringLiteral("array");
    // A width of 4 em makes the sentence break into several lines, so first and last baseline
    // differ.
    f.cols.append(std::make_shared<AlignColumn>(letter, Dimension(4, LengthUnit::em)));
    f.cols.append(std::make_shared<AlignColumn>(QStringLiteral("c")));
    ArrayRow row;
    row.cells.append(rowOf({group}));
    row.cells.append(rowOf({sym(QStringLiteral("x"))}));
    f.rows.append(row);
    const auto array = std::make_shared<ArrayNode>(SourceSpan(0, 0), std::move(f));
    return prepareFormula(resultOf(rowOf({array})), {}, metricShaper()).layoutAt(std::nullopt);
}

// The baselines of a box's text runs (in thousandths of an em) and the
// right end of the widest.
std::pair<std::set<long>, double> textBaselines(const Box &box)
{
    // Counts lines by their distinct baselines, rounded to a thousandth of an em. Only text items
    // are seen, so the math in a neighbouring cell adds neither a line nor an extent.
    std::set<long> baselines;
    double right = 0;
    for (const DisplayItem &item : box.items) {
        if (const auto *t = item.as<TextItem>()) {
            baselines.insert(std::lround(t->y * 1000));
            right = std::max(right, t->x + t->width);
        }
    }
    return {baselines, right};
}

} // namespace

TEST(ParagraphColumns, ArrayCellsBreakIntoLinesOfTheColumnWidth)
{
    const auto layout = paragraphColumnLayout(QStringLiteral("p"));
    const auto [baselines, right] = textBaselines(layout->box);
    // At least three lines mean that some are not the last one and so are stretched to the
    // column's edge, which the next check needs: 0.5 em of margin and 4 em of column give 4.5.
    EXPECT_GE(baselines.size(), 3u);
    // Justified lines end at the column's right edge (after its 0.5 em margin).
    EXPECT_NEAR(right, 4.5, 1e-6);
    EXPECT_TRUE(layout->diagnostics.isEmpty());
}

TEST(ParagraphColumns, BottomColumnPutsTheLastLineOnTheRowBaseline)
{
    // The math cell sits on the row's baseline: in a "b" column the last
    // line of the paragraph is there too, in a "p" column the first.
    for (const char *letter : {"p", "b"}) {
        const auto layout = paragraphColumnLayout(QString::fromLatin1(letter));
        std::vector<double> textY;
        // If no glyph is found this stays not-a-number, and the comparison at the end fails
        // instead of passing by chance.
        double glyphY = std::nan("");
        for (const DisplayItem &item : layout->box.items) {
            if (const auto *t = item.as<TextItem>())
                textY.push_back(t->y);
            else if (const auto *g = item.as<GlyphItem>())
                glyphY = g->y;
        }
        ASSERT_FALSE(textY.empty());
        // Since y grows downward, the smallest y belongs to the first line and the largest to the
        // last.
        const double expected = letter[0] == 'p' ? *std::min_element(textY.begin(), textY.end())
                                                 : *std::max_element(textY.begin(), textY.end());
        EXPECT_NEAR(glyphY, expected, 1e-6) << letter;
    }
}

// ---------------------------------------------------------------------------
// Fractions refitted by the line breaker

namespace {

// "1+2+3+…" of `terms` digits: glyphs without italic corrections, so each
// line's ink spans exactly its box.
RowPtr digitSum(int terms)
{
    NodeList nodes;
    for (int i = 0; i < terms; ++i) {
        if (i > 0)
            nodes.append(sym(QStringLiteral("+"), AtomType::bin));
        // The digits run from 1 to 9 and then start again at 1; zero does not occur. Four terms
        // give "1+2+3+4", and twelve end in "9+1+2+3".
        nodes.append(sym(QString::number(i % 9 + 1)));
    }
    return rowOf(nodes);
}

NodePtr fracOf(RowPtr num, RowPtr den)
{
    return std::make_shared<FracNode>(SourceSpan(0, 0), std::move(num), std::move(den));
}

// The horizontal extent of the glyphs on each baseline, top line first.
std::map<long, std::pair<double, double>> glyphLines(const Box &box)
{
    std::map<long, std::pair<double, double>> lines;
    for (const DisplayItem &item : box.items) {
        const auto *g = item.as<GlyphItem>();
        if (!g)
            continue;
        // Rounded to a thousandth of an em, so glyphs of one line share a key in spite of small
        // differences in y.
        const long key = std::lround(g->y * 1000);
        // The first glyph on a baseline sets the extent. For later ones try_emplace leaves the
        // entry as it is and returns it, and the branch below widens it on either side.
        auto [it, added] = lines.try_emplace(key, g->x, g->x + g->advance());
        if (!added) {
            it->second.first = std::min(it->second.first, g->x);
            it->second.second = std::max(it->second.second, g->x + g->advance());
        }
    }
    return lines;
}

} // namespace

TEST(BrokenCentred, MaterialThatFitsOrCannotBreakKeepsItsUnbrokenBox)
{
    EngineFixture f;
    const RowPtr sum = digitSum(4);
    // The dumps are compared as text, so the items and measures they list must match, not just the
    // width.
    EXPECT_EQ(s(f.engine._brokenCentred(sum, f.ctx(), 100).dump()), s(f.engine.nodeBox(sum, f.ctx()).dump()));
    // A single symbol has no break opportunity, however narrow the room.
    const RowPtr x = rowOf({sym(QStringLiteral("x"))});
    EXPECT_EQ(s(f.engine._brokenCentred(x, f.ctx(), 0.01).dump()), s(f.engine.nodeBox(x, f.ctx()).dump()));
    // Breaking changes these fields of the engine while it runs; both have to be back at their
    // defaults, or later boxes would be laid out as if inside a paragraph.
    EXPECT_FALSE(f.engine.breaking);
    EXPECT_EQ(f.engine.rowDepth, 0);
}

TEST(BrokenCentred, LinesAreCentredAndTheLastSitsOnTheBaseline)
{
    EngineFixture f;
    const RowPtr sum = digitSum(12);
    const double natural = f.engine.nodeBox(sum, f.ctx()).width;
    // Two lines of this room hold only 0.8 of the natural width, so the sum needs at least three.
    const double room = 0.4 * natural;
    const Box box = f.engine._brokenCentred(sum, f.ctx(), room);
    const auto lines = glyphLines(box);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_LE(box.width, room + 1e-9);
    // The map is sorted by y, so its last entry is the lowest line. A key of 0 puts that line on
    // the box's own baseline and the others above it, at negative y.
    EXPECT_EQ(lines.rbegin()->first, 0);
    // Marks that no line has been seen yet. It is tested before the subtraction, which would
    // overflow with this value.
    long above = std::numeric_limits<long>::min();
    for (const auto &[y, extent] : lines) {
        // Digits and plus signs are short: the baselines are 1.2 em apart.
        if (above != std::numeric_limits<long>::min()) {
            EXPECT_EQ(y - above, 1200);
        }
        above = y;
        // The room left of the line must equal the room right of it. In a box of 10 em, a line
        // from 2 to 8 passes, as 2 = 10 - 8.
        EXPECT_NEAR(extent.first, box.width - extent.second, 1e-9) << "line at " << y;
    }
}

TEST(FractionFit, PartsBreakWithinTheRoomLeftForTheFraction)
{
    EngineFixture f;
    const NodePtr frac = fracOf(digitSum(12), rowOf({sym(QStringLiteral("2"))}));
    // The cast is valid because fracOf makes a FracNode. The reference points into frac, which has
    // to stay alive as long as it is used.
    const auto &node = static_cast<const FracNode &>(*frac);
    const Box natural = f.engine.nodeBox(frac, f.ctx());
    const double room = 0.5 * natural.width;
    const Box fit = f.engine._fracFit(frac, node, f.ctx(), room);
    EXPECT_LE(fit.width, room + 1e-9);
    EXPECT_LT(fit.width, natural.width);
    const RectItem *rule = nullptr;
    for (const DisplayItem &item : fit.items)
        rule = rule ? rule : item.as<RectItem>();
    ASSERT_TRUE(rule);
    // The null delimiters keep their 0.12 em on each side of the rule.
    EXPECT_NEAR(rule->width, fit.width - 0.24, 1e-9);
    // The numerator's lines are all above the rule, the denominator below.
    const auto lines = glyphLines(fit);
    // One baseline is the denominator's, so three or more mean that the numerator was broken into
    // at least two lines.
    EXPECT_GE(lines.size(), 3u);
    // A larger y is lower down, so this places the lowest line of glyphs under the rule.
    EXPECT_GT(lines.rbegin()->first, std::lround(rule->y * 1000));
}

TEST(FractionFit, ParagraphsRefitOnlyTheFractionsThatAreTooWide)
{
    const NodePtr frac = fracOf(digitSum(12), rowOf({sym(QStringLiteral("2"))}));
    EngineFixture f;
    const Box natural = f.engine.nodeBox(frac, f.ctx());
    // Room to spare: the fraction is laid out as outside a paragraph.
    const Box wide = f.engine._paragraph(rowOf({frac}), f.ctx(), QStringLiteral("p"), QStringLiteral("l"),
                                         natural.width + 5);
    // Equal counts come first, since the loop reads both lists by the same index. Comparing
    // described items also covers their positions: a left-aligned paragraph must not shift a
    // fraction that fits.
    ASSERT_EQ(wide.items.size(), natural.items.size());
    for (qsizetype i = 0; i < wide.items.size(); ++i)
        EXPECT_EQ(s(describeItem(wide.items[i])), s(describeItem(natural.items[i]))) << "item " << i;
    // Too narrow: the breaker takes the fraction with its numerator broken.
    const double room = 0.5 * natural.width;
    const Box narrow = f.engine._paragraph(rowOf({frac}), f.ctx(), QStringLiteral("p"), QStringLiteral("l"), room);
    // The right end of each line is checked, not the paragraph's width, which equals the width
    // asked for even when its content overflows.
    for (const auto &[y, extent] : glyphLines(narrow))
        EXPECT_LE(extent.second, room + 1e-9) << "line at " << y;
    EXPECT_GE(glyphLines(narrow).size(), 3u);
}

struct ParsedCellCase {
    const char *name;
    const char *latex;
    size_t lines;
};

[[maybe_unused]] void PrintTo(const ParsedCellCase &c, std::ostream *out)
{
    *out << c.name;
}

class ParsedParagraphCells : public testing::TestWithParam<ParsedCellCase> {};

TEST_P(ParsedParagraphCells, BreakIntoThisManyLines)
{
    const auto layout = layoutOf(QString::fromUtf8(GetParam().latex));
    const auto [baselines, right] = textBaselines(layout->box);
    // The number of distinct text baselines is the number of lines, so an extra or missing break
    // shows up here.
    EXPECT_EQ(baselines.size(), GetParam().lines);
    // The lines end within the column (after its 0.5 em margin).
    EXPECT_LE(right, 0.5 + layout->box.width - 1 + 1e-6);
}

// The first three rows set the same nine words plainly, in braces and in bold, and expect three
// lines from each. The rows with "\newline", "\par" and "\linebreak" hold text short enough for a
// line, so their count comes from the forced breaks alone.
INSTANTIATE_TEST_SUITE_P(
    Cells, ParsedParagraphCells,
    testing::Values(
        ParsedCellCase{"plain_text", R"(\begin{array}{p{3cm}}one two three four five six seven eight nine\end{array})", 3},
        // The words of a braced group or a font command break like the
        // others; a box (\text, \mbox) stays whole, as in LaTeX.
        ParsedCellCase{"braced_group", R"(\begin{array}{p{3cm}}{one two three four five six seven eight nine}\end{array})", 3},
        ParsedCellCase{"bold_text", R"(\begin{array}{p{3cm}}\textbf{one two three four five six seven eight nine}\end{array})", 3},
        ParsedCellCase{"newline_in_text", R"(\begin{array}{p{3cm}}aaa\newline bbb\end{array})", 2},
        ParsedCellCase{"par_in_text", R"(\begin{array}{p{3cm}}aaa\par bbb\end{array})", 2},
        ParsedCellCase{"newline_in_middle_cell", R"(\begin{array}{m{3cm}}aaa\newline bbb\newline ccc\end{array})", 3},
        ParsedCellCase{"forced_break_in_text", R"(\begin{array}{p{2cm}}one\linebreak two\end{array})", 2},
        ParsedCellCase{"short_text_stays_on_one_line", R"(\begin{array}{p{2cm}}word\end{array})", 1}),
    [](const testing::TestParamInfo<ParsedCellCase> &info) { return std::string(info.param.name); });

// The hyphens of a text node share one item until a line ends at one:
// each drawn hyphen must still carry its own place, the span of the part of
// the word that follows it (first on the next line).
struct HyphenSpanCase {
    const char *name;
    const char *latex;
    // A lower bound and not an exact count, so the test depends less on where the lines end. It
    // also keeps the test from passing with no hyphens at all.
    int atLeast;  // hyphens drawn
};

[[maybe_unused]] void PrintTo(const HyphenSpanCase &c, std::ostream *out)
{
    *out << c.name;
}

class ParagraphHyphens : public testing::TestWithParam<HyphenSpanCase> {};

TEST_P(ParagraphHyphens, EachHyphenHasTheSpanOfThePartAfterIt)
{
    const auto layout = layoutOf(QString::fromUtf8(GetParam().latex));
    const QList<DisplayItem> &items = layout->box.items;
    std::set<qsizetype> starts;
    int hyphens = 0;
    // Stops one short of the end because the body reads item k + 1. In drawing order the item
    // after a line's hyphen is the first part on the next line.
    for (qsizetype k = 0; k + 1 < items.size(); ++k) {
        const auto *t = items[k].as<TextItem>();
        if (!t || t->text != QStringLiteral("-"))
            continue;
        ++hyphens;
        // Both spans are optional; these assertions end the test before an empty one is
        // dereferenced below.
        ASSERT_TRUE(items[k].info.span.has_value()) << "hyphen " << hyphens;
        ASSERT_TRUE(items[k + 1].info.span.has_value()) << "hyphen " << hyphens;
        EXPECT_EQ(items[k].info.span->start, items[k + 1].info.span->start) << "hyphen " << hyphens;
        EXPECT_EQ(items[k].info.span->end, items[k + 1].info.span->end) << "hyphen " << hyphens;
        starts.insert(items[k].info.span->start);
    }
    EXPECT_GE(hyphens, GetParam().atLeast);
    // As many different starts as hyphens means that no two hyphens point at the same place, which
    // would happen if the shared item kept one span for all of them.
    EXPECT_EQ(int(starts.size()), hyphens);
}

// The rows cover one text node, two nodes in the same cell, and a paragraph inside another. In the
// nested row the inner cell is laid out while the outer paragraph is still being built, so the two
// must keep their hyphens apart.
INSTANTIATE_TEST_SUITE_P(
    Cells, ParagraphHyphens,
    testing::Values(
        HyphenSpanCase{"one_node_broken_at_many_hyphens",
                       R"(\begin{array}{p{3em}}hyphenation hyphenation mathematics typesetting\end{array})", 4},
        HyphenSpanCase{"hyphens_of_two_nodes",
                       R"(\begin{array}{p{3em}}hyphenation hyphenation\,mathematics typesetting\end{array})", 4},
        HyphenSpanCase{"cell_inside_a_cell",
                       R"(\begin{array}{p{8em}}one $\begin{array}{p{3em}}hyphenation mathematics\end{array}$ two\end{array})",
                       2}),
    [](const testing::TestParamInfo<HyphenSpanCase> &info) { return std::string(info.param.name); });

struct DrawnWordsCase {
    const char *name;
    const char *latex;
    // The texts of the drawn runs joined, without the hyphens of broken
    // words.
    const char *drawn;
};

[[maybe_unused]] void PrintTo(const DrawnWordsCase &c, std::ostream *out)
{
    *out << c.name;
}

class ParagraphWords : public testing::TestWithParam<DrawnWordsCase> {};

TEST_P(ParagraphWords, EachWordIsDrawnOnceInItsPlace)
{
    const auto layout = layoutOf(QString::fromUtf8(GetParam().latex));
    QString drawn;
    for (const DisplayItem &item : layout->box.items) {
        // Hyphens added at line ends are left out, so the parts of a broken word join up again.
        // Spaces are not drawn as text and are missing from the expected strings as well.
        if (const auto *t = item.as<TextItem>(); t && t->text != QStringLiteral("-"))
            drawn += t->text;
    }
    // Joining in drawing order makes a lost word, a word drawn twice and a word in the wrong place
    // all change the string.
    EXPECT_EQ(s(drawn), GetParam().drawn);
}

// In the row with two cells, all the lines of the first cell are drawn before those of the second,
// so the expected text runs cell by cell and not line by line. In the nested row the inner cell's
// words come between "two" and "six", where the math stands in the text.
INSTANTIATE_TEST_SUITE_P(
    Cells, ParagraphWords,
    testing::Values(
        DrawnWordsCase{"narrow_cell_with_broken_words",
                       R"(\begin{array}{p{4em}}paragraph hyphenation typesetting mathematics\end{array})",
                       "paragraphhyphenationtypesettingmathematics"},
        DrawnWordsCase{"cell_inside_a_cell",
                       R"(\begin{array}{p{8em}}one two $\begin{array}{p{3em}}three hyphenation five\end{array}$ six seven\end{array})",
                       "onetwothreehyphenationfivesixseven"},
        DrawnWordsCase{"two_cells_side_by_side",
                       R"(\begin{array}{p{3em}p{3em}}mathematics one&typesetting two\end{array})",
                       "mathematicsonetypesettingtwo"}),
    [](const testing::TestParamInfo<DrawnWordsCase> &info) { return std::string(info.param.name); });
