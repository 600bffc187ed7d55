#pragma once

// A device of an end-to-end test: its own replica file and a sync engine
// talking HTTP to a tracker server; `sync()` pushes and pulls until idle.

#include "_shared/replica/replica.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "_shared/tests/sync_test_support.h"
#include "_shared/token_provider.h"
#include "support/testing/run_task.h"

#include <memory>

namespace orvane::test {

struct SyncedDevice {
    std::unique_ptr<Replica> replica;
    std::unique_ptr<HttpSyncTransport> transport;
    std::unique_ptr<SyncEngine> engine;
    FakeTime time;

    SyncedDevice(const QString &path, const QString &deviceId, const QString &baseUrl)
    {
        using namespace std::chrono_literals;
        replica = Replica::open(path, deviceId);
        transport = std::make_unique<HttpSyncTransport>(nullptr, baseUrl,
                                                        std::make_shared<FixedTokenProvider>(QStringLiteral("tok")),
                                                        HttpSyncTransport::ConnectionIdGetter{}, 5s);
        SyncEngineOptions options;
        options.delay = time.delay();
        options.log = [](const QString &) {};
        engine = std::make_unique<SyncEngine>([]() -> QCoro::Task<void> { co_return; }, *replica, *transport, options);
        runTask(engine->bootstrap());
    }

    // A sweep that the device's own writes started may still be running:
    // it ends before the engine goes, so that nothing it awaits is left
    // suspended once the test's event loop no longer runs.
    ~SyncedDevice()
    {
        if (engine) {
            engine->stop();
            runTask(engine->idle());
        }
    }
    SyncedDevice(const SyncedDevice &) = delete;
    SyncedDevice &operator=(const SyncedDevice &) = delete;

    void sync()
    {
        replica->deliverPendingChanges();
        engine->poke();
        runTask(engine->idle());
        replica->deliverPendingChanges();
    }
};

} // namespace orvane::test
