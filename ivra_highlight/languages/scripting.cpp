/*
 * Fills a GrammarSpec for each of ten scripting languages with the rules that split source text
 * into scoped tokens. Each build function assigns the whole `g.rules` list, and Perl and PHP also
 * set `g.repository`, whose entries are pulled in by name through `include`. Within a list, narrow
 * rules stand ahead of broader ones that could start at the same character: strings and comments
 * come first, then names, and single-character operators and punctuation come last. The functions
 * share no state and can run in any order, but moving a rule inside a list can change how text is
 * split.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/catalog.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the Ruby documentation (syntax: literals, keywords, methods,
// percent literals, here documents).
void buildRuby(GrammarSpec &g)
{
    // Passed to the double-quoted and backtick strings. The single-quoted rule gets no escape
    // character and lists just `\\` and `\'` as escapes, because in Ruby '\n' is a backslash
    // followed by an n.
    const QChar bs = QLatin1Char('\\');
    // One rule object shared by here documents, double-quoted strings and backtick strings.
    // Including `$self` applies the full Ruby grammar between the braces, so a string inside an
    // interpolation is coloured too.
    const RulePtr interp = interpolation(QStringLiteral("#{"), QStringLiteral("}"), {include(QStringLiteral("$self"))});
    // The here document's end pattern uses `\2`, the label captured by its begin pattern, so
    // `<<~SQL` closes at a line holding just `SQL`, indented or not. A slash opens a regexp only
    // at line start or after an operator, an opener, `when`, `if` or `unless`: `x = /ab/i`
    // qualifies, while `a / b` stays a division. The symbol rules look around the colon so that
    // `A::B` yields neither a symbol nor a label. The scopeless rule after a dot consumes method
    // names, which keeps `obj.class` from showing `class` as a keyword.
    g.rules = {
        tok(QStringLiteral(R"re(^#!.*$)re"), QStringLiteral("meta")),
        region({.begin = QStringLiteral(R"re(^=begin\b)re"), .end = QStringLiteral(R"re(^=end\b.*$)re"), .scope = QStringLiteral("comment")}),
        lineComment(QStringLiteral("#")),
        region({.begin = QStringLiteral(R"re(<<[~-]?(["'`]?)([A-Z_a-z]\w*)\1)re"), .end = QStringLiteral(R"re(^[ \t]*\2$)re"), .scope = QStringLiteral("string"),
                .content = {tok(QStringLiteral(R"re(\\[\s\S])re"), QStringLiteral("string.escape")), interp}, .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true, .extra = {interp}}),
        quoted({.quote = QStringLiteral("'"), .multiline = true, .extra = {tok(QStringLiteral(R"re(\\[\\'])re"), QStringLiteral("string.escape"))}}),
        quoted({.quote = QStringLiteral("`"), .escape = bs, .extra = {interp}}),
        std::make_shared<const PercentLiteral>(QStringLiteral("r"), QStringLiteral("regexp"), true, QStringLiteral("[imxo]*")),
        std::make_shared<const PercentLiteral>(QStringLiteral("[QWIx]?"), QStringLiteral("string"), true),
        std::make_shared<const PercentLiteral>(QStringLiteral("[qwis]"), QStringLiteral("string"), false),
        tok(QStringLiteral(R"re((?<=[=(,:\[!&|?{};]|[=(,:\[!&|?{};][ \t]|^|\bwhen[ \t]|\bif[ \t]|\bunless[ \t])/(?![/ ])(?:[^/\\\n]|\\.)*/[imxo]*)re"), QStringLiteral("regexp")),
        tok(QStringLiteral(R"re((?<![\w:]):(?:[A-Za-z_]\w*[?!=]?|"[^"\n]*"|\[\]=?|[+\-*/%<>=!~^&|]+))re"), QStringLiteral("literal.symbol")),
        tok(QStringLiteral(R"re((?<![\w:])[A-Za-z_]\w*[?!]?:(?!:))re"), QStringLiteral("literal.symbol")),
        tok(QStringLiteral(R"re(@@?[A-Za-z_]\w*|\$(?:[A-Za-z_]\w*|[0-9!@&`'+~=/\\,;.<>_*$?:"]))re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re(\b(def)[ \t]+((?:self\.)?[A-Za-z_]\w*[?!=]?|[+\-*/%<>=!~^&|\[\]]+))re"), {},
            {{1, QStringLiteral("keyword")}, {2, QStringLiteral("function")}}),
        numbers({.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_'), .suffix = QStringLiteral("r?i?")}),
        tok(QStringLiteral(R"re((?<=\.)[A-Za-z_]\w*[?!]?)re")),
        keywords({{QStringLiteral("keyword"),
                   words("BEGIN END alias and begin break case class def defined? do else elsif end ensure for if in module "
                         "next not or redo rescue retry return super then undef unless until when while yield require "
                         "require_relative include extend prepend attr_reader attr_writer attr_accessor private protected "
                         "public raise loop lambda proc")},
                  {QStringLiteral("literal"), words("true false nil __FILE__ __LINE__ __method__ __dir__")},
                  {QStringLiteral("variable.language"), words("self")}},
                 QStringLiteral(R"re((?<![\w$@])[A-Za-z_]\w*[?!]?)re"), {typeFallback(QStringLiteral(R"re([A-Z]\w*)re")), callFallback(QStringLiteral(R"re([A-Za-z_]\w*[?!]?)re"), kPlainCallAhead)}),
        tok(QStringLiteral(R"re(=>|->|&\.|::|\.\.\.?|<=>|===?|=~|!~)re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/%=<>!&|^~?:")),
        punctuation(QStringLiteral("{}()[];,.")),
    };
}

// From perlsyn, perlop (quote-like operators) and perldata.
void buildPerl(GrammarSpec &g)
{
    // Covers double-quoted and backtick strings. Single-quoted text recognises just `\\` and `\'`,
    // which matches Perl, where other backslashes in such a string are literal.
    const QChar bs = QLatin1Char('\\');
    // Variables as they appear inside strings, with their subscripts: `$x->[0]{key}` is one match
    // made of the name, one optional arrow and two subscripts. The sigil is `$` or `@` but not
    // `%`, since Perl does not interpolate hashes, so `50%off` stays plain text. The variable rule
    // for ordinary code stops after the name and leaves subscripts to the other rules.
    const RuleList interpolated = {
        tok(QStringLiteral(R"re([$@](?:\{[^}\n]*\}|[A-Za-z_]\w*(?:::\w+)*|[0-9&`'+!]|\^\w)(?:->)?(?:\[[^\]\n]*\]|\{[^}\n]*\})*)re"), QStringLiteral("variable")),
    };
    // The here document, double-quoted and backtick rules refer to this entry by its name, so the
    // key and those `include` calls must change together.
    g.repository = {{QStringLiteral("interpolated"), interpolated}};
    // POD must open at the start of a line, or an assignment such as `$a =foo` would begin a
    // comment. The substitution rule needs the same delimiter three times and consumes backslash
    // pairs whole, so `s/a\/b/c/g` does not stop at the escaped slash; its lookbehind keeps
    // `$y/2/3/` from being read as a `y///` operator. The match rule demands at least one
    // character between the slashes, which leaves `//` to the operator rule, and it needs a
    // preceding operator or word such as `split`, so `$a / $b` remains a division.
    g.rules = {
        tok(QStringLiteral(R"re(^#!.*$)re"), QStringLiteral("meta")),
        region({.begin = QStringLiteral(R"re(^=[A-Za-z]\w*)re"), .end = QStringLiteral(R"re(^=cut\b.*$)re"), .scope = QStringLiteral("comment.doc")}),
        lineComment(QStringLiteral("#")),
        tok(QStringLiteral(R"re(^__(?:END|DATA)__$[\s\S]*)re"), QStringLiteral("comment")),
        region({.begin = QStringLiteral(R"re(<<~?(["']?)([A-Za-z_]\w*)\1;?.*$)re"), .end = QStringLiteral(R"re(^[ \t]*\2$)re"), .scope = QStringLiteral("string"),
                .content = {include(QStringLiteral("interpolated"))}, .endRefsBegin = true}),
        std::make_shared<const QuoteLike>(QStringLiteral("qr|m"), QStringLiteral("regexp"), true, QStringLiteral("[msixpodualngc]*")),
        std::make_shared<const QuoteLike>(QStringLiteral("qw|q"), QStringLiteral("string"), false),
        std::make_shared<const QuoteLike>(QStringLiteral("qq|qx"), QStringLiteral("string"), true),
        tok(QStringLiteral(R"re((?<![\w$@%&>-])(?:s|tr|y)([/|!#,])(?:[^\\\n]|\\.)*?\1(?:[^\\\n]|\\.)*?\1[msixpodualngcer]*)re"), QStringLiteral("regexp")),
        tok(QStringLiteral(R"re((?<=[=(,!~]|[=(,!~][ \t]|^|\bsplit[ \t]|\bgrep[ \t]|\band[ \t]|\bor[ \t]|\bnot[ \t]|\bif[ \t]|\bunless[ \t])/(?:[^/\\\n]|\\.)+/[msixpodualngc]*)re"), QStringLiteral("regexp")),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true, .extra = {include(QStringLiteral("interpolated"))}}),
        quoted({.quote = QStringLiteral("'"), .multiline = true, .extra = {tok(QStringLiteral(R"re(\\[\\'])re"), QStringLiteral("string.escape"))}}),
        quoted({.quote = QStringLiteral("`"), .escape = bs, .extra = {include(QStringLiteral("interpolated"))}}),
        tok(QStringLiteral(R"re([$@%](?:\{\^?\w+\}|\^\w|[A-Za-z_]\w*(?:::\w+)*|[0-9]+|[&`'+!_/\\,;.0]|#\w+))re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re(\b(sub)[ \t]+([A-Za-z_]\w*))re"), {}, {{1, QStringLiteral("keyword")}, {2, QStringLiteral("function")}}),
        numbers({.hex = true, .binary = true, .separator = QLatin1Char('_')}),
        keywords({{QStringLiteral("keyword"),
                   words("my our local state sub package use require no if elsif else unless while until for foreach do "
                         "last next redo return goto and or not xor eq ne lt gt le ge cmp x BEGIN END print printf say die "
                         "warn eval defined undef ref bless shift push pop unshift splice keys values each exists delete "
                         "scalar wantarray open close chomp split join map grep sort reverse local")},
                  {QStringLiteral("literal"), words("__FILE__ __LINE__ __PACKAGE__ STDIN STDOUT STDERR")}},
                 QStringLiteral(R"re((?<![\w$@%&])[A-Za-z_]\w*(?:::\w+)*)re"), {callFallback(QStringLiteral(R"re([A-Za-z_]\w*(?:::\w+)*)re"), kPlainCallAhead)}),
        tok(QStringLiteral(R"re(=>|->|=~|!~|<=>|\.\.|\*\*|&&|\|\||//)re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/%=<>!&|^~?:.\\")),
        punctuation(QStringLiteral("{}()[];,")),
    };
}

// From the PHP manual (language reference: basic syntax, types, variables,
// control structures, functions, classes).
void buildPhp(GrammarSpec &g)
{
    // As in Perl, this serves double-quoted strings, while the single-quoted rule names its two
    // escapes itself and leaves `'\n'` as plain text.
    const QChar bs = QLatin1Char('\\');
    // Obtained once and embedded by both regions that colour the markup around PHP code.
    const GrammarPtr html = builtin(QStringLiteral("html"));
    // Matches either a braced expression such as `{$a->b['c']}` up to the first closing brace, or
    // a bare variable with at most one property or index. In `"$a->b->c"` the match is therefore
    // `$a->b`, which is also where PHP's simple interpolation stops.
    const RuleList interpolated = {
        tok(QStringLiteral(R"re(\{\$[^}\n]*\}|\$[A-Za-z_]\w*(?:->[A-Za-z_]\w*|\[[^\]\n]*\])?)re"), QStringLiteral("variable")),
    };
    g.repository = {{QStringLiteral("interpolated"), interpolated}};
    // Ends a stretch of markup at the next opening tag or, through `(?![\s\S])`, at the end of the
    // input. The second branch has zero width and lets a template that never returns to PHP finish
    // normally. In `<?php`, the optional group takes `php` into the tag.
    const QString outEnd = QStringLiteral(R"re(<\?(?:php\b|=)?|(?![\s\S]))re");
    g.rules = {
        region({.begin = QStringLiteral(R"re((?<![\s\S])(?=\s*<(?!\?)))re"), .end = outEnd, .endScope = QStringLiteral("meta"), .embed = html}),
        region({.begin = QStringLiteral(R"re(\?>)re"), .end = outEnd, .beginScope = QStringLiteral("meta"), .endScope = QStringLiteral("meta"), .embed = html}),
        tok(QStringLiteral(R"re(<\?(?:php\b|=)?)re"), QStringLiteral("meta")),
        region({.begin = QStringLiteral(R"re(#\[)re"), .end = QStringLiteral(R"re(\])re"), .scope = QStringLiteral("meta")}),
        blockComment(QStringLiteral("/**"), QStringLiteral("*/"), QStringLiteral("comment.doc")),
        blockComment(QStringLiteral("/*"), QStringLiteral("*/")),
        tok(QStringLiteral(R"re((?://|#).*?(?=\?>|$))re"), QStringLiteral("comment")),
        region({.begin = QStringLiteral(R"re(<<<[ \t]*(["']?)([A-Za-z_]\w*)\1)re"), .end = QStringLiteral(R"re(^[ \t]*\2\b)re"), .scope = QStringLiteral("string"),
                .content = {include(QStringLiteral("interpolated"))}, .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true, .extra = {include(QStringLiteral("interpolated"))}}),
        quoted({.quote = QStringLiteral("'"), .multiline = true, .extra = {tok(QStringLiteral(R"re(\\[\\'])re"), QStringLiteral("string.escape"))}}),
        tok(QStringLiteral(R"re(\$this\b)re"), QStringLiteral("variable.language")),
        tok(QStringLiteral(R"re(\$+[A-Za-z_]\w*)re"), QStringLiteral("variable")),
        numbers({.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_')}),
        tok(QStringLiteral(R"re((?<=->|::)[A-Za-z_]\w*(?=[ \t]*\())re"), QStringLiteral("function")),
        tok(QStringLiteral(R"re((?<=->)[A-Za-z_]\w*)re"), QStringLiteral("property")),
        keywords({{QStringLiteral("keyword"),
                   words("abstract and array as break callable case catch class clone const continue declare default do "
                         "echo else elseif empty enddeclare endfor endforeach endif endswitch endwhile enum eval exit extends "
                         "final finally fn for foreach function global goto if implements include include_once instanceof "
                         "insteadof interface isset list match namespace new or print private protected public readonly "
                         "require require_once return static switch throw trait try unset use var while xor yield")},
                  {QStringLiteral("literal"), words("true false null TRUE FALSE NULL")},
                  {QStringLiteral("variable.language"), words("self parent")},
                  {QStringLiteral("type.builtin"), words("int float bool string void mixed never object iterable")}},
                 QStringLiteral(R"re((?<![\w$\\])[A-Za-z_]\w*)re"), {typeFallback(QStringLiteral(R"re([A-Z]\w*)re")), callFallback(QStringLiteral(R"re([A-Za-z_]\w*)re"), kPlainCallAhead)}),
        tok(QStringLiteral(R"re(=>|->|\?->|::|\?\?=?|===?|!==?|<=>|\.=)re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/%=<>!&|^~?:.@")),
        punctuation(QStringLiteral("{}()[];,\\")),
    };
}

// From the Lua 5.4 reference manual, chapter 3.1 (lexical conventions).
void buildLua(GrammarSpec &g)
{
    // Used by both kinds of quoted string. Neither sets `multiline`, unlike the long-bracket
    // strings, which are regions without escapes.
    const QChar bs = QLatin1Char('\\');
    // Long brackets capture their run of equals signs and require the same run to close: `[==[`
    // ends at `]==]`, and a `]]` inside it is plain content. With no signs the capture is empty
    // and `[[` ends at `]]`. The bracketed comment must precede the `--` line comment, which would
    // otherwise take its first line. The number rule accepts hexadecimal floats such as `0x1.8p3`.
    // A name counts as a call before a parenthesis, a double quote or a brace, since Lua allows
    // `f"x"` and `f{1}`. Other names after a dot or colon are consumed without a scope, ahead of
    // the keyword rule.
    g.rules = {
        tok(QStringLiteral(R"re(^#!.*$)re"), QStringLiteral("meta")),
        region({.begin = QStringLiteral(R"re(--\[(=*)\[)re"), .end = QStringLiteral(R"re(\]\1\])re"), .scope = QStringLiteral("comment"), .endRefsBegin = true}),
        lineComment(QStringLiteral("--")),
        region({.begin = QStringLiteral(R"re(\[(=*)\[)re"), .end = QStringLiteral(R"re(\]\1\])re"), .scope = QStringLiteral("string"), .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs}),
        quoted({.quote = QStringLiteral("'"), .escape = bs}),
        tok(QStringLiteral(R"re((?<![\w.])(?:0[xX][0-9a-fA-F]*\.?[0-9a-fA-F]+(?:[pP][+-]?\d+)?|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)(?![\w]))re"),
            QStringLiteral("number")),
        tok(QStringLiteral(R"re(\b(function)[ \t]+([A-Za-z_][\w.:]*))re"), {}, {{1, QStringLiteral("keyword")}, {2, QStringLiteral("function")}}),
        tok(QStringLiteral(R"re((?<=[.:])[A-Za-z_]\w*(?=[ \t]*[("{]))re"), QStringLiteral("function")),
        tok(QStringLiteral(R"re((?<=[.:])[A-Za-z_]\w*)re")),
        keywords({{QStringLiteral("keyword"),
                   words("and break do else elseif end for function goto if in local not or repeat return then until while")},
                  {QStringLiteral("literal"), words("true false nil")},
                  {QStringLiteral("variable.language"), words("self _G _ENV")}},
                 kWord, {callFallback(QStringLiteral(R"re([A-Za-z_]\w*)re"), QStringLiteral(R"re((?=[ \t]*[("{]))re"))}),
        tok(QStringLiteral(R"re(\.\.\.?|==|~=|<=|>=|//|<<|>>|::)re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/%^#&~|<>=")),
        punctuation(QStringLiteral("{}()[];,.:")),
    };
}

// From "R Language Definition" (10.3 tokens: constants, identifiers,
// reserved words, operators).
void buildR(GrammarSpec &g)
{
    // For ordinary strings of either quote. The raw string regions take no escapes, so the
    // backslash in `r"(C:\dir)"` is plain text.
    const QChar bs = QLatin1Char('\\');
    // The raw string rules capture the dashes after the quote and expect the same number before
    // the closing one: `r"--(a)--"` does not end at a `)"` inside it. `#'` goes ahead of `#` so
    // documentation comments keep their own scope. A dot is a name character in R, so `is.na(x)`
    // is looked up as one word, and the lookbehind stops a lookup from starting in the middle of
    // it. `%in%` and user-defined `%op%` forms are matched whole. In the operator list `<<-`
    // precedes `<-`, and a backslash counts only before a parenthesis, as in the short lambda
    // `\(x)`.
    g.rules = {
        tok(QStringLiteral(R"re(^#!.*$)re"), QStringLiteral("meta")),
        tok(QStringLiteral(R"re(#'.*$)re"), QStringLiteral("comment.doc")),
        lineComment(QStringLiteral("#")),
        region({.begin = QStringLiteral(R"re([rR]"(-*)[(\[{])re"), .end = QStringLiteral(R"re([)\]}]\1")re"), .scope = QStringLiteral("string"), .endRefsBegin = true}),
        region({.begin = QStringLiteral(R"re([rR]'(-*)[(\[{])re"), .end = QStringLiteral(R"re([)\]}]\1')re"), .scope = QStringLiteral("string"), .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true}),
        quoted({.quote = QStringLiteral("'"), .escape = bs, .multiline = true}),
        tok(QStringLiteral(R"re(`[^`\n]+`)re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re((?<![\w.])(?:0[xX][0-9a-fA-F]+|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)[Li]?(?![\w.]))re"), QStringLiteral("number")),
        tok(QStringLiteral(R"re(%[^%\n]*%)re"), QStringLiteral("operator")),
        keywords({{QStringLiteral("keyword"), words("if else repeat while function for in next break return library require")},
                  {QStringLiteral("literal"),
                   words("TRUE FALSE NULL Inf NaN NA NA_integer_ NA_real_ NA_character_ NA_complex_ T F")}},
                 QStringLiteral(R"re((?<![\w.])[A-Za-z.][\w.]*)re"), {callFallback(QStringLiteral(R"re([A-Za-z.][\w.]*)re"), kPlainCallAhead)}),
        tok(QStringLiteral(R"re(<<-|->>|<-|->|\|>|==|!=|<=|>=|&&|\|\||::?:?|\\(?=\())re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/^=<>!&|~?$@:")),
        punctuation(QStringLiteral("{}()[];,")),
    };
}

// From the Julia manual (strings, integers and floating-point numbers,
// metaprogramming, keywords).
void buildJulia(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // Used by both string rules. The bare form takes just the name, so in `"$x.y"` the variable is
    // `$x` and the rest is string text, while `$( )` applies the Julia grammar to its contents.
    const RuleList interp = {tok(QStringLiteral(R"re(\$[A-Za-z_]\w*)re"), QStringLiteral("variable")),
                             region({.begin = QStringLiteral(R"re(\$\()re"), .end = QStringLiteral(R"re(\))re"), .scope = QStringLiteral("interpolation"),
                                     .content = {include(QStringLiteral("$self"))}})};
    // The triple quote must come before the single one, or `"""` would read as an empty string
    // followed by an opening quote. The prefix pattern on the second rule takes in forms such as
    // `r"..."`. An apostrophe after a word character, a closing bracket, a dot or another
    // apostrophe is not a character literal, so the transpose in `A'` does not open one. The
    // symbol lookbehind likewise leaves the range `a:b` and the annotation `x::Int` alone. A call
    // may have a dot before its parenthesis, which covers broadcasting such as `f.(x)`. The two
    // escaped characters in the operator set are the division and element-of signs.
    g.rules = {
        tok(QStringLiteral(R"re(^#!.*$)re"), QStringLiteral("meta")),
        blockComment(QStringLiteral("#="), QStringLiteral("=#"), QStringLiteral("comment"), true),
        lineComment(QStringLiteral("#")),
        quoted({.quote = QStringLiteral("\"\"\""), .escape = bs, .multiline = true, .extra = interp}),
        quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral(R"re((?:[A-Za-z_]\w*)?)re"), .escape = bs, .multiline = true, .extra = interp}),
        tok(QStringLiteral(R"re(`[^`\n]*`)re"), QStringLiteral("string")),
        tok(QStringLiteral(R"re((?<![\w'\])}.])'(?:[^'\\\n]|\\(?:u[0-9a-fA-F]{1,4}|.))')re"), QStringLiteral("string")),
        tok(QStringLiteral(R"re((?<![\w:]):[A-Za-z_]\w*)re"), QStringLiteral("literal.symbol")),
        tok(QStringLiteral(R"re(@[A-Za-z_][\w.]*)re"), QStringLiteral("meta")),
        numbers({.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_'), .suffix = QStringLiteral("(?:im)?")}),
        tok(QStringLiteral(R"re(\b(function|macro)[ \t]+([A-Za-z_][\w.!]*))re"), {}, {{1, QStringLiteral("keyword")}, {2, QStringLiteral("function")}}),
        keywords({{QStringLiteral("keyword"),
                   words("baremodule begin break catch const continue do else elseif end export finally for function global "
                         "if import let local macro module quote return struct try using while abstract type mutable "
                         "primitive where in isa outer public")},
                  {QStringLiteral("literal"), words("true false nothing missing NaN Inf pi im")},
                  {QStringLiteral("type.builtin"),
                   words("Int Int8 Int16 Int32 Int64 Int128 UInt UInt8 UInt16 UInt32 UInt64 Float16 Float32 Float64 Bool Char "
                         "String Symbol Any Nothing Vector Matrix Array Dict Tuple")}},
                 QStringLiteral(R"re((?<![\w$])[A-Za-z_]\w*!?)re"), {typeFallback(QStringLiteral(R"re([A-Z]\w*)re")), callFallback(QStringLiteral(R"re([A-Za-z_]\w*!?)re"), QStringLiteral(R"re((?=\.?\())re"))}),
        tok(QStringLiteral(R"re(->|=>|::|<:|>:|\.\.\.|\|>|[.]?[=!]==?|\.?[<>]=?|&&|\|\|)re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/\\%^=<>!&|~?:$\u00f7\u2208")),
        punctuation(QStringLiteral("{}()[];,.")),
    };
}

// From about_Comment_Based_Help, about_Quoting_Rules, about_Variables,
// about_Operators and about_Language_Keywords.
void buildPowershell(GrammarSpec &g)
{
    // Given to the double-quoted string and the `@"` here-string. Their single-quoted counterparts
    // receive no such rules, because PowerShell expands nothing in them. The escape is a backtick
    // plus one character, so in `` `$x `` the dollar sign is consumed before the variable rule can
    // see it.
    const RuleList interp = {tok(QStringLiteral(R"re(`.)re"), QStringLiteral("string.escape")),
                             tok(QStringLiteral(R"re(\$(?:\{[^}\n]*\}|[A-Za-z_][\w:]*|[?$^_]))re"), QStringLiteral("variable")),
                             region({.begin = QStringLiteral(R"re(\$\()re"), .end = QStringLiteral(R"re(\))re"), .scope = QStringLiteral("interpolation"),
                                     .content = {include(QStringLiteral("$self"))}})};
    // A here-string opens only if nothing but blanks follows `@"` on the line, and closes only
    // where `"@` starts a line, so quotes inside are content. Ordinary strings use `doubled`, as
    // `""` stands for one quote. `$true` and its kind precede the general variable rule, and their
    // `\b` leaves `$trueValue` to it. Listed operators come before the parameter rule, because `
    // -eq` fits both; `-Path` falls through to it. Command names such as `foreach-object` are
    // matched whole ahead of keywords, so `foreach` is not split off. `@name` is a splatted
    // variable, while `@(` and `@{` are left to punctuation.
    g.rules = {
        region({.begin = QStringLiteral(R"re(<#)re"), .end = QStringLiteral(R"re(#>)re"), .scope = QStringLiteral("comment.doc")}),
        lineComment(QStringLiteral("#")),
        region({.begin = QStringLiteral(R"re(@"[ \t]*$)re"), .end = QStringLiteral(R"re(^"@)re"), .scope = QStringLiteral("string"), .content = interp}),
        region({.begin = QStringLiteral(R"re(@'[ \t]*$)re"), .end = QStringLiteral(R"re(^'@)re"), .scope = QStringLiteral("string")}),
        quoted({.quote = QStringLiteral("\""), .doubled = true, .multiline = true, .extra = interp}),
        quoted({.quote = QStringLiteral("'"), .doubled = true, .multiline = true}),
        tok(QStringLiteral(R"re(\$(?:this|true|false|null)\b)re"), QStringLiteral("variable.language")),
        tok(QStringLiteral(R"re(\$(?:\{[^}\n]*\}|[A-Za-z_][\w:]*|[?$^_])|@(?=[A-Za-z_])\w+)re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re(\[[A-Za-z_][\w.`]*(?:\[\])?\](?!\s*=))re"), QStringLiteral("type")),
        tok(QStringLiteral(R"re(-(?:eq|ne|gt|ge|lt|le|like|notlike|match|notmatch|contains|notcontains|in|notin|replace|split|join|is|isnot|as|and|or|not|xor|band|bor|bxor|bnot|shl|shr|f)\b)re"),
            QStringLiteral("operator")),
        tok(QStringLiteral(R"re((?<=\s)-[A-Za-z][\w]*)re"), QStringLiteral("attribute")),
        tok(QStringLiteral(R"re((?<![\w-])[A-Za-z]+-[A-Za-z][\w]*)re"), QStringLiteral("function")),
        tok(QStringLiteral(R"re((?<![\w.])(?:0x[0-9a-fA-F]+|\d+(?:\.\d+)?(?:e[+-]?\d+)?)(?:kb|mb|gb|tb|pb|[ld])?(?![\w.]))re"), QStringLiteral("number")),
        keywords({{QStringLiteral("keyword"),
                   words("begin break catch class clean continue data define do dynamicparam else elseif end enum exit "
                         "filter finally for foreach from function hidden if in param process return static switch throw "
                         "trap try until using var while workflow")}},
                 kWord),
        operators(QStringLiteral("+-*/%=<>!&|")),
        punctuation(QStringLiteral("{}()[];,.@")),
    };
}

// From the Windows command reference (cmd, set, if, for, goto, call, rem).
void buildBatch(GrammarSpec &g)
{
    // `rem` needs a blank or the line end after it, so `remove` is not a comment, and the rule
    // precedes the one for a leading `@` so that `@rem` is covered. Variable forms are tried from
    // `%%i` through `%~dp0` and `%1` to `%NAME:a=b%` and `!name!`. The quoted string sets no
    // escape, since a backslash is a path separator and `"C:\dir\"` must end at its last quote. In
    // `goto :eof` group 1 is the keyword, group 2 the blank and colon, which get no scope, and
    // group 3 the label.
    g.rules = {
        tok(QStringLiteral(R"re(^[ \t]*@?rem(?:[ \t].*)?$)re"), QStringLiteral("comment")),
        tok(QStringLiteral(R"re(^[ \t]*::.*$)re"), QStringLiteral("comment")),
        tok(QStringLiteral(R"re(^[ \t]*:[A-Za-z_][\w.-]*)re"), QStringLiteral("function")),
        tok(QStringLiteral(R"re(^[ \t]*@)re"), QStringLiteral("meta")),
        tok(QStringLiteral(R"re(%%~?[a-zA-Z]|%~[a-zA-Z]*\d|%\d|%[A-Za-z_][\w#$'()*+,\-.?@\[\]`{}~]*(?::[^%\n]*)?%|![A-Za-z_][\w.]*!)re"), QStringLiteral("variable")),
        quoted({.quote = QStringLiteral("\""), .extra = {tok(QStringLiteral(R"re(%[A-Za-z_]\w*%|%~?\d|![A-Za-z_]\w*!)re"), QStringLiteral("variable"))}}),
        tok(QStringLiteral(R"re(\b(goto|call)([ \t]+:?)([A-Za-z_][\w.-]*))re"), {},
            {{1, QStringLiteral("keyword")}, {3, QStringLiteral("function")}}),
        tok(QStringLiteral(R"re((?<![\w.-])\d+(?![\w.-]))re"), QStringLiteral("number")),
        keywords({{QStringLiteral("keyword"),
                   words("if else for in do goto call exit set setlocal endlocal echo not exist defined errorlevel shift pause "
                         "cd chdir pushd popd start title color cls choice equ neq lss leq gtr geq off on enabledelayedexpansion "
                         "enableextensions nul con")}},
                 QStringLiteral(R"re((?<![\w%!.-])[A-Za-z_][\w]*)re")),
        tok(QStringLiteral(R"re(==|&&|\|\||[<>|&()])re"), QStringLiteral("operator")),
    };
}

// From the Elixir documentation (syntax reference: literals, sigils,
// operators, reserved words, module attributes).
void buildElixir(GrammarSpec &g)
{
    // Applies to all four quoted forms, single quotes included, because Elixir charlists process
    // the same escapes as strings.
    const QChar bs = QLatin1Char('\\');
    // Also shared by the four quoted forms, whose interpolated code is coloured with the complete
    // Elixir grammar.
    const RulePtr interp = interpolation(QStringLiteral("#{"), QStringLiteral("}"), {include(QStringLiteral("$self"))});
    // The documentation rules precede the general `@name` rule, which would take `@doc` alone and
    // leave its text as an ordinary string. `@doc false` has its own rule because no text follows
    // it. Triple quotes come before single ones for the same reason as in Julia. A key such as
    // `name:` must be followed by white space. `?a` is scoped as a number since it denotes a code
    // point, whereas the `?` in `empty?(x)` belongs to the name, which the keyword pattern takes
    // in full. The call lookahead allows a dot, for anonymous functions called as `fun.(x)`.
    g.rules = {
        tok(QStringLiteral(R"re(^#!.*$)re"), QStringLiteral("meta")),
        lineComment(QStringLiteral("#")),
        tok(QStringLiteral(R"re(@(?:moduledoc|doc|typedoc)[ \t]+(?:false|nil)\b)re"), QStringLiteral("meta")),
        region({.begin = QStringLiteral(R"re(@(?:moduledoc|doc|typedoc)[ \t]+~?[sS]?""")re"), .end = QStringLiteral(R"re(""")re"), .scope = QStringLiteral("comment.doc")}),
        quoted({.quote = QStringLiteral("\"\"\""), .escape = bs, .multiline = true, .extra = {interp}}),
        quoted({.quote = QStringLiteral("'''"), .escape = bs, .multiline = true, .extra = {interp}}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true, .extra = {interp}}),
        quoted({.quote = QStringLiteral("'"), .escape = bs, .multiline = true, .extra = {interp}}),
        std::make_shared<const Sigils>(),
        tok(QStringLiteral(R"re((?<![\w:]):(?:[A-Za-z_]\w*[?!]?|"[^"\n]*"|[+\-*/<>=!&|^~.@]+))re"), QStringLiteral("literal.symbol")),
        tok(QStringLiteral(R"re((?<![\w:])[A-Za-z_]\w*[?!]?:(?=\s))re"), QStringLiteral("literal.symbol")),
        tok(QStringLiteral(R"re(@[A-Za-z_]\w*)re"), QStringLiteral("meta")),
        tok(QStringLiteral(R"re(\?(?:\\.|[^\s\\]))re"), QStringLiteral("number")),
        numbers({.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_')}),
        tok(QStringLiteral(R"re(\b(defp?|defmacrop?|defguardp?|defdelegate)[ \t]+([A-Za-z_]\w*[?!]?))re"), {},
            {{1, QStringLiteral("keyword")}, {2, QStringLiteral("function")}}),
        keywords({{QStringLiteral("keyword"),
                   words("after and catch do else end fn in not or rescue when case cond def defp defmodule defmacro defmacrop "
                         "defprotocol defimpl defstruct defexception defdelegate defguard import alias require use quote "
                         "unquote unquote_splicing receive try with for if unless raise reraise throw super")},
                  {QStringLiteral("literal"), words("true false nil")},
                  {QStringLiteral("variable.language"), words("__MODULE__ __DIR__ __ENV__ __CALLER__ __STACKTRACE__")}},
                 QStringLiteral(R"re((?<![\w$@:])[A-Za-z_]\w*[?!]?)re"), {typeFallback(QStringLiteral(R"re([A-Z]\w*)re")), callFallback(QStringLiteral(R"re([A-Za-z_]\w*[?!]?)re"), QStringLiteral(R"re((?=\.?\())re"))}),
        tok(QStringLiteral(R"re(\|>|<>|\+\+|--|->|<-|=>|::|\.\.|===?|!==?|<=|>=|&&|\|\||=~|\\\\)re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/=<>!&|^~@")),
        punctuation(QStringLiteral("{}()[];,.%")),
    };
}

// From the Erlang reference manual (data types, expressions, preprocessor,
// reserved words).
void buildErlang(GrammarSpec &g)
{
    // Needed by the double-quoted string alone. The triple-quoted form sets no escape, and quoted
    // atoms handle backslash pairs inside their own pattern.
    const QChar bs = QLatin1Char('\\');
    // Erlang tells variables from atoms by the first character, so capitals and underscores go to
    // the variable rule and lower-case names to the keyword rule. `$"` is consumed from its dollar
    // sign, which keeps that quote from opening a string. `16#ff` is likewise one number, not `16`
    // and a record `#ff`. A decimal point needs a digit after it, so in `X = 1.` the dot remains a
    // terminator. Attributes and function heads count only at line start. The call lookahead
    // accepts an intervening `:name`, so both `lists` and `map` in `lists:map(F, L)` are scoped as
    // functions.
    g.rules = {
        tok(QStringLiteral(R"re(%%%?.*$)re"), QStringLiteral("comment.doc")),
        lineComment(QStringLiteral("%")),
        quoted({.quote = QStringLiteral("\"\"\""), .multiline = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true,
                .extra = {tok(QStringLiteral(R"re(~[-0-9.*]*[cfegswpWPBX#bx+ni~])re"), QStringLiteral("string.escape"))}}),
        tok(QStringLiteral(R"re('(?:[^'\\\n]|\\.)*')re"), QStringLiteral("literal.symbol")),
        tok(QStringLiteral(R"re(\$(?:\\(?:x\{[0-9a-fA-F]+\}|[0-7]{1,3}|\^.|.)|[^\\]))re"), QStringLiteral("string")),
        tok(QStringLiteral(R"re(^-[a-z_]\w*)re"), QStringLiteral("meta")),
        tok(QStringLiteral(R"re(\?\??[A-Za-z_]\w*)re"), QStringLiteral("meta")),
        tok(QStringLiteral(R"re(#[a-z]\w*)re"), QStringLiteral("type")),
        tok(QStringLiteral(R"re((?<![\w@])\d+#[0-9a-zA-Z_]+|(?<![\w@.])\d[\d_]*(?:\.\d[\d_]*(?:[eE][+-]?\d+)?)?(?![\w@]))re"), QStringLiteral("number")),
        tok(QStringLiteral(R"re((?<![\w@])[A-Z_][\w@]*)re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re(^([a-z][\w@]*)(?=\())re"), {}, {{1, QStringLiteral("function")}}),
        keywords({{QStringLiteral("keyword"),
                   words("after and andalso band begin bnot bor bsl bsr bxor case catch cond div end fun if let not of or "
                         "orelse receive rem try when xor maybe else")},
                  {QStringLiteral("literal"), words("true false undefined ok error")}},
                 QStringLiteral(R"re((?<![\w@])[a-z][\w@]*)re"), {callFallback(QStringLiteral(R"re([a-z][\w@]*)re"), QStringLiteral(R"re((?=(?::[a-z][\w@]*)?\())re"))}),
        tok(QStringLiteral(R"re(->|<-|=>|:=|\|\||<<|>>|==|/=|=<|>=|=:=|=/=|\+\+|--|!|::)re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/=<>|:")),
        punctuation(QStringLiteral("{}()[];,.")),
    };
}

} // namespace ivra::highlight::languages
