#include "ivra_latex/src/parser/text.h"

#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/src/source/nfc.h"

#include <QHash>

namespace ivra::latex {

namespace {

// Both values are Unicode noncharacters, set aside for internal use, so they do not collide with
// any assigned character.
constexpr char16_t kProtectedApostrophe = 0xFDD0;
constexpr char16_t kProtectedGrave = 0xFDD1;

const QHash<QString, MathStyle> &styleSwitches()
{
    static const QHash<QString, MathStyle> m = {
        {QStringLiteral("\\displaystyle"), MathStyle::display},
        {QStringLiteral("\\textstyle"), MathStyle::text},
        {QStringLiteral("\\scriptstyle"), MathStyle::script},
        {QStringLiteral("\\scriptscriptstyle"), MathStyle::scriptScript},
    };
    return m;
}

// Kept as a list besides the hash because switchNames needs a fixed order, and QHash iteration has
// none. The number is handed on unchanged to SizeNode.
const QList<std::pair<QString, int>> &sizeSwitchList()
{
    static const QList<std::pair<QString, int>> l = {
        {QStringLiteral("\\tiny"), 1},   {QStringLiteral("\\sixptsize"), 2}, {QStringLiteral("\\scriptsize"), 3},
        {QStringLiteral("\\footnotesize"), 4}, {QStringLiteral("\\small"), 5}, {QStringLiteral("\\normalsize"), 6},
        {QStringLiteral("\\large"), 7},  {QStringLiteral("\\Large"), 8},     {QStringLiteral("\\LARGE"), 9},
        {QStringLiteral("\\huge"), 10},  {QStringLiteral("\\Huge"), 11},
    };
    return l;
}

// The entry used in math mode, and in text mode too for names that oldTextFonts does not hold: \bf
// gives mathbf here, while \bfseries gives textbf in either mode.
const QList<std::pair<QString, QString>> &fontSwitchList()
{
    static const QList<std::pair<QString, QString>> l = {
        {QStringLiteral("\\rm"), QStringLiteral("mathrm")},
        {QStringLiteral("\\sf"), QStringLiteral("mathsf")},
        {QStringLiteral("\\tt"), QStringLiteral("mathtt")},
        {QStringLiteral("\\bf"), QStringLiteral("mathbf")},
        {QStringLiteral("\\it"), QStringLiteral("mathit")},
        {QStringLiteral("\\cal"), QStringLiteral("mathcal")},
        {QStringLiteral("\\scr"), QStringLiteral("mathscr")},
        {QStringLiteral("\\bbFont"), QStringLiteral("mathbb")},
        {QStringLiteral("\\sl"), QStringLiteral("textsl")},
        {QStringLiteral("\\sc"), QStringLiteral("textsc")},
        {QStringLiteral("\\mit"), QStringLiteral("mathit")},
        {QStringLiteral("\\boldmath"), QStringLiteral("boldsymbol")},
        {QStringLiteral("\\unboldmath"), QStringLiteral("mathnormal")},
        {QStringLiteral("\\rmfamily"), QStringLiteral("textrm")},
        {QStringLiteral("\\sffamily"), QStringLiteral("textsf")},
        {QStringLiteral("\\ttfamily"), QStringLiteral("texttt")},
        {QStringLiteral("\\bfseries"), QStringLiteral("textbf")},
        {QStringLiteral("\\mdseries"), QStringLiteral("textmd")},
        {QStringLiteral("\\itshape"), QStringLiteral("textit")},
        {QStringLiteral("\\slshape"), QStringLiteral("textsl")},
        {QStringLiteral("\\upshape"), QStringLiteral("textup")},
        {QStringLiteral("\\scshape"), QStringLiteral("textsc")},
        {QStringLiteral("\\normalfont"), QStringLiteral("textnormal")},
        {QStringLiteral("\\em"), QStringLiteral("emph")},
    };
    return l;
}

// If a name is listed twice the later entry wins, since QHash::insert replaces the value.
template <typename V>
QHash<QString, V> toHash(const QList<std::pair<QString, V>> &list)
{
    QHash<QString, V> h;
    for (const auto &[k, v] : list)
        h.insert(k, v);
    return h;
}

const QHash<QString, int> &sizeSwitches()
{
    static const QHash<QString, int> h = toHash(sizeSwitchList());
    return h;
}

const QHash<QString, QString> &fontSwitches()
{
    static const QHash<QString, QString> h = toHash(fontSwitchList());
    return h;
}

// The seven old-style switches take text fonts in text mode.
const QHash<QString, QString> &oldTextFonts()
{
    // This table is consulted first in text mode and hides the entries of the same name in
    // fontSwitchList. Names missing here, such as \cal, fall through to that list even in text.
    static const QHash<QString, QString> h = {
        {QStringLiteral("\\rm"), QStringLiteral("textrm")}, {QStringLiteral("\\sf"), QStringLiteral("textsf")},
        {QStringLiteral("\\tt"), QStringLiteral("texttt")}, {QStringLiteral("\\bf"), QStringLiteral("textbf")},
        {QStringLiteral("\\it"), QStringLiteral("textit")}, {QStringLiteral("\\sl"), QStringLiteral("textsl")},
        {QStringLiteral("\\sc"), QStringLiteral("textsc")},
    };
    return h;
}

} // namespace

void TextBuffer::add(const QString &text, SourceSpan span)
{
    // The text may be empty. The span is still recorded, so the buffer then counts as filled and
    // take() gives a node with empty text.
    m_text += text;
    m_span = m_span ? m_span->cover(span) : span;
}

NodePtr TextBuffer::take()
{
    if (!m_span)
        return nullptr;
    // The node must be built before the two members are reset, as it takes its text and span from
    // them.
    NodePtr node = std::make_shared<TextNode>(*m_span, m_text);
    m_text.clear();
    m_span.reset();
    return node;
}

// On true the token has been popped and its text and span are in the buffer. On false nothing was
// popped or added, so the caller has to deal with the token itself, or it would meet the same one
// again.
bool textModeStep(LatexParser &parser, const Token &token, TextBuffer &buffer)
{
    switch (token.kind) {
    case TokenKind::space:
        parser._pop();
        buffer.add(QStringLiteral(" "), token.span);
        return true;
    case TokenKind::verb:
    case TokenKind::eof:
        return false;
    case TokenKind::character: {
        // Only single characters that may still act as syntax are tested. One marked noexpand goes
        // into the buffer as ordinary text, even if it is a brace or a dollar sign.
        if (token.text.size() == 1 && !token.noexpand) {
            const char16_t c = token.text.at(0).unicode();
            if (c == u'{' || c == u'}' || c == u'&' || c == u'$' || c == u'#')
                return false;
            // Scripts have no meaning here, so the character is reported and then kept as literal
            // text: a_b stays "a_b".
            if (c == u'^' || c == u'_') {
                parser._pop();
                parser._nonstrict(QStringLiteral("scriptInText"),
                                  token.text + QStringLiteral(" is only meaningful in math mode"), token.span);
                buffer.add(token.text, token.span);
                return true;
            }
        }
        parser._pop();
        buffer.add(token.text, token.span);
        return true;
    }
    case TokenKind::controlWord:
    case TokenKind::controlSymbol:
        break;
    }
    const QString &name = token.text;
    // Protection has to happen before the text enters the buffer. Once there, a quote from a
    // symbol looks the same as a typed one, and applyLigatures would curl it.
    if (auto it = textSymbols().constFind(name); it != textSymbols().constEnd()) {
        parser._pop();
        buffer.add(protectText(*it), token.span);
        return true;
    }
    if (name == QLatin1String("\\th")) {
        parser._pop();
        buffer.add(QStringLiteral("\u00FE"), token.span);
        return true;
    }
    // The name with U+00A0 needs a QStringLiteral: in a UTF-8 narrow literal that character is two
    // bytes, which QLatin1String would read as two characters and not match.
    if (name == QLatin1String("\\ ") || name == QLatin1String("\\space") || name == QStringLiteral("\\\u00A0")) {
        parser._pop();
        buffer.add(QStringLiteral(" "), token.span);
        return true;
    }
    if (name == QLatin1String("\\nobreakspace")) {
        parser._pop();
        buffer.add(QStringLiteral("\u00A0"), token.span);
        return true;
    }
    // These show nothing, but adding an empty string lets the node's span cover the command.
    if (name == QLatin1String("\\/") || name == QLatin1String("\\@") || name == QLatin1String("\\relax") ||
        name == QLatin1String("\\-")) {
        parser._pop();
        buffer.add(QString(), token.span);
        return true;
    }
    if (name == QLatin1String("\\par")) {
        // Inside a vbox a paragraph break is left to the caller. Elsewhere it shrinks to a space.
        if (parser.vboxDepth > 0)
            return false;
        parser._pop();
        buffer.add(QStringLiteral(" "), token.span);
        return true;
    }
    return false;
}

QString applyLigatures(const QString &text)
{
    if (text.size() < 1)
        return text;
    // Longer patterns go before their own parts. With "--" first, "---" would become an en dash
    // and a hyphen instead of one em dash; with "`" first, neither "``" nor "?`" would be found
    // again. Four hyphens give an em dash and a hyphen.
    QString t = text;
    t.replace(QStringLiteral("?`"), QStringLiteral("\u00BF"));
    t.replace(QStringLiteral("!`"), QStringLiteral("\u00A1"));
    t.replace(QStringLiteral("---"), QStringLiteral("\u2014"));
    t.replace(QStringLiteral("--"), QStringLiteral("\u2013"));
    t.replace(QStringLiteral("``"), QStringLiteral("\u201C"));
    t.replace(QStringLiteral("''"), QStringLiteral("\u201D"));
    t.replace(QStringLiteral("`"), QStringLiteral("\u2018"));
    t.replace(QStringLiteral("'"), QStringLiteral("\u2019"));
    return t;
}

QString protectText(const QString &text)
{
    // Each quote is swapped for exactly one code unit, so the length stays the same and
    // unprotectText can reverse it.
    QString t = text;
    t.replace(QChar(u'\''), QChar(kProtectedApostrophe));
    t.replace(QChar(u'`'), QChar(kProtectedGrave));
    return t;
}

QString unprotectText(const QString &text)
{
    QString t = text;
    t.replace(QChar(kProtectedApostrophe), QChar(u'\''));
    t.replace(QChar(kProtectedGrave), QChar(u'`'));
    return t;
}

NodeList mergeText(const LatexParser &parser, const NodeList &nodes)
{
    // A list without text nodes is returned as it is, with no rebuilding.
    bool any = false;
    for (const NodePtr &n : nodes) {
        if (n->nodeClass == NodeClass::text) {
            any = true;
            break;
        }
    }
    if (!any)
        return nodes;
    // Joining comes before the ligatures so that they can form across node borders: two
    // neighbouring nodes "-" and "-" become one en dash. Run this once per list when ligatures are
    // on, because afterwards the quotes from symbols are plain again and a second pass would curl
    // them.
    NodeList merged;
    merged.reserve(nodes.size());
    for (const NodePtr &n : nodes) {
        const auto *t = nodeAs<TextNode>(n);
        const auto *last = merged.isEmpty() ? nullptr : nodeAs<TextNode>(merged.back());
        if (t && last) {
            // The new node is complete before the assignment releases the old one, so reading
            // through last is still valid here.
            merged.back() = std::make_shared<TextNode>(last->span.cover(t->span), last->text + t->text);
        } else {
            merged.append(n);
        }
    }
    for (NodePtr &n : merged) {
        if (const auto *t = nodeAs<TextNode>(n)) {
            const QString text = parser.ligatures ? applyLigatures(t->text) : t->text;
            n = std::make_shared<TextNode>(t->span, unprotectText(text));
        }
    }
    return merged;
}

bool isStyleSwitch(const QString &name) { return styleSwitches().contains(name); }
bool isSizeSwitch(const QString &name) { return sizeSwitches().contains(name); }
bool isFontSwitch(const QString &name) { return fontSwitches().contains(name); }

bool isSwitch(const QString &name)
{
    // \color is in none of the three tables, so it needs its own test, and switchNames does not
    // contain it.
    return isStyleSwitch(name) || isSizeSwitch(name) || isFontSwitch(name) || name == QLatin1String("\\color");
}

const QStringList &switchNames()
{
    static const QStringList names = [] {
        // The style names are spelled out again because styleSwitches is only a hash without
        // order. A new style switch has to be added in both places, while sizes and fonts follow
        // from their lists.
        QStringList l = {QStringLiteral("\\displaystyle"), QStringLiteral("\\textstyle"),
                         QStringLiteral("\\scriptstyle"), QStringLiteral("\\scriptscriptstyle")};
        for (const auto &[name, size] : sizeSwitchList())
            l << name;
        for (const auto &[name, font] : fontSwitchList())
            l << name;
        return l;
    }();
    return names;
}

SwitchWrapper beginSwitch(LatexParser &parser, const Token &switchToken)
{
    // The name must satisfy isSwitch, since whatever matches no table is treated as \color at the
    // end. The returned functions run later and capture by value, so they depend neither on the
    // token nor on the parser's mode at that time.
    const QString &name = switchToken.text;
    const SourceSpan start = switchToken.span;
    auto through = [start](const RowPtr &rest) { return start.cover(rest->span); };

    if (auto it = styleSwitches().constFind(name); it != styleSwitches().constEnd()) {
        const MathStyle style = *it;
        return [=](const RowPtr &rest) -> NodePtr { return std::make_shared<StyleNode>(through(rest), style, rest); };
    }
    if (auto it = sizeSwitches().constFind(name); it != sizeSwitches().constEnd()) {
        const int size = *it;
        return [=](const RowPtr &rest) -> NodePtr { return std::make_shared<SizeNode>(through(rest), size, rest); };
    }
    // This must precede the general font lookup, which knows the same names with their math fonts.
    if (parser.mode == Mode::text) {
        if (auto it = oldTextFonts().constFind(name); it != oldTextFonts().constEnd()) {
            const QString font = *it;
            const bool roman = name == QLatin1String("\\rm");
            return [=](const RowPtr &rest) -> NodePtr {
                const SourceSpan span = through(rest);
                // The outer textnormal drops the surrounding font, so an old switch replaces it
                // instead of adding to it. \bf gives textnormal around textbf around the rest; \rm
                // needs no inner font and gives textnormal around the rest alone.
                NodePtr inner = roman ? NodePtr(rest) : std::make_shared<FontNode>(span, font, rest);
                return std::make_shared<FontNode>(span, QStringLiteral("textnormal"), inner);
            };
        }
    }
    if (auto it = fontSwitches().constFind(name); it != fontSwitches().constEnd()) {
        // The report does not stop the switch: the rest is still wrapped in boldsymbol.
        if (name == QLatin1String("\\boldmath") && parser.mode == Mode::math) {
            parser._nonstrict(QStringLiteral("boldmathInMath"),
                              name + QStringLiteral(" is for text (it changes the math that follows)"),
                              switchToken.span);
        }
        const QString font = *it;
        return [=](const RowPtr &rest) -> NodePtr { return std::make_shared<FontNode>(through(rest), font, rest); };
    }
    // \color
    const std::optional<LatexColor> color = parser._colorArg(switchToken);
    // Without a usable colour the rest is returned unwrapped, so its span does not reach back to
    // the switch.
    if (!color)
        return [](const RowPtr &rest) -> NodePtr { return rest; };
    const LatexColor c = *color;
    return [=](const RowPtr &rest) -> NodePtr { return std::make_shared<ColorNode>(through(rest), c, rest); };
}

NodePtr composeTextAccent(const Token &command, const NodePtr &argument)
{
    // Built once on first use. Several commands share a mark, so the lookup goes from command to
    // mark and cannot be reversed.
    static const QHash<QString, char16_t> marks = [] {
        QHash<QString, char16_t> m;
        const std::pair<const char *, char16_t> rows[] = {
            {"\\'", 0x0301}, {"\\capitalacute", 0x0301}, {"\\`", 0x0300}, {"\\capitalgrave", 0x0300},
            {"\\^", 0x0302}, {"\\capitalcircumflex", 0x0302}, {"\\~", 0x0303}, {"\\capitaltilde", 0x0303},
            {"\\=", 0x0304}, {"\\capitalmacron", 0x0304}, {"\\u", 0x0306}, {"\\capitalbreve", 0x0306},
            {"\\.", 0x0307}, {"\\capitaldotaccent", 0x0307}, {"\\\"", 0x0308}, {"\\capitaldieresis", 0x0308},
            {"\\r", 0x030A}, {"\\capitalring", 0x030A}, {"\\H", 0x030B}, {"\\capitalhungarumlaut", 0x030B},
            {"\\v", 0x030C}, {"\\capitalcaron", 0x030C}, {"\\c", 0x0327}, {"\\capitalcedilla", 0x0327},
            {"\\k", 0x0328}, {"\\capitalogonek", 0x0328}, {"\\d", 0x0323}, {"\\t", 0x0361},
            {"\\newtie", 0x0361}, {"\\capitaltie", 0x0361}, {"\\capitalnewtie", 0x0361}, {"\\b", 0x0331},
        };
        for (const auto &[name, mark] : rows)
            m.insert(QLatin1String(name), mark);
        return m;
    }();
    auto it = marks.constFind(command.text);
    if (it == marks.constEnd())
        return nullptr;
    QString text;
    if (const auto *t = nodeAs<TextNode>(argument)) {
        text = t->text;
    } else if (const auto *row = nodeAs<RowNode>(argument)) {
        // A group is accepted if it is empty or holds exactly one text node. Other content gives
        // null, as the mark can only be put into plain text.
        if (row->nodes.size() == 1 && row->nodes.front()->nodeClass == NodeClass::text)
            text = nodeAs<TextNode>(row->nodes.front())->text;
        else if (!row->nodes.isEmpty())
            return nullptr;
    } else {
        return nullptr;
    }
    const SourceSpan span = command.span.cover(argument->span);
    if (text.isEmpty()) {
        // With nothing to carry the mark, as in \'{}, the accent's own form from accents() is
        // shown, or the bare combining mark if that table lacks the command.
        const auto accent = accents().constFind(command.text);
        return std::make_shared<TextNode>(span, accent == accents().constEnd() ? QString(QChar(*it)) : accent->accent);
    }
    // The mark belongs to the first grapheme unit only, and a combining mark follows its base. For
    // \'{eau}, "e" and U+0301 compose to U+00E9 and "au" is appended untouched. For \t{oo} the tie
    // lands between the two letters. Where no composed character exists, base and mark stay
    // separate.
    const qsizetype first = Lexer::graphemeUnitEnd(text, 0);
    const QString composed = toNfc(text.left(first) + QChar(*it)).text + text.mid(first);
    return std::make_shared<TextNode>(span, composed);
}

NodePtr mathIsland(LatexParser &parser, const Token &opening)
{
    const bool dollar = opening.isChar(u'$');
    // An opening other than "$" is taken to be "\(".
    const QString closing = dollar ? QStringLiteral("$") : QStringLiteral("\\)");
    return parser._nestedOrNull(opening, [&]() -> NodePtr {
        Stops stops;
        stops.untilClose = closing;
        const RowResult r = parser._parseRowIn(Mode::math, stops);
        // When the input ends first, the missing closer is reported and the nodes parsed so far
        // are kept, in a row that reaches to the end of the source.
        if (r.stop.isEof()) {
            parser._incomplete(closing, r.stop.span);
            return std::make_shared<RowNode>(SourceSpan(opening.span.start, parser.sourceLength()), r.row->nodes,
                                             false, true);
        }
        // The row stops in front of the closer, which is popped here so that it is consumed and
        // the span includes it.
        const Token close = parser._pop();
        return std::make_shared<RowNode>(SourceSpan(opening.span.start, close.span.end), r.row->nodes, false, false);
    });
}

} // namespace ivra::latex
