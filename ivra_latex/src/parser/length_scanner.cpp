/*
 * Reads signed numbers, lengths and glue from the macro expander, one token at a time. Both public
 * scans take the same path: scanNumber collects the sign and the digits, or takes a whole
 * register, and scanUnit turns the number into a length. scanGlue then reads the plus and minus
 * parts with the same two steps. A keyword that does not match goes back to the expander, so
 * another can be tried in its place. An error at the very end of the input is not reported but
 * kept in m_atEnd.
 */
#include "ivra_latex/src/parser/length_scanner.h"

#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"

#include <cmath>

namespace ivra::latex::detail {

namespace {

// Units are tried in this order and the first whose whole name matches wins, so a name that begins
// with another's would have to come before it.
const LengthUnit kUnitOrder[] = {LengthUnit::em, LengthUnit::ex, LengthUnit::mu, LengthUnit::pt, LengthUnit::mm,
                                 LengthUnit::cm, LengthUnit::inch, LengthUnit::bp, LengthUnit::pc, LengthUnit::dd,
                                 LengthUnit::cc, LengthUnit::nd, LengthUnit::nc, LengthUnit::sp, LengthUnit::px};

} // namespace

LengthScanner::LengthScanner(MacroExpander &expander, OnReport onReport, bool box)
    : m_expander(expander), m_onReport(std::move(onReport)), m_box(box)
{
}

// An error counts as unfinished input when nothing follows, or when the control token that follows
// reaches the end of the source and may still be growing, as in "2\jo". Then m_atEnd is set and
// nothing is reported.
void LengthScanner::reportOrHold(const QString &code, const QString &message, SourceSpan span)
{
    const Token next = m_expander.peekRaw();
    const qsizetype sourceEnd = m_expander.lexer().source().size();
    if (next.isEof() || (next.isControl() && next.span.end >= sourceEnd)) {
        m_atEnd = true;
        return;
    }
    // Without a callback the error goes into the expander's own diagnostics.
    if (m_onReport)
        m_onReport(code, message, span);
    else
        m_expander.report({code, message, span, Severity::error});
}

// Leading spaces are consumed even when the word does not match. Matched letters are put back in
// order: testing "plus" against "pt" takes the p, fails on the t and returns the p.
bool LengthScanner::keyword(const QString &word)
{
    m_expander.skipSpaces();
    TokenList taken;
    for (QChar c : word) {
        const Token t = m_expander.peek();
        if (t.kind != TokenKind::character || t.noexpand || t.text.size() != 1 ||
            t.text.at(0).toLower() != c.toLower()) {
            m_expander.pushAll(taken);
            return false;
        }
        taken.append(m_expander.pop());
    }
    return true;
}

// Decides from the name alone whether the token is a quantity, so a refusal leaves the input
// untouched.
std::optional<TexValue> LengthScanner::takeQuantity(bool integers)
{
    const Token t = m_expander.peek();
    if (t.kind != TokenKind::controlWord || t.noexpand)
        return std::nullopt;
    const QString &name = t.text;
    const bool numbered = name == u"\\count" || name == u"\\dimen" || name == u"\\skip" || name == u"\\muskip";
    const bool expression =
        name == u"\\numexpr" || name == u"\\dimexpr" || name == u"\\glueexpr" || name == u"\\muexpr";
    bool integer = name == u"\\count" || name == u"\\numexpr";
    if (!numbered && !expression) {
        // Other control words count when they are bound to a register. A token list register has
        // no numeric value and is refused.
        const std::optional<RegisterRef> ref = registerOf(m_expander.macros(), name);
        if (!ref || ref->kind == RegisterKind::toks)
            return std::nullopt;
        integer = ref->kind == RegisterKind::count || ref->kind == RegisterKind::chardef ||
                  ref->kind == RegisterKind::mathchardef;
    }
    // Where a unit is expected, a plain integer cannot serve as one.
    if (integer && !integers)
        return std::nullopt;
    latex::TexScanner scanner(m_expander, m_onReport);
    const std::optional<TexValue> value = scanner.internalQuantity();
    if (scanner.incomplete())
        m_atEnd = true;
    return value;
}

// Has three outcomes: an unsigned number with its sign in `sign`, a whole quantity in `reg` with
// the sign already applied, or nothing after a missing number. For "--3pt" it returns 3 with sign
// 1.
std::optional<double> LengthScanner::scanNumber(int &sign, std::optional<TexGlue> *reg)
{
    sign = 1;
    m_expander.skipSpaces();
    for (;;) {
        const Token t = m_expander.peek();
        if (t.isChar(u'+') && !t.noexpand) {
            m_expander.pop();
        } else if (t.isChar(u'-') && !t.noexpand) {
            m_expander.pop();
            sign = -sign;
        } else {
            break;
        }
        m_expander.skipSpaces();
    }
    if (reg) {
        if (std::optional<TexValue> value = takeQuantity(true)) {
            // An integer quantity is the amount, and a unit follows.
            if (const qint64 *n = std::get_if<qint64>(&*value))
                return double(*n);
            TexGlue g = asGlue(*value);
            // The sign covers the whole glue: minus a skip of 3pt plus 1pt gives -3pt plus -1pt.
            if (sign < 0) {
                g.natural = g.natural.scale(-1);
                g.stretch = -g.stretch;
                g.shrink = -g.shrink;
            }
            *reg = g;
            return std::nullopt;
        }
    }
    const Token first = m_expander.peek();
    QString digits;
    bool point = false;
    for (;;) {
        const Token t = m_expander.peek();
        if (t.kind != TokenKind::character || t.noexpand || t.text.size() != 1)
            break;
        const QChar c = t.text.at(0);
        if (c >= u'0' && c <= u'9') {
            digits += c;
        } else if ((c == u'.' || c == u',') && !point) {
            // A comma works as a decimal point, and a second separator ends the number: "1,5.2"
            // reads 1.5 and leaves ".2".
            point = true;
            digits += u'.';
        } else {
            break;
        }
        m_expander.pop();
    }
    if (digits.isEmpty() || digits == QLatin1String(".")) {
        reportOrHold(QStringLiteral("missingNumber"), QStringLiteral("Missing number, treated as zero"), first.span);
        return std::nullopt;
    }
    bool ok = false;
    const double v = digits.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// Tries fil units, box units, registers and unit names in turn. `filOrder` is written only for a
// fil unit and must not be null when `allowFil` is set.
std::optional<TexLength> LengthScanner::scanUnit(double value, bool allowFil, int *filOrder)
{
    if (allowFil && keyword(QStringLiteral("fil"))) {
        int order = 1;
        // Each further l raises the order, up to 3 for "filll". The amount travels in the pt
        // field, though it is no length in points.
        while (order < 3 && keyword(QStringLiteral("l")))
            ++order;
        *filOrder = order;
        TexLength l;
        l.pt = value;
        return l;
    }
    m_expander.skipSpaces();
    const Token next = m_expander.peek();
    // The number is a multiple of the box's size: "0.5\height" stores 0.5 in boxHeight.
    if (m_box && next.kind == TokenKind::controlWord) {
        TexLength l;
        bool box = true;
        if (next.text == QLatin1String("\\height"))
            l.boxHeight = value;
        else if (next.text == QLatin1String("\\depth"))
            l.boxDepth = value;
        else if (next.text == QLatin1String("\\width"))
            l.boxWidth = value;
        else if (next.text == QLatin1String("\\totalheight"))
            l.boxHeight = l.boxDepth = value;
        else
            box = false;
        if (box) {
            m_expander.pop();
            return l;
        }
    }
    // A factor before a register: "2\\jot".
    if (std::optional<TexValue> quantity = takeQuantity(false))
        return asGlue(*quantity).natural.scale(value);
    // The word is accepted and has no effect, so "2truept" equals "2pt".
    keyword(QStringLiteral("true"));
    for (LengthUnit unit : kUnitOrder) {
        if (keyword(lengthUnitName(unit))) {
            // One space after the unit belongs to the length, as in TeX.
            if (m_expander.peek().kind == TokenKind::space)
                m_expander.pop();
            return TexLength::of(unit, value);
        }
    }
    reportOrHold(QStringLiteral("illegalUnit"), QStringLiteral("Illegal unit of measure (pt inserted)"), next.span);
    return TexLength::of(LengthUnit::pt, value);
}

std::optional<TexLength> LengthScanner::scanDimen()
{
    int sign = 1;
    std::optional<TexGlue> reg;
    const std::optional<double> v = scanNumber(sign, &reg);
    // The sign is already in the register's value, so it must not be applied again.
    if (reg)
        return reg->natural;
    if (!v)
        return std::nullopt;
    return scanUnit(sign * *v, false, nullptr);
}

std::optional<TexGlue> LengthScanner::scanGlue()
{
    // LaTeX's \fill: no natural length, one unit of second-order stretch.
    m_expander.skipSpaces();
    const Token first = m_expander.peek();
    if (first.kind == TokenKind::controlWord && !first.noexpand && first.text == QLatin1String("\\fill")) {
        m_expander.pop();
        TexGlue fill;
        fill.stretch = 1;
        fill.stretchOrder = 2;
        return fill;
    }
    int sign = 1;
    std::optional<TexGlue> reg;
    const std::optional<double> v = scanNumber(sign, &reg);
    // A skip register gives its whole glue.
    if (reg)
        return reg;
    if (!v)
        return std::nullopt;
    const std::optional<TexLength> natural = scanUnit(sign * *v, false, nullptr);
    if (!natural)
        return std::nullopt;
    TexGlue glue;
    glue.natural = *natural;
    // Reads the amount after "plus" or "minus". When no number follows, the part keeps its
    // default.
    auto part = [&](double &amount, int &order) {
        int sign = 1;
        std::optional<TexGlue> reg;
        const std::optional<double> v = scanNumber(sign, &reg);
        if (reg) {
            amount = reg->natural.toDimension().value;
            order = 0;
            return;
        }
        if (!v)
            return;
        int fil = 0;
        std::optional<TexLength> l = scanUnit(sign * *v, true, &fil);
        if (!l)
            return;
        order = fil;
        // "plus 2fill" gives amount 2 and order 2, while "plus 3pt" gives amount 3 and order 0.
        amount = fil > 0 ? l->pt : l->toDimension().value;
    };
    // The order is fixed: a "plus" that comes after the "minus" part stays in the input.
    if (keyword(QStringLiteral("plus")))
        part(glue.stretch, glue.stretchOrder);
    if (keyword(QStringLiteral("minus")))
        part(glue.shrink, glue.shrinkOrder);
    return glue;
}

} // namespace ivra::latex::detail
