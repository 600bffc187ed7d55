// The model providers section and its dialog against a real providers file
// and the stand-in model service: add from a template, check the key, save,
// edit, delete; the identifier rule.

#include "app/page/providers/providers_section.h"

#include "agent/tests/agent_test_support.h"
#include "app/widgets/dialogs.h"
#include "app_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace orvane::app::test {
namespace {

using agent::ModelProvider;
using orvane::test::ModelServiceProcess;

// The ids in "taken" are the ones already in use before the name is turned into an id. The label
// becomes part of the test's name, so it may hold only letters, digits and underscores.
struct IdCase {
    const char *label;
    const char *name;
    std::vector<const char *> taken;
    const char *expected;
};

// GoogleTest finds this function through the parameter's namespace and uses it in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const IdCase &c, std::ostream *os) { *os << c.label; }

class FreeId : public ::testing::TestWithParam<IdCase> {};

TEST_P(FreeId, FollowsTheRule)
{
    // Only the id is filled in, because a collision is judged by ids and not by display names.
    std::vector<ModelProvider> providers;
    for (const char *id : GetParam().taken) {
        ModelProvider p;
        p.id = QString::fromUtf8(id);
        providers.push_back(p);
    }
    EXPECT_EQ(freeProviderId(QString::fromUtf8(GetParam().name), providers), QString::fromUtf8(GetParam().expected));
}

// Letters are lowered and each run of other characters becomes one dash, with none left at the
// end: "Z.AI GLM (Codex)" gives "z-ai-glm-codex". Non-Latin letters are dropped too, and a name
// that leaves nothing becomes "provider". A taken id gets the first free number from 2 up, so with
// "groq" and "groq-2" in use the result is "groq-3". An overlong name is cut.
INSTANTIATE_TEST_SUITE_P(
    Names, FreeId,
    ::testing::Values(IdCase{"punctuation", "Z.AI GLM (Codex)", {}, "z-ai-glm-codex"},
                      IdCase{"cyrillic_dropped", "Ollama (локально)", {}, "ollama"},
                      IdCase{"no_latin", "Корпоративный шлюз", {}, "provider"},
                      IdCase{"second", "Groq", {"groq"}, "groq-2"},
                      IdCase{"third", "Groq", {"groq", "groq-2"}, "groq-3"},
                      IdCase{"long_name_stays_valid", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {}, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ProviderPresets, FifteenTemplatesEachSavable)
{
    // The size is asserted, not just expected, because the fixed indexes 0 and 7 below rely on it.
    ASSERT_EQ(providerPresets().size(), 15u);
    EXPECT_EQ(providerPresets()[0].displayName, "OpenRouter");
    EXPECT_EQ(providerPresets()[7].kind, "anthropic");
    for (const ProviderPreset &preset : providerPresets()) {
        const QUrl url(preset.baseURL);
        // Plain http is accepted only for a template that points to this computer.
        EXPECT_TRUE(url.scheme() == "https" || url.host() == "127.0.0.1") << preset.displayName.toStdString();
        EXPECT_FALSE(url.host().isEmpty());
        // Every template's address may carry a key.
        ModelProvider keyed;
        keyed.baseURL = preset.baseURL;
        keyed.apiKey = QStringLiteral("k");
        EXPECT_EQ(agent::providerKeyTransportProblem(keyed), std::nullopt) << preset.displayName.toStdString();
    }
}

// The window owns the section, which tests reach through a plain pointer. The list of bots is read
// when the section asks for it, so a test can fill it in after SetUp.
struct ProvidersDialog : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/providers.json");
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ProvidersSection *section = nullptr;
    QStringList usingBots;

    // No providers file exists at this point, so each test starts with an empty section unless it
    // writes the file and calls reload().
    void SetUp() override
    {
        window->resize(900, 800);
        ProvidersOptions options;
        options.providersPath = path;
        options.botsUsingProvider = [this](const QString &) { return usingBots; };
        section = new ProvidersSection(window.get(), options);
        section->setGeometry(0, 0, 600, 400);
        window->show();
    }
    // Returns the last open dialog, or null if none appears in time. A dialog that is already open
    // satisfies the wait at once, so an earlier one must be closed before the next is asked for.
    OrvaneAlertDialog *dialog()
    {
        OrvaneAlertDialog *found = nullptr;
        waitUntil([&] {
            const auto open = OrvaneAlertDialog::openDialogs(window.get());
            found = open.isEmpty() ? nullptr : open.back();
            return found != nullptr;
        });
        return found;
    }
    // Waits until the window has no open dialog left, so it also covers an alert above the
    // provider dialog.
    bool dialogClosed()
    {
        return waitUntil([&] { return OrvaneAlertDialog::openDialogs(window.get()).isEmpty(); }, 5000);
    }
    // The dialog's parts are handed over as plain widgets. The cast gives null for another type,
    // so it must only be used on the parts that are line edits.
    static QLineEdit *edit(QWidget *w) { return qobject_cast<QLineEdit *>(w); }
};

TEST_F(ProvidersDialog, AddsFromATemplateChecksTheKeyEditsAndDeletes)
{
    ASSERT_NE(section->emptyLine(), nullptr);
    EXPECT_EQ(section->emptyLine()->text(), "No providers yet — bots use the runner's default auth.");
    ModelServiceProcess service(Json{{"models", Json::array({"m-b", "m-a"})}, {"key", "sk-good"}});

    // Add: the Ollama template fills name, kind and address; the key stays.
    section->addButton()->click();
    OrvaneAlertDialog *d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->titleText(), "New provider");
    // These pointers lead into the dialog that is open now, so they are fetched anew for each
    // dialog.
    ProviderDialogParts parts = providerDialogParts(d);
    auto *presets = qobject_cast<QComboBox *>(parts.presetBox);
    ASSERT_NE(presets, nullptr);
    presets->activated(1);
    EXPECT_EQ(edit(parts.nameField)->text(), "Ollama (локально)");
    EXPECT_EQ(edit(parts.baseUrlField)->text(), "http://127.0.0.1:11434/v1");
    // Nothing listens at the template's address here: the check fails, in red.
    edit(parts.baseUrlField)->setText("http://127.0.0.1:9/v1");
    EXPECT_EQ(edit(parts.keyField)->echoMode(), QLineEdit::Password);
    parts.checkButton->click();
    // Both conditions are needed: an enabled button alone may mean that the check has not begun,
    // and a text alone that it is still running.
    ASSERT_TRUE(waitUntil([&] { return parts.checkButton->isEnabled() && !parts.checkStatus->text().isEmpty(); }));
    EXPECT_TRUE(parts.checkStatus->text().startsWith("сервер недоступен")) << parts.checkStatus->text().toStdString();
    // The stand-in answers with its list.
    edit(parts.baseUrlField)->setText(service.baseUrl() + "/v1");
    // The spaces are deliberate: the check has to succeed with them typed, and the file has to
    // hold the key without them.
    edit(parts.keyField)->setText(" sk-good ");
    parts.checkButton->click();
    // The status may still hold the text of the failed check, so the wait is for the new wording
    // and not for just any text.
    ASSERT_TRUE(waitUntil([&] { return parts.checkStatus->text().startsWith("Models"); }));
    EXPECT_EQ(parts.checkStatus->text(), "Models: 2 — the key works");
    // The eye shows the key and hides it again.
    parts.keyEye->trigger();
    EXPECT_EQ(edit(parts.keyField)->echoMode(), QLineEdit::Normal);
    parts.keyEye->trigger();
    EXPECT_EQ(edit(parts.keyField)->echoMode(), QLineEdit::Password);
    parts.saveButton->click();
    ASSERT_TRUE(dialogClosed());
    std::vector<ModelProvider> stored = agent::loadProvidersSyncFrom(path);
    ASSERT_EQ(stored.size(), 1u);
    // The id comes from the template's name by the rule tested above: "Ollama (локально)" loses
    // its Cyrillic part and the dash before it.
    EXPECT_EQ(stored[0].id, "ollama");
    EXPECT_EQ(stored[0].apiKey, "sk-good") << "written trimmed";
    // Saving also stores the list that the successful check brought, with no second request from
    // the test.
    EXPECT_EQ(stored[0].models, (QStringList{"m-a", "m-b"}));
    // The rows follow the file a little later than the dialog closes, so they are waited for.
    ASSERT_TRUE(waitUntil([&] { return section->rowTexts().size() == 1; }));
    EXPECT_TRUE(section->rowTexts()[0].contains("2 models cached")) << section->rowTexts()[0].toStdString();
    EXPECT_FALSE(section->rowTexts()[0].contains("sk-good")) << "the key is never shown in the list";

    // A second provider, without a template or a check: no models key.
    section->addButton()->click();
    d = dialog();
    parts = providerDialogParts(d);
    edit(parts.nameField)->setText("Ollama");
    edit(parts.baseUrlField)->setText("http://127.0.0.1:1/v1");
    parts.saveButton->click();
    ASSERT_TRUE(dialogClosed());
    stored = agent::loadProvidersSyncFrom(path);
    ASSERT_EQ(stored.size(), 2u);
    // The name "Ollama" gives "ollama", which the first provider holds, so the new entry gets the
    // next free number.
    EXPECT_EQ(stored[1].id, "ollama-2");
    EXPECT_TRUE(stored[1].models.isEmpty());
    // A provider that was never checked has no "models" key at all, which is different from an
    // empty list.
    EXPECT_FALSE(QString::fromUtf8(orvane::test::readFile(path)).contains("\"models\": []"));

    // Edit the first: renamed, the identifier stays, it moves to the end.
    section->editButtons()[0]->click();
    d = dialog();
    EXPECT_EQ(d->titleText(), "Edit provider");
    parts = providerDialogParts(d);
    // Templates are offered only for a new provider.
    EXPECT_EQ(parts.presetBox, nullptr);
    EXPECT_EQ(edit(parts.keyField)->text(), "sk-good");
    edit(parts.nameField)->setText("Local stand-in");
    parts.saveButton->click();
    ASSERT_TRUE(dialogClosed());
    stored = agent::loadProvidersSyncFrom(path);
    ASSERT_EQ(stored.size(), 2u);
    // The id does not follow the new name, because bots refer to a provider by it. The edited
    // entry is now at index 1, after "ollama-2", and the deletion below relies on that order.
    EXPECT_EQ(stored[1].id, "ollama");
    EXPECT_EQ(stored[1].name, "Local stand-in");
    EXPECT_EQ(stored[1].models, (QStringList{"m-a", "m-b"})) << "an edit without a check keeps the cached list";

    // Delete, naming the bots that use it; "No" keeps it.
    usingBots = {"local-abc", "local-def"};
    // The callback's result is used when the question is put, so setting the bots here is early
    // enough. Index 1 is the renamed provider.
    ASSERT_TRUE(waitUntil([&] { return section->deleteButtons().size() == 2; }));
    section->deleteButtons()[1]->click();
    d = dialog();
    auto *question = d->findChild<QLabel *>("deleteProviderQuestion");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(),
              "Delete provider Local stand-in?\n\nBots referencing it: local-abc, local-def. Their runs will fail "
              "with “provider not found” until you pick another provider for them.");
    // The first action is the refusal: the dialog closes and both entries stay in the file.
    d->actions()[0]->click();
    ASSERT_TRUE(dialogClosed());
    EXPECT_EQ(agent::loadProvidersSyncFrom(path).size(), 2u);
    section->deleteButtons()[1]->click();
    d = dialog();
    d->findChild<QPushButton *>("confirmDeleteProvider")->click();
    ASSERT_TRUE(waitUntil([&] { return section->rowTexts().size() == 1; }));
    stored = agent::loadProvidersSyncFrom(path);
    ASSERT_EQ(stored.size(), 1u);
    // The entry that was not picked is the one left, so the row's index and the file's order
    // agree.
    EXPECT_EQ(stored[0].id, "ollama-2");
}

TEST_F(ProvidersDialog, AnUnreadableFileLeavesTheSectionUsable)
{
    // A folder makes both reading and replacing the file fail, and unlike removed permissions it
    // does so for the root user as well.
    QDir().mkpath(path); // a folder where the file should be
    section->reload();
    ASSERT_NE(section->loadErrorLine(), nullptr);
    EXPECT_FALSE(section->loadErrorLine()->text().isEmpty());
    // The error line does not take the place of the empty line; both are present.
    ASSERT_NE(section->emptyLine(), nullptr);
    // "Add provider" still opens; its save fails with the alert and the
    // dialog can be left.
    section->addButton()->click();
    OrvaneAlertDialog *d = dialog();
    ProviderDialogParts parts = providerDialogParts(d);
    edit(parts.nameField)->setText("A");
    edit(parts.baseUrlField)->setText("https://a.example/v1");
    parts.saveButton->click();
    // The failed save puts an alert above the provider dialog, which makes two. The alert is last
    // in the list and is closed first; the provider dialog and its parts are still there for
    // Cancel.
    ASSERT_TRUE(waitUntil([&] { return OrvaneAlertDialog::openDialogs(window.get()).size() == 2; }));
    OrvaneAlertDialog::openDialogs(window.get()).last()->close();
    parts.cancelButton->click();
    ASSERT_TRUE(dialogClosed());
}

// A hand-edited identifier outside the allowed letters: that entry is named
// and left out, the others are listed and can still be deleted.
TEST_F(ProvidersDialog, AnEntryWithABadIdentifierIsNamedAndTheOthersStayUsable)
{
    // The space in "my provider" breaks the identifier rule. It stands between two good entries,
    // so the test also shows that reading goes on after a refused one.
    orvane::test::writeFile(path, R"({"providers":[
        {"id":"a","name":"Alpha","baseURL":"https://a.example/v1"},
        {"id":"my provider","name":"Hand","baseURL":"https://h.example/v1"},
        {"id":"b","name":"Beta","baseURL":"https://b.example/v1"}]})");
    section->reload();
    ASSERT_NE(section->loadErrorLine(), nullptr);
    EXPECT_TRUE(section->loadErrorLine()->text().contains(QStringLiteral("«my provider» пропущен")))
        << section->loadErrorLine()->text().toStdString();
    // The refused entry takes no row, so row 1 is "Beta" although it is third in the file.
    ASSERT_EQ(section->rowTexts().size(), 2);
    EXPECT_TRUE(section->rowTexts()[0].contains("Alpha"));
    EXPECT_TRUE(section->rowTexts()[1].contains("Beta"));
    // Deleting "Alpha" saves the list and keeps the refused entry as written.
    ASSERT_TRUE(waitUntil([&] { return section->deleteButtons().size() == 2; }));
    section->deleteButtons()[0]->click();
    dialog()->findChild<QPushButton *>("confirmDeleteProvider")->click();
    ASSERT_TRUE(waitUntil([&] { return section->rowTexts().size() == 1; }));
    EXPECT_TRUE(section->rowTexts()[0].contains("Beta"));
    // Reading the file again still finds one refused entry, so saving the shorter list did not
    // drop it.
    EXPECT_EQ(agent::readProvidersJson(orvane::test::readFile(path)).refused.size(), 1u);
}

// One refused pair of name and address, with the exact message expected in the dialog.
struct SaveCase {
    const char *label;
    const char *name;
    const char *url;
    const char *error;
};
void PrintTo(const SaveCase &c, std::ostream *os) { *os << c.label; }

// The base fixture already derives from the GoogleTest Test class, so only the parameter interface
// is added; TestWithParam would bring in a second Test base.
class ProvidersSaveRefusal : public ProvidersDialog, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(ProvidersSaveRefusal, KeepsTheDialogOpenAndWritesNothing)
{
    section->addButton()->click();
    OrvaneAlertDialog *d = dialog();
    ProviderDialogParts parts = providerDialogParts(d);
    edit(parts.nameField)->setText(QString::fromUtf8(GetParam().name));
    edit(parts.baseUrlField)->setText(QString::fromUtf8(GetParam().url));
    parts.saveButton->click();
    // isVisibleTo() asks whether the error would show inside the dialog, whatever the state of the
    // window around it.
    ASSERT_TRUE(waitUntil([&] { return parts.saveError->isVisibleTo(d); }));
    EXPECT_EQ(parts.saveError->text(), QString::fromUtf8(GetParam().error));
    EXPECT_FALSE(OrvaneAlertDialog::openDialogs(window.get()).isEmpty());
    // The file did not exist before, so its absence shows that the fields are checked before
    // anything is written.
    EXPECT_FALSE(QFile::exists(path));
    parts.cancelButton->click();
    ASSERT_TRUE(dialogClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ProvidersSaveRefusal,
    ::testing::Values(SaveCase{"blank_name", "  ", "https://a.example/v1", "Fill in the name and Base URL"},
                      SaveCase{"blank_url", "A", " ", "Fill in the name and Base URL"},
                      SaveCase{"ftp", "A", "ftp://a.example/v1", "Base URL must be an http(s) URL"},
                      SaveCase{"no_host", "A", "https:///v1", "Base URL must be an http(s) URL"},
                      SaveCase{"not_a_url", "A", "just words", "Base URL must be an http(s) URL"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace orvane::app::test
