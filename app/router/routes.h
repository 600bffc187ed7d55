#pragma once

// The nine routes of the application, matched in order, and the rules that
// do not depend on a screen: the wide-window rule and the screen names.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace orvane::app {

enum class RouteId { login, intro, home, personal, inbox, bots, logs, archive, task, unknown };

struct RouteMatch {
    RouteId id = RouteId::unknown;
    QString location;      // path with its query, as navigated to
    QString path;          // decoded path
    QStringList segments;  // decoded path segments
    QString taskKey;       // routes 8 and 9
    std::optional<QString> commentId;
    bool replay = false;   // route 2: "replay" equals "1"
    QVariant extra;        // route 9 takes a text as the project identifier
};

// The route of a location ("/ABC-12?comment_id=7").  Fixed paths win over
// the parameter routes; a path of none of the nine shapes is `unknown`.
RouteMatch matchRoute(const QString &location, const QVariant &extra = {});

// The decoded path segments of a location (empty ones skipped) and one query
// value.
QStringList pathSegments(const QString &location);
std::optional<QString> queryValue(const QString &location, const QString &name);

// Wide: at least 1000 wide, or wider than high and at least 720 wide.
bool isWideSize(QSize size);
// Routes 6, 8 and 9 show the home shell's pane in a wide window.
bool routeUsesWidePane(RouteId id);

// The screen name: segments like "ABC-12" become "task", joined with "/".
QString analyticsScreenName(const QString &path);

// {login, intro, personal, inbox, bots, logs}.
const QStringList &fixedRouteSegments();

} // namespace orvane::app
