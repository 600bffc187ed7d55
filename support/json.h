#pragma once

// JSON of the system's wire and file formats.
//
// Objects keep their keys in the order they were written (the server and the
// files written here depend on it), and integers are exact 64-bit values.
// QString converts to and from JSON strings (UTF-8 on the wire).

#include "support/error.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

using Json = nlohmann::ordered_json;

// Raised when text is not JSON, or a value lacks a field or has the wrong type.
class JsonError : public Error {
public:
    using Error::Error;
};

// The deepest nesting of arrays and objects that a JSON text read from
// outside (a server reply, a pulled operation, a file, a request) may have:
// `[]` is one level, `[{}]` two.  Far below what SQLite's JSON functions
// accept, so whatever is stored can be queried; and every value read stays
// shallow enough for the library's recursive copy and writer.
inline constexpr int kJsonMaxDepth = 64;

// Parses UTF-8 JSON text; throws JsonError with the parser's reason.  A text
// nested deeper than kJsonMaxDepth is refused as it is read: nothing deeper is
// built, and nothing recurses on the depth of the text.
Json parseJson(const QByteArray &text);
Json parseJson(const QString &text);
Json parseJson(std::string_view text);

// The same, but a value nested deeper than `maxDepth` levels does not refuse
// the whole text: it is replaced by a cut mark (a discarded value), which
// jsonWithinDepth reports and every typed reader refuses.  For texts whose
// parts are judged one by one, such as a page of operations.
Json parseJsonCuttingDeep(std::string_view text, int maxDepth = kJsonMaxDepth);

// A JSON object text taken apart to be read a piece at a time: the texts of
// the elements of the array under one key (views into the given text), and
// the text itself with that array left empty.  Parsing `rest` and each
// element gives what parsing the whole text gives; an element lies two
// levels below the root, so parsing it alone with a depth two levels smaller
// cuts what the whole parse would cut.
struct JsonArrayPieces {
    std::string rest;
    std::vector<std::string_view> elements;
};
// None unless the text is an object written plainly in that form: `key`
// once, its value an array, no key written with escapes.  Only the
// structure is read: the elements and `rest` are not checked here, and a
// text of invalid JSON either gives none or pieces of which one fails to
// parse.
std::optional<JsonArrayPieces> splitArrayMember(std::string_view text, std::string_view key);

// Whether `value` nests at most `maxDepth` levels and holds no cut mark.
// Iterative: safe on any value.
bool jsonWithinDepth(const Json &value, int maxDepth);

// The length of the well-formed UTF-8 sequence (no overlong form, no
// surrogate, nothing above U+10FFFF) that starts with the byte at `i`, a
// byte of 0x80 or above; 0 when the bytes there are not one.
std::size_t utf8SequenceAt(std::string_view s, std::size_t i);

// `{"a":1}` form, as JSON.stringify writes it.
QByteArray dumpCompact(const Json &value);
// Two-space indented form, as JSON.stringify(value, null, 2) writes it.
QByteArray dumpPretty(const Json &value);

inline QString toQString(const std::string &utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
inline std::string toStdString(const QString &text) { return text.toStdString(); }

// Field access that names the field in its error.  `requireX` throws JsonError
// when the field is missing or of another type; `optX` gives nullopt when it is
// missing or null and throws on another type.
const Json &requireField(const Json &object, const char *key);
QString requireString(const Json &object, const char *key);
qint64 requireInt(const Json &object, const char *key);
// A JSON number as a 64-bit integer, its range checked in the number's own
// type (unsigned, signed or floating) before any conversion; `field` names it
// in the JsonError.  Floating values must be whole.
qint64 int64Value(const Json &value, const std::string &field);
bool requireBool(const Json &object, const char *key);
std::optional<QString> optString(const Json &object, const char *key);
std::optional<qint64> optInt(const Json &object, const char *key);
std::optional<bool> optBool(const Json &object, const char *key);

} // namespace orvane

NLOHMANN_JSON_NAMESPACE_BEGIN
template <>
struct adl_serializer<QString> {
    static void to_json(ordered_json &j, const QString &s) { j = s.toStdString(); }
    static void to_json(json &j, const QString &s) { j = s.toStdString(); }
    template <typename BasicJson>
    static void from_json(const BasicJson &j, QString &s)
    {
        s = QString::fromStdString(j.template get<std::string>());
    }
};
NLOHMANN_JSON_NAMESPACE_END
