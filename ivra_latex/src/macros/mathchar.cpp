/*
 * Turns the numeric codes of \mathchar, \delimiter, \mathaccent and \radical into tokens that
 * stand for the same thing by name. Their handlers in mathCharMacros read one integer with
 * readCode and give up quietly if there is none. Except for \radical, which drops its number and
 * becomes \sqrt, they cut bit fields out of the code and look those up in the font or accent
 * tables. A failed lookup ends in a warning from reportUnknown, and expansion goes on.
 */
#include "ivra_latex/src/macros/mathchar.h"

#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/mathchar_data.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/symbols/symbols.h"

namespace ivra::latex {

namespace {

bool isTexSpecial(const QString &g)
{
    static const QString specials = QStringLiteral("{}$&#^_~%\\");
    return g.size() == 1 && specials.contains(g.at(0));
}

bool isAsciiLetter(const QString &g)
{
    return g.size() == 1 && ((g.at(0) >= u'a' && g.at(0) <= u'z') || (g.at(0) >= u'A' && g.at(0) <= u'Z'));
}

// Takes the class from bits 12 to 14, so 0x2201 gives 2, the index of \mathbin in classCommand.
// The cast relies on AtomType numbering its values in the same order as that table.
AtomType classOf(qint64 code)
{
    const int c = int((code >> 12) & 7);
    return c == 7 ? AtomType::ord : AtomType(c);
}

const QString &classCommand(AtomType a)
{
    static const QString names[] = {
        QStringLiteral("\\mathord"),  QStringLiteral("\\mathop"),    QStringLiteral("\\mathbin"),
        QStringLiteral("\\mathrel"),  QStringLiteral("\\mathopen"),  QStringLiteral("\\mathclose"),
        QStringLiteral("\\mathpunct"), QStringLiteral("\\mathord"),
    };
    return names[int(a)];
}

void reportUnknown(MacroExpander &e, const Token &t, qint64 code)
{
    e.report({QStringLiteral("unsupportedMathChar"),
              t.text + QStringLiteral("\"") + QString::number(code, 16).toUpper() +
                  QStringLiteral(" is not a character this renderer knows"),
              t.span, Severity::warning});
}

std::optional<qint64> readCode(MacroExpander &e)
{
    return TexScanner(e).scanInt();
}

} // namespace

std::optional<QString> mathGlyph(int family, int position)
{
    using namespace mathchardata;
    // The tables have 128 entries, so this check must come before the indexing; the position byte
    // of a code can reach 255.
    if (position < 0 || position > 127)
        return std::nullopt;
    const char16_t *g = nullptr;
    switch (family) {
    case 0: g = kCmr[position]; break;
    case 1: g = kCmmi[position]; break;
    case 2: g = kCmsy[position]; break;
    case 3:
        for (int i = 0; i < kCmexCount; ++i) {
            if (kCmex[i].position == position)
                g = kCmex[i].glyph;
        }
        break;
    default: break;
    }
    if (!g || !*g)
        return std::nullopt;
    return QString::fromUtf16(g);
}

TokenList mathCharTokens(qint64 code, SourceSpan span)
{
    const int family = int((code >> 8) & 0xF);
    const int position = int(code & 0xFF);
    const std::optional<QString> glyph = mathGlyph(family, position);
    if (!glyph)
        return {};
    const QString &g = *glyph;
    // A glyph stored as a command name becomes one control word and skips the font and class
    // wrapping below, so the class in the code does not affect it.
    if (g.startsWith(u'\\') && g.size() > 1)
        return {Token::controlWord(g, span)};

    Token core = Token::character(g, span);
    if (isTexSpecial(g))
        core = core.asNoexpand();
    QString wrapper;
    if (family == 0 && isAsciiLetter(g))
        wrapper = QStringLiteral("\\mathrm");
    else if (family == 1 && position < 11)
        wrapper = QStringLiteral("\\mathit");
    else if (family == 2 && isAsciiLetter(g))
        wrapper = QStringLiteral("\\mathcal");

    TokenList list;
    if (wrapper.isEmpty()) {
        list = {core};
    } else {
        list = {Token::controlWord(wrapper, span), Token::character(QStringLiteral("{"), span), core,
                Token::character(QStringLiteral("}"), span)};
    }
    const AtomType requested = classOf(code);
    // No class command is needed if the character has the requested class by itself, or if ord is
    // asked for and a font group is there already. A family 0 letter x gives \mathrm{x} for class
    // 0 and \mathbin{\mathrm{x}} for class 2.
    if (atomForCharacter(g) == requested || (!wrapper.isEmpty() && requested == AtomType::ord))
        return list;
    TokenList wrapped{Token::controlWord(classCommand(requested), span), Token::character(QStringLiteral("{"), span)};
    wrapped += list;
    wrapped.append(Token::character(QStringLiteral("}"), span));
    return wrapped;
}

const MacroMap &mathCharMacros()
{
    static const MacroMap map = [] {
        MacroMap m;
        m.insert(QStringLiteral("\\mathchar"), std::make_shared<FunctionMacro>([](MacroExpander &e, const Token &t) {
            const std::optional<qint64> code = readCode(e);
            if (!code)
                return TokenList{};
            TokenList out = mathCharTokens(*code, t.span);
            if (out.isEmpty())
                reportUnknown(e, t, *code);
            return out;
        }));
        m.insert(QStringLiteral("\\delimiter"), std::make_shared<FunctionMacro>([](MacroExpander &e, const Token &t) {
            const std::optional<qint64> code = readCode(e);
            if (!code)
                return TokenList{};
            // Bits 12 to 23 describe the small variant; the large one in the low 12 bits is not
            // used. 0x4266308 gives 0x266, so family 2 and position 0x66, with the class 4 masked
            // off.
            const qint64 small = (*code >> 12) & 0xFFF;
            if (small != 0) {
                const std::optional<QString> g = mathGlyph(int(small >> 8), int(small & 0xFF));
                if (g && delimiterText(*g))
                    return TokenList{Token::character(*g, t.span).asNoexpand()};
                reportUnknown(e, t, *code);
            }
            // Reached without a warning when the small variant is zero, and after one when it is
            // unknown. The full stop is TeX's null delimiter.
            return TokenList{Token::character(QStringLiteral("."), t.span)};
        }));
        m.insert(QStringLiteral("\\mathaccent"), std::make_shared<FunctionMacro>([](MacroExpander &e, const Token &t) {
            const std::optional<qint64> code = readCode(e);
            if (!code)
                return TokenList{};
            // Drops the class and keeps family * 256 + position, the key of the accent table:
            // 0x705E gives 0x05E, which is 94.
            const int key = int(*code & 0xFFF);
            for (int i = 0; i < mathchardata::kMathAccentsCount; ++i) {
                if (mathchardata::kMathAccents[i].position == key)
                    return TokenList{Token::controlWord(QString::fromUtf16(mathchardata::kMathAccents[i].glyph), t.span)};
            }
            reportUnknown(e, t, *code);
            return TokenList{};
        }));
        m.insert(QStringLiteral("\\radical"), std::make_shared<FunctionMacro>([](MacroExpander &e, const Token &t) {
            if (!readCode(e))
                return TokenList{};
            return TokenList{Token::controlWord(QStringLiteral("\\sqrt"), t.span)};
        }));
        return m;
    }();
    return map;
}

} // namespace ivra::latex
