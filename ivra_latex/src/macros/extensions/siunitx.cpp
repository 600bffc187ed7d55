/*
 * Implements the siunitx commands as function macros and gathers them in one table. A converter
 * command reads its arguments as text, applies its bracketed options to the settings in force, and
 * hands both to a function that returns LaTeX text, which goes back to the expander as a group. A
 * declaration command prints nothing and replaces the settings in force, so its position among the
 * other commands matters. "\qty" also has a physics meaning and looks ahead in the raw tokens to
 * choose one. The table is built on the first request and shared from then on.
 */
#include "ivra_latex/src/macros/extensions/siunitx.h"

#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"
#include "ivra_latex/src/macros/extensions/siunitx_quantities.h"
#include "ivra_latex/src/macros/extensions/siunitx_units.h"
#include "ivra_latex/src/macros/macro_table.h"

#include <QRegularExpression>

namespace ivra::latex::extensions {

namespace {

// A control word still being typed at the end of the input (or a lone
// backslash) goes.
void dropUnfinishedControlWord(QString &t)
{
    // Steps back over the trailing letters and cuts only if a backslash stands before them: "3\me"
    // becomes "3" and "12\" becomes "12", while "3km" stays whole.
    qsizetype k = t.size();
    while (k > 0 && isAsciiLetter(t.at(k - 1))) --k;
    if (k > 0 && t.at(k - 1) == u'\\') t.truncate(k - 1);
}

} // namespace

// The returned macro keeps its own copy of `convert` and runs it on each expansion. `end` grows
// with every argument read, so the output and the warning cover the whole command. `convert` may
// index its texts up to `count` - 1, because the list is padded with empty strings when input runs
// out.
MacroPtr siCommand(int count, SiConverter convert, bool preUnit)
{
    return std::make_shared<FunctionMacro>([count, convert = std::move(convert), preUnit](MacroExpander &expander,
                                                                                          const Token &command) {
        qsizetype end = command.span.end;
        const std::optional<MacroArgument> options = expander.readOptionalArgument();
        if (options) {
            end = std::max(end, options->end);
            // An options bracket without its end leaves nothing to convert, so the command yields
            // just an opening brace and the group stays open.
            if (options->unterminated) return out(command, end, {QStringLiteral("{")});
        }
        QStringList texts;
        std::optional<QString> preUnitText;
        bool ended = false;
        for (int i = 0; i < count && !ended; ++i) {
            // The pre-unit bracket is looked for after the first argument, as in
            // "\SI{3}[pre]{unit}". At any other position a bracket is left to readArgument().
            if (preUnit && i == 1) {
                if (const std::optional<MacroArgument> pre = expander.readOptionalArgument()) {
                    end = std::max(end, pre->end);
                    if (pre->unterminated) return out(command, end, {QStringLiteral("{")});
                    preUnitText = text(*pre);
                }
            }
            const MacroArgument argument = expander.readArgument();
            end = std::max(end, argument.end);
            QString t = text(argument);
            // Reading stops at the argument that the input cuts off. Its half-typed last control
            // word is dropped, so the converter never gets a fragment such as "\me".
            if (argument.unterminated) {
                ended = true;
                dropUnfinishedControlWord(t);
            }
            texts << t;
        }
        while (texts.size() < count) texts << QString();
        // The bracketed options go into a copy that lives for this one command. Nothing is stored
        // back in the expander, unlike in siDeclare().
        const SiOptions settings =
            siOptions(expander).apply(options ? std::optional<QString>(text(*options)) : std::nullopt);
        SiNotes notes;
        const QString result = convert(settings, texts, preUnitText, notes);
        // Only converters that pass `notes.unprocessed` on can cause this warning. In the table
        // below these are the ones for "\num", "\tablenum", "\SI" and "\qty".
        if (notes.unprocessed) {
            expander.report({QStringLiteral("siunitxNumberTooLong"),
                             QStringLiteral("A number of more than %1 digits is printed without processing")
                                 .arg(kSiMaxDigits),
                             SourceSpan{command.span.start, end}, Severity::warning});
        }
        // The closing brace is left out when the input ended inside an argument, so the result
        // stays as open as the typed text.
        return out(command, end,
                   {mathWhereMet(expander, u'{' + result + (ended ? QString() : QStringLiteral("}")), ended)});
    });
}

// The macro expands to no tokens and works by its effect on the expander's settings. `declare`
// receives exactly `count` trimmed texts, since a cut-off argument ends the command earlier.
MacroPtr siDeclare(int count, SiDeclaration declare, bool option)
{
    return std::make_shared<FunctionMacro>([count, declare = std::move(declare), option](MacroExpander &expander,
                                                                                         const Token &) {
        std::optional<QString> optionText;
        if (option) {
            if (const std::optional<MacroArgument> o = expander.readOptionalArgument()) {
                // A declaration that is still being typed changes nothing. The same holds for an
                // unterminated argument below.
                if (o->unterminated) return TokenList{};
                optionText = text(*o);
            }
        }
        QStringList texts;
        for (int i = 0; i < count; ++i) {
            const MacroArgument argument = expander.readArgument();
            if (argument.unterminated) return TokenList{};
            texts << text(argument).trimmed();
        }
        // The new settings are derived from those in force, so successive declarations add up
        // instead of starting again from the defaults.
        setSiOptions(expander, declare(siOptions(expander), texts, optionText));
        return TokenList{};
    });
}

namespace {

// The siunitx form of "\\qty".
const MacroPtr &siQuantity()
{
    static const MacroPtr macro =
        siCommand(2, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &notes) {
            return quantityToTex(a.at(0), a.at(1), s, &notes.unprocessed);
        });
    return macro;
}

// Option keys alone: hyphenated lower-case words, comma separated.
bool keysAlone(const QString &text)
{
    // At least one hyphen is required and each part needs two letters, so "round-pad,
    // drop-exponent" matches, but "x-y" and "ab" do not. That keeps short differences in brackets
    // from being taken for options.
    static const QRegularExpression keys(
        QStringLiteral("^\\s*[a-z]{2,}(-[a-z]{2,})+\\s*(,\\s*[a-z]{2,}(-[a-z]{2,})+\\s*)*$"));
    return keys.match(text).hasMatch();
}

// "\\qty": the siunitx quantity or physics' quantity brackets, by what
// follows the command.
MacroPtr quantityCommand()
{
    // The choice is made on raw, unexpanded tokens, and whatever is read for it beyond spaces is
    // pushed back. The chosen macro therefore reads its arguments from the start.
    return std::make_shared<FunctionMacro>([](MacroExpander &expander, const Token &command) {
        static const MacroPtr physicsQuantity = quantity();
        auto run = [&](const MacroPtr &macro) {
            // The cast is unchecked, so a macro passed to `run` has to be a FunctionMacro. Calling
            // its function directly keeps `command` as the token the output is attributed to.
            return static_cast<const FunctionMacro &>(*macro).function()(expander, command);
        };
        expander.skipRawSpaces();
        const Token next = expander.peekRaw();
        if (next.isChar(u'(') || next.isChar(u'|') ||
            (next.isControl() && (next.text == QStringLiteral("\\big") || next.text == QStringLiteral("\\Big") ||
                                  next.text == QStringLiteral("\\bigg") || next.text == QStringLiteral("\\Bigg")))) {
            return run(physicsQuantity);
        }
        // Without a bracket, an opening brace or anything else not listed above means siunitx. An
        // opening bracket is ambiguous: it may start options or a bracketed physics quantity.
        if (!next.isChar(u'[')) return run(siQuantity());
        TokenList read{expander.popRaw()};
        int braces = 0;
        int brackets = 0;
        // Finds the "]" that closes the first "[". Brackets inside braces are not counted, and
        // nested ones outside braces are paired off, so "[a[1]+b]" is read to its last bracket.
        for (;;) {
            const Token t = expander.popRaw();
            if (t.isEof()) {
                // The input ended inside the bracket. The tokens go back without the end marker,
                // and the siunitx command then deals with the unterminated options itself.
                expander.pushAll(std::move(read));
                return run(siQuantity());
            }
            read.append(t);
            if (t.isChar(u'{')) ++braces;
            else if (t.isChar(u'}')) --braces;
            else if (braces == 0 && t.isChar(u'[')) ++brackets;
            else if (braces == 0 && t.isChar(u']')) {
                if (brackets == 0) break;
                --brackets;
            }
        }
        expander.skipRawSpaces();
        const Token after = expander.peekRaw();
        // The slice leaves out the outer brackets. With a brace following, "[per-mode=symbol]",
        // "[]" and "[round-pad]" count as options, while "[a+b]" does not and goes to physics.
        const QString inside = text(read.mid(1, read.size() - 2));
        const bool si = after.isChar(u'{') &&
                        (inside.contains(u'=') || inside.trimmed().isEmpty() || keysAlone(inside));
        expander.pushAll(std::move(read));
        return run(si ? siQuantity() : physicsQuantity);
    });
}

PackageTable build()
{
    PackageTable table;
    auto map = std::make_shared<MacroMap>();
    // Keeps the name list and the map in step. The list preserves the order of the calls below.
    auto add = [&](const QString &name, MacroPtr macro) {
        table.names << name;
        map->insert(name, std::move(macro));
    };
    // The number of arguments given to siCommand() or siDeclare() has to cover the highest index
    // its function reads with at(), here 0.
    const SiConverter number = [](const SiOptions &s, const QStringList &a, const std::optional<QString> &,
                                  SiNotes &notes) { return numToTex(a.at(0), s, &notes.unprocessed); };
    add(QStringLiteral("\\num"), siCommand(1, number));
    add(QStringLiteral("\\tablenum"), siCommand(1, number));
    const SiConverter unit = [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
        return unitToTex(a.at(0), s);
    };
    add(QStringLiteral("\\si"), siCommand(1, unit));
    add(QStringLiteral("\\unit"), siCommand(1, unit));
    add(QStringLiteral("\\SI"),
        siCommand(
            2,
            [](const SiOptions &s, const QStringList &a, const std::optional<QString> &pre, SiNotes &notes) {
                const QString q = quantityToTex(a.at(0), a.at(1), s, &notes.unprocessed);
                // A blank pre-unit counts as none. Otherwise it is set as a unit under the same
                // settings and placed before the quantity.
                return pre && !pre->trimmed().isEmpty() ? unitToTex(*pre, s) + q : q;
            },
            true));
    add(QStringLiteral("\\qty"), quantityCommand());
    add(QStringLiteral("\\ang"),
        siCommand(1, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
            return angleToTex(a.at(0), s);
        }));
    add(QStringLiteral("\\duration"),
        siCommand(1, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
            return durationToTex(a.at(0), s);
        }));
    add(QStringLiteral("\\numrange"),
        siCommand(2, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
            return rangeToTex(a.at(0), a.at(1), s);
        }));
    const SiConverter unitRange = [](const SiOptions &s, const QStringList &a, const std::optional<QString> &,
                                     SiNotes &) { return rangeToTex(a.at(0), a.at(1), s, a.at(2)); };
    add(QStringLiteral("\\SIrange"), siCommand(3, unitRange));
    add(QStringLiteral("\\qtyrange"), siCommand(3, unitRange));
    add(QStringLiteral("\\numlist"),
        siCommand(1, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
            return listToTex(a.at(0), s);
        }));
    const SiConverter unitList = [](const SiOptions &s, const QStringList &a, const std::optional<QString> &,
                                    SiNotes &) { return listToTex(a.at(0), s, a.at(1)); };
    add(QStringLiteral("\\SIlist"), siCommand(2, unitList));
    add(QStringLiteral("\\qtylist"), siCommand(2, unitList));
    add(QStringLiteral("\\numproduct"),
        siCommand(1, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
            return productToTex(a.at(0), s);
        }));
    add(QStringLiteral("\\qtyproduct"),
        siCommand(2, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
            return productToTex(a.at(0), s, a.at(1));
        }));
    add(QStringLiteral("\\complexnum"),
        siCommand(1, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
            return complexToTex(a.at(0), s);
        }));
    add(QStringLiteral("\\complexqty"),
        siCommand(2, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &, SiNotes &) {
            return complexQuantityToTex(a.at(0), a.at(1), s);
        }));
    add(QStringLiteral("\\sisetup"),
        siDeclare(1, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &) {
            return s.apply(a.at(0));
        }));
    add(QStringLiteral("\\DeclareSIUnit"),
        siDeclare(
            2,
            [](const SiOptions &s, const QStringList &a, const std::optional<QString> &o) {
                return s.declareUnit(a.at(0), a.at(1), o);
            },
            true));
    // Uses the first two arguments. The commands are still registered with three, so the third is
    // consumed and does not end up in the output.
    const SiDeclaration prefix = [](const SiOptions &s, const QStringList &a, const std::optional<QString> &) {
        return s.declarePrefix(a.at(0), a.at(1));
    };
    add(QStringLiteral("\\DeclareSIPrefix"), siDeclare(3, prefix));
    add(QStringLiteral("\\DeclareSIQualifier"),
        siDeclare(2, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &) {
            return s.declareQualifier(a.at(0), a.at(1));
        }));
    add(QStringLiteral("\\DeclareSIPower"),
        siDeclare(3, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &) {
            return s.declarePower(a.at(0), a.at(1), a.at(2));
        }));
    add(QStringLiteral("\\DeclareBinaryPrefix"), siDeclare(3, prefix));
    add(QStringLiteral("\\DeclareSIPrePower"),
        siDeclare(2, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &) {
            // The prefix and suffix forms share declarePower() with "\DeclareSIPower" and leave
            // the name they do not define empty.
            return s.declarePower(a.at(0), QString(), a.at(1));
        }));
    add(QStringLiteral("\\DeclareSIPostPower"),
        siDeclare(2, [](const SiOptions &s, const QStringList &a, const std::optional<QString> &) {
            return s.declarePower(QString(), a.at(0), a.at(1));
        }));
    table.map = std::move(map);
    return table;
}

} // namespace

// The static local is initialised once, even if several threads make the first call. The map is
// replaced by its fixed version before anyone can see the table.
const PackageTable &siunitx()
{
    static const PackageTable table = [] {
        PackageTable built = build();
        built.map = MacroTable::fixedMacros(built.map);
        return built;
    }();
    return table;
}

} // namespace ivra::latex::extensions
