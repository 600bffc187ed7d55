// Spaces of given length, kerns and glue, fills, rules, line-break hints,
// root nudges and multirow cells.

#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"

#include <cmath>
#include <limits>

namespace ivra::latex::handlers {

// Builds syntax tree nodes for spaces, rules, line breaks and multirow cells. bindSpacing enters
// the handlers in the command table; a handler receives the parser and its command token, reads
// arguments from the parser in source order and returns a node. In the space handlers and in rule,
// a length that cannot be read counts as zero points, so a node still comes out. Glue passes
// through fills first in hspace and kern, which keep just the natural part when it is no pure
// fill. userInteger is the shared number reader of penalty and multirow.
std::optional<qint64> userInteger(LatexParser &p, const QString &text, const Token &command, bool *tooLarge)
{
    // Digits only, with an optional sign; the value is read in a wide type
    // and capped, so that no written number can overflow.
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.startsWith(u'-');
        t = t.mid(1);
    }
    if (t.isEmpty())
        return std::nullopt;
    constexpr qint64 kMax = std::numeric_limits<qint32>::max();
    qint64 value = 0;
    bool capped = false;
    for (QChar c : t) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Capping after each digit keeps value at or below 2147483647 before this step, so the
        // product stays near 2.1e10, far inside qint64. The loop runs on after the cap, so that a
        // later character that is no digit still rejects the text.
        value = value * 10 + (c.unicode() - u'0');
        if (value > kMax) {
            value = kMax;
            capped = true;
        }
    }
    // Written only when the text is a number; on the early returns the caller's flag keeps its old
    // value.
    if (tooLarge)
        *tooLarge = capped;
    if (capped) {
        p._error(QStringLiteral("numberTooLarge"),
                 QStringLiteral("Number too large for ") + command.text + QStringLiteral(" (the largest is 2147483647)"),
                 command.span);
    }
    // The sign is applied after the cap, so the range is -2147483647 to 2147483647 and the result
    // fits an int, which the cast in multirow relies on.
    return negative ? -value : value;
}

namespace {

const Dimension kZeroPt(0, LengthUnit::pt);

bool naturalIsZero(const TexLength &l)
{
    return l == TexLength();
}

// Returns null unless the glue is a pure fill: infinite stretch order, positive stretch and no
// natural width. The callers then fall back to a fixed width.
NodePtr fills(const Token &command, const TexGlue &glue)
{
    if (glue.stretchOrder <= 0 || !(glue.stretch > 0) || !naturalIsZero(glue.natural))
        return nullptr;
    // The stretch becomes a count of copies: 2.4 gives 2, 0.3 rounds to 0 and is raised to 1, and
    // 50 is held at 10 so that no written factor can build a huge row.
    const double k = std::clamp(std::round(glue.stretch), 1.0, 10.0);
    const QString cmd = glue.stretchOrder == 1 ? QStringLiteral("\\hfil") : QStringLiteral("\\hfill");
    const NodePtr one = std::make_shared<SpaceNode>(command.span, Dimension(1, LengthUnit::em), SpaceKind::fixed, cmd);
    if (k == 1)
        return one;
    // The row holds the same shared node k times. Its children are thus one object, for which
    // ParseResult::assignIds makes a single identifier.
    NodeList nodes;
    for (int i = 0; i < int(k); ++i)
        nodes.append(one);
    return std::make_shared<RowNode>(command.span, nodes);
}

// Consumes a star if one comes next and tells nobody, so the starred and plain forms build the
// same node. A star marked noexpand stays in the input.
void optionalStar(LatexParser &p)
{
    const Token t = p._peekRaw();
    if (t.isChar(u'*') && !t.noexpand)
        p._popRaw();
}

NodePtr hspace(LatexParser &p, const Token &command)
{
    optionalStar(p);
    const std::optional<TexGlue> g = p._lengthArg(command);
    if (g) {
        if (NodePtr f = fills(command, *g))
            return f;
    }
    // Stretch and shrink of ordinary glue are dropped here; the natural width alone is kept.
    const Dimension width = g ? p._clampSize(g->natural.toDimension(), &command) : kZeroPt;
    return std::make_shared<SpaceNode>(command.span, width, SpaceKind::fixed, command.text);
}

NodePtr vspace(LatexParser &p, const Token &command)
{
    // The length is read as a size and not as glue, so unlike hspace this handler never produces
    // fills.
    optionalStar(p);
    const Dimension size = p._sizeArg(command).value_or(kZeroPt);
    return std::make_shared<SpaceNode>(command.span, size, SpaceKind::fixed, command.text);
}

NodePtr kern(LatexParser &p, const Token &command)
{
    const bool skip = command.text == QLatin1String("\\hskip") || command.text == QLatin1String("\\mskip");
    const bool mu = command.text == QLatin1String("\\mkern") || command.text == QLatin1String("\\mskip");
    const std::optional<TexGlue> g = p._lengthArg(command, false, skip);
    if (g) {
        if (NodePtr f = fills(command, *g))
            return f;
    }
    std::optional<Dimension> width;
    if (g)
        width = p._clampSize(g->natural.toDimension(), &command);
    // The test works both ways: \kern with 3mu and \mkern with 3pt are both reported, yet the
    // space keeps the width as written. Fills have returned before this point and a missing length
    // has no unit to check.
    if (width && (width->unit == LengthUnit::mu) != mu) {
        p._nonstrict(QStringLiteral("muUnit"),
                     command.text + (mu ? QStringLiteral(" expects mu units")
                                        : QStringLiteral(" does not accept mu units; use \\mkern")),
                     command.span);
    }
    return std::make_shared<SpaceNode>(command.span, width.value_or(kZeroPt), SpaceKind::fixed, command.text);
}

NodePtr vskip(LatexParser &p, const Token &command)
{
    const std::optional<TexGlue> g = p._lengthArg(command, false, true);
    const Dimension width = g ? p._clampSize(g->natural.toDimension(), &command) : kZeroPt;
    // The node carries the name \vspace, so it cannot be told from one built by vspace by its
    // command text.
    return std::make_shared<SpaceNode>(command.span, width, SpaceKind::fixed, QStringLiteral("\\vspace"));
}

NodePtr texRule(LatexParser &p, const Token &command)
{
    const bool vertical = command.text == QLatin1String("\\vrule");
    std::optional<Dimension> width, height, depth;
    try {
        // The keywords may come in any order and may repeat. The last one wins: width 1pt width
        // 2pt gives 2pt, and a repeat whose length cannot be read empties the slot, which brings
        // back the default.
        for (;;) {
            TexScanner scanner(*p.expander, {});
            std::optional<Dimension> *slot = nullptr;
            if (p.aborted)
                break;
            if (scanner.keyword(QStringLiteral("width")))
                slot = &width;
            else if (scanner.keyword(QStringLiteral("height")))
                slot = &height;
            else if (scanner.keyword(QStringLiteral("depth")))
                slot = &depth;
            else
                break;
            const std::optional<TexGlue> g = p._lengthArg(command);
            *slot = g ? std::optional<Dimension>(p._clampSize(g->natural.toDimension(), &command)) : std::nullopt;
        }
    } catch (const LimitExceeded &limit) {
        // The rule is still built after an abort, from the parts read so far.
        p._abort(limit);
    }
    // Without keywords \vrule is 0.4pt wide and reaches 0.75em above and 0.25em below the
    // baseline, while \hrule is 1em wide, 0.4pt high and has no depth.
    const Dimension w = width.value_or(vertical ? Dimension(0.4, LengthUnit::pt) : Dimension(1, LengthUnit::em));
    const Dimension h = height.value_or(vertical ? Dimension(0.75, LengthUnit::em) : Dimension(0.4, LengthUnit::pt));
    const Dimension d = depth.value_or(vertical ? Dimension(0.25, LengthUnit::em) : kZeroPt);
    const Dimension total = (TexLength::fromDimension(h) + TexLength::fromDimension(d)).toDimension();
    // RuleNode takes the full height and a raise, so the depth is added to the height and negated
    // as the raise: 0.75em and 0.25em become a 1em rule raised by -0.25em.
    return std::make_shared<RuleNode>(command.span, w, total, -d);
}

NodePtr rule(LatexParser &p, const Token &command)
{
    // The optional raise is written first but is the last argument of the node.
    const std::optional<Dimension> raise = p._sizeArg(command, true);
    const Dimension width = p._sizeArg(command).value_or(kZeroPt);
    const Dimension height = p._sizeArg(command).value_or(kZeroPt);
    return std::make_shared<RuleNode>(command.span, width, height, raise.value_or(kZeroPt));
}

NodePtr vline(LatexParser &, const Token &command)
{
    // The line runs from 0.36em below the baseline to 0.84em above it.
    return std::make_shared<RuleNode>(command.span, Dimension(0.4, LengthUnit::pt), Dimension(1.2, LengthUnit::em),
                                      Dimension(-0.36, LengthUnit::em));
}

NodePtr penalty(LatexParser &p, const Token &command)
{
    p._skipSpaces();
    QString buffer;
    for (;;) {
        const Token t = p._peek();
        if (t.kind != TokenKind::character || t.noexpand || t.text.size() != 1)
            break;
        const QChar c = t.text.at(0);
        if (c != u'-' && c != u'+' && !(c >= u'0' && c <= u'9'))
            break;
        buffer += c;
        p._pop();
    }
    // Plus signs are dropped wherever they stand, so +50 reads as 50 and -+5 as -5.
    buffer.remove(u'+');
    std::optional<qint64> value;
    // One leading minus belongs to the number; any other is no integer.
    if (buffer.lastIndexOf(u'-') <= 0)
        value = userInteger(p, buffer, command, nullptr);
    // No value means that no digits were found or that a minus stood past the first place, as in
    // --5. At the end of the input this counts as unfinished typing, elsewhere as an error.
    if (!value) {
        if (p._peek().isEof()) {
            p._incomplete(QStringLiteral("a number after \\penalty"), command.span);
            return std::make_shared<IncompleteNode>(command.span, QString());
        }
        return p._errorNode(QStringLiteral("invalidPenalty"), QStringLiteral("\\penalty needs a number"), command);
    }
    return std::make_shared<BreakNode>(command.span, *value, QStringLiteral("\\penalty"));
}

NodePtr linebreak(LatexParser &p, const Token &command)
{
    const QString text = p._rawStringArg(true).trimmed();
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok);
    // The clamp keeps the level a valid index into the five penalties. Text that is no integer,
    // the empty string included, means level 4. With option 2 \linebreak gives -151 and
    // \nolinebreak 151; option 9 is treated as 4.
    const qint64 level = ok ? std::clamp<qint64>(parsed, 0, 4) : 4;
    static const qint64 penalties[] = {0, 51, 151, 301, 10000};
    qint64 value = penalties[level];
    if (command.text == QLatin1String("\\linebreak"))
        value = -value;
    return std::make_shared<BreakNode>(command.span, value, command.text);
}

NodePtr rootNudge(LatexParser &p, const Token &command)
{
    const double amount = p._factor(p._rawStringArg().trimmed(), command).value_or(0);
    return std::make_shared<SpaceNode>(command.span, Dimension(amount, LengthUnit::mu), SpaceKind::fixed, command.text);
}

NodePtr multirow(LatexParser &p, const Token &command)
{
    const QString posText = p._rawStringArg(true).trimmed();
    std::optional<QString> pos;
    if (posText == QLatin1String("t") || posText == QLatin1String("b"))
        pos = posText;
    const QString countText = p._rawStringArg().trimmed();
    // A count that is no number falls back to 1. Zero and negative counts are passed on as they
    // are.
    const qint64 count = userInteger(p, countText, command, nullptr).value_or(1);
    // The result is dropped, but the call must stay between the count and the width, or an
    // optional argument written there would be taken for the width.
    p._rawStringArg(true);
    const QString widthText = p._rawStringArg().trimmed();
    std::optional<Dimension> width;
    // Both signs leave the width empty, so the node records that no width was given.
    if (widthText != QLatin1String("*") && widthText != QLatin1String("="))
        width = p._dimensionOf(widthText, command);
    const QString moveText = p._rawStringArg(true).trimmed();
    std::optional<Dimension> moveBy;
    if (!moveText.isEmpty())
        moveBy = p._dimensionOf(moveText, command);
    const NodePtr body = textBody(p, command, std::nullopt);
    return std::make_shared<MultiRowNode>(through(command, body), int(count), body, pos, width, moveBy);
}

} // namespace

// Handlers bound to several names tell them apart by command.text, and an unlisted name takes the
// other branch. A new name on texRule would act as \hrule, and one on linebreak as \nolinebreak.
void bindSpacing(CommandTable &t)
{
    bind(t, {u"\\hspace"}, hspace, "_hspace");
    bind(t, {u"\\vspace"}, vspace, "_vspace");
    bind(t, {u"\\kern", u"\\hskip", u"\\mkern", u"\\mskip"}, kern, "_kern");
    bind(t, {u"\\vskip"}, vskip, "_vskip");
    bind(t, {u"\\vrule", u"\\hrule"}, texRule, "_texRule");
    bind(t, {u"\\rule"}, rule, "_rule");
    bind(t, {u"\\vline"}, vline, "_vline");
    bind(t, {u"\\penalty"}, penalty, "_penalty");
    bind(t, {u"\\linebreak", u"\\nolinebreak"}, linebreak, "_linebreak");
    bind(t, {u"\\leftroot", u"\\uproot"}, rootNudge, "_rootNudge");
    bind(t, {u"\\multirow"}, multirow, "_multirow");
}

} // namespace ivra::latex::handlers
