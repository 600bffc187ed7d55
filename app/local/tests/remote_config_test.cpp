// Remote configuration and the minimum-version test.

#include "app/local/remote_config.h"
#include "local_fixture.h"
#include "support/testing/run_task.h"

using namespace orvane;
using orvane::test::runTask;

namespace {

class RemoteConfigTest : public orvane::test::LocalFixture {};

// The one store is loaded again and again over different stored texts, so each load has to replace
// what the one before it left.
TEST_F(RemoteConfigTest, LoadsTheStoredCopy)
{
    RemoteConfigStore store;
    // The empty platform entry counts as absent, so the general "2.1.0" is used; the last step
    // below fills it with "3.0", which then wins.
    prefs->setString(RemoteConfigStore::kPreferenceKey,
                     R"({"min_supported_version_macos":"","min_supported_version":"2.1.0",)"
                     R"("force_push":{"id":"m1","body":"Text","title":5}})");
    runTask(store.load());
    EXPECT_EQ(store.minSupportedVersion(), "2.1.0");
    const auto message = store.forcePush();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, "m1");
    // A title of the wrong type, here the number 5, is dropped without costing the message its id
    // and body.
    EXPECT_FALSE(message->title);

    for (const char *stored : {"[1,2]", "not json", ""}) {
        prefs->setString(RemoteConfigStore::kPreferenceKey, stored);
        runTask(store.load());
        EXPECT_TRUE(store.config().empty()) << stored;
        EXPECT_FALSE(store.minSupportedVersion());
    }
    // An empty body is different: the whole message is refused.
    EXPECT_FALSE(RemoteForcePush::parse(parseJson(QByteArray(R"({"id":"m1","body":""})"))));
    prefs->setString(RemoteConfigStore::kPreferenceKey, R"({"min_supported_version_macos":"3.0","min_supported_version":"2.1.0"})");
    runTask(store.load());
    EXPECT_EQ(store.minSupportedVersion(), "3.0");
}

TEST_F(RemoteConfigTest, RefreshTakesEffectAtTheNextLoad)
{
    RemoteConfigStore store;
    runTask(store.refresh([]() -> QCoro::Task<Json> {
        Json config = Json::object();
        config["min_supported_version"] = "9.0";
        co_return config;
    }));
    EXPECT_FALSE(store.minSupportedVersion()) << "not this run";
    runTask(store.load());
    EXPECT_EQ(store.minSupportedVersion(), "9.0");
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception travels in the task and not out of the call itself.
    runTask(store.refresh([]() -> QCoro::Task<Json> {
        throw std::runtime_error("offline");
        co_return Json::object();
    }));
    runTask(store.load());
    EXPECT_EQ(store.minSupportedVersion(), "9.0") << "a failed refresh keeps the copy";
}

struct VersionCase {
    const char *installed;
    const char *minimum;
    bool below;
};

TEST(VersionBelowMinimum, PartsComparedAsNumbers)
{
    // 10 is above 9 as a number, though "1.10.0" sorts before "1.9.9" as text. Build numbers break
    // ties (31 < 32), a missing part equals zero, and "-beta" has no weight.
    const std::vector<VersionCase> cases = {
        {"1.10.0", "1.9.9", false}, {"1.9.9", "1.10.0", true},  {"1.4.2+31", "1.4.3", true},
        {"1.4.2+31", "1.4.2+32", true}, {"1.4", "1.4.0", false}, {"2.0.0-beta", "2.0.0", false},
        {"2.0.0", "2.0.0", false},  {" 1 . 2 ", "1.3", true},    {"x.y", "0.1", true},
    };
    for (const VersionCase &c : cases)
        EXPECT_EQ(versionBelowMinimum(c.installed, c.minimum), c.below) << c.installed << " vs " << c.minimum;
}

} // namespace
