// Grammars still to be written: empty rules for now.
#include "ivra_highlight/languages/builders.h"
namespace ivra::highlight::languages {
void buildBatch(GrammarSpec &) {}
void buildClojure(GrammarSpec &) {}
void buildCmake(GrammarSpec &) {}
void buildDart(GrammarSpec &) {}
void buildDockerfile(GrammarSpec &) {}
void buildElixir(GrammarSpec &) {}
void buildErlang(GrammarSpec &) {}
void buildFsharp(GrammarSpec &) {}
void buildGraphql(GrammarSpec &) {}
void buildGroovy(GrammarSpec &) {}
void buildHaskell(GrammarSpec &) {}
void buildHcl(GrammarSpec &) {}
void buildJulia(GrammarSpec &) {}
void buildKotlin(GrammarSpec &) {}
void buildLatex(GrammarSpec &) {}
void buildLua(GrammarSpec &) {}
void buildMakefile(GrammarSpec &) {}
void buildNasm(GrammarSpec &) {}
void buildNginx(GrammarSpec &) {}
void buildOcaml(GrammarSpec &) {}
void buildPerl(GrammarSpec &) {}
void buildPhp(GrammarSpec &) {}
void buildPowershell(GrammarSpec &) {}
void buildProtobuf(GrammarSpec &) {}
void buildR(GrammarSpec &) {}
void buildRuby(GrammarSpec &) {}
void buildScala(GrammarSpec &) {}
void buildSolidity(GrammarSpec &) {}
void buildSql(GrammarSpec &) {}
void buildSwift(GrammarSpec &) {}
void buildZig(GrammarSpec &) {}
}
