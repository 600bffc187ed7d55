// The server's base URL and the fixed token provider.

#include "_shared/base_url.h"
#include "_shared/token_provider.h"
#include "support/testing/run_task.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(SyncBaseUrlTest, TheEnvironmentOverridesTheBuiltInAddressAtEachCall)
{
    const QByteArray saved = qgetenv("ORVANE_API_URL");
    qunsetenv("ORVANE_API_URL");
    EXPECT_EQ(orvaneBaseUrl(), builtInBaseUrl());
    qputenv("ORVANE_API_URL", "http://127.0.0.1:9");
    EXPECT_EQ(orvaneBaseUrl(), "http://127.0.0.1:9");
    qunsetenv("ORVANE_API_URL");
    EXPECT_EQ(orvaneBaseUrl(), builtInBaseUrl());
    // Set to the empty text: the empty address, which every client refuses
    // with a message naming the variable, not the hosted one.
    qputenv("ORVANE_API_URL", "");
    EXPECT_EQ(orvaneBaseUrl(), QString());
    const std::optional<QString> problem = baseUrlProblem(orvaneBaseUrl());
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains("ORVANE_API_URL") && problem->contains(QStringLiteral("пуст"))) << problem->toStdString();
    qunsetenv("ORVANE_API_URL");
    if (!saved.isNull())
        qputenv("ORVANE_API_URL", saved);
}

TEST(SyncBaseUrlTest, AFixedTokenProviderGivesItsTokenEveryTime)
{
    FixedTokenProvider tokens(QStringLiteral("abc"));
    for (int i = 0; i < 3; ++i) // a value moved out by the first call would be lost
        EXPECT_EQ(test::runTask(tokens.getToken()), "abc");
    tokens.setToken(std::nullopt);
    EXPECT_EQ(test::runTask(tokens.getToken()), std::nullopt);
}
