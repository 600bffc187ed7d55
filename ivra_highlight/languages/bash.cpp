/*
 * Fills a grammar spec with the highlighting rules for shell scripts. The list of expansions is
 * stored in the repository under a name and then included both at the top level and inside
 * double-quoted strings, so `$HOME` gets the same scope in either place, while single-quoted
 * strings take none of it. A content pattern for the shebang line completes the spec.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the Bash reference manual: reserved words, shell builtins, quoting
// (single, double, ANSI-C), parameter expansion, command substitution,
// arithmetic expansion and here documents.
void buildBash(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // `$((1+2))` also matches the opener of a command substitution, so the arithmetic region
    // stands ahead of it. Both regions include `$self`, so the text inside `$(...)` is coloured by
    // the shell rules again.
    const RuleList expansions = {
        tok(QStringLiteral("\\$\\{[^}\\n]*\\}"), QStringLiteral("variable")),
        tok(QStringLiteral("\\$[A-Za-z_]\\w*"), QStringLiteral("variable")),
        tok(QStringLiteral("\\$[0-9@#?$!*-]"), QStringLiteral("variable")),
        region({.begin = QStringLiteral("\\$\\(\\("), .end = QStringLiteral("\\)\\)"), .scope = QStringLiteral("interpolation"),
                .content = {include(QStringLiteral("$self"))}}),
        region({.begin = QStringLiteral("\\$\\("), .end = QStringLiteral("\\)"), .scope = QStringLiteral("interpolation"),
                .content = {include(QStringLiteral("$self"))}}),
    };
    // The key must equal the name passed to include() in the rules below.
    g.repository = {{QStringLiteral("expansions"), expansions}};
    // In the here-document rule, group 1 holds the optional quote and group 2 the delimiter.
    // endRefsBegin lets the end pattern refer to them, so `<<-'EOF'` ends at a line holding only
    // `EOF`, indented or not. The lookarounds of the keyword table keep out words that are part of
    // a path or file name: `kill` in `/bin/kill` and `test` in `test.sh` are skipped.
    g.rules = {
        tok(QStringLiteral("^#!.*$"), QStringLiteral("meta")),
        lineComment(QStringLiteral("#"), QStringLiteral("comment"), true),
        // Here documents: <<EOF ... EOF, <<-'EOF' ... EOF.
        region({.begin = QStringLiteral("<<-?[ \\t]*(['\"]?)([A-Za-z_][\\w-]*)\\1.*$"), .end = QStringLiteral("^[ \\t]*\\2$"),
                .scope = QStringLiteral("string"), .beginScope = QStringLiteral("operator"), .endScope = QStringLiteral("operator"),
                .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true, .extra = {include(QStringLiteral("expansions")),
                tok(QStringLiteral("`[^`]*`"), QStringLiteral("interpolation"))}}),
        quoted({.quote = QStringLiteral("'"), .prefix = QStringLiteral("\\$"), .escape = bs, .multiline = true}),
        quoted({.quote = QStringLiteral("'"), .multiline = true}),
        tok(QStringLiteral("`[^`]*`"), QStringLiteral("interpolation")),
        include(QStringLiteral("expansions")),
        tok(QStringLiteral("(?<![\\w-])[A-Za-z_][\\w-]*(?=[ \\t]*\\(\\)[ \\t]*\\{?)"), QStringLiteral("function")),
        tok(QStringLiteral("(?<![\\w$-])[A-Za-z_]\\w*(?==)"), QStringLiteral("variable")),
        tok(QStringLiteral("(?<=\\s)--?[A-Za-z][\\w-]*"), QStringLiteral("attribute")),
        tok(QStringLiteral("(?<![\\w.-])\\d+(?![\\w.-])"), QStringLiteral("number")),
        keywords(
            {
                {QStringLiteral("keyword"),
                 words("if then else elif fi case esac for select while until do done in function time coproc")},
                {QStringLiteral("function"),
                 words("alias bg bind break builtin caller cd command compgen complete continue declare dirs disown echo "
                       "enable eval exec exit export fc fg getopts hash help history jobs kill let local logout mapfile "
                       "popd printf pushd pwd read readarray readonly return set shift shopt source suspend test times "
                       "trap type typeset ulimit umask unalias unset wait")},
                {QStringLiteral("literal"), words("true false")},
            },
            QStringLiteral("(?<![\\w$/.-])[A-Za-z_][\\w]*(?![\\w/.-])")),
        tok(QStringLiteral("\\[\\[|\\]\\]|&&|\\|\\||;;|[|&;<>]"), QStringLiteral("operator")),
    };
    // Accepts `#!/bin/sh` and `#!/usr/bin/env zsh`. The word boundary before the shell's name
    // rejects `fish`, where `sh` follows a letter.
    g.contentPatterns = {QStringLiteral("^#!.*\\b(?:ba|z|k|da)?sh\\b")};
}

} // namespace ivra::highlight::languages
