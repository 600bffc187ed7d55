#pragma once

// Links that leave the application: only http, https and mailto go to the
// system opener; any other scheme (file:, javascript:, custom handlers) is
// refused, since such links come from other users' comments and from the
// remote configuration.

#include "app/services/app_services.h"

#include <QUrl>

namespace orvane::app {

class AppScope;

bool isOpenableExternalUrl(const QUrl &url);

// Hands the URL to `opener` when it is openable; false (and nothing opened)
// otherwise.
bool openExternalUrl(UrlOpener *opener, const QUrl &url);

// The system's opener (QDesktopServices).
class SystemUrlOpener final : public UrlOpener {
public:
    void open(const QUrl &url) override;
};

// The product web site (a setting; ORVANE_WEBSITE_URL overrides it) and its
// download page.
QString productWebsiteUrl();
QUrl downloadPageUrl();

// The interactive update: this platform has no in-app updater, so the
// download page opens.
void openForceUpdateFlow(AppScope &scope);

} // namespace orvane::app
