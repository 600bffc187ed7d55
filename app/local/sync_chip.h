#pragma once

// What the sync status chip shows, as data: its label for a sync state (or
// none before the first state) and its look.  The texts come from the
// caller's localisation; the widget maps the look's colour roles to the
// theme.
//
//   none                          offline
//   authError                     sync error
//   backingOff, pending >= 1      the pending text ("3 waiting for network")
//   backingOff, pending 0         sync error
//   syncing                       syncing…
//   idle, pending >= 1            the pending text
//   idle, nothing pending, synced "synced " + HH:mm (local time)
//   idle, nothing pending, never  syncing…
//
// The error look: authError, backingOff, or idle with an error left.

#include "_shared/sync/sync_state.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {

struct SyncChipTexts {
    QString offline;
    QString syncing;
    QString syncedPrefix;
    QString error;
    std::function<QString(qint64 pending)> pending;
    // "HH:mm" of a moment in local time by default.
    std::function<QString(const QDateTime &)> time;
};

QString syncStatusText(const SyncChipTexts &texts, const std::optional<SyncState> &state);

enum class SyncChipLook { normal, error };
SyncChipLook syncChipLook(const std::optional<SyncState> &state);

// The look's colours by role: error text on red at 12% opacity, or the
// secondary text colour on the strong text colour at 6%; text of size 11.
struct SyncChipStyle {
    enum class TextRole { secondary, error };
    enum class BackgroundRole { strongText, red };
    TextRole text = TextRole::secondary;
    BackgroundRole background = BackgroundRole::strongText;
    double backgroundOpacity = 0.06;
    int fontSize = 11;
};
SyncChipStyle syncChipStyle(SyncChipLook look);

} // namespace orvane
