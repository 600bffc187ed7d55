// The test, at every open, that the derived data (the search index and the
// unread state) is current with the tables, without reading them.
//
// Triggers stored in the file keep the derived data current, whatever
// program writes, so it goes wrong only through writes around them:
//
// - a connection that drops them (or a table with them) and writes before
//   they are made again.  That changes the file's schema, and SQLite raises
//   the schema's version at every such change: the version is stored beside
//   the derived data once it has been checked against the tables, with a
//   digest of the form this program gives the derived data, and as long as
//   the file holds both, the triggers have fired at every write since;
// - writes to the derived tables themselves: the counts kept beside them
//   (replica_search_index.cpp, replica_unread_state.cpp) disagree;
// - a connection with its triggers switched off: the newest rows of the
//   tables show most of these.
//
// When any of this fails, the derived data is checked against the tables,
// and rebuilt when it disagrees, by prepareSearchIndex and
// prepareUnreadState.

#include "_shared/replica/replica.h"

#include <QCryptographicHash>

namespace orvane {

namespace {

constexpr const char *kCheckedSchemaKey = "checked_schema";

qint64 schemaVersion(Database &db)
{
    Statement version = db.prepare("PRAGMA schema_version");
    return version.step() ? version.int64(0) : -1;
}

} // namespace

QString Replica::checkedSchemaMark(qint64 schemaVersion)
{
    static const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(searchIndexForm() + '\n' + unreadStateForm(), QCryptographicHash::Sha1).toHex());
    return QString::number(schemaVersion) + QLatin1Char(' ') + digest;
}

bool Replica::derivedDataProvedCurrent()
{
    try {
        std::map<QString, QString> state;
        Statement rows = m_db.prepare("SELECT key, value FROM derived_state");
        while (rows.step()) {
            state.emplace(rows.text(0), rows.text(1));
        }
        const auto checked = state.find(QString::fromLatin1(kCheckedSchemaKey));
        return checked != state.end() && checked->second == checkedSchemaMark(schemaVersion(m_db))
               && searchIndexProvedCurrent(state) && unreadStateProvedCurrent(state);
    } catch (const SqliteError &) {
        return false; // a table of the derived data is missing or damaged
    }
}

void Replica::recordDerivedDataChecked()
{
    m_db.inTx([&] {
        // Under the write lock, so the schema cannot change before the
        // commit; triggers changed since the check are checked at the next
        // open.
        if (!searchTriggersAsWritten() || !unreadTriggersAsWritten()) {
            return;
        }
        Statement store = m_db.prepare("INSERT OR REPLACE INTO derived_state (key, value) VALUES (?, ?)");
        store.bindAll(kCheckedSchemaKey, checkedSchemaMark(schemaVersion(m_db)));
        store.run();
    });
}

} // namespace orvane
