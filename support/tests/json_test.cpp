#include "support/json.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvane;

TEST(Json, KeepsKeyOrderAndExactIntegers)
{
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
    for (const auto &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.needle;
        } catch (const JsonError &e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(optString(j, "s"), std::nullopt);
    EXPECT_EQ(optString(j, "absent"), std::nullopt);
}

static QCoro::Task<int> delayedAnswer()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    co_await timer;
    co_return 42;
}

TEST(RunTask, DrivesACoroutineOnTheEventLoop)
{
    EXPECT_EQ(test::runTask(delayedAnswer()), 42);
}

static QCoro::Task<int> failAfterAWait()
{
    co_await delayedAnswer();
    throw JsonError("late failure");
}

static QCoro::Task<void> failAtOnce()
{
    throw JsonError("early failure");
    co_return;
}

TEST(RunTask, RethrowsWhatTheTaskThrows)
{
    EXPECT_THROW(test::runTask(failAfterAWait()), JsonError);
    EXPECT_THROW(test::runTask(failAtOnce()), JsonError);
}
