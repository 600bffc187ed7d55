#pragma once

// The built-in grammars.

#include "ivra_highlight/src/grammar/grammar.h"

#include <QStringList>

#include <vector>

namespace ivra::highlight::languages {

// The built-in grammars in alphabetical order of their names, each built on
// first use.
const std::vector<GrammarPtr> &builtinGrammars();
// One built-in grammar by its canonical name, or null.
GrammarPtr builtin(const QString &name);
// The canonical names, alphabetical.
QStringList builtinNames();

} // namespace ivra::highlight::languages
