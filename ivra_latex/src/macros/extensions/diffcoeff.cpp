/*
 * Builds the macros that turn short derivative notation into plain TeX: fractions, slash forms,
 * subscripted operators, lists of differentials and Jacobians. The three typesetting macros read
 * an optional variant between dots, have difKeys resolve a table of string keys, and assemble
 * their output from it. That table is layered: defaults, family, user family definition, then
 * variant. difdef typesets nothing; it stores key text in the macro table under
 * "\diffcoeff@family@variant", the name difKeys looks up on later uses. Built-in key tables and
 * converted glue values are kept in two static caches shared by all expanders.
 */
#include "ivra_latex/src/macros/extensions/diffcoeff.h"

#include "ivra_latex/src/macros/macro_table.h"


namespace ivra::latex::extensions {

namespace {

using Overrides = std::vector<std::pair<const char *, const char *>>;

// The bottom layer of each key table. Keys starting with "*" serve the starred forms. Some
// optional ones, such as "*derivand-sep", "*slash-sep" and "op-symbol-alt", are left out on
// purpose: maybe() then reports them as unset and the unstarred key is used. Adding one here would
// switch that fallback off.
const DiffKeys &defaults()
{
    static const DiffKeys keys = [] {
        DiffKeys k;
        // "d(v)" is not compared anywhere: a "long-var-wrap" other than "dv" and "(dv)" selects
        // the lvwrap delimiters.
        const Overrides list = {
            {"style", "frac"}, {"slash-tok", "/"}, {"slash-sep", "0 mu"},
            {"derivand-sep", "3 mu plus 1 mu minus 2 mu"}, {"op-symbol", "\\mathrm{d}"}, {"op-order-nudge", "0 mu"},
            {"op-sub-nudge", "0 mu"}, {"var-sup-nudge", "1 mu"}, {"multi-term-sep", "2 mu plus 1 mu minus 1 mu"},
            {"term-sep-adjust", "-1 mu"}, {"long-var-wrap", "d(v)"}, {"lvwrap-Ldelim", "\\mleft("},
            {"lvwrap-Rdelim", "\\mright)"}, {"lvwrap-sup-nudge", "-1 mu"}, {"difcc-var-ord", "^{#1}"},
            {"outer-Ldelim", "\\left("}, {"outer-Rdelim", "\\right)"}, {"elbowroom", "0 mu"}, {"sub-nudge", "-5 mu"},
            {"*inner-wrap", "false"}, {"*inner-Ldelim", "("}, {"*inner-Rdelim", ")"}, {"*outer-Ldelim", "\\bigl["},
            {"*outer-Rdelim", "\\bigr]"}, {"*sub-nudge", "0 mu"},
        };
        for (const auto &[key, value] : list) k.insert(QString::fromLatin1(key), QString::fromUtf8(value));
        return k;
    }();
    return keys;
}

// Returns just the pairs in which a family differs from the defaults. A name not listed here gets
// an empty list, which is how "f" ends up with the plain defaults.
Overrides familyOverrides(const QString &family)
{
    const Overrides s = {{"style", "/"}, {"derivand-sep", "2 mu plus 1 mu minus 2 mu"}, {"outer-Ldelim", "("},
                         {"outer-Rdelim", ")"}, {"sub-nudge", "0 mu"}, {"*inner-wrap", "true"}};
    // The style "_" is not tested by name. In diffcoeff it reaches the last branch for the c
    // families, the one that writes one subscripted operator per variable.
    const Overrides c = {{"style", "_"}, {"derivand-sep", "1 mu plus 1 mu minus 1 mu"}, {"multi-term-sep", "1 mu"},
                         {"term-sep-adjust", "0 mu"}, {"outer-Ldelim", "\\bigl("}, {"outer-Rdelim", "\\bigr)"},
                         {"sub-nudge", "-2 mu"}};
    const Overrides partial = {{"op-symbol", "\\partial"}, {"op-order-nudge", "1 mu"}};
    // Appends b after a. add() lets later pairs win, so b would override a, though the lists
    // joined here share no key.
    auto join = [](Overrides a, const Overrides &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    if (family == u"fp") return partial;
    if (family == u"s") return s;
    if (family == u"sp") return join(s, partial);
    if (family == u"c") return c;
    if (family == u"cp") return join(c, partial);
    if (family == u"j") return {{"op-symbol", "\\partial"}, {"outer-Ldelim", ""}, {"outer-Rdelim", ""}};
    if (family == u"l") return {{"style", "dl"}, {"outer-Ldelim", "\\,"}, {"outer-Rdelim", ""}};
    return {};
}

// One set of overrides and the families it applies to. The family list is split at commas and
// compared exactly, so it must be written without spaces. A variant may have several entries when
// its families need different keys.
struct VariantEntry {
    const char *families;
    Overrides overrides;
};

// Maps a variant name to its entries. A name may be known and still have nothing for the family in
// use: "D" has no entry for "fp", so the keys of "fp" stay as they are.
const QHash<QString, std::vector<VariantEntry>> &builtinVariants()
{
    static const QHash<QString, std::vector<VariantEntry>> variants = [] {
        QHash<QString, std::vector<VariantEntry>> v;
        // A "slash-sep" with a comma gives two values, the space before the slash and the space
        // after it; a single value serves for both sides.
        const Overrides sfrac = {{"style", "sfrac"}, {"slash-sep", "-2 mu, -1 mu"}, {"derivand-sep", "0 mu"},
                                 {"multi-term-sep", "0 mu"}, {"term-sep-adjust", "0 mu"}, {"var-sup-nudge", "0 mu"},
                                 {"lvwrap-sup-nudge", "0 mu"}};
        Overrides sfracStar = sfrac;
        sfracStar.push_back({"*slash-sep", "-1 mu, -1 mu"});
        // Copied from sfrac, not from sfracStar, so "sd" has no "*slash-sep" and its starred form
        // uses "slash-sep".
        Overrides sd = sfrac;
        sd.push_back({"op-symbol", "\\delta"});
        v.insert(QStringLiteral("D"), {{"f,s", {{"op-symbol", "\\mathrm{D}"}}},
                                       {"c", {{"op-symbol", "\\mathrm{D}"}, {"op-sub-nudge", "-2 mu"}}}});
        v.insert(QStringLiteral("d'"),
                 {{"f,s,c", {{"op-symbol", "d"}, {"op-order-nudge", "1 mu"}, {"*slash-sep", "0 mu, -1 mu"}}}});
        v.insert(QStringLiteral("D'"), {{"f,s", {{"op-symbol", "D"}, {"op-order-nudge", "1 mu"}, {"*slash-sep", "-1 mu"}}},
                                        {"c", {{"op-symbol", "D"}, {"op-sub-nudge", "-2 mu"}}}});
        v.insert(QStringLiteral("gd"), {{"f,s", {{"op-symbol", "\\delta"}}}});
        v.insert(QStringLiteral("gD"), {{"f,s", {{"op-symbol", "\\Delta"}}}});
        // With "op-symbol-alt" the two halves differ: \nabla goes in the numerator and \mathrm{d}
        // before each variable of the denominator.
        v.insert(QStringLiteral("n"), {{"f,s", {{"op-symbol", "\\nabla"}, {"op-symbol-alt", "\\mathrm{d}"},
                                                {"*slash-sep", "-2mu, 0mu"}}}});
        v.insert(QStringLiteral("t"),
                 {{"f,fp", {{"style", "tfrac"}, {"derivand-sep", "1 mu plus 1 mu minus 1 mu"}, {"multi-term-sep", "0 mu"},
                            {"term-sep-adjust", "0 mu"}, {"lvwrap-sup-nudge", "0 mu"}, {"outer-Ldelim", "\\bigl("},
                            {"outer-Rdelim", "\\bigr)"}, {"elbowroom", "-2 mu"}, {"sub-nudge", "-3 mu"}}}});
        v.insert(QStringLiteral("]"), {{"f,fp,s,sp", {{"outer-Ldelim", "\\left["}, {"outer-Rdelim", "\\right]"},
                                                      {"elbowroom", "1 mu"}, {"sub-nudge", "0 mu"}}}});
        v.insert(QStringLiteral("(dv)"), {{"f,fp", {{"long-var-wrap", "(dv)"}}}});
        v.insert(QStringLiteral("dv"), {{"f,fp", {{"long-var-wrap", "dv"}}}});
        v.insert(QStringLiteral("dv_"), {{"f,fp", {{"long-var-wrap", "dv"}, {"var-sup-nudge", "-1 mu"}}}});
        v.insert(QStringLiteral("s"), {{"s", sfracStar}, {"sp", sfrac}});
        v.insert(QStringLiteral("sd"), {{"s", sd}});
        v.insert(QStringLiteral("0"), {{"s,sp", {{"style", "auto"}, {"outer-Ldelim", "\\left["}, {"outer-Rdelim", "\\right]"},
                                                 {"sub-nudge", "0 mu"}, {"*inner-Ldelim", "\\mleft("},
                                                 {"*inner-Rdelim", "\\mright)"}, {"*outer-Ldelim", "\\left["},
                                                 {"*outer-Rdelim", "\\right]"}}}});
        v.insert(QStringLiteral("1"), {{"s,sp", {{"style", "big"}, {"outer-Ldelim", "\\bigl("}, {"outer-Rdelim", "\\bigr)"},
                                                 {"sub-nudge", "-2 mu"}, {"*inner-wrap", "true"},
                                                 {"*inner-Ldelim", "\\bigl("}, {"*inner-Rdelim", "\\bigr)"},
                                                 {"*outer-Ldelim", "\\bigl["}, {"*outer-Rdelim", "\\bigr]"}}}});
        v.insert(QStringLiteral("bD"), {{"c", {{"op-symbol", "\\mathbf{D}"}, {"op-sub-nudge", "-2 mu"}}}});
        v.insert(QStringLiteral("dl"), {{"c,cp", {{"style", "dl"}, {"multi-term-sep", "1 mu"}, {"term-sep-adjust", "-1 mu"}}}});
        v.insert(QStringLiteral("d^"), {{"c,cp", {{"style", "d^"}, {"multi-term-sep", "1 mu"}, {"term-sep-adjust", "-1 mu"}}}});
        v.insert(QStringLiteral("cc"), {{"cp", {{"style", "cc"}, {"op-order-nudge", "1 mu"}, {"multi-term-sep", "0 mu"},
                                                {"term-sep-adjust", "-1 mu"}, {"var-sup-nudge", "0 mu"}}}});
        v.insert(QStringLiteral("p"), {{"l", {{"op-symbol", "\\partial"}}}});
        // \mathbf comes last so that it takes what follows as its argument: for x the list macro
        // writes "\mathrm{d}\mathbf x".
        v.insert(QStringLiteral("b"), {{"l", {{"op-symbol", "\\mathrm{d}\\mathbf"}}}});
        v.insert(QStringLiteral("dn"), {{"l", {{"style", "d^"}}}});
        // difSkip drops the zero glue and keeps the rest, so "0 mu +" becomes " +" and the
        // differentials are joined by plus signs.
        v.insert(QStringLiteral("+"), {{"l", {{"multi-term-sep", "0 mu +"}, {"term-sep-adjust", "0 mu"}, {"outer-Ldelim", ""}}}});
        v.insert(QStringLiteral("-"), {{"l", {{"multi-term-sep", "0 mu -"}, {"term-sep-adjust", "0 mu"}, {"outer-Ldelim", ""}}}});
        v.insert(QStringLiteral("/"), {{"j", {{"style", "/"}}}});
        v.insert(QStringLiteral("|"), {{"f,fp,s,sp", {{"outer-Ldelim", "\\left."}, {"outer-Rdelim", "\\right|"}, {"sub-nudge", "0 mu"}}}});
        // difSkip puts \mskip before the leading number only, hence the second \mskip spelled out
        // here: the separator becomes "\mskip3mu\middle|\mskip3mu".
        v.insert(QStringLiteral("bk"), {{"s", {{"slash-tok", ""}, {"op-symbol", ""}, {"multi-term-sep", "3mu\\middle|\\mskip3mu"},
                                               {"outer-Ldelim", "\\left\\langle"}, {"outer-Rdelim", "\\right\\rangle"}}}});
        return v;
    }();
    return variants;
}

// Compares whole names after the split, so "f" does not match an entry listed for "fp" alone.
bool familyListed(const char *families, const QString &family)
{
    return QString::fromLatin1(families).split(u',').contains(family);
}

// Writes the overrides over keys already present, so the order of the add() calls decides which
// layer wins.
void add(DiffKeys &keys, const Overrides &overrides)
{
    for (const auto &[key, value] : overrides) keys.insert(QString::fromLatin1(key), QString::fromUtf8(value));
}

// The text of a definition held as tokens, ready for difParseKeys. Another kind of macro under the
// same name counts as no definition; that kind check is also what makes the cast to TokenMacro
// valid.
std::optional<QString> userDefinition(const MacroTable &table, const QString &name)
{
    const MacroPtr m = table.lookup(name);
    if (!m || m->kind() != MacroDefinition::Kind::tokens) return std::nullopt;
    return text(static_cast<const TokenMacro &>(*m).body());
}

// Stacks the layers from weakest to strongest; a key set later replaces the earlier value. For
// family "c" and variant "D", "op-sub-nudge" goes from the default "0 mu" to "-2 mu", while
// "style" stays "_" from the family.
DiffKeys keysFrom(const std::optional<QString> &familyDefinition, const std::optional<QString> &variant,
                  const std::optional<QString> &variantDefinition, const QString &family)
{
    DiffKeys keys = defaults();
    add(keys, familyOverrides(family));
    if (familyDefinition) {
        const DiffKeys parsed = difParseKeys(*familyDefinition);
        for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.insert(it.key(), it.value());
    }
    if (!variant) return keys;
    // A user's variant takes the place of the built-in one instead of being laid over it. This
    // works because difdef copies the built-in overrides into the definition it stores.
    if (variantDefinition) {
        const DiffKeys parsed = difParseKeys(*variantDefinition);
        for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.insert(it.key(), it.value());
        return keys;
    }
    // An unknown variant yields an empty vector here, so the keys stay those of the family.
    for (const VariantEntry &entry : builtinVariants().value(*variant)) {
        if (familyListed(entry.families, family)) add(keys, entry.overrides);
    }
    return keys;
}

// Reads ".name." and returns the trimmed name, or nothing when the next token is not a dot. Spaces
// before it are consumed in both cases. It must run before the star and the optional argument are
// looked for, since the variant comes first.
std::optional<QString> readVariant(MacroExpander &expander)
{
    expander.skipRawSpaces();
    if (!expander.peekRaw().isChar(u'.')) return std::nullopt;
    expander.popRaw();
    return text(until(expander, QStringLiteral("."), QStringLiteral("."))).trimmed();
}

// ASCII only, unlike QChar::isLetter, to match the letters that make up a control word under TeX's
// usual category codes.
bool asciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool asciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Whether the text ends with a control word (a backslash and letters).
bool endsWithControlWord(const QString &text)
{
    qsizetype k = text.size();
    while (k > 0 && asciiLetter(text.at(k - 1))) --k;
    // At least one letter is required, so "\," does not count. In "x\partial" the scan stops at
    // index 2 with a backslash at index 1, which does.
    return k < text.size() && k > 0 && text.at(k - 1) == u'\\';
}

// Joins two pieces of TeX without letting a control word swallow the letter after it: "\partial"
// and "x" give "\partial x", while "\partial" and "2" are joined directly.
QString difCat(const QString &left, const QString &right)
{
    const bool space = endsWithControlWord(left) && !right.isEmpty() && asciiLetter(right.at(0));
    return space ? left + u' ' + right : left + right;
}

// An optional minus and at least one digit: "-2" passes; "-", "1.5" and the empty text do not.
// Length is not limited, so a caller converting the number must still check for overflow.
bool isWhole(const QString &text)
{
    const qsizetype from = text.startsWith(u'-') ? 1 : 0;
    return text.size() > from && std::all_of(text.begin() + from, text.end(), asciiDigit);
}

// A number as glue values write it at `at`: an optional "-" and digits or
// points; its end, or -1.
qsizetype glueNumberEnd(const QString &t, qsizetype at)
{
    // Points are not counted, so "." passes as a number; difSkip therefore checks the conversion
    // itself. A lone "-" gives -1.
    qsizetype k = at;
    if (k < t.size() && t.at(k) == u'-') ++k;
    const qsizetype digits = k;
    while (k < t.size() && (asciiDigit(t.at(k)) || t.at(k) == u'.')) ++k;
    return k > digits ? k : -1;
}

qsizetype skipWhite(const QString &t, qsizetype at)
{
    while (at < t.size() && t.at(at).isSpace()) ++at;
    return at;
}

// A stretch or shrink part (" plus 1 mu", "minus 2 fill") starting at `at`,
// white space before it included: its end, or -1.
qsizetype stretchEnd(const QString &t, qsizetype at)
{
    // For " plus 1 mu minus 2 mu" at 0 this returns 10, the end of the first part; the caller asks
    // again from there for the second. Units other than mu and fil, fill and so on give -1, and
    // the text is then kept.
    qsizetype k = skipWhite(t, at);
    if (QStringView(t).mid(k).startsWith(u"plus")) k += 4;
    else if (QStringView(t).mid(k).startsWith(u"minus")) k += 5;
    else return -1;
    k = glueNumberEnd(t, skipWhite(t, k));
    if (k < 0) return -1;
    k = skipWhite(t, k);
    if (QStringView(t).mid(k).startsWith(u"mu")) return k + 2;
    if (QStringView(t).mid(k).startsWith(u"fil")) {
        k += 3;
        while (k < t.size() && t.at(k) == u'l') ++k;
        return k;
    }
    return -1;
}

// An absent key reads as the empty string. Use maybe() where unset and empty must be told apart.
QString value(const DiffKeys &keys, const char *key)
{
    return keys.value(QString::fromLatin1(key));
}

// An empty value still counts as set, so a user can write "*derivand-sep={}" to remove the space
// instead of falling back to "derivand-sep".
std::optional<QString> maybe(const DiffKeys &keys, const char *key)
{
    const auto it = keys.constFind(QString::fromLatin1(key));
    if (it == keys.constEnd()) return std::nullopt;
    return *it;
}

// Drops empty pieces, so "x,,y" names two variables. Order lists are not passed through here,
// because an empty order must keep its position.
QStringList trimmedPieces(const QString &text)
{
    QStringList pieces;
    for (const QString &piece : splitCommas(text)) {
        if (!piece.isEmpty()) pieces << piece;
    }
    return pieces;
}

} // namespace

// Splits at the first "=" of each piece, so the value may itself contain one. A repeated key keeps
// its last value, which difdef relies on when it appends new keys to an older definition.
DiffKeys difParseKeys(const QString &text)
{
    DiffKeys keys;
    for (const QString &piece : splitCommas(text)) {
        // A piece without "=", such as the empty one left by a trailing comma, is skipped.
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0) continue;
        QString v = piece.mid(equals + 1).trimmed();
        // Takes off one pair of braces: "style={tfrac}" and "style=tfrac" read the same.
        if (v.size() >= 2 && v.startsWith(u'{') && v.endsWith(u'}')) v = v.mid(1, v.size() - 2);
        keys.insert(piece.left(equals).trimmed(), v);
    }
    return keys;
}

namespace {

// Holds only tables free of user definitions, so an entry stays valid whatever a formula defines.
// It is not cleared.
QHash<QString, DiffKeys> &builtinKeyCache()
{
    static QHash<QString, DiffKeys> cache;
    return cache;
}

} // namespace

int difKeysCacheSize()
{
    return int(builtinKeyCache().size());
}

// Resolves the keys for one use of a macro. User definitions are looked up afresh on each call
// because difdef can change them at any time, and their presence bypasses the cache entirely.
DiffKeys difKeys(MacroExpander &expander, const std::optional<QString> &variant, const QString &family)
{
    QHash<QString, DiffKeys> &builtin = builtinKeyCache();
    // With no variant the definition's name ends in "@", as in "\diffcoeff@f@". That is the name
    // difdef builds from an empty variant, so the two must change together.
    const QString prefix = QStringLiteral("\\diffcoeff@") + family + u'@';
    const std::optional<QString> familyDefinition = userDefinition(expander.macros(), prefix);
    const std::optional<QString> variantDefinition =
        variant ? userDefinition(expander.macros(), prefix + *variant) : std::nullopt;
    if (familyDefinition || variantDefinition) return keysFrom(familyDefinition, variant, variantDefinition, family);
    // Only names that exist are cached: an unknown variant adds nothing to
    // the defaults, and a hostile formula naming many must not grow the map.
    if (variant && !builtinVariants().contains(*variant)) return keysFrom(std::nullopt, variant, std::nullopt, family);
    // "f@" is family "f" without a variant and "s@D" is variant "D" of "s". A variant given as
    // empty text does not clash with the first: it is no built-in name and has returned already.
    const QString key = family + u'@' + variant.value_or(QString());
    auto found = builtin.constFind(key);
    if (found == builtin.constEnd()) found = builtin.insert(key, keysFrom(std::nullopt, variant, std::nullopt, family));
    return *found;
}

namespace {

QHash<QString, QString> &skipCache()
{
    static QHash<QString, QString> cache;
    return cache;
}

} // namespace

// Turns a glue value from a key into TeX: "3 mu plus 1 mu minus 2 mu" gives "\mskip3mu", "0 mu"
// gives nothing, and text that does not start with a number in mu is kept, apart from the dropped
// stretch and tightened units. The result depends on the text alone, so it can be cached under it.
QString difSkip(const std::optional<QString> &glue)
{
    if (!glue) return QString();
    QHash<QString, QString> &cache = skipCache();
    if (auto found = cache.constFind(*glue); found != cache.constEnd()) return *found;
    // Stretch and shrink are dropped, "<number> mu" loses its spaces.
    const QString &g = *glue;
    QString kept;
    for (qsizetype i = 0; i < g.size();) {
        const qsizetype end = stretchEnd(g, i);
        // The test end > i covers the -1 for no match and makes sure the loop advances.
        if (end > i) {
            i = end;
            continue;
        }
        kept += g.at(i++);
    }
    QString t;
    // Rewrites "-1 mu" as "-1mu" wherever it stands, not just at the start; characters that begin
    // no such number are copied one by one.
    for (qsizetype i = 0; i < kept.size();) {
        const qsizetype number = glueNumberEnd(kept, i);
        if (number > 0) {
            const qsizetype unit = skipWhite(kept, number);
            if (QStringView(kept).mid(unit).startsWith(u"mu")) {
                t += kept.mid(i, number - i) + QStringLiteral("mu");
                i = unit + 2;
                continue;
            }
        }
        t += kept.at(i++);
    }
    t = t.trimmed();
    QString result = t;
    const qsizetype number = glueNumberEnd(t, 0);
    // Only a leading number becomes \mskip. What follows it is kept even when the number is zero,
    // as the "+" and "-" variants need for their signs.
    if (number > 0 && QStringView(t).mid(number).startsWith(u"mu")) {
        const QString rest = t.mid(number + 2);
        bool ok = false;
        const double value = t.left(number).toDouble(&ok);
        // A number that does not read (". mu") counts as zero.
        result = (!ok || value == 0) ? rest : QStringLiteral("\\mskip") + t.left(number + 2) + rest;
    }
    // Emptied as a whole before the insertion, so the map holds at most 256 entries however many
    // different values formulas use.
    if (cache.size() >= 256) cache.clear();
    cache.insert(*glue, result);
    return result;
}

int difSkipCacheSize()
{
    return int(skipCache().size());
}

// Tells whether a piece of TeX is a single unit, which decides two things in diffcoeff: whether
// the derivand needs a space before it and whether a variable with an order needs wrapping. "f",
// "\psi" and "{xy}" are single; "f(x)" and the empty text are not.
bool difSingle(const QString &textIn)
{
    const QString t = textIn.trimmed();
    // One control word, one control symbol, or one character other than a
    // backslash or a brace.
    if (t.size() >= 2 && t.at(0) == u'\\') {
        if (std::all_of(t.begin() + 1, t.end(), asciiLetter)) return true;
        if (t.size() == 2 && t.at(1) != u'\n') return true;
        // A character outside the basic plane takes two UTF-16 units, so a backslash followed by
        // one has size 3.
        if (t.size() == 3 && t.at(1).isHighSurrogate() && t.at(2).isLowSurrogate()) return true;
    }
    const bool oneCharacter = t.size() == 1 || (t.size() == 2 && t.at(0).isHighSurrogate() && t.at(1).isLowSurrogate());
    if (oneCharacter && t != u"\\" && t != u"{" && t != u"}" && t != u"\n") return true;
    if (t.size() < 2 || !t.startsWith(u'{') || !t.endsWith(u'}')) return false;
    // Starting and ending with braces is not enough: in "{a}{b}" the depth returns to 0 at index
    // 2, not at the last index 5, so the text is two groups.
    int depth = 0;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t.at(i) == u'{') ++depth;
        else if (t.at(i) == u'}' && --depth == 0) return i == t.size() - 1;
    }
    return false;
}

// Makes the derivative macro of one family. Arguments are read in a fixed order: variant, up to
// two stars, orders, an optional <...> group, derivand, variables, point. The family is captured
// by value because the macro outlives this call.
MacroPtr diffcoeff(const QString &family)
{
    return std::make_shared<FunctionMacro>([family](MacroExpander &expander, const Token &command) {
        const std::optional<QString> variant = readVariant(expander);
        const DiffKeys keys = difKeys(expander, variant, family);
        // Covers "c" and "cp". These write an operator followed by its derivand, as the starred
        // forms do, so they take the starred path without needing a star.
        const bool cFamily = family.startsWith(u'c');
        const bool starredGiven = star(expander);
        const bool starred = starredGiven || cFamily;
        // The second star swaps the derivand and the variables. It is looked for only after a star
        // was actually given, so a c family also needs both.
        const bool swapped = starredGiven && star(expander);
        const QString op = value(keys, "op-symbol");
        const QString dop = (family == u"f" || family == u"s") && maybe(keys, "op-symbol-alt") ? value(keys, "op-symbol-alt") : op;
        const std::optional<MacroArgument> ordersArgument = expander.readOptionalArgument();
        // The group is read and discarded, so that it is not taken for the derivand.
        if (nextIs(expander, QStringLiteral("<"))) {
            expander.popRaw();
            (void)until(expander, QStringLiteral("<"), QStringLiteral(">"));
        }
        const MacroArgument first = expander.readArgument();
        if (first.unterminated) return out(command, first.end, {QStringLiteral("\\frac{") + op, first});
        const MacroArgument second = expander.readArgument();
        const MacroArgument &derivandArgument = swapped ? second : first;
        const MacroArgument &variablesArgument = swapped ? first : second;
        std::optional<MacroArgument> point;
        qsizetype end = std::max(first.end, second.end);
        // An unterminated variables argument leaves nothing to read a point from.
        if (!variablesArgument.unterminated) {
            point = expander.readOptionalArgument();
            if (point) end = std::max(end, point->end);
        }
        const QStringList variables = trimmedPieces(text(variablesArgument));
        const QStringList givenOrders = ordersArgument ? splitCommas(text(*ordersArgument)) : QStringList();
        QStringList orders;
        // Gives each variable an order by position, with "1" for a missing or empty one: variables
        // "x,y" with orders ",2" get 1 and 2, and with "2" get 2 and 1. Below, the text "1" is
        // what suppresses a superscript.
        for (qsizetype i = 0; i < variables.size(); ++i) {
            const QString given = givenOrders.value(i).trimmed();
            if (i < givenOrders.size() && !given.isEmpty()) orders << given;
            else if (variables.size() == 1 && givenOrders.size() == 1) orders << givenOrders[0].trimmed();
            else orders << QStringLiteral("1");
        }
        QString total;
        bool summed = std::all_of(orders.begin(), orders.end(), isWhole);
        if (summed) {
            // Checked sums: past 64 bits the orders are written as given.
            qint64 sum = 0;
            // For orders 2 and 1 the total is "3". An overflow leaves a wrapped value in sum, but
            // summed is then false and the value is not used.
            for (const QString &o : orders) {
                bool ok = false;
                const qint64 value = o.toLongLong(&ok);
                if (!ok || __builtin_add_overflow(sum, value, &sum)) summed = false;
            }
            if (summed) total = QString::number(sum);
        }
        if (!summed) {
            QStringList symbolic;
            for (const QString &o : orders) {
                if (o != u"1") symbolic << o;
            }
            total = symbolic.join(u'+');
        }
        const QString opNudge = difSkip(maybe(keys, "op-order-nudge"));
        const QString varNudge = difSkip(maybe(keys, "var-sup-nudge"));
        const QString termSep = difSkip(maybe(keys, "multi-term-sep"));
        const QString adjust = difSkip(maybe(keys, "term-sep-adjust"));
        const QString derivand = text(derivandArgument);
        QString derivandPart = derivand;
        // A single-unit derivand sits directly against the operator, while "f(x)" gets "\mskip3mu"
        // before it in the default family. The starred path always inserts the separator.
        if (starred || !difSingle(derivand)) {
            const std::optional<QString> sep = starred && maybe(keys, "*derivand-sep") ? maybe(keys, "*derivand-sep")
                                                                                        : maybe(keys, "derivand-sep");
            derivandPart = difSkip(sep) + derivand;
        }
        const QString style = value(keys, "style");
        QString body;
        auto joined = [](const QStringList &parts, const QString &sep) { return parts.join(sep); };
        // One operator carries all variables in its subscript and the total as its superscript:
        // \partial with x, y and orders 2, 1 gives "\partial_{{}x^{2}y}^{\mskip1mu3}".
        if (cFamily && style == u"cc") {
            QStringList subs;
            for (qsizetype i = 0; i < variables.size(); ++i) {
                QString piece = variables[i];
                if (orders[i] != u"1") piece += QString(value(keys, "difcc-var-ord")).replace(QStringLiteral("#1"), varNudge + orders[i]);
                subs << piece;
            }
            QString head = op + QStringLiteral("_{") + difSkip(maybe(keys, "op-sub-nudge")) + QStringLiteral("{}") +
                           joined(subs, termSep) + u'}';
            if (total != u"1") head += QStringLiteral("^{") + opNudge + total + u'}';
            body = difCat(head, derivandPart);
        } else if (cFamily && (style == u"d^" || style == u"dl")) {
            QStringList parts;
            for (qsizetype i = 0; i < variables.size(); ++i) {
                parts << op + QStringLiteral("^{") + opNudge + orders[i] + QStringLiteral("}_{") + variables[i] + u'}';
            }
            body = difCat(joined(parts, termSep), derivandPart);
        } else if (cFamily) {
            // With symbolic orders, each operator gets a superscript as tall as all of them. For
            // orders n and 1 the second operator has only "\vphantom{n}" there, which keeps the
            // subscripts level.
            QString h;
            if (!std::all_of(orders.begin(), orders.end(), isWhole)) {
                for (const QString &o : orders) {
                    if (o != u"1") h += o;
                }
            }
            QStringList parts;
            for (qsizetype i = 0; i < variables.size(); ++i) {
                // The "{}" ends the \mskip, so TeX does not look for "plus" or "minus" in the
                // variable's letters.
                QString piece = op + QStringLiteral("_{") + difSkip(maybe(keys, "op-sub-nudge")) + QStringLiteral("{}") +
                                variables[i] + u'}';
                if (orders[i] != u"1" || !h.isEmpty()) {
                    piece += QStringLiteral("^{") + opNudge;
                    if (!h.isEmpty()) piece += QStringLiteral("\\vphantom{") + h + u'}';
                    if (orders[i] != u"1") piece += orders[i];
                    piece += u'}';
                }
                parts << piece;
            }
            body = difCat(joined(parts, termSep), derivandPart);
        } else {
            QString numerator = op;
            if (total != u"1") numerator += QStringLiteral("^{") + opNudge + total + u'}';
            QString denominator;
            for (qsizetype i = 0; i < variables.size(); ++i) {
                const QString &v = variables[i];
                const QString &k = orders[i];
                QString differential;
                if (k == u"1") {
                    differential = dop + u' ' + v;
                } else if (difSingle(v)) {
                    differential = dop + u' ' + v + QStringLiteral("^{") + varNudge + k + u'}';
                } else {
                    // A longer variable with an order other than 1 would otherwise show the
                    // exponent on its last symbol alone. By default "xy" with order 2 gives
                    // "\mathrm{d}\mleft(xy\mright)^{\mskip-1mu2}".
                    const QString l = difSkip(maybe(keys, "lvwrap-sup-nudge"));
                    const QString wrap = value(keys, "long-var-wrap");
                    if (wrap == u"dv") differential = dop + QStringLiteral("{}") + v + QStringLiteral("^{") + l + k + u'}';
                    else if (wrap == u"(dv)") differential = u'(' + dop + u' ' + v + QStringLiteral(")^{") + l + k + u'}';
                    else differential = dop + value(keys, "lvwrap-Ldelim") + v + value(keys, "lvwrap-Rdelim") +
                                        QStringLiteral("^{") + l + k + u'}';
                }
                denominator = difCat(denominator, differential);
                // Separators go between variables, not after the last. A superscript already adds
                // visual space, so the adjustment is applied on both sides: by default 2mu with
                // -1mu twice leaves none.
                if (i + 1 < variables.size()) {
                    if (k != u"1") denominator += adjust;
                    denominator += termSep;
                    if (k != u"1") denominator += adjust;
                }
            }
            QString remaining = derivandPart;
            // Unstarred, the derivand belongs to the numerator and nothing follows the fraction;
            // starred, it stays in remaining and is placed after it.
            if (!starred) {
                numerator = difCat(numerator, derivandPart);
                remaining.clear();
            } else if (value(keys, "*op-set-left") == u"true") {
                // Sets the operator at the left edge: \mathrlap gives it no width and the phantom
                // takes the width of the denominator. No built-in table sets this key, so it needs
                // a user definition.
                numerator = QStringLiteral("\\mathrlap{") + difSkip(maybe(keys, "*italic-nudge")) + numerator +
                            QStringLiteral("}\\hphantom{") + denominator + u'}';
            }
            // These style names are also the TeX commands, so the style is written straight after
            // a backslash.
            if (style == u"frac" || style == u"tfrac" || style == u"dfrac") {
                body = difCat(u'\\' + style + u'{' + numerator + QStringLiteral("}{") + denominator + u'}', remaining);
            } else {
                const std::optional<QString> slashSep =
                    starred && maybe(keys, "*slash-sep") ? maybe(keys, "*slash-sep") : maybe(keys, "slash-sep");
                const QStringList seps = splitCommas(slashSep.value_or(QString()));
                const QString before = difSkip(seps.value(0));
                // With one value this is the same element as before. An empty list gives index -1,
                // for which value() returns an empty string.
                const QString after = difSkip(seps.value(seps.size() - 1));
                const bool inner = starred && value(keys, "*inner-wrap") == u"true";
                const QString innerLeft = inner ? value(keys, "*inner-Ldelim") : QString();
                const QString innerRight = inner ? value(keys, "*inner-Rdelim") : QString();
                const QString slash = value(keys, "slash-tok");
                QString part;
                if (style == u"sfrac") {
                    part = QStringLiteral("{}^{") + numerator + u'}' + before + slash + after + QStringLiteral("{}_{") +
                           denominator + u'}';
                } else if (style == u"auto") {
                    // \middle is valid only between \left and \right; the two "." delimiters
                    // supply that pair without printing anything.
                    part = QStringLiteral("\\left.") + numerator + QStringLiteral("\\vphantom{") + denominator + u'}' +
                           before + QStringLiteral("\\middle") + slash + after + denominator + QStringLiteral("\\right.");
                } else if (style == u"big" || style == u"Big" || style == u"bigg" || style == u"Bigg") {
                    part = numerator + before + u'\\' + style + slash + after + denominator;
                } else {
                    // Reached by "/" and by a style name that none of the branches above knows.
                    part = difCat(numerator + before + slash + after, denominator);
                }
                // The inner delimiters enclose the operator without its derivand: starred "s" with
                // f and x gives "(\mathrm{d}/\mathrm{d} x)\mskip2muf".
                body = difCat(difCat(difCat(innerLeft, part), innerRight), remaining);
            }
        }
        QString result;
        if (!point) {
            // The braces make the derivative one unit, so a script written after it applies to the
            // whole.
            result = u'{' + body + u'}';
        } else {
            // Outer delimiters are written only when a point is given. If the operator already has
            // its inner pair, the starred outer set is used, so that "s" shows brackets around
            // parentheses.
            const bool wrapped = starred && value(keys, "*inner-wrap") == u"true";
            const QString elbow = difSkip(maybe(keys, "elbowroom"));
            result = u'{' + (wrapped ? value(keys, "*outer-Ldelim") : value(keys, "outer-Ldelim")) + elbow + body + elbow +
                     (wrapped ? value(keys, "*outer-Rdelim") : value(keys, "outer-Rdelim"));
            const QString pointText = text(*point);
            // An empty point still gives the delimiters but adds no subscript.
            if (!pointText.trimmed().isEmpty()) {
                result += QStringLiteral("_{") + difSkip(wrapped ? maybe(keys, "*sub-nudge") : maybe(keys, "sub-nudge")) +
                          pointText + u'}';
            }
            result += u'}';
        }
        return out(command, end, {result});
    });
}

// Writes a list of differentials: "x,y" gives "{\,\mathrm{d} x\mskip2mu\mathrm{d} y}". One order
// applies to all variables. The macro captures nothing, so a single shared instance serves.
MacroPtr differentialList()
{
    static const MacroPtr macro = std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &command) {
        const std::optional<QString> variant = readVariant(expander);
        const DiffKeys keys = difKeys(expander, variant, QStringLiteral("l"));
        const std::optional<MacroArgument> orderArgument = expander.readOptionalArgument();
        const MacroArgument variablesArgument = expander.readArgument();
        const QString order = orderArgument ? text(*orderArgument).trimmed() : QString();
        const bool counts = orderArgument && order != u"1";
        const QString op = value(keys, "op-symbol");
        QStringList parts;
        for (const QString &v : trimmedPieces(text(variablesArgument))) {
            // The style decides where the order goes: on the operator, as in "\mathrm{d}^{3} x",
            // or on the variable, as in "\mathrm{d} x^{\mskip1mu3}".
            if (value(keys, "style") == u"d^") {
                parts << op + (counts ? QStringLiteral("^{") + difSkip(maybe(keys, "op-order-nudge")) + order + u'}' : QString()) +
                             u' ' + v;
            } else {
                parts << op + u' ' + v +
                             (counts ? QStringLiteral("^{") + difSkip(maybe(keys, "var-sup-nudge")) + order + u'}' : QString());
            }
        }
        // The separator is tightened only when superscripts are written, as in diffcoeff.
        const QString s = counts ? difSkip(maybe(keys, "term-sep-adjust")) : QString();
        const QString e = difSkip(maybe(keys, "elbowroom"));
        const QString result = u'{' + value(keys, "outer-Ldelim") + e + parts.join(s + difSkip(maybe(keys, "multi-term-sep")) + s) +
                               e + value(keys, "outer-Rdelim") + u'}';
        return out(command, variablesArgument.end, {result});
    });
    return macro;
}

// Of the resolved keys only "op-symbol" and "style" matter here: "/" and "sfrac" give an inline
// quotient, and other styles a \frac. The arguments are handed on as they were read, not turned
// into text.
MacroPtr jacobian()
{
    static const MacroPtr macro = std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &command) {
        const std::optional<QString> variant = readVariant(expander);
        const DiffKeys keys = difKeys(expander, variant, QStringLiteral("j"));
        const MacroArgument a = expander.readArgument();
        const MacroArgument b = expander.readArgument();
        const QString op = value(keys, "op-symbol");
        const QString style = value(keys, "style");
        if (style == u"/" || style == u"sfrac") {
            return out(command, b.end, {QStringLiteral("{") + op + u'(', a, QStringLiteral(")/") + op + u'(', b,
                                        QStringLiteral(")}")});
        }
        return out(command, b.end, {QStringLiteral("\\frac{") + op + u'(', a, QStringLiteral(")}{") + op + u'(', b,
                                    QStringLiteral(")}")});
    });
    return macro;
}

// Stores key settings for a comma-separated list of families and one variant name, and expands to
// nothing. An empty variant sets the keys of the family itself.
MacroPtr difdef()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &) {
        const MacroArgument families = expander.readArgument();
        const MacroArgument variantArgument = expander.readArgument();
        const MacroArgument keysArgument = expander.readArgument();
        const QString variant = text(variantArgument).trimmed();
        for (QString family : splitCommas(text(families))) {
            // An empty family name stands for "f".
            if (family.isEmpty()) family = QStringLiteral("f");
            const QString name = QStringLiteral("\\diffcoeff@") + family + u'@' + variant;
            TokenList body;
            const MacroPtr existing = expander.macros().lookup(name);
            // An earlier definition is extended, not replaced: the new keys follow after a comma,
            // and difParseKeys lets the later value win.
            if (existing && existing->kind() == MacroDefinition::Kind::tokens) {
                body = static_cast<const TokenMacro &>(*existing).body();
                body.append(lexed(QStringLiteral(","))->front());
            } else if (!variant.isEmpty()) {
                // Starts a first definition from the built-in variant, because keysFrom ignores
                // the built-in entries once a user's exists. Family keys need no such copy; they
                // are laid down before either definition.
                QString builtin;
                for (const VariantEntry &entry : builtinVariants().value(variant)) {
                    if (!familyListed(entry.families, family)) continue;
                    for (const auto &[key, value] : entry.overrides) {
                        // The braces keep a value such as "-2 mu, -1 mu" in one piece, and the
                        // trailing comma parts it from the user's keys.
                        builtin += QString::fromLatin1(key) + QStringLiteral("={") + QString::fromUtf8(value) + QStringLiteral("},");
                    }
                }
                body.append(*lexed(builtin));
            }
            body.append(keysArgument.tokens);
            expander.macros().set(name, std::make_shared<TokenMacro>(std::move(body), 0));
        }
        return TokenList{};
    });
}

} // namespace ivra::latex::extensions
