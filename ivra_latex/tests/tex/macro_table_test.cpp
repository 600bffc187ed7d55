/*
 * Tests how MacroTable finds the meaning of a name and how beginGroup() and endGroup() bring back
 * earlier values, for macros as well as for keyed state. A lookup tries user definitions, then
 * extensions, the core map and last the fallbacks. Small maps made by mapOf() stand in for these
 * layers, and bodyOf() turns the result into text to compare. Further tests cover the cache of
 * merged maps, which outlives a single table, and the counting of macro parameters.
 */
#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/macro_table.h"
#include "macro_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

MacroPtr tokenMacro(const QString &body)
{
    return TokenMacro::parse(body);
}

QString bodyOf(const MacroPtr &m)
{
    if (!m || m->kind() != MacroDefinition::Kind::tokens)
        return QStringLiteral("<none>");
    return test::joined(static_cast<const TokenMacro &>(*m).body());
}

MacroMapPtr mapOf(std::initializer_list<std::pair<QString, QString>> entries)
{
    auto m = std::make_shared<MacroMap>();
    for (const auto &[name, body] : entries)
        m->insert(name, tokenMacro(body));
    return m;
}

} // namespace

TEST(MacroTable, LocalDefinitionIsUndoneAtGroupEnd)
{
    MacroTable t(mapOf({{"\\alpha", "core"}}));
    t.beginGroup();
    t.set("\\x", tokenMacro("d"));
    t.set("\\x", tokenMacro("e"));  // the first saved value stays
    EXPECT_EQ(bodyOf(t["\\x"]), "e");
    EXPECT_TRUE(t.hasUserDefinition("\\x"));
    t.endGroup();
    // The name had no value before the group, so it becomes undefined again and also leaves the
    // list of user names.
    EXPECT_EQ(t["\\x"], nullptr);
    EXPECT_FALSE(t.hasUserDefinition("\\x"));
    EXPECT_TRUE(t.definedNames().isEmpty());

    // A core name hidden in a group comes back, now as a user entry.
    t.beginGroup();
    t.set("\\alpha", tokenMacro("mine"));
    EXPECT_EQ(bodyOf(t["\\alpha"]), "mine");
    t.endGroup();
    EXPECT_EQ(bodyOf(t["\\alpha"]), "core");
    EXPECT_TRUE(t.hasUserDefinition("\\alpha"));
    EXPECT_EQ(t.definedNames(), QStringList{"\\alpha"});
}

// Setting null does not merely drop a user entry, which would let the core macro show through
// again. The name counts as undefined although the base map still holds it.
TEST(MacroTable, UndefiningHidesTheBase)
{
    MacroTable t(mapOf({{"\\alpha", "core"}}));
    EXPECT_TRUE(t.hasOwn("\\alpha"));
    t.set("\\alpha", nullptr);
    EXPECT_EQ(t["\\alpha"], nullptr);
    EXPECT_FALSE(t.hasOwn("\\alpha"));
    EXPECT_FALSE(t.hasUserDefinition("\\alpha"));
}

TEST(MacroTable, GlobalDefinitionSurvivesEveryGroupEnd)
{
    MacroTable t(nullptr);
    t.beginGroup();
    t.set("\\x", tokenMacro("local"));
    t.beginGroup();
    // A global definition must also replace what the outer group saved for this name; otherwise
    // the second endGroup() would make it undefined again.
    t.set("\\x", tokenMacro("global"), true);
    t.endGroup();
    EXPECT_EQ(bodyOf(t["\\x"]), "global");
    t.endGroup();
    EXPECT_EQ(bodyOf(t["\\x"]), "global");
    t.endGroup();  // no open group: nothing changes
    EXPECT_EQ(bodyOf(t["\\x"]), "global");
    EXPECT_EQ(t.groupDepth(), 0);
}

TEST(MacroTable, StateIsGroupedLikeDefinitions)
{
    MacroTable t(nullptr);
    EXPECT_FALSE(t.hasState());
    t.setState("k", 0);
    t.beginGroup();
    t.setState("k", 1);
    t.setState("new", 5);
    t.setState("g", 2, true);
    // State values are std::any, so the type read must be exactly the type stored; another one
    // would throw std::bad_any_cast.
    EXPECT_EQ(std::any_cast<int>(t.state("k")), 1);
    t.endGroup();
    EXPECT_EQ(std::any_cast<int>(t.state("k")), 0);
    // Nothing was stored under this key before the group, so it goes back to an empty value, not
    // to 0.
    EXPECT_FALSE(t.state("new").has_value());
    EXPECT_EQ(std::any_cast<int>(t.state("g")), 2);

    // A macro named like a state key is kept apart from it.
    t.set("k", tokenMacro("macro"));
    t.beginGroup();
    t.set("k", tokenMacro("inner"));
    t.setState("k", 9);
    t.endGroup();
    EXPECT_EQ(bodyOf(t["k"]), "macro");
    EXPECT_EQ(std::any_cast<int>(t.state("k")), 0);
}

TEST(MacroTable, PrecedenceUserExtensionsCoreFallbacks)
{
    // Both rounds must show the same precedence, first with plain maps and then with the built-in
    // core and maps passed through fixedMacros().
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        MacroMapPtr core = shared ? builtinMacros() : mapOf({{"\\a", "core"}, {"\\b", "core"}, {"\\c", "core"}});
        MacroTable t(core);
        MacroMapPtr ext = mapOf({{"\\a", "ext"}, {"\\e", "ext"}});
        MacroMapPtr fb = mapOf({{"\\a", "fb"}, {"\\b", "fb"}, {"\\f", "fb"}});
        if (shared) {
            MacroTable::fixedMacros(ext);
            MacroTable::fixedMacros(fb);
        }
        t.setExtensions(ext);
        t.setFallbacks(fb);
        EXPECT_EQ(bodyOf(t["\\a"]), "ext");
        EXPECT_EQ(bodyOf(t["\\e"]), "ext");
        EXPECT_EQ(bodyOf(t["\\f"]), "fb");
        // The built-in core does not come from mapOf(), so the "core" body can be expected only in
        // the plain round.
        if (!shared) {
            EXPECT_EQ(bodyOf(t["\\b"]), "core");
        }
        // hasOwn() counts extensions but not fallbacks: \f is found by a lookup and is still not
        // the table's own.
        EXPECT_FALSE(t.hasOwn("\\f"));
        EXPECT_TRUE(t.hasOwn("\\e"));
        t.set("\\a", tokenMacro("user"));
        EXPECT_EQ(bodyOf(t["\\a"]), "user");
        // Replacing a map forgets the cached answers.
        t.setExtensions(nullptr);
        // The null entry hides the layers below it as well, so neither the core nor the fallback
        // \a comes back.
        t.set("\\a", nullptr);
        EXPECT_EQ(t["\\a"], nullptr);
        EXPECT_EQ(bodyOf(t["\\e"]), "<none>");
    }
}

TEST(MacroTable, MergedCacheIsEmptiedAboveSixteenTriples)
{
    std::vector<MacroMapPtr> maps;
    auto lookupWith = [&](int i) {
        // The maps are kept so that a repeated index passes the very same map again, which the
        // cache hit at the end needs.
        while (int(maps.size()) <= i)
            maps.push_back(MacroTable::fixedMacros(mapOf({{"\\m" + QString::number(maps.size()), "x"}})));
        MacroTable t(builtinMacros());
        t.setExtensions(maps[size_t(i)]);
        EXPECT_EQ(bodyOf(t["\\m" + QString::number(i)]), "x");
    };
    int i = 0;
    // Earlier tests in the same process may have filled part of the cache, so this tops it up to
    // 16 instead of counting from zero.
    while (MacroTable::mergedCacheSize() < 16)
        lookupWith(i++);
    EXPECT_EQ(MacroTable::mergedCacheSize(), 16);
    lookupWith(i++);  // a seventeenth triple
    // Going over the limit drops the 16 old entries and then stores the new one, which leaves 1.
    EXPECT_EQ(MacroTable::mergedCacheSize(), 1);
    lookupWith(i - 1);  // cached: no new entry
    EXPECT_EQ(MacroTable::mergedCacheSize(), 1);
}

// The count is the highest parameter number in the body unless the caller gives one: "#2 and #1"
// needs 2, while "#1" with 3 passed has 3. The scan does not treat a doubled # specially, so "##1"
// gives 1, and it ignores #0 and a # at the end.
TEST(TokenMacro, ParameterCounts)
{
    EXPECT_EQ(TokenMacro::parse("#2 and #1")->numArgs(), 2);
    EXPECT_EQ(TokenMacro::parse("x")->numArgs(), 0);
    EXPECT_EQ(TokenMacro::parse("#1", 3)->numArgs(), 3);
    EXPECT_EQ(TokenMacro::highestParameter("##1"), 1);
    EXPECT_EQ(TokenMacro::highestParameter("#0#"), 0);
    EXPECT_EQ(test::joined(TokenMacro::parse("\\a  b")->body()), "\\ab");
}
