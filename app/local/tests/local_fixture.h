#pragma once

// A product folder in a temporary directory (through XDG_DATA_HOME) and an
// in-memory preferences store, for tests of the background services.

#include "app/local/local_mode.h"
#include "app/local/mode_platform_io.h"
#include "app/local/preferences.h"
#include "app/local/product_paths.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

class LocalFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        installPreferences(prefs);
        mode_io::setPlatformDeviceIdSource([] { return std::optional<QString>(QStringLiteral("dev-test")); });
        mode_io::setClock({});
    }
    void TearDown() override
    {
        LocalMode::close();
        mode_io::setPlatformDeviceIdSource({});
        mode_io::setClock({});
        installPreferences(nullptr);
    }
};

} // namespace orvane::test
