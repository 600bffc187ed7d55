#pragma once

// The toolkit the package emulations are built with.  A package command is a
// macro of the engine: simple ones are TokenMacros; those whose arguments
// follow xparse conventions are FunctionMacros made by `xparse` from an
// argument signature ("s t\big o m g d() O{0}") and a body that turns the
// values read into output items (LaTeX texts and argument token lists).
// `out` turns the items into replacement tokens: texts carry the span of the
// whole command, arguments keep their own.  Arguments are read raw; nothing
// is expanded until the replacement is read again.

#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/macro.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace ivra::latex::extensions {

// One output item: a LaTeX text (lexed, spanned over the command), an
// argument (its tokens as read; output stops after an argument that ran
// into the end of the input) or tokens inserted as they are.
using OutItem = std::variant<QString, MacroArgument, TokenList>;
using OutItems = std::vector<OutItem>;

// The values an xparse macro read, one per specifier in signature order.
class Args {
public:
    using Value = std::variant<std::monostate, MacroArgument, bool>;

    explicit Args(std::vector<Value> values) : values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    // The argument at i; only where one is present.
    const MacroArgument &operator[](std::size_t i) const { return std::get<MacroArgument>(values_.at(i)); }
    // Whether an argument is present at i.
    bool has(std::size_t i) const { return i < values_.size() && std::holds_alternative<MacroArgument>(values_[i]); }
    // The argument at i, or none.
    std::optional<MacroArgument> get(std::size_t i) const;
    // True when the value at i is the flag true.
    bool flag(std::size_t i) const;

private:
    std::vector<Value> values_;
};

using Body = std::function<OutItems(const Args &)>;
// A body that also sees the expander (for limits) and the command token.
using ExpanderBody = std::function<OutItems(MacroExpander &, const Token &, const Args &)>;

// Specifier texts of a signature: "s", "t\big", "d()", "O{}", "m", ...
QStringList signature(const QString &text);

// Reads the values of a parsed signature from the expander, starting after
// the command token; `end` moves to the end of the last thing read.
Args readArgs(MacroExpander &expander, const QStringList &specifiers, qsizetype &end);

// A function macro reading its arguments by `signatureText`.
MacroPtr xparse(const QString &signatureText, Body body);
MacroPtr xparse(const QString &signatureText, ExpanderBody body);

// Fails with the engine's token limit at once when `tokens` more would pass
// it: generators check their size before building a large output.
void requireTokenBudget(MacroExpander &expander, const Token &command, qint64 tokens);

// The replacement tokens of `items` for a command.
TokenList out(const Token &command, qsizetype end, const OutItems &items);

// A converter's math output as read where it is met: in text it is set as
// math (its scripts and spaces are math, not literal characters); an
// unfinished one stays open.
QString mathWhereMet(const MacroExpander &expander, const QString &output, bool ended);

// The tokens of a text (no paragraph mode, no doubled backslashes; spans
// within the text), shared from a process-wide cache.  The cache holds at
// most 2,048 texts and a bounded number of tokens, and is emptied whole
// when full; a text of very many tokens is lexed but not kept.
std::shared_ptr<const TokenList> lexed(const QString &text);
// How many texts and tokens the cache holds now.
std::pair<int, qsizetype> lexCacheSize();

// The LaTeX source text of tokens: a space after a control word that a
// letter follows.
QString text(const TokenList &tokens);
QString text(const MacroArgument &argument);
// The text of an argument without the white space around it.
QString trimmedText(const MacroArgument &argument);

// Whether a character is one of the letters a-z, A-Z / the digits 0-9.
inline bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
inline bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Reads up to `close` after the opening delimiter was taken: braces nest,
// and when open and close differ so do the delimiters themselves.
MacroArgument until(MacroExpander &expander, const QString &open, const QString &close);
// Takes a "*" that follows at once.
bool star(MacroExpander &expander);
// Skips spaces and tells whether the next token is the character `text`.
bool nextIs(MacroExpander &expander, const QString &text);

// A function macro whose arguments go through a string routine:
// convert(options text or none, `count` argument texts) -> LaTeX text.
using Converter = std::function<QString(const std::optional<QString> &, const QStringList &)>;
MacroPtr converter(int count, Converter convert, bool group = true, bool options = true);
// Reads its arguments and produces nothing.
MacroPtr ignore(const QString &signatureText);

// The pieces of a text split at commas outside braces, each trimmed; at
// least one.
QStringList splitCommas(const QString &text);
// Option lists: items at commas outside braces, each trimmed and with one
// pair of outer braces removed, empty items dropped.
QStringList clist(const QString &text);
// One pair of braces around the whole text removed.
QString unbrace(const QString &text);
// key=value items (split at the first "=" outside braces after the first
// character; the value trimmed and unbraced); a bare item has no value.
std::vector<std::pair<QString, std::optional<QString>>> keyvals(const QString &text);

// Nothing when the argument is absent, else open, the argument, close.
OutItems grp(const std::optional<MacroArgument> &argument, const QString &open, const QString &close);

// Appends items to a list.
inline void append(OutItems &items, const OutItems &more)
{
    items.insert(items.end(), more.begin(), more.end());
}

// A token macro from its body text.
MacroPtr tokens(const QString &body, std::optional<int> parameters = std::nullopt);

} // namespace ivra::latex::extensions
