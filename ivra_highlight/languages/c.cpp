/*
 * Builds the C, C++ and Objective-C grammars from one shared description. cBase() returns a fresh
 * CFamily value with the C word lists, literals and number format; each builder adjusts its own
 * copy and hands it to cFamilyRules(), which turns it into rules. Content patterns specific to the
 * language are then set on the spec.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

namespace {

// From the C standard (C23), 6.4.1 keywords and 6.4.4 constants.
const char *kCKeywords =
    "auto break case const continue default do else enum extern for goto if inline register restrict return sizeof "
    "static struct switch typedef union volatile while _Alignas _Alignof _Atomic _Generic _Noreturn _Static_assert "
    "_Thread_local alignas alignof constexpr static_assert thread_local typeof typeof_unqual";
const char *kCTypes =
    "char short int long float double void signed unsigned bool _Bool _Complex _Imaginary size_t ssize_t ptrdiff_t "
    "int8_t int16_t int32_t int64_t uint8_t uint16_t uint32_t uint64_t intptr_t uintptr_t wchar_t char8_t char16_t "
    "char32_t FILE";

// From the C++ standard, [lex.key] and [lex.literal].
const char *kCppKeywords =
    "and and_eq asm bitand bitor catch class co_await co_return co_yield compl concept const_cast consteval constinit "
    "decltype delete dynamic_cast explicit export friend mutable namespace new noexcept not not_eq operator or or_eq "
    "private protected public reinterpret_cast requires static_cast template throw try typeid typename using virtual "
    "xor xor_eq override final import module";

// From Apple's Objective-C reference: @ directives and the runtime's types.
const char *kObjcKeywords =
    "@interface @implementation @end @protocol @property @synthesize @dynamic @class @selector @encode @try @catch "
    "@finally @throw @autoreleasepool @optional @required @public @private @protected @package @import "
    "nonatomic atomic strong weak copy assign retain readonly readwrite nullable nonnull __block __weak __strong "
    "instancetype";

// Returns by value, so what one builder appends or clears does not reach the others.
CFamily cBase()
{
    CFamily c;
    c.keywords = words(kCKeywords);
    c.types = words(kCTypes);
    c.literals = words("true false NULL nullptr");
    c.preprocessor = true;
    c.strings = {cString(QStringLiteral("(?:u8|u|U|L)?")), cChar(QStringLiteral("(?:u8|u|U|L)?"))};
    // The suffix allows up to three letters, enough for `10ULL`.
    c.numbers = {.hex = true, .binary = true, .octal = false, .separator = QLatin1Char('\''),
                 .suffix = QStringLiteral("[uUlLfF]{0,3}")};
    c.beforeKeywords = {tok(QStringLiteral("->"), QStringLiteral("operator"))};
    return c;
}

} // namespace

void buildC(GrammarSpec &g)
{
    CFamily c = cBase();
    // A null character replaces the apostrophe set by cBase().
    c.numbers.separator = QChar();
    g.rules = cFamilyRules(c);
    // Needs a plain name ending in `.h`, as in `#include <stdio.h>`. The C++ pattern wants `>`
    // right after the word, as in `<vector>`, so one include line cannot satisfy both.
    g.contentPatterns = {QStringLiteral("^\\s*#\\s*include\\s*<\\w+\\.h>")};
}

// Word lists are extended with +=, which keeps the C entries. The raw string rule goes in front of
// the ordinary strings and carries its delimiter to the end pattern: `R"x(a)x"` captures `x` and
// closes at `)x"`, so quotes and a bare `)` inside do not end it.
void buildCpp(GrammarSpec &g)
{
    CFamily c = cBase();
    c.keywords += words(kCppKeywords);
    c.variables = words("this");
    c.types += words("auto string vector");
    // Raw strings: R"delim( ... )delim".
    c.strings.insert(c.strings.begin(),
                     region({.begin = QStringLiteral("(?:u8|u|U|L)?R\"([^()\\\\\\s]{0,16})\\("), .end = QStringLiteral("\\)\\1\""),
                             .scope = QStringLiteral("string"), .endRefsBegin = true}));
    // This assignment replaces the base list, so `->` has to be repeated beside `::`.
    c.beforeKeywords = {tok(QStringLiteral("->|::"), QStringLiteral("operator"))};
    g.rules = cFamilyRules(c);
    g.contentPatterns = {QStringLiteral("^\\s*#\\s*include\\s*<\\w+>"), QStringLiteral("\\bstd::\\w+")};
}

// Adds both the Objective-C and the C++ keywords, since the catalog maps `m` and `mm` files to
// this one grammar.
void buildObjectivec(GrammarSpec &g)
{
    CFamily c = cBase();
    c.keywords += words(kObjcKeywords);
    c.keywords += words(kCppKeywords);
    c.variables = words("self super this");
    c.literals += words("YES NO nil Nil");
    c.types += words("id SEL IMP BOOL Class NSInteger NSUInteger CGFloat");
    // The optional `@` makes `@interface` a single word that can equal its entry in the keyword
    // list. The lookbehind also excludes `@`, so `interface` is not matched alone behind it.
    c.identifier = QStringLiteral("(?<![\\w$@])@?[A-Za-z_$][\\w$]*");
    c.strings.insert(c.strings.begin(), cString(QStringLiteral("@")));
    g.rules = cFamilyRules(c);
    g.contentPatterns = {QStringLiteral("^\\s*@(?:interface|implementation)\\b"), QStringLiteral("^\\s*#import\\b")};
}

} // namespace ivra::highlight::languages
