// The sync chip's label in both languages and its colours in both themes.

#include "app/l10n/app_localizations.h"
#include "app/widgets/sync_status.h"

#include <gtest/gtest.h>

namespace orvane::app {
namespace {

// Sets only the phase and the count, so the label checks below differ by the count alone.
orvane::SyncState pendingState(qint64 pending)
{
    orvane::SyncState state;
    state.phase = orvane::SyncPhase::backingOff;
    state.pending = pending;
    return state;
}

TEST(SyncStatus, LabelsInEnglishAndRussian)
{
    const AppLocalizations &en = lookupAppLocalizations(QStringLiteral("en"));
    const AppLocalizations &ru = lookupAppLocalizations(QStringLiteral("ru"));
    // No state at all reads as offline, whatever the language.
    EXPECT_EQ(syncStatusText(en, std::nullopt), QStringLiteral("offline"));
    EXPECT_EQ(syncStatusText(ru, std::nullopt), QStringLiteral("без сети"));
    EXPECT_EQ(syncStatusText(en, pendingState(3)), QStringLiteral("3 waiting for network"));
    // The Russian verb follows the number: 1 and 21 take the singular form, 2 and 5 the plural
    // one.
    EXPECT_EQ(syncStatusText(ru, pendingState(1)), QStringLiteral("1 ждёт сети"));
    EXPECT_EQ(syncStatusText(ru, pendingState(2)), QStringLiteral("2 ждут сети"));
    EXPECT_EQ(syncStatusText(ru, pendingState(5)), QStringLiteral("5 ждут сети"));
    EXPECT_EQ(syncStatusText(ru, pendingState(21)), QStringLiteral("21 ждёт сети"));
    // Backing off with nothing pending is shown as a sync error, not as a count of 0.
    EXPECT_EQ(syncStatusText(ru, pendingState(0)), QStringLiteral("ошибка синка"));

    orvane::SyncState synced;
    synced.lastSyncAt = QDateTime(QDate(2026, 3, 2), QTime(14, 5));
    EXPECT_EQ(syncStatusText(en, synced), QStringLiteral("synced 14:05"));
    EXPECT_EQ(syncStatusText(ru, synced), QStringLiteral("синхронизировано 14:05"));
    // With the time of the last sync gone, the same state reads as a sync still running.
    synced.lastSyncAt.reset();
    EXPECT_EQ(syncStatusText(ru, synced), QStringLiteral("синхронизация…"));
}

TEST(SyncStatus, ColoursOfBothLooks)
{
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const OrvaneThemeColors colors = OrvaneThemeColors::forTheme(orvaneTheme(brightness));
        const SyncChipColors error = syncChipColors(colors, orvane::SyncChipLook::error);
        EXPECT_EQ(error.text, colors.errorText);
        // rgb() leaves the alpha out, so the hue is compared here and the opacity by itself on the
        // next line, with a tolerance for rounding.
        EXPECT_EQ(error.background.rgb(), QColor::fromRgba(0xFFF44336).rgb());
        EXPECT_NEAR(error.background.alphaF(), 0.12, 0.01);
        const SyncChipColors normal = syncChipColors(colors, orvane::SyncChipLook::normal);
        EXPECT_EQ(normal.text, colors.textSecondary);
        EXPECT_EQ(normal.background.rgb(), colors.textStrong.rgb());
        // The opacity is a share of the text colour's own: a strong text at alpha 0.5 would give a
        // background at 0.03.
        EXPECT_NEAR(normal.background.alphaF(), colors.textStrong.alphaF() * 0.06, 0.01);
    }
}

} // namespace
} // namespace orvane::app
