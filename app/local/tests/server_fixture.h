#pragma once

// LocalFixture with the stand-in server as a child process, one account on
// it whose token the application's token source gives, and a sync service
// of the test's own (quick backoff, no live socket, quiet logs).

#include "_shared/orvane.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "local_fixture.h"

#include <QCoroTimer>

namespace orvane::test {

class ServerFixture : public LocalFixture {
protected:
    std::unique_ptr<TrackerServerProcess> server;
    SyncService sync;
    QString token;

    void startServer(QStringList args = {})
    {
        server = std::make_unique<TrackerServerProcess>(std::move(args));
        qputenv("ORVANE_API_URL", server->baseUrl().toUtf8());
        token = toQString(server->createAccount("me@example.test", "Я")["token"].get<std::string>());
        installAuthTokenSource(std::make_shared<FixedTokenProvider>(token));
        SyncEngineOptions options;
        options.log = [](const QString &) {};
        options.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        };
        options.applySlice = 20;
        sync.setEngineOptions(options);
        sync.setConnectLiveSocket([] {});
        Orvane::setConsoleSink([](const QString &) {});
    }

    void TearDown() override
    {
        sync.stop();
        installAuthTokenSource(nullptr);
        Orvane::setConsoleSink({});
        qunsetenv("ORVANE_API_URL");
        LocalFixture::TearDown();
    }
};

} // namespace orvane::test
