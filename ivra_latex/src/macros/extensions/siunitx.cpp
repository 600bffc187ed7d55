#include "ivra_latex/src/macros/extensions/siunitx.h"

#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"
#include "ivra_latex/src/macros/macro_table.h"

namespace ivra::latex::extensions {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A control word still being typed at the end of the input (or a lone
// backslash) goes.
void dropUnfinishedControlWord(QString &t)
{
    qsizetype k = t.size();
    while (k > 0 && isAsciiLetter(t.at(k - 1))) --k;
    if (k > 0 && t.at(k - 1) == u'\\') t.truncate(k - 1);
}

} // namespace

MacroPtr siCommand(int count, SiConverter convert, bool preUnit)
{
    return std::make_shared<FunctionMacro>([count, convert = std::move(convert), preUnit](MacroExpander &expander,
                                                                                          const Token &command) {
        qsizetype end = command.span.end;
        const std::optional<MacroArgument> options = expander.readOptionalArgument();
        if (options) {
            end = std::max(end, options->end);
            if (options->unterminated) return out(command, end, {QStringLiteral("{")});
        }
        QStringList texts;
        std::optional<QString> preUnitText;
        bool ended = false;
        for (int i = 0; i < count && !ended; ++i) {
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
            if (argument.unterminated) {
                ended = true;
                dropUnfinishedControlWord(t);
            }
            texts << t;
        }
        while (texts.size() < count) texts << QString();
        const SiOptions settings =
            siOptions(expander).apply(options ? std::optional<QString>(text(*options)) : std::nullopt);
        SiNotes notes;
        const QString result = convert(settings, texts, preUnitText, notes);
        if (notes.unprocessed) {
            expander.report({QStringLiteral("siunitxNumberTooLong"),
                             QStringLiteral("A number of more than %1 digits is printed without processing")
                                 .arg(kSiMaxDigits),
                             SourceSpan{command.span.start, end}, Severity::warning});
        }
        return out(command, end, {u'{' + result + (ended ? QString() : QStringLiteral("}"))});
    });
}

MacroPtr siDeclare(int count, SiDeclaration declare, bool option)
{
    return std::make_shared<FunctionMacro>([count, declare = std::move(declare), option](MacroExpander &expander,
                                                                                         const Token &) {
        std::optional<QString> optionText;
        if (option) {
            if (const std::optional<MacroArgument> o = expander.readOptionalArgument()) {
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
        setSiOptions(expander, declare(siOptions(expander), texts, optionText));
        return TokenList{};
    });
}

namespace {

PackageTable build()
{
    PackageTable table;
    auto map = std::make_shared<MacroMap>();
    auto add = [&](const QString &name, MacroPtr macro) {
        table.names << name;
        map->insert(name, std::move(macro));
    };
    const SiConverter number = [](const SiOptions &s, const QStringList &a, const std::optional<QString> &,
                                  SiNotes &notes) { return numToTex(a.at(0), s, &notes.unprocessed); };
    add(QStringLiteral("\\num"), siCommand(1, number));
    add(QStringLiteral("\\tablenum"), siCommand(1, number));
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
