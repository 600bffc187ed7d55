/*
 * Checks a URL's scheme and target before an opener gets it; the update flow sends the download
 * page through the same check.
 */
#include "app/utils/external_links.h"

#include "app/app_scope.h"

#include <QDesktopServices>

namespace orvane::app {

bool isOpenableExternalUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mailto URL keeps its address in the path and has no host, so the host test below would
    // refuse it.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openExternalUrl(UrlOpener *opener, const QUrl &url)
{
    if (!opener || !isOpenableExternalUrl(url))
        return false;
    opener->open(url);
    return true;
}

void SystemUrlOpener::open(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

QString productWebsiteUrl()
{
    const QByteArray env = qgetenv("ORVANE_WEBSITE_URL");
    return env.isEmpty() ? QStringLiteral("https://orvane.app") : QString::fromUtf8(env);
}

QUrl downloadPageUrl()
{
    QUrl url(productWebsiteUrl());
    // Replaces a fragment that the overriding address may already carry.
    url.setFragment(QStringLiteral("download"));
    return url;
}

void openForceUpdateFlow(AppScope &scope)
{
    openExternalUrl(scope.services().urlOpener, downloadPageUrl());
}

} // namespace orvane::app
