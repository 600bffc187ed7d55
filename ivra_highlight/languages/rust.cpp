/*
 * Describes Rust as a CFamily value expanded by cFamilyRules, with own string rules for raw
 * strings, characters and lifetimes. Attributes and inner doc comments go in front through
 * c.first, macro calls ahead of the keywords.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the Rust reference: keywords, literal expressions (characters,
// strings, raw strings, byte strings, numbers with suffixes), lifetimes,
// attributes and macro invocations.
void buildRust(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    CFamily c;
    c.keywords = words("as async await break const continue crate dyn else enum extern fn for if impl in let loop match mod "
                       "move mut pub ref return static struct super trait type unsafe use where while macro_rules union "
                       "abstract become box do final gen override priv try typeof unsized virtual yield");
    c.types = words("i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool char str");
    c.literals = words("true false None Some Ok Err");
    c.variables = words("self Self");
    c.nestedComments = true;
    // The quoted rule keeps a "]" inside a string, as in #[doc = "a]"], from closing the
    // attribute.
    c.first = {region({.begin = QStringLiteral("#!?\\["), .end = QStringLiteral("\\]"), .scope = QStringLiteral("meta"),
                       .content = {quoted({.quote = QStringLiteral("\""), .escape = bs})}}),
               lineComment(QStringLiteral("//!"), QStringLiteral("comment.doc"))};
    // The closing quote must be followed by the hashes captured at the start: r#"a "b" c"# ends at
    // the final quote, not at the inner ones. A lifetime such as 'a has no closing quote, which
    // separates it from the character 'a'.
    c.strings = {
        region({.begin = QStringLiteral("(?:b|c)?r(#*)\""), .end = QStringLiteral("\"\\1"), .scope = QStringLiteral("string"),
                .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("\""), .prefix = QStringLiteral("(?:b|c)?"), .escape = bs, .multiline = true}),
        tok(QStringLiteral("b?'(?:[^'\\\\\\n]|\\\\(?:x[0-9A-Fa-f]{2}|u\\{[0-9A-Fa-f_]{1,8}\\}|.))'"), QStringLiteral("string")),
        tok(QStringLiteral("'[A-Za-z_]\\w*(?!')"), QStringLiteral("variable")),
    };
    c.numbers = {.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_'),
                 .suffix = QStringLiteral("(?:[iu](?:8|16|32|64|128|size)|f32|f64)?")};
    // A bracket must follow the "!", so "println!(" is a call and "a != b" is not.
    c.beforeKeywords = {tok(QStringLiteral("(?<![\\w$])[A-Za-z_]\\w*!(?=[ \\t]*[(\\[{])"), QStringLiteral("function")),
                        tok(QStringLiteral("->|=>|::"), QStringLiteral("operator"))};
    c.operators = QStringLiteral("+-*/%=<>!&|^~?:@");
    g.rules = cFamilyRules(c);
    g.contentPatterns = {QStringLiteral("^\\s*fn\\s+main\\s*\\(\\s*\\)"), QStringLiteral("^\\s*use\\s+(?:std|crate)::")};
}

} // namespace ivra::highlight::languages
