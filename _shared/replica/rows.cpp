/*
 * Turns the replica's row records into JSON and back, driven by the field list each record
 * declares in the header. On the way out, a record's toJson walks its list through writeFields and
 * then, if the record is versioned, appends the three version keys. On the way in, fromJson fills
 * a fresh record through readFields and then reads the version. The helpers at the top decide how
 * lenient each kind of value is; a value they reject surfaces as a JsonError. toOp wraps a
 * versioned record into an operation, and the last two functions convert read-mark keys.
 */
#include "_shared/replica/rows.h"

#include "_shared/replica/op.h"

#include <cmath>
#include <type_traits>

namespace orvane {

namespace {

// Treats a missing key and an explicit null alike, giving nullptr for both, while a non-object
// throws. The pointer refers into `j`, so it must not outlive or survive a change of that value.
const Json *present(const Json &j, const char *key)
{
    if (!j.is_object()) {
        throw JsonError(std::string("expected an object holding \"") + key + "\", got " + j.type_name());
    }
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// A flag: 0 or 1 (a boolean is accepted too); missing or null reads as false.
bool readFlag(const Json &j, const char *key)
{
    const Json *v = present(j, key);
    if (!v) {
        return false;
    }
    if (v->is_boolean()) {
        return v->get<bool>();
    }
    // Any non-zero integer counts as true here, so 2 reads as true; exactlyOne reads the same 2 as
    // false.
    return requireInt(j, key) != 0;
}

// A flag that must be present.
bool requireFlag(const Json &j, const char *key)
{
    const Json &v = requireField(j, key);
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    return requireInt(j, key) != 0;
}

// An identifier that may arrive as a number: its decimal text.
std::optional<QString> optIdText(const Json &j, const char *key)
{
    const Json *v = present(j, key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        // Unsigned values take their own path because those above the signed range would turn
        // negative: 18446744073709551615 would become "-1".
        return v->is_number_unsigned() ? QString::number(v->get<quint64>()) : QString::number(v->get<qint64>());
    }
    return requireString(j, key);
}

int flag(bool v)
{
    return v ? 1 : 0;
}

// Drops the fraction towards zero: 87.9 gives 87 and -3.7 gives -3. Missing or null gives no
// value, and a non-number throws.
std::optional<qint64> truncatedNumber(const Json &j, const char *key)
{
    const Json *v = present(j, key);
    if (!v) {
        return std::nullopt;
    }
    // Integers skip the double path, since a double holds whole numbers exactly only up to 2^53.
    if (v->is_number_integer()) {
        return int64Value(*v, key);
    }
    // The bound lies below 2^63 (about 9.22e18), so the cast stays in range; casting a larger
    // double, an infinity or a NaN would be undefined behaviour. Those go on to the throw.
    if (v->is_number_float() && std::isfinite(v->get<double>()) && std::fabs(v->get<double>()) < 9.0e18) {
        return qint64(std::trunc(v->get<double>()));
    }
    throw JsonError(std::string("field \"") + key + "\" must be a number, got " + v->type_name());
}

// Never complains about the value's type: 2, 1.0 and "1" simply read as false. Only a `j` that is
// not an object throws, from present.
bool exactlyOne(const Json &j, const char *key)
{
    const Json *v = present(j, key);
    return v && ((v->is_number_integer() && v->get<qint64>() == 1) || (v->is_boolean() && v->get<bool>()));
}

// The JSON of a stored value: flags as 0 or 1, a missing value as null.
Json fieldJson(const QString &v)
{
    return Json(v);
}
Json fieldJson(qint64 v)
{
    return Json(v);
}
Json fieldJson(bool v)
{
    return Json(flag(v));
}
template <typename T>
Json fieldJson(const std::optional<T> &v)
{
    return v ? Json(*v) : Json(nullptr);
}

// The comma fold runs left to right, so keys are assigned in list order. Values come from
// storedValue, not straight from the member: a comment at hlcMs 50 without its own createdHlcMs
// writes created_hlc_ms as 50.
template <typename Row>
void writeFields(Json &j, const Row &r)
{
    std::apply([&](const auto &...f) { ((j[f.column] = fieldJson(storedValue(r, f))), ...); },
               RowFields<Row>::list);
}

// The member's type picks the branch at compile time, and flags only choose within that branch, so
// Truncated on a plain qint64 has no effect. A member type outside these five stops the build at
// the static_assert.
template <typename Row, typename T>
void readField(const Json &j, Row &r, const Field<Row, T> &f)
{
    T &v = r.*f.member;
    if constexpr (std::is_same_v<T, QString>) {
        // `v` still holds the initial value from the field list, which is why it can serve as the
        // fallback: a task without "attachments" keeps "[]".
        v = f.has(field::Defaulted) ? optString(j, f.column).value_or(v) : requireString(j, f.column);
    } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
        v = f.has(field::NumberId) ? optIdText(j, f.column) : optString(j, f.column);
    } else if constexpr (std::is_same_v<T, qint64>) {
        v = requireInt(j, f.column);
    } else if constexpr (std::is_same_v<T, std::optional<qint64>>) {
        v = f.has(field::Truncated) ? truncatedNumber(j, f.column) : optInt(j, f.column);
    } else {
        static_assert(std::is_same_v<T, bool>);
        v = f.has(field::Required) ? requireFlag(j, f.column)
            : f.has(field::ExactlyOne) ? exactlyOne(j, f.column)
                                       : readFlag(j, f.column);
    }
}

// Starts from a default-constructed record, because Defaulted fields rely on its initial values.
// The version is not part of the list, so a versioned record's caller must follow with
// readVersion.
template <typename Row>
Row readFields(const Json &j)
{
    Row r;
    std::apply([&](const auto &...f) { (readField(j, r, f), ...); }, RowFields<Row>::list);
    return r;
}

} // namespace

// ------------------------------------------------------------- VersionedRow

Json VersionedRow::versionJson() const
{
    Json j = Json::object();
    appendVersion(j);
    return j;
}

// All three keys are required. Members are assigned one at a time, so a throw midway leaves the
// row partly updated; the fromJson functions call this on a local row that is then discarded.
void VersionedRow::readVersion(const Json &j)
{
    hlcMs = requireInt(j, "hlc_ms");
    hlcCounter = requireInt(j, "hlc_counter");
    deviceId = requireString(j, "device_id");
}

void VersionedRow::appendVersion(Json &j) const
{
    j["hlc_ms"] = hlcMs;
    j["hlc_counter"] = hlcCounter;
    j["device_id"] = deviceId;
}

// rowId and toJson are virtual, so the entity id and payload come from the concrete record. The
// version ends up both in the operation's own fields and inside the payload.
Op VersionedRow::toOp(const QString &opType, const QString &actorId, const QString &opId,
                      const std::optional<HlcVersion> &base) const
{
    Op op;
    op.opId = opId;
    op.opType = opType;
    op.entityId = rowId();
    op.deviceId = deviceId;
    op.actorId = actorId;
    op.hlcMs = hlcMs;
    op.hlcCounter = hlcCounter;
    op.payload = toJson();
    op.setBase(base);
    return op;
}

// ------------------------------------------------------------------ records

Json ProjectRow::toJson() const
{
    Json j = Json::object();
    // The type of `*this` selects the field list, so each record needs its own body; in the base
    // class this call would look for a list of VersionedRow.
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

ProjectRow ProjectRow::fromJson(const Json &j)
{
    ProjectRow r = readFields<ProjectRow>(j);
    r.readVersion(j);
    return r;
}

Json MemberRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

MemberRow MemberRow::fromJson(const Json &j)
{
    MemberRow r = readFields<MemberRow>(j);
    r.readVersion(j);
    return r;
}

Json ProjectMemberRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

ProjectMemberRow ProjectMemberRow::fromJson(const Json &j)
{
    ProjectMemberRow r = readFields<ProjectMemberRow>(j);
    r.readVersion(j);
    return r;
}

Json TaskRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

TaskRow TaskRow::fromJson(const Json &j)
{
    TaskRow r = readFields<TaskRow>(j);
    r.readVersion(j);
    return r;
}

Json CommentRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

CommentRow CommentRow::fromJson(const Json &j)
{
    CommentRow r = readFields<CommentRow>(j);
    r.readVersion(j);
    // No writer makes a creation after the row's own version (an edit comes
    // after the comment it edits); one that says so is read as created at
    // its own version, so that what every reader relies on holds: a
    // comment's version is never before its creation.
    const HlcVersion created{r.createdHlcMs.value_or(r.hlcMs), r.createdHlcCounter.value_or(r.hlcCounter),
                             r.createdDeviceId.value_or(r.deviceId)};
    // With a row version of 100, 0, "a" and a creation of 200, 0, "a", the creation becomes 100,
    // 0, "a". Otherwise the members stay as read, including any missing ones.
    if (compareHlcVersion(created, r.version()) > 0) {
        r.createdHlcMs = r.hlcMs;
        r.createdHlcCounter = r.hlcCounter;
        r.createdDeviceId = r.deviceId;
    }
    return r;
}

Json TaskLikeRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

TaskLikeRow TaskLikeRow::fromJson(const Json &j)
{
    // "liked" is a Required flag, so a payload without it throws instead of reading as not liked.
    TaskLikeRow r = readFields<TaskLikeRow>(j);
    r.readVersion(j);
    return r;
}

Json AttachmentRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

AttachmentRow AttachmentRow::fromJson(const Json &j)
{
    // A numeric "comment_id" such as 42 is kept as the text "42", and toJson writes it back as a
    // string.
    AttachmentRow r = readFields<AttachmentRow>(j);
    r.readVersion(j);
    return r;
}

Json DeviceRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

DeviceRow DeviceRow::fromJson(const Json &j)
{
    DeviceRow r = readFields<DeviceRow>(j);
    r.readVersion(j);
    return r;
}

Json DeviceCmdRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

DeviceCmdRow DeviceCmdRow::fromJson(const Json &j)
{
    DeviceCmdRow r = readFields<DeviceCmdRow>(j);
    r.readVersion(j);
    return r;
}

Json TaskReadRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    appendVersion(j);
    return j;
}

TaskReadRow TaskReadRow::fromJson(const Json &j)
{
    // The key is kept whole, including any "#c" suffix; taskReadTaskId is what strips it.
    TaskReadRow r = readFields<TaskReadRow>(j);
    r.readVersion(j);
    return r;
}

// This record has no version, so neither direction touches the version keys.
Json AttachmentOutboxRow::toJson() const
{
    Json j = Json::object();
    writeFields(j, *this);
    return j;
}

AttachmentOutboxRow AttachmentOutboxRow::fromJson(const Json &j)
{
    return readFields<AttachmentOutboxRow>(j);
}

QString commentsReadId(const QString &taskId)
{
    return taskId + QStringLiteral("#c");
}

// Undoes commentsReadId: "t1#c" gives "t1", while "t1" and the empty key come back unchanged. A
// task id must not itself end in "#c", or its own mark would be taken for a comments mark.
QString taskReadTaskId(const QString &key)
{
    return key.endsWith(QStringLiteral("#c")) ? key.chopped(2) : key;
}

} // namespace orvane
