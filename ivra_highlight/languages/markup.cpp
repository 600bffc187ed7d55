/*
 * Builds the Markdown, HTML and XML grammars as explicit rule lists. Markdown is mostly
 * line-anchored tokens plus fenced regions that pass the name of their language on for embedding.
 * HTML and XML share the tag, attribute and entity helpers, and HTML also embeds the built-in
 * JavaScript and CSS grammars. The tag helpers include "entities" by name, so a grammar that uses
 * them has to put that entry into g.repository.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/catalog.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

namespace {

// The closing fence repeats group 1 of the opening one and may add more marks: four backquotes are
// closed by four or five, not by three. That back reference is why endRefsBegin is set, and group
// 2 holds the language name. The mark must be a single character, since "{3,}" and "*" are
// appended straight after it.
RulePtr fence(const QString &mark, const QString &infoTail)
{
    return region({.begin = QStringLiteral("^[ \\t]*(") + mark + QStringLiteral("{3,})[ \\t]*([\\w#+.-]*)") + infoTail + QStringLiteral("$"),
                   .end = QStringLiteral("^[ \\t]*\\1") + mark + QStringLiteral("*[ \\t]*$"),
                   .beginScope = QStringLiteral("code"),
                   .endScope = QStringLiteral("code"),
                   .content = {tok(QStringLiteral("[^\\n]+"), QStringLiteral("code"))},
                   .embedGroup = 2,
                   .endRefsBegin = true});
}

// Rules of a tag's inside: attribute names, values and entities.
RuleList tagInside(bool htmlValues)
{
    // Quoted values may run over several lines.
    RuleList r = {
        tok(QStringLiteral("[A-Za-z_:@][\\w:.-]*"), QStringLiteral("attribute")),
        tok(QStringLiteral("="), QStringLiteral("operator")),
        quoted({.quote = QStringLiteral("\""), .multiline = true, .extra = {include(QStringLiteral("entities"))}}),
        quoted({.quote = QStringLiteral("'"), .multiline = true, .extra = {include(QStringLiteral("entities"))}}),
    };
    // HTML allows values without quotes, such as the 10 in width=10; XML does not, so its callers
    // pass false.
    if (htmlValues)
        r.push_back(tok(QStringLiteral("(?<==)[^\\s\"'=<>`]+"), QStringLiteral("string")));
    return r;
}

// Opening and closing tags share this region. A name must follow the bracket directly, so the "<"
// in "a < b" starts nothing.
RulePtr tagRegion(bool html)
{
    return region({.begin = QStringLiteral("(</?)([A-Za-z_][\\w:.-]*)"),
                   .end = QStringLiteral("/?>"),
                   .endScope = QStringLiteral("punctuation"),
                   .beginCaptures = {{1, QStringLiteral("punctuation")}, {2, QStringLiteral("tag")}},
                   .content = tagInside(html)});
}

RuleList entities()
{
    // Covers "&#65;", "&#x41;" and "&amp;". The semicolon is required, which leaves a bare "&" as
    // text.
    return {tok(QStringLiteral("&(?:#\\d+|#[xX][0-9a-fA-F]+|[A-Za-z][\\w]*);"), QStringLiteral("string.escape"))};
}

} // namespace

// From CommonMark and GitHub-flavoured markdown: headings, quotes, lists,
// rules, fenced code (coloured by the named language), emphasis, code
// spans, links and autolinks.
void buildMarkdown(GrammarSpec &g)
{
    // The backquote fence forbids further backquotes on its line, so an inline "```a```" opens no
    // block. A line of dashes counts as a heading underline, and the thematic break pattern lists
    // just stars and underscores. The emphasis pattern looks at both neighbours, so the
    // underscores in snake_case_name are left alone.
    g.rules = {
        fence(QStringLiteral("`"), QStringLiteral("[^`\\n]*")),
        fence(QStringLiteral("~"), QStringLiteral("[^\\n]*")),
        tok(QStringLiteral("^[ \\t]{0,3}#{1,6}(?=[ \\t]|$).*$"), QStringLiteral("heading")),
        tok(QStringLiteral("^[ \\t]{0,3}(?:=+|-+)[ \\t]*$"), QStringLiteral("heading")),
        tok(QStringLiteral("^[ \\t]{0,3}(?:(?:\\*[ \\t]*){3,}|(?:_[ \\t]*){3,})$"), QStringLiteral("punctuation")),
        tok(QStringLiteral("^[ \\t]*>[^\\n]*"), QStringLiteral("quote")),
        tok(QStringLiteral("^[ \\t]*(?:[-*+]|\\d{1,9}[.)])(?=[ \\t])"), QStringLiteral("punctuation")),
        tok(QStringLiteral("(?<=^[ \\t]*(?:[-*+]|\\d{1,9}[.)])[ \\t])\\[[ xX]\\]"), QStringLiteral("keyword")),
        tok(QStringLiteral("``[^`\\n](?:[^`\\n]|`(?!`))*``|`[^`\\n]+`"), QStringLiteral("code")),
        tok(QStringLiteral("\\*\\*[^*\\n]+\\*\\*|__[^_\\n]+__"), QStringLiteral("strong")),
        tok(QStringLiteral("(?<![\\w*])\\*[^*\\s](?:[^*\\n]*[^*\\s])?\\*(?![\\w*])|(?<![\\w_])_[^_\\s](?:[^_\\n]*[^_\\s])?_(?![\\w_])"),
            QStringLiteral("emphasis")),
        tok(QStringLiteral("~~[^~\\n]+~~"), QStringLiteral("deletion")),
        tok(QStringLiteral("!?\\[([^\\]\\n]*)\\]\\(([^)\\s]*)(?:[ \\t]+\"[^\"\\n]*\")?\\)"), {},
            {{1, QStringLiteral("string")}, {2, QStringLiteral("link")}}),
        tok(QStringLiteral("^[ \\t]{0,3}\\[[^\\]\\n]+\\]:[ \\t]*\\S+"), QStringLiteral("link")),
        tok(QStringLiteral("<(?:https?|ftp|mailto):[^>\\s]+>|(?<![\\w/])https?://[^\\s<>()\\[\\]]+[^\\s<>()\\[\\].,;:!?'\"]"), QStringLiteral("link")),
        tok(QStringLiteral("</?[A-Za-z][\\w-]*(?:\\s[^<>\\n]*)?/?>"), QStringLiteral("tag")),
        tok(QStringLiteral("\\\\[!-/:-@\\[-`{-~]"), QStringLiteral("string.escape")),
    };
    g.trailingBlankPattern = QStringLiteral("[ \\t]*$");
    g.contentPatterns = {QStringLiteral("^#{1,6} \\S"), QStringLiteral("^```")};
}

// From the HTML living standard: elements, attributes, character
// references, comments, the doctype, and script and style contents.
void buildHtml(GrammarSpec &g)
{
    // Both grammars are fetched while this one is being built, and the script and style regions
    // below hold on to them.
    const GrammarPtr js = builtin(QStringLiteral("javascript"));
    const GrammarPtr css = builtin(QStringLiteral("css"));
    g.repository = {{QStringLiteral("entities"), entities()}};
    // The script and style regions end in a lookahead, so the closing tag is not consumed and
    // remains for tagRegion.
    g.rules = {
        region({.begin = QStringLiteral("<!--"), .end = QStringLiteral("-->"), .scope = QStringLiteral("comment")}),
        tok(QStringLiteral("<!(?:DOCTYPE|doctype)[^>]*>"), QStringLiteral("meta")),
        region({.begin = QStringLiteral("(?<=<script\\b[^>]*>)"), .end = QStringLiteral("(?=</[sS][cC][rR][iI][pP][tT]\\s*>)"), .embed = js}),
        region({.begin = QStringLiteral("(?<=<style\\b[^>]*>)"), .end = QStringLiteral("(?=</[sS][tT][yY][lL][eE]\\s*>)"), .embed = css}),
        tagRegion(true),
        include(QStringLiteral("entities")),
    };
    g.contentPatterns = {QStringLiteral("^\\s*<!DOCTYPE html"), QStringLiteral("<html\\b")};
}

// From the XML 1.0 recommendation: elements, attributes, references,
// comments, CDATA sections, processing instructions and declarations.
void buildXml(GrammarSpec &g)
{
    g.repository = {{QStringLiteral("entities"), entities()}};
    // "<![A-Z]+" needs a letter after the "!", so it takes "<!DOCTYPE" but not "<![CDATA[". Quoted
    // text inside a declaration is its own region, which keeps a ">" within it from ending the
    // declaration. CDATA has no content rules, so markup in it stays string text.
    g.rules = {
        region({.begin = QStringLiteral("<!--"), .end = QStringLiteral("-->"), .scope = QStringLiteral("comment")}),
        region({.begin = QStringLiteral("<!\\[CDATA\\["), .end = QStringLiteral("\\]\\]>"), .scope = QStringLiteral("string"),
                .beginScope = QStringLiteral("meta"), .endScope = QStringLiteral("meta")}),
        region({.begin = QStringLiteral("<\\?[\\w:-]*"), .end = QStringLiteral("\\?>"), .scope = QStringLiteral("meta"),
                .content = tagInside(false)}),
        region({.begin = QStringLiteral("<![A-Z]+"), .end = QStringLiteral(">"), .scope = QStringLiteral("meta"),
                .content = {quoted({.quote = QStringLiteral("\""), .multiline = true})}}),
        tagRegion(false),
        include(QStringLiteral("entities")),
    };
    g.contentPatterns = {QStringLiteral("^\\s*<\\?xml\\b")};
}

} // namespace ivra::highlight::languages
