/*
 * Declares one builder per language, all with the same signature, so the catalog can keep their
 * addresses in a table and call whichever one a name selects. The caller owns the spec and has
 * already set its name, aliases, file associations and case flag when the builder runs. A new
 * language needs a declaration here, a definition, and a row in the catalog table.
 */
#pragma once

// The builders of the built-in grammars: each fills in the rules, the
// repository and the content patterns of its language.

#include "ivra_highlight/src/grammar/grammar.h"

namespace ivra::highlight::languages {

void buildBash(GrammarSpec &g);
void buildBatch(GrammarSpec &g);
// Starts from the same base word lists as the C++ and Objective-C builders, so a change to that
// base reaches all three.
void buildC(GrammarSpec &g);
void buildClojure(GrammarSpec &g);
void buildCmake(GrammarSpec &g);
void buildCpp(GrammarSpec &g);
void buildCsharp(GrammarSpec &g);
void buildCss(GrammarSpec &g);
void buildDart(GrammarSpec &g);
void buildDiff(GrammarSpec &g);
void buildDockerfile(GrammarSpec &g);
void buildElixir(GrammarSpec &g);
void buildErlang(GrammarSpec &g);
void buildFsharp(GrammarSpec &g);
// The catalog does not mark this grammar as language-specific; the same holds for plaintext.
void buildGeneric(GrammarSpec &g);
void buildGo(GrammarSpec &g);
void buildGraphql(GrammarSpec &g);
void buildGroovy(GrammarSpec &g);
void buildHaskell(GrammarSpec &g);
void buildHcl(GrammarSpec &g);
void buildHtml(GrammarSpec &g);
void buildIni(GrammarSpec &g);
void buildJava(GrammarSpec &g);
void buildJavascript(GrammarSpec &g);
void buildJson(GrammarSpec &g);
void buildJsx(GrammarSpec &g);
void buildJulia(GrammarSpec &g);
void buildKotlin(GrammarSpec &g);
void buildLatex(GrammarSpec &g);
void buildLess(GrammarSpec &g);
void buildLua(GrammarSpec &g);
void buildMakefile(GrammarSpec &g);
void buildMarkdown(GrammarSpec &g);
void buildNasm(GrammarSpec &g);
void buildNginx(GrammarSpec &g);
void buildObjectivec(GrammarSpec &g);
void buildOcaml(GrammarSpec &g);
void buildPerl(GrammarSpec &g);
void buildPhp(GrammarSpec &g);
void buildPlaintext(GrammarSpec &g);
void buildPowershell(GrammarSpec &g);
void buildProtobuf(GrammarSpec &g);
void buildPython(GrammarSpec &g);
void buildR(GrammarSpec &g);
void buildRuby(GrammarSpec &g);
void buildRust(GrammarSpec &g);
void buildScala(GrammarSpec &g);
void buildScss(GrammarSpec &g);
void buildSolidity(GrammarSpec &g);
void buildSql(GrammarSpec &g);
void buildSwift(GrammarSpec &g);
void buildToml(GrammarSpec &g);
void buildTsx(GrammarSpec &g);
void buildTypescript(GrammarSpec &g);
void buildXml(GrammarSpec &g);
void buildYaml(GrammarSpec &g);
void buildZig(GrammarSpec &g);
} // namespace ivra::highlight::languages
