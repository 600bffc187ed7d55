#pragma once

// The built-in grammars: 57 languages as constant data, one builder per
// language (builders.h) written in the short forms of dsl.h.
// catalog.cpp holds each one's name, aliases, file extensions and names,
// interpreters and case flag.  Every grammar has a sample under
// tests/samples/ and its expected scopes under tests/reference/, rewritten
// on purpose with IVRA_HIGHLIGHT_UPDATE_REFERENCES=1 (samples_test.cpp).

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
