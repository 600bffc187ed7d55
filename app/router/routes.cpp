/*
 * Turns a location into a RouteMatch by the number of its decoded path segments: none is home, one
 * is a fixed word or else a task key, two ending in "archive" are an archive, and the rest is
 * unknown. Keys are taken as they stand, so a match does not prove that the key parses.
 */
#include "app/router/routes.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace orvane::app {

QStringList pathSegments(const QString &location)
{
    const QUrl url(location, QUrl::TolerantMode);
    // Decoding comes before splitting, so "%2F" inside a segment also separates; a trailing slash
    // adds nothing.
    return url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

std::optional<QString> queryValue(const QString &location, const QString &name)
{
    const QUrlQuery query(QUrl(location, QUrl::TolerantMode));
    // A missing item gives none, but "?comment_id=" gives an empty text.
    if (!query.hasQueryItem(name))
        return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

const QStringList &fixedRouteSegments()
{
    static const QStringList segments = [] {
        QStringList list;
        for (const char *path : {"/login", "/intro", "/personal", "/inbox", "/bots", "/logs"})
            list << QString::fromLatin1(path).mid(1);
        return list;
    }();
    return segments;
}

RouteMatch matchRoute(const QString &location, const QVariant &extra)
{
    RouteMatch m;
    m.location = location;
    m.extra = extra;
    m.path = QUrl(location, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    m.segments = pathSegments(location);
    m.commentId = queryValue(location, QStringLiteral("comment_id"));
    const QStringList &s = m.segments;
    if (s.isEmpty()) {
        m.id = RouteId::home;
        return m;
    }
    if (s.size() == 1) {
        static const std::pair<const char *, RouteId> fixed[] = {
            {"login", RouteId::login}, {"intro", RouteId::intro}, {"personal", RouteId::personal},
            {"inbox", RouteId::inbox}, {"bots", RouteId::bots},   {"logs", RouteId::logs},
        };
        for (const auto &[name, id] : fixed) {
            if (s[0] == QLatin1String(name)) {
                m.id = id;
                m.replay = id == RouteId::intro && queryValue(location, QStringLiteral("replay")) == QStringLiteral("1");
                return m;
            }
        }
        // The comparison above is case-sensitive, so "/Login" ends here with the key "Login".
        m.id = RouteId::task;
        m.taskKey = s[0];
        return m;
    }
    // Fixed words are not checked here: "/inbox/archive" is the archive of "inbox".
    if (s.size() == 2 && s[1] == QLatin1String("archive")) {
        m.id = RouteId::archive;
        m.taskKey = s[0];
        return m;
    }
    m.id = RouteId::unknown;
    return m;
}

bool isWideSize(QSize size)
{
    // 800x600 is wide, 800x900 is not, and 1000x1400 is wide by its width alone.
    return size.width() >= 1000 || (size.width() > size.height() && size.width() >= 720);
}

bool routeUsesWidePane(RouteId id)
{
    return id == RouteId::bots || id == RouteId::archive || id == RouteId::task;
}

QString analyticsScreenName(const QString &path)
{
    static const QRegularExpression taskSegment(QStringLiteral("^[A-Za-z]+-[0-9]+$"));
    // Only the path is used, so "/ABC-12/archive?comment_id=7" becomes "/task/archive".
    QStringList segments = QUrl(path, QUrl::TolerantMode).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString &segment : segments) {
        if (taskSegment.match(segment).hasMatch())
            segment = QStringLiteral("task");
    }
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

} // namespace orvane::app
