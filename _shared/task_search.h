#pragma once

// The replica's task search: plain substring search of a lower-cased query in
// the lower-cased titles, descriptions and comment texts of the numbered live
// tasks.  Title hits come first, then description hits, then comment hits
// (one per task, only for tasks without a hit of their own), each group most
// recently written first; at most 50 hits.
//
// The replica narrows the rows with a pattern built from the query (LIKE with
// an escape character for ASCII queries, GLOB with case classes otherwise)
// that matches every text that could contain the query; the exact
// containment test then runs on those rows.  User text never acts as a
// wildcard and is always bound.
//
// The replica's trigram index (kept by the replica beside its tables) can
// give the rows that hold all the trigrams of a query (or, for a query of
// one or two characters, its characters); when they are few, only those
// rows are read.  The search first reads the newest rows as the plain search
// does, and asks the index only when that finds nothing soon: a common text
// costs what the plain search does, a rare one what the index does.  The
// result is exactly that of reading every row.

#include <QString>

#include <optional>
#include <vector>

namespace orvane {

class Replica;

inline constexpr int kTaskSearchLimit = 50;

struct TaskSearchHit {
    QString projectKey;
    qint64 projectOrder = 0;
    QString title;
    QString matched; // the title, the description or the comment's text
    std::optional<QString> commentId;

    // "/" + key + "-" + number, with "?comment_id=" + id for a comment hit.
    QString link() const;

    bool operator==(const TaskSearchHit &) const = default;
};

std::vector<TaskSearchHit> searchTasks(Replica &replica, const QString &query,
                                       const std::optional<QString> &projectId = std::nullopt);
// How a search reads the rows: every row (the plain search the others must
// agree with); through the index whenever its count of matches says it
// narrows them; or as searchTasks does, the newest rows first and the index
// only when they hold no match.
enum class SearchRows { Plain, Indexed, NewestFirst };
// The same for a query already trimmed and lower-cased.
std::vector<TaskSearchHit> searchTasksWith(Replica &replica, const QString &lowerQuery,
                                           const std::optional<QString> &projectId, SearchRows how);

// The full-text query of the search index for a lower-cased query (quoted
// trigrams joined by AND), or nothing when the index cannot narrow it
// (fewer than three characters, or a NUL).
std::optional<QString> searchIndexQueryOf(const QString &lowerQuery);
// The query of the index of short queries for a lower-cased query of one or
// two characters (the character between marks, or the pair with the mark
// between them), or none.
std::optional<QString> shortSearchQueryOf(const QString &lowerQuery);

// The narrowing patterns of a lower-cased query: a LIKE pattern (escape
// character "\") when the query is plain ASCII, else a GLOB pattern; each
// matches (at least) every text whose lower-cased form contains the query.
struct SearchPattern {
    bool glob = false;
    QString pattern;
};
SearchPattern searchPatternOf(const QString &lowerQuery);

} // namespace orvane
