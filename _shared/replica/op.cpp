/*
 * Converts operations between their in-memory form and log JSON, and maps type texts to kinds and
 * back. Reading goes through opFieldsOf, which checks the fields before either fromLogJson
 * overload copies or moves the payload. Writing has two paths: toLogJson builds a JSON object,
 * while appendLogText writes text straight into a buffer and turns to the JSON library only for
 * values its helpers do not cover. Both writers and opFieldsOf name the same keys, so a new field
 * belongs in all three.
 */
#include "_shared/replica/op.h"

#include <QHash>

#include <string_view>

namespace orvane {

namespace {

struct KindName {
    OpKind kind;
    const char *name;
};

// The entries must stand in the order of the OpKind enumerators, because opTypeName uses the
// enumerator's value as an index. opKindOf searches by text and does not depend on the order.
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
    // A base with a part missing counts as no base, since a version can only be compared whole.
    // The parts that are present stay in their fields and are still written to the log.
    if (baseHlcMs && baseHlcCounter && baseDeviceId) {
        return HlcVersion{*baseHlcMs, *baseHlcCounter, *baseDeviceId};
    }
    return std::nullopt;
}

void Op::setBase(const std::optional<HlcVersion> &b)
{
    // Sets or clears all three parts together, so base() afterwards returns just what was given.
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

namespace {

// Every field of the log JSON form but the payload, which is checked; the
// payload itself is left to the caller.
Op opFieldsOf(const Json &json)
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
    // Checked before the copy: the payload sits one level inside the log
    // text, which must stay within the limit as a whole.
    if (!jsonWithinDepth(payload, kJsonMaxDepth - 1)) {
        throw JsonError("field \"payload\" is nested deeper than " + std::to_string(kJsonMaxDepth - 1) + " levels");
    }
    op.baseHlcMs = optInt(json, "base_hlc_ms");
    op.baseHlcCounter = optInt(json, "base_hlc_counter");
    op.baseDeviceId = optString(json, "base_device_id");
    return op;
}

} // namespace

Op Op::fromLogJson(const Json &json)
{
    Op op = opFieldsOf(json);
    // The key is known to exist here, as opFieldsOf has already required it.
    op.payload = json.at("payload");
    return op;
}

Op Op::fromLogJson(Json &&json)
{
    Op op = opFieldsOf(json);
    // Moved only after opFieldsOf has succeeded: if a check throws, the caller's JSON is still
    // intact.
    op.payload = std::move(json.at("payload"));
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
    // An absent base part leaves its key out rather than writing null.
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
    // Writes straight into `out` through the library's internal serializer, with no temporary
    // string. The replace handler puts U+FFFD in place of malformed UTF-8 instead of throwing.
    // These are detail classes, so a library update may change them.
    nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                  nlohmann::json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
}

// A JSON string exactly as the compact writer writes well-formed UTF-8:
// quote and backslash escaped, the short forms of \b \t \n \f \r, other
// control characters as \u00xx, everything else as it is.  False (and
// nothing appended) when the bytes are not well-formed UTF-8, which the
// writer repairs instead.
bool appendEscaped(std::string &out, std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Remembers the length before the opening quote, so that a failure can take back everything
    // added.
    const std::size_t mark = out.size();
    out += '"';
    // Start of the bytes not yet copied. Plain bytes are only counted and then appended in one
    // piece: for ab"c the quote at index 2 flushes ab, the escape follows, run becomes 3, and the
    // end appends c.
    std::size_t run = 0;
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80) {
            // Two-byte sequences (Cyrillic among them) are checked in place.
            if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
                i += 2;
                continue;
            }
            // Decides the rest: longer sequences, the lead bytes 0xC0 and 0xC1, and a two-byte
            // sequence cut short by the end of the text. Zero means malformed.
            const std::size_t length = utf8SequenceAt(utf8, i);
            if (length == 0) {
                out.resize(mark);
                return false;
            }
            i += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(utf8.data() + run, i - run);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        ++i;
        run = i;
    }
    out.append(utf8.data() + run, n - run);
    out += '"';
    return true;
}

// A string as the JSON writer writes it.
void appendJsonString(std::string &out, std::string_view utf8)
{
    if (!appendEscaped(out, utf8)) {
        // Starts the whole string again through the writer; appendEscaped has already removed its
        // partial output.
        appendJson(out, Json(std::string(utf8)));
    }
}

void appendString(std::string &out, const char *key, const QString &value)
{
    // The key goes out unescaped, so it must be a literal without quotes, backslashes or control
    // characters.
    out += '"';
    out += key;
    out += "\":";
    // Held in a named variable because the view passed on points into its bytes.
    const QByteArray utf8 = value.toUtf8();
    appendJsonString(out, std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// The compact text of a JSON value, as the JSON writer makes it: objects,
// strings, integers, booleans and null are written here; numbers with a
// fraction, arrays, and strings that are not well-formed UTF-8 (which the
// writer repairs) go through the writer itself.
void appendValue(std::string &out, const Json &value)
{
    // Recurses once per nested object, so the depth must be bounded beforehand; opFieldsOf and
    // Replica::appendInTx both check it.
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendJsonString(out, it.key());
            out += ':';
            appendValue(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::string: {
        appendJsonString(out, value.get_ref<const std::string &>());
        break;
    }
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    // Kept apart from the signed case so that values above the signed 64-bit maximum keep their
    // value.
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::null:
        out += "null";
        break;
    default:
        // An array goes to the writer whole, including any objects inside it.
        appendJson(out, value);
    }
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
    // Adds to whatever `out` already holds; a caller reusing the buffer clears it first, as
    // insertLog does.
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
    appendValue(out, payload);
    // Each base part is tested on its own, as in toLogJson, so a partial base survives in the
    // text.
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

QString RefusedOp::report() const
{
    constexpr qsizetype kShown = 200;
    // Counts UTF-16 units: a text of 200 is shown whole, one of 201 becomes its first 200 and an
    // ellipsis.
    auto cut = [](const QString &text) { return text.size() > kShown ? text.left(kShown) + QChar(0x2026) : text; };
    return (opId.isEmpty() ? QStringLiteral("?") : cut(opId)) + QStringLiteral(": ") + cut(reason);
}

QString Op::toString() const
{
    // The device is left out, so operations of two devices with the same type, entity and clock
    // value read alike.
    return opType + QLatin1Char('(') + entityId + QLatin1Char('@') + QString::number(hlcMs) + QLatin1Char(':')
           + QString::number(hlcCounter) + QLatin1Char(')');
}

} // namespace orvane
