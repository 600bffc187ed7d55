/*
 * Keeps the settings of the siunitx emulation as values that are changed by copying: explicitly
 * set options lie over a table of defaults, beside maps of declared units, unit options, prefixes,
 * qualifiers and powers. A change copies the map it touches and returns a new `SiOptions` that
 * shares the other maps, so holders of the old one notice nothing. Option text runs from `apply`
 * through `siKeyValues`, which splits it, and `siNormalise`, which brings alternative spellings to
 * one key and value. The current settings travel inside the expander's macro table as a marker
 * macro, written by `setSiOptions` and read back by `siOptions`.
 */
#include "ivra_latex/src/macros/extensions/siunitx_options.h"

#include "ivra_latex/src/macros/macro_table.h"

#include <cctype>
#include <limits>

namespace ivra::latex::extensions {

namespace {

// One empty map serves every default-constructed `SiOptions`. Two of them therefore hold equal
// pointers, which `identical` relies on.
const SiOptions::Map &emptyMap()
{
    static const SiOptions::Map empty = std::make_shared<const OrderedTexts>();
    return empty;
}

// A hash over `defaultTable`, built on first use, so that reading an unset option need not walk
// the table.
const QHash<QString, QString> &defaultValues()
{
    static const QHash<QString, QString> values = [] {
        QHash<QString, QString> v;
        for (const auto &[key, value] : SiOptions::defaultTable()) v.insert(key, value);
        return v;
    }();
    return values;
}

// Returns a changed copy of the map; without a value the key is removed. The copy is a new object
// even when its content ends up the same, so `identical` then reports a difference.
SiOptions::Map with(const SiOptions::Map &map, const QString &key, const std::optional<QString> &value)
{
    auto copy = std::make_shared<OrderedTexts>(*map);
    if (value) copy->set(key, *value);
    else copy->remove(key);
    return copy;
}

// The marker macro under the reserved name: its routine produces nothing
// and carries the settings it stands for.
struct SettingsMarker {
    // Held by shared pointer, so copying the marker along with its macro does not copy the
    // settings.
    std::shared_ptr<const SiOptions> options;
    TokenList operator()(MacroExpander &, const Token &) const { return {}; }
};

const QString &settingsName()
{
    // The leading U+0001 character keeps this name apart from ordinary command names, which are
    // made of letters.
    static const QString name = QChar(1) + QStringLiteral("siunitx settings");
    return name;
}

} // namespace

// Values are stored in the spelling `siNormalise` produces, for example "all" and not "true" for
// `group-digits`, because lookups compare the text as it is. `per-mode` has no row here: `perMode`
// derives its default from `perModeKind_`.
const std::vector<std::pair<QString, QString>> &SiOptions::defaultTable()
{
    static const std::vector<std::pair<QString, QString>> table{
        {QStringLiteral("bracket-ambiguous-numbers"), QStringLiteral("true")},
        {QStringLiteral("bracket-negative-numbers"), QStringLiteral("false")},
        {QStringLiteral("drop-exponent"), QStringLiteral("false")},
        {QStringLiteral("drop-uncertainty"), QStringLiteral("false")},
        {QStringLiteral("drop-zero-decimal"), QStringLiteral("false")},
        {QStringLiteral("exponent-base"), QStringLiteral("10")},
        {QStringLiteral("exponent-mode"), QStringLiteral("input")},
        {QStringLiteral("exponent-product"), QStringLiteral("\\times")},
        {QStringLiteral("exponent-thresholds"), QStringLiteral("-3:3")},
        {QStringLiteral("fixed-exponent"), QStringLiteral("0")},
        {QStringLiteral("digit-group-size"), QStringLiteral("3")},
        {QStringLiteral("group-digits"), QStringLiteral("all")},
        {QStringLiteral("group-minimum-digits"), QStringLiteral("5")},
        {QStringLiteral("group-separator"), QStringLiteral("\\,")},
        {QStringLiteral("input-decimal-markers"), QStringLiteral(".,")},
        {QStringLiteral("minimum-decimal-digits"), QStringLiteral("0")},
        {QStringLiteral("minimum-integer-digits"), QStringLiteral("0")},
        {QStringLiteral("negative-color"), QStringLiteral("")},
        {QStringLiteral("output-close-uncertainty"), QStringLiteral(")")},
        {QStringLiteral("output-decimal-marker"), QStringLiteral(".")},
        {QStringLiteral("output-exponent-marker"), QStringLiteral("")},
        {QStringLiteral("output-open-uncertainty"), QStringLiteral("(")},
        {QStringLiteral("parse-numbers"), QStringLiteral("true")},
        {QStringLiteral("print-exponent-implicit-plus"), QStringLiteral("false")},
        {QStringLiteral("print-implicit-plus"), QStringLiteral("false")},
        {QStringLiteral("print-mantissa-implicit-plus"), QStringLiteral("false")},
        {QStringLiteral("print-unity-mantissa"), QStringLiteral("true")},
        {QStringLiteral("print-zero-exponent"), QStringLiteral("false")},
        {QStringLiteral("print-zero-integer"), QStringLiteral("true")},
        {QStringLiteral("retain-explicit-decimal-marker"), QStringLiteral("false")},
        {QStringLiteral("retain-explicit-plus"), QStringLiteral("false")},
        {QStringLiteral("retain-negative-zero"), QStringLiteral("false")},
        {QStringLiteral("retain-zero-uncertainty"), QStringLiteral("false")},
        {QStringLiteral("round-direction"), QStringLiteral("nearest")},
        {QStringLiteral("round-half"), QStringLiteral("up")},
        {QStringLiteral("round-minimum"), QStringLiteral("0")},
        {QStringLiteral("round-mode"), QStringLiteral("none")},
        {QStringLiteral("round-pad"), QStringLiteral("true")},
        {QStringLiteral("round-precision"), QStringLiteral("2")},
        {QStringLiteral("round-zero-positive"), QStringLiteral("true")},
        {QStringLiteral("tight-spacing"), QStringLiteral("false")},
        {QStringLiteral("uncertainty-mode"), QStringLiteral("compact")},
        {QStringLiteral("uncertainty-separator"), QStringLiteral("")},
        {QStringLiteral("zero-decimal-as-symbol"), QStringLiteral("false")},
        {QStringLiteral("zero-symbol"), QStringLiteral("\\mbox{---}")},
        {QStringLiteral("color"), QStringLiteral("")},
        {QStringLiteral("number-color"), QStringLiteral("")},
        {QStringLiteral("unit-color"), QStringLiteral("")},
        {QStringLiteral("quantity-product"), QStringLiteral("\\,")},
        {QStringLiteral("separate-uncertainty-units"), QStringLiteral("bracket")},
        {QStringLiteral("bracket-unit-denominator"), QStringLiteral("true")},
        {QStringLiteral("fraction-command"), QStringLiteral("\\frac")},
        {QStringLiteral("inter-unit-product"), QStringLiteral("\\,")},
        {QStringLiteral("parse-units"), QStringLiteral("true")},
        {QStringLiteral("per-symbol"), QStringLiteral("/")},
        {QStringLiteral("power-half-as-sqrt"), QStringLiteral("false")},
        {QStringLiteral("qualifier-mode"), QStringLiteral("subscript")},
        {QStringLiteral("qualifier-phrase"), QStringLiteral("")},
        {QStringLiteral("sticky-per"), QStringLiteral("false")},
        {QStringLiteral("unit-font-command"), QStringLiteral("\\mathrm")},
        {QStringLiteral("list-close-bracket"), QStringLiteral(")")},
        {QStringLiteral("list-open-bracket"), QStringLiteral("(")},
        {QStringLiteral("list-units"), QStringLiteral("repeat")},
        {QStringLiteral("product-close-bracket"), QStringLiteral(")")},
        {QStringLiteral("product-mode"), QStringLiteral("symbol")},
        {QStringLiteral("product-open-bracket"), QStringLiteral("(")},
        {QStringLiteral("product-symbol"), QStringLiteral("\\times")},
        {QStringLiteral("product-units"), QStringLiteral("repeat")},
        {QStringLiteral("range-close-bracket"), QStringLiteral(")")},
        {QStringLiteral("range-open-bracket"), QStringLiteral("(")},
        {QStringLiteral("range-units"), QStringLiteral("repeat")},
        {QStringLiteral("complex-angle-unit"), QStringLiteral("degrees")},
        {QStringLiteral("complex-mode"), QStringLiteral("input")},
        {QStringLiteral("complex-root-position"), QStringLiteral("after-number")},
        {QStringLiteral("complex-symbol-angle"), QStringLiteral("\\angle")},
        {QStringLiteral("input-complex-root"), QStringLiteral("ij")},
        {QStringLiteral("output-complex-root"), QStringLiteral("\\mathrm{i}")},
        {QStringLiteral("print-complex-unity"), QStringLiteral("false")},
        {QStringLiteral("angle-mode"), QStringLiteral("input")},
        {QStringLiteral("angle-symbol-degree"), QStringLiteral("\\degree")},
        {QStringLiteral("angle-symbol-minute"), QStringLiteral("\\arcminute")},
        {QStringLiteral("angle-symbol-over-decimal"), QStringLiteral("false")},
        {QStringLiteral("angle-symbol-second"), QStringLiteral("\\arcsecond")},
        {QStringLiteral("angle-separator"), QStringLiteral("")},
        {QStringLiteral("fill-angle-degrees"), QStringLiteral("false")},
        {QStringLiteral("fill-angle-minutes"), QStringLiteral("false")},
        {QStringLiteral("fill-angle-seconds"), QStringLiteral("false")},
        {QStringLiteral("duration-unit-hour"), QStringLiteral("\\hour")},
        {QStringLiteral("duration-unit-minute"), QStringLiteral("\\minute")},
        {QStringLiteral("duration-unit-second"), QStringLiteral("\\second")},
    };
    return table;
}

SiOptions::SiOptions()
    : values_(emptyMap()), units_(emptyMap()), unitOptions_(emptyMap()), prefixes_(emptyMap()),
      qualifiers_(emptyMap()), powers_(emptyMap())
{
}

const SiOptions &SiOptions::defaults()
{
    static const SiOptions options;
    return options;
}

// An explicitly set value wins even when it is empty, so `color=` overrides and does not fall back
// to the table. A key found in neither place reads as a null string, not as an error.
QString SiOptions::operator[](const QString &key) const
{
    if (auto found = values_->map.constFind(key); found != values_->map.constEnd()) return *found;
    return defaultValues().value(key);
}

// The fallback stands in for text that is not an integer, not for an unset option: with nothing
// set, `round-precision` gives 2 from the table whatever the fallback is.
qint64 SiOptions::integer(const QString &key, qint64 fallback) const
{
    return siReadInteger((*this)[key], fallback);
}

// Reads the whole text or nothing: a decimal or 0x number with at most one sign and white space
// around it. "12" gives 12 and "-0x10" gives -16, while "", "3.5", "- 3" and a number beyond the
// qint64 range give the fallback.
qint64 siReadInteger(const QString &text, qint64 fallback)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(u'+') || t.startsWith(u'-')) {
        negative = t.startsWith(u'-');
        t.remove(0, 1);
    }
    // The first sign is already gone, so this turns away a lone "-" and a doubled sign such as
    // "--3".
    if (t.isEmpty() || t.startsWith(u'+') || t.startsWith(u'-')) return fallback;
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QStringLiteral("0x")) || t.startsWith(QStringLiteral("0X"))) {
        const QString hex = t.mid(2);
        if (hex.isEmpty()) return fallback;
        for (QChar c : hex) {
            // The range test must come first, since `isxdigit` is undefined for values outside
            // unsigned char. Checking each character also keeps out signs, spaces or a second
            // prefix that the conversion below might accept.
            if (c.unicode() > 127 || !std::isxdigit(c.unicode())) return fallback;
        }
        const quint64 u = hex.toULongLong(&ok, 16);
        // The negative range reaches one further than the positive one, so a magnitude of 2^63 is
        // accepted with a minus sign and refused without.
        if (!ok || u > quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0)) return fallback;
        // The negation is done in unsigned arithmetic, where it wraps; negating a signed value
        // would overflow for the smallest qint64.
        return negative ? qint64(0 - u) : qint64(u);
    }
    for (QChar c : t) {
        // ASCII digits alone pass, so "1e3", "1 000" and digits of other scripts end in the
        // fallback.
        if (c < u'0' || c > u'9') return fallback;
    }
    // The sign is put back before converting, because the magnitude of the smallest qint64 does
    // not fit in a qint64 by itself.
    v = (negative ? QStringLiteral("-") + t : t).toLongLong(&ok, 10);
    return ok ? v : fallback;
}

// The comparison is exact: "True", "1" or an inner space kept by braces, as in `{ true }`, counts
// as false.
bool SiOptions::flag(const QString &key) const
{
    return (*this)[key] == QStringLiteral("true");
}

// An explicit `per-mode` comes back in its full spelling, such as "repeated-symbol";
// `perModeKind_` knows three kinds and would have folded that into "symbol".
QString SiOptions::perMode() const
{
    if (auto found = values_->map.constFind(QStringLiteral("per-mode")); found != values_->map.constEnd()) {
        return *found;
    }
    switch (perModeKind_) {
    case PerMode::fraction: return QStringLiteral("fraction");
    case PerMode::symbol: return QStringLiteral("symbol");
    // The power case leaves the switch for the return below, which gives the function a result on
    // every path.
    case PerMode::power: break;
    }
    return QStringLiteral("power");
}

SiOptions SiOptions::apply(const std::optional<QString> &text) const
{
    // Blank text returns the same maps, so the result stays `identical` to this object.
    if (!text || text->trimmed().isEmpty()) return *this;
    auto copy = std::make_shared<OrderedTexts>(*values_);
    PerMode kind = perModeKind_;
    for (const auto &[key, value] : siKeyValues(*text)) {
        // A bare key means "true", whereas `key=` arrives as an empty string and stays empty.
        // Pairs are set in reading order, so a repeated key ends with its last value.
        for (const auto &[k, v] : siNormalise(key, value.value_or(QStringLiteral("true")))) {
            copy->set(k, v);
            if (k == QStringLiteral("per-mode")) {
                // Folds the spellings into three kinds: the three symbol forms become `symbol`,
                // "fraction" stays itself, and anything else, including "power-positive-first" and
                // unknown words, becomes `power`.
                if (v == QStringLiteral("symbol") || v == QStringLiteral("repeated-symbol") ||
                    v == QStringLiteral("symbol-or-fraction")) {
                    kind = PerMode::symbol;
                } else if (v == QStringLiteral("fraction")) {
                    kind = PerMode::fraction;
                } else {
                    kind = PerMode::power;
                }
            }
        }
    }
    SiOptions result = *this;
    result.values_ = std::move(copy);
    result.perModeKind_ = kind;
    return result;
}

// Declaring a name again replaces its symbol and its options together. The name is trimmed here
// just as `forUnit` trims its key, otherwise the lookup would miss.
SiOptions SiOptions::declareUnit(const QString &name, const QString &symbol,
                                 const std::optional<QString> &options) const
{
    SiOptions result = *this;
    result.units_ = with(units_, name.trimmed(), symbol.trimmed());
    // Without options, a map entry left by an earlier declaration of the same name must be
    // removed, or the new unit would inherit it. When there is no such entry the map stays shared
    // and is not copied.
    if (options || unitOptions_->map.contains(name.trimmed())) {
        result.unitOptions_ = with(unitOptions_, name.trimmed(), options);
    }
    return result;
}

SiOptions SiOptions::declarePrefix(const QString &name, const QString &symbol) const
{
    SiOptions result = *this;
    result.prefixes_ = with(prefixes_, name.trimmed(), symbol.trimmed());
    return result;
}

SiOptions SiOptions::declareQualifier(const QString &name, const QString &text) const
{
    SiOptions result = *this;
    result.qualifiers_ = with(qualifiers_, name.trimmed(), text.trimmed());
    return result;
}

// Both names go into one map, and the tag in front of the value tells on which side the command
// stands: a power of "2" is stored as "pre:2" under the first name and "post:2" under the second.
// If the names are equal, the second write wins.
SiOptions SiOptions::declarePower(const QString &pre, const QString &post, const QString &power) const
{
    SiOptions result = *this;
    auto copy = std::make_shared<OrderedTexts>(*powers_);
    copy->set(pre.trimmed(), QStringLiteral("pre:") + power.trimmed());
    copy->set(post.trimmed(), QStringLiteral("post:") + power.trimmed());
    result.powers_ = std::move(copy);
    return result;
}

// Layers the settings for one unit: defaults lowest, then the unit's own options, then whatever
// was set explicitly. The key is the entire trimmed unit text, so `\degree` matches but
// `\degree\per\second` does not.
SiOptions SiOptions::forUnit(const QString &unitText) const
{
    // The `{}` values become empty strings in `siUnbrace`, which replaces the default `\,` by
    // nothing.
    static const QHash<QString, QString> builtIn{
        {QStringLiteral("\\arcminute"), QStringLiteral("quantity-product = {}")},
        {QStringLiteral("\\arcsecond"), QStringLiteral("quantity-product = {}")},
        {QStringLiteral("\\degree"), QStringLiteral("quantity-product = {}")},
        {QStringLiteral("\\kWh"), QStringLiteral("inter-unit-product = {}")},
    };
    const QString key = unitText.trimmed();
    std::optional<QString> options;
    // Declared options take the place of the built-in ones for the same unit; the two are not
    // merged.
    if (auto found = unitOptions_->map.constFind(key); found != unitOptions_->map.constEnd()) options = *found;
    else if (auto b = builtIn.constFind(key); b != builtIn.constEnd()) options = *b;
    if (!options) return *this;
    auto merged = std::make_shared<OrderedTexts>(*apply(options).values_);
    // `apply` has let the unit's options overwrite the explicit ones, so the explicit ones are
    // written back. With `quantity-product` set by hand, `\degree` keeps that value; otherwise it
    // gets the empty one.
    for (const QString &k : values_->keys) merged->set(k, values_->map.value(k));
    SiOptions result = *this;
    result.values_ = std::move(merged);
    return result;
}

// Compares map pointers, not contents. True means that both share the same maps; false does not
// prove that the settings differ, since maps built separately with equal entries are unequal here.
bool SiOptions::identical(const SiOptions &o) const
{
    return perModeKind_ == o.perModeKind_ && values_ == o.values_ && units_ == o.units_ &&
           unitOptions_ == o.unitOptions_ && prefixes_ == o.prefixes_ && qualifiers_ == o.qualifiers_ &&
           powers_ == o.powers_;
}

// Splits at commas outside braces, then each item at its first equals sign outside braces.
// `a={1,2}, b` gives ("a", "1,2") and ("b", none). Order and repeated keys are kept, so that the
// caller can let the last one win.
std::vector<std::pair<QString, std::optional<QString>>> siKeyValues(const QString &text)
{
    std::vector<std::pair<QString, std::optional<QString>>> pairs;
    auto add = [&](const QString &item) {
        // Blank items are dropped, which makes doubled and trailing commas harmless: `a=1,,b=2,`
        // gives two pairs.
        if (item.trimmed().isEmpty()) return;
        int depth = 0;
        for (qsizetype i = 0; i < item.size(); ++i) {
            const QChar c = item.at(i);
            if (c == u'\\') ++i; // \= is a control symbol, not the equals sign
            else if (c == u'{') ++depth;
            else if (c == u'}') --depth;
            else if (c == u'=' && depth == 0) {
                // The first equals sign ends the search, so later ones belong to the value:
                // `a=b=c` gives "a" with "b=c".
                pairs.emplace_back(item.left(i).trimmed(), siUnbrace(item.mid(i + 1)));
                return;
            }
        }
        // No value is kept distinct from an empty value, because `apply` reads the former as
        // "true".
        pairs.emplace_back(item.trimmed(), std::nullopt);
    };
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The skip also passes over `\{` and `\}`, which must not change the depth.
        if (c == u'\\') ++i; // \, (a thin space) does not end the option
        else if (c == u'{') ++depth;
        else if (c == u'}') --depth;
        else if (c == u',' && depth == 0) {
            add(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The last item has no comma after it and is added here.
    add(text.mid(start));
    return pairs;
}

// Removes one pair of braces, and just when the first and last characters belong to each other:
// `{{a}}` becomes `{a}`, `{a}{b}` stays whole. White space outside the braces is trimmed, that
// inside is kept, so braces can protect a space in a value.
QString siUnbrace(const QString &input)
{
    const QString t = input.trimmed();
    if (t.size() <= 1) return t;
    if (!t.startsWith(u'{') || !t.endsWith(u'}')) return t;
    int depth = 0;
    for (qsizetype i = 0; i < t.size() - 1; ++i) {
        if (t.at(i) == u'{') ++depth;
        else if (t.at(i) == u'}') --depth;
        // The loop stops short of the last character, so depth zero in here means the opening
        // brace was closed early, as after `{a}` in `{a}{b}`.
        if (depth == 0) return t;
    }
    return t.mid(1, t.size() - 2);
}

// Rewrites alternative keys and values to the one form that is stored, so that readers of the
// settings need to know a single spelling. Unknown keys and values pass through unchanged and
// raise no error; matching is case-sensitive.
std::vector<std::pair<QString, QString>> siNormalise(const QString &key, const QString &value)
{
    auto is = [&](const char *k) { return key == QLatin1String(k); };
    auto one = [](const QString &k, const QString &v) { return std::vector<std::pair<QString, QString>>{{k, v}}; };
    const QString trimmed = value.trimmed();
    // Everything except "false" selects "separate", including an empty value.
    if (is("separate-uncertainty")) {
        return one(QStringLiteral("uncertainty-mode"),
                   trimmed == QStringLiteral("false") ? QStringLiteral("compact") : QStringLiteral("separate"));
    }
    if (is("number-unit-product") || is("number-unit-separator")) return one(QStringLiteral("quantity-product"), value);
    if (is("bracket-numbers")) return one(QStringLiteral("bracket-ambiguous-numbers"), value);
    if (is("retain-unity-mantissa")) return one(QStringLiteral("print-unity-mantissa"), value);
    if (is("retain-zero-exponent")) return one(QStringLiteral("print-zero-exponent"), value);
    if (is("add-integer-zero")) return one(QStringLiteral("print-zero-integer"), value);
    if (is("zero-decimal-to-integer")) return one(QStringLiteral("drop-zero-decimal"), value);
    if (is("omit-uncertainty")) return one(QStringLiteral("drop-uncertainty"), value);
    // A switch turned into a threshold: on gives a minimum of 4 digits, off gives 5, the same as
    // the default table.
    if (is("group-four-digits")) {
        return one(QStringLiteral("group-minimum-digits"),
                   trimmed == QStringLiteral("false") ? QStringLiteral("5") : QStringLiteral("4"));
    }
    if (is("arc-separator")) return one(QStringLiteral("angle-separator"), value);
    if (is("multi-part-units")) {
        return one(QStringLiteral("separate-uncertainty-units"),
                   value == QStringLiteral("brackets") ? QStringLiteral("bracket") : value);
    }
    // The value is a sign, not a flag, so being non-empty is what turns the setting on.
    if (is("explicit-sign")) {
        return one(QStringLiteral("retain-explicit-plus"),
                   value.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"));
    }
    if (is("scientific-notation")) {
        return one(QStringLiteral("exponent-mode"), value == QStringLiteral("true")    ? QStringLiteral("scientific")
                                                    : value == QStringLiteral("false") ? QStringLiteral("input")
                                                                                       : value);
    }
    // The three keys share one setting, so whichever comes last in the option text decides for
    // inline and display alike.
    if (is("per-mode") || is("inline-per-mode") || is("display-per-mode")) {
        return one(QStringLiteral("per-mode"), value == QStringLiteral("reciprocal") ? QStringLiteral("power")
                                               : value == QStringLiteral("reciprocal-positive-first")
                                                   ? QStringLiteral("power-positive-first")
                                                   : value);
    }
    if (is("qualifier-mode")) {
        if (value == QStringLiteral("brackets")) return one(key, QStringLiteral("bracket"));
        if (value == QStringLiteral("text")) return one(key, QStringLiteral("combine"));
        if (value == QStringLiteral("space")) {
            // The one case that yields two pairs: "space" is the phrase mode with a control space
            // as its phrase.
            return {{key, QStringLiteral("phrase")}, {QStringLiteral("qualifier-phrase"), QStringLiteral("\\ ")}};
        }
        return one(key, value);
    }
    if (is("list-units") || is("range-units") || is("product-units")) {
        // These three options store the plural "brackets", while `qualifier-mode` and
        // `separate-uncertainty-units` store the singular; code that compares the values must use
        // the matching form.
        return one(key, value == QStringLiteral("bracket") ? QStringLiteral("brackets") : value);
    }
    if (is("group-digits")) {
        return one(key, value == QStringLiteral("true")    ? QStringLiteral("all")
                        : value == QStringLiteral("false") ? QStringLiteral("none")
                                                           : value);
    }
    return one(key, value);
}

// Returns a copy, which is cheap because the maps are shared. Changing it has no effect on the
// expander until it is passed to `setSiOptions`.
SiOptions siOptions(MacroExpander &expander)
{
    const MacroPtr found = expander.macros().lookup(settingsName());
    // The kind must be checked before the `static_cast`, which does no check of its own.
    if (found && found->kind() == MacroDefinition::Kind::function) {
        const auto &f = static_cast<const FunctionMacro &>(*found).function();
        // `target` gives null when the function holds another type, so a different macro under
        // this name leads to the defaults.
        if (const auto *marker = f.target<SettingsMarker>()) return *marker->options;
    }
    return SiOptions::defaults();
}

// Replaces the stored settings as a whole, so a change starts from the result of `siOptions`;
// starting from a fresh object would lose earlier options and declarations.
void setSiOptions(MacroExpander &expander, const SiOptions &options)
{
    expander.macros().set(settingsName(),
                          std::make_shared<FunctionMacro>(SettingsMarker{std::make_shared<const SiOptions>(options)}));
}

} // namespace ivra::latex::extensions
