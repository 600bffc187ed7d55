/*
 * Builds the name-to-macro tables for the optional LaTeX packages and hands them out through one
 * PackageEmulations object. There are two independent routes: extensionMacros merges the packages
 * whose bits are set, while fallbacks assembles one broad table from several package tables plus
 * short definitions written here. Both pass their finished map through MacroTable::fixedMacros and
 * keep the result in static storage, so later requests get the same shared map. In either route a
 * later insertion replaces an earlier one of the same name, which makes the order of the merge
 * steps significant.
 */
#include "ivra_latex/src/macros/extensions/registry.h"

#include "ivra_latex/src/macros/extensions/commath.h"
#include "ivra_latex/src/macros/extensions/derivative.h"
#include "ivra_latex/src/macros/extensions/mhchem.h"
#include "ivra_latex/src/macros/extensions/packages.h"
#include "ivra_latex/src/macros/extensions/siunitx.h"
#include "ivra_latex/src/macros/macro_table.h"
#include "ivra_latex/src/parser/extensions.h"

#include <QHash>

namespace ivra::latex::extensions {

namespace {

// Keeps names_ and map_ in step: a name is listed once, at the place of its first add, while the
// map holds the macro of its last add. Adding "\a", "\b", then "\a" again lists "\a", "\b" with
// the second "\a" in force.
class OrderedMap {
public:
    void add(const QString &name, MacroPtr macro)
    {
        // The test has to come before the insert, since afterwards the map contains the name in
        // every case and nothing would be listed.
        if (!map_.contains(name)) names_ << name;
        map_.insert(name, std::move(macro));
    }
    void addAll(const PackageTable &table, const QStringList &except = {})
    {
        // Walks the name list rather than the map, so the table's own order carries over. Names in
        // `except` are left alone: an entry added earlier under such a name survives.
        for (const QString &name : table.names) {
            if (!except.contains(name)) add(name, table.map->value(name));
        }
    }
    // Bodies that use #1 are passed with 1 as the parameter count; bodies without arguments leave
    // it out.
    void token(const QString &name, const QString &body, std::optional<int> parameters = {})
    {
        add(name, tokens(body, parameters));
    }
    QStringList names_;
    MacroMap map_;
};

// "\nicefrac" (font, numerator, denominator).
MacroPtr niceFraction()
{
    return xparse(QStringLiteral("o m m"), [](const Args &a) {
        const auto font = a.get(0);
        // Wraps each half separately, so an optional font such as \mathtt applies to both:
        // \nicefrac[\mathtt]{1}{2} gives
        // \mathord{{}^{\mathtt{1}}\mkern-2mu/\mkern-1mu{}_{\mathtt{2}}}. The empty {} carries the
        // script, and \mathord makes the whole fraction one ordinary atom for spacing.
        auto part = [&](const MacroArgument &x) {
            if (!font) return OutItems{x};
            return OutItems{font->tokens, QStringLiteral("{"), x, QStringLiteral("}")};
        };
        OutItems result{QStringLiteral("\\mathord{{}^{")};
        append(result, part(a[1]));
        result.push_back(QStringLiteral("}\\mkern-2mu/\\mkern-1mu{}_{"));
        append(result, part(a[2]));
        result.push_back(QStringLiteral("}}"));
        return result;
    });
}

// "\sfrac" (dropped option, numerator, optional slash, denominator).
MacroPtr raisedSlashFraction()
{
    return xparse(QStringLiteral("o m o m"), [](const Args &a) {
        OutItems result{QStringLiteral("\\mathord{{}^{"), a[1], QStringLiteral("}\\mkern-2mu")};
        // A given slash is braced, so even a relation or operator there is set as an ordinary atom
        // without extra space around it. Index 2 is the slash because the dropped option still
        // occupies index 0.
        if (const auto slash = a.get(2)) append(result, OutItems{QStringLiteral("{"), *slash, QStringLiteral("}")});
        else result.push_back(QStringLiteral("/"));
        append(result, OutItems{QStringLiteral("\\mkern-1mu{}_{"), a[3], QStringLiteral("}}")});
        return result;
    });
}

// "\vv": a star right after the command takes a second argument as index.
MacroPtr vectorArrow()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &command) {
        const bool starred = star(expander);
        const MacroArgument a = expander.readArgument();
        // Without a star, or when the first argument never ends, no second one is read, so text
        // after a plain \vv{a} stays in the input. The end handed to `out` is that of the last
        // argument consumed.
        if (!starred || a.unterminated) {
            return out(command, a.end, {QStringLiteral("\\overrightarrow{"), a, QStringLiteral("}")});
        }
        const MacroArgument b = expander.readArgument();
        return out(command, b.end,
                   {QStringLiteral("\\overrightarrow{"), a, QStringLiteral("}_{\\mkern-1mu "), b, QStringLiteral("}")});
    });
}

// "\bmdefine" and "\DeclareBoldMathCommand": define a name as the bold form
// of a body, locally to the current group; no output.
MacroPtr boldMathCommand(bool withOptional)
{
    // Each early return yields no tokens and defines nothing, but input already read stays
    // consumed. For example, \bmdefine{\vx}{x} makes \vx expand to \bm{x}.
    return std::make_shared<FunctionMacro>([withOptional](MacroExpander &expander, const Token &) {
        if (withOptional) {
            const std::optional<MacroArgument> dropped = expander.readOptionalArgument();
            if (dropped && dropped->unterminated) return TokenList{};
        }
        const MacroArgument name = expander.readArgument();
        if (name.unterminated) return TokenList{};
        // Read before the name is examined, so a name without a command in it still takes its body
        // along instead of leaving it to be typeset.
        const MacroArgument body = expander.readArgument();
        const Token *control = nullptr;
        // The first control token counts and others are ignored, so the name works with or without
        // surrounding tokens. `control` points into name.tokens, which must therefore stay alive
        // and unchanged until the macro is set.
        for (const Token &t : name.tokens) {
            if (t.isControl()) {
                control = &t;
                break;
            }
        }
        if (!control || body.unterminated) return TokenList{};
        // Copies the lexed opening, so appending the body changes this definition alone. The
        // closing brace is lexed apart because the body's tokens have to go between the two.
        TokenList definition = *lexed(QStringLiteral("\\bm{"));
        definition.append(body.tokens);
        definition.append(lexed(QStringLiteral("}"))->front());
        expander.macros().set(control->text, std::make_shared<TokenMacro>(std::move(definition), 0));
        return TokenList{};
    });
}

// The command and its printed text differ in two rows: \Span prints "span", since \span is a TeX
// primitive, and \Corr prints the letter \rho.
void addOperatorNames(OrderedMap &m)
{
    // Down the first column, then the second, then the third.
    static const char *const names[][2] = {
        {"\\sgn", "sgn"},         {"\\lcm", "lcm"},       {"\\Var", "Var"},       {"\\Cov", "Cov"},
        {"\\adj", "adj"},         {"\\Aut", "Aut"},       {"\\End", "End"},       {"\\id", "id"},
        {"\\im", "im"},           {"\\arsinh", "arsinh"}, {"\\arcosh", "arcosh"}, {"\\artanh", "artanh"},
        {"\\sign", "sign"},       {"\\diag", "diag"},     {"\\supp", "supp"},     {"\\Hom", "Hom"},
        {"\\Span", "span"},       {"\\arcsinh", "arcsinh"}, {"\\arccosh", "arccosh"}, {"\\arctanh", "arctanh"},
        {"\\Corr", "\\rho"},
    };
    for (const auto &n : names) {
        m.token(QString::fromLatin1(n[0]), QStringLiteral("\\operatorname{") + QString::fromLatin1(n[1]) + u'}');
    }
}

void addUprightGreek(OrderedMap &m)
{
    // The variant letters follow TeX's convention rather than Unicode's names: \mupepsilon is the
    // lunate U+03F5 and \mupvarepsilon the plain U+03B5, and likewise \mupphi is U+03D5 and
    // \mupvarphi U+03C6. U+03A2 is skipped because Unicode leaves it unassigned.
    static const std::pair<const char *, char32_t> letters[] = {
        {"\\mupAlpha", 0x391},   {"\\mupBeta", 0x392},    {"\\mupGamma", 0x393},  {"\\mupDelta", 0x394},
        {"\\mupEpsilon", 0x395}, {"\\mupZeta", 0x396},    {"\\mupEta", 0x397},    {"\\mupTheta", 0x398},
        {"\\mupIota", 0x399},    {"\\mupKappa", 0x39A},   {"\\mupLambda", 0x39B}, {"\\mupMu", 0x39C},
        {"\\mupNu", 0x39D},      {"\\mupXi", 0x39E},      {"\\mupOmicron", 0x39F}, {"\\mupPi", 0x3A0},
        {"\\mupRho", 0x3A1},     {"\\mupSigma", 0x3A3},   {"\\mupTau", 0x3A4},    {"\\mupUpsilon", 0x3A5},
        {"\\mupPhi", 0x3A6},     {"\\mupChi", 0x3A7},     {"\\mupPsi", 0x3A8},    {"\\mupOmega", 0x3A9},
        {"\\mupalpha", 0x3B1},   {"\\mupbeta", 0x3B2},    {"\\mupgamma", 0x3B3},  {"\\mupdelta", 0x3B4},
        {"\\mupvarepsilon", 0x3B5}, {"\\mupzeta", 0x3B6}, {"\\mupeta", 0x3B7},    {"\\muptheta", 0x3B8},
        {"\\mupiota", 0x3B9},    {"\\mupkappa", 0x3BA},   {"\\muplambda", 0x3BB}, {"\\mupmu", 0x3BC},
        {"\\mupnu", 0x3BD},      {"\\mupxi", 0x3BE},      {"\\mupomicron", 0x3BF}, {"\\muppi", 0x3C0},
        {"\\muprho", 0x3C1},     {"\\mupvarsigma", 0x3C2}, {"\\mupsigma", 0x3C3}, {"\\muptau", 0x3C4},
        {"\\mupupsilon", 0x3C5}, {"\\mupvarphi", 0x3C6},  {"\\mupchi", 0x3C7},    {"\\muppsi", 0x3C8},
        {"\\mupomega", 0x3C9},   {"\\mupvartheta", 0x3D1}, {"\\mupphi", 0x3D5},   {"\\mupvarpi", 0x3D6},
        {"\\upDigamma", 0x3DC},  {"\\updigamma", 0x3DD},  {"\\mupvarkappa", 0x3F0}, {"\\mupvarrho", 0x3F1},
        {"\\mupvarTheta", 0x3F4}, {"\\mupepsilon", 0x3F5},
    };
    for (const auto &[name, code] : letters) {
        m.token(QString::fromLatin1(name), QStringLiteral("\\mathrm{") + QString::fromUcs4(&code, 1) + u'}');
    }
    static const char *const small[] = {"alpha", "beta",  "gamma", "delta",   "epsilon", "varepsilon", "zeta", "eta",
                                        "theta", "vartheta", "iota", "kappa", "lambda",  "mu",  "nu",   "xi",
                                        "pi",    "varpi", "rho",   "varrho",  "sigma",   "varsigma", "tau", "upsilon",
                                        "phi",   "varphi", "chi",  "psi",     "omega"};
    for (const char *name : small) {
        const QString n = QString::fromLatin1(name);
        m.token(QStringLiteral("\\up") + n, QStringLiteral("\\mathrm{\\") + n + u'}');
    }
    static const char *const capitals[] = {"Gamma", "Delta", "Theta", "Lambda", "Xi",   "Pi",
                                           "Sigma", "Upsilon", "Phi",  "Psi",    "Omega"};
    for (const char *name : capitals) {
        const QString n = QString::fromLatin1(name);
        // Only the new name is lowercased; the body needs the capital command. "Gamma" gives
        // \Upgamma with the body \mathrm{\Gamma}.
        m.token(QStringLiteral("\\Up") + n.at(0).toLower() + n.mid(1), QStringLiteral("\\mathrm{\\") + n + u'}');
    }
}

struct Fallbacks {
    QStringList names;
    MacroMapPtr map;
};

const Fallbacks &fallbacks()
{
    // Built on first use and kept for the life of the process, which is what lets fallbackNames
    // return a reference into it.
    static const Fallbacks built = [] {
        OrderedMap m;
        m.addAll(packageMacros());
        // These seven names are held back so that the physics versions do not replace entries
        // already added from packageMacros. Tables added after this line do override physics
        // entries of the same name.
        m.addAll(physics(), {QStringLiteral("\\div"), QStringLiteral("\\Re"), QStringLiteral("\\Im"),
                             QStringLiteral("\\qty"), QStringLiteral("\\bra"), QStringLiteral("\\ket"),
                             QStringLiteral("\\braket")});
        m.addAll(overPhysicsFallbacks());
        m.addAll(derivativeMacros());
        addOperatorNames(m);
        m.token(QStringLiteral("\\E"), QStringLiteral("\\operatorname{E}"));
        // The outer braces turn the \left...\right pair into an ordinary atom, which drops the
        // thin space TeX would put beside an inner one.
        m.token(QStringLiteral("\\floor"), QStringLiteral("{\\left\\lfloor #1\\right\\rfloor}"), 1);
        m.token(QStringLiteral("\\percent"), QStringLiteral("\\%"));
        m.add(QStringLiteral("\\sfrac"), raisedSlashFraction());
        m.add(QStringLiteral("\\nicefrac"), niceFraction());
        m.add(QStringLiteral("\\vv"), vectorArrow());
        m.token(QStringLiteral("\\wideparen"), QStringLiteral("\\overparen{#1}"), 1);
        m.token(QStringLiteral("\\overarc"), QStringLiteral("\\overparen{#1}"), 1);
        m.token(QStringLiteral("\\celsius"), QStringLiteral("\\degree\\mathrm{C}"));
        m.token(QStringLiteral("\\perthousand"), QStringLiteral("\\text{‰}"));
        m.token(QStringLiteral("\\micro"), QStringLiteral("\\mathrm{\\mu}"));
        m.token(QStringLiteral("\\ohm"), QStringLiteral("\\Omega"));
        m.token(QStringLiteral("\\qed"), QStringLiteral("\\quad\\square"));
        m.token(QStringLiteral("\\qedsymbol"), QStringLiteral("\\square"));
        addUprightGreek(m);
        for (const char *name : {"\\mathbbm", "\\mathds", "\\mathbbmss", "\\mathbbmtt"}) {
            m.token(QString::fromLatin1(name), QStringLiteral("\\mathbb{#1}"), 1);
        }
        m.add(QStringLiteral("\\bmdefine"), boldMathCommand(false));
        m.add(QStringLiteral("\\DeclareBoldMathCommand"), boldMathCommand(true));
        // names_ is copied and map_ moved out, so `m` is of no use after this.
        return Fallbacks{m.names_, MacroTable::fixedMacros(std::make_shared<const MacroMap>(std::move(m.map_)))};
    }();
    return built;
}

} // namespace

// The first call for each options value creates a table and later calls share it. extensionMacros
// can thus reuse one set of physics macros in several combinations, such as physics alone and
// physics with siunitx.
MacroMapPtr physicsFor(const PhysicsOptions &options)
{
    static QHash<PhysicsOptions, MacroMapPtr> cache;
    if (auto found = cache.constFind(options); found != cache.constEnd()) return *found;
    const MacroMapPtr map = MacroTable::fixedMacros(physicsCommands().map);
    cache.insert(options, map);
    return map;
}

MacroMapPtr extensionMacros(int extensions, const PhysicsOptions &physicsOptions)
{
    static QHash<QString, MacroMapPtr> cache;
    QStringList enabled;
    if (extensions & int(LatexExtension::mhchem)) enabled << QStringLiteral("mhchem");
    if (extensions & int(LatexExtension::siunitx)) enabled << QStringLiteral("siunitx");
    if (extensions & int(LatexExtension::physics)) enabled << QStringLiteral("physics");
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // Covers what tells one request from another: physics alone with only the first option set
    // gives "physics;true,false,false". Bits other than the three tested do not enter the key, and
    // a new package or option must be added to it, or differing requests would share one cached
    // map.
    const QString key = enabled.join(u',') + u';' + flag(physicsOptions.first) + u',' + flag(physicsOptions.second) +
                        u',' + flag(physicsOptions.third);
    if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    // Filled in the order mhchem, siunitx, physics, so on a shared name the later package wins.
    // With none enabled the map stays empty.
    auto map = std::make_shared<MacroMap>();
    if (extensions & int(LatexExtension::mhchem)) {
        const MacroMapPtr table = mhchem().map;
        for (auto it = table->begin(); it != table->end(); ++it) map->insert(it.key(), it.value());
    }
    if (extensions & int(LatexExtension::siunitx)) {
        const MacroMapPtr &table = siunitx().map;
        for (auto it = table->begin(); it != table->end(); ++it) map->insert(it.key(), it.value());
    }
    if (extensions & int(LatexExtension::physics)) {
        const MacroMapPtr table = physicsFor(physicsOptions);
        for (auto it = table->begin(); it != table->end(); ++it) map->insert(it.key(), it.value());
    }
    const MacroMapPtr fixed = MacroTable::fixedMacros(std::move(map));
    cache.insert(key, fixed);
    return fixed;
}

// Lists all three packages whether enabled or not, in the order extensionMacros merges them; a
// name found in two packages appears twice.
QStringList allExtensionCommands()
{
    return mhchem().names + siunitx().names + physics().names;
}

MacroMapPtr fallbackMacros()
{
    return fallbacks().map;
}

const QStringList &fallbackNames()
{
    return fallbacks().names;
}

std::shared_ptr<const PackageEmulations> packageEmulations()
{
    // The members are functions rather than finished tables, so creating this object builds no
    // macros; each table is made when its function is first called.
    static const auto packages = std::make_shared<const PackageEmulations>(PackageEmulations{
        [](int extensions, const PhysicsOptions &options) { return extensions::extensionMacros(extensions, options); },
        [] { return extensions::fallbackMacros(); }, [] { return extensions::allExtensionCommands(); },
        [] { return extensions::fallbackNames(); }, {}});
    return packages;
}

// Takes the options by value, so the caller's object is unchanged; a `packages` value already set
// is replaced in the returned copy.
ParseOptions withPackageEmulations(ParseOptions options)
{
    options.packages = packageEmulations();
    return options;
}

} // namespace ivra::latex::extensions
