/*
 * Builds the rule lists for Haskell, OCaml, F# and Clojure. Each builder assigns one ordered list,
 * in which comments and strings come first, then literals and definitions, then the keyword
 * lookup, and operators and brackets last. The order matters because these languages reuse
 * characters: a quote can open a character, name a type variable or end an identifier, and `(*`
 * begins with a bracket. Keyword patterns therefore match a whole name in the language's own
 * alphabet before it is looked up.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the Haskell 2010 report, chapter 2 (lexical structure), with GHC's
// pragmas.
void buildHaskell(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    g.rules = {
        region({.begin = QStringLiteral(R"re(\{-#)re"), .end = QStringLiteral(R"re(#-\})re"), .scope = QStringLiteral("meta")}),
        blockComment(QStringLiteral("{-"), QStringLiteral("-}"), QStringLiteral("comment"), true),
        tok(QStringLiteral(R"re(--(?![!#$%&*+./<=>?@\\^|~:]).*$)re"), QStringLiteral("comment")),
        quoted({.quote = QStringLiteral("\""), .escape = bs}),
        tok(QStringLiteral(R"re((?<![\w'])'(?:[^'\\\n]|\\(?:[abfnrtv\\"']|\^[A-Z@\[\\\]^_]|[0-9]+|x[0-9a-fA-F]+|o[0-7]+|[A-Z]{2,3}))')re"), QStringLiteral("string")),
        tok(QStringLiteral(R"re((?<![\w.])(?:0[xX][0-9a-fA-F_]+|0[oO][0-7_]+|0[bB][01_]+|\d[\d_]*(?:\.\d[\d_]*)?(?:[eE][+-]?\d+)?)(?![\w]))re"),
            QStringLiteral("number")),
        tok(QStringLiteral(R"re(^([a-z_][\w']*)(?=[ \t]+::))re"), {}, {{1, QStringLiteral("function")}}),
        keywords({{QStringLiteral("keyword"),
                   words("case class data default deriving do else foreign if import in infix infixl infixr instance let "
                         "module newtype of then type where forall qualified as hiding family pattern proc mdo rec")},
                  {QStringLiteral("literal"), words("True False Nothing Just Left Right LT EQ GT")}},
                 QStringLiteral(R"re((?<![\w'])[A-Za-z_][\w']*)re"), {typeFallback(QStringLiteral(R"re([A-Z][\w']*)re"))}),
        tok(QStringLiteral(R"re(::|->|<-|=>|\\(?=[\s\w(])|\.\.|[!#$%&*+./<=>?@\\^|~:-]+|`[A-Za-z_][\w']*`)re"), QStringLiteral("operator")),
        punctuation(QStringLiteral("{}()[];,")),
    };
}

// From the OCaml manual, chapter 11.1 (lexical conventions).
void buildOcaml(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // `(**` stands before `(*` so that doc comments get their own scope. The end of a quoted
    // string refers back to the identifier in its opener: `{sql|` closes only at `|sql}`, and `{|`
    // at `|}`. Characters come before type variables, since `'a'` also begins like `'a`. A `let`
    // names a function only if a parameter follows: `let add a b` does, while in `let x = 1` the
    // lookahead meets `=` and fails. The minus joins a number only when no name touches it: `x -1`
    // holds `-1`, but `x-1` an operator and `1`.
    g.rules = {
        blockComment(QStringLiteral("(**"), QStringLiteral("*)"), QStringLiteral("comment.doc"), true),
        blockComment(QStringLiteral("(*"), QStringLiteral("*)"), QStringLiteral("comment"), true),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true}),
        region({.begin = QStringLiteral(R"re(\{([a-z_]*)\|)re"), .end = QStringLiteral(R"re(\|\1\})re"), .scope = QStringLiteral("string"), .endRefsBegin = true}),
        tok(QStringLiteral(R"re('(?:[^'\\\n]|\\(?:[\\"'ntbr ]|\d{3}|x[0-9a-fA-F]{2}|o[0-3][0-7]{2}))')re"), QStringLiteral("string")),
        tok(QStringLiteral(R"re('[a-z_][\w']*)re"), QStringLiteral("type")),
        tok(QStringLiteral(R"re(\[@@?@?[\w.]+)re"), QStringLiteral("meta")),
        tok(QStringLiteral(R"re((?<![\w.'])-?(?:0[xX][0-9a-fA-F_]+|0[oO][0-7_]+|0[bB][01_]+|\d[\d_]*(?:\.[\d_]*)?(?:[eE][+-]?\d+)?)[lLn]?(?![\w']))re"),
            QStringLiteral("number")),
        tok(QStringLiteral(R"re(\b(let|and)[ \t]+(?:rec[ \t]+)?([a-z_][\w']*)(?=[ \t]+[a-z_(~?]))re"), {},
            {{1, QStringLiteral("keyword")}, {2, QStringLiteral("function")}}),
        keywords({{QStringLiteral("keyword"),
                   words("and as assert asr begin class constraint do done downto else end exception external for fun function "
                         "functor if in include inherit initializer land lazy let lor lsl lsr lxor match method mod module "
                         "mutable new nonrec object of open or private rec sig struct then to try type val virtual when while "
                         "with effect")},
                  {QStringLiteral("literal"), words("true false None Some Ok Error")},
                  {QStringLiteral("type.builtin"), words("int float bool char string unit list array option ref bytes exn")}},
                 QStringLiteral(R"re((?<![\w'])[A-Za-z_][\w']*)re"), {typeFallback(QStringLiteral(R"re([A-Z][\w']*)re"))}),
        tok(QStringLiteral(R"re(->|<-|:=|::|;;|\|>|@@|[=<>@^|&+\-*/$%!?~.:#]+)re"), QStringLiteral("operator")),
        punctuation(QStringLiteral("{}()[];,")),
    };
}

// From the F# language reference (keyword reference, strings, literals,
// attributes, comments).
void buildFsharp(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // The doubled braces must precede the hole, whose opener would match their first half.
    const RuleList holes = {tok(QStringLiteral(R"re(\{\{|\}\})re"), QStringLiteral("string.escape")),
                            interpolation(QStringLiteral("{"), QStringLiteral("}"), {include(QStringLiteral("$self"))})};
    // `///` precedes `//`, and `"""` precedes the other quotes, for each begins with the shorter
    // form. `@` strings double their quotes and take backslashes as text. In `member x.add(y)` the
    // pattern skips `x.` and scopes `add` as the function; a bracket may follow directly, but any
    // other parameter needs a blank, and `let x = 1` names no function. A character needs its
    // closing quote, so `'a'` is a string and `'a` falls to the type rule.
    g.rules = {
        blockComment(QStringLiteral("(*"), QStringLiteral("*)"), QStringLiteral("comment"), true),
        lineComment(QStringLiteral("///"), QStringLiteral("comment.doc")),
        lineComment(QStringLiteral("//")),
        tok(QStringLiteral(R"re(^[ \t]*#(?:if|else|endif|light|nowarn|load|r|I|line|time|help|quit)\b.*$)re"), QStringLiteral("meta")),
        region({.begin = QStringLiteral(R"re(\[<)re"), .end = QStringLiteral(R"re(>\])re"), .scope = QStringLiteral("meta")}),
        quoted({.quote = QStringLiteral("\"\"\""), .prefix = QStringLiteral(R"re(\$*)re"), .multiline = true, .greedyClose = true, .extra = holes}),
        quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral("\\$"), .escape = bs, .multiline = true, .extra = holes}),
        quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral("@"), .doubled = true, .multiline = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true}),
        tok(QStringLiteral(R"re('(?:[^'\\\n]|\\(?:[\\"'ntbrafv0]|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|\d{3}))'B?)re"), QStringLiteral("string")),
        tok(QStringLiteral(R"re('[a-zA-Z_]\w*(?!'))re"), QStringLiteral("type")),
        numbers({.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_'),
                 .suffix = QStringLiteral("(?:uy|y|us|s|u|ul|UL|L|l|n|un|m|M|f|F|lf|LF|I)?")}),
        tok(QStringLiteral(R"re(\b(let|member|and)[ \t]+(?:(?:rec|inline|private|mutable)[ \t]+)*(?:[a-z_]\w*\.)?([a-z_]\w*)(?=[ \t]+[a-z_(]|[ \t]*\())re"), {},
            {{1, QStringLiteral("keyword")}, {2, QStringLiteral("function")}}),
        keywords({{QStringLiteral("keyword"),
                   words("abstract and as assert base begin class default delegate do done downcast downto elif else end "
                         "exception extern finally fixed for fun function global if in inherit inline interface internal lazy "
                         "let match member module mutable namespace new not of open or override private public rec return "
                         "select sig static struct then to try type upcast use val void when while with yield async task")},
                  {QStringLiteral("literal"), words("true false null None Some Ok Error")},
                  {QStringLiteral("variable.language"), words("this __SOURCE_DIRECTORY__ __LINE__")},
                  {QStringLiteral("type.builtin"),
                   words("int int8 int16 int32 int64 uint8 uint16 uint32 uint64 float float32 double decimal bool char string "
                         "unit byte sbyte obj list array seq option")}},
                 QStringLiteral(R"re((?<![\w'])[A-Za-z_][\w']*)re"), {typeFallback(QStringLiteral(R"re([A-Z]\w*)re"))}),
        tok(QStringLiteral(R"re(->|<-|:=|::|\|>|<\||>>|<<|:>|:\?>?|[=<>@^|&+\-*/%!?~.:]+)re"), QStringLiteral("operator")),
        punctuation(QStringLiteral("{}()[];,")),
    };
}

// From the Clojure reference (reader: symbols, literals, keywords,
// characters, regex, metadata, dispatch; special forms).
void buildClojure(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // One symbol may contain signs, so `swap!`, `->>` and `x#` are each a single word. Digits and
    // `:` cannot begin one. It has no alternatives at its top level, so a lookbehind can be put in
    // front of it safely.
    const QString symbol = QStringLiteral("[A-Za-z*+!\\-_?<>=/.&%$][\\w*+!\\-?<>=/.:'&%$#]*");
    // `#_` colours only the marker; the form after it is scoped as usual. `#"` precedes `"` to
    // tell regular expressions from strings. The named characters precede the single `.`, or
    // `\newline` would end after `\n`. The first keyword rule looks only directly after `(`: in
    // `(map f xs)` `map` is in no list and becomes a function, while `f` and `xs` are not
    // considered. The second finds `true`, `false` and `nil` anywhere, but its lookbehind refuses
    // the middle of a symbol, as in `is-true`.
    g.rules = {
        lineComment(QStringLiteral(";")),
        tok(QStringLiteral(R"re(#_)re"), QStringLiteral("comment")),
        quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral("#"), .escape = bs, .multiline = true, .scope = QStringLiteral("regexp")}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true}),
        tok(QStringLiteral(R"re(\\(?:newline|space|tab|formfeed|backspace|return|u[0-9a-fA-F]{4}|o[0-7]{1,3}|.))re"), QStringLiteral("string")),
        tok(QStringLiteral(R"re(::?[\w*+!\-?<>=/.:#]+)re"), QStringLiteral("literal.symbol")),
        tok(QStringLiteral(R"re((?<![\w*+!\-?<>=/.])[+-]?(?:0[xX][0-9a-fA-F]+|\d+/\d+|\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)[NM]?(?![\w*+!\-?<>=/.]))re"),
            QStringLiteral("number")),
        tok(QStringLiteral(R"re(\^[:\w{]?[\w.\-/]*)re"), QStringLiteral("meta")),
        keywords({{QStringLiteral("keyword"),
                   words("def defn defn- defmacro defmulti defmethod defprotocol defrecord deftype defonce fn fn* let letfn if "
                         "if-let if-not when when-let when-not cond condp case do loop recur quote var try catch finally throw "
                         "new set! ns import require use binding doseq dotimes for and or not -> ->> as-> some-> cond->")}},
                 QStringLiteral("(?<=\\()") + symbol, {fallback(symbol, QStringLiteral("function"))}),
        keywords({{QStringLiteral("literal"), words("true false nil")}}, QStringLiteral("(?<![\\w*+!\\-?<>=/.:'&%$#])") + symbol),
        tok(QStringLiteral(R"re(#\{|#\(|#'|#\?@?|['`~@#]|~@)re"), QStringLiteral("operator")),
        punctuation(QStringLiteral("{}()[]")),
    };
}

} // namespace ivra::highlight::languages
