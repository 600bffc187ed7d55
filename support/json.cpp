/*
 * Turns JSON text into Json values under a depth limit, writes values back to text, and reads
 * typed fields out of them. A parse first tries the fast PlainParser; when that gives none, the
 * library's event parser reads the same text from its start into a BoundedBuilder, and only this
 * second pass raises errors. splitArrayMember works on the raw text instead, finding where pieces
 * begin and end and leaving their validity to a later parse. The typed readers go through
 * requireField, so a missing field is worded in one place. Nothing is kept between calls.
 */
#include "support/json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane {

static std::string describe(const Json &v)
{
    return v.type_name();
}

namespace {

// Builds the value of a text from the parser's events, keeping its own stack
// of open containers instead of recursing.  Beyond `maxDepth` levels it
// either refuses the text or skips the deeper value and leaves a cut mark.
class BoundedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    BoundedBuilder(int maxDepth, bool cutDeep) : m_maxDepth(maxDepth), m_cutDeep(cutDeep) {}

    // Moves the tree out, so it serves one call, made after the parse has ended.
    Json take() { return std::move(m_root); }

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(number_float_t v, const string_t &) { return scalar(Json(v)); }
    bool string(string_t &v) { return scalar(Json(std::move(v))); }
    bool binary(binary_t &v) { return scalar(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // The key waits in m_key until its value arrives and put() uses it. Inside a skipped value it
    // is dropped along with everything else there.
    bool key(string_t &k)
    {
        if (m_skipping == 0) {
            m_key = std::move(k);
        }
        return true;
    }

    // Throws instead of returning false, so a half-built tree never reaches take(). JsonError is
    // not one of the library's exceptions, so it passes the handler in parseBounded without being
    // wrapped a second time.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        throw JsonError(std::string("invalid JSON: ") + e.what());
    }

private:
    // One open container. The pointer leads into the parent's own storage and stays valid because
    // the parent gains no further element until this frame has been popped.
    struct Frame {
        Json *container;
        // Keys of a large object, to find a repeated key without a scan.
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> keys;
    };

    static constexpr std::size_t kIndexKeysFrom = 32;

    // Puts a value where the parser is: the root, the next array element or
    // the value of the pending key (a repeated key keeps its place and takes
    // the later value, as the library's own parser does).
    Json *put(Json &&v)
    {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Frame &top = m_stack.back();
        Json &c = *top.container;
        if (c.is_array()) {
            c.push_back(std::move(v));
            return &c.back();
        }
        auto &object = *c.get_ptr<Json::object_t *>();
        // Built once, when an object that already holds 32 members receives another value; smaller
        // objects are scanned. The recorded positions stay right because members are only appended
        // or overwritten in place, never removed.
        if (!top.keys && object.size() >= kIndexKeysFrom) {
            top.keys = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < object.size(); ++i) {
                top.keys->emplace((object.begin() + std::ptrdiff_t(i))->first, i);
            }
        }
        if (top.keys) {
            // The map takes a copy of the key, since the object still needs m_key below. The
            // position offered is the one a new member will get; for a repeated key nothing is
            // added and `it` leads to the earlier position.
            auto [it, added] = top.keys->emplace(m_key, object.size());
            if (!added) {
                Json &slot = (object.begin() + std::ptrdiff_t(it->second))->second;
                slot = std::move(v);
                return &slot;
            }
            object.emplace_back(std::move(m_key), std::move(v));
            return &object.back().second;
        }
        // For `{"a":1,"b":2,"a":3}` the third value finds "a" in first place, and the result is
        // `{"a":3,"b":2}`.
        for (auto &entry : object) {
            if (entry.first == m_key) {
                entry.second = std::move(v);
                return &entry.second;
            }
        }
        object.emplace_back(std::move(m_key), std::move(v));
        return &object.back().second;
    }

    // Scalars inside a skipped value are still parsed, so bad syntax there is refused, but they
    // are not stored.
    bool scalar(Json &&v)
    {
        if (m_skipping == 0) {
            put(std::move(v));
        }
        return true;
    }

    bool open(Json &&container)
    {
        if (m_skipping > 0) {
            ++m_skipping;
            return true;
        }
        // The stack holds the containers around the new one. With a limit of 2, `[[[1]]]` meets
        // its third bracket with two frames open. When cutting, the mark becomes the element,
        // m_skipping goes to 1, the number is dropped, the first `]` brings the count back to 0,
        // and the other two pop their frames.
        if (int(m_stack.size()) >= m_maxDepth) {
            if (!m_cutDeep) {
                throw JsonError("invalid JSON: nested deeper than " + std::to_string(m_maxDepth) + " levels");
            }
            // The mark goes through put() like any value, so it uses up the pending key or the
            // next array place and the siblings keep theirs.
            put(Json(Json::value_t::discarded));
            m_skipping = 1;
            return true;
        }
        // put() returns the container's final place in the tree, and later values are added
        // through that address.
        m_stack.push_back({put(std::move(container)), nullptr});
        return true;
    }

    // Mirrors open(): a bracket inside a skipped value only lowers the count, since no frame was
    // pushed for it.
    bool close()
    {
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        m_stack.pop_back();
        return true;
    }

    int m_maxDepth;
    bool m_cutDeep;
    int m_skipping = 0; // open containers inside a skipped value
    // The first frame points at this member, so a builder must stay where it is while a parse is
    // running.
    Json m_root;
    std::vector<Frame> m_stack;
    std::string m_key;
};

// Reads the plain form most texts are written in, much faster than the
// library's parser, which reads a character at a time: objects, arrays,
// strings of well-formed UTF-8 with the short escapes, integers of up to 18
// digits, true, false and null, at most `maxDepth` levels deep, each key of
// an object once.  Anything else (a \u escape, a number with a fraction or
// an exponent, a longer integer, a repeated key, a value too deep, text
// that is not JSON) gives none, and the library's parser reads the text
// instead: what this one gives is what that one gives.
class PlainParser {
public:
    PlainParser(std::string_view text, int maxDepth) : m_text(text), m_maxDepth(maxDepth) {}

    // One failure anywhere makes the whole attempt none. The methods may therefore leave the
    // cursor and their `out` half done when they return false, because both are thrown away.
    std::optional<Json> parse()
    {
        Json root;
        skipSpace();
        if (!value(root, 0)) {
            return std::nullopt;
        }
        skipSpace();
        // Text left over after the root refuses the attempt: `1 2` reads the 1 and stops short of
        // the end.
        if (m_at != m_text.size()) {
            return std::nullopt;
        }
        return root;
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++m_at;
        }
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    // Reads the value at the cursor; callers have already skipped the spaces. `depth` counts the
    // containers around the value, 0 for the root.
    bool value(Json &out, int depth)
    {
        if (m_at >= m_text.size()) {
            return false;
        }
        switch (m_text[m_at]) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"': {
            std::string text;
            if (!string(text)) {
                return false;
            }
            out = Json(std::move(text));
            return true;
        }
        case 't':
            // A word that runs on, as in `truex`, gets through here and is refused by the caller,
            // which wants a delimiter or the end of the text next.
            out = true;
            return literal("true");
        case 'f':
            out = false;
            return literal("false");
        case 'n':
            out = nullptr;
            return literal("null");
        default:
            // A stray character also lands here and fails for want of a digit.
            return number(out);
        }
    }

    bool object(Json &out, int depth)
    {
        // This check, with its twin in array(), bounds the recursion through value(). With a limit
        // of 1, `[]` passes at depth 0, while the inner object of `[{}]` fails at depth 1.
        if (depth >= m_maxDepth) {
            return false;
        }
        out = Json::object();
        auto &members = *out.get_ptr<Json::object_t *>();
        ++m_at;
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == '}') {
            ++m_at;
            return true;
        }
        while (true) {
            std::string key;
            if (m_at >= m_text.size() || m_text[m_at] != '"' || !string(key)) {
                return false;
            }
            skipSpace();
            if (m_at >= m_text.size() || m_text[m_at] != ':') {
                return false;
            }
            ++m_at;
            skipSpace();
            // (The library's reader keeps large objects' keys apart.)
            if (members.size() >= 32) {
                return false;
            }
            // At most 31 members are compared here. A repeated key is left to BoundedBuilder,
            // which overwrites the earlier value.
            for (const auto &member : members) {
                if (member.first == key) {
                    return false;
                }
            }
            // The value is parsed straight into its place. The reference holds during the
            // recursion because this object gains no member until value() returns.
            members.emplace_back(std::move(key), Json());
            if (!value(members.back().second, depth + 1)) {
                return false;
            }
            skipSpace();
            if (m_at >= m_text.size()) {
                return false;
            }
            const char next = m_text[m_at++];
            if (next == '}') {
                return true;
            }
            if (next != ',') {
                return false;
            }
            // After a comma the loop demands a key again, so `{"a":1,}` is refused at the brace.
            skipSpace();
        }
    }

    bool array(Json &out, int depth)
    {
        if (depth >= m_maxDepth) {
            return false;
        }
        out = Json::array();
        auto &elements = *out.get_ptr<Json::array_t *>();
        ++m_at;
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == ']') {
            ++m_at;
            return true;
        }
        while (true) {
            // The element is added empty and filled in place. In `[1,]` the second round meets
            // `]`, which value() refuses, so a trailing comma gives none.
            elements.emplace_back();
            if (!value(elements.back(), depth + 1)) {
                return false;
            }
            skipSpace();
            if (m_at >= m_text.size()) {
                return false;
            }
            const char next = m_text[m_at++];
            if (next == ']') {
                return true;
            }
            if (next != ',') {
                return false;
            }
            skipSpace();
        }
    }

    // The string that opens at the cursor, into `out`.
    bool string(std::string &out)
    {
        // `run` marks where the text not yet copied begins. Plain stretches are appended whole, at
        // an escape or at the closing quote: `"ab\nc"` appends `ab`, then a newline, then `c`. The
        // cursor itself moves only when the closing quote is found.
        std::size_t i = m_at + 1;
        std::size_t run = i;
        const std::size_t n = m_text.size();
        while (i < n) {
            const auto c = static_cast<unsigned char>(m_text[i]);
            if (c == '"') {
                out.append(m_text.data() + run, i - run);
                m_at = i + 1;
                return true;
            }
            // JSON wants control characters escaped inside strings, so a raw one is no plain text.
            if (c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                // The sequence is checked and stepped over as a unit; its bytes stay in the run
                // and are copied unchanged.
                const std::size_t length = utf8SequenceAt(m_text, i);
                if (length == 0) {
                    return false;
                }
                i += length;
                continue;
            }
            if (c != '\\') {
                ++i;
                continue;
            }
            out.append(m_text.data() + run, i - run);
            if (i + 1 >= n) {
                return false;
            }
            switch (m_text[i + 1]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return false; // \u and anything unknown
            }
            i += 2;
            run = i;
        }
        return false;
    }

    bool number(Json &out)
    {
        std::size_t i = m_at;
        const bool negative = i < m_text.size() && m_text[i] == '-';
        if (negative) {
            ++i;
        }
        const std::size_t digits = i;
        std::int64_t magnitude = 0;
        while (i < m_text.size() && m_text[i] >= '0' && m_text[i] <= '9') {
            // A nineteenth digit could overflow: the library reads those.
            if (i - digits == 18) {
                return false;
            }
            magnitude = magnitude * 10 + (m_text[i] - '0');
            ++i;
        }
        // Refuses a lone `-`, anything that is not a digit, and a leading zero as in `007`. The
        // first test also keeps the second from reading past the end of the text.
        if (i == digits || (m_text[digits] == '0' && i - digits > 1)) {
            return false;
        }
        // The digits must end at a delimiter or at the end of the text. In `1.5` the dot stops the
        // loop after one digit, and without this check the number would be taken as 1.
        if (i < m_text.size()) {
            const char next = m_text[i];
            if (next != ',' && next != '}' && next != ']' && next != ' ' && next != '\t' && next != '\n'
                && next != '\r') {
                return false;
            }
        }
        // Uses the types the library's parser uses, signed for a number written with a minus and
        // unsigned otherwise, so that both parsers give equal values of equal type. With 18 digits
        // at most the magnitude is below 2^63, and negating it cannot overflow.
        if (negative) {
            out = Json(Json::number_integer_t(-magnitude));
        } else {
            out = Json(Json::number_unsigned_t(magnitude));
        }
        m_at = i;
        return true;
    }

    std::string_view m_text;
    int m_maxDepth;
    std::size_t m_at = 0;
};

Json parseBounded(std::string_view text, int maxDepth, bool cutDeep)
{
    // PlainParser recurses once per level, so it runs only under a limit known to be small. A
    // larger limit goes straight to the builder, which keeps its own stack.
    if (maxDepth <= kJsonMaxDepth) {
        if (std::optional<Json> plain = PlainParser(text, maxDepth).parse()) {
            return std::move(*plain);
        }
    }
    BoundedBuilder builder(maxDepth, cutDeep);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception &e) {
        throw JsonError(std::string("invalid JSON: ") + e.what());
    }
    return builder.take();
}

} // namespace

// The lead byte fixes how many bytes follow and the range of the second one; any later byte must
// lie in 80..BF. `i` must be inside the text. E2 82 AC gives 3, and a lone continuation byte gives
// 0.
std::size_t utf8SequenceAt(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t more = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        // After E0 a second byte below A0 would be overlong, and after ED one above 9F would
        // encode a surrogate.
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
        // U+10FFFF.
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The bytes left include the lead. For E2 82 at the end of the text, 2 <= 2 gives 0 before
    // anything past the end is read.
    if (s.size() - i <= more) {
        return 0;
    }
    const auto first = static_cast<unsigned char>(s[i + 1]);
    if (first < lo || first > hi) {
        return 0;
    }
    for (std::size_t k = 2; k <= more; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if (next < 0x80 || next > 0xBF) {
            return 0;
        }
    }
    return more + 1;
}

Json parseJson(std::string_view text)
{
    return parseBounded(text, kJsonMaxDepth, false);
}

Json parseJsonCuttingDeep(std::string_view text, int maxDepth)
{
    return parseBounded(text, maxDepth, true);
}

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    return at;
}

// Past the string that opens at `at`; kNone when it never ends.  `escaped`
// learns whether it holds a backslash.
std::size_t skipString(std::string_view text, std::size_t at, bool *escaped = nullptr)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (escaped) {
                *escaped = true;
            }
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return kNone;
}

// Past the value that begins at `at`, by its brackets and strings only;
// kNone when it never ends.
std::size_t skipValue(std::string_view text, std::size_t at)
{
    if (at >= text.size()) {
        return kNone;
    }
    const char first = text[at];
    if (first == '"') {
        return skipString(text, at);
    }
    if (first == '{' || first == '[') {
        // Both kinds of bracket share one count, so `[1}` counts as ended and the mismatch is left
        // to the parser that reads the piece. The first character raises the count to 1, so it
        // cannot drop below zero.
        std::size_t depth = 0;
        std::size_t i = at;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = skipString(text, i);
                if (i == kNone) {
                    return kNone;
                }
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
            ++i;
        }
        return kNone;
    }
    // A number or word runs up to a delimiter and is not checked: `tru` passes as a value here.
    std::size_t i = at;
    while (i < text.size() && text[i] != ',' && text[i] != ']' && text[i] != '}' && !isSpace(text[i])) {
        ++i;
    }
    // An empty stretch is no value, so `[1,,2]` and `[1,]` are refused.
    return i == at ? kNone : i;
}

} // namespace

// Walks the root object's members once, stepping over the values of other keys and recording the
// bounds of each element under `key`. The walk goes on after the array is found, because a second
// `key` further on must still give none.
std::optional<JsonArrayPieces> splitArrayMember(std::string_view text, std::string_view key)
{
    const std::size_t n = text.size();
    std::size_t i = skipSpace(text, 0);
    if (i >= n || text[i] != '{') {
        return std::nullopt;
    }
    JsonArrayPieces pieces;
    std::size_t open = kNone;
    std::size_t close = kNone;
    i = skipSpace(text, i + 1);
    while (true) {
        if (i >= n || text[i] != '"') {
            return std::nullopt;
        }
        bool escaped = false;
        const std::size_t keyEnd = skipString(text, i, &escaped);
        // An escaped key could spell `key` without matching it byte for byte, so a backslash in
        // any key of the root gives up the split.
        if (keyEnd == kNone || escaped) {
            return std::nullopt;
        }
        // keyEnd lies just past the closing quote. For `{"ops":[]}` i is 1 and keyEnd is 6, so the
        // name is the 3 characters from position 2.
        const std::string_view name = text.substr(i + 1, keyEnd - i - 2);
        i = skipSpace(text, keyEnd);
        if (i >= n || text[i] != ':') {
            return std::nullopt;
        }
        i = skipSpace(text, i + 1);
        if (name == key) {
            if (open != kNone || i >= n || text[i] != '[') {
                return std::nullopt;
            }
            open = i;
            i = skipSpace(text, i + 1);
            if (i < n && text[i] == ']') {
                close = i++;
            }
            // An empty array has already set `close` and skips this loop.
            while (close == kNone) {
                const std::size_t end = skipValue(text, i);
                if (end == kNone) {
                    return std::nullopt;
                }
                pieces.elements.push_back(text.substr(i, end - i));
                i = skipSpace(text, end);
                if (i < n && text[i] == ',') {
                    i = skipSpace(text, i + 1);
                } else if (i < n && text[i] == ']') {
                    close = i++;
                } else {
                    return std::nullopt;
                }
            }
        } else {
            i = skipValue(text, i);
            if (i == kNone) {
                return std::nullopt;
            }
        }
        i = skipSpace(text, i);
        if (i < n && text[i] == ',') {
            i = skipSpace(text, i + 1);
        } else if (i < n && text[i] == '}') {
            // Whatever follows this brace is not looked at; it stays in `rest`, where parsing
            // refuses anything but white space.
            break;
        } else {
            return std::nullopt;
        }
    }
    if (open == kNone) {
        return std::nullopt;
    }
    // For `{"a":1,"k":[1,2],"b":3}` and key `k`, n is 23, open 11 and close 15. The elements are
    // `1` and `2`, and `rest` is `{"a":1,"k":[],"b":3}`, whose length is 23 - 4 + 1 = 20.
    pieces.rest.reserve(n - (close - open) + 1);
    pieces.rest.append(text.substr(0, open + 1));
    pieces.rest.append(text.substr(close));
    return pieces;
}

bool jsonWithinDepth(const Json &value, int maxDepth)
{
    // (container, depth of the container) of the containers still to visit.
    std::vector<std::pair<const Json *, int>> pending;
    // Judges one value that has `depth` containers around it, and queues it if it has children to
    // judge. A scalar passes at any depth.
    auto visit = [&](const Json &v, int depth) {
        if (v.is_discarded()) {
            return false;
        }
        if (v.is_structured()) {
            if (depth + 1 > maxDepth) {
                return false;
            }
            pending.emplace_back(&v, depth + 1);
        }
        return true;
    };
    if (!visit(value, 0)) {
        return false;
    }
    while (!pending.empty()) {
        // Copied out before the pop, because visit() may grow the vector while the children are
        // walked.
        const auto [container, depth] = pending.back();
        pending.pop_back();
        for (const Json &child : *container) {
            if (!visit(child, depth)) {
                return false;
            }
        }
    }
    return true;
}

// Goes by the size and not by a terminator, so a zero byte inside the text reaches the parser.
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


// A field that holds null counts as present, so it is the typed readers that refuse it. The
// reference points into `object` and lasts no longer than it does.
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

qint64 int64Value(const Json &v, const std::string &field)
{
    // Must come before the next test, since the library's is_number_integer() is true for unsigned
    // values too. Without this branch 9223372036854775808 would be converted unchecked.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<qint64>::max())) {
            return qint64(u);
        }
        throw JsonError("field \"" + field + "\" is out of the range of a 64-bit integer: " + std::to_string(u));
    }
    if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // -2^63 is exact as a double; 2^63 is the first value above the range.
        constexpr double kLow = -9223372036854775808.0;
        constexpr double kHigh = 9223372036854775808.0;
        // Infinity equals its own trunc(), so it needs the separate test. 1e3 gives 1000, while
        // 2.5 falls through to the last error.
        if (std::isfinite(d) && d == std::trunc(d)) {
            if (d >= kLow && d < kHigh) {
                return qint64(d);
            }
            throw JsonError("field \"" + field + "\" is out of the range of a 64-bit integer: " + v.dump());
        }
    }
    throw JsonError("field \"" + field + "\" must be an integer, got " + describe(v));
}

qint64 requireInt(const Json &object, const char *key)
{
    return int64Value(requireField(object, key), key);
}

bool requireBool(const Json &object, const char *key)
{
    const Json &v = requireField(object, key);
    if (!v.is_boolean())
        throw JsonError(std::string("field \"") + key + "\" must be a boolean, got " + describe(v));
    return v.get<bool>();
}

// Folds a missing field and a null one into nullptr, but still throws when `object` is no object.
// The `optX` readers use it only to test for presence, then let the matching `requireX` check the
// type and convert.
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
