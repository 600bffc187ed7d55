#include "_shared/replica/op.h"

#include <QHash>

namespace orvane {

namespace {

struct KindName {
    OpKind kind;
    const char *name;
};

constexpr KindName kKinds[] = {
    {OpKind::UpsertProject, op_type::kUpsertProject},
    {OpKind::SetMember, op_type::kSetMember},
    {OpKind::SetProjectMember, op_type::kSetProjectMember},
    {OpKind::UpsertTask, op_type::kUpsertTask},
    {OpKind::UpsertComment, op_type::kUpsertComment},
    {OpKind::DeleteComment, op_type::kDeleteComment},
    {OpKind::SetDevice, op_type::kSetDevice},
    {OpKind::DeviceCmd, op_type::kDeviceCmd},
    {OpKind::SetLike, op_type::kSetLike},
    {OpKind::UpsertAttachment, op_type::kUpsertAttachment},
    {OpKind::DeleteAttachment, op_type::kDeleteAttachment},
    {OpKind::MarkTaskRead, op_type::kMarkTaskRead},
};

} // namespace

std::optional<OpKind> opKindOf(const QString &opType)
{
    for (const auto &k : kKinds) {
        if (opType == QLatin1String(k.name)) {
            return k.kind;
        }
    }
    return std::nullopt;
}

const char *opTypeName(OpKind kind)
{
    return kKinds[int(kind)].name;
}

std::optional<HlcVersion> Op::base() const
{
    if (baseHlcMs && baseHlcCounter && baseDeviceId) {
        return HlcVersion{*baseHlcMs, *baseHlcCounter, *baseDeviceId};
    }
    return std::nullopt;
}

void Op::setBase(const std::optional<HlcVersion> &b)
{
    if (b) {
        baseHlcMs = b->ms;
        baseHlcCounter = b->counter;
        baseDeviceId = b->deviceId;
    } else {
        baseHlcMs.reset();
        baseHlcCounter.reset();
        baseDeviceId.reset();
    }
}

Op Op::fromLogJson(const Json &json)
{
    Op op;
    op.opId = requireString(json, "op_id");
    op.opType = requireString(json, "op_type");
    op.entityId = requireString(json, "entity_id");
    op.deviceId = requireString(json, "device_id");
    op.actorId = requireString(json, "actor_id");
    op.hlcMs = requireInt(json, "hlc_ms");
    op.hlcCounter = requireInt(json, "hlc_counter");
    const Json &payload = requireField(json, "payload");
    if (!payload.is_object()) {
        throw JsonError(std::string("field \"payload\" must be an object, got ") + payload.type_name());
    }
    op.payload = payload;
    op.baseHlcMs = optInt(json, "base_hlc_ms");
    op.baseHlcCounter = optInt(json, "base_hlc_counter");
    op.baseDeviceId = optString(json, "base_device_id");
    return op;
}

Json Op::toLogJson() const
{
    Json j = Json::object();
    j["op_id"] = opId;
    j["op_type"] = opType;
    j["entity_id"] = entityId;
    j["device_id"] = deviceId;
    j["actor_id"] = actorId;
    j["hlc_ms"] = hlcMs;
    j["hlc_counter"] = hlcCounter;
    j["payload"] = payload;
    if (baseHlcMs) {
        j["base_hlc_ms"] = *baseHlcMs;
    }
    if (baseHlcCounter) {
        j["base_hlc_counter"] = *baseHlcCounter;
    }
    if (baseDeviceId) {
        j["base_device_id"] = *baseDeviceId;
    }
    return j;
}

namespace {

void appendJson(std::string &out, const Json &value)
{
    nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                  nlohmann::json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
}

void appendString(std::string &out, const char *key, const QString &value)
{
    out += '"';
    out += key;
    out += "\":";
    appendJson(out, Json(value.toStdString()));
}

void appendInt(std::string &out, const char *key, qint64 value)
{
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
}

} // namespace

void Op::appendLogText(std::string &out) const
{
    out += '{';
    appendString(out, "op_id", opId);
    out += ',';
    appendString(out, "op_type", opType);
    out += ',';
    appendString(out, "entity_id", entityId);
    out += ',';
    appendString(out, "device_id", deviceId);
    out += ',';
    appendString(out, "actor_id", actorId);
    out += ',';
    appendInt(out, "hlc_ms", hlcMs);
    out += ',';
    appendInt(out, "hlc_counter", hlcCounter);
    out += ",\"payload\":";
    appendJson(out, payload);
    if (baseHlcMs) {
        out += ',';
        appendInt(out, "base_hlc_ms", *baseHlcMs);
    }
    if (baseHlcCounter) {
        out += ',';
        appendInt(out, "base_hlc_counter", *baseHlcCounter);
    }
    if (baseDeviceId) {
        out += ',';
        appendString(out, "base_device_id", *baseDeviceId);
    }
    out += '}';
}

QByteArray Op::toLogText() const
{
    std::string out;
    appendLogText(out);
    return QByteArray(out.data(), qsizetype(out.size()));
}

QString Op::toString() const
{
    return opType + QLatin1Char('(') + entityId + QLatin1Char('@') + QString::number(hlcMs) + QLatin1Char(':')
           + QString::number(hlcCounter) + QLatin1Char(')');
}

} // namespace orvane
