// Grammars still to be written: empty rules for now.
#include "ivra_highlight/languages/builders.h"
namespace ivra::highlight::languages {
void buildClojure(GrammarSpec &) {}
void buildCmake(GrammarSpec &) {}
void buildDart(GrammarSpec &) {}
void buildDockerfile(GrammarSpec &) {}
void buildFsharp(GrammarSpec &) {}
void buildGraphql(GrammarSpec &) {}
void buildGroovy(GrammarSpec &) {}
void buildHaskell(GrammarSpec &) {}
void buildHcl(GrammarSpec &) {}
void buildKotlin(GrammarSpec &) {}
void buildLatex(GrammarSpec &) {}
void buildMakefile(GrammarSpec &) {}
void buildNasm(GrammarSpec &) {}
void buildNginx(GrammarSpec &) {}
void buildOcaml(GrammarSpec &) {}
void buildProtobuf(GrammarSpec &) {}
void buildScala(GrammarSpec &) {}
void buildSolidity(GrammarSpec &) {}
void buildSql(GrammarSpec &) {}
void buildSwift(GrammarSpec &) {}
void buildZig(GrammarSpec &) {}
}
