/*
 * Reads TeX quantities from the expander's input and returns them as typed values: integers,
 * dimensions, glue, token lists and arithmetic expressions. A read takes the signs first, then
 * either gets a ready value from internalQuantity or collects digits and a unit; since registers
 * and expressions contain quantities themselves, these functions call one another recursively. The
 * nesting depth is kept in the expander's primitives, so scanners that share an expander also
 * share the limit. Errors pass through reportOrHold, which marks the scan incomplete when the
 * input breaks off. To scan a separate list, beginTokens puts it in front of the input with an end
 * marker, and finishTokens must then clear what is left.
 */
#include "ivra_latex/src/macros/tex.h"

#include "ivra_latex/src/macros/tex_text.h"

#include <array>

namespace ivra::latex {

namespace {

const QString kMissingNumber = QStringLiteral("Missing number, treated as zero");

// Gives -1 for what can't continue a number. Hexadecimal letters must be upper case, and
// characters marked noexpand don't count, so a digit made by \char can't extend a number.
int digitValue(const Token &t, int radix)
{
    if (t.kind != TokenKind::character || t.noexpand || t.text.size() != 1)
        return -1;
    const char16_t c = t.text.at(0).unicode();
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c - u'0';
    else if (radix == 16 && c >= u'A' && c <= u'F')
        v = c - u'A' + 10;
    return v >= 0 && v < radix ? v : -1;
}

bool isPlainChar(const Token &t)
{
    return t.kind == TokenKind::character && !t.noexpand && t.text.size() == 1;
}

// These are the prefixes scanInt understands: ' for octal, " for hexadecimal and ` for a character
// code. Callers that read decimals use this test to hand such numbers to scanInt.
bool isQuote(const Token &t)
{
    return t.isChar(u'\'') || t.isChar(u'"') || t.isChar(u'`');
}

// The integer product is formed in double, so it can't overflow qint64 before it is converted
// back. A value that is neither number, length nor glue is returned unchanged.
TexValue multiplyValue(const TexValue &v, qint64 n)
{
    if (const auto *i = std::get_if<qint64>(&v))
        return roundToInt64(double(*i) * double(n));
    if (const auto *l = std::get_if<TexLength>(&v))
        return l->scale(double(n));
    if (const auto *g = std::get_if<TexGlue>(&v))
        return g->scale(double(n));
    return v;
}

// The divisor must not be zero; term checks this before the call. Integers are divided as doubles,
// so the fraction is still there when the result is converted.
TexValue divideValue(const TexValue &v, qint64 n)
{
    if (const auto *i = std::get_if<qint64>(&v))
        return roundToInt64(double(*i) / double(n));
    if (const auto *l = std::get_if<TexLength>(&v))
        return l->scale(1.0 / double(n));
    if (const auto *g = std::get_if<TexGlue>(&v))
        return g->scale(1.0 / double(n));
    return v;
}

struct UnitKeyword {
    const char *word;
    LengthUnit unit;
};

// The words all differ and have two letters, so none hides another and their order doesn't affect
// the match. The unit mu is absent because unit() treats it separately.
constexpr std::array<UnitKeyword, 14> kUnitKeywords = {{
    {"pt", LengthUnit::pt}, {"pc", LengthUnit::pc}, {"in", LengthUnit::inch}, {"bp", LengthUnit::bp},
    {"cm", LengthUnit::cm}, {"mm", LengthUnit::mm}, {"dd", LengthUnit::dd},   {"cc", LengthUnit::cc},
    {"nd", LengthUnit::nd}, {"nc", LengthUnit::nc}, {"sp", LengthUnit::sp},   {"em", LengthUnit::em},
    {"ex", LengthUnit::ex}, {"px", LengthUnit::px},
}};

} // namespace

// The result takes the richer type of the two: two integers stay an integer, glue on either side
// makes glue, and the rest becomes a length. A sign of -1 subtracts b. Integer results stop at the
// limits of the type instead of wrapping round.
TexValue addValues(const TexValue &a, const TexValue &b, int sign)
{
    const auto *ia = std::get_if<qint64>(&a);
    const auto *ib = std::get_if<qint64>(&b);
    if (ia && ib)
        return saturatingAdd(*ia, saturatingMul(*ib, sign));
    if (std::holds_alternative<TexGlue>(a) || std::holds_alternative<TexGlue>(b))
        return asGlue(a) + asGlue(b).scale(sign);
    return asLength(a) + asLength(b).scale(sign);
}

// A callback, if given, receives the errors instead of the expander. The last flag lets \width,
// \height, \depth and \totalheight be read as quantities.
TexScanner::TexScanner(MacroExpander &expander, OnReport onReport, bool allowBoxDimensions)
    : m_expander(expander), m_onReport(std::move(onReport)), m_allowBoxDimensions(allowBoxDimensions)
{
}

// The noexpand mark is part of the marker: finishTokens checks for it, so the same name without
// the mark doesn't end the list.
Token TexScanner::scanEnd(SourceSpan span)
{
    return Token::controlWord(QStringLiteral("\\@endscan"), span).asNoexpand();
}

void TexScanner::reportOrHold(const QString &code, const QString &message, SourceSpan span)
{
    const Token next = m_expander.peekRaw();
    // When the input stops here, inside a unit keyword or in a command name at the end of the
    // source, the quantity may still be in the middle of being typed. It is marked incomplete and
    // no error is shown.
    if (m_endedInKeyword || next.isEof() || reachesSourceEnd(m_expander, next)) {
        m_incomplete = true;
        return;
    }
    if (m_onReport)
        m_onReport(code, message, span);
    else
        m_expander.report({code, message, span, Severity::error});
}

void TexScanner::missingNumber(SourceSpan span)
{
    // A scanner deals with a missing number once. The flag is set before the report, so later ones
    // stay silent even if the first was held back.
    if (m_reportedMissing)
        return;
    m_reportedMissing = true;
    reportOrHold(QStringLiteral("missingNumber"), kMissingNumber, span);
}

// Returns true after counting one more level, which the caller must give back through
// NestingGuard. At the limit it returns false and counts nothing; the error is raised for the
// first such case and the shared flag silences the rest.
bool TexScanner::enterNesting(SourceSpan span)
{
    int &depth = m_expander.primitives().scanNesting;
    if (depth >= kMaxNesting) {
        if (!m_expander.primitives().nestingReported) {
            m_expander.primitives().nestingReported = true;
            reportOrHold(QStringLiteral("nestingTooDeep"), QStringLiteral("Quantities nested too deeply"), span);
        }
        return false;
    }
    ++depth;
    return true;
}

namespace {

// Leaves one nesting level on every way out, exceptions included.
struct NestingGuard {
    int &depth;
    // False if enterNesting refused the level: it wasn't counted then, and decrementing would
    // unbalance the shared depth.
    bool entered;
    ~NestingGuard()
    {
        if (entered)
            --depth;
    }
};

} // namespace

// Takes a run of signs with spaces between them and multiplies them together, so "- - +" gives 1
// and "-" gives -1. Without a sign the result is 1 and just the spaces are gone.
int TexScanner::scanSign()
{
    int sign = 1;
    skipSpaces();
    for (;;) {
        const Token &t = m_expander.peekRef();
        if (t.isChar(u'+')) {
            m_expander.pop();
        } else if (t.isChar(u'-')) {
            m_expander.pop();
            sign = -sign;
        } else {
            return sign;
        }
        skipSpaces();
    }
}

void TexScanner::optionalSpace()
{
    // At most one space belongs to the number or unit before it; a second one stays in the input.
    if (m_expander.peekRef().kind == TokenKind::space)
        m_expander.pop();
}

// Matches a word letter by letter, ignoring the case of the input; the word itself must be in
// lower case. On a mismatch the letters go back, so callers can try one keyword after another:
// "plus" tested against "pt" loses its p and regains it. Leading spaces remain consumed.
bool TexScanner::keyword(const QString &word)
{
    skipSpaces();
    TokenList taken;
    for (const QChar letter : word) {
        const Token t = m_expander.peek();
        // The input ended inside a word, as in "3p", so a later complaint about the unit is held
        // back.
        if (t.isEof() && !taken.isEmpty())
            m_endedInKeyword = true;
        if (!isPlainChar(t) || t.text.at(0).toLower() != letter) {
            m_expander.pushAll(std::move(taken));
            return false;
        }
        taken.append(m_expander.pop());
    }
    return true;
}

// Reads digits with at most one point or comma, both of which mean the decimal separator. In
// "1.2.3" the second point stops the reading, which gives 1.2 and leaves ".3" in the input.
std::optional<double> TexScanner::decimal()
{
    QString text;
    bool separator = false;
    for (;;) {
        const Token &t = m_expander.peekRef();
        if (!isPlainChar(t))
            break;
        const QChar c = t.text.at(0);
        if (c >= u'0' && c <= u'9') {
            text += c;
        } else if ((c == u'.' || c == u',') && !separator) {
            separator = true;
            text += u'.';
        } else {
            break;
        }
        m_expander.pop();
    }
    // No digit and no separator means that there is no number at all, whereas a lone separator
    // counts as zero.
    if (text.isEmpty())
        return std::nullopt;
    if (text == u".")
        return 0.0;
    if (text.endsWith(u'.'))
        text += u'0';
    return text.toDouble();
}

// ------------------------------------------------------------------ integers

std::optional<qint64> TexScanner::scanInt()
{
    const int sign = scanSign();
    const Token first = m_expander.peek();
    // A command or a marked character can't start a literal number, so it must denote a quantity.
    // A length or glue found here is converted to an integer.
    if (first.kind != TokenKind::character || first.noexpand) {
        if (std::optional<TexValue> v = internalQuantity())
            return saturatingMul(sign, asInt(*v));
        missingNumber(first.span);
        return std::nullopt;
    }
    if (first.isChar(u'`')) {
        m_expander.pop();
        // The character after the backquote is taken raw, because its code is wanted even if it is
        // a macro.
        const Token c = m_expander.popRaw();
        if (c.isEof())
            return std::nullopt;
        QString text = c.text;
        // Dropping the backslash makes `\a and `a both give 97. If nothing is left, the token was
        // a bare backslash, whose own code is 92.
        if (c.isControl())
            text = text.mid(1);
        optionalSpace();
        if (text.isEmpty())
            return sign * qint64(92);
        return sign * qint64(text.toUcs4().value(0));
    }
    int radix = 10;
    if (first.isChar(u'\'')) {
        radix = 8;
        m_expander.pop();
    } else if (first.isChar(u'"')) {
        radix = 16;
        m_expander.pop();
    }
    qint64 value = 0;
    // Counted separately because a value of 0 may come from a typed zero or from no digits. For
    // "-'17" the loop computes 1 * 8 + 7 = 15 and the result is -15.
    int digits = 0;
    for (;;) {
        const int d = digitValue(m_expander.peekRef(), radix);
        if (d < 0)
            break;
        m_expander.pop();
        ++digits;
        // Capped as it grows, so that no digit string can overflow.
        value = std::min(kMaxInt, value * radix + d);
    }
    // A prefix such as ' has been consumed by now even if no digit followed it.
    if (digits == 0) {
        missingNumber(first.span);
        return std::nullopt;
    }
    optionalSpace();
    return sign * value;
}

// ---------------------------------------------------------------- dimensions

bool TexScanner::integerQuantityAhead()
{
    // Decides from the name alone, without consuming anything, whether an integer would be read
    // here: \count, \numexpr or a control sequence standing for an integer register or character
    // constant.
    const Token &t = m_expander.peekRef();
    if (!t.isControl())
        return false;
    if (t.text == u"\\count" || t.text == u"\\numexpr")
        return true;
    const std::optional<RegisterRef> ref = registerOf(m_expander.macros(), t.text);
    return ref && (ref->kind == RegisterKind::count || ref->kind == RegisterKind::chardef ||
                   ref->kind == RegisterKind::mathchardef);
}

// Turns a coefficient that already has its sign into a length. A register or expression comes
// first as the unit, so "2\jot" with \jot at 3pt gives 6pt; after that the keywords are tried.
// Every way out returns a value, with a unit inserted after an error, so callers may use the
// result unchecked.
std::optional<TexLength> TexScanner::unit(bool mu, double amount)
{
    skipSpaces();
    const Token first = m_expander.peek();
    // An integer quantity is no unit: "2\count0" lacks one.
    if (first.isControl() && !integerQuantityAhead()) {
        if (std::optional<TexValue> v = internalQuantity()) {
            // TeX holds no length beyond \maxdimen: a larger one (an
            // expression's result) is reported and cut to it before the
            // coefficient scales it, so that half of it is at most half of
            // \maxdimen (\makebox halves its width so).
            TexLength l = asLength(*v);
            constexpr double kMaxPoints = 16383.99999;
            const double points = std::fabs(l.pointValue());
            if (points > kMaxPoints) {
                reportOrHold(QStringLiteral("dimensionTooLarge"),
                             QStringLiteral("Dimension too large (the largest is \\maxdimen, 16383.99999pt)"),
                             first.span);
                l = l.scale(kMaxPoints / points);
            }
            return l.scale(amount);
        }
    }
    if (!mu) {
        // The word is accepted and has no effect: "3truept" equals "3pt".
        keyword(QStringLiteral("true"));
        for (const UnitKeyword &k : kUnitKeywords) {
            if (keyword(QLatin1String(k.word))) {
                optionalSpace();
                return TexLength::of(k.unit, amount);
            }
        }
    }
    // Tried in both modes, so an ordinary dimension may be given in mu, while a mu quantity
    // accepts no other keyword.
    if (keyword(QStringLiteral("mu"))) {
        optionalSpace();
        return TexLength::of(LengthUnit::mu, amount);
    }
    const Token next = m_expander.peek();
    reportOrHold(QStringLiteral("invalidSize"),
                 QStringLiteral("Illegal unit of measure (%1 inserted)").arg(mu ? u"mu" : u"pt"),
                 next.isEof() ? first.span : next.span);
    return mu ? TexLength::of(LengthUnit::mu, amount) : TexLength::of(LengthUnit::pt, amount);
}

// Reads the coefficient once the sign is gone. Prefixed integers may carry a unit as well: "'10pt"
// is 8pt. If scanInt has already noted the missing number, the second call here does nothing.
std::optional<double> TexScanner::amountAt(const Token &first)
{
    std::optional<double> amount;
    if (isQuote(first)) {
        if (std::optional<qint64> i = scanInt())
            amount = double(*i);
    } else {
        amount = decimal();
    }
    if (!amount)
        missingNumber(first.span);
    return amount;
}

std::optional<TexLength> TexScanner::scanDimen()
{
    const int sign = scanSign();
    const Token first = m_expander.peek();
    if (first.isControl()) {
        if (std::optional<TexValue> v = internalQuantity()) {
            // An integer register is just a coefficient and still needs a unit: "-\count1 pt" with
            // 5 in the register gives -5pt. A length or glue is complete, and no unit is read
            // after it.
            if (const auto *i = std::get_if<qint64>(&*v))
                return unit(false, double(sign) * double(*i));
            return asLength(*v).scale(sign);
        }
    }
    const std::optional<double> amount = amountAt(first);
    // The caller chooses what a missing dimension stands for. A command that denotes no quantity
    // ends up here too, since it offers no digits.
    if (!amount)
        return std::nullopt;
    return unit(false, sign * *amount);
}

// ---------------------------------------------------------------------- glue

std::pair<double, int> TexScanner::stretchComponent(bool mu)
{
    // Returns an amount with its order: 0 for a finite part, measured in points or mu, and 1 to 3
    // for fil, fill and filll.
    const int sign = scanSign();
    const Token first = m_expander.peek();
    std::optional<double> number;
    if (first.isControl()) {
        if (std::optional<TexValue> v = internalQuantity()) {
            if (const auto *i = std::get_if<qint64>(&*v)) {
                number = double(*i);
            } else {
                const TexLength l = asLength(*v).scale(sign);
                return {mu ? l.mu : l.pointValue(), 0};
            }
        }
    }
    if (!number)
        number = isQuote(first) ? std::optional<double>(double(scanInt().value_or(0))) : decimal();
    if (!number)
        number = 1.0;  // "plus fil" is one fil
    if (keyword(QStringLiteral("fil"))) {
        int order = 1;
        // Further letters l raise the order, up to three: "2fill" matches "fil" and one more l,
        // which gives the pair 2 and 2.
        while (order < 3 && keyword(QStringLiteral("l")))
            ++order;
        optionalSpace();
        return {sign * *number, order};
    }
    // The unit function returns a length on every path, so the result can be used directly.
    const std::optional<TexLength> l = unit(mu, sign * *number);
    return {mu ? l->mu : l->pointValue(), 0};
}

std::optional<TexGlue> TexScanner::scanGlue(bool mu)
{
    const int sign = scanSign();
    const Token first = m_expander.peek();
    std::optional<TexLength> natural;
    if (first.isControl()) {
        if (std::optional<TexValue> v = internalQuantity()) {
            // Glue from a register already has its stretch and shrink, so it is returned whole
            // with the sign applied and no "plus" or "minus" is looked for.
            if (const auto *g = std::get_if<TexGlue>(&*v))
                return g->scale(sign);
            if (const auto *i = std::get_if<qint64>(&*v))
                natural = unit(mu, double(sign) * double(*i));
            else
                natural = asLength(*v).scale(sign);
        }
    }
    if (!natural) {
        const std::optional<double> amount = amountAt(first);
        if (!amount)
            return std::nullopt;
        natural = unit(mu, sign * *amount);
    }
    TexGlue glue(*natural);
    // Both parts are optional but have a fixed order: a "plus" written after "minus" is left in
    // the input.
    if (keyword(QStringLiteral("plus")))
        std::tie(glue.stretch, glue.stretchOrder) = stretchComponent(mu);
    if (keyword(QStringLiteral("minus")))
        std::tie(glue.shrink, glue.shrinkOrder) = stretchComponent(mu);
    return glue;
}

// -------------------------------------------------------- internal quantities

std::optional<TexValue> TexScanner::internalQuantity()
{
    // Yields the value of a register, an expression or a box size, or nothing if the next token
    // denotes none of these. In that case the token is left in place, which lets the callers go on
    // to digits or report the right spot.
    const Token t = m_expander.peek();
    if (!t.isControl())
        return std::nullopt;
    const QString &name = t.text;
    auto nested = [&](auto read) -> std::optional<TexValue> {
        // The command is removed before the depth check, so the scan moves forward even when the
        // level is refused and no value results.
        m_expander.pop();
        NestingGuard guard{m_expander.primitives().scanNesting, enterNesting(t.span)};
        if (!guard.entered)
            return std::nullopt;
        return read();
    };
    if (name == u"\\count" || name == u"\\dimen" || name == u"\\skip" || name == u"\\muskip" ||
        name == u"\\toks") {
        return nested([&]() -> std::optional<TexValue> {
            // A missing register number is reported by scanInt and then counts as register 0.
            const qint64 n = scanInt().value_or(0);
            return registerValue(m_expander.macros(), numberedRegister(name, n));
        });
    }
    static const QHash<QString, ExprKind> expressions = {
        {QStringLiteral("\\numexpr"), ExprKind::number},
        {QStringLiteral("\\dimexpr"), ExprKind::dimen},
        {QStringLiteral("\\glueexpr"), ExprKind::glue},
        {QStringLiteral("\\muexpr"), ExprKind::mu},
    };
    if (auto it = expressions.constFind(name); it != expressions.constEnd()) {
        const ExprKind kind = *it;
        return nested([&]() -> std::optional<TexValue> { return expression(kind); });
    }
    // A box size is one unit of the matching dimension, scaled later by a coefficient: "0.5\width"
    // becomes half the width. Testing these names before the registers gives them precedence where
    // they are allowed.
    if (m_allowBoxDimensions) {
        TexLength l;
        if (name == u"\\height")
            l.boxHeight = 1;
        else if (name == u"\\depth")
            l.boxDepth = 1;
        else if (name == u"\\width")
            l.boxWidth = 1;
        else if (name == u"\\totalheight")
            l.boxHeight = l.boxDepth = 1;
        // Still zero means that none of the names matched, so the token is left for the register
        // lookup.
        if (!l.isZero()) {
            m_expander.pop();
            return l;
        }
    }
    if (std::optional<RegisterRef> ref = registerOf(m_expander.macros(), name)) {
        m_expander.pop();
        return registerValue(m_expander.macros(), *ref);
    }
    return std::nullopt;
}

// Identifies a register without reading its value. The argument must be the token at the front of
// the input, as that is what gets popped. A number that is missing or nested too deeply makes it
// register 0.
std::optional<RegisterRef> TexScanner::readRegister(const Token &token)
{
    if (!token.isControl())
        return std::nullopt;
    const QString &name = token.text;
    if (name == u"\\count" || name == u"\\dimen" || name == u"\\skip" || name == u"\\muskip" ||
        name == u"\\toks") {
        m_expander.pop();
        NestingGuard guard{m_expander.primitives().scanNesting, enterNesting(token.span)};
        const qint64 n = guard.entered ? scanInt().value_or(0) : 0;
        return numberedRegister(name, n);
    }
    std::optional<RegisterRef> ref = registerOf(m_expander.macros(), name);
    if (ref)
        m_expander.pop();
    return ref;
}

// Reads what is to be assigned to a register, with an optional equals sign in front, and leaves
// the storing to the caller. The register's kind decides which scanner runs; no result means that
// the number was missing.
std::optional<TexValue> TexScanner::value(const RegisterRef &ref)
{
    skipSpaces();
    if (m_expander.peekRef().isChar(u'=')) {
        m_expander.pop();
        skipSpaces();
    }
    switch (ref.kind) {
    case RegisterKind::count:
    case RegisterKind::chardef:
    case RegisterKind::mathchardef:
        if (std::optional<qint64> i = scanInt())
            return *i;
        return std::nullopt;
    case RegisterKind::dimen:
        if (std::optional<TexLength> l = scanDimen())
            return *l;
        return std::nullopt;
    case RegisterKind::skip:
    case RegisterKind::muskip:
        if (std::optional<TexGlue> g = scanGlue(ref.kind == RegisterKind::muskip))
            return *g;
        return std::nullopt;
    case RegisterKind::toks: {
        const Token next = m_expander.peek();
        // Naming another register takes its current contents. Anything else is read as an
        // argument.
        if (next.isControl()) {
            if (std::optional<RegisterRef> other = readRegister(next))
                return registerValue(m_expander.macros(), *other);
        }
        return m_expander.readArgument().tokens;
    }
    }
    return std::nullopt;
}

// --------------------------------------------------------------- expressions

TexValue TexScanner::expression(ExprKind kind)
{
    // Precedence comes from the call chain: sum handles + and -, term handles * and /, and factor
    // handles parentheses and signs. A closing \relax belongs to the expression and is swallowed,
    // so it leaves no trace after the value.
    TexValue v = sum(kind);
    skipSpaces();
    const Token &t = m_expander.peekRef();
    if (t.kind == TokenKind::controlWord && t.text == u"\\relax")
        m_expander.pop();
    return v;
}

TexValue TexScanner::sum(ExprKind kind)
{
    TexValue v = term(kind);
    for (;;) {
        skipSpaces();
        const Token &t = m_expander.peekRef();
        int sign;
        if (t.isChar(u'+'))
            sign = 1;
        else if (t.isChar(u'-'))
            sign = -1;
        else
            return v;
        m_expander.pop();
        // Terms are combined as they are read, which groups from the left: 9-2-3 is 7-3 = 4.
        v = addValues(v, term(kind), sign);
    }
}

TexValue TexScanner::term(ExprKind kind)
{
    TexValue v = factor(kind);
    for (;;) {
        skipSpaces();
        const Token t = m_expander.peek();
        if (t.isChar(u'*')) {
            m_expander.pop();
            // The right operand is an integer whatever the kind of the expression: in "2pt*(1+2)"
            // the parentheses are read as a number, giving 6pt.
            v = multiplyValue(v, asInt(factor(ExprKind::number)));
        } else if (t.isChar(u'/')) {
            m_expander.pop();
            const qint64 n = asInt(factor(ExprKind::number));
            // After a division by zero the value so far is kept, and the loop goes on with the
            // next operator.
            if (n == 0)
                reportOrHold(QStringLiteral("arithmeticOverflow"), QStringLiteral("Arithmetic overflow"), t.span);
            else
                v = divideValue(v, n);
        } else {
            return v;
        }
    }
}

TexValue TexScanner::factor(ExprKind kind)
{
    skipSpaces();
    const Token t = m_expander.peek();
    if (t.isChar(u'(') || t.isChar(u'-')) {
        m_expander.pop();
        // Parentheses and signs nest through this function; past the
        // limit the rest counts as a missing operand.
        NestingGuard guard{m_expander.primitives().scanNesting, enterNesting(t.span)};
        if (!guard.entered)
            return primary(kind);
        // The minus applies to the next factor alone, so it is carried out before a following * or
        // /.
        if (t.isChar(u'-'))
            return multiplyValue(factor(kind), -1);
        TexValue v = sum(kind);
        skipSpaces();
        // A missing closing parenthesis is accepted without an error.
        if (m_expander.peekRef().isChar(u')'))
            m_expander.pop();
        return v;
    }
    return primary(kind);
}

// Reads one operand of the wanted kind. An operand that can't be read becomes zero, so the
// arithmetic above has a value to work with at each step.
TexValue TexScanner::primary(ExprKind kind)
{
    switch (kind) {
    case ExprKind::number:
        return scanInt().value_or(0);
    case ExprKind::dimen:
        return scanDimen().value_or(TexLength());
    case ExprKind::glue:
        return scanGlue(false).value_or(TexGlue());
    case ExprKind::mu:
        return scanGlue(true).value_or(TexGlue());
    }
    return qint64(0);
}

// ---------------------------------------------------------- scanning a list

void TexScanner::beginTokens(MacroExpander &expander, const TokenList &tokens, SourceSpan span)
{
    // The marker directly after the list keeps a scan from running on into the input behind it.
    // Pair this with finishTokens, or the marker and any unread tokens stay in the input.
    TokenList list = tokens;
    list.append(scanEnd(span));
    expander.pushAll(std::move(list));
}

// Discards what the scan left, up to and including the marker. Spaces are harmless, but any other
// token means that the list held more than one quantity: for "3pt x" the error quotes the whole
// list. The end of the input also stops the loop, in case the marker is already gone.
void TexScanner::finishTokens(MacroExpander &expander, const TokenList &tokens, SourceSpan span)
{
    bool leftOver = false;
    for (;;) {
        const Token t = expander.popRaw();
        if (t.isEof() || (t.noexpand && t.kind == TokenKind::controlWord && t.text == u"\\@endscan"))
            break;
        if (t.kind != TokenKind::space)
            leftOver = true;
    }
    if (leftOver) {
        expander.report({QStringLiteral("invalidSize"),
                         QStringLiteral("Invalid value '%1'").arg(tokensText(tokens).trimmed()), span,
                         Severity::error});
    }
}

} // namespace ivra::latex
