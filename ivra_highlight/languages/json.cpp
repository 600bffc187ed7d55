/*
 * Writes the JSON rules out directly instead of going through the C-family helper, and accepts
 * line and block comments as well. Keys and string values share the "escape" entry of
 * g.repository, which they include by name.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/dsl.h"

namespace ivra::highlight::languages {

using namespace dsl;

void buildJson(GrammarSpec &g)
{
    // Key and value open with the same quote; the lookahead takes a string as a key if a colon
    // follows it, even on the next line. The value's "$" ends an unclosed string with its line.
    g.rules = {
        tok(QStringLiteral("//.*$"), QStringLiteral("comment")),
        region({.begin = QStringLiteral("/\\*"), .end = QStringLiteral("\\*/"), .scope = QStringLiteral("comment")}),
        region({.begin = QStringLiteral(R"("(?=(?:[^"\\\n]|\\.)*"[ \t]*(?:\r?\n[ \t]*)?:))"),
                .end = QStringLiteral("\""),
                .scope = QStringLiteral("property"),
                .content = {include(QStringLiteral("escape"))}}),
        region({.begin = QStringLiteral("\""), .end = QStringLiteral("\"|$"), .scope = QStringLiteral("string"),
                .content = {include(QStringLiteral("escape"))}}),
        tok(QStringLiteral("-?(?:0|[1-9]\\d*)(?:\\.\\d+)?(?:[eE][+-]?\\d+)?"), QStringLiteral("number")),
        tok(QStringLiteral("\\b(?:true|false|null)\\b"), QStringLiteral("literal")),
        tok(QStringLiteral("[{}\\[\\],:]"), QStringLiteral("punctuation")),
    };
    // The catch-all comes second: "\n" is an escape, "\q" is invalid.
    g.repository = {
        {QStringLiteral("escape"),
         {tok(QStringLiteral(R"(\\(?:["\\/bfnrt]|u[0-9A-Fa-f]{4}))"), QStringLiteral("string.escape")),
          tok(QStringLiteral("\\\\."), QStringLiteral("invalid"))}},
    };
    g.contentPatterns = {QStringLiteral("^\\s*[\\[{]")};
}

} // namespace ivra::highlight::languages
