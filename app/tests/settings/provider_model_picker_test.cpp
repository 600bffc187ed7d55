// The provider and model chooser against a real providers file and the
// stand-in model service.

#include "app/widgets/provider_model_picker.h"

#include "agent/tests/agent_test_support.h"
#include "app_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <QCoroTimer>

namespace orvane::app::test {
namespace {

using agent::ModelProvider;
using orvane::test::ModelServiceProcess;

// The upper-cased id becomes the display name, so "oa" appears as "OA" and "a" as "A (a)" in the
// expected texts below. The key is the same for each provider, so tests vary only id, kind,
// address and cached models.
ModelProvider makeProvider(QString id, QString kind, QString baseUrl, QStringList models = {})
{
    ModelProvider provider;
    provider.id = id;
    provider.name = id.toUpper();
    provider.kind = std::move(kind);
    provider.baseURL = std::move(baseUrl);
    provider.apiKey = QStringLiteral("sk-test");
    provider.models = std::move(models);
    return provider;
}

// A null box gives an empty list, so a comparison fails with a readable difference instead of a
// crash.
QStringList entries(QComboBox *box)
{
    QStringList out;
    for (int i = 0; box && i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// The host widget is declared last and so destroyed first. It deletes the picker while the vector
// that the picker's callback appends to still exists.
struct Picker : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/providers.json");
    std::vector<ProviderModelChoice> choices;
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();

    // Overwrites the file path and the change callback of the given config, so a test sets
    // neither. The host owns the picker, and tests hold only a plain pointer.
    ProviderModelPicker *make(ProviderModelPickerConfig config)
    {
        config.providersPath = path;
        config.onChanged = [this](const ProviderModelChoice &choice) { choices.push_back(choice); };
        auto *picker = new ProviderModelPicker(std::move(config), host.get());
        host->show();
        return picker;
    }
    // Waits for the end of loading and for a first reported choice. Asserting this result is what
    // makes the later choices.back() calls valid, since back() on an empty vector is undefined.
    bool settle(ProviderModelPicker *picker)
    {
        return waitUntil([&] { return !picker->isLoading() && !choices.empty(); }, 10000);
    }
};

TEST_F(Picker, FetchesTheModelsOfTheChosenProviderAndCachesThemInTheFile)
{
    // The service answers in the order glm-5, glm-4, while the box and the file are expected to
    // hold glm-4, glm-5. This shows that the list is sorted on the way.
    ModelServiceProcess service(Json{{"models", Json::array({"glm-5", "glm-4"})}});
    const ModelProvider zai = makeProvider("zai", "openai-compatible", service.baseUrl() + "/v1");
    // The entry must already be in the file, because a fetched list is stored only for a provider
    // the file contains.
    agent::saveProvidersSyncTo(path, {zai});

    ProviderModelPicker *picker = make({{zai}, "codex", {}, "zai", "my-model", {}, {}, {}});
    ASSERT_TRUE(settle(picker));
    ASSERT_TRUE(picker->fetchedModels());
    EXPECT_EQ(picker->fetchedModels()->size(), 2);
    ASSERT_NE(picker->modelBox(), nullptr);
    // The initial model is not in the list: it stays chosen, marked.
    EXPECT_EQ(entries(picker->modelBox()),
              (QStringList{"my-model (?)", "glm-4", "glm-5", "Enter manually…"}));
    EXPECT_EQ(picker->modelBox()->currentText(), "my-model (?)");
    // The " (?)" mark belongs to the displayed text only; the reported choice carries the bare id
    // and counts as valid.
    EXPECT_EQ(choices.back(), (ProviderModelChoice{QStringLiteral("zai"), "my-model", true}));
    const std::vector<ModelProvider> stored = agent::loadProvidersSyncFrom(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].models, (QStringList{"glm-4", "glm-5"}));

    // "Enter manually…" keeps the text and shows the field.
    picker->modelBox()->activated(picker->modelBox()->count() - 1);
    // Emitting activated() by hand runs the picker's handler as a user's click would, but does not
    // move the box's own index. With four entries, count() - 1 is 3, the manual entry.
    ASSERT_TRUE(waitUntil([&] { return picker->modelField() != nullptr; }));
    EXPECT_EQ(picker->modelField()->text(), "my-model");
}

TEST_F(Picker, AProviderWithoutAddressIsNeverFetched)
{
    int fetches = 0;
    const ModelProvider local = makeProvider("local", "openai-compatible", "");
    ProviderModelPickerConfig config{{local}, "codex", {}, "local", "", {}, {}, {}};
    // A call would show twice: in the counter and as the model "x" in a box. The test expects
    // neither, so the field is there for typing.
    config.fetchModels = [&fetches](ModelProvider) -> QCoro::Task<QStringList> {
        ++fetches;
        co_return QStringList{"x"};
    };
    ProviderModelPicker *picker = make(config);
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(fetches, 0);
    ASSERT_NE(picker->modelField(), nullptr);
    EXPECT_FALSE(choices.back().valid); // a provider without a model
    // The text is trimmed before it is reported, so "  m1 " becomes "m1", and having a model turns
    // the same provider valid. The choice is read without a wait, so the report has to come within
    // the call.
    picker->setModelText("  m1 ");
    EXPECT_EQ(choices.back(), (ProviderModelChoice{QStringLiteral("local"), "m1", true}));
}

TEST_F(Picker, AConflictingProviderIsInvalidAndShowsNoModelField)
{
    // The empty address keeps fetching out of this test, so the note can only come from the
    // conflict between kind and runner.
    const ModelProvider openai = makeProvider("oa", "openai-compatible", "");
    ProviderModelPicker *picker = make({{openai}, "claude", {}, "oa", "gpt", {}, {}, {}});
    ASSERT_TRUE(settle(picker));
    EXPECT_FALSE(choices.back().valid);
    EXPECT_EQ(picker->modelField(), nullptr);
    EXPECT_EQ(picker->modelBox(), nullptr);
    ASSERT_NE(picker->noteLabel(), nullptr);
    // Only the start is compared. The name in it is the upper-cased display name, not the id "oa".
    EXPECT_TRUE(picker->noteLabel()->text().startsWith("Provider “OA” is incompatible with runner claude: "));
    // The same provider suits codex.
    picker->setRunner("codex", {});
    // This also shows that "gpt" outlived the conflict, since under codex a provider without a
    // model is invalid.
    EXPECT_TRUE(choices.back().valid);
}

TEST_F(Picker, ChoosingAnotherProviderEmptiesTheModel)
{
    const ModelProvider a = makeProvider("a", "openai-compatible", "");
    const ModelProvider b = makeProvider("b", "anthropic", "");
    ProviderModelPicker *picker = make({{a, b}, "opencode", {}, "a", "m", {}, {}, {}});
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(entries(picker->providerBox()), (QStringList{"No provider (default)", "A (a)", "B (b)"}));
    // Index 0 is the entry without a provider, so index 2 is "B (b)". The model "m" belonged to
    // "a" and is dropped, which leaves the choice invalid until a model is given.
    picker->providerBox()->activated(2);
    EXPECT_EQ(choices.back(), (ProviderModelChoice{QStringLiteral("b"), "", false}));
    picker->providerBox()->activated(0);
    // Without a provider an empty model is valid, because the runner then uses its own default.
    EXPECT_EQ(choices.back(), (ProviderModelChoice{std::nullopt, "", true}));
}

TEST_F(Picker, OpenCodeStartsWithItsDefaultModelOnlyWhenItOffersIt)
{
    ProviderModelPicker *picker = make({{}, "claude", {}, "", "", {}, {}, {}});
    ASSERT_TRUE(settle(picker));
    // The offered list lacks the default model, so nothing is preselected.
    picker->setRunner("opencode", {"other/model"});
    EXPECT_EQ(choices.back().model, "");
    // Leaving opencode makes the following call a change of runner again, not merely a new list
    // for the same runner.
    picker->setRunner("codex", {});
    picker->setRunner("opencode", {"other/model", QString::fromLatin1(kOpenCodeDefaultModel)});
    EXPECT_EQ(choices.back().model, kOpenCodeDefaultModel);
    ASSERT_NE(picker->modelBox(), nullptr);
    EXPECT_EQ(picker->modelBox()->itemText(0), "default (runner's own)");
    EXPECT_EQ(picker->modelBox()->currentText(), kOpenCodeDefaultModel);
}

TEST_F(Picker, AFailedFetchFallsBackToTheCachedList)
{
    // Nothing listens on port 9 of this computer.
    const ModelProvider down = makeProvider("down", "openai-compatible", "http://127.0.0.1:9/v1", {"cached-1"});
    ProviderModelPicker *picker = make({{down}, "codex", {}, "down", "", {}, {}, {}});
    ASSERT_TRUE(settle(picker));
    ASSERT_NE(picker->noteLabel(), nullptr);
    // The reason in the middle comes from the failed connection, so only the fixed start and end
    // are compared.
    EXPECT_TRUE(picker->noteLabel()->text().startsWith("Could not fetch models: "));
    EXPECT_TRUE(picker->noteLabel()->text().endsWith(". You can still type the model id manually."));
    ASSERT_NE(picker->modelBox(), nullptr);
    EXPECT_EQ(entries(picker->modelBox()), (QStringList{"cached-1", "Enter manually…"}));
    // With no initial model nothing is selected: a cached model is offered but not chosen on the
    // user's behalf.
    EXPECT_EQ(picker->modelBox()->currentIndex(), -1);
}

// A slow answer for the provider chosen first arrives after the second
// provider's: it neither replaces the list shown nor reaches the file.
TEST_F(Picker, OnlyTheFetchStartedLastCounts)
{
    // The addresses are never contacted, since fetchModels is replaced below, but they must not be
    // empty or no fetch would start.
    const ModelProvider slow = makeProvider("slow", "openai-compatible", "http://127.0.0.1:1/v1");
    const ModelProvider fast = makeProvider("fast", "openai-compatible", "http://127.0.0.1:2/v1");
    agent::saveProvidersSyncTo(path, {slow, fast});
    ProviderModelPickerConfig config{{slow, fast}, "codex", {}, "slow", "", {}, {}, {}};
    int finished = 0;
    // The provider is taken by value, so the coroutine frame keeps its own copy and the id can
    // still be read after the wait. The slow answer takes 300 ms and the fast one 10 ms, which
    // reverses the order in which they were requested.
    config.fetchModels = [](ModelProvider provider) -> QCoro::Task<QStringList> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(provider.id == "slow" ? 300 : 10);
        co_await timer;
        co_return QStringList{provider.id + "-model"};
    };
    ProviderModelPicker *picker = make(config);
    QObject::connect(picker, &ProviderModelPicker::fetchFinished, [&] { ++finished; });
    picker->pickProvider("fast");
    // Both fetches must end before anything is checked. After the first one, at about 10 ms, the
    // list would look right even if the late answer went on to replace it.
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }, 5000));
    ASSERT_TRUE(picker->fetchedModels());
    EXPECT_EQ(*picker->fetchedModels(), QStringList{"fast-model"});
    const std::vector<ModelProvider> stored = agent::loadProvidersSyncFrom(path);
    // The file keeps the saved order: index 0 is "slow", whose outdated answer left no models, and
    // index 1 is "fast".
    EXPECT_TRUE(stored[0].models.isEmpty());
    EXPECT_EQ(stored[1].models, QStringList{"fast-model"});
}

// The bot settings dialog shows a provider missing from the file as an
// entry of its own; the cached list never writes that entry into the file.
TEST_F(Picker, AProviderMissingFromTheFileIsNotWritten)
{
    ModelServiceProcess service(Json{{"models", Json::array({"m"})}});
    const ModelProvider kept = makeProvider("kept", "openai-compatible", "");
    agent::saveProvidersSyncTo(path, {kept});
    const ModelProvider gone = makeProvider("gone", "openai-compatible", service.baseUrl() + "/v1");
    ProviderModelPicker *picker = make({{kept, gone}, "codex", {}, "gone", "", {}, {}, {}});
    ASSERT_TRUE(settle(picker));
    // The fetched list is still shown for the absent provider; only the writing is skipped.
    EXPECT_EQ(picker->fetchedModels(), std::optional<QStringList>(QStringList{"m"}));
    const std::vector<ModelProvider> stored = agent::loadProvidersSyncFrom(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, "kept");
}

} // namespace
} // namespace orvane::app::test
