// EcmaRegex behaviour that the node-computed table cannot show: the step
// limit, what is refused at compile time, and the match and replace API.

#include "support/regex/ecma_regex.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace orvane;

// The forty a's of the first case can be shared out among the rounds of (a+)+ in 2^39 ways, and
// the final b makes each of them fail at $.
TEST(EcmaRegex, CatastrophicBacktrackingGivesNoMatchInsteadOfHanging)
{
    // Each of these needs an exponential number of steps on its subject.
    const struct {
        const char *pattern;
        QString subject;
    } cases[] = {
        {"(a+)+$", QString(40, 'a') + 'b'},
        {"^(\\w+\\s?)*$", QString("word ").repeated(30) + '!'},
        {"(x+x+)+y", QString(40, 'x') + "zy"},
        {"(?<=(?:a|aa)+)b|(?:a|a)+c", QString(60, 'a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        const EcmaRegex re(c.pattern, u"g");
        QElapsedTimer timer;
        timer.start();
        bool limitHit = false;
        EXPECT_FALSE(re.exec(c.subject, 0, &limitHit));
        EXPECT_TRUE(limitHit);
        // Only exec reports the limit. The other calls treat it as a miss: matchAll finds nothing
        // and replace gives the text back unchanged.
        EXPECT_TRUE(re.matchAll(c.subject).isEmpty());
        EXPECT_EQ(re.replace(c.subject, "-"), c.subject);
    }
    // An ordinary miss is not a limit.
    bool limitHit = true;
    // The flag starts out true, so this also checks that exec clears it rather than only ever
    // setting it.
    EXPECT_FALSE(EcmaRegex("(a+)+$").exec("bbb", 0, &limitHit));
    EXPECT_FALSE(limitHit);
}

TEST(EcmaRegex, MatchLimitIsAdjustable)
{
    // The limit is static and shared by all expressions in the process, so it is saved here and
    // restored before the last search.
    const std::uint32_t saved = EcmaRegex::matchLimit();
    const EcmaRegex re("(?:a|b)*?c");
    const QString subject = QString(1000, 'a') + "c";
    // The lazy group must take 1000 characters one at a time before it reaches c, far more than 50
    // steps allow.
    EcmaRegex::setMatchLimit(50);
    bool limitHit = false;
    EXPECT_FALSE(re.exec(subject, 0, &limitHit));
    EXPECT_TRUE(limitHit);
    EcmaRegex::setMatchLimit(saved);
    // The same object now matches, so the limit is applied when searching and is not fixed at
    // construction.
    EXPECT_TRUE(re.exec(subject, 0, &limitHit));
    EXPECT_FALSE(limitHit);
}

TEST(EcmaRegex, SlowSearchOverALongTextStopsAtTheTimeLimit)
{
    // Each start position stays below the step limit, but there are many.
    const QString subject = (QString(22, 'a') + 'b').repeated(3000);
    const EcmaRegex re("x|(a|aa)+b$");
    const auto saved = EcmaRegex::searchTimeLimit();
    EcmaRegex::setSearchTimeLimit(std::chrono::milliseconds(5));
    bool limitHit = false;
    EXPECT_FALSE(re.exec(subject, 0, &limitHit));
    EXPECT_TRUE(limitHit);
    EcmaRegex::setSearchTimeLimit(saved);
    // A fast search over the same text is not affected.
    EXPECT_EQ(EcmaRegex("b$").exec(subject, 0, &limitHit)->start(), subject.size() - 1);
    EXPECT_FALSE(limitHit);
}

// In the first case a search starting at any of the b's runs on to the 19 a's, which can be
// grouped in 2^18 ways, and the final ! defeats each one. That cost comes back at the next start
// position.
TEST(EcmaRegex, OneCallNeverOutlastsTwiceTheTimeLimit)
{
    // Every start position stays below the step limit, yet each is slow; the
    // default limits must still end each call quickly.
    const QString slowEverywhere = QString(3000, 'b') + QString(19, 'a') + '!';
    const struct {
        const char *name;
        const char *pattern;
        QString subject;
    } cases[] = {
        {"slow at every start position", "[^a]*(a+)+$", slowEverywhere},
        {"many look-behinds of variable length", "(?:(?<=^b*)b)+c", QString(3000, 'b') + "!c"},
        {"slow positions after many fast ones", "[^a]*(a+)+$", QString(200000, 'a') + 'c' + slowEverywhere},
    };
    // The default limit is used as it stands, so the bounds below follow it if it changes.
    const auto limit = EcmaRegex::searchTimeLimit();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const EcmaRegex re(c.pattern);
        QElapsedTimer timer;
        timer.start();
        bool limitHit = false;
        EXPECT_FALSE(re.exec(c.subject, 0, &limitHit));
        EXPECT_TRUE(limitHit);
        EXPECT_LT(timer.elapsed(), 500);
        // A call may overrun its limit by as much again; the 50 ms on top is slack for the
        // machine.
        EXPECT_LE(timer.elapsed(), 2 * limit.count() + 50);
    }
}

// In the third case [] is an empty class and the ] after the bar is a literal. The look-behind
// therefore rejects the b at index 1, which follows a ], and the match is the b at index 3.
TEST(EcmaRegex, EmptyClassesKeepALookBehindOfFixedLength)
{
    // An empty class never matches, but it is one character long: the
    // alternation around it is of fixed length, as JavaScript sees it.
    const struct {
        const char *pattern;
        const char16_t *flags;
        QString subject;
        qsizetype start; // -1: no match
    } cases[] = {
        {"(?<=(?:[]|a))b", u"", "cab", 2},
        {"(?<=(?:[]|a))b", u"", "cb", -1},
        {"(?<!([]|]))b", u"", "]b b", 3},
        {"(?<=(?:[]|a))b", u"u", "ab", 1},
        {"(?<=(?:\\ud800|a))b", u"u", "ab", 1},
        {"(?<=x(?:[]|ab))c", u"", "xabc", 3},
        {"[]", u"", "abc", -1},
        {"[^]", u"", "abc", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::optional<EcmaRegex> re;
        // The optional lets the expression be built inside the assertion and still be there for
        // the search after it.
        ASSERT_NO_THROW(re.emplace(c.pattern, c.flags));
        const auto m = re->exec(c.subject);
        EXPECT_EQ(m ? m->start() : -1, c.start);
    }
}

TEST(EcmaRegex, SearchFindsMatchesFarIntoALongText)
{
    // Searches go through the text in windows of start positions; matches on
    // and around their edges are found like any other.
    const EcmaRegex plain("a+");
    // The first branch must look back across the line break to an x. The second can only match a b
    // at the very start of the text, so it never applies here.
    const EcmaRegex behind("(?<=x\\n?)a|(?<![\\s\\S])b");
    const EcmaRegex line("^a", u"m");
    for (qsizetype p : {1023, 1024, 1025, 1026, 2049, 2050, 2051, 5000}) {
        SCOPED_TRACE(p);
        // The p - 1 x's and the line break fill indexes 0 to p - 1, so the first a is at p. With p
        // = 1024, the break is at 1023 and the a's at 1024 and 1025.
        const QString text = QString(p - 1, 'x') + "\naa";
        EXPECT_EQ(plain.exec(text)->start(), p);
        EXPECT_EQ(plain.exec(text)->length(), 2);
        EXPECT_EQ(behind.exec(text)->start(), p);
        EXPECT_EQ(line.exec(text)->start(), p);
        EXPECT_EQ(plain.matchAll(text).size(), 1);
        // Only two a's exist, so this search has to cross all windows and still find nothing.
        EXPECT_FALSE(EcmaRegex("a{3}").test(text));
    }
}

TEST(EcmaRegex, RefusesWhatCannotBeMatchedWithAClearError)
{
    const struct {
        const char *pattern;
        const char16_t *flags;
        const char *reason;
    } cases[] = {
        {"(?<=(\\d+)px)\\1", u"", "back-reference to a group inside a look-behind"},
        {"(a)(?<=\\1+)b", u"", "back-reference inside a look-behind"},
        {"(?<=a(?=b+c)\\w*)d", u"", "look-ahead of variable length inside a look-behind"},
        {"a{70000}", u"", "repetition count above 65535"},
        {"a", u"v", "the flag \"v\""},
        {"\\p{NoSuchProperty}", u"u", "unknown property"},
        {"((((((((((((((((((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))))))))))))))))))))", u"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        // An empty reason marks a pattern that must compile: moderately nested groups are
        // accepted, unlike the 100,000 levels tried after the loop.
        if (!*c.reason) {
            EXPECT_NO_THROW(EcmaRegex(c.pattern, c.flags));
            continue;
        }
        try {
            EcmaRegex re(c.pattern, c.flags);
            ADD_FAILURE() << "compiled";
        } catch (const Error &e) {  // the project base
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.pattern), std::string::npos) << e.what();
        }
    }
    // Deep nesting from untrusted text is refused, not a stack overflow.
    EXPECT_THROW(EcmaRegex(QString(100000, '(') + QString(100000, ')')), RegexError);
    try {
        EcmaRegex("a)");
        ADD_FAILURE() << "compiled";
    } catch (const RegexError &e) {
        // The whole message is compared here, including the pattern between slashes.
        EXPECT_EQ(e.message(), "Invalid regular expression /a)/: unmatched ')'");
    }
}

TEST(EcmaRegex, MatchReportsGroupsByNumberAndName)
{
    const EcmaRegex re("(?<key>\\w+)=(?<value>\\w*)(;)?(x)?");
    // The match covers indexes 2 to 4: "a", "=" and ";". The value group matches empty text at 4,
    // before the semicolon, and the optional x takes no part.
    const auto m = re.exec("  a=;");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start(), 2);
    EXPECT_EQ(m->end(), 5);
    EXPECT_EQ(m->text(), "a=;");
    EXPECT_EQ(m->groupCount(), 4);
    EXPECT_EQ(m->captured(u"key"), "a");
    // An empty group is not a missing one.
    EXPECT_TRUE(m->hasCaptured(u"value"));
    EXPECT_FALSE(m->captured(u"value").isNull());
    EXPECT_TRUE(m->captured(u"value").isEmpty());
    EXPECT_EQ(m->capturedStart(u"value"), 4);
    // Group 4 exists but did not take part, so it reads as null text, position -1 and length 0. An
    // unknown name or number is likewise reported as not captured, without an error.
    EXPECT_FALSE(m->hasCaptured(4));
    EXPECT_TRUE(m->captured(4).isNull());
    EXPECT_EQ(m->capturedStart(4), -1);
    EXPECT_EQ(m->capturedEnd(4), -1);
    EXPECT_EQ(m->capturedLength(4), 0);
    EXPECT_FALSE(m->hasCaptured(u"nosuch"));
    EXPECT_FALSE(m->hasCaptured(9));
    EXPECT_EQ(m->capturedView(3), u";");
    EXPECT_EQ(re.captureCount(), 4);
    const QList<std::pair<QString, int>> names{{"key", 1}, {"value", 2}};
    EXPECT_EQ(re.namedGroups(), names);
}

TEST(EcmaRegex, MatchAtIsAnchoredButSeesTheWholeText)
{
    const EcmaRegex re("(?<=\\.)\\w+|^\\d");
    // The dot is at index 1, "bc" at 2 and 3, and the digit at 5.
    const QString text = "a.bc 1";
    EXPECT_FALSE(re.matchAt(text, 0));
    ASSERT_TRUE(re.matchAt(text, 2));
    EXPECT_EQ(re.matchAt(text, 2)->text(), "bc");
    // The c follows a b, not the dot, so the look-behind fails although the dot is in the text.
    EXPECT_FALSE(re.matchAt(text, 3));
    EXPECT_FALSE(re.matchAt(text, 5));  // not at a line start without the m flag
    EXPECT_EQ(EcmaRegex("^\\d", u"m").matchAt("a\n1", 2)->text(), "1");
    EXPECT_FALSE(re.search(text, 3));
    ASSERT_TRUE(re.search(text, 1));
    EXPECT_EQ(re.search(text, 1)->start(), 2);
    // The text has 6 characters, so a start of 7 lies past its end and gives no match.
    EXPECT_FALSE(re.exec(text, 7));
    // Variable-length look-behind looks before the position too.
    const EcmaRegex script("(?<=<script\\b[^>]*>)", u"i");
    const QString html = "<SCRIPT type=\"x\">code";
    // The > is at index 16, so the empty match is possible only at 17, once the tag is complete.
    EXPECT_TRUE(script.matchAt(html, 17));
    EXPECT_FALSE(script.matchAt(html, 16));
    EXPECT_EQ(script.search(html)->start(), 17);
}

TEST(EcmaRegex, ReplaceWithAFunctionAndEscapedText)
{
    const EcmaRegex re("\\d+", u"g");
    // Each match is replaced by the function's result: 1 becomes 2 and 22 becomes 44. Without the
    // g flag, as on the next line, only the first is replaced.
    EXPECT_EQ(re.replace("a1b22", [](const RegexMatch &m) { return QString::number(m.text().toInt() * 2); }), "a2b44");
    EXPECT_EQ(EcmaRegex("\\d+").replace("a1b22", "#"), "a#b22");

    const QString literal = "a.b*c+(d)[e]{f}|g^h$i\\j/k?";
    // With the u flag ECMAScript refuses a backslash before an ordinary character, so escape()
    // cannot simply put one before everything.
    for (const char16_t *flags : {u"", u"u", u"i"}) {
        const EcmaRegex escaped(EcmaRegex::escape(literal), flags);
        const auto m = escaped.exec("xx" + literal + "yy");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->start(), 2);
        EXPECT_EQ(m->length(), literal.size());
        EXPECT_FALSE(escaped.test("a-b*c"));
    }
}

TEST(EcmaRegex, CompiledOncePerPatternAndFlags)
{
    const EcmaRegex a("x+y", u"gi");
    // The flags come back in one fixed order, so "ig" and "gi" give equal expressions.
    const EcmaRegex b("x+y", u"ig");
    EXPECT_EQ(a.flags(), "gi");
    EXPECT_EQ(b.flags(), "gi");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == EcmaRegex("x+y", u"g"));
    EXPECT_TRUE(a.global() && a.ignoreCase() && !a.multiline() && !a.dotAll() && !a.unicode() && !a.sticky());
    EXPECT_EQ(a.source(), "x+y");
    // A default-made expression is the empty group, which matches zero characters at the start of
    // any text.
    const EcmaRegex empty;
    EXPECT_EQ(empty.source(), "(?:)");
    EXPECT_EQ(empty.exec("abc")->length(), 0);
}

TEST(EcmaRegex, ManyAlternativesLikeAHighlighterState)
{
    // A combined expression of several hundred wrapped alternatives, each
    // with groups and shifted back-references.
    QStringList parts;
    for (int i = 0; i < 300; ++i) {
        // Each round adds three groups: the k alternative at `base`, its quote at base + 1 and the
        // w alternative at base + 2. For i = 1 that is 4, 5 and 6, so the back-reference is \5.
        const int base = 1 + i * 3;
        parts << QStringLiteral("(k%1(['\"])\\%2)").arg(i).arg(base + 1);
        parts << QStringLiteral("(w%1)").arg(i);
    }
    const EcmaRegex re(parts.join('|'), u"m");
    EXPECT_EQ(re.captureCount(), 300 * 3);
    const auto m = re.exec("zz k299'' w17");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text(), "k299''");
    EXPECT_TRUE(m->hasCaptured(1 + 299 * 3));
    // The two quotes differ, so the back-reference fails and the search moves on to the w word.
    const auto w = re.exec("zz k299'\" w17");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->text(), "w1");  // the earlier alternative wins, as in ECMAScript
}

TEST(EcmaRegex, WorksOnNullAndEmptyText)
{
    const EcmaRegex re("^$|a");
    // A null string is searched like an empty one, where ^$ matches once at position 0.
    EXPECT_TRUE(re.test(QString()));
    EXPECT_TRUE(re.test(QString("")));
    EXPECT_EQ(re.matchAll(QString()).size(), 1);
    // As in JavaScript, splitting empty text gives one empty piece when the separator does not
    // match it, and no pieces when it does.
    EXPECT_TRUE(EcmaRegex(",").split(QString()).size() == 1);
    EXPECT_TRUE(EcmaRegex("").split(QString()).isEmpty());
}
