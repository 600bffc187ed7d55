/*
 * Turns a sync state, or its absence, into the chip's label, look and style, keeping no state of
 * its own. Label and look are worked out separately from the same state, and the style follows
 * from the look alone.
 */
#include "app/local/sync_chip.h"

namespace orvane {

QString syncStatusText(const SyncChipTexts &texts, const std::optional<SyncState> &state)
{
    if (!state)
        return texts.offline;
    // An empty std::function throws when called, so without a caller's text the bare number is
    // shown.
    const auto pendingText = [&] {
        return texts.pending ? texts.pending(state->pending) : QString::number(state->pending);
    };
    switch (state->phase) {
    case SyncPhase::authError:
        return texts.error;
    case SyncPhase::backingOff:
        return state->pending >= 1 ? pendingText() : texts.error;
    case SyncPhase::syncing:
        return texts.syncing;
    case SyncPhase::idle:
        break;
    }
    if (state->pending >= 1)
        return pendingText();
    if (!state->lastSyncAt)
        return texts.syncing;
    const QString time = texts.time ? texts.time(*state->lastSyncAt)
                                    : state->lastSyncAt->toLocalTime().toString(QStringLiteral("HH:mm"));
    return texts.syncedPrefix + time;
}

SyncChipLook syncChipLook(const std::optional<SyncState> &state)
{
    if (!state)
        return SyncChipLook::normal;
    // The label does not settle the look: an idle state with 2 pending and an error left reads as
    // the pending text but gets the error look.
    const bool trouble = state->phase == SyncPhase::authError || state->phase == SyncPhase::backingOff ||
                         (state->phase == SyncPhase::idle && state->error);
    return trouble ? SyncChipLook::error : SyncChipLook::normal;
}

SyncChipStyle syncChipStyle(SyncChipLook look)
{
    SyncChipStyle style;
    if (look == SyncChipLook::error) {
        style.text = SyncChipStyle::TextRole::error;
        style.background = SyncChipStyle::BackgroundRole::red;
        style.backgroundOpacity = 0.12;
    }
    return style;
}

} // namespace orvane
