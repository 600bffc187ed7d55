// The theme store, comment drafts, the analytics hook and the sync chip's
// label and look.

#include "app/local/small_stores.h"
#include "app/local/sync_chip.h"
#include "local_fixture.h"
#include "support/testing/run_task.h"

#include <QTimeZone>

using namespace orvane;
using orvane::test::runTask;

namespace {

// A preferences store whose writes fail.
class FailingPreferences : public Preferences {
public:
    // Reads work from the map until failReads is set, while both writing methods throw from the
    // start. A test can thus break saving alone, or saving and loading together.
    std::optional<QVariant> value(const QString &key) const override
    {
        if (failReads)
            throw std::runtime_error("keychain locked");
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<QVariant>(it->second);
    }
    void setValue(const QString &, const QVariant &) override { throw std::runtime_error("disk full"); }
    void remove(const QString &) override { throw std::runtime_error("disk full"); }
    std::map<QString, QVariant> values;
    bool failReads = false;
};

class SmallStores : public orvane::test::LocalFixture {
protected:
    // The order matters: a test may have left a FailingPreferences installed, and the theme load
    // has to read the fixture's own store once the key is gone. ThemeStore is a single instance
    // that outlives each test, so a mode left here would leak into the next one.
    void TearDown() override
    {
        installPreferences(prefs);
        prefs->remove("app.themeMode");
        runTask(ThemeStore::instance().load()); // back to system for the next test
        orvane::test::LocalFixture::TearDown();
    }
};

} // namespace

TEST_F(SmallStores, TheStoredThemeNameMustMatchExactly)
{
    // Only the exact lower-case names count. "Dark" differs in case alone and still falls back to
    // system, as do an unknown name and an empty one.
    const std::vector<std::pair<const char *, ThemeModeChoice>> cases = {
        {"dark", ThemeModeChoice::dark},     {"light", ThemeModeChoice::light}, {"system", ThemeModeChoice::system},
        {"Dark", ThemeModeChoice::system},   {"night", ThemeModeChoice::system}, {"", ThemeModeChoice::system},
    };
    for (const auto &[stored, expected] : cases) {
        prefs->setString("app.themeMode", QString::fromLatin1(stored));
        runTask(ThemeStore::instance().load());
        EXPECT_EQ(ThemeStore::instance().mode(), expected) << stored;
    }
    prefs->remove("app.themeMode");
    runTask(ThemeStore::instance().load());
    EXPECT_EQ(ThemeStore::instance().mode(), ThemeModeChoice::system);
}

TEST_F(SmallStores, SettingTheThemeTellsListenersAtOnceAndStoresTheName)
{
    std::vector<ThemeModeChoice> heard;
    // The lambda holds a reference to the local vector while the sender lives on after the test,
    // so the connection has to be cut by hand at the end.
    auto connection = QObject::connect(&ThemeStore::instance(), &ThemeStore::modeChanged,
                                       [&](ThemeModeChoice mode) { heard.push_back(mode); });
    ThemeStore::instance().set(ThemeModeChoice::dark);
    EXPECT_EQ(prefs->getString("app.themeMode"), "dark");
    ThemeStore::instance().set(ThemeModeChoice::dark);
    EXPECT_EQ(heard.size(), 1u) << "no change, no notice";

    // A failing store: the listeners hear of it all the same.
    auto failing = std::make_shared<FailingPreferences>();
    // From here the write inside set() throws "disk full". The exception must stop there, with the
    // mode changed and the listeners told as if the save had worked.
    installPreferences(failing);
    EXPECT_NO_THROW(ThemeStore::instance().set(ThemeModeChoice::light));
    EXPECT_EQ(heard.back(), ThemeModeChoice::light);
    EXPECT_EQ(ThemeStore::instance().mode(), ThemeModeChoice::light);
    // The mode is light at this point, so ending on system shows that a failed read resets the
    // choice and doesn't keep the last one.
    failing->failReads = true;
    EXPECT_NO_THROW(runTask(ThemeStore::instance().load()));
    EXPECT_EQ(ThemeStore::instance().mode(), ThemeModeChoice::system);
    QObject::disconnect(connection);
}

TEST_F(SmallStores, DraftsKeepTheirBlanksAndBlankDraftsRemoveTheKey)
{
    EXPECT_EQ(runTask(CommentDraftStore::load("t1")), std::nullopt);
    runTask(CommentDraftStore::save("t1", " hi "));
    EXPECT_EQ(prefs->getString("comment.draft.t1"), " hi ");
    EXPECT_EQ(runTask(CommentDraftStore::load("t1")), " hi ");
    // Spaces, a line break and a tab are blank as a whole, so the key is removed. The blanks
    // around " hi " were kept, so trimming serves only to decide whether there is anything to
    // store.
    runTask(CommentDraftStore::save("t1", "  \n\t"));
    EXPECT_FALSE(prefs->value("comment.draft.t1"));
    EXPECT_EQ(runTask(CommentDraftStore::load("t1")), std::nullopt);

    auto failing = std::make_shared<FailingPreferences>();
    // Both directions fail now. The save swallows its error, and the load answers as it does when
    // no draft exists, so callers need no error path for drafts.
    failing->failReads = true;
    installPreferences(failing);
    EXPECT_NO_THROW(runTask(CommentDraftStore::save("t2", "text")));
    EXPECT_EQ(runTask(CommentDraftStore::load("t2")), std::nullopt);
}

TEST_F(SmallStores, TheAnalyticsHookSendsOnlyWhenReady)
{
    QStringList events;
    setAnalyticsSink([&](const QString &name, const Json &) { events << name; });
    orvaneEvent("sign_in");
    EXPECT_TRUE(events.isEmpty());
    // Readiness opens the way for later events only: "sign_in", raised before it, is dropped and
    // not queued, so the final list holds "comment_sent" alone.
    setAnalyticsReady(true);
    orvaneEvent("comment_sent");
    setAnalyticsReady(false);
    // The sink refers to the local list, so it is taken out before that list goes out of scope.
    setAnalyticsSink({});
    EXPECT_EQ(events, QStringList{"comment_sent"});
}

// ----------------------------------------------------------- the sync chip

namespace {

// Fixed texts keep the expected labels independent of the language of the application. The pending
// text is a function, because the count stands inside the sentence.
SyncChipTexts englishTexts()
{
    SyncChipTexts texts;
    texts.offline = "offline";
    texts.syncing = QStringLiteral("syncing…");
    texts.syncedPrefix = "synced ";
    texts.error = "sync error";
    texts.pending = [](qint64 n) { return QString::number(n) + " waiting for network"; };
    return texts;
}

SyncState state(SyncPhase phase, qint64 pending = 0, std::optional<QDateTime> at = std::nullopt,
                std::optional<QString> error = std::nullopt)
{
    SyncState s;
    s.phase = phase;
    s.pending = pending;
    s.lastSyncAt = at;
    s.error = error;
    return s;
}

struct ChipCase {
    const char *label;
    std::optional<SyncState> state;
    const char *text;
    SyncChipLook look;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label of a failing
// case; without it the raw bytes of the struct would be shown.
[[maybe_unused]] void PrintTo(const ChipCase &c, std::ostream *out)
{
    *out << c.label;
}

class SyncChip : public ::testing::TestWithParam<ChipCase> {};

// No time zone is given, so this is local time and the label reads 14:05 on a machine in any zone.
// The 31 seconds don't appear in the label.
const QDateTime kAt(QDate(2026, 3, 2), QTime(14, 5, 31));

} // namespace

TEST_P(SyncChip, LabelAndLook)
{
    EXPECT_EQ(syncStatusText(englishTexts(), GetParam().state), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(syncChipLook(GetParam().state), GetParam().look);
}

// The rows fix which fact wins. An auth error hides its 4 pending operations, and syncing hides
// its 7. Backing off with 3 pending shows the count but keeps the error look. When idle, a pending
// operation comes before the time of the last sync, and an error after a good sync changes the
// look and leaves "synced 14:05" as it is. The labels become the test names, so each must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    States, SyncChip,
    ::testing::Values(
        ChipCase{"no_state_yet", std::nullopt, "offline", SyncChipLook::normal},
        ChipCase{"auth_error", state(SyncPhase::authError, 4), "sync error", SyncChipLook::error},
        ChipCase{"backoff_with_pending", state(SyncPhase::backingOff, 3), "3 waiting for network", SyncChipLook::error},
        ChipCase{"backoff_nothing_pending", state(SyncPhase::backingOff, 0), "sync error", SyncChipLook::error},
        ChipCase{"syncing", state(SyncPhase::syncing, 7, kAt), "syncing…", SyncChipLook::normal},
        ChipCase{"idle_with_pending", state(SyncPhase::idle, 1, kAt), "1 waiting for network", SyncChipLook::normal},
        ChipCase{"idle_synced", state(SyncPhase::idle, 0, kAt), "synced 14:05", SyncChipLook::normal},
        ChipCase{"idle_synced_with_error", state(SyncPhase::idle, 0, kAt, QStringLiteral("Батч отклонён")),
                 "synced 14:05", SyncChipLook::error},
        ChipCase{"idle_never_synced", state(SyncPhase::idle, 0), "syncing…", SyncChipLook::normal}),
    [](const auto &info) { return std::string(info.param.label); });

// The style names roles, not colours. The error background is twice as opaque as the normal one,
// 0.12 against 0.06.
TEST(SyncChipStyle, ColoursByRole)
{
    const SyncChipStyle error = syncChipStyle(SyncChipLook::error);
    EXPECT_EQ(error.text, SyncChipStyle::TextRole::error);
    EXPECT_EQ(error.background, SyncChipStyle::BackgroundRole::red);
    EXPECT_DOUBLE_EQ(error.backgroundOpacity, 0.12);
    const SyncChipStyle normal = syncChipStyle(SyncChipLook::normal);
    EXPECT_EQ(normal.text, SyncChipStyle::TextRole::secondary);
    EXPECT_EQ(normal.background, SyncChipStyle::BackgroundRole::strongText);
    EXPECT_DOUBLE_EQ(normal.backgroundOpacity, 0.06);
    EXPECT_EQ(normal.fontSize, 11);
}
