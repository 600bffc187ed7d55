// Every expression the system uses, and the dialect cases, against the
// results of ECMAScript's own RegExp (computed by tools/regex_expected/).

#include "support/testing/project_paths.h"
#include "support/json.h"
#include "support/regex/ecma_regex.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Gives a match the shape the table stores, so both sides compare as dumped text. No match is
// null; a group is its [start, end] pair, or null if it took no part, which keeps it apart from an
// empty capture such as [2,2].
Json describe(const std::optional<RegexMatch> &m)
{
    if (!m)
        return nullptr;
    Json groups = Json::array();
    // The bound is inclusive because index 0 is the whole match.
    for (int i = 0; i <= m->groupCount(); ++i) {
        if (m->hasCaptured(i))
            groups.push_back(Json::array({m->capturedStart(i), m->capturedEnd(i)}));
        else
            groups.push_back(nullptr);
    }
    Json named = Json::object();
    for (const auto &[name, index] : m->namedGroups()) {
        if (m->hasCaptured(index))
            named[name.toStdString()] = Json::array({m->capturedStart(index), m->capturedEnd(index)});
        else
            named[name.toStdString()] = nullptr;
    }
    return Json{{"groups", groups}, {"named", named}};
}

Json expectedTable(const char *name)
{
    QFile file(orvane::test::sourceDir() + QStringLiteral("/support/tests/") + QLatin1String(name));
    // An unreadable file gives an empty array, which checkTable() reports as a failure instead of
    // passing with no cases run.
    if (!file.open(QIODevice::ReadOnly))
        return Json::array();
    return parseJson(file.readAll());
}

// A JSON string, or {"u16": [code units]} for a text with a lone surrogate.
QString text(const Json &j)
{
    if (j.is_object()) {
        QString out;
        // Built unit by unit, since a lone surrogate has no valid UTF-8 form to convert from.
        for (const Json &unit : j["u16"])
            out += QChar(char16_t(unit.get<int>()));
        return out;
    }
    return toQString(j.get<std::string>());
}

// The reverse of text(): a plain string when every surrogate is paired, else the code units of the
// whole text. "a" followed by a lone U+D800 gives {"u16":[97,55296]}.
Json encode(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar ch = s.at(i);
        // The size check comes before at(i + 1), so a high surrogate at the very end counts as
        // lone.
        const bool pairStart = ch.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate();
        if (pairStart) {
            // Steps over the low half, which the next pass would otherwise take for a lone one.
            ++i;
            continue;
        }
        if (ch.isSurrogate()) {
            Json units = Json::array();
            for (QChar u : s)
                units.push_back(int(u.unicode()));
            return Json{{"u16", units}};
        }
    }
    return s.toStdString();
}

void checkTable(const char *name)
{
    const Json table = expectedTable(name);
    ASSERT_TRUE(table.is_array() && !table.empty()) << name << " missing";
    for (const Json &c : table) {
        const QString pattern = text(c["pattern"]);
        const QString flags = text(c["flags"]);
        SCOPED_TRACE(c["name"].get<std::string>() + "  /" + pattern.toStdString() + "/" + flags.toStdString());
        if (c["error"].get<bool>()) {
            EXPECT_THROW(EcmaRegex(pattern, flags), RegexError);
            continue;
        }
        // Held outside the try block so that the expression outlives it; the catch must skip the
        // case, as this is then still empty.
        std::optional<EcmaRegex> re;
        try {
            re.emplace(pattern, flags);
        } catch (const RegexError &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(re->captureCount(), c["captureCount"].get<int>());
        for (const Json &in : c["inputs"]) {
            const QString subject = text(in["text"]);
            SCOPED_TRACE("input " + in["text"].dump());
            EXPECT_EQ(describe(re->exec(subject)).dump(), in["exec"].dump());
            Json all = Json::array();
            for (const RegexMatch &m : re->matchAll(subject))
                all.push_back(describe(m));
            EXPECT_EQ(all.dump(), in["all"].dump());
            if (in.contains("from")) {
                for (const Json &f : in["from"]) {
                    const qsizetype pos = f["pos"].get<qsizetype>();
                    EXPECT_EQ(describe(re->exec(subject, pos)).dump(), f["match"].dump()) << "from " << pos;
                }
            }
            if (in.contains("replace")) {
                // The replacement belongs to the case, the expected result to each input.
                EXPECT_EQ(encode(re->replace(subject, text(c["replace"]))).dump(), in["replace"].dump());
            }
            if (in.contains("split")) {
                // 0 cannot stand for an absent limit: in ECMAScript it is a real one that gives no
                // parts.
                const qsizetype limit = in.contains("splitLimit") ? in["splitLimit"].get<qsizetype>() : -1;
                Json parts = Json::array();
                // A null string is a part from a group that took no part; an empty one stays "".
                for (const QString &p : re->split(subject, limit))
                    parts.push_back(p.isNull() ? Json(nullptr) : encode(p));
                EXPECT_EQ(parts.dump(), in["split"].dump());
            }
        }
    }
}

} // namespace

// The system's own expressions and the dialect cases.
TEST(EcmaRegexTable, MatchesAsEcmaScriptDoes) { checkTable("regex_expected.json"); }

// Random expressions over a small alphabet.
TEST(EcmaRegexTable, RandomExpressionsMatchAsEcmaScriptDoes) { checkTable("regex_random_expected.json"); }
