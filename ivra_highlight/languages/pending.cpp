// Grammars still to be written: empty rules for now.
#include "ivra_highlight/languages/builders.h"
namespace ivra::highlight::languages {
// The parameter has no name because the body does not use it: the rules and content patterns in
// the spec stay as the caller passed them.
void buildCmake(GrammarSpec &) {}
void buildDockerfile(GrammarSpec &) {}
void buildGraphql(GrammarSpec &) {}
void buildHcl(GrammarSpec &) {}
void buildLatex(GrammarSpec &) {}
void buildMakefile(GrammarSpec &) {}
void buildNasm(GrammarSpec &) {}
void buildNginx(GrammarSpec &) {}
void buildProtobuf(GrammarSpec &) {}
void buildSolidity(GrammarSpec &) {}
void buildSql(GrammarSpec &) {}
void buildZig(GrammarSpec &) {}
}
