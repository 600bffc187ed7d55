#include "support/json.h"

namespace orvane {

Json parseJson(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception &e) {
        throw JsonError(std::string("invalid JSON: ") + e.what());
    }
}

Json parseJson(const QByteArray &text)
{
    return parseJson(std::string_view(text.constData(), size_t(text.size())));
}

Json parseJson(const QString &text)
{
    return parseJson(text.toUtf8());
}

static QByteArray toBytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

QByteArray dumpCompact(const Json &value)
{
    return toBytes(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QByteArray dumpPretty(const Json &value)
{
    return toBytes(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

static std::string describe(const Json &v)
{
    return v.type_name();
}

const Json &requireField(const Json &object, const char *key)
{
    if (!object.is_object())
        throw JsonError(std::string("expected an object holding \"") + key + "\", got " + describe(object));
    auto it = object.find(key);
    if (it == object.end())
        throw JsonError(std::string("missing field \"") + key + "\"");
    return *it;
}

QString requireString(const Json &object, const char *key)
{
    const Json &v = requireField(object, key);
    if (!v.is_string())
        throw JsonError(std::string("field \"") + key + "\" must be a string, got " + describe(v));
    return toQString(v.get_ref<const std::string &>());
}

qint64 requireInt(const Json &object, const char *key)
{
    const Json &v = requireField(object, key);
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d == double(qint64(d)) && d > -9.2e18 && d < 9.2e18)
            return qint64(d);
    }
    throw JsonError(std::string("field \"") + key + "\" must be an integer, got " + describe(v));
}

bool requireBool(const Json &object, const char *key)
{
    const Json &v = requireField(object, key);
    if (!v.is_boolean())
        throw JsonError(std::string("field \"") + key + "\" must be a boolean, got " + describe(v));
    return v.get<bool>();
}

static const Json *optionalField(const Json &object, const char *key)
{
    if (!object.is_object())
        throw JsonError(std::string("expected an object holding \"") + key + "\", got " + describe(object));
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> optString(const Json &object, const char *key)
{
    if (!optionalField(object, key))
        return std::nullopt;
    return requireString(object, key);
}

std::optional<qint64> optInt(const Json &object, const char *key)
{
    if (!optionalField(object, key))
        return std::nullopt;
    return requireInt(object, key);
}

std::optional<bool> optBool(const Json &object, const char *key)
{
    if (!optionalField(object, key))
        return std::nullopt;
    return requireBool(object, key);
}

} // namespace orvane
