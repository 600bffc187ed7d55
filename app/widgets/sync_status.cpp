/*
 * Connects the shared sync chip logic of the outer namespace to this application's texts and
 * themes. The language's strings and two formatting callbacks are packed into one structure, from
 * which the shared code composes the label; the chip's look is resolved into concrete colours
 * separately.
 */
#include "app/widgets/sync_status.h"

#include "app/l10n/app_localizations.h"
#include "app/utils/formatting.h"

namespace orvane::app {

orvane::SyncChipTexts syncChipTexts(const AppLocalizations &texts)
{
    orvane::SyncChipTexts chip;
    chip.offline = texts.syncOffline;
    chip.syncing = texts.syncSyncing;
    chip.syncedPrefix = texts.syncSyncedPrefix;
    chip.error = texts.syncError;
    const AppLocalizations *source = &texts;
    // The callback keeps the address of `texts`, so that object must outlive every use of the
    // returned structure.
    chip.pending = [source](qint64 count) { return source->syncChipPending(count); };
    chip.time = [](const QDateTime &moment) { return formatTime(moment); };
    return chip;
}

QString syncStatusText(const AppLocalizations &texts, const std::optional<orvane::SyncState> &state)
{
    return orvane::syncStatusText(syncChipTexts(texts), state);
}

QString syncStatusText(const QWidget *context, const std::optional<orvane::SyncState> &state)
{
    return syncStatusText(tr(context), state);
}

SyncChipColors syncChipColors(const OrvaneThemeColors &colors, orvane::SyncChipLook look)
{
    const orvane::SyncChipStyle style = orvane::syncChipStyle(look);
    SyncChipColors result;
    result.text = style.text == orvane::SyncChipStyle::TextRole::error ? colors.errorText : colors.textSecondary;
    // The red of the palette the error shades come from (its primary shade).
    QColor background = style.background == orvane::SyncChipStyle::BackgroundRole::red
                            ? QColor::fromRgba(0xFFF44336)
                            : colors.textStrong;
    // The opacity multiplies the alpha the colour already has: at opacity 0.5 an opaque colour
    // ends at 0.5 and one of alpha 0.8 at 0.4.
    background.setAlphaF(float(background.alphaF() * style.backgroundOpacity));
    result.background = background;
    return result;
}

} // namespace orvane::app
