#include "_shared/task_search.h"

#include "_shared/local_read_sql.h"
#include "_shared/replica/replica.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <string>

namespace orvane {

using reads::StatementScope;

QString TaskSearchHit::link() const
{
    QString link = QLatin1Char('/') + projectKey + QLatin1Char('-') + QString::number(projectOrder);
    if (commentId) {
        link += QStringLiteral("?comment_id=") + *commentId;
    }
    return link;
}

namespace {

// For every character that a lower-cased text may hold, the characters of
// the original text that lower-case to it; and the characters that only
// appear as the tail of a longer lower-case form ("İ" becomes "i̇").
struct LowerSources {
    QHash<char16_t, QString> sources;
    QSet<char16_t> expansionTails;

    LowerSources()
    {
        for (char32_t u = 0; u <= 0xFFFF; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF) {
                continue;
            }
            const QChar c{char16_t(u)};
            const QString lower = QString(c).toLower();
            if (lower.isEmpty()) {
                continue;
            }
            QString &list = sources[lower[0].unicode()];
            if (!list.contains(c)) {
                list.append(c);
            }
            for (qsizetype i = 1; i < lower.size(); ++i) {
                expansionTails.insert(lower[i].unicode());
            }
        }
    }

    static const LowerSources &instance()
    {
        static const LowerSources table;
        return table;
    }
};

constexpr qsizetype kMaxNarrowedQuery = 2000;

bool isPlainAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

QString likePattern(const QString &q)
{
    const LowerSources &table = LowerSources::instance();
    QString pattern = QStringLiteral("%");
    for (QChar c : q) {
        const char16_t u = c.unicode();
        if (table.expansionTails.contains(u)) {
            pattern += QLatin1Char('%');
            continue;
        }
        // LIKE folds ASCII letters itself; a letter that some other character
        // also lower-cases to (the Kelvin sign to "k") matches any character.
        bool onlyAscii = true;
        for (QChar s : table.sources.value(u)) {
            onlyAscii = onlyAscii && s.unicode() < 0x80;
        }
        if (!onlyAscii) {
            pattern += QLatin1Char('_');
        } else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\')) {
            pattern += QLatin1Char('\\') + QString(c);
        } else {
            pattern += c;
        }
    }
    pattern += QLatin1Char('%');
    return pattern;
}

QString globPattern(const QString &q)
{
    const LowerSources &table = LowerSources::instance();
    QString pattern = QStringLiteral("*");
    for (qsizetype i = 0; i < q.size(); ++i) {
        const QChar c = q[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < q.size() && q[i + 1].isLowSurrogate()) {
            pattern += QLatin1Char('?');
            ++i;
            continue;
        }
        if (c.isSurrogate() || u == 0) {
            pattern += QLatin1Char('?');
            continue;
        }
        if (table.expansionTails.contains(u)) {
            pattern += QLatin1Char('*');
            continue;
        }
        QString set = table.sources.value(u);
        if (!set.contains(c)) {
            set.prepend(c);
        }
        if (set.size() == 1) {
            if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[')) {
                pattern += QLatin1Char('[') + QString(c) + QLatin1Char(']');
            } else {
                pattern += c;
            }
            continue;
        }
        if (set.contains(QLatin1Char(']')) || set.contains(QLatin1Char('^')) || set.contains(QLatin1Char('-'))) {
            pattern += QLatin1Char('?');
            continue;
        }
        pattern += QLatin1Char('[') + set + QLatin1Char(']');
    }
    pattern += QLatin1Char('*');
    return pattern;
}

} // namespace

SearchPattern searchPatternOf(const QString &lowerQuery)
{
    if (lowerQuery.size() > kMaxNarrowedQuery) {
        return {false, QStringLiteral("%")};
    }
    if (isPlainAscii(lowerQuery)) {
        return {false, likePattern(lowerQuery)};
    }
    return {true, globPattern(lowerQuery)};
}

namespace {

// The characters of a query (a surrogate pair is one; half of one stands
// alone), or none for a query with a NUL: the indexes hold trigrams of them.
std::optional<QList<QString>> codePointsOf(const QString &lowerQuery)
{
    QList<QString> points;
    for (qsizetype i = 0; i < lowerQuery.size(); ++i) {
        const QChar c = lowerQuery[i];
        if (c.unicode() == 0) {
            return std::nullopt;
        }
        if (c.isHighSurrogate() && i + 1 < lowerQuery.size() && lowerQuery[i + 1].isLowSurrogate()) {
            points.append(lowerQuery.mid(i, 2));
            ++i;
        } else {
            points.append(QString(c));
        }
    }
    return points;
}

} // namespace

std::optional<QString> searchIndexQueryOf(const QString &lowerQuery)
{
    const std::optional<QList<QString>> found = codePointsOf(lowerQuery);
    if (!found) {
        return std::nullopt;
    }
    const QList<QString> &points = *found;
    // Trigrams of whole characters: half of a surrogate pair in the query
    // may stand beside its other half in a text, where the index holds the
    // pair as one character.
    std::vector<qsizetype> starts;
    for (qsizetype i = 0; i + 2 < points.size(); ++i) {
        bool whole = true;
        for (qsizetype k = i; k < i + 3; ++k) {
            whole = whole && !(points[k].size() == 1 && points[k][0].isSurrogate());
        }
        if (whole) {
            starts.push_back(i);
        }
    }
    if (starts.empty()) {
        return std::nullopt;
    }
    // Every trigram of a text that contains the query is in the index; a
    // dozen of them, spread over the query, narrow the rows enough.
    constexpr qsizetype kMaxTrigrams = 12;
    const qsizetype count = qsizetype(starts.size());
    QStringList terms;
    for (qsizetype k = 0; k < std::min(count, kMaxTrigrams); ++k) {
        const qsizetype at = starts[std::size_t(count <= kMaxTrigrams ? k : k * (count - 1) / (kMaxTrigrams - 1))];
        QString trigram = points[at] + points[at + 1] + points[at + 2];
        trigram.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const QString term = QLatin1Char('"') + trigram + QLatin1Char('"');
        if (!terms.contains(term)) {
            terms.append(term);
        }
    }
    return terms.join(QStringLiteral(" AND "));
}

std::optional<QString> shortSearchQueryOf(const QString &lowerQuery)
{
    // One or two whole characters; a NUL or half of a surrogate pair is left
    // to the plain search.
    const std::optional<QList<QString>> found = codePointsOf(lowerQuery);
    if (!found || found->isEmpty() || found->size() > 2) {
        return std::nullopt;
    }
    const QList<QString> &points = *found;
    for (const QString &point : points) {
        if (point.size() == 1 && point[0].isSurrogate()) {
            return std::nullopt;
        }
    }
    const QString mark(Replica::kShortSearchMark);
    QString trigram = points.size() == 1 ? mark + points[0] + mark : points[0] + mark + points[1];
    trigram.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + trigram + QLatin1Char('"');
}

namespace {

// Rows of the index that the query may match, up to a bound: a rare text
// has few, and the search then reads only those rows; a common one reaches
// the bound, and the search reads the rows newest first until it has its
// hits, which come early.
constexpr int kIndexedCandidates = 1000;

bool fewCandidates(Replica &replica, const char *fts, const QString &match)
{
    const std::string sql = std::string("SELECT count(*) FROM (SELECT rowid FROM ") + fts + " WHERE " + fts
                            + " MATCH ?1 LIMIT " + std::to_string(kIndexedCandidates) + ")";
    StatementScope s(replica.db().cached(sql));
    s->bind(1, match);
    s->step();
    return s->int64(0) < kIndexedCandidates;
}

// The plain scan of the newest rows, before the index is asked: a text
// found among the newest rows costs the scan alone, as without the index (a
// question to the index costs about what such a scan does), and a scan that
// has read for a few dozen microseconds (about ten rows) without finding a
// row gives up, for the index.  It can give up only before its first row,
// so nothing is read twice; the hits are the same either way.
class ScanFirst {
public:
    enum class Step { Row, Done, GaveUp };

    // Inactive (plain steps) without the index, or inside a transaction,
    // which an interrupted statement must not touch.
    ScanFirst(Database &db, bool active) : m_db(db.handle())
    {
        if (active && !db.inTransaction()) {
            m_active = true;
            m_clock.start();
            sqlite3_progress_handler(m_db, kStepsPerCall, &onProgress, this);
        }
    }
    ~ScanFirst() { stop(); }
    ScanFirst(const ScanFirst &) = delete;
    ScanFirst &operator=(const ScanFirst &) = delete;

    Step step(Statement &s)
    {
        if (!m_active) {
            return s.step() ? Step::Row : Step::Done;
        }
        const int rc = sqlite3_step(s.handle());
        const bool gaveUp = m_gaveUp;
        stop();
        if (rc == SQLITE_ROW) {
            return Step::Row;
        }
        if (rc == SQLITE_DONE) {
            return Step::Done;
        }
        sqlite3_reset(s.handle());
        if (rc == SQLITE_INTERRUPT && gaveUp) {
            return Step::GaveUp;
        }
        // Another failure: the statement runs again (no row came yet) and
        // reports it as every statement does.
        return s.step() ? Step::Row : Step::Done;
    }

private:
    static constexpr int kStepsPerCall = 16;
    static constexpr qint64 kPatienceNs = 30'000;

    static int onProgress(void *self)
    {
        auto *scan = static_cast<ScanFirst *>(self);
        scan->m_gaveUp = scan->m_clock.nsecsElapsed() >= kPatienceNs;
        return scan->m_gaveUp ? 1 : 0;
    }
    void stop()
    {
        if (m_active) {
            sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
            m_active = false;
        }
    }

    sqlite3 *m_db;
    bool m_active = false;
    bool m_gaveUp = false;
    QElapsedTimer m_clock;
};

} // namespace

std::vector<TaskSearchHit> searchTasks(Replica &replica, const QString &query, const std::optional<QString> &projectId)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) {
        return {};
    }
    return searchTasksWith(replica, q, projectId, SearchRows::NewestFirst);
}

std::vector<TaskSearchHit> searchTasksWith(Replica &replica, const QString &q, const std::optional<QString> &projectId,
                                           SearchRows how)
{
    // The index is caught up first; while many rows still wait (just after
    // a rebuild), the rows themselves are read.
    constexpr int kCatchUpPerSearch = 1000;
    std::optional<QString> indexQuery;
    bool shortQuery = false;
    if (how != SearchRows::Plain && replica.catchUpSearchIndex(kCatchUpPerSearch) == 0) {
        indexQuery = searchIndexQueryOf(q);
        if (!indexQuery) {
            indexQuery = shortSearchQueryOf(q);
            shortQuery = indexQuery.has_value();
        }
    }
    const char *taskFts = shortQuery ? "search_task_short" : "search_task_fts";
    const char *commentFts = shortQuery ? "search_comment_short" : "search_comment_fts";

    const SearchPattern narrow = searchPatternOf(q);
    // The pattern in an expression of its own: a pattern bound straight to
    // LIKE or GLOB has SQLite prepare the statement again at every binding
    // (in case an index could serve it; none can here).
    const char *match = narrow.glob ? " GLOB (?1 || '')" : " LIKE (?1 || '') ESCAPE '\\'";
    const char *inProject = projectId ? " AND t.project_id = ?2" : "";

    std::vector<TaskSearchHit> titleHits;
    std::vector<TaskSearchHit> descriptionHits;
    std::vector<TaskSearchHit> commentHits;
    QSet<QString> hitTasks;

    // A part's rows narrowed to those the index finds, and the bindings every
    // part shares: the pattern, the project, and the index's query.
    auto inIndex = [](const char *alias, const char *fts) {
        return std::string(" AND ") + alias + ".rowid IN (SELECT rowid FROM " + fts + " WHERE " + fts + " MATCH ?3)";
    };
    auto bindPart = [&](Statement &s, bool indexed) {
        s.bind(1, narrow.pattern);
        if (indexed) {
            s.bind(3, *indexQuery);
        }
        if (projectId) {
            s.bind(2, *projectId);
        }
    };
    // Each part is read by the plain scan first when the index could narrow
    // it (false when the scan gave up), then through the index or by the
    // whole scan, as the index's count says.
    auto readPart = [&](auto &read, const char *fts) {
        ScanFirst scan(replica.db(), indexQuery && how == SearchRows::NewestFirst);
        if (indexQuery && how == SearchRows::Indexed) {
            read(fewCandidates(replica, fts, *indexQuery), scan);
        } else if (!read(false, scan)) {
            ScanFirst plain(replica.db(), false);
            read(fewCandidates(replica, fts, *indexQuery), plain);
        }
    };

    auto readTasks = [&](bool indexed, ScanFirst &scan) {
        const std::string sql = std::string("SELECT t.id, t.project_order, t.title, t.description, p.key "
                                            "FROM task t JOIN project p ON p.id = t.project_id "
                                            "WHERE t.deleted = 0 AND t.project_order IS NOT NULL")
            + inProject + (indexed ? inIndex("t", taskFts) : std::string())
            + " AND (t.title" + match + " OR t.description" + match
            + ") ORDER BY t.hlc_ms DESC, t.hlc_counter DESC, t.device_id ASC";
        StatementScope s(replica.db().cached(sql));
        bindPart(*s, indexed);
        for (;;) {
            const ScanFirst::Step step = scan.step(*s);
            if (step == ScanFirst::Step::GaveUp) {
                return false;
            }
            if (step == ScanFirst::Step::Done) {
                return true;
            }
            TaskSearchHit hit;
            hit.projectOrder = s->int64(1);
            hit.title = s->text(2);
            hit.projectKey = s->text(4);
            if (hit.title.toLower().contains(q)) {
                hit.matched = hit.title;
                hitTasks.insert(s->text(0));
                titleHits.push_back(std::move(hit));
                if (titleHits.size() >= std::size_t(kTaskSearchLimit)) {
                    return true;
                }
                continue;
            }
            const QString description = s->text(3);
            if (description.toLower().contains(q)) {
                hit.matched = description;
                hitTasks.insert(s->text(0));
                descriptionHits.push_back(std::move(hit));
            }
        }
    };
    readPart(readTasks, taskFts);

    if (titleHits.size() + descriptionHits.size() < std::size_t(kTaskSearchLimit)) {
        const std::size_t room = kTaskSearchLimit - titleHits.size() - descriptionHits.size();
        auto readComments = [&](bool indexed, ScanFirst &scan) {
            const std::string sql = std::string("SELECT c.id, c.task_id, c.message, t.project_order, t.title, p.key "
                                                "FROM comment c JOIN task t ON t.id = c.task_id "
                                                "JOIN project p ON p.id = t.project_id "
                                                "WHERE c.deleted = 0 AND t.deleted = 0 AND t.project_order IS NOT NULL")
                + inProject + (indexed ? inIndex("c", commentFts) : std::string())
                + " AND c.message" + match + " ORDER BY c.hlc_ms DESC, c.hlc_counter DESC, c.device_id ASC";
            StatementScope s(replica.db().cached(sql));
            bindPart(*s, indexed);
            while (commentHits.size() < room) {
                const ScanFirst::Step step = scan.step(*s);
                if (step == ScanFirst::Step::GaveUp) {
                    return false;
                }
                if (step == ScanFirst::Step::Done) {
                    break;
                }
                const QString taskId = s->text(1);
                if (hitTasks.contains(taskId)) {
                    continue;
                }
                const QString message = s->text(2);
                if (!message.toLower().contains(q)) {
                    continue;
                }
                TaskSearchHit hit;
                hit.commentId = s->text(0);
                hit.matched = message;
                hit.projectOrder = s->int64(3);
                hit.title = s->text(4);
                hit.projectKey = s->text(5);
                hitTasks.insert(taskId);
                commentHits.push_back(std::move(hit));
            }
            return true;
        };
        readPart(readComments, commentFts);
    }

    std::vector<TaskSearchHit> hits = std::move(titleHits);
    hits.insert(hits.end(), std::make_move_iterator(descriptionHits.begin()),
                std::make_move_iterator(descriptionHits.end()));
    hits.insert(hits.end(), std::make_move_iterator(commentHits.begin()), std::make_move_iterator(commentHits.end()));
    if (hits.size() > std::size_t(kTaskSearchLimit)) {
        hits.resize(kTaskSearchLimit);
    }
    return hits;
}

} // namespace orvane
