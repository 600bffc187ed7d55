/*
 * Builds the rule lists for YAML, TOML, INI and diff text, formats whose meaning hangs on the
 * position in a line. Each builder assigns its whole list to the spec at once and shares no state
 * with the others. Many patterns are therefore anchored with `^`, and keys are recognised by a
 * lookahead for the separator, which stays unconsumed for a later rule. Rules for special cases
 * stand before the general ones that could match the same text.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the YAML 1.2 specification: comments, mapping keys, flow and block
// scalars, anchors, aliases, tags, directives and document markers.
void buildYaml(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    g.rules = {
        lineComment(QStringLiteral("#"), QStringLiteral("comment"), true),
        tok(QStringLiteral("^%.*$"), QStringLiteral("meta")),
        tok(QStringLiteral("^(?:---|\\.\\.\\.)(?=[ \\t]|$)"), QStringLiteral("meta")),
        tok(QStringLiteral("^([ \\t]*)((?:-[ \\t]+)*)(\"[^\"\\n]*\"|'[^'\\n]*'|[^\\s#'\"\\-?:,\\[\\]{}][^#:\\n]*?|[-?:][^\\s#:][^#:\\n]*?)[ \\t]*(?=:(?:[ \\t]|$))"),
            {}, {{2, QStringLiteral("punctuation")}, {3, QStringLiteral("property")}}),
        tok(QStringLiteral("([{,][ \\t]*)([^\\s#'\"\\[\\]{},:][^#:,\\n{}\\[\\]]*?)(?=:(?:[ \\t]|$))"), {},
            {{1, QStringLiteral("punctuation")}, {2, QStringLiteral("property")}}),
        quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true}),
        quoted({.quote = QStringLiteral("'"), .doubled = true, .multiline = true}),
        tok(QStringLiteral("[&*][^\\s,\\[\\]{}]+"), QStringLiteral("variable")),
        tok(QStringLiteral("!![\\w-]*|![\\w-]*!?[\\w-]*"), QStringLiteral("type")),
        tok(QStringLiteral("(?<=[:-][ \\t]|^)[|>][-+]?\\d*(?=[ \\t]*(?:#.*)?$)"), QStringLiteral("operator")),
        tok(QStringLiteral("(?<![\\w.-])(?:true|false|True|False|TRUE|FALSE|null|Null|NULL|~|yes|no|on|off)(?![\\w.-])"),
            QStringLiteral("literal")),
        tok(QStringLiteral("(?<![\\w.-])[-+]?(?:0x[0-9a-fA-F]+|0o[0-7]+|\\d+(?:\\.\\d*)?(?:[eE][-+]?\\d+)?|\\.inf|\\.nan)(?![\\w.-])"),
            QStringLiteral("number")),
        tok(QStringLiteral("(?<![^ \\t\\n])-(?=[ \\t]|$)|[:?](?=[ \\t]|$)|[\\[\\]{},]"), QStringLiteral("punctuation")),
    };
}

// From the TOML v1.0.0 specification.
void buildToml(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // A dotted key is one property: `a."b.c".d = 1` gives `a."b.c".d`. The triple quotes precede
    // the single ones, since `"""` would otherwise read as an empty string and a new opening
    // quote. Strings in `'` have no escape, so `'C:\'` ends at its second quote. Dates need their
    // own rule: the number rule refuses `2024` in `2024-05-01` because a `-` follows.
    g.rules = {
        lineComment(QStringLiteral("#")),
        tok(QStringLiteral("^[ \\t]*\\[\\[?[^\\]\\n]*\\]\\]?"), QStringLiteral("heading")),
        tok(QStringLiteral("^([ \\t]*)((?:[A-Za-z0-9_-]+|\"[^\"\\n]*\"|'[^'\\n]*')(?:[ \\t]*\\.[ \\t]*(?:[A-Za-z0-9_-]+|\"[^\"\\n]*\"|'[^'\\n]*'))*)(?=[ \\t]*=)"), {}, {{2, QStringLiteral("property")}}),
        tok(QStringLiteral("([{,])([ \\t]*)((?:[A-Za-z0-9_-]+|\"[^\"\\n]*\"|'[^'\\n]*')(?:[ \\t]*\\.[ \\t]*(?:[A-Za-z0-9_-]+|\"[^\"\\n]*\"|'[^'\\n]*'))*)(?=[ \\t]*=)"), {},
            {{1, QStringLiteral("punctuation")}, {3, QStringLiteral("property")}}),
        quoted({.quote = QStringLiteral("\"\"\""), .escape = bs, .multiline = true, .greedyClose = true}),
        quoted({.quote = QStringLiteral("'''"), .multiline = true, .greedyClose = true}),
        quoted({.quote = QStringLiteral("\""), .escape = bs}),
        quoted({.quote = QStringLiteral("'")}),
        tok(QStringLiteral("\\d{4}-\\d{2}-\\d{2}(?:[Tt ]\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?(?:[Zz]|[+-]\\d{2}:\\d{2})?)?|\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?"),
            QStringLiteral("number")),
        tok(QStringLiteral("(?<![\\w.-])(?:true|false)(?![\\w.-])"), QStringLiteral("literal")),
        tok(QStringLiteral("(?<![\\w.-])[+-]?(?:0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+|inf|nan|\\d[\\d_]*(?:\\.[\\d_]+)?(?:[eE][+-]?[\\d_]+)?)(?![\\w.-])"),
            QStringLiteral("number")),
        tok(QStringLiteral("="), QStringLiteral("operator")),
        punctuation(QStringLiteral("[]{},.")),
    };
}

// INI files as the common readers take them (sections, keys, ";" and "#"
// comments), with Java properties and git configuration.
void buildIni(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // Comments are taken only from the start of a line, so the `;` in `a = b ; c` starts none. A
    // key runs to the first `=` or `:`, without the blanks before it: `my key = a:b` gives `my
    // key`.
    g.rules = {
        tok(QStringLiteral("^[ \\t]*[;#!].*$"), QStringLiteral("comment")),
        tok(QStringLiteral("^[ \\t]*\\[[^\\]\\n]*\\]"), QStringLiteral("heading")),
        tok(QStringLiteral("^[ \\t]*[^=:;#\\s\\[][^=:\\n]*?(?=[ \\t]*[=:])"), QStringLiteral("property")),
        quoted({.quote = QStringLiteral("\""), .escape = bs}),
        quoted({.quote = QStringLiteral("'")}),
        tok(QStringLiteral("(?<![\\w.-])(?:true|false|yes|no|on|off|null)(?![\\w.-])"), QStringLiteral("literal")),
        tok(QStringLiteral("(?<![\\w.-])[+-]?\\d+(?:\\.\\d+)?(?![\\w.-])"), QStringLiteral("number")),
        tok(QStringLiteral("\\$\\{[^}\\n]*\\}|%\\([^)\\n]*\\)s"), QStringLiteral("variable")),
        tok(QStringLiteral("[=:]"), QStringLiteral("operator")),
    };
}

// The unified diff format (with git's extended headers).
void buildDiff(GrammarSpec &g)
{
    // The file headers `+++ ` and `--- ` come before the one-character rules, which would take
    // them as added or deleted lines. They need the blank: a bare `---` is a deletion, namely of a
    // line `--`. The hunk rule stops at the second `@@`, leaving the text after it unscoped. `<`,
    // `>` and `!` cover the normal and context formats, and unchanged lines match no rule.
    g.rules = {
        tok(QStringLiteral("^diff .*$"), QStringLiteral("heading")),
        tok(QStringLiteral("^(?:\\+\\+\\+|---)(?= ).*$"), QStringLiteral("meta")),
        tok(QStringLiteral("^(?:index|new file mode|deleted file mode|old mode|new mode|similarity index|rename from|rename to|Binary files) .*$"),
            QStringLiteral("meta")),
        tok(QStringLiteral("^@@.*?@@"), QStringLiteral("meta")),
        tok(QStringLiteral("^\\*{3}.*$|^-{3} \\d.*$"), QStringLiteral("meta")),
        tok(QStringLiteral("^[+>].*$"), QStringLiteral("addition")),
        tok(QStringLiteral("^[-<].*$"), QStringLiteral("deletion")),
        tok(QStringLiteral("^!.*$"), QStringLiteral("keyword")),
        tok(QStringLiteral("^\\\\ .*$"), QStringLiteral("comment")),
    };
}

} // namespace ivra::highlight::languages
