/*
 * Holds the table of built-in languages and creates their grammars on demand. entries() supplies
 * the rows; builtin() finds one by name, copies its metadata into a spec, lets the row's builder
 * add the rules, and turns the result into a grammar that it caches for later calls.
 * builtinGrammars() goes through builtin() for each row, so both hand out the same cached objects.
 * builtinNames() reads only the table and builds nothing.
 */
#include "ivra_highlight/languages/catalog.h"

#include "ivra_highlight/languages/builders.h"

#include <QHash>

namespace ivra::highlight::languages {

namespace {

// The rows are filled by position, so the order of these fields is part of the table's format.
// Aliases, extensions and file names share one type and stand side by side: swapping two of them
// in a row would still compile but would change how the language is described.
struct Entry {
    // Key for the lookup and the cache in builtin(). It has to be unique, because the search stops
    // at the first row that has the name.
    QString name;
    // Other names for the language, such as `md` for markdown. They are copied into the spec;
    // builtin() does not search them.
    QStringList aliases;
    // Written without the leading dot, as in `cpp`.
    QStringList extensions;
    // Whole file names, for files that an extension cannot identify, such as `CMakeLists.txt`.
    // Spellings that differ in case are listed separately, as `Makefile` and `makefile` are, and a
    // leading dot is kept, as in `.gitconfig`.
    QStringList fileNames;
    // Set for languages such as SQL, batch and HTML, whose words may be written in either case.
    bool ignoreCase;
    // Names of programs that run scripts in the language, such as `node`, `deno` and `bun` for
    // javascript. Empty for languages that list none.
    QStringList interpreters;
    // Called without a null check, so every row must name a builder.
    void (*build)(GrammarSpec &);
};

// Keeping the table inside the function delays its creation until the first call, so it does not
// depend on the order in which static objects of different source files are initialised. The
// returned reference stays valid because the table is never changed afterwards.
const std::vector<Entry> &entries()
{
    // Each row reads name, aliases, extensions, file names, case flag, interpreters, builder, and
    // `{}` marks an empty list. For example, the nginx row has one alias, no extensions and the
    // single file name `nginx.conf`, while the extension `conf` belongs to ini. The extension `h`
    // belongs to c, not cpp. One word may play different parts in different rows: `tsx` is a
    // language with its own extension, and also an interpreter of typescript. Rows are in
    // alphabetical order by name, which is also the order of the lists returned below.
    static const std::vector<Entry> table = {
        {QStringLiteral("bash"), {QStringLiteral("sh"), QStringLiteral("shell"), QStringLiteral("zsh"), QStringLiteral("console")}, {QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("zsh")}, {}, false, {QStringLiteral("bash"), QStringLiteral("sh"), QStringLiteral("zsh"), QStringLiteral("dash"), QStringLiteral("ksh")}, &buildBash},
        {QStringLiteral("batch"), {QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("dos")}, {QStringLiteral("bat"), QStringLiteral("cmd")}, {}, true, {}, &buildBatch},
        {QStringLiteral("c"), {QStringLiteral("h")}, {QStringLiteral("c"), QStringLiteral("h")}, {}, false, {}, &buildC},
        {QStringLiteral("clojure"), {QStringLiteral("clj"), QStringLiteral("cljs"), QStringLiteral("cljc"), QStringLiteral("edn")}, {QStringLiteral("clj"), QStringLiteral("cljs"), QStringLiteral("cljc"), QStringLiteral("edn")}, {}, false, {}, &buildClojure},
        {QStringLiteral("cmake"), {QStringLiteral("cmakelists")}, {QStringLiteral("cmake")}, {QStringLiteral("CMakeLists.txt")}, false, {}, &buildCmake},
        {QStringLiteral("cpp"), {QStringLiteral("c++"), QStringLiteral("cxx"), QStringLiteral("hpp"), QStringLiteral("cc"), QStringLiteral("hh")}, {QStringLiteral("cpp"), QStringLiteral("cc"), QStringLiteral("cxx"), QStringLiteral("hpp"), QStringLiteral("hh"), QStringLiteral("hxx"), QStringLiteral("ipp"), QStringLiteral("ixx")}, {}, false, {}, &buildCpp},
        {QStringLiteral("csharp"), {QStringLiteral("cs"), QStringLiteral("c#")}, {QStringLiteral("cs"), QStringLiteral("csx")}, {}, false, {}, &buildCsharp},
        {QStringLiteral("css"), {}, {QStringLiteral("css")}, {}, true, {}, &buildCss},
        {QStringLiteral("dart"), {}, {QStringLiteral("dart")}, {}, false, {}, &buildDart},
        {QStringLiteral("diff"), {QStringLiteral("patch")}, {QStringLiteral("diff"), QStringLiteral("patch")}, {}, false, {}, &buildDiff},
        {QStringLiteral("dockerfile"), {QStringLiteral("docker"), QStringLiteral("containerfile")}, {QStringLiteral("dockerfile")}, {QStringLiteral("Dockerfile"), QStringLiteral("Containerfile")}, true, {}, &buildDockerfile},
        {QStringLiteral("elixir"), {QStringLiteral("ex"), QStringLiteral("exs")}, {QStringLiteral("ex"), QStringLiteral("exs"), QStringLiteral("heex")}, {QStringLiteral("mix.lock")}, false, {QStringLiteral("elixir")}, &buildElixir},
        {QStringLiteral("erlang"), {QStringLiteral("erl")}, {QStringLiteral("erl"), QStringLiteral("hrl"), QStringLiteral("escript")}, {QStringLiteral("rebar.config")}, false, {}, &buildErlang},
        {QStringLiteral("fsharp"), {QStringLiteral("fs"), QStringLiteral("f#")}, {QStringLiteral("fs"), QStringLiteral("fsi"), QStringLiteral("fsx")}, {}, false, {}, &buildFsharp},
        {QStringLiteral("generic"), {}, {}, {}, false, {}, &buildGeneric},
        {QStringLiteral("go"), {QStringLiteral("golang")}, {QStringLiteral("go")}, {}, false, {}, &buildGo},
        {QStringLiteral("graphql"), {QStringLiteral("gql")}, {QStringLiteral("graphql"), QStringLiteral("gql"), QStringLiteral("graphqls")}, {}, false, {}, &buildGraphql},
        {QStringLiteral("groovy"), {QStringLiteral("gradle")}, {QStringLiteral("groovy"), QStringLiteral("gradle"), QStringLiteral("gvy"), QStringLiteral("gy"), QStringLiteral("gsh")}, {QStringLiteral("Jenkinsfile")}, false, {QStringLiteral("groovy")}, &buildGroovy},
        {QStringLiteral("haskell"), {QStringLiteral("hs")}, {QStringLiteral("hs"), QStringLiteral("lhs")}, {}, false, {}, &buildHaskell},
        {QStringLiteral("hcl"), {QStringLiteral("terraform"), QStringLiteral("tf"), QStringLiteral("opentofu")}, {QStringLiteral("tf"), QStringLiteral("tfvars"), QStringLiteral("hcl")}, {}, false, {}, &buildHcl},
        {QStringLiteral("html"), {QStringLiteral("htm"), QStringLiteral("xhtml"), QStringLiteral("vue"), QStringLiteral("svelte")}, {QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("xhtml"), QStringLiteral("vue"), QStringLiteral("svelte")}, {}, true, {}, &buildHtml},
        {QStringLiteral("ini"), {QStringLiteral("properties"), QStringLiteral("conf"), QStringLiteral("cfg"), QStringLiteral("editorconfig"), QStringLiteral("gitconfig")}, {QStringLiteral("ini"), QStringLiteral("cfg"), QStringLiteral("conf"), QStringLiteral("properties"), QStringLiteral("editorconfig")}, {QStringLiteral(".editorconfig"), QStringLiteral(".gitconfig"), QStringLiteral("gradle.properties")}, false, {}, &buildIni},
        {QStringLiteral("java"), {QStringLiteral("jsp")}, {QStringLiteral("java")}, {}, false, {}, &buildJava},
        {QStringLiteral("javascript"), {QStringLiteral("js"), QStringLiteral("mjs"), QStringLiteral("cjs")}, {QStringLiteral("js"), QStringLiteral("mjs"), QStringLiteral("cjs")}, {}, false, {QStringLiteral("node"), QStringLiteral("deno"), QStringLiteral("bun")}, &buildJavascript},
        {QStringLiteral("json"), {QStringLiteral("jsonc")}, {QStringLiteral("json"), QStringLiteral("jsonc")}, {}, false, {}, &buildJson},
        {QStringLiteral("jsx"), {QStringLiteral("react")}, {QStringLiteral("jsx")}, {}, false, {}, &buildJsx},
        {QStringLiteral("julia"), {QStringLiteral("jl")}, {QStringLiteral("jl")}, {}, false, {QStringLiteral("julia")}, &buildJulia},
        {QStringLiteral("kotlin"), {QStringLiteral("kt"), QStringLiteral("kts")}, {QStringLiteral("kt"), QStringLiteral("kts")}, {}, false, {QStringLiteral("kotlin")}, &buildKotlin},
        {QStringLiteral("latex"), {QStringLiteral("tex")}, {QStringLiteral("tex"), QStringLiteral("sty"), QStringLiteral("cls"), QStringLiteral("ltx"), QStringLiteral("bib")}, {}, false, {}, &buildLatex},
        {QStringLiteral("less"), {}, {QStringLiteral("less")}, {}, true, {}, &buildLess},
        {QStringLiteral("lua"), {QStringLiteral("luau")}, {QStringLiteral("lua"), QStringLiteral("luau"), QStringLiteral("rockspec")}, {}, false, {QStringLiteral("lua"), QStringLiteral("luajit")}, &buildLua},
        {QStringLiteral("makefile"), {QStringLiteral("make"), QStringLiteral("mk"), QStringLiteral("mak")}, {QStringLiteral("mk"), QStringLiteral("mak")}, {QStringLiteral("Makefile"), QStringLiteral("GNUmakefile"), QStringLiteral("makefile")}, false, {}, &buildMakefile},
        {QStringLiteral("markdown"), {QStringLiteral("md"), QStringLiteral("mkdown"), QStringLiteral("mkd")}, {QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("mkd")}, {}, false, {}, &buildMarkdown},
        {QStringLiteral("nasm"), {QStringLiteral("asm"), QStringLiteral("x86asm"), QStringLiteral("assembly")}, {QStringLiteral("asm"), QStringLiteral("nasm"), QStringLiteral("s")}, {}, true, {}, &buildNasm},
        {QStringLiteral("nginx"), {QStringLiteral("nginxconf")}, {}, {QStringLiteral("nginx.conf")}, false, {}, &buildNginx},
        {QStringLiteral("objectivec"), {QStringLiteral("objc"), QStringLiteral("objective-c"), QStringLiteral("obj-c"), QStringLiteral("objectivecpp"), QStringLiteral("objc++")}, {QStringLiteral("m"), QStringLiteral("mm")}, {}, false, {}, &buildObjectivec},
        {QStringLiteral("ocaml"), {QStringLiteral("ml")}, {QStringLiteral("ml"), QStringLiteral("mli")}, {}, false, {}, &buildOcaml},
        {QStringLiteral("perl"), {QStringLiteral("pl"), QStringLiteral("pm")}, {QStringLiteral("pl"), QStringLiteral("pm"), QStringLiteral("t"), QStringLiteral("psgi")}, {}, false, {QStringLiteral("perl")}, &buildPerl},
        {QStringLiteral("php"), {QStringLiteral("php8"), QStringLiteral("phtml")}, {QStringLiteral("php"), QStringLiteral("phtml"), QStringLiteral("php8"), QStringLiteral("php7")}, {}, false, {QStringLiteral("php")}, &buildPhp},
        {QStringLiteral("plaintext"), {QStringLiteral("text"), QStringLiteral("txt"), QStringLiteral("plain")}, {QStringLiteral("txt")}, {}, false, {}, &buildPlaintext},
        {QStringLiteral("powershell"), {QStringLiteral("ps1"), QStringLiteral("pwsh"), QStringLiteral("ps"), QStringLiteral("posh")}, {QStringLiteral("ps1"), QStringLiteral("psm1"), QStringLiteral("psd1")}, {}, true, {QStringLiteral("pwsh"), QStringLiteral("powershell")}, &buildPowershell},
        {QStringLiteral("protobuf"), {QStringLiteral("proto")}, {QStringLiteral("proto")}, {}, false, {}, &buildProtobuf},
        {QStringLiteral("python"), {QStringLiteral("py"), QStringLiteral("py3"), QStringLiteral("gyp")}, {QStringLiteral("py"), QStringLiteral("pyw"), QStringLiteral("pyi")}, {}, false, {QStringLiteral("python"), QStringLiteral("python3")}, &buildPython},
        {QStringLiteral("r"), {QStringLiteral("rscript"), QStringLiteral("splus")}, {QStringLiteral("r"), QStringLiteral("rprofile")}, {QStringLiteral(".Rprofile")}, false, {QStringLiteral("Rscript")}, &buildR},
        {QStringLiteral("ruby"), {QStringLiteral("rb"), QStringLiteral("jruby"), QStringLiteral("podfile"), QStringLiteral("gemfile")}, {QStringLiteral("rb"), QStringLiteral("rake"), QStringLiteral("gemspec"), QStringLiteral("podspec"), QStringLiteral("ru"), QStringLiteral("rbw"), QStringLiteral("thor")}, {QStringLiteral("Gemfile"), QStringLiteral("Rakefile"), QStringLiteral("Podfile"), QStringLiteral("Fastfile"), QStringLiteral("Brewfile"), QStringLiteral("Appfile"), QStringLiteral("Matchfile"), QStringLiteral("Pluginfile"), QStringLiteral("Vagrantfile"), QStringLiteral("Guardfile"), QStringLiteral("Dangerfile"), QStringLiteral("Berksfile"), QStringLiteral("Capfile")}, false, {QStringLiteral("ruby"), QStringLiteral("jruby"), QStringLiteral("rake")}, &buildRuby},
        {QStringLiteral("rust"), {QStringLiteral("rs")}, {QStringLiteral("rs")}, {}, false, {}, &buildRust},
        {QStringLiteral("scala"), {QStringLiteral("sc")}, {QStringLiteral("scala"), QStringLiteral("sc"), QStringLiteral("sbt")}, {}, false, {}, &buildScala},
        {QStringLiteral("scss"), {QStringLiteral("sass")}, {QStringLiteral("scss")}, {}, true, {}, &buildScss},
        {QStringLiteral("solidity"), {QStringLiteral("sol")}, {QStringLiteral("sol")}, {}, false, {}, &buildSolidity},
        {QStringLiteral("sql"), {QStringLiteral("postgresql"), QStringLiteral("postgres"), QStringLiteral("mysql"), QStringLiteral("sqlite"), QStringLiteral("plsql"), QStringLiteral("tsql")}, {QStringLiteral("sql")}, {}, true, {}, &buildSql},
        {QStringLiteral("swift"), {}, {QStringLiteral("swift")}, {}, false, {QStringLiteral("swift")}, &buildSwift},
        {QStringLiteral("toml"), {}, {QStringLiteral("toml")}, {QStringLiteral("Cargo.lock"), QStringLiteral("Pipfile"), QStringLiteral("poetry.lock")}, false, {}, &buildToml},
        {QStringLiteral("tsx"), {}, {QStringLiteral("tsx")}, {}, false, {}, &buildTsx},
        {QStringLiteral("typescript"), {QStringLiteral("ts"), QStringLiteral("mts"), QStringLiteral("cts")}, {QStringLiteral("ts"), QStringLiteral("mts"), QStringLiteral("cts")}, {}, false, {QStringLiteral("ts-node"), QStringLiteral("tsx")}, &buildTypescript},
        {QStringLiteral("xml"), {QStringLiteral("svg"), QStringLiteral("plist"), QStringLiteral("xsd"), QStringLiteral("xsl"), QStringLiteral("rss"), QStringLiteral("atom")}, {QStringLiteral("xml"), QStringLiteral("svg"), QStringLiteral("plist"), QStringLiteral("xsd"), QStringLiteral("xsl"), QStringLiteral("xslt"), QStringLiteral("rss")}, {}, false, {}, &buildXml},
        {QStringLiteral("yaml"), {QStringLiteral("yml")}, {QStringLiteral("yaml"), QStringLiteral("yml")}, {}, false, {}, &buildYaml},
        {QStringLiteral("zig"), {}, {QStringLiteral("zig"), QStringLiteral("zon")}, {}, false, {}, &buildZig},    };
    return table;
}

} // namespace

// Returns the grammar for an exact, case-sensitive language name, building it on the first
// request. Aliases are not resolved here: `bash` finds a grammar, but `sh` gives nullptr, so a
// caller holding an alias has to translate it first.
GrammarPtr builtin(const QString &name)
{
    // Lives for the whole program, so a grammar once built is kept and later calls for its name
    // return the same object.
    static QHash<QString, GrammarPtr> built;
    // For a name not in the cache, value() gives a default-constructed, empty pointer, and the
    // code goes on to the table.
    if (GrammarPtr g = built.value(name))
        return g;
    for (const Entry &e : entries()) {
        if (e.name != name)
            continue;
        GrammarSpec spec;
        // The metadata is copied, not moved, since the table must stay intact for the other
        // functions. It is set before the builder runs, so the builder receives a spec that
        // already carries its name and flags.
        spec.name = e.name;
        spec.aliases = e.aliases;
        spec.extensions = e.extensions;
        spec.fileNames = e.fileNames;
        spec.ignoreCase = e.ignoreCase;
        spec.interpreters = e.interpreters;
        // False only for plaintext and generic, the two entries that stand for no particular
        // language; `bash`, for instance, differs from both names and gives true.
        spec.languageSpecific = e.name != u"plaintext" && e.name != u"generic";
        e.build(spec);
        // The spec is moved from here and must not be read afterwards, which is why the cache key
        // below is the name argument.
        GrammarPtr g = Grammar::make(std::move(spec));
        // The grammar enters the cache only after it is complete. A builder that asked for its own
        // language through builtin() would therefore find nothing and start building it again.
        built.insert(name, g);
        return g;
    }
    // An unknown name is not remembered, so asking again searches the table again.
    return nullptr;
}

// Returns all built-in grammars in table order. The first call builds each one that is not cached
// yet, so it costs much more than the later ones, which return the same vector.
const std::vector<GrammarPtr> &builtinGrammars()
{
    // A static initialised by a lambda called on the spot: the loop runs once, and the finished
    // vector is const from then on.
    static const std::vector<GrammarPtr> all = [] {
        std::vector<GrammarPtr> out;
        // Each name comes from the table itself, so the lookup in builtin() finds a row for it.
        // Grammars requested earlier come from the cache instead of being built twice.
        for (const Entry &e : entries())
            out.push_back(builtin(e.name));
        return out;
    }();
    return all;
}

// Returns a new list on each call, in the same order as builtinGrammars(), so the two can be
// matched by index. Suitable where only the names are needed, since no builder runs.
QStringList builtinNames()
{
    QStringList out;
    for (const Entry &e : entries())
        out << e.name;
    return out;
}

} // namespace ivra::highlight::languages
