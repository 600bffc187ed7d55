#pragma once

// Rules shared by the curly-brace languages: comments, strings, numbers,
// member calls and keyword tables, filled from each language's own lists.

#include "ivra_highlight/languages/dsl.h"

namespace ivra::highlight::languages {

struct CFamily {
    QStringList keywords;
    QStringList types;       // type.builtin
    QStringList literals;
    QStringList variables;   // variable.language
    QStringList extraKeywordScopes;  // pairs: scope, word (for small extra groups)
    RuleList first;          // rules before everything else
    bool preprocessor = false;
    bool annotations = false;
    bool docComments = true;
    bool nestedComments = false;
    bool hashComments = false;
    bool slashComments = true;
    RuleList strings;        // the language's string and character rules
    NumbersSpec numbers{.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_')};
    QString operators = QStringLiteral("+-*/%=<>!&|^~?:");
    QString identifier = dsl::kIdentifier;
    bool capitalTypes = true;
    RuleList beforeKeywords;  // rules between numbers and the keyword table
    RuleList last;           // rules after the operators
};

RuleList cFamilyRules(const CFamily &c);

// A double-quoted single-line string with backslash escapes.
RulePtr cString(const QString &prefix = {}, RuleList extra = {});
// A single-quoted character literal.
RulePtr cChar(const QString &prefix = {});
// Punctuation of the curly-brace languages.
RulePtr punctuation(const QString &chars = QStringLiteral("{}()[];,."));

} // namespace ivra::highlight::languages
