/*
 * Builds macros that read their arguments straight from the expander and keep what they set as
 * token macros in the macro table of the running parse. \intervalconfig appends its options to a
 * stored text, which \interval and its presets read back and fold into one choice of fences.
 * \definecolor and \colorlet resolve a colour at once and store it as hexadecimal digits, where
 * definedColor finds it for later colour specifications. \mleft, and the \left that \mleftright
 * installs, gather raw tokens up to their partner and write the pair inside a closing atom.
 */
#include "ivra_latex/src/macros/extensions/more_packages.h"

#include "ivra_latex/src/diagnostics.h"

namespace ivra::latex::extensions {

namespace {

// The space keeps this entry apart from typed commands: a control word ends before a space, so
// \interval config in a formula still reads as \interval.
const QString kIntervalConfig = QStringLiteral("\\interval config");

// The body text of a token macro defined under the name, or none.
std::optional<QString> tokenBody(const MacroTable &table, const QString &name)
{
    const MacroPtr m = table.lookup(name);
    if (!m || m->kind() != MacroDefinition::Kind::tokens) return std::nullopt;
    const auto &macro = static_cast<const TokenMacro &>(*m);
    return macro.text() ? *macro.text() : text(macro.body());
}

// With the defaults a closed interval is written [a,b] and an open one ]a,b[. Options are applied
// one after another, so the last setting of a fence wins.
struct IntervalSettings {
    QString leftOpen = QStringLiteral("]");
    QString leftClosed = QStringLiteral("[");
    QString rightOpen = QStringLiteral("[");
    QString rightClosed = QStringLiteral("]");
    QString separator = QStringLiteral(",");
    bool openLeft = false;
    bool openRight = false;
    std::optional<QString> scaled;
    QString colorize;

    // A key without a value counts as an empty text, so a bare "separator symbol" removes the
    // comma, while a bare "scaled" means automatic size. Unknown and empty keys change nothing,
    // and the open flags can be set but not cleared by a later key.
    void apply(const QString &key, const std::optional<QString> &value)
    {
        const QString v = value.value_or(QString());
        if (key == u"left open fence") leftOpen = v;
        else if (key == u"left closed fence") leftClosed = v;
        else if (key == u"right open fence") rightOpen = v;
        else if (key == u"right closed fence") rightClosed = v;
        else if (key == u"separator symbol") separator = v;
        else if (key == u"open left") openLeft = true;
        else if (key == u"open right") openRight = true;
        else if (key == u"open") openLeft = openRight = true;
        else if (key == u"scaled") scaled = value ? *value : QStringLiteral("auto");
        else if (key == u"soft open fences") {
            leftOpen = QStringLiteral("(");
            rightOpen = QStringLiteral(")");
        } else if (key == u"colorize") colorize = v;
    }
};

// Collects raw tokens up to the `close` that matches at brace depth 0, with
// nested `open`s counted; false when the input ended first.
bool collectPair(MacroExpander &expander, const QString &open, const QString &close, TokenList &collected,
                 Token &closing)
{
    int depth = 0;
    int nested = 0;
    for (;;) {
        Token t = expander.popRaw();
        if (t.isEof()) {
            closing = t;
            return false;
        }
        if (t.isChar(u'{')) {
            ++depth;
        } else if (t.isChar(u'}')) {
            --depth;
        } else if (depth == 0 && t.isControl() && t.text == open) {
            ++nested;
        } else if (depth == 0 && t.isControl() && t.text == close) {
            // A close met while nested is zero ends the search and stays out of the collected
            // tokens. In \mleft( a \mleft[ b \mright] c \mright) the first \mright only lowers
            // nested from 1 to 0 and is collected, so the inner pair can be expanded later.
            if (nested == 0) {
                closing = t;
                return true;
            }
            --nested;
        }
        collected.append(std::move(t));
    }
}

} // namespace

std::optional<LatexColor> definedColor(const MacroTable &table, const QString &name)
{
    const std::optional<QString> body = tokenBody(table, QStringLiteral("\\color@") + name.trimmed());
    if (!body) return std::nullopt;
    return parseColor(*body);
}

MacroPtr interval(const QString &preset)
{
    return std::make_shared<FunctionMacro>([preset](MacroExpander &expander, const Token &command) {
        const std::optional<MacroArgument> options = expander.readOptionalArgument();
        if (options && options->unterminated) return out(command, options->end, {QStringLiteral("{")});
        const MacroArgument first = expander.readArgument();
        // An unterminated first argument has used up the input, so the second is made empty at the
        // same end and carries the same mark.
        const MacroArgument second = first.unterminated ? MacroArgument{{}, first.end, true} : expander.readArgument();
        QStringList parts;
        // Later parts override earlier ones, so the order runs from the stored configuration over
        // the preset to the brackets of this call. After \intervalconfig{soft open fences},
        // \linterval[scaled]{a}{b} joins to ",soft open fences,open left,,scaled" and gives
        // \mathopen{}\mathclose{\left( a,b\right]}; the empty entries match no key.
        if (const std::optional<QString> config = tokenBody(expander.macros(), kIntervalConfig)) parts << *config;
        parts << preset;
        if (options) parts << text(*options);
        IntervalSettings s;
        for (const auto &[key, value] : keyvals(parts.join(u','))) s.apply(key, value);
        const QString left = s.openLeft ? s.leftOpen : s.leftClosed;
        const QString right = s.openRight ? s.rightOpen : s.rightClosed;
        const bool automatic = s.scaled && *s.scaled == u"auto";
        const QString size = s.scaled && !automatic ? *s.scaled : QString();
        OutItems items;
        if (!s.colorize.isEmpty()) items.push_back(u'{' + s.colorize + u' ');
        // \left ... \right alone forms an inner atom with extra space around it; the empty
        // \mathopen and the \mathclose wrapper give the spacing of ordinary fences.
        items.push_back(automatic ? QStringLiteral("\\mathopen{}\\mathclose{\\left") + left + u' '
                                  : QStringLiteral("\\mathopen{") + size + left + u'}');
        items.push_back(first);
        items.push_back(s.separator);
        items.push_back(second);
        items.push_back(automatic ? QStringLiteral("\\right") + right + u'}'
                                  : QStringLiteral("\\mathclose{") + size + right + u'}');
        if (!s.colorize.isEmpty()) items.push_back(QStringLiteral("}"));
        return out(command, second.end, items);
    });
}

MacroPtr intervalConfig()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &) {
        const MacroArgument argument = expander.readArgument();
        // Appending after a comma lets a later call override single keys and keep the rest.
        const QString config = tokenBody(expander.macros(), kIntervalConfig).value_or(QString()) + u',' + text(argument);
        expander.macros().set(kIntervalConfig, TokenMacro::parse(config, 0));
        return TokenList{};
    });
}

MacroPtr defineColor(bool let)
{
    return std::make_shared<FunctionMacro>([let](MacroExpander &expander, const Token &command) {
        (void)expander.readOptionalArgument();
        const QString name = trimmedText(expander.readArgument());
        // Stays empty for \colorlet, so the whole specification is read as a colour expression
        // further down.
        QString model;
        if (let) (void)expander.readOptionalArgument();
        else model = trimmedText(expander.readArgument());
        const MacroArgument specification = expander.readArgument();
        if (specification.unterminated || name.isEmpty()) return TokenList{};
        const QString spec = trimmedText(specification);
        MacroTable &table = expander.macros();
        // Names defined earlier resolve to their colour now, so redefining a after \colorlet{b}{a}
        // leaves b as it was.
        const DefinedColors defined = [&table](const QString &n) { return definedColor(table, n); };
        const std::optional<LatexColor> colour = model.isEmpty() ? parseColor(spec, defined)
                                                                 : parseModelColor(model, spec, defined);
        if (!colour) {
            expander.report({QStringLiteral("invalidColor"), QStringLiteral("Invalid colour '%1'").arg(spec),
                             SourceSpan(command.span.start, std::max(command.span.end, specification.end)),
                             Severity::error});
            return TokenList{};
        }
        // Moves alpha from the top byte to the bottom: 0xff336699 becomes 0x336699ff. The text is
        // padded to eight digits, because lost leading zeros would shift the channels.
        const std::uint32_t rgba = (colour->argb << 8) | (colour->argb >> 24);
        table.set(QStringLiteral("\\color@") + name,
                  TokenMacro::parse(QStringLiteral("%1").arg(rgba, 8, 16, QLatin1Char('0')), 0));
        return TokenList{};
    });
}

MacroPtr mleft()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &command) {
        TokenList collected;
        Token closing;
        // The opening delimiter needs no handling of its own, being among the collected tokens.
        // Without a partner the result is a bare \left and what was read.
        if (!collectPair(expander, QStringLiteral("\\mleft"), QStringLiteral("\\mright"), collected, closing)) {
            return out(command, closing.span.end, {QStringLiteral("\\left"), collected});
        }
        const Token delimiter = expander.popRaw();
        if (delimiter.isEof()) {
            return out(command, delimiter.span.end, {QStringLiteral("\\left"), collected, QStringLiteral("\\right")});
        }
        return out(command, delimiter.span.end,
                   {QStringLiteral("\\mathopen{}\\mathclose{\\left"), collected, QStringLiteral("\\right"),
                    TokenList{delimiter}, QStringLiteral("}")});
    });
}

namespace {

// \left after \mleftright: the pair comes out wrapped as one closing atom.
MacroPtr mleftAsLeft()
{
    static const MacroPtr macro = std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &command) {
        // This macro stands under the name \left, so the \left it writes must be marked against
        // expansion or it would call itself without end. A \left among the collected tokens stays
        // unmarked and is wrapped in its turn.
        const Token left = command.asNoexpand();
        TokenList collected;
        Token closing;
        if (!collectPair(expander, QStringLiteral("\\left"), QStringLiteral("\\right"), collected, closing)) {
            TokenList result{left};
            result.append(collected);
            return result;
        }
        const Token delimiter = expander.popRaw();
        if (delimiter.isEof()) {
            TokenList result{left};
            result.append(collected);
            result.append(closing);
            return result;
        }
        TokenList middle{left};
        middle.append(collected);
        middle.append(closing.asNoexpand());
        middle.append(delimiter);
        return out(command, delimiter.span.end,
                   {QStringLiteral("\\mathopen{}\\mathclose{"), middle, QStringLiteral("}")});
    });
    return macro;
}

} // namespace

MacroPtr mleftright()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &) {
        expander.macros().set(QStringLiteral("\\left"), mleftAsLeft());
        return TokenList{};
    });
}

MacroPtr mleftrightRestore()
{
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &) {
        expander.macros().set(QStringLiteral("\\left"), nullptr);
        return TokenList{};
    });
}

} // namespace ivra::latex::extensions
