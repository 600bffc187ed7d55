#pragma once

#include "app/services/app_services.h"

#include <QCoroTask>
#include <QString>

namespace orvane::app {

// Local mode over a replica the screenshot run made itself.
class DemoLocalMode final : public LocalMode {
public:
    QCoro::Task<void> init() override { co_return; }
    bool isOn() const override { return replica_ != nullptr; }
    Replica *replica() const override { return replica_; }
    LocalOrvane *client() const override { return client_; }
    bool isBootstrapping() const override { return false; }
    Replica *replica_ = nullptr;
    LocalOrvane *client_ = nullptr;
};

// The board screens over the demo account's data (light and dark, both
// languages) into `folder`; answers the number written (0 without a demo
// server).
QCoro::Task<int> writeBoardScreenshots(QString folder, AppServices services);

} // namespace orvane::app
