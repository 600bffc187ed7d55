/*
 * Compares the hand-written matcher and the first-character analysis with results recorded from
 * node, then pins single behaviours in tables. The recorded cases are read from a JSON file once
 * and shared by the two comparison tests, which walk every position of every text, the end
 * included. A pattern is compiled first, which yields null when it is not supported. Group spans
 * are then read from the same pattern object after its match call, since they describe that match.
 */
#include "ivra_highlight/src/engine/fast_match.h"
#include "ivra_highlight/src/engine/first_chars.h"
#include "ivra_highlight/src/engine/regex_util.h"
#include "support/json.h"
#include "support/testing/project_paths.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ivra::highlight;

namespace {

// A half-open range in UTF-16 code units, counted from the start of the text.
struct Span {
    qsizetype start;
    qsizetype end;
};

struct Expected {
    qsizetype end = -1;           // -1: no match
    // Group 1 sits at index 0; an entry without a value is a group that took no part in the match.
    std::vector<std::optional<Span>> groups;
};

struct Case {
    QString pattern;
    bool ignoreCase;
    // Each text comes with one result per start position, the end of the text included, so "ab"
    // needs three entries.
    std::vector<std::pair<QString, std::vector<Expected>>> texts;
};

std::vector<Case> loadCases()
{
    QFile file(orvane::test::sourceDir() + QStringLiteral("/ivra_highlight/tests/data/fast_match_expected.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const orvane::Json all = orvane::parseJson(file.readAll());
    std::vector<Case> out;
    for (const auto &c : all) {
        Case k{orvane::toQString(c["pattern"].get<std::string>()), c["ignoreCase"].get<bool>(), {}};
        for (const auto &t : c["texts"]) {
            std::vector<Expected> at;
            // A null entry means no match there and keeps the default end of -1. Otherwise the
            // entry holds the match end, then a list with a start and end pair or null for each
            // group.
            for (const auto &m : t["at"]) {
                Expected e;
                if (!m.is_null()) {
                    e.end = m[0].get<qsizetype>();
                    for (const auto &g : m[1]) {
                        if (g.is_null())
                            e.groups.push_back(std::nullopt);
                        else
                            e.groups.push_back(Span{g[0].get<qsizetype>(), g[1].get<qsizetype>()});
                    }
                }
                at.push_back(std::move(e));
            }
            k.texts.emplace_back(orvane::toQString(t["text"].get<std::string>()), std::move(at));
        }
        out.push_back(std::move(k));
    }
    return out;
}

const std::vector<Case> &cases()
{
    // A local static is loaded on first use, so later callers share the parsed cases and don't
    // read the file again.
    static const std::vector<Case> c = loadCases();
    return c;
}

qsizetype run(const FastPattern &p, const QString &text, qsizetype pos)
{
    return p.matchAt(text, pos);
}

} // namespace

// The fast matcher gives the match end and the group spans that node's
// RegExp gives in multi-line sticky mode, at every position of every text.
TEST(FastMatchAgainstNode, RandomPatternsInTheSubset)
{
    int withCaptures = 0;
    int endsOnly = 0;
    int unsupported = 0;
    for (const Case &c : cases()) {
        // Each pattern is compiled twice because asking for captures can be refused where the
        // plain form is accepted. The two results sort the pattern into one of three counts.
        const auto full = compileFastPattern(c.pattern, c.ignoreCase, true);
        const auto plain = compileFastPattern(c.pattern, c.ignoreCase, false);
        if (full)
            ++withCaptures;
        else if (plain)
            ++endsOnly;
        else
            ++unsupported;
        for (const auto &[text, at] : c.texts) {
            // The position equal to the text's length is tried too, because patterns such as $ or
            // x* can match there.
            for (qsizetype pos = 0; pos <= text.size(); ++pos) {
                const Expected &e = at[std::size_t(pos)];
                const std::string where = "/" + c.pattern.toStdString() + "/" + (c.ignoreCase ? "i" : "") + " on \""
                                          + text.toStdString() + "\" at " + std::to_string(pos);
                // The plain form is checked even when the capturing one exists, so both have to
                // agree with node on the end.
                if (plain) {
                    EXPECT_EQ(run(*plain, text, pos), e.end) << where;
                }
                if (!full)
                    continue;
                // This call has to come before the group checks below, as it fills the spans they
                // read. A wrong end stops the test, since the groups would then mean nothing.
                ASSERT_EQ(run(*full, text, pos), e.end) << where;
                if (e.end < 0)
                    continue;
                ASSERT_EQ(std::size_t(full->groupCount()), e.groups.size()) << where;
                for (int g = 1; g <= full->groupCount(); ++g) {
                    const auto &span = e.groups[std::size_t(g - 1)];
                    // An absent group must report -1 for both start and end, so that it can't be
                    // mistaken for an empty match.
                    EXPECT_EQ(full->groupStart(g), span ? span->start : -1) << where << " group " << g;
                    EXPECT_EQ(full->groupEnd(g), span ? span->end : -1) << where << " group " << g;
                }
            }
        }
    }
    // The generator stays inside the subset; only optional groups that can
    // match the empty text lose their captures.
    EXPECT_EQ(unsupported, 0);
    // Multiplying before dividing keeps the integer limit meaningful: 250 cases give 2000 / 10 =
    // 200, so at least 201 must compile with captures.
    EXPECT_GT(withCaptures, int(cases().size()) * 8 / 10) << "ends only: " << endsOnly;
}

// Every match node finds starts at a code unit the analysis allows, at the
// end of the text only when the analysis says so, and after a line
// terminator when the analysis says the pattern needs a line start.
TEST(FirstCharsAgainstNode, EveryMatchStartsWhereTheAnalysisAllows)
{
    int matches = 0;
    for (const Case &c : cases()) {
        const FirstChars f = firstCharsOf(c.pattern, c.ignoreCase);
        for (const auto &[text, at] : c.texts) {
            for (qsizetype pos = 0; pos <= text.size(); ++pos) {
                // Positions without a match prove nothing: the analysis may allow more starts than
                // really match, but must not rule out a real one.
                if (at[std::size_t(pos)].end < 0)
                    continue;
                ++matches;
                const std::string where = "/" + c.pattern.toStdString() + "/ on \"" + text.toStdString() + "\" at " + std::to_string(pos);
                // At the end there is no code unit to look up, so the separate atEnd flag is
                // checked and text[pos] is not read.
                if (pos == text.size()) {
                    EXPECT_TRUE(f.atEnd) << where;
                } else {
                    EXPECT_TRUE(f.allows(text[pos].unicode())) << where;
                }
                if (f.lineStartOnly) {
                    EXPECT_TRUE(pos == 0 || isLineTerminator(text[pos - 1].unicode())) << where;
                }
            }
        }
    }
    // Guards against a pass without substance: if few matches were recorded, the checks above
    // would hardly run.
    EXPECT_GT(matches, 1000);
}

TEST(FastMatch, PatternsOutsideTheSubsetGetNoMatcher)
{
    struct Row {
        const char *name;
        const char16_t *pattern;
        bool ignoreCase;
        // Whether captures are wanted can decide support, as the two rows for a capture inside a
        // look-ahead show.
        bool captures;
        bool supported;
    };
    // The repeated groups differ in one point: ab and ac share their first character, so one look
    // ahead can't choose the branch, while ab and cd can be told apart. For a non-ASCII literal,
    // it is ignoring case that decides.
    const Row rows[] = {
        {"back-reference", u"(a)\\1", false, false, false},
        {"unicode property", u"\\p{L}", false, false, false},
        {"unbounded look-behind", u"(?<=a+)b", false, false, false},
        {"repeated group with shared first character", u"(?:ab|ac)*", false, false, false},
        {"deterministic repeated group", u"(?:ab|cd)*", false, false, true},
        {"class with non-ASCII, ignoring case", u"[\u00e9]", true, false, false},
        {"literal non-ASCII, ignoring case", u"\u00e9", true, false, false},
        {"literal non-ASCII, case kept", u"\u00e9", false, false, true},
        {"capture inside look-ahead, captures wanted", u"(?=(a))a", false, true, false},
        {"capture inside look-ahead, captures not wanted", u"(?=(a))a", false, false, true},
        {"quantified assertion", u"\\b*", false, false, false},
        {"quantifier at atom position", u"*a", false, false, false},
        {"missing parenthesis", u"(a", false, false, false},
        {"unmatched parenthesis", u"a)", false, false, false},
        {"empty pattern", u"", false, false, false},
        {"braced unicode escape", u"\\u{41}", false, false, false},
        {"lone brace is a literal", u"a{b", false, false, true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(compileFastPattern(QString::fromUtf16(r.pattern), r.ignoreCase, r.captures) != nullptr, r.supported) << r.name;
}

TEST(FastMatch, Cases)
{
    struct Row {
        const char *name;
        const char16_t *pattern;
        bool ignoreCase;
        const char16_t *text;
        qsizetype position;
        // The end is an absolute position, not a length, and -1 means no match: ^x tried at 2 in
        // "a\rx" ends at 3.
        qsizetype end;
    };
    // Two rows show backtracking. For a{2,3}?b on "aaab" the lazy part takes two, finds no b at 2,
    // takes a third and ends at 4. For a*ab the star first takes three, then gives one back so
    // that the literal a can match at 2 and b at 3.
    const Row rows[] = {
        {"group repetition matches in full", u"(?:ab|cd)*", false, u"abcdab", 0, 6},
        {"ignore-case literal", u"abc", true, u"ABC", 0, 3},
        {"case kept", u"abc", false, u"ABC", 0, -1},
        {"line start after carriage return", u"^x", false, u"a\rx", 2, 3},
        {"line end before U+2028", u"a$", false, u"a\u2028", 0, 1},
        {"lazy counted repetition takes two", u"a{2,3}?", false, u"aaaa", 0, 2},
        {"lazy counted repetition grows when needed", u"a{2,3}?b", false, u"aaab", 0, 4},
        {"greedy repetition backs off", u"a*ab", false, u"aaab", 0, 4},
        {"look-behind sees text before the position", u"(?<=\\.)\\w+", false, u"a.bc", 2, 4},
        {"negative look-behind", u"(?<![\\w$])x", false, u"ax", 1, -1},
        {"word boundary", u"\\bfoo\\b", false, u"a foo", 2, 5},
        {"dot stops at a line end", u".*", false, u"ab\ncd", 0, 2},
        {"class with escaped dash", u"[a\\-z]+", false, u"a-z-b", 0, 4},
        {"negated class takes non-ASCII", u"[^\"]+", false, u"\u00e9\u00e9\"", 0, 2},
        {"alternation takes the first that matches", u"a|ab", false, u"ab", 0, 1},
        {"optional group", u"a(?:bc)?c", false, u"abcc", 0, 4},
        {"hex escape", u"\\x41\\u0042", false, u"AB", 0, 2},
    };
    for (const Row &r : rows) {
        const auto p = compileFastPattern(QString::fromUtf16(r.pattern), r.ignoreCase, false);
        // A pattern that doesn't compile ends the test here, because the next line uses the
        // matcher.
        ASSERT_TRUE(p) << r.name;
        EXPECT_EQ(p->matchAt(QString::fromUtf16(r.text), r.position), r.end) << r.name;
    }
}

TEST(FastMatch, CapturesOfTheSuccessfulPath)
{
    // On "aac" the first group takes 0 to 2, the optional b is skipped and stays at -1, and c
    // takes 2 to 3.
    const auto p = compileFastPattern(u"(a+)(b)?(c)", false, true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->matchAt(QStringLiteral("aac"), 0), 3);
    EXPECT_EQ(p->groupStart(1), 0);
    EXPECT_EQ(p->groupEnd(1), 2);
    EXPECT_EQ(p->groupStart(2), -1);
    EXPECT_EQ(p->groupStart(3), 2);
    EXPECT_EQ(p->groupEnd(3), 3);
}

// A pattern that backtracks without end stops at its step budget instead of
// running for a very long time.
TEST(FastMatch, StepBudgetStopsRunawayBacktracking)
{
    // Six adjacent runs can divide 400 letters in trillions of ways, and without a "!" in the text
    // each of them fails.
    const auto p = compileFastPattern(u"\\w*\\w*\\w*\\w*\\w*\\w*!", false, false);
    ASSERT_TRUE(p);
    const QString text = QString(400, QLatin1Char('a'));
    EXPECT_EQ(p->matchAt(text, 0), -1);
    // The return value -1 looks the same as an ordinary mismatch; exhausted() tells the two apart.
    EXPECT_TRUE(p->exhausted());
    // The same object must work again afterwards: the budget and the flag apply to one call and
    // don't carry over.
    EXPECT_EQ(p->matchAt(QStringLiteral("aa!"), 0), 3);
    EXPECT_FALSE(p->exhausted());
}
