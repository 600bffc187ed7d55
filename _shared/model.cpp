/*
 * Turns the tracker's records (users, projects, tasks, comments, boards, agents) from JSON into
 * C++ values and back, and answers queries and local edits on a loaded board. Reading goes from
 * the outer fromJson down to the nested ones, and a JsonError picks up the name of a field or list
 * entry as it passes through inField. Identifiers are text in memory whatever their JSON type;
 * wireId turns the decimal ones back into numbers on the way out. BoardState looks things up by
 * walking its lists, and its edits replace or remove entries of `tasks` without touching the
 * counters held in `projects`. The one piece of state outside the records is the base URL used for
 * full task links.
 */
#include "_shared/model.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

namespace orvane {

namespace {

std::string fieldText(const QString &field)
{
    return "\"" + field.toStdString() + "\"";
}

// Runs `read` and puts the field's name in front of a reader error, so that
// an error deep inside a record names the whole path ("author": missing
// field "email").
template <typename F>
auto inField(const std::string &path, F &&read) -> decltype(read())
{
    // Nested calls stack their prefixes, outermost first: a bad user in the third task reads as in
    // "tasks[2]": in "author": and then the original message. Exceptions of other types pass
    // through unchanged.
    try {
        return read();
    } catch (const JsonError &e) {
        throw JsonError("in \"" + path + "\": " + e.what());
    }
}

// The result refers into `object` rather than to a copy, so it must not outlive the JSON it came
// from. requireObject works the same way.
const Json &requireArray(const Json &object, const char *key)
{
    const Json &v = requireField(object, key);
    if (!v.is_array())
        throw JsonError(std::string("field \"") + key + "\" must be a list, got " + v.type_name());
    return v;
}

const Json &requireObject(const Json &object, const char *key)
{
    const Json &v = requireField(object, key);
    if (!v.is_object())
        throw JsonError(std::string("field \"") + key + "\" must be an object, got " + v.type_name());
    return v;
}

// Reads a list of records with `reader`, which gets one entry at a time and can rely on it being a
// JSON object. The first bad entry ends the whole read with an error carrying its zero-based
// index, so callers never get a partly filled list.
template <typename T, typename Reader>
QList<T> readList(const Json &object, const char *key, Reader reader)
{
    const Json &list = requireArray(object, key);
    QList<T> out;
    out.reserve(qsizetype(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        const Json &item = list[i];
        out.push_back(inField(std::string(key) + "[" + std::to_string(i) + "]", [&] {
            if (!item.is_object())
                throw JsonError(std::string("expected an object, got ") + item.type_name());
            return reader(item);
        }));
    }
    return out;
}

// An empty list is written as [] and not as null, because the result starts as an array.
template <typename T>
Json writeList(const QList<T> &items)
{
    Json out = Json::array();
    for (const T &item : items)
        out.push_back(item.toJson());
    return out;
}

Json optText(const std::optional<QString> &text)
{
    return text ? Json(*text) : Json(nullptr);
}

// Shared by the whole process; setTrackerWebBaseUrl replaces it and getTaskFullLink reads it
// through trackerWebBaseUrl.
QString trackerBaseUrlSetting = defaultTrackerWebBaseUrl();

} // namespace

// ---------------------------------------------------------------------------

QString parseIdValue(const Json &value, const QString &what)
{
    if (value.is_string())
        return toQString(value.get_ref<const std::string &>());
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values. Reading 18446744073709551615 as qint64 would turn it into a negative number.
    if (value.is_number_unsigned())
        return QString::number(value.get<quint64>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Just whole numbers pass: 12.0 gives "12", while 12.5 falls through to the error. The
        // bound stays a little below 2^63 (about 9.223e18), so the cast to qint64 cannot overflow.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return QString::number(qint64(d));
    }
    throw JsonError("field " + fieldText(what) + " must be an identifier (text or integer), got "
                    + value.type_name());
}

QString parseId(const Json &object, const char *key)
{
    const Json &v = requireField(object, key);
    return parseIdValue(v, QString::fromLatin1(key));
}

std::optional<QString> parseIdOrNull(const Json &object, const char *key)
{
    // Calling find on something that is not an object would simply find nothing, so without this
    // check a malformed record would look like one whose field is absent.
    if (!object.is_object())
        throw JsonError(std::string("expected an object holding \"") + key + "\", got " + object.type_name());
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return parseIdValue(*it, QString::fromLatin1(key));
}

// True when the text is exactly how a qint64 prints, so sending it as a number and reading it back
// gives the same text. "42" and "-7" qualify; "007", "+5", "-0" and " 42" do not, because they
// print differently after parsing.
bool isDecimalId(const QString &text)
{
    // The longest qint64 has 19 digits, or 20 characters with a minus sign.
    if (text.isEmpty() || text.size() > 20)
        return false;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    return ok && QString::number(n) == text;
}

// Reverse of parseIdValue. An identifier that would not survive as a qint64 stays text: "42" is
// sent as 42, but "18446744073709551615" and "a1" are sent as strings.
Json wireId(const QString &id)
{
    if (isDecimalId(id))
        return Json(id.toLongLong());
    return Json(id);
}

Json wireId(const std::optional<QString> &id)
{
    return id ? wireId(*id) : Json(nullptr);
}

// Converts to UTC first, since the "Z" is appended by hand and would be wrong on a local time. The
// output has exactly three decimals, so 07:08:09 at +02:00 ends in T05:08:09.000Z.
QString formatDateTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// An invalid time becomes null rather than a broken text, so a reader sees it as absent.
Json serializeDateTime(const QDateTime &time)
{
    if (!time.isValid())
        return Json(nullptr);
    return Json(formatDateTime(time));
}

Json serializeDateTime(const std::optional<QDateTime> &time)
{
    return time ? serializeDateTime(*time) : Json(nullptr);
}

// The ISO-8601 forms Qt's parser does not take: the basic format without
// separators ("20240506T070809Z", "20240506"), a mix of both, a signed or
// six-digit year and a blank before the zone.  Gives an invalid time for
// anything else.
static QDateTime parseIsoFallback(const QString &text)
{
    // Groups 1 to 3 are the date, 4 to 7 the time with its fraction, 8 a "Z", and 9 to 11 the
    // sign, hours and minutes of an offset. The year takes as many digits as it can but gives some
    // back: "20240506" ends up as 2024, 05, 06, because a longer year would leave too few digits
    // for month and day.
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[Tt ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "(?: ?([zZ])| ?([+-])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return {};
    // A group that did not take part in the match is captured as empty text and reads as 0, so a
    // date alone means midnight and "T07" means 07:00:00.
    auto number = [&](int group) { return m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    if (!date.isValid())
        return {};
    const int hours = number(4);
    const int minutes = number(5);
    const int seconds = number(6);
    // Cuts or pads the fraction to milliseconds: ".5" becomes "500", ".123456" becomes "123", and
    // no fraction becomes "000". Further digits are dropped, not rounded.
    const int ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    // QTime has no hour 24, so 24:00 is built as 00:00 here and moved to the next day below.
    // 24:00:00 on 6 May is thus 00:00 on 7 May, while 24:00:01 is refused.
    QTime time(hours == 24 ? 0 : hours, minutes, seconds, ms);
    if (!time.isValid() || (hours == 24 && (minutes || seconds || ms)))
        return {};
    const QDate day = hours == 24 ? date.addDays(1) : date;
    if (!m.captured(8).isEmpty())
        return QDateTime(day, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        // The pattern checks just the number of digits, so an offset such as +99:99 has to be
        // refused here.
        if (number(10) > 23 || number(11) > 59)
            return {};
        // Seconds east of UTC, as Qt counts them: "-05:30" gives (5 * 60 + 30) * 60 = 19800, used
        // as -19800.
        const int offset = (number(10) * 60 + number(11)) * 60;
        return QDateTime(day, time, Qt::OffsetFromUTC, m.captured(9) == QLatin1String("-") ? -offset : offset);
    }
    // Without a zone the time is taken as local time.
    return QDateTime(day, time);
}

// Tries three readings in turn, from strict to lenient: Qt's ISO parser, the same parser on a text
// with its letters put right, then parseIsoFallback. Throws a JsonError that quotes the text as it
// came in when none of them accepts it.
QDateTime parseDateTimeText(const QString &text, const QString &field)
{
    const QString trimmed = text.trimmed();
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        // A lower-case "t" or "z" and a space between date and time are ISO
        // variants Qt does not take as they are.
        QString normalised = trimmed;
        // Index 10 is the character right after "yyyy-MM-dd", where the date ends in the extended
        // format. The size check keeps a date on its own from being indexed past its end.
        if (normalised.size() > 10 && (normalised[10] == QLatin1Char('t') || normalised[10] == QLatin1Char(' ')))
            normalised[10] = QLatin1Char('T');
        if (normalised.endsWith(QLatin1Char('z')))
            normalised[normalised.size() - 1] = QLatin1Char('Z');
        parsed = QDateTime::fromString(normalised, Qt::ISODateWithMs);
    }
    if (!parsed.isValid())
        parsed = parseIsoFallback(trimmed);
    if (!parsed.isValid())
        throw JsonError("field " + fieldText(field) + " is not an ISO-8601 time: \"" + text.toStdString() + "\"");
    // A time that came with a zone is kept in UTC, so its original offset is lost: 07:00+02:00
    // becomes 05:00 UTC. One without a zone stays local and is converted when formatDateTime
    // writes it.
    if (parsed.timeSpec() != Qt::LocalTime)
        parsed = parsed.toUTC();
    return parsed;
}

// Null is an error here, as is a number; optional fields go through optDateTime, which handles
// absent and null first.
QDateTime deserializeDateTime(const Json &value, const QString &field)
{
    if (!value.is_string())
        throw JsonError("field " + fieldText(field) + " must be an ISO-8601 time text, got " + value.type_name());
    return parseDateTimeText(toQString(value.get_ref<const std::string &>()), field);
}

static std::optional<QDateTime> optDateTime(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return deserializeDateTime(*it, QString::fromLatin1(key));
}

static QDateTime requireDateTime(const Json &object, const char *key)
{
    return deserializeDateTime(requireField(object, key), QString::fromLatin1(key));
}

// Splits at the last hyphen, so a project key may contain hyphens itself: "A-B-12" gives "A-B" and
// 12. Without a hyphen the whole text is the project key and there is no number. A hyphen followed
// by anything but a number, or by nothing, throws FormatError.
TaskKey parseTaskKey(const QString &key)
{
    const qsizetype hyphen = key.lastIndexOf(QLatin1Char('-'));
    if (hyphen < 0)
        return TaskKey{key, std::nullopt};
    const QString last = key.mid(hyphen + 1);
    // Decimal digits with an optional sign; nothing else.
    bool valid = !last.isEmpty();
    // Checked by hand because toLongLong also accepts blanks around the digits, which must not
    // pass as part of a key.
    for (qsizetype i = 0; i < last.size() && valid; ++i) {
        const QChar c = last[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            continue;
        if (i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-')) && last.size() > 1)
            continue;
        valid = false;
    }
    bool ok = false;
    // Digits alone are not enough: a number too large for qint64 leaves `ok` false and ends in the
    // same error.
    const qint64 number = valid ? last.toLongLong(&ok, 10) : 0;
    if (!ok)
        throw FormatError(QStringLiteral("task key \"%1\": \"%2\" is not a number").arg(key, last));
    return TaskKey{key.left(hyphen), number};
}

QString defaultTrackerWebBaseUrl()
{
    return QStringLiteral("https://orvane.app");
}

QString trackerWebBaseUrl()
{
    return trackerBaseUrlSetting;
}

// Trailing slashes are dropped because getTaskLink starts its result with one; keeping them would
// double the slash in full links.
void setTrackerWebBaseUrl(const QString &url)
{
    QString u = url;
    while (u.endsWith(QLatin1Char('/')))
        u.chop(1);
    trackerBaseUrlSetting = u;
}

// The three statuses that end a task. Note that getPerformers still counts a solved task as
// active, so the two groups overlap.
bool isTerminalStatus(const QString &s)
{
    return s == task_status::solved || s == task_status::closed || s == task_status::declined;
}

QString roleName(ProjectRoleType role)
{
    switch (role) {
    case ProjectRoleType::lead:
        return QStringLiteral("lead");
    case ProjectRoleType::employee:
        return QStringLiteral("employee");
    }
    // Reached just for a value outside the enumerators; the switch has no default.
    return QStringLiteral("employee");
}

// Compares against roleName, so reading and writing share one set of spellings, and case matters.
// A new role has to be added both to this list and to the switch in roleName, or its text will be
// rejected.
ProjectRoleType parseRole(const QString &text, const QString &field)
{
    for (ProjectRoleType r : {ProjectRoleType::lead, ProjectRoleType::employee})
        if (roleName(r) == text)
            return r;
    throw JsonError("field " + fieldText(field) + ": no role named \"" + text.toStdString() + "\"");
}

// ---------------------------------------------------------------------------
// OrvaneUser

OrvaneUser OrvaneUser::fromJson(const Json &json)
{
    OrvaneUser u;
    u.id = parseId(json, "id");
    u.email = requireString(json, "email");
    u.name = optString(json, "name");
    u.ownerId = parseIdOrNull(json, "owner_id");
    u.registered = requireBool(json, "registered");
    u.isAdmin = requireBool(json, "is_admin");
    u.isDeleted = requireBool(json, "is_deleted");
    return u;
}

Json OrvaneUser::toJson() const
{
    Json j = Json::object();
    j["id"] = wireId(id);
    j["email"] = email;
    j["name"] = optText(name);
    j["owner_id"] = wireId(ownerId);
    j["registered"] = registered;
    j["is_admin"] = isAdmin;
    j["is_deleted"] = isDeleted;
    return j;
}

// A name made of blanks counts as no name. Otherwise the name is returned as stored, without
// trimming. getPerformers sorts by this text.
QString OrvaneUser::getNameOrEmail() const
{
    if (name && !name->trimmed().isEmpty())
        return *name;
    return email;
}

// Looks for the query anywhere in the email or the name, ignoring case. An empty query matches,
// since every text contains the empty one.
bool OrvaneUser::matches(const QString &query) const
{
    const QString q = query.toLower();
    if (email.toLower().contains(q))
        return true;
    return name && name->toLower().contains(q);
}

// Gives "name (email)", or whichever of the two is there. Unlike getNameOrEmail, it tests the name
// for being empty and not for being blank.
QString OrvaneUser::toNameWithEmailString() const
{
    if (!name || name->isEmpty())
        return email;
    if (!email.isEmpty())
        return *name + QStringLiteral(" (") + email + QLatin1Char(')');
    return *name;
}

QString OrvaneUser::toString() const
{
    return QString::fromUtf8(dumpCompact(toJson()));
}

// ---------------------------------------------------------------------------
// Roles, projects

UserRole UserRole::fromJson(const Json &json)
{
    UserRole r;
    r.projectId = parseId(json, "project_id");
    r.user = inField("user", [&] { return OrvaneUser::fromJson(requireObject(json, "user")); });
    r.roleType = parseRole(requireString(json, "role_type"));
    return r;
}

Json UserRole::toJson() const
{
    Json j = Json::object();
    j["project_id"] = wireId(projectId);
    j["user"] = user.toJson();
    j["role_type"] = roleName(roleType);
    return j;
}

ProjectViewData ProjectViewData::fromJson(const Json &json)
{
    return ProjectViewData{requireString(json, "key"), requireString(json, "name")};
}

Json ProjectViewData::toJson() const
{
    Json j = Json::object();
    j["key"] = key;
    j["name"] = name;
    return j;
}

QString ProjectViewData::getLink() const
{
    return QLatin1Char('/') + key;
}

// Key and name sit beside "id" in the same JSON object, so ProjectViewData is read from `json`
// itself and not from a nested field.
ProjectView ProjectView::fromJson(const Json &json)
{
    ProjectView p;
    p.id = parseId(json, "id");
    p.data = ProjectViewData::fromJson(json);
    const Json &counters = requireObject(json, "viewer_counters");
    // The keys are statuses and are not checked against the known ones, so a new status is carried
    // through. A fraction such as 1.5 is refused, not rounded.
    for (auto it = counters.begin(); it != counters.end(); ++it) {
        const std::string path = "viewer_counters." + it.key();
        const Json &v = it.value();
        if (!v.is_number_integer())
            throw JsonError("field \"" + path + "\" must be an integer, got " + v.type_name());
        p.viewerCounters.emplace_back(toQString(it.key()), int64Value(v, path));
    }
    return p;
}

Json ProjectView::toJson() const
{
    Json j = Json::object();
    j["id"] = wireId(id);
    j["key"] = data.key;
    j["name"] = data.name;
    Json counters = Json::object();
    for (const auto &[status, count] : viewerCounters)
        counters[status.toStdString()] = count;
    j["viewer_counters"] = counters;
    return j;
}

// A status with no counter counts as 0, the same as one whose counter is 0.
qint64 ProjectView::viewerCounter(const QString &s) const
{
    for (const auto &[key, count] : viewerCounters)
        if (key == s)
            return count;
    return 0;
}

// The roles lie beside the project's own fields, so the same object is read twice, once by
// ProjectView and once for its "roles" list.
Project Project::fromJson(const Json &json)
{
    Project p;
    p.view = ProjectView::fromJson(json);
    p.roles = readList<UserRole>(json, "roles", &UserRole::fromJson);
    return p;
}

Json Project::toJson() const
{
    Json j = view.toJson();
    j["roles"] = writeList(roles);
    return j;
}

Json ParticipantEdit::toJson() const
{
    Json j = Json::object();
    j["email"] = email;
    j["role_type"] = roleName(roleType);
    return j;
}

// Edited participants are named by email, deleted ones by identifier.
Json ProjectData::toJson() const
{
    Json j = data.toJson();
    j["edited_participants"] = writeList(editedParticipants);
    Json deleted = Json::array();
    for (const QString &id : deletedParticipants)
        deleted.push_back(wireId(id));
    j["deleted_participants"] = deleted;
    return j;
}

// ---------------------------------------------------------------------------
// Attachments, tasks

AttachmentView AttachmentView::fromJson(const Json &json)
{
    AttachmentView a;
    a.id = requireString(json, "id");
    if (auto url = optString(json, "download_url")) {
        QUrl parsed(*url);
        if (!parsed.isValid())
            throw JsonError("field \"download_url\" is not a URL: " + parsed.errorString().toStdString());
        a.downloadUrl = parsed;
    }
    a.originalFileName = requireString(json, "original_file_name");
    return a;
}

Json AttachmentView::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    // Full encoding keeps the text a valid URL: a space in the path goes out as %20 and not as a
    // blank.
    j["download_url"] = downloadUrl ? Json(downloadUrl->toString(QUrl::FullyEncoded)) : Json(nullptr);
    j["original_file_name"] = originalFileName;
    return j;
}

// Reads the fields that a task's input data and a full task view have in common. With
// `withFileIds` false the identifiers are left empty, for a caller that fills them from its
// attachments.
static void readTaskDataFields(const Json &json, TaskData &d, bool withFileIds)
{
    d.title = requireString(json, "title");
    d.description = requireString(json, "description");
    d.performerId = parseIdOrNull(json, "performer_id");
    d.deadline = optDateTime(json, "deadline");
    d.attachmentFileIds.clear();
    if (!withFileIds)
        return;
    auto it = json.find("attachment_file_ids");
    // A missing or null list means no attachments; any other value that is not a list is an error.
    if (it == json.end() || it->is_null())
        return;
    if (!it->is_array())
        throw JsonError(std::string("field \"attachment_file_ids\" must be a list, got ") + it->type_name());
    for (size_t i = 0; i < it->size(); ++i) {
        const Json &v = (*it)[i];
        if (!v.is_string())
            throw JsonError("field \"attachment_file_ids[" + std::to_string(i) + "]\" must be a string, got "
                            + v.type_name());
        d.attachmentFileIds.push_back(toQString(v.get_ref<const std::string &>()));
    }
}

TaskData TaskData::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonError(std::string("a task must be an object, got ") + json.type_name());
    TaskData d;
    readTaskDataFields(json, d, true);
    return d;
}

Json TaskData::toJson() const
{
    Json j = Json::object();
    j["title"] = title;
    j["description"] = description;
    j["performer_id"] = wireId(performerId);
    j["deadline"] = serializeDateTime(deadline);
    j["attachment_file_ids"] = attachmentFileIds;
    return j;
}

bool TaskThumbnailView::isTerminal() const
{
    return isTerminalStatus(status);
}

// True once the deadline has come, however long ago; both sides are compared as moments in time. A
// missing or invalid deadline gives false.
bool TaskThumbnailView::hasDeadlineToday(const QDateTime &now) const
{
    if (!deadline || !deadline->isValid())
        return false;
    return deadline->toLocalTime() <= now.toLocalTime();
}

TaskView TaskView::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonError(std::string("a task must be an object, got ") + json.type_name());
    TaskView t;
    t.id = parseId(json, "id");
    t.idempotencyKey = optString(json, "idempotency_key");
    t.projectId = parseId(json, "project_id");
    t.projectOrder = optInt(json, "project_order");
    t.author = inField("author", [&] { return OrvaneUser::fromJson(requireObject(json, "author")); });
    t.status = requireString(json, "status");
    t.viewerLiked = optBool(json, "viewer_liked").value_or(false);
    t.totalLikes = requireInt(json, "total_likes");
    t.totalComments = requireInt(json, "total_comments");
    t.createdAt = requireDateTime(json, "created_at");
    // Read into a local list first, because readTaskDataFields clears the file identifiers.
    // setAttachments must run after it, or the identifiers would be lost while the attachments
    // stayed.
    QList<AttachmentView> attachments = readList<AttachmentView>(json, "attachments", &AttachmentView::fromJson);
    readTaskDataFields(json, t, false);
    t.setAttachments(std::move(attachments));
    return t;
}

Json TaskView::toJson() const
{
    Json j = Json::object();
    // A task that has no identifier yet is written with an empty text here, not with null.
    j["id"] = wireId(id.value_or(QString()));
    j["idempotency_key"] = optText(idempotencyKey);
    j["project_id"] = wireId(projectId);
    j["project_order"] = projectOrder ? Json(*projectOrder) : Json(nullptr);
    j["author"] = author.toJson();
    j["status"] = status;
    j["viewer_liked"] = viewerLiked;
    j["total_likes"] = totalLikes;
    j["total_comments"] = totalComments;
    j["created_at"] = serializeDateTime(createdAt);
    j["attachments"] = writeList(attachments);
    j["title"] = title;
    j["description"] = description;
    j["performer_id"] = wireId(performerId);
    j["deadline"] = serializeDateTime(deadline);
    // Taken from the attachments themselves and not from attachmentFileIds, so the two lists in
    // the output agree.
    Json ids = Json::array();
    for (const AttachmentView &a : attachments)
        ids.push_back(a.id);
    j["attachment_file_ids"] = ids;
    return j;
}

// Keeps attachmentFileIds in step with `attachments`, in the same order. Assigning `attachments`
// directly would leave the old identifiers behind.
void TaskView::setAttachments(QList<AttachmentView> list)
{
    attachments = std::move(list);
    attachmentFileIds.clear();
    for (const AttachmentView &a : attachments)
        attachmentFileIds.push_back(a.id);
}

// A task without a number in its project has no key, and so neither of the link methods below
// gives a link for it. With project key "AB" and number 7 the key is "AB-7", which parseTaskKey
// splits again.
std::optional<QString> TaskView::getTaskKey(const QString &projectKey) const
{
    if (!projectOrder)
        return std::nullopt;
    return projectKey + QLatin1Char('-') + QString::number(*projectOrder);
}

std::optional<QString> TaskView::getTaskLink(const QString &projectKey) const
{
    auto key = getTaskKey(projectKey);
    if (!key)
        return std::nullopt;
    return QLatin1Char('/') + *key;
}

std::optional<QString> TaskView::getTaskFullLink(const QString &projectKey) const
{
    auto link = getTaskLink(projectKey);
    if (!link)
        return std::nullopt;
    return trackerWebBaseUrl() + *link;
}

// Gives the fields common to both kinds of task without copying. The reference points into this
// BoardTask, so it is no longer usable once that entry is replaced, as updateStatus and editTask
// do.
const TaskThumbnailView &BoardTask::card() const
{
    if (const TaskView *v = view())
        return *v;
    return std::get<TaskThumbnailView>(value_);
}

Json BoardTask::toJson() const
{
    if (const TaskView *v = view())
        return v->toJson();
    // A thumbnail is written with the TaskData fields alone, so its identifier, project and status
    // are not in the output.
    return std::get<TaskThumbnailView>(value_).TaskData::toJson();
}

// ---------------------------------------------------------------------------
// Comments

CommentView CommentView::fromJson(const Json &json)
{
    CommentView c;
    c.id = parseId(json, "id");
    c.taskId = parseId(json, "task_id");
    c.author = inField("author", [&] { return OrvaneUser::fromJson(requireObject(json, "author")); });
    c.message = requireString(json, "message");
    c.commentedAt = requireDateTime(json, "commented_at");
    c.viewerCanEdit = requireBool(json, "viewer_can_edit");
    return c;
}

Json CommentView::toJson() const
{
    Json j = Json::object();
    j["id"] = wireId(id);
    j["task_id"] = wireId(taskId);
    j["author"] = author.toJson();
    j["message"] = message;
    j["commented_at"] = serializeDateTime(commentedAt);
    j["viewer_can_edit"] = viewerCanEdit;
    return j;
}

// ---------------------------------------------------------------------------
// Board

BoardState BoardState::fromJson(const Json &json)
{
    BoardState b;
    b.viewerId = parseId(json, "viewer_id");
    b.projects = readList<ProjectView>(json, "projects", &ProjectView::fromJson);
    // Tasks that come from JSON are full views, so view() finds one for each of them.
    for (const TaskView &t : readList<TaskView>(json, "tasks", &TaskView::fromJson))
        b.tasks.push_back(BoardTask(t));
    b.participants = readList<UserRole>(json, "participants", &UserRole::fromJson);
    b.shownTaskId = parseIdOrNull(json, "shown_task_id");
    return b;
}

Json BoardState::toJson() const
{
    Json j = Json::object();
    j["viewer_id"] = wireId(viewerId);
    // The first project is written a second time on its own, or null when there is none; fromJson
    // reads just the "projects" list.
    j["project"] = projects.isEmpty() ? Json(nullptr) : projects.first().toJson();
    j["projects"] = writeList(projects);
    j["tasks"] = writeList(tasks);
    j["participants"] = writeList(participants);
    j["shown_task_id"] = wireId(shownTaskId);
    return j;
}

// Gives the first match, or -1. A task with no identifier never matches, because an empty optional
// differs from any text. The index holds only until `tasks` changes.
int BoardState::indexOfTask(const QString &taskId) const
{
    for (qsizetype i = 0; i < tasks.size(); ++i)
        if (tasks[i]->id == taskId)
            return int(i);
    return -1;
}

std::optional<BoardTask> BoardState::getTask(const QString &taskId) const
{
    const int i = indexOfTask(taskId);
    if (i < 0)
        return std::nullopt;
    return tasks[i];
}

// Gives nothing when no task is shown, when the shown one is not on the board, and also when the
// board holds it just as a thumbnail.
std::optional<TaskView> BoardState::getShowTask() const
{
    if (!shownTaskId)
        return std::nullopt;
    const int i = indexOfTask(*shownTaskId);
    if (i < 0 || !tasks[i].isView())
        return std::nullopt;
    return *tasks[i].view();
}

std::optional<ProjectView> BoardState::findProjectByKey(const QString &key) const
{
    for (const ProjectView &p : projects)
        if (p.data.key == key)
            return p;
    return std::nullopt;
}

// Needs both the project and the task on this board, and passes over thumbnails. A malformed key
// throws FormatError from parseTaskKey instead of giving an empty result.
std::optional<TaskView> BoardState::findTaskByKey(const QString &taskKey) const
{
    const TaskKey key = parseTaskKey(taskKey);
    const auto project = findProjectByKey(key.projectKey);
    if (!project)
        return std::nullopt;
    for (const BoardTask &t : tasks) {
        const TaskView *v = t.view();
        if (v && v->projectId == project->id && v->projectOrder == key.number)
            return *v;
    }
    return std::nullopt;
}

// Throws when the project is absent, unlike findProjectByKey, which returns nothing.
ProjectView BoardState::getProject(const QString &projectId) const
{
    for (const ProjectView &p : projects)
        if (p.id == projectId)
            return p;
    throw Error(QStringLiteral("there is no project ") + projectId);
}

QList<UserRole> BoardState::getParticipants(const QString &projectId) const
{
    QList<UserRole> out;
    for (const UserRole &r : participants)
        if (r.projectId == projectId)
            out.push_back(r);
    return out;
}

std::optional<ProjectRoleType> BoardState::findViewerRole(const QString &projectId) const
{
    for (const UserRole &r : participants)
        if (r.projectId == projectId && r.user.id == viewerId)
            return r.roleType;
    return std::nullopt;
}

// Users are known here only through their roles, so a task's author who is not a participant is
// not found and this throws. With roles in several projects, the first entry supplies the user.
OrvaneUser BoardState::getUser(const QString &userId) const
{
    for (const UserRole &r : participants)
        if (r.user.id == userId)
            return r.user;
    throw Error(QStringLiteral("user ") + userId + QStringLiteral(" is not in participants"));
}

OrvaneUser BoardState::getViewer() const
{
    return getUser(viewerId);
}

// Lists the participants who have an open, in-progress or solved task, once for each project where
// they have one, with the viewer first and the others by name. A performer who is not a
// participant of the task's project is left out.
QList<ProjectPerformer> BoardState::getPerformers() const
{
    // Projects in which each performer has an active task.
    std::unordered_map<QString, std::set<QString>> projectsOf;
    for (const BoardTask &t : tasks) {
        const QString &s = t->status;
        if ((s == task_status::open || s == task_status::inProgress || s == task_status::solved) && t->performerId)
            projectsOf[*t->performerId].insert(t->projectId);
    }
    QList<UserRole> entries;
    for (const UserRole &r : participants) {
        auto it = projectsOf.find(r.user.id);
        if (it != projectsOf.end() && it->second.count(r.projectId))
            entries.push_back(r);
    }
    // The sort is stable, so the viewer's own entries, and those of people with equal names, keep
    // their order from `participants`.
    std::stable_sort(entries.begin(), entries.end(), [this](const UserRole &a, const UserRole &b) {
        const bool aViewer = a.user.id == viewerId;
        const bool bViewer = b.user.id == viewerId;
        if (aViewer != bViewer)
            return aViewer;
        // Both entries belong to the viewer here; they must compare as equal, since a comparison
        // that puts each before the other would break the sort.
        if (aViewer)
            return false;
        return a.user.getNameOrEmail() < b.user.getNameOrEmail();
    });
    QList<ProjectPerformer> out;
    for (const UserRole &r : entries)
        out.push_back(ProjectPerformer{r.projectId, r.user});
    return out;
}

// Passing no performer selects the tasks that nobody is assigned to, because two empty optionals
// compare equal; it does not mean tasks of any performer.
QList<BoardTask> BoardState::getUserTasks(const QString &projectId, const std::optional<QString> &performerId,
                                          const QString &s) const
{
    QList<BoardTask> out;
    for (const BoardTask &t : tasks)
        if (t->projectId == projectId && t->performerId == performerId && t->status == s)
            out.push_back(t);
    return out;
}

QList<BoardTask> BoardState::getFilterTasks(const QString &s) const
{
    QList<BoardTask> out;
    for (const BoardTask &t : tasks)
        if (t->status == s)
            out.push_back(t);
    return out;
}

// Sets status and performer together: an empty `performerId` removes the present performer, so
// pass the current one to keep it. An unknown task is ignored.
void BoardState::updateStatus(const QString &taskId, const QString &s, const std::optional<QString> &performerId)
{
    const int i = indexOfTask(taskId);
    if (i < 0)
        return;
    if (const TaskView *v = tasks[i].view()) {
        // view() gives read-only access, so the change is made on a copy that then replaces the
        // entry. The copy also keeps a full view a full view, with its attachments and counts.
        TaskView copy = *v;
        copy.status = s;
        copy.performerId = performerId;
        tasks[i] = BoardTask(std::move(copy));
    } else {
        TaskThumbnailView copy = tasks[i].card();
        copy.status = s;
        copy.performerId = performerId;
        tasks[i] = BoardTask(std::move(copy));
    }
}

void BoardState::editTask(const QString &taskId, const TaskData &d)
{
    const int i = indexOfTask(taskId);
    if (i < 0)
        return;
    auto apply = [&d](TaskThumbnailView &t) {
        t.title = d.title;
        t.description = d.description;
        t.performerId = d.performerId;
        t.deadline = d.deadline;
    };
    if (const TaskView *v = tasks[i].view()) {
        TaskView copy = *v;
        apply(copy); // keeps its attachments and their identifiers
        tasks[i] = BoardTask(std::move(copy));
    } else {
        TaskThumbnailView copy = tasks[i].card();
        apply(copy);
        // A thumbnail has no attachment records to agree with, so it takes the new identifiers as
        // they are.
        copy.attachmentFileIds = d.attachmentFileIds;
        tasks[i] = BoardTask(std::move(copy));
    }
}

// Matches on the idempotency key and not on the identifier, so it also works for a task that has
// no identifier yet. Tasks without such a key are left alone.
void BoardState::removeTask(const QString &idempotencyKey)
{
    tasks.removeIf([&](const BoardTask &t) { return t->idempotencyKey == idempotencyKey; });
}

// Takes the solved tasks off this board; no status is rewritten, and tasks already closed stay in
// the list.
void BoardState::moveSolvedToClosed()
{
    tasks.removeIf([](const BoardTask &t) { return t->status == task_status::solved; });
}

// ---------------------------------------------------------------------------
// Bots

AgentView AgentView::fromJson(const Json &json)
{
    AgentView a;
    a.user = OrvaneUser::fromJson(json);
    a.host = optString(json, "host");
    a.rules = optString(json, "rules");
    return a;
}

Json AgentView::toJson() const
{
    Json j = user.toJson();
    j["host"] = optText(host);
    j["rules"] = optText(rules);
    return j;
}

// The project key and number are sent as separate fields, not joined into a task key.
Json AgentInboxItem::toJson() const
{
    Json j = Json::object();
    j["id"] = wireId(id);
    j["task_id"] = wireId(taskId);
    j["project_key"] = projectKey;
    j["project_order"] = projectOrder;
    j["task_title"] = taskTitle;
    j["message"] = message;
    j["commented_at"] = serializeDateTime(commentedAt);
    return j;
}

Json AgentAssignmentItem::toJson() const
{
    Json j = Json::object();
    j["task_id"] = wireId(taskId);
    j["project_key"] = projectKey;
    j["project_order"] = projectOrder;
    j["task_title"] = taskTitle;
    return j;
}

} // namespace orvane
