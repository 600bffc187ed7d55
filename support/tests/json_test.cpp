/*
 * Checks JSON parsing, dumping, typed field reads and depth limits, and the helper that runs
 * coroutines in tests. Larger checks are tables of a text and its expected outcome, walked by a
 * loop whose trace names the failing case. Two tests instead compare two readings of one text:
 * taken apart against whole, and parseJson against nlohmann's own parser. The second gets its
 * texts from a seeded random generator, and a helper that spells out the type of each part lets it
 * tell equal numbers of different kinds apart.
 */
#include "support/json.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QTimer>

#include <limits>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

using namespace orvane;

TEST(Json, KeepsKeyOrderAndExactIntegers)
{
    // "zeta" before "alpha" would come back swapped from a sorted map, and 9007199254740993 is
    // 2^53 + 1, which a double cannot hold, so both would show in the dump.
    const QByteArray text = R"({"zeta":1,"alpha":9007199254740993,"mid":[true,null,"é"]})";
    Json j = parseJson(text);
    EXPECT_EQ(dumpCompact(j), text);
    EXPECT_EQ(requireInt(j, "alpha"), 9007199254740993LL);
    EXPECT_EQ(dumpPretty(parseJson(QByteArray(R"({"a":[],"b":{}})"))),
              QByteArray("{\n  \"a\": [],\n  \"b\": {}\n}"));
}

TEST(Json, QStringRoundTripsThroughUtf8)
{
    Json j;
    j["name"] = QStringLiteral("Задача 🚀");
    EXPECT_EQ(requireString(parseJson(dumpCompact(j)), "name"), QStringLiteral("Задача 🚀"));
}

TEST(Json, ErrorsNameTheField)
{
    Json j = parseJson(QByteArray(R"({"n":"x","s":null})"));
    struct Case { std::function<void()> call; std::string needle; };
    std::vector<Case> cases = {
        {[&] { requireInt(j, "n"); }, "\"n\" must be an integer"},
        {[&] { requireString(j, "missing"); }, "missing field \"missing\""},
        {[&] { parseJson(QByteArray("{oops")); }, "invalid JSON"},
        {[&] { requireBool(Json::array(), "b"); }, "expected an object"},
    };
    // A call that returns normally reaches ADD_FAILURE, which records the failure and lets the
    // loop go on to the next case.
    for (const auto &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.needle;
        } catch (const JsonError &e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
        }
    }
    // A null field and an absent one both read as no value; only the require functions turn a
    // missing field into an error.
    EXPECT_EQ(optString(j, "s"), std::nullopt);
    EXPECT_EQ(optString(j, "absent"), std::nullopt);
}

static QCoro::Task<int> delayedAnswer()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    // The task suspends here, so 42 can only be delivered by an event loop that runs until the
    // timer fires.
    co_await timer;
    co_return 42;
}

TEST(RunTask, DrivesACoroutineOnTheEventLoop)
{
    EXPECT_EQ(test::runTask(delayedAnswer()), 42);
}

static QCoro::Task<int> failAfterAWait()
{
    // Suspending first means the exception is thrown while the event loop is resuming the task,
    // not while the task is being started.
    co_await delayedAnswer();
    throw JsonError("late failure");
}

static QCoro::Task<void> failAtOnce()
{
    throw JsonError("early failure");
    // Never reached, but its presence makes this function a coroutine. Without it the throw would
    // happen in the plain call, before runTask had a task whose exception it could carry.
    co_return;
}

TEST(RunTask, RethrowsWhatTheTaskThrows)
{
    EXPECT_THROW(test::runTask(failAfterAWait()), JsonError);
    EXPECT_THROW(test::runTask(failAtOnce()), JsonError);
}

namespace {

std::string nested(int depth, const std::string &inner = "1")
{
    // The inner text is wrapped in exactly `depth` arrays: nested(3) gives [[[1]]].
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

} // namespace

TEST(Json, NestingBeyondTheLimitIsRefusedWithoutRecursion)
{
    // The limit is inclusive: kJsonMaxDepth levels parse, and the first case below, with one more,
    // is refused.
    EXPECT_NO_THROW(parseJson(nested(kJsonMaxDepth)));
    EXPECT_EQ(dumpCompact(parseJson(nested(3))), QByteArray("[[[1]]]"));
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"one level too deep", nested(kJsonMaxDepth + 1)},
        {"80,000 arrays", nested(80000)},
        {"objects", [] {
             // Builds 100,000 nested objects, so the limit is checked for braces as well as for
             // brackets.
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "{\"a\":";
             return s + "1" + std::string(100000, '}');
         }()},
        {"deep and unterminated", std::string(500000, '[')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseJson(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const JsonError &e) {
            EXPECT_NE(std::string(e.what()).find("invalid JSON"), std::string::npos) << e.what();
        }
    }
}

TEST(Json, DeepValuesCanBeCutInsteadOfRefusingTheText)
{
    const std::string text = R"({"ops":[{"a":1},{"deep":)" + nested(80000) + R"(},{"b":[2]}]})";
    // Levels count from the root: the object is 1, "ops" 2, its element 3 and the outer array of
    // "deep" 4. The array inside that one would be level 5, so it is replaced by a discarded value
    // while its neighbours stay whole.
    const Json j = parseJsonCuttingDeep(text, 4);
    const Json &ops = j["ops"];
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_TRUE(jsonWithinDepth(ops[0], 4));
    EXPECT_FALSE(jsonWithinDepth(ops[1], kJsonMaxDepth)); // holds the cut mark
    EXPECT_TRUE(ops[1]["deep"][0].is_discarded());
    EXPECT_EQ(dumpCompact(ops[2]), QByteArray(R"({"b":[2]})"));
    EXPECT_THROW(requireInt(ops[1]["deep"], "0"), JsonError);
    // {"b":[2]} is an object holding an array, so it needs two levels; a bare scalar, checked
    // below, needs none.
    EXPECT_FALSE(jsonWithinDepth(ops[2], 1));
    EXPECT_TRUE(jsonWithinDepth(ops[2], 2));
    EXPECT_TRUE(jsonWithinDepth(Json(5), 0));
    EXPECT_THROW(parseJson(text), JsonError);
}

TEST(Json, RepeatedKeysTakeTheLaterValueInLargeObjectsToo)
{
    std::string text = "{";
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += R"("k3":"again","k70":"again"})";
    // The text has 102 members but 100 distinct keys, as k3 and k70 come twice.
    const Json j = parseJson(text);
    EXPECT_EQ(j.size(), 100u);
    EXPECT_EQ(j["k3"], "again");
    EXPECT_EQ(j["k70"], "again");
    EXPECT_EQ(j.begin().key(), "k0");
    // A repeated key keeps its first place and takes the last value, so "a" still comes before
    // "b".
    EXPECT_EQ(parseJson(std::string(R"({"a":1,"b":2,"a":3})")).dump(), R"({"a":3,"b":2})");
    // Many keys cost no more than linear work.
    std::string wide = "{";
    for (int i = 0; i < 200000; ++i) wide += "\"" + std::to_string(i) + "\":0,";
    // The last comma is overwritten by the closing brace, which leaves valid JSON.
    wide.back() = '}';
    EXPECT_EQ(parseJson(wide).size(), 200000u);
}

TEST(Json, IntegersAreRangeCheckedInTheirOwnType)
{
    // The edges differ by sign. As a double, 9.2233720368547758e18 is 2^63, one past the largest
    // qint64, and is refused; its negative is exactly the smallest qint64 and is accepted.
    // 9223372036854775808 fits an unsigned 64-bit integer but not a signed one, so a plain
    // conversion would wrap it to a negative number. A float counts as an integer only when it is
    // whole, so 4.0 reads as 4 and 4.5 is refused.
    const struct {
        const char *text;
        std::optional<qint64> value; // nullopt: refused
    } cases[] = {
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"-9.3e18", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"9.2233720368547758e18", std::nullopt},
        {"-9.2233720368547758e18", std::numeric_limits<qint64>::min()},
        {"4.0", 4},
        {"4.5", std::nullopt},
        {"\"7\"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Json j = parseJson(std::string(R"({"watermark":)") + c.text + "}");
        if (c.value) {
            EXPECT_EQ(requireInt(j, "watermark"), *c.value);
            EXPECT_EQ(optInt(j, "watermark"), *c.value);
        } else {
            try {
                requireInt(j, "watermark");
                ADD_FAILURE() << "read";
            } catch (const JsonError &e) {
                EXPECT_NE(std::string(e.what()).find("\"watermark\""), std::string::npos) << e.what();
            }
        }
    }
}

// A text taken apart by splitArrayMember reads as the whole text does: its
// rest with each element put back gives the whole parse, and a text that is
// not JSON either is not taken apart or has a piece that fails to parse.
TEST(Json, AnArrayMemberTakenApartReadsAsTheWholeText)
{
    // `split` says whether the text is taken apart, not whether it is valid. [tru,1] is split at
    // its comma with "tru" unread, and the error appears only when that piece is parsed.
    struct Case {
        const char *name;
        std::string text;
        bool split;
    } cases[] = {
        {"plain page", R"({"ops":[{"a":1},{"b":"x,]}"}],"watermark":5,"has_more":true})", true},
        {"spaces everywhere", " {\n \"w\" : [1, {\"k\": [2]}] ,\t\"ops\" :\r\n[ 1 , \"s\\\"]\" , null ,[[]] ] } ", true},
        {"empty array", R"({"ops":[],"watermark":0})", true},
        {"deep element", R"({"ops":[)" + std::string(70, '[') + std::string(70, ']') + R"(,3]})", true},
        {"key written with an escape", R"({"op\u0073":[1],"ops":[2]})", false},
        {"key twice", R"({"ops":[1],"ops":[2]})", false},
        {"not an array", R"({"ops":{"a":1}})", false},
        {"no such key", R"({"other":[1]})", false},
        {"not an object", R"([{"ops":[1]}])", false},
        {"missing comma", R"({"ops":[1 2]})", false},
        {"unterminated", R"({"ops":[1,2)", false},
        {"mismatched brackets", R"({"ops":[{]},1]})", false},
        {"element without a value", R"({"ops":[{"a":}]})", true},
        {"bad scalar", R"({"ops":[tru,1]})", true},
        {"garbage after", R"({"ops":[1]} x)", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<JsonArrayPieces> pieces = splitArrayMember(c.text, "ops");
        ASSERT_EQ(pieces.has_value(), c.split);
        if (!pieces) {
            continue;
        }
        // Stays empty when the text is refused, so the comparison below also demands that both
        // readings fail together.
        std::optional<Json> whole;
        try {
            whole = parseJsonCuttingDeep(c.text);
        } catch (const JsonError &) {
        }
        std::optional<Json> joined;
        try {
            Json rest = parseJsonCuttingDeep(pieces->rest);
            Json &ops = rest["ops"];
            // The rest must keep "ops" as an empty array in its old place; otherwise the refilled
            // members would dump in another order than the whole text's.
            EXPECT_TRUE(ops.is_array() && ops.empty());
            for (const std::string_view element : pieces->elements) {
                // An element already sits two levels down, inside the root object and the array,
                // so it gets two levels fewer than the whole text may have.
                ops.push_back(parseJsonCuttingDeep(element, kJsonMaxDepth - 2));
            }
            joined = std::move(rest);
        } catch (const JsonError &) {
        }
        ASSERT_EQ(joined.has_value(), whole.has_value());
        if (whole) {
            EXPECT_EQ(dumpCompact(*joined), dumpCompact(*whole)); // (a cut mark equals nothing)
            EXPECT_EQ(jsonWithinDepth(*joined, kJsonMaxDepth), jsonWithinDepth(*whole, kJsonMaxDepth));
        }
    }
}

namespace {

// A random text that is mostly JSON: values of every kind a few levels
// deep, strings of escapes, Cyrillic, emoji and broken UTF-8, numbers of
// every form and range, words that are almost literals, keys repeated, and
// spaces anywhere; now and then cut short or given a stray character.
struct TextMaker {
    // Its state advances with each draw, so a text depends on the seed and on the draws made
    // before it.
    std::mt19937 random;

    // Gives 0 to n - 1; n must be positive, since zero would divide by zero.
    int below(int n) { return int(random() % unsigned(n)); }

    template <std::size_t N>
    const char *pick(const char *const (&list)[N])
    {
        return list[below(int(N))];
    }

    std::string space() { return below(4) == 0 ? std::string(pick({" ", "\n", "\t ", "\r\n", "  "})) : ""; }

    std::string string()
    {
        // A doubled backslash puts a JSON escape in the text for the reader to decode, while a
        // single one puts the raw byte there. The empty piece adds nothing.
        static const char *const pieces[] = {"a", "key", "ё", "Задача", "😀", "\\n", "\\\"", "\\\\", "\\/", "\\t",
                                             "\\u0041", "\\ud83d\\ude00", "\\ud800", "\\x", "\t", "\x7f", "\xff",
                                             "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xe2\x82", " ", ""};
        std::string text = "\"";
        for (int i = below(5); i > 0; --i)
            text += pick(pieces);
        return text + "\"";
    }

    std::string value(int depth)
    {
        // The long numbers lie on both sides of the signed and unsigned 64-bit limits, where a
        // reader changes from integer to double. Others, such as 007 and +1, are not JSON at all.
        static const char *const scalars[] = {
            "0", "-0", "12", "-12", "007", "1.5", "-0.0", "1e3", "2E-2", "-", "123456789012345678",
            "-123456789012345678", "1234567890123456789", "18446744073709551615", "18446744073709551616",
            "-9223372036854775808", "-9223372036854775809", "true", "false", "null", "tru", "nul", "True", "+1"};
        // Kinds 0 and 1 are a string and a scalar, 2 and 3 an array and an object. Past depth 4
        // only the first two can be drawn, which is what ends the recursion.
        const int kind = depth > 4 ? below(2) : below(4);
        if (kind == 0)
            return string();
        if (kind == 1)
            return pick(scalars);
        std::string text = kind == 2 ? "[" : "{";
        const int count = below(5);
        for (int i = 0; i < count; ++i) {
            text += (i > 0 ? "," : "") + space();
            // A third of the keys are "a" or "b", so objects often repeat a key.
            if (kind == 3)
                text += (below(3) == 0 ? std::string(pick({"\"a\"", "\"b\""})) : string()) + space() + ":" + space();
            text += value(depth + 1) + space();
        }
        return text + (kind == 2 ? "]" : "}");
    }

    std::string text()
    {
        std::string made = space() + value(0) + space();
        // One text in six is cut at a random length, from nothing to its full size, possibly
        // inside a multi-byte character.
        if (below(6) == 0)
            made.resize(std::size_t(below(int(made.size()) + 1)));
        // The + 1 allows the stray character to land after the end as well as before any byte.
        if (below(6) == 0)
            made.insert(std::size_t(below(int(made.size()) + 1)), 1, pick({",", "}", "]", "\"", "x", "\\", " "})[0]);
        return made;
    }
};

// The value with the type of every part, numbers' kinds included.
std::string typed(const Json &value)
{
    // type_name() says "number" for every numeric kind, so unsigned ones get a "u", and floats
    // show by their dump. [1,-2] becomes "array:numberu:1;number:-2;".
    std::string out = std::string(value.type_name()) + (value.is_number_unsigned() ? "u" : "") + ":";
    if (value.is_structured()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            out += (value.is_object() ? it.key() + "=" : std::string()) + typed(it.value()) + ";";
        return out;
    }
    return out + value.dump();
}

} // namespace

// However a text is written, it reads as the library's own reader reads it:
// the same value with the same types, or a refusal where that reader refuses.
TEST(Json, EveryTextReadsAsTheLibrarysReaderReadsIt)
{
    // The fixed seed makes a failing text come up again on the next run of the same build.
    TextMaker maker{std::mt19937(7)};
    int read = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = maker.text();
        SCOPED_TRACE(text);
        std::optional<Json> expected;
        try {
            expected = Json::parse(text);
        } catch (const nlohmann::json::exception &) {
        }
        std::optional<Json> got;
        try {
            got = parseJson(text);
        } catch (const JsonError &) {
        }
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (got) {
            ++read;
            ASSERT_EQ(typed(*got), typed(*expected));
        }
    }
    // Without this floor the test could pass with both readers refusing nearly everything and
    // hardly a value compared.
    EXPECT_GT(read, 5000) << "most texts must be JSON";
}
