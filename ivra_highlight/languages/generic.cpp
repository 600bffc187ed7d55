/*
 * Builds two grammars that belong to no language: a broad one that merges the comment, string,
 * number and keyword forms of many languages, and one for plain text. The broad one has to settle
 * clashes between languages by the order of its rules and by patterns that demand a complete form.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/dsl.h"

namespace ivra::highlight::languages {

using namespace dsl;

// The fallback for code whose language is not known: what most curly-brace,
// scripting and functional languages share.
void buildGeneric(GrammarSpec &g)
{
    const QChar backslash = QLatin1Char('\\');
    // `#` opens a directive in some languages and a comment in others, so the shebang and the
    // listed directives come first: `#include <x>` is meta, `# note` a comment. A string in `'` or
    // a backtick needs its closing mark on the same line, so a lone `'a` starts none. Names after
    // a dot are taken before the keyword lookup, which leaves `x.default` plain. The type fallback
    // is listed before the call fallback, as `Foo(1)` fits both; `foo(1)` fits only the second.
    g.rules = {
        tok(QStringLiteral("^#!.*$"), QStringLiteral("meta")),
        tok(QStringLiteral("^[ \\t]*#[ \\t]*(?:include|import|define|undef|if|ifdef|ifndef|elif|else|endif|pragma|region|endregion|"
                           "error|warning)\\b.*$"),
            QStringLiteral("meta")),
        blockComment(QStringLiteral("/**"), QStringLiteral("*/"), QStringLiteral("comment.doc")),
        blockComment(QStringLiteral("/*"), QStringLiteral("*/")),
        lineComment(QStringLiteral("///"), QStringLiteral("comment.doc")),
        lineComment(QStringLiteral("//")),
        lineComment(QStringLiteral("#"), QStringLiteral("comment"), true),
        quoted({.quote = QStringLiteral("\"\"\""), .escape = backslash, .multiline = true}),
        quoted({.quote = QStringLiteral("'''"), .escape = backslash, .multiline = true}),
        quoted({.quote = QStringLiteral("\""), .escape = backslash}),
        tok(QStringLiteral("'(?:[^'\\\\\\n]|\\\\.)*'"), QStringLiteral("string")),
        tok(QStringLiteral("`[^`\\n]*`"), QStringLiteral("string")),
        annotation(QStringLiteral("@")),
        numbers({.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_'),
                 .suffix = QStringLiteral("[uUlLfFdDnmM]{0,3}")}),
        tok(QStringLiteral("(?<=\\.)[A-Za-z_$][\\w$]*") + kCallAhead, QStringLiteral("function")),
        tok(QStringLiteral("(?<=\\.)[A-Za-z_$][\\w$]*")),
        keywords(
            {
                {QStringLiteral("keyword"),
                 words("abstract and as async await break case catch class const continue debugger def default defer del delete do dyn elif "
                       "else elsif end enum except export extends extern final finally fn for foreach from fun func function go goto "
                       "if impl implements import in include instanceof interface internal is lambda let loop match mod module "
                       "mut namespace new not of operator or override package pass private protected pub public raise readonly ref "
                       "require return sealed static struct super switch then throw throws trait try type typedef typeof union unsafe "
                       "unless until use using val var virtual volatile when where while with yield")},
                {QStringLiteral("literal"), words("true false null nil none undefined True False None NULL nullptr NaN Infinity")},
                {QStringLiteral("variable.language"), words("this self Self")},
                {QStringLiteral("type.builtin"),
                 words("any bool boolean byte char double float int long number short str string uint unsigned signed usize "
                       "isize void")},
            },
            QStringLiteral("(?<![\\w$])[A-Za-z_$][\\w$]*"), {typeFallback(), callFallback()}),
        operators(QStringLiteral("+-*/%=<>!&|^~?:")),
    };
}

// Leaves the spec as it was passed in and adds no rules, so plain text gets no scopes from here.
void buildPlaintext(GrammarSpec &)
{
}

} // namespace ivra::highlight::languages
