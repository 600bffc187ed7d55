#pragma once

// The sync status chip's label in the texts of a language, and its look in
// the colours of a theme (the chip widget itself comes with the screens that
// show it).

#include "app/local/sync_chip.h"
#include "app/theme/theme.h"

#include <QColor>

#include <optional>

class QWidget;

namespace orvane::app {

class AppLocalizations;

orvane::SyncChipTexts syncChipTexts(const AppLocalizations &texts);
QString syncStatusText(const AppLocalizations &texts, const std::optional<orvane::SyncState> &state);
// The same with the localisation of the widget's scope.
QString syncStatusText(const QWidget *context, const std::optional<orvane::SyncState> &state);

struct SyncChipColors {
    QColor text;
    QColor background;
};
SyncChipColors syncChipColors(const OrvaneThemeColors &colors, orvane::SyncChipLook look);

} // namespace orvane::app
