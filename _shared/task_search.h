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
// A query of three or more characters first asks the replica's trigram index
// (kept by the replica beside its tables) for the rows that hold all its
// trigrams; when they are few, only those rows are read.  The result is
// exactly that of reading every row.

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
// The same for a query already trimmed and lower-cased, with or without the
// replica's search index (without it every row is read: the plain search
// the index must agree with).
std::vector<TaskSearchHit> searchTasksWith(Replica &replica, const QString &lowerQuery,
                                           const std::optional<QString> &projectId, bool useIndex);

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
