/*
 * Fills grammar specs for configuration, build and document languages: nginx, make, CMake,
 * Dockerfile, HCL and LaTeX. Each builder first prepares the rules for variables, templates or
 * math that several contexts share, then lists the top-level rules that use them. Sharing goes
 * either through a local rule list passed to the string rules or through a named repository entry,
 * which a rule can also include from within itself to handle nesting. Where two patterns can start
 * at the same text, the more specific one is listed first.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the nginx documentation (configuration file syntax, core module
// directives, variables).
void buildNginx(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // One rule serves three places: both kinds of string take the list as extra content, and the
    // top level takes its first element through front(), so the list must not be empty. It covers
    // `$uri` and `${uri}`.
    const RuleList vars = {tok(QStringLiteral(R"re(\$\{?[A-Za-z_]\w*\}?)re"), QStringLiteral("variable"))};
    g.rules = {
        lineComment(QStringLiteral("#")),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true, .extra = vars}),
        quoted({.quote = QStringLiteral("'"), .escape = bs, .multiline = true, .extra = vars}),
        vars.front(),
        tok(QStringLiteral(R"re((?<=^|[;{}])([ \t]*)([A-Za-z_][\w.]*))re"), {}, {{2, QStringLiteral("keyword")}}),
        tok(QStringLiteral(R"re((?<=\s)~\*?|(?<=\s)[=^]~?(?=\s))re"), QStringLiteral("operator")),
        tok(QStringLiteral(R"re((?<![\w.$-])(?:\d+(?:\.\d+)*)(?:[kKmMgGsShHdDwWyY]|ms)?(?![\w.-]))re"), QStringLiteral("number")),
        tok(QStringLiteral(R"re((?<![\w-])(?:on|off)(?![\w-]))re"), QStringLiteral("literal")),
        punctuation(QStringLiteral("{};")),
    };
}

// From the GNU make manual (rules, variables and their flavours, automatic
// variables, functions, conditionals, directives).
void buildMakefile(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // The region includes the entry it belongs to, so in `$(patsubst %.c,%.o,$(SRCS))` the first
    // `)` closes the inner reference and the second the outer one. A function name counts only
    // right after the opening bracket and before whitespace. That lookahead also makes
    // `filter-out` match in full although `filter` comes earlier in the alternation.
    const RuleList refs = {
        region({.begin = QStringLiteral(R"re(\$[({])re"), .end = QStringLiteral(R"re([)}])re"), .scope = QStringLiteral("variable"),
                .content = {tok(QStringLiteral(R"re((?<=\$[({])(?:subst|patsubst|strip|findstring|filter|filter-out|sort|word|wordlist|words|firstword|lastword|dir|notdir|suffix|basename|addsuffix|addprefix|join|wildcard|realpath|abspath|error|warning|info|shell|origin|flavor|foreach|if|or|and|call|eval|file|value)(?=\s))re"),
                                QStringLiteral("function")),
                            include(QStringLiteral("refs"))}}),
        tok(QStringLiteral(R"re(\$[@%<?^+|*$]|\$[A-Za-z0-9])re"), QStringLiteral("variable")),
    };
    // The region above refers to this entry by name, so the key and each include("refs") have to
    // change together.
    g.repository = {{QStringLiteral("refs"), refs}};
    // An assignment colours only the name: in `CFLAGS += -O2`, group 1 is `CFLAGS`. The target
    // rule needs a colon that is not followed by `=`, so `all: main.o` yields `all` while `X := 1`
    // is left to the assignment rule. It also refuses a leading blank, which keeps recipe lines
    // from being read as targets. Double-quoted strings include refs; single-quoted ones do not.
    g.rules = {
        lineComment(QStringLiteral("#")),
        tok(QStringLiteral(R"re(^[ \t]*(?:-?include|sinclude|override|export|unexport|define|endef|undefine|vpath|ifeq|ifneq|ifdef|ifndef|else|endif)\b)re"),
            QStringLiteral("keyword")),
        tok(QStringLiteral(R"re(^([A-Za-z_.][\w.-]*)[ \t]*(?=[:+?!]?=))re"), {}, {{1, QStringLiteral("variable")}}),
        tok(QStringLiteral(R"re(^(?![ \t])([^:#=\s][^:#=\n]*?)(?=[ \t]*::?(?!=)))re"), {}, {{1, QStringLiteral("function")}}),
        tok(QStringLiteral(R"re(^\t[@+-]+)re"), QStringLiteral("operator")),
        include(QStringLiteral("refs")),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .extra = {include(QStringLiteral("refs"))}}),
        quoted({.quote = QStringLiteral("'")}),
        tok(QStringLiteral(R"re(::?=|\?=|\+=|!=|:|\||;)re"), QStringLiteral("operator")),
    };
}

// From the CMake language manual (cmake-language(7): comments, bracket
// arguments, quoted arguments, variable references, commands).
void buildCmake(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // Covers `${X}`, `$ENV{X}` and `$CACHE{X}`. Including refs inside the region handles nested
    // names such as `${${name}_DIR}`, where each `}` closes one level.
    const RuleList refs = {
        region({.begin = QStringLiteral(R"re(\$(?:ENV|CACHE)?\{)re"), .end = QStringLiteral(R"re(\})re"), .scope = QStringLiteral("variable"), .content = {include(QStringLiteral("refs"))}}),
        tok(QStringLiteral(R"re(\$<[^>\n]*>)re"), QStringLiteral("meta")),
    };
    g.repository = {{QStringLiteral("refs"), refs}};
    // The bracket comment precedes the line comment because both begin with `#`. Its end must
    // repeat the equals signs of group 1: `#[==[` closes at `]==]`, not at `]]`. The first keyword
    // table looks only at words followed by `(`, with other command names such as `add_library(`
    // falling back to function. The second looks at the remaining words, with upper-case ones such
    // as `PRIVATE` falling back to attribute.
    g.rules = {
        region({.begin = QStringLiteral(R"re(#\[(=*)\[)re"), .end = QStringLiteral(R"re(\]\1\])re"), .scope = QStringLiteral("comment"), .endRefsBegin = true}),
        lineComment(QStringLiteral("#")),
        region({.begin = QStringLiteral(R"re(\[(=*)\[)re"), .end = QStringLiteral(R"re(\]\1\])re"), .scope = QStringLiteral("string"), .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true, .extra = {include(QStringLiteral("refs"))}}),
        include(QStringLiteral("refs")),
        keywords({{QStringLiteral("keyword"),
                   words("if elseif else endif foreach endforeach while endwhile function endfunction macro endmacro block "
                         "endblock return break continue")}},
                 QStringLiteral(R"re((?<![\w-])[A-Za-z_]\w*(?=[ \t]*\())re"), {fallback(QStringLiteral(R"re([A-Za-z_]\w*)re"), QStringLiteral("function"))}),
        keywords({{QStringLiteral("literal"), words("ON OFF TRUE FALSE YES NO Y N IGNORE NOTFOUND")},
                  {QStringLiteral("operator"),
                   words("AND OR NOT EQUAL LESS GREATER STREQUAL STRLESS STRGREATER VERSION_EQUAL VERSION_LESS "
                         "VERSION_GREATER MATCHES DEFINED EXISTS IS_DIRECTORY IN_LIST")}},
                 QStringLiteral(R"re((?<![\w-])[A-Za-z_][\w]*(?![\w-]))re"), {fallback(QStringLiteral(R"re([A-Z][A-Z0-9_]*(?![\w-]))re"), QStringLiteral("attribute"))}),
        tok(QStringLiteral(R"re((?<![\w.-])\d+(?:\.\d+)*(?![\w.-]))re"), QStringLiteral("number")),
        punctuation(QStringLiteral("()")),
    };
}

// From the Dockerfile reference (instructions, parser directives,
// variables, exec and shell forms).
void buildDockerfile(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // The braced branch runs to the first `}` on the line, so `${TAG:-latest}` is one token.
    // Double-quoted strings and the top level share this rule.
    const RuleList vars = {tok(QStringLiteral(R"re(\$\{[^}\n]*\}|\$[A-Za-z_]\w*)re"), QStringLiteral("variable"))};
    // A directive such as `# syntax=...` also matches the comment rule, so it is listed first.
    // Comments are recognised only at the start of a line, which leaves a `#` later in a RUN
    // command alone. The instructions are spelled in upper case only; the catalog entry for this
    // language sets ignoreCase.
    g.rules = {
        tok(QStringLiteral(R"re(^[ \t]*#[ \t]*(?:syntax|escape|check)[ \t]*=.*$)re"), QStringLiteral("meta")),
        tok(QStringLiteral(R"re(^[ \t]*#.*$)re"), QStringLiteral("comment")),
        tok(QStringLiteral(R"re(^[ \t]*(?:FROM|RUN|CMD|LABEL|MAINTAINER|EXPOSE|ENV|ADD|COPY|ENTRYPOINT|VOLUME|USER|WORKDIR|ARG|ONBUILD|STOPSIGNAL|HEALTHCHECK|SHELL)\b)re"),
            QStringLiteral("keyword")),
        tok(QStringLiteral(R"re((?<=\s)AS(?=\s))re"), QStringLiteral("keyword")),
        tok(QStringLiteral(R"re((?<=\s)--[A-Za-z-]+(?==?))re"), QStringLiteral("attribute")),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .extra = vars}),
        quoted({.quote = QStringLiteral("'")}),
        vars.front(),
        tok(QStringLiteral(R"re(\\$)re"), QStringLiteral("operator")),
        tok(QStringLiteral(R"re(&&|\|\||[|;=])re"), QStringLiteral("operator")),
        punctuation(QStringLiteral("[],")),
    };
}

// From the HCL native syntax specification and the Terraform language
// documentation.
void buildHcl(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // Both template forms include `$self`, so the expression inside `"${var.name}"` is coloured by
    // the HCL rules rather than as string text. Quoted strings and here documents share the list.
    const RuleList templ = {interpolation(QStringLiteral("${"), QStringLiteral("}"), {include(QStringLiteral("$self"))}),
                            interpolation(QStringLiteral("%{"), QStringLiteral("}"), {include(QStringLiteral("$self"))})};
    // The line-start rules tell attributes from blocks by what follows the name. `count = 2` gives
    // a property, and the check for a second `=` keeps `a == b` out. `resource "kind" "name" {`
    // gives a keyword after two labels, and `locals {` after none. In the last keyword table, the
    // lookbehind skips names after a dot, so `var.count` colours `var` but not `count`. Operators
    // list longer forms first, since an alternation takes the first branch that fits.
    g.rules = {
        blockComment(QStringLiteral("/*"), QStringLiteral("*/")),
        lineComment(QStringLiteral("//")),
        lineComment(QStringLiteral("#")),
        region({.begin = QStringLiteral(R"re(<<-?([A-Za-z_]\w*)$)re"), .end = QStringLiteral(R"re(^[ \t]*\1$)re"), .scope = QStringLiteral("string"), .content = templ,
                .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .extra = templ}),
        tok(QStringLiteral(R"re(^([ \t]*)([A-Za-z_][\w-]*)(?=[ \t]*=(?!=)))re"), {}, {{2, QStringLiteral("property")}}),
        tok(QStringLiteral(R"re(^([ \t]*)([A-Za-z_][\w-]*)(?=[ \t]+(?:"[^"\n]*"[ \t]*)*\{))re"), {}, {{2, QStringLiteral("keyword")}}),
        numbers({}),
        keywords({{QStringLiteral("literal"), words("true false null")},
                  {QStringLiteral("keyword"), words("for in if else endif endfor")},
                  {QStringLiteral("variable.language"), words("var local module data each count path self terraform")},
                  {QStringLiteral("type.builtin"), words("string number bool list map set object tuple any")}},
                 QStringLiteral(R"re((?<![\w.-])[A-Za-z_][\w-]*)re"), {callFallback(QStringLiteral(R"re([A-Za-z_][\w-]*)re"), kPlainCallAhead)}),
        tok(QStringLiteral(R"re(=>|==|!=|<=|>=|&&|\|\||\.\.\.|[?:=<>!+\-*/%])re"), QStringLiteral("operator")),
        punctuation(QStringLiteral("{}()[],.")),
    };
}

// From the LaTeX2e reference and the TeXbook (control sequences, comments,
// math shifts, environments, special characters).
void buildLatex(GrammarSpec &g)
{
    // The last control-sequence rule accepts a backslash with any name or single character, so
    // headings, declarations and font commands have to come before it. Their `(?![A-Za-z])` keeps
    // `\ref` from matching the start of a longer command. `$$` would also fit the single-dollar
    // opener, so display math is listed before inline math.
    g.rules = {
        lineComment(QStringLiteral("%")),
        tok(QStringLiteral(R"re((\\(?:begin|end))(\{)([A-Za-z*@]+)(\}))re"), {},
            {{1, QStringLiteral("keyword")}, {2, QStringLiteral("punctuation")}, {3, QStringLiteral("type")}, {4, QStringLiteral("punctuation")}}),
        tok(QStringLiteral(R"re(\\(?:part|chapter|section|subsection|subsubsection|paragraph|subparagraph)\*?(?=[\[{]))re"), QStringLiteral("heading")),
        tok(QStringLiteral(R"re(\\(?:documentclass|usepackage|newcommand|renewcommand|providecommand|newenvironment|renewenvironment|def|let|input|include|label|ref|cite|eqref|pageref)(?![A-Za-z]))re"),
            QStringLiteral("keyword")),
        region({.begin = QStringLiteral(R"re(\$\$|\\\[)re"), .end = QStringLiteral(R"re(\$\$|\\\])re"), .scope = QStringLiteral("string"), .content = {include(QStringLiteral("math"))}}),
        region({.begin = QStringLiteral(R"re(\$|\\\()re"), .end = QStringLiteral(R"re(\$|\\\))re"), .scope = QStringLiteral("string"), .content = {include(QStringLiteral("math"))}}),
        tok(QStringLiteral(R"re(\\(?:textbf|mathbf|bfseries)(?![A-Za-z]))re"), QStringLiteral("strong")),
        tok(QStringLiteral(R"re(\\(?:textit|emph|itshape|mathit)(?![A-Za-z]))re"), QStringLiteral("emphasis")),
        tok(QStringLiteral(R"re(\\url\{[^}\n]*\}|\\href(?![A-Za-z]))re"), QStringLiteral("link")),
        tok(QStringLiteral(R"re(\\(?:[A-Za-z@]+\*?|.))re"), QStringLiteral("function")),
        tok(QStringLiteral(R"re(#\d)re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re([{}\[\]])re"), QStringLiteral("punctuation")),
        tok(QStringLiteral(R"re([&~^_])re"), QStringLiteral("operator")),
    };
    // The command pattern leaves out brackets and parentheses after the backslash, so `\]` and
    // `\)` remain available to close the math region that includes this entry.
    g.repository = {{QStringLiteral("math"),
                     {lineComment(QStringLiteral("%")), tok(QStringLiteral(R"re(\\(?:[A-Za-z@]+|[^A-Za-z\n\[\]()]))re"), QStringLiteral("function")),
                      tok(QStringLiteral(R"re(\d+(?:\.\d+)?)re"), QStringLiteral("number")), tok(QStringLiteral(R"re([_^&])re"), QStringLiteral("operator"))}}};
    // Matches blanks and tabs up to the end of the line, and also an empty run.
    g.trailingBlankPattern = QStringLiteral("[ \\t]*$");
}

} // namespace ivra::highlight::languages
