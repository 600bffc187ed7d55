#pragma once

// An operation: one change to a synchronised table of the replica, with the
// complete new row as its payload.  The same JSON object ("log JSON") is
// stored in op_log and sent over the sync wire.

#include "_shared/replica/hlc.h"
#include "support/json.h"

#include <QMetaType>
#include <QString>

#include <optional>
#include <string>

namespace orvane {

// The 12 operation types.
namespace op_type {
inline constexpr char kUpsertProject[] = "upsert_project";
inline constexpr char kSetMember[] = "set_member";
inline constexpr char kSetProjectMember[] = "set_project_member";
inline constexpr char kUpsertTask[] = "upsert_task";
inline constexpr char kUpsertComment[] = "upsert_comment";
inline constexpr char kDeleteComment[] = "delete_comment";
inline constexpr char kSetDevice[] = "set_device";
inline constexpr char kDeviceCmd[] = "device_cmd";
inline constexpr char kSetLike[] = "set_like";
inline constexpr char kUpsertAttachment[] = "upsert_attachment";
inline constexpr char kDeleteAttachment[] = "delete_attachment";
inline constexpr char kMarkTaskRead[] = "mark_task_read";
} // namespace op_type

enum class OpKind {
    UpsertProject,
    SetMember,
    SetProjectMember,
    UpsertTask,
    UpsertComment,
    DeleteComment,
    SetDevice,
    DeviceCmd,
    SetLike,
    UpsertAttachment,
    DeleteAttachment,
    MarkTaskRead,
};

// The kind of an op_type text, or nothing for a type outside the 12.
std::optional<OpKind> opKindOf(const QString &opType);
const char *opTypeName(OpKind kind);

struct Op {
    QString opId;
    QString opType;
    QString entityId;
    QString deviceId;
    QString actorId;
    qint64 hlcMs = 0;
    qint64 hlcCounter = 0;
    Json payload = Json::object();
    // The version of the row an edit was based on; absent for a first write.
    std::optional<qint64> baseHlcMs;
    std::optional<qint64> baseHlcCounter;
    std::optional<QString> baseDeviceId;

    HlcValue hlc() const { return {hlcMs, hlcCounter}; }
    HlcVersion version() const { return {hlcMs, hlcCounter, deviceId}; }
    // The base version when all three parts are present.
    std::optional<HlcVersion> base() const;
    void setBase(const std::optional<HlcVersion> &base);

    // Reads the log JSON form; requires the first eight keys.  Throws JsonError.
    static Op fromLogJson(const Json &json);
    // The same, taking the payload over from the JSON instead of copying it.
    static Op fromLogJson(Json &&json);
    Json toLogJson() const;
    // The compact text of toLogJson(), written without copying the payload.
    QByteArray toLogText() const;
    // Appends that text to `out` (a buffer the caller reuses).
    void appendLogText(std::string &out) const;
    // op_type + "(" + entity_id + "@" + hlc_ms + ":" + hlc_counter + ")"
    QString toString() const;

    friend bool operator==(const Op &, const Op &) = default;
};

// An operation from outside that could not be stored (not JSON of an
// operation, nested too deep, an unknown type, a payload that is no row of
// its type): refused on its own, never logged, never published.
struct RefusedOp {
    QString opId;   // empty when the operation had no readable identifier
    QString reason;

    // "<op_id>: <reason>", each part cut to a readable length.
    QString report() const;

    friend bool operator==(const RefusedOp &, const RefusedOp &) = default;
};

// What the replica publishes after a commit: the operation whose row was
// applied, or whose logged form was rewritten with a task number.
struct ReplicaChange {
    Op op;
};

} // namespace orvane

Q_DECLARE_METATYPE(orvane::ReplicaChange)
