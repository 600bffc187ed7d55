// Sign-out while the sync engine waits for the server, against the stand-in
// server: sign-out stops the sync and closes local mode in one turn, so the
// replica is freed while a push or a pull is still on its way.  The replica
// is allocated on guard pages: if the engine's sweep resumes into it after
// that, the program stops with "USE AFTER FREE".

#include "_shared/replica/replica.h"
#include "_shared/tests/sync_test_support.h"
#include "app/local/tests/server_fixture.h"
#include "guard_pages.h"

#include <gtest/gtest.h>

namespace orvane::test {
namespace {

struct InFlight {
    const char *name;
    const char *endpoint; // the request held by the server at sign-out
};
void PrintTo(const InFlight &c, std::ostream *os) { *os << c.name; }

class SignOutDuringSync : public ServerFixture, public ::testing::WithParamInterface<InFlight> {
protected:
    qint64 held() { return server->stats()["held"].get<qint64>(); }

    // Another device's comments on the server, for a pull to bring.
    void othersWrote(int count)
    {
        std::string ops;
        for (int i = 0; i < count; ++i) {
            const Op op = remoteComment(QStringLiteral("other-%1").arg(i), "text", 1800000000000 + i);
            ops += (i ? "," : "") + dumpCompact(op.toLogJson()).toStdString();
        }
        const auto [status, body] = server->send("POST", "/api/sync-push", QByteArray::fromStdString("{\"ops\":[" + ops + "]}"),
                                                 {{"Authorization", "Bearer " + token.toUtf8()}});
        ASSERT_EQ(status, 200) << body.toStdString();
    }
};

TEST_P(SignOutDuringSync, TheSweepInFlightNeverTouchesTheFreedReplica)
{
    startServer();
    guardAllocationsOfSize(sizeof(Replica));
    ASSERT_TRUE(runTask(sync.bootstrapNewDevice("me@example.test")));
    guardAllocationsOfSize(0);
    ASSERT_TRUE(isGuarded(LocalMode::replica())) << "the check would see nothing";
    SyncEngine *engine = sync.engine();
    ASSERT_TRUE(engine);
    runTask(engine->idle());

    const std::string endpoint = GetParam().endpoint;
    server->queueFaults(Json{{endpoint, Json::array({"hold"})}});
    if (endpoint == "push") {
        writeComment(*LocalMode::replica(), "mine", "written just before signing out");
    } else {
        othersWrote(30);
        sync.poke();
    }
    ASSERT_TRUE(waitUntil([&] { return held() == 1; }, 5000)) << "the request never reached the server";
    const qint64 ended = engine->sweepsEnded();

    // Sign-out: the sync stops and local mode closes in the same turn.
    sync.stop();
    runTask(LocalMode::deactivate());
    ASSERT_EQ(LocalMode::replica(), nullptr);

    // The server answers; the stopped engine (kept until its transport is
    // surely done) takes the answer and ends its sweep.
    server->release();
    ASSERT_TRUE(waitUntil([&] { return engine->sweepsEnded() > ended; }, 5000)) << "the sweep never ended";
    EXPECT_EQ(held(), 0);
}

INSTANTIATE_TEST_SUITE_P(Requests, SignOutDuringSync,
                         ::testing::Values(InFlight{"APush", "push"}, InFlight{"APull", "pull"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace orvane::test
