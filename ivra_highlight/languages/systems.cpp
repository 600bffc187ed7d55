/*
 * Fills the rule lists for SQL, GraphQL, Protocol Buffers, Solidity, Zig and NASM. SQL, GraphQL
 * and NASM spell their rules out, while the other three describe themselves in a CFamily value
 * that cFamilyRules() turns into rules. A rule list is ordered: the grammar compiler joins the
 * rules in this order, and where two match at the same position the earlier one wins. Longer or
 * more specific forms therefore have to stand before the shorter ones they begin with.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

// From the SQL standard's reserved words with the common dialects'
// additions (PostgreSQL, MySQL, SQLite, T-SQL): comments, quoted
// identifiers, strings, parameters and numbers.
void buildSql(GrammarSpec &g)
{
    // The dollar-quoted region has to precede the parameter token, or $fn$ would start as the
    // variable $fn. Its end expression refers back to the begin match, so a body opened by $fn$
    // runs past a bare $$ and closes at the next $fn$. A # opens a comment only at a line start or
    // after whitespace. The number's lookarounds reject digits inside words, such as the 12 in
    // 12abc, while 1.5e-3 is one number. Multi-character operators stand before operators() so
    // that ->> is not split.
    g.rules = {
        lineComment(QStringLiteral("--")),
        tok(QStringLiteral(R"re((?<=^|\s)#.*$)re"), QStringLiteral("comment")),
        blockComment(QStringLiteral("/*"), QStringLiteral("*/")),
        region({.begin = QStringLiteral(R"re(\$([A-Za-z_]\w*)?\$)re"), .end = QStringLiteral(R"re(\$\1\$)re"), .scope = QStringLiteral("string"), .endRefsBegin = true}),
        quoted({.quote = QStringLiteral("'"), .prefix = QStringLiteral(R"re((?:[eEnNxXbB]|[uU]&)?)re"), .escape = QLatin1Char('\\'), .doubled = true, .multiline = true}),
        tok(QStringLiteral(R"re("(?:[^"]|"")*"|`[^`\n]*`|\[[^\]\n]+\])re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re([:@$?][A-Za-z_]\w*|\$\d+|\?)re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re((?<![\w.])(?:0[xX][0-9a-fA-F]+|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)(?![\w]))re"), QStringLiteral("number")),
        keywords({{QStringLiteral("keyword"),
                   words("select from where and or not in is like ilike between exists as on join inner left right full outer "
                         "cross natural using group by order having limit offset fetch first next rows only union intersect "
                         "except all distinct insert into values update set delete create table view index unique primary "
                         "key foreign references constraint check default drop alter add column rename to if cascade restrict "
                         "begin commit rollback transaction savepoint grant revoke with recursive case when then else end "
                         "returning conflict do nothing replace trigger function procedure returns language declare "
                         "return asc desc nulls over partition window explain analyze vacuum schema database use show "
                         "temporary temp materialized lateral any some escape collate exec execute go merge matched top "
                         "auto_increment autoincrement engine")},
                  {QStringLiteral("literal"), words("null true false unknown current_date current_time current_timestamp")},
                  {QStringLiteral("type.builtin"),
                   words("int integer smallint bigint tinyint serial bigserial decimal numeric real float double precision "
                         "char varchar nchar nvarchar text clob blob bytea boolean bool date time timestamp timestamptz "
                         "interval json jsonb uuid xml money bit varbinary")}},
                 kWord, {callFallback(QStringLiteral(R"re([A-Za-z_]\w*)re"), kPlainCallAhead)}),
        tok(QStringLiteral(R"re(::|\|\||<>|!=|<=|>=|->>?|#>>?|@>|<@)re"), QStringLiteral("operator")),
        operators(QStringLiteral("+-*/%=<>!~&|^")),
        punctuation(QStringLiteral("();,.")),
    };
}

// From the GraphQL specification (October 2021): lexical tokens, type
// system and executable definitions.
void buildGraphql(GrammarSpec &g)
{
    const QChar bs = QLatin1Char('\\');
    // The triple quote goes first, since the plain string rule would read it as an empty string
    // followed by an opening quote. Property stands before the keywords so that a field called
    // type, as in type: String, is not taken for the keyword. Its lookahead steps over one pair of
    // parentheses, so in user(id: 4): User the name user is still a property. Numbers refuse a
    // leading zero: in 01 the 0 is followed by a digit and the 1 preceded by one, so neither
    // matches.
    g.rules = {
        lineComment(QStringLiteral("#")),
        quoted({.quote = QStringLiteral("\"\"\""), .multiline = true, .extra = {tok(QStringLiteral(R"re(\\""")re"), QStringLiteral("string.escape"))},
                .scope = QStringLiteral("comment.doc")}),
        quoted({.quote = QStringLiteral("\""), .escape = bs}),
        tok(QStringLiteral(R"re(\$[A-Za-z_]\w*)re"), QStringLiteral("variable")),
        tok(QStringLiteral(R"re(@[A-Za-z_]\w*)re"), QStringLiteral("meta")),
        tok(QStringLiteral(R"re((?<![\w.])-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?(?![\w.]))re"), QStringLiteral("number")),
        tok(QStringLiteral(R"re([A-Za-z_]\w*(?=[ \t]*(?:\([^)]*\))?[ \t]*:))re"), QStringLiteral("property")),
        keywords({{QStringLiteral("keyword"),
                   words("query mutation subscription fragment on type interface union enum input scalar schema extend "
                         "directive implements repeatable")},
                  {QStringLiteral("literal"), words("true false null")},
                  {QStringLiteral("type.builtin"), words("Int Float String Boolean ID")}},
                 kWord, {typeFallback(QStringLiteral(R"re([A-Z]\w*)re"))}),
        tok(QStringLiteral(R"re(\.\.\.|[!=|&])re"), QStringLiteral("operator")),
        punctuation(QStringLiteral("{}()[]:,")),
    };
}

// From the Protocol Buffers language specifications (proto2 and proto3).
void buildProtobuf(GrammarSpec &g)
{
    CFamily c;
    c.keywords = words("syntax edition import weak public package option message enum service rpc returns stream oneof map "
                       "reserved extensions extend to max repeated optional required group");
    c.types = words("double float int32 int64 uint32 uint64 sint32 sint64 fixed32 fixed64 sfixed32 sfixed64 bool string bytes");
    // inf and nan are spelled as words, so they are listed here and not left to the number
    // settings.
    c.literals = words("true false inf nan");
    c.docComments = false;
    // Proto strings take either quote character, so both forms have to be in the list.
    c.strings = {cString(), quoted({.quote = QStringLiteral("'"), .escape = QLatin1Char('\\')})};
    c.numbers = {.hex = true, .octal = false};
    c.operators = QStringLiteral("=-+<>");
    g.rules = cFamilyRules(c);
}

// From the Solidity documentation (language grammar: keywords, literals,
// NatSpec comments, units).
void buildSolidity(GrammarSpec &g)
{
    CFamily c;
    c.keywords = words("pragma solidity import as from contract interface library abstract is using for struct enum event "
                       "error modifier function constructor fallback receive returns return if else while do break continue "
                       "emit revert try catch new delete assembly unchecked public private internal external pure view "
                       "payable constant immutable override virtual memory storage calldata indexed anonymous type mapping "
                       "wei gwei ether seconds minutes hours days weeks");
    // Listed words are compared whole, so each width needs an entry of its own: int and uint do
    // not cover int8 or uint256.
    c.types = words("address bool string bytes int uint int8 int16 int32 int64 int128 int256 uint8 uint16 uint32 uint64 "
                    "uint128 uint256 bytes1 bytes4 bytes8 bytes16 bytes32 fixed ufixed");
    c.literals = words("true false");
    c.variables = words("this super msg block tx abi");
    // The optional prefix belongs to the string token, so hex"00ff" is coloured as one piece; both
    // quote forms need it.
    c.strings = {cString(QStringLiteral("(?:unicode|hex)?")), quoted({.quote = QStringLiteral("'"), .prefix = QStringLiteral("(?:unicode|hex)?"),
                                                                     .escape = QLatin1Char('\\')})};
    c.numbers = {.hex = true, .separator = QLatin1Char('_')};
    // Taken as single tokens, so the arrow in mapping(address => uint) is not read as = and then
    // >.
    c.beforeKeywords = {tok(QStringLiteral(R"re(=>|->)re"), QStringLiteral("operator"))};
    g.rules = cFamilyRules(c);
}

// From the Zig language reference (keywords, builtins, string and
// multiline string literals, numbers).
void buildZig(GrammarSpec &g)
{
    CFamily c;
    c.keywords = words("addrspace align allowzero and anyframe anytype asm async await break callconv catch comptime const "
                       "continue defer else enum errdefer error export extern fn for if inline linksection noalias noinline "
                       "nosuspend opaque or orelse packed pub resume return struct suspend switch test threadlocal try union "
                       "unreachable usingnamespace var volatile while");
    c.types = words("i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f16 f32 f64 f80 f128 bool void noreturn type "
                    "anyerror anyopaque comptime_int comptime_float c_int c_uint c_long c_char");
    c.literals = words("true false null undefined");
    // The stock slash comments are switched off because the list below supplies its own, doc forms
    // in front: // also matches the start of /// and //!, and would win if it came first.
    c.slashComments = false;
    c.first = {lineComment(QStringLiteral("///"), QStringLiteral("comment.doc")), lineComment(QStringLiteral("//!"), QStringLiteral("comment.doc")),
               lineComment(QStringLiteral("//"))};
    // A Zig multiline string is a run of lines that each start with two backslashes, so a token up
    // to the line end is enough and no state has to carry over to the next line. The @ token
    // colours builtins such as @import.
    c.strings = {tok(QStringLiteral(R"re(\\\\.*$)re"), QStringLiteral("string")), cString(), cChar(),
                 tok(QStringLiteral(R"re(@[A-Za-z_]\w*)re"), QStringLiteral("function"))};
    c.numbers = {.hex = true, .binary = true, .octal = true, .separator = QLatin1Char('_')};
    c.capitalTypes = true;
    c.operators = QStringLiteral("+-*/%=<>!&|^~?:");
    g.rules = cFamilyRules(c);
}

// From the NASM manual (chapter 3: layout of a source line, pseudo-
// instructions, constants, preprocessor).
void buildNasm(GrammarSpec &g)
{
    // Lines starting with % go whole to the preprocessor rule before % can be read as an operator.
    // Only the backquoted string has an escape character. The number's closing lookahead makes it
    // take the whole word, so 1010b cannot stop at 1010. Patterns and word lists are lower case,
    // so RAX matches only when the grammar ignores case. Instructions are not listed: an unlisted
    // word becomes a keyword if it is first on its line or follows a colon, as mov does in start:
    // mov rax, 1.
    g.rules = {
        lineComment(QStringLiteral(";")),
        tok(QStringLiteral(R"re(^[ \t]*%[A-Za-z]+\b.*$)re"), QStringLiteral("meta")),
        quoted({.quote = QStringLiteral("\"")}),
        quoted({.quote = QStringLiteral("'")}),
        quoted({.quote = QStringLiteral("`"), .escape = QLatin1Char('\\')}),
        tok(QStringLiteral(R"re(^[ \t]*\.?[A-Za-z_$?@][\w$#@~.?]*:)re"), QStringLiteral("function")),
        tok(QStringLiteral(R"re((?<![\w$.])(?:0[xh][0-9a-f_]+|\$[0-9][0-9a-f_]*|[0-9][0-9a-f_]*h|0[bqoy][01_]+|[01_]+[by]|\d[\d_]*(?:\.\d+)?(?:e[+-]?\d+)?)(?![\w$]))re"),
            QStringLiteral("number")),
        keywords({{QStringLiteral("keyword"),
                   words("section segment global extern bits default align alignb db dw dd dq dt do dy dz resb resw resd resq "
                         "rest reso resy resz incbin equ times org cpu struc endstruc istruc iend at byte word dword qword "
                         "tword oword yword zword ptr rel abs near far short strict")},
                  {QStringLiteral("variable"),
                   words("rax rbx rcx rdx rsi rdi rbp rsp r8 r9 r10 r11 r12 r13 r14 r15 eax ebx ecx edx esi edi ebp esp ax bx "
                         "cx dx si di bp sp al bl cl dl ah bh ch dh r8d r9d r10d r11d r12d r13d r14d r15d cs ds es fs gs ss rip "
                         "xmm0 xmm1 xmm2 xmm3 xmm4 xmm5 xmm6 xmm7 ymm0 ymm1 zmm0 cr0 cr2 cr3 cr4")}},
                 QStringLiteral(R"re((?<![\w$.@?])[A-Za-z_.][\w.]*)re"), {fallback(QStringLiteral(R"re((?<=^[ \t]*|:[ \t]*)[A-Za-z]\w*)re"), QStringLiteral("keyword"))}),
        tok(QStringLiteral(R"re(\$\$?)re"), QStringLiteral("variable.language")),
        operators(QStringLiteral("+-*/%<>|&^~!")),
        punctuation(QStringLiteral("[](),:")),
    };
}

} // namespace ivra::highlight::languages
