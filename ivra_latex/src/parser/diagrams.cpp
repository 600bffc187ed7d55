// Commutative diagrams (the tikzcd environment) and proof trees (the
// prooftree environment with the bussproofs commands).

#include "ivra_latex/src/ast/diagrams.h"
#include "ivra_latex/src/parser/environments.h"
#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/src/symbols/colors.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ivra::latex::env {

namespace {

// Covers from the \begin token to `end`. An `end` that falls before the token's own end gives just
// the token's span, so the result never runs backwards.
SourceSpan spanTo(const Token &begin, qsizetype end)
{
    return end < begin.span.end ? begin.span : SourceSpan::between(begin.span.start, end);
}


// Turns each run of whitespace into one space and trims the ends, so an option broken over two
// lines, such as "bend" newline "left", still compares equal to "bend left".
QString collapse(const QString &text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString out = text;
    out.replace(spaces, QStringLiteral(" "));
    return out.trimmed();
}

QString collapsedText(const TokenList &tokens)
{
    return collapse(tokenText(tokens));
}

// Splits at the first '='. A missing value (no '=') is kept apart from an empty one ("key="),
// because callers choose their branch by whether a value exists. One layer of braces around the
// value is removed: "row sep = {large, between origins}" gives the key "row sep" and the value
// "large, between origins", which splitKeys can then divide at its comma.
std::pair<QString, std::optional<QString>> keyValue(const QString &text)
{
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0)
        return {collapse(text), std::nullopt};
    QString value = text.mid(eq + 1).trimmed();
    if (value.size() > 1 && value.startsWith(u'{') && value.endsWith(u'}'))
        value = value.mid(1, value.size() - 2).trimmed();
    return {collapse(text.left(eq)), value};
}

// Splits at commas outside braces and double quotes, trims the pieces and drops empty ones. "a,
// b={c,d},, e" gives "a", "b={c,d}" and "e". Braces and quotes stay in the pieces; keyValue takes
// the braces off later.
QStringList splitKeys(const QString &text)
{
    QStringList out;
    QString cur;
    int depth = 0;
    bool quoted = false;
    auto cut = [&] {
        // The comma branch calls this with the condition already met, so the test matters for the
        // final call: text after a brace or quote that was never closed is discarded instead of
        // becoming a piece.
        if (depth <= 0 && !quoted) {
            const QString piece = cur.trimmed();
            if (!piece.isEmpty())
                out.append(piece);
        }
        cur.clear();
    };
    for (QChar c : text) {
        // Quotes toggle at brace depth 0 alone, so a quote inside a braced value cannot hide the
        // commas that follow the closing brace.
        if (c == u'{')
            ++depth;
        else if (c == u'}')
            --depth;
        else if (c == u'"' && depth == 0)
            quoted = !quoted;
        if (c == u',' && depth <= 0 && !quoted) {
            cut();
            continue;
        }
        cur += c;
    }
    cut();
    return out;
}

// A named separation with its row and column sizes, both in em.
struct SizeTable {
    const char *word;
    double row;
    double column;
};
constexpr SizeTable kSizes[] = {{"tiny", 0.45, 0.6},   {"small", 0.9, 1.2}, {"scriptsize", 1.35, 1.8},
                                {"normal", 1.8, 2.4}, {"large", 2.7, 3.6}, {"huge", 3.6, 4.8}};

// Reads a separation value: the first piece is the size, and "between origins" among the pieces
// sets the flag. "large, between origins" for rows gives 2.7em and true. A size that is no known
// word goes to parseDimension, and its result is passed on even when it holds nothing.
std::pair<std::optional<Dimension>, bool> separation(const QString &text, bool row)
{
    const QStringList pieces = splitKeys(text);
    const bool origins = pieces.contains(QStringLiteral("between origins"));
    const QString size = pieces.isEmpty() ? QString() : pieces.front();
    for (const SizeTable &s : kSizes) {
        if (size == QLatin1String(s.word))
            return {Dimension(row ? s.row : s.column, LengthUnit::em), origins};
    }
    return {parseDimension(size), origins};
}

std::optional<double> plainNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// True for text made up of the letters r, l, u and d. Empty text is decided by the caller, since
// an empty brace argument is legal where an empty option is not.
bool isDirection(const QString &text, bool allowEmpty)
{
    if (text.isEmpty())
        return allowEmpty;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == u'r' || c == u'l' || c == u'u' || c == u'd'; });
}

// Moves one cell per letter: "drr" from row 0, column 0 ends at row 1, column 2. There is no bound
// at the diagram's edge, so the result may be negative or lie past the last row or column.
void move(const QString &direction, qint64 &row, qint64 &column)
{
    for (QChar c : direction) {
        if (c == u'd')
            ++row;
        else if (c == u'u')
            --row;
        else if (c == u'r')
            ++column;
        else if (c == u'l')
            --column;
    }
}

// A cell named by "row-column" (from 1) or by directions from `row`, `column`.
bool cellReference(const QString &value, qint64 row, qint64 column, qint64 &toRow, qint64 &toColumn)
{
    // The numbers count from 1 in the source and from 0 in the nodes, so "2-3" becomes row 1,
    // column 2. The outputs are written on success alone, and the caller keeps its earlier target
    // when this returns false.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)-(\\d+)$"));
    const QRegularExpressionMatch m = numbers.match(value);
    if (m.hasMatch()) {
        bool ok1 = false, ok2 = false;
        const qint64 r = m.captured(1).toLongLong(&ok1);
        const qint64 c = m.captured(2).toLongLong(&ok2);
        if (!ok1 || !ok2)
            return false;  // past 64 bits: no reference
        toRow = r - 1;
        toColumn = c - 1;
        return true;
    }
    if (!isDirection(value, false))
        return false;
    toRow = row;
    toColumn = column;
    move(value, toRow, toColumn);
    return true;
}

// An arrow command as it was met inside a cell: its raw argument tokens and the cell it stood in.
// Nothing is interpreted until the whole environment has been read, when diagramArrow turns the
// record into a node. `end` is the source offset after the last argument taken. An absent
// `direction` means no direction argument was written, while an empty one means the braces were
// empty.
struct PendingArrow {
    Token call;
    qint64 row = 0;
    qint64 column = 0;
    TokenList options;
    qsizetype end = 0;
    std::optional<TokenList> direction;
    QList<std::pair<TokenList, TokenList>> labels;
};

// State shared between the cell loop of tikzcdNode and the arrow macros. The loop keeps `row` and
// `column` at the cell being parsed, and the macros copy them into the arrows they append, so both
// must be advanced before the next cell is parsed.
struct DiagramState {
    QList<PendingArrow> arrows;
    qint64 row = 0;
    qint64 column = 0;
    // False once the environment has ended: a copy of an arrow command made
    // global with \let outlives it and then expands to nothing.
    bool open = true;
};

// Parses label tokens as math by pushing them back to the expander inside a made-up pair of
// braces, so that _mathArgument takes the whole content as one argument, even when it is empty or
// several atoms long. The braces carry the spans passed in, which keeps source positions inside
// the label.
NodePtr labelMath(LatexParser &p, const TokenList &tokens, SourceSpan open, SourceSpan close, const Token &command)
{
    TokenList pushed{Token::character(QStringLiteral("{"), open)};
    pushed.append(tokens);
    pushed.append(Token::character(QStringLiteral("}"), close));
    p.expander->pushAll(std::move(pushed));
    const NodePtr n = p._mathArgument(command);
    // The outer braces were added above and are not the user's, so the row is rebuilt with the
    // same span and nodes but without the braced mark.
    if (const auto *row = nodeAs<RowNode>(n); row && row->braced)
        return std::make_shared<RowNode>(row->span, row->nodes);
    return n;
}

// A label before its content is parsed. `open` and `close` are the spans given to the braces that
// labelMath adds; `options` holds the label's own options, without those inherited from the arrow
// or the diagram.
struct LabelDraft {
    TokenList content;
    SourceSpan open, close;
    QStringList options;
};

DiagramArrow diagramArrow(LatexParser &p, const PendingArrow &pending, const QStringList &arrowOptions,
                          const QStringList &labelOptions)
{
    // Pieces of the bracket argument, at commas outside braces and quotes.
    QList<TokenList> pieces;
    {
        // The split works on tokens and not on text, because a label's content must go back to the
        // expander as tokens. Control sequences are copied through without being tested as
        // delimiters.
        TokenList cur;
        int depth = 0;
        bool quoted = false;
        // Spaces are trimmed at both ends and an empty piece is dropped, so the pieces are never
        // empty. The loop below relies on this when it reads piece.front().
        auto cut = [&] {
            while (!cur.isEmpty() && cur.front().kind == TokenKind::space)
                cur.removeFirst();
            while (!cur.isEmpty() && cur.back().kind == TokenKind::space)
                cur.removeLast();
            if (!cur.isEmpty())
                pieces.append(cur);
            cur.clear();
        };
        for (const Token &t : pending.options) {
            if (t.kind == TokenKind::character) {
                if (t.isChar(u'{'))
                    ++depth;
                else if (t.isChar(u'}'))
                    --depth;
                else if (t.isChar(u'"') && depth == 0)
                    quoted = !quoted;
                else if (t.isChar(u',') && depth == 0 && !quoted) {
                    cut();
                    continue;
                }
            }
            cur.append(t);
        }
        cut();
    }
    QList<LabelDraft> labels;
    QStringList options;
    std::optional<QString> direction;
    for (const TokenList &piece : pieces) {
        // A piece that starts with a quote is a label: the text up to the matching quote is its
        // content and what follows are its options. `"f"' ` gives the content f and the option
        // "'"; `"f"{near end, swap}` gives f with two options.
        if (piece.front().isChar(u'"')) {
            LabelDraft label;
            label.open = piece.front().span;
            qsizetype close = -1;
            int depth = 0;
            // Starts after the opening quote and ignores quotes inside braces, so a label can
            // contain a quote if it is braced. When no closing quote is found, `close` stays -1,
            // the rest of the piece becomes the content and the last token stands in for the
            // closing span.
            for (qsizetype i = 1; i < piece.size(); ++i) {
                const Token &t = piece[i];
                if (t.isChar(u'{'))
                    ++depth;
                else if (t.isChar(u'}'))
                    --depth;
                else if (t.isChar(u'"') && depth == 0) {
                    close = i;
                    break;
                }
            }
            label.content = close < 0 ? piece.mid(1) : piece.mid(1, close - 1);
            label.close = close < 0 ? piece.back().span : piece[close].span;
            QString rest = close < 0 ? QString() : collapsedText(piece.mid(close + 1));
            // The apostrophe may be followed directly by more options with no comma between, so it
            // is cut off as an option of its own before the rest is split.
            if (rest.startsWith(u'\'')) {
                label.options.append(QStringLiteral("'"));
                rest = rest.mid(1).trimmed();
            }
            // These braces kept the commas of the option list from splitting the arrow's bracket.
            // They have done their work and must go, or splitKeys would see one single piece.
            if (rest.startsWith(u'{') && rest.endsWith(u'}'))
                rest = rest.mid(1, rest.size() - 2);
            label.options.append(splitKeys(rest));
            labels.append(label);
            continue;
        }
        const QString text = collapsedText(piece);
        // The first piece made of direction letters is the direction. A second one is treated as
        // an ordinary option.
        if (!direction && isDirection(text, false))
            direction = text;
        else
            options.append(text);
    }
    // A direction given as a separate argument replaces the one from the bracket, but empty braces
    // leave that one in force. An argument that is not a direction is kept whole as one option.
    if (pending.direction) {
        const QString text = collapsedText(*pending.direction);
        if (isDirection(text, true)) {
            if (!text.isEmpty())
                direction = text;
        } else {
            options.append(text);
        }
    }
    // Labels written as brace arguments have no quotes to take spans from, so the first and last
    // content tokens supply them, or the arrow command itself when the label is empty.
    for (const auto &[optionTokens, content] : pending.labels) {
        LabelDraft label;
        label.content = content;
        label.open = content.isEmpty() ? pending.call.span : content.front().span;
        label.close = content.isEmpty() ? pending.call.span : content.back().span;
        label.options = splitKeys(collapsedText(optionTokens));
        labels.append(label);
    }

    DiagramArrow a;
    a.fromRow = pending.row;
    a.fromColumn = pending.column;
    bool phantom = false;
    std::optional<std::pair<qint64, qint64>> target;
    // Options that place a label but were written on the arrow are added to this list below, after
    // the diagram-wide ones, and so reach all labels of the arrow.
    QStringList labelList = labelOptions;
    // Sets both ends at once, so a full arrow style overrides earlier tips while one-sided options
    // change a single end. "hook, two heads" ends as a hook tail with a double head; "two heads,
    // ->" ends as a plain arrow.
    auto tips = [&](DiagramTip tail, DiagramTip head) {
        a.tailTip = tail;
        a.headTip = head;
    };
    // Diagram-wide options come first. The loop applies options in order and later ones overwrite
    // earlier ones, so the arrow's own options win.
    QStringList all = arrowOptions;
    all.append(options);
    for (const QString &option : all) {
        const auto [key, value] = keyValue(option);
        // A direction given here is measured from the cell where the command stands, even if
        // "from" moves the start. A reference that cannot be read leaves `target` as it was, and
        // with no target the plain direction decides.
        if (key == QLatin1String("to") && value) {
            qint64 r = 0, c = 0;
            if (cellReference(*value, pending.row, pending.column, r, c))
                target = {r, c};
        } else if (key == QLatin1String("from") && value) {
            qint64 r = 0, c = 0;
            if (cellReference(*value, pending.row, pending.column, r, c)) {
                a.fromRow = r;
                a.fromColumn = c;
            }
        } else if (key == QLatin1String("rightarrow") || key == QLatin1String("->") ||
                   key == QLatin1String("rightsquigarrow")) {
            tips(DiagramTip::none, DiagramTip::arrow);
        } else if (key == QLatin1String("leftarrow") || key == QLatin1String("<-") ||
                   key == QLatin1String("leftsquigarrow")) {
            tips(DiagramTip::arrow, DiagramTip::none);
        } else if (key == QLatin1String("leftrightarrow") || key == QLatin1String("<->") ||
                   key == QLatin1String("leftrightsquigarrow")) {
            tips(DiagramTip::arrow, DiagramTip::arrow);
        } else if (key == QLatin1String("dash") || key == QLatin1String("-")) {
            tips(DiagramTip::none, DiagramTip::none);
        } else if (key == QLatin1String("to head")) {
            a.headTip = DiagramTip::arrow;
        } else if (key == QLatin1String("no head")) {
            a.headTip = DiagramTip::none;
        } else if (key == QLatin1String("no tail")) {
            a.tailTip = DiagramTip::none;
        } else if (key == QLatin1String("maps to")) {
            a.tailTip = DiagramTip::bar;
        } else if (key == QLatin1String("Rightarrow") || key == QLatin1String("=>")) {
            tips(DiagramTip::none, DiagramTip::arrow);
            a.doubleLine = true;
        } else if (key == QLatin1String("Leftarrow") || key == QLatin1String("<=")) {
            tips(DiagramTip::arrow, DiagramTip::none);
            a.doubleLine = true;
        } else if (key == QLatin1String("Leftrightarrow") || key == QLatin1String("<=>")) {
            tips(DiagramTip::arrow, DiagramTip::arrow);
            a.doubleLine = true;
        } else if (key == QLatin1String("equal") || key == QLatin1String("equals")) {
            tips(DiagramTip::none, DiagramTip::none);
            a.doubleLine = true;
        } else if (key == QLatin1String("double line")) {
            a.doubleLine = true;
        } else if (key == QLatin1String("mapsto") || key == QLatin1String("|->")) {
            tips(DiagramTip::bar, DiagramTip::arrow);
        } else if (key == QLatin1String("mapsfrom") || key == QLatin1String("<-|")) {
            tips(DiagramTip::arrow, DiagramTip::bar);
        } else if (key == QLatin1String("Mapsto")) {
            tips(DiagramTip::bar, DiagramTip::arrow);
            a.doubleLine = true;
        } else if (key == QLatin1String("Mapsfrom")) {
            tips(DiagramTip::arrow, DiagramTip::bar);
            a.doubleLine = true;
        } else if (key == QLatin1String("hook")) {
            a.tailTip = DiagramTip::hook;
        } else if (key == QLatin1String("hook'")) {
            a.tailTip = DiagramTip::hookOpposite;
        } else if (key == QLatin1String("hookrightarrow")) {
            tips(DiagramTip::hook, DiagramTip::arrow);
        } else if (key == QLatin1String("hookleftarrow")) {
            tips(DiagramTip::arrow, DiagramTip::hook);
        } else if (key == QLatin1String("two heads")) {
            a.headTip = DiagramTip::twoHeads;
        } else if (key == QLatin1String("twoheadrightarrow") || key == QLatin1String("->>")) {
            tips(DiagramTip::none, DiagramTip::twoHeads);
        } else if (key == QLatin1String("twoheadleftarrow") || key == QLatin1String("<<-")) {
            tips(DiagramTip::twoHeads, DiagramTip::none);
        } else if (key == QLatin1String("tail")) {
            a.tailTip = DiagramTip::tail;
        } else if (key == QLatin1String("rightarrowtail") || key == QLatin1String(">->")) {
            tips(DiagramTip::tail, DiagramTip::arrow);
        } else if (key == QLatin1String("leftarrowtail") || key == QLatin1String("<-<")) {
            tips(DiagramTip::arrow, DiagramTip::tail);
        } else if (key == QLatin1String("harpoon")) {
            a.headTip = DiagramTip::harpoon;
        } else if (key == QLatin1String("harpoon'")) {
            a.headTip = DiagramTip::harpoonOpposite;
        } else if (key == QLatin1String("rightharpoonup")) {
            tips(DiagramTip::none, DiagramTip::harpoon);
        } else if (key == QLatin1String("rightharpoondown")) {
            tips(DiagramTip::none, DiagramTip::harpoonOpposite);
        } else if (key == QLatin1String("leftharpoonup")) {
            tips(DiagramTip::harpoon, DiagramTip::none);
        } else if (key == QLatin1String("leftharpoondown")) {
            tips(DiagramTip::harpoonOpposite, DiagramTip::none);
        } else if (key == QLatin1String("dashrightarrow")) {
            tips(DiagramTip::none, DiagramTip::arrow);
            a.line = DiagramLine::dashed;
        } else if (key == QLatin1String("dashleftarrow")) {
            tips(DiagramTip::arrow, DiagramTip::none);
            a.line = DiagramLine::dashed;
        } else if (key == QLatin1String("dashed") || key == QLatin1String("densely dashed") ||
                   key == QLatin1String("loosely dashed") || key == QLatin1String("dash pattern")) {
            a.line = DiagramLine::dashed;
        } else if (key == QLatin1String("dotted") || key == QLatin1String("densely dotted") ||
                   key == QLatin1String("loosely dotted")) {
            a.line = DiagramLine::dotted;
        } else if (key == QLatin1String("solid")) {
            a.line = DiagramLine::solid;
        } else if (key == QLatin1String("bend left") || key == QLatin1String("bend right")) {
            // A bare bend means 30, and the sign carries the side: "bend left" stores 30, "bend
            // right=20" stores -20. A value that is not a number leaves the bend unchanged.
            const std::optional<double> v = value ? plainNumber(*value) : std::optional<double>(30);
            if (v)
                a.bend = key == QLatin1String("bend right") ? -*v : *v;
        } else if (key == QLatin1String("shift left") || key == QLatin1String("shift right")) {
            // A plain number counts steps of 0.56ex and a bare key means one step, so "shift
            // right=2" stores -1.12ex. Anything else is read as a dimension, and one that fails to
            // parse changes nothing. Left is positive, as for bends.
            const QString v = value.value_or(QStringLiteral("1"));
            std::optional<Dimension> d;
            if (const std::optional<double> n = plainNumber(v))
                d = Dimension(0.56 * *n, LengthUnit::ex);
            else
                d = parseDimension(v);
            if (d)
                a.shift = key == QLatin1String("shift right") ? Dimension(-d->value, d->unit) : *d;
        } else if (key == QLatin1String("phantom")) {
            // Hides the line as "draw=none" does, but is also remembered so that labels default to
            // the centre of the arrow.
            a.drawn = false;
            phantom = true;
        } else if (key == QLatin1String("draw") && value == QStringLiteral("none")) {
            a.drawn = false;
        } else if (key == QLatin1String("crossing over")) {
            a.crossingOver = true;
        } else if (key == QLatin1String("'") || key == QLatin1String("swap") || key == QLatin1String("near start") ||
                   key == QLatin1String("near end") || key == QLatin1String("very near start") ||
                   key == QLatin1String("very near end") || key == QLatin1String("at start") ||
                   key == QLatin1String("at end") || key == QLatin1String("midway") || key == QLatin1String("pos")) {
            // The option is passed on whole, with any value, because the label loop splits it
            // again: "pos=0.3" must arrive there with its number.
            labelList.append(option);
        } else if ((key == QLatin1String("color") || key == QLatin1String("draw")) && value) {
            // The "draw=none" test has to come earlier in the chain, since this branch takes the
            // remaining values of "draw" as colour names. Unknown names leave the colour alone.
            if (std::optional<LatexColor> c = cssColorNamed(value->toLower()))
                a.color = c;
        } else if (!value) {
            // A bare word that matched nothing above may be a colour name, such as "red". Other
            // unknown words have no effect here but remain in the arrow's option list.
            if (std::optional<LatexColor> c = cssColorNamed(key.toLower()))
                a.color = c;
        }
    }
    if (target) {
        a.toRow = target->first;
        a.toColumn = target->second;
    } else {
        // Without a target the direction is counted from the start cell, which "from" may have
        // changed. With no direction either, the arrow ends in the cell where it starts.
        a.toRow = a.fromRow;
        a.toColumn = a.fromColumn;
        move(direction.value_or(QString()), a.toRow, a.toColumn);
    }
    // The arrow's own options in source order, with neither the diagram-wide ones nor the
    // direction.
    a.options = options;
    if (direction && !pieces.isEmpty()) {
        // The direction written among the options is not an option.
    }
    for (const LabelDraft &draft : labels) {
        DiagramLabel label;
        // The default placement, which any placement option in the loop below replaces; a phantom
        // arrow can therefore still have a label above or below.
        label.placement = phantom ? DiagramLabelPlacement::center : DiagramLabelPlacement::autoPlacement;
        // Three layers in rising priority: diagram-wide, the arrow's, then the label's own. For
        // keys that store a value the last one wins. Swap toggles instead, so a swap from the
        // diagram and an apostrophe on the label cancel out.
        QStringList merged = labelList;
        merged.append(draft.options);
        for (const QString &option : merged) {
            const auto [key, value] = keyValue(option);
            if (key == QLatin1String("'") || key == QLatin1String("swap"))
                label.swap = !label.swap;
            else if (key == QLatin1String("description"))
                label.placement = DiagramLabelPlacement::description;
            else if (key == QLatin1String("marking"))
                label.placement = DiagramLabelPlacement::center;
            else if (key == QLatin1String("above"))
                label.placement = DiagramLabelPlacement::above;
            else if (key == QLatin1String("below"))
                label.placement = DiagramLabelPlacement::below;
            else if (key == QLatin1String("left"))
                label.placement = DiagramLabelPlacement::left;
            else if (key == QLatin1String("right"))
                label.placement = DiagramLabelPlacement::right;
            else if (key == QLatin1String("near start"))
                label.position = 0.25;
            else if (key == QLatin1String("near end"))
                label.position = 0.75;
            else if (key == QLatin1String("very near start"))
                label.position = 0.125;
            else if (key == QLatin1String("very near end"))
                label.position = 0.875;
            else if (key == QLatin1String("at start"))
                label.position = 0;
            else if (key == QLatin1String("at end"))
                label.position = 1;
            else if (key == QLatin1String("midway"))
                label.position = 0.5;
            else if (key == QLatin1String("pos") && value) {
                if (const std::optional<double> v = plainNumber(*value))
                    label.position = *v;
                // Keeps the position within the arrow, from 0 at the start to 1 at the end:
                // "pos=1.4" becomes 1. NaN is tested first because clamp would let it through.
                label.position = std::isnan(label.position) ? 1 : std::clamp(label.position, 0.0, 1.0);
            } else if (key == QLatin1String("color") && value) {
                if (std::optional<LatexColor> c = cssColorNamed(value->toLower()))
                    label.color = c;
            } else if (!value) {
                if (std::optional<LatexColor> c = cssColorNamed(key.toLower()))
                    label.color = c;
            }
        }
        // Parsed as each arrow is built, so label content is expanded with the macros in force
        // after the diagram's group has closed.
        label.content = labelMath(p, draft.content, draft.open, draft.close, pending.call);
        label.options = draft.options;
        a.labels.append(label);
    }
    a.span = SourceSpan::between(pending.call.span.start, std::max(pending.end, pending.call.span.end));
    return a;
}

// The routine behind \arrow, \ar and the short forms.
TokenList arrowCommand(DiagramState &state, MacroExpander &e, const Token &call, const std::optional<QString> &letters)
{
    if (!state.open)
        return {};
    // The cell is copied now because the loop in tikzcdNode will have moved on by the time the
    // arrow is built.
    PendingArrow pending;
    pending.call = call;
    pending.row = state.row;
    pending.column = state.column;
    pending.end = call.span.end;
    if (std::optional<MacroArgument> options = e.readOptionalArgument()) {
        pending.options = options->tokens;
        pending.end = options->end;
    }
    // The short forms get their direction as made-up character tokens with the command's span, so
    // the steps after this treat them like a written brace argument.
    if (letters) {
        TokenList d;
        for (QChar c : *letters)
            d.append(Token::character(QString(c), call.span));
        pending.direction = d;
    } else {
        // Reads without expansion, so that the check sees a brace as it stands in the input. This
        // covers the form \arrow{r}; when no brace follows, the direction may still come from the
        // bracket.
        e.skipRawSpaces();
        if (isSyntaxChar(e.peekRaw(), u'{')) {
            const MacroArgument arg = e.readArgument();
            pending.direction = arg.tokens;
            pending.end = arg.end;
        }
    }
    // Brace labels are read once a direction argument is known, since otherwise the first brace
    // group would be the direction itself. \arrow{r}[swap]{f}{g} records f with the option "swap"
    // and g with none.
    if (pending.direction) {
        for (;;) {
            e.skipRawSpaces();
            TokenList optionTokens;
            if (isSyntaxChar(e.peekRaw(), u'[')) {
                if (std::optional<MacroArgument> o = e.readOptionalArgument()) {
                    optionTokens = o->tokens;
                    pending.end = o->end;
                }
                e.skipRawSpaces();
            }
            if (!isSyntaxChar(e.peekRaw(), u'{'))
                break;
            const MacroArgument label = e.readArgument();
            pending.labels.append({optionTokens, label.tokens});
            pending.end = label.end;
        }
    }
    state.arrows.append(pending);
    // The arrow leaves no tokens behind, so a cell holding nothing but arrows parses as an empty
    // row.
    return {};
}

} // namespace

// Reads the diagram in two phases. First the cells are parsed with the arrow macros defined, which
// only queue their arguments. After \end, the macro group is closed, an empty last row is dropped,
// and the queued arrows are built in source order by diagramArrow. The order matters: labels must
// not be able to add arrows, and diagram-wide options must be known before any arrow is built.
NodePtr tikzcdNode(LatexParser &p, const Token &token)
{
    DiagramNode::Fields f;
    const QString optionText = p._rawStringArg(true);
    f.options = splitKeys(optionText);
    QStringList arrowOptions, labelOptions;
    std::optional<QString> ampersand;
    for (const QString &piece : f.options) {
        const auto [key, value] = keyValue(piece);
        // Options without a value have no effect on the layout here but are still kept in the
        // node's option list.
        if (!value)
            continue;
        if (key == QLatin1String("row sep")) {
            std::tie(f.rowSep, f.rowSepBetweenOrigins) = separation(*value, true);
        } else if (key == QLatin1String("column sep")) {
            std::tie(f.columnSep, f.columnSepBetweenOrigins) = separation(*value, false);
        } else if (key == QLatin1String("sep")) {
            // Sets both directions from one word, but with different sizes: "sep=small" gives
            // 0.9em for rows and 1.2em for columns.
            std::tie(f.rowSep, f.rowSepBetweenOrigins) = separation(*value, true);
            std::tie(f.columnSep, f.columnSepBetweenOrigins) = separation(*value, false);
        } else if (key == QLatin1String("ampersand replacement")) {
            // The replacement becomes a macro below, so it has to be a control sequence; other
            // text is ignored and plain & goes on separating cells.
            if (value->startsWith(u'\\'))
                ampersand = *value;
        } else if (key == QLatin1String("arrows")) {
            arrowOptions.append(splitKeys(*value));
        } else if (key == QLatin1String("labels")) {
            labelOptions.append(splitKeys(*value));
        }
    }
    ModeScope mode(p, Mode::math);
    // Held by shared pointer because the macros keep a copy of it. A macro made global can be
    // called after this function has returned, and the state must still exist then.
    const auto shared = std::make_shared<DiagramState>();
    DiagramState &state = *shared;
    // Closes the state on every way out, including an exception thrown while a cell is parsed. It
    // is declared after `shared`, so it is destroyed first and its reference is still valid.
    struct Close {
        DiagramState &s;
        ~Close() { s.open = false; }
    } close{state};
    qsizetype end = p.sourceLength();
    {
        // The arrow commands and the ampersand replacement live in this group and vanish at the
        // end of the block, before the labels are parsed.
        TexGroupScope group(p.table);
        auto define = [&](const QString &name, std::optional<QString> letters) {
            p.table.set(name, std::make_shared<FunctionMacro>([shared, letters](MacroExpander &e, const Token &t) {
                return arrowCommand(*shared, e, t, letters);
            }));
        };
        define(QStringLiteral("\\arrow"), std::nullopt);
        define(QStringLiteral("\\ar"), std::nullopt);
        for (const char *d : {"r", "l", "d", "u", "ur", "ul", "dr", "dl"})
            define(u'\\' + QLatin1String(d) + QStringLiteral("ar"), QString::fromLatin1(d));
        if (ampersand) {
            // Yields an ordinary & with the span of the replacement, so the cell loop needs no
            // special case and errors still point at what was typed.
            p.table.set(*ampersand, std::make_shared<FunctionMacro>([](MacroExpander &, const Token &t) {
                return TokenList{Token::character(QStringLiteral("&"), t.span)};
            }));
        }
        for (bool last = false; !last;) {
            NodeList row;
            state.column = 0;
            Token stop;
            for (;;) {
                RowResult cell;
                {
                    // Each cell is a group of its own, so a definition made in one cell does not
                    // reach the next. The group closes before the separator is taken.
                    TexGroupScope cellGroup(p.table);
                    Stops s;
                    s.untilCell = true;
                    cell = p._parseRow(s);
                }
                p._countAtom(cell.stop);
                row.append(cell.row);
                stop = cell.stop;
                if (isSyntaxChar(stop, u'&')) {
                    p._pop();
                    // Must happen before the next cell is parsed, as arrows in that cell record
                    // this number.
                    ++state.column;
                    continue;
                }
                break;
            }
            // Input ended inside the diagram: the rows read so far are kept and the node is marked
            // incomplete.
            if (stop.isEof()) {
                p._incomplete(QStringLiteral("\\end{tikzcd}"), stop.span);
                f.incomplete = true;
                end = p.sourceLength();
                last = true;
            } else if (isCommand(stop, "\\end")) {
                p._pop();
                const QString name = p._rawStringArg().trimmed();
                // The start of the next raw token marks the end of \end{...}. Peeking raw avoids
                // expanding a macro that stands after the environment.
                end = p._peekRaw().span.start;
                // When rawCut is set the name may be only half there, so the node is marked
                // incomplete and no mismatch is reported.
                if (p.rawCut)
                    f.incomplete = true;
                else if (name != QLatin1String("tikzcd"))
                    p._error(QStringLiteral("mismatchedEnvironment"),
                             QStringLiteral("\\begin{tikzcd} ended by \\end{") + name + u'}', stop.span);
                last = true;
            } else {
                p._pop();
                end = stop.span.end;
                if (isCommand(stop, "\\\\"))
                    p._optionalGap();
            }
            f.rows.append(row);
            // Not advanced after the last row, so that `row` stays equal to the index of the row
            // being filled.
            if (!last)
                ++state.row;
        }
    }
    if (f.rows.size() >= 2 && f.rows.back().size() == 1) {
        const auto *cell = nodeAs<RowNode>(f.rows.back().front());
        const qint64 lastRow = f.rows.size() - 1;
        const bool arrowThere = std::any_of(state.arrows.begin(), state.arrows.end(),
                                            [&](const PendingArrow &a) { return a.row == lastRow; });
        if (cell && cell->nodes.isEmpty() && !arrowThere)
            f.rows.removeLast();
    }
    // Labels are parsed with the arrow commands gone; a global copy of one
    // met in a label adds nothing.
    state.open = false;
    // Building an arrow runs the parser again for its labels, so the loop walks a copy that
    // nothing called from it can change.
    const QList<PendingArrow> pendingArrows = state.arrows;
    for (const PendingArrow &pending : pendingArrows)
        f.arrows.append(diagramArrow(p, pending, arrowOptions, labelOptions));
    return std::make_shared<DiagramNode>(spanTo(token, end), std::move(f));
}

// ------------------------------------------------------------ proof trees

namespace {

// What an inference command needs: how many steps it takes off the stack, and whether its
// conclusion is text in an argument or a formula that may be split by \fCenter.
struct Inference {
    int premises;
    bool text;
};

const QHash<QString, Inference> &inferences()
{
    static const QHash<QString, Inference> m = {
        {QStringLiteral("\\AxiomC"), {0, true}},        {QStringLiteral("\\AXC"), {0, true}},
        {QStringLiteral("\\UnaryInfC"), {1, true}},     {QStringLiteral("\\UIC"), {1, true}},
        {QStringLiteral("\\BinaryInfC"), {2, true}},    {QStringLiteral("\\BIC"), {2, true}},
        {QStringLiteral("\\TrinaryInfC"), {3, true}},   {QStringLiteral("\\TIC"), {3, true}},
        {QStringLiteral("\\QuaternaryInfC"), {4, true}}, {QStringLiteral("\\QuinaryInfC"), {5, true}},
        {QStringLiteral("\\Axiom"), {0, false}},        {QStringLiteral("\\AX"), {0, false}},
        {QStringLiteral("\\UnaryInf"), {1, false}},     {QStringLiteral("\\UI"), {1, false}},
        {QStringLiteral("\\BinaryInf"), {2, false}},    {QStringLiteral("\\BI"), {2, false}},
        {QStringLiteral("\\TrinaryInf"), {3, false}},   {QStringLiteral("\\TI"), {3, false}},
        {QStringLiteral("\\QuaternaryInf"), {4, false}}, {QStringLiteral("\\QuinaryInf"), {5, false}},
    };
    return m;
}

// All names the proof tree loop handles, for the prefix test on a half-typed command. A command
// added to the inferences or to the settings table is found there by itself or not at all, so
// names outside the inference table must be added to this list too.
const QStringList &proofCommandNames()
{
    static const QStringList names = [] {
        QStringList l = inferences().keys();
        for (const char *n :
             {"\\LeftLabel", "\\LL", "\\RightLabel", "\\RL", "\\singleLine", "\\doubleLine", "\\noLine", "\\solidLine",
              "\\dashedLine", "\\dottedLine", "\\alwaysSingleLine", "\\alwaysDoubleLine", "\\alwaysNoLine",
              "\\alwaysSolidLine", "\\alwaysDashedLine", "\\alwaysDottedLine", "\\rootAtTop", "\\alwaysRootAtTop",
              "\\rootAtBottom", "\\alwaysRootAtBottom", "\\DisplayProof", "\\DP", "\\EnableBpAbbreviations",
              "\\centerAlignProof", "\\normalAlignProof", "\\bottomAlignProof", "\\kernHyps", "\\insertBetweenHyps"})
            l << QLatin1String(n);
        return l;
    }();
    return names;
}

// Wraps a parsed argument as a text group with the same span. asRow has to return a row, as it is
// dereferenced here.
std::shared_ptr<const TextGroupNode> textGroup(const NodePtr &arg)
{
    const RowPtr row = handlers::asRow(arg);
    return std::make_shared<TextGroupNode>(row->span, row);
}

// The part before the centring mark and the conclusion of a formula step.
std::pair<RowPtr, NodePtr> centredFormula(LatexParser &p, const Token &command)
{
    p._skipRawSpaces();
    // Without a $ there is no place for a centring mark, so the whole argument becomes the
    // conclusion.
    if (!isSyntaxChar(p._peekRaw(), u'$'))
        return {nullptr, p._mathArgument(command)};
    p._popRaw();
    // The user's own \fCenter must be fetched before the name is redefined below. It is then
    // stored under a second name, because a replacement that expanded to \fCenter again would
    // never end.
    MacroPtr user;
    if (p.table.hasUserDefinition(QStringLiteral("\\fCenter")))
        user = p.table.lookup(QStringLiteral("\\fCenter"));
    TexGroupScope group(p.table);
    if (user)
        p.table.set(QStringLiteral("\\bp@fCenter"), user);
    const bool hasUser = user != nullptr;
    // Expands to the user's symbol, if any, followed by the private-use character U+E000, which
    // the row parser is told to stop at. In "$A \fCenter B$" the part before is A and the
    // conclusion is B; a user symbol comes ahead of the mark and so ends up in the part before.
    p.table.set(QStringLiteral("\\fCenter"), std::make_shared<FunctionMacro>([hasUser](MacroExpander &, const Token &t) {
        TokenList out;
        if (hasUser)
            out.append(Token::controlWord(QStringLiteral("\\bp@fCenter"), t.span));
        out.append(Token::character(QStringLiteral("\uE000"), t.span));
        return out;
    }));
    Stops s;
    s.untilClose = QStringLiteral("$");
    s.untilChar = QStringLiteral("\uE000");
    const RowResult first = p._parseRow(s);
    if (first.stop.isChar(u'\uE000')) {
        p._pop();
        const RowResult second = p._parseRow(s);
        if (isSyntaxChar(second.stop, u'$'))
            p._pop();
        else
            p._incomplete(QStringLiteral("$"), second.stop.span);
        return {first.row, second.row};
    }
    // The closing $ came with no mark, so there is no part before and the row is the whole
    // conclusion.
    if (isSyntaxChar(first.stop, u'$')) {
        p._pop();
        return {nullptr, first.row};
    }
    p._incomplete(QStringLiteral("$"), first.stop.span);
    return {nullptr, first.row};
}

} // namespace

// Runs the commands as a stack machine. An axiom pushes a step; an inference parses its
// conclusion, takes its premises off the top and pushes itself with them attached. Two \AxiomC and
// a \BinaryInfC thus leave one step with two premises. Label and line commands set pending values
// that the next inference with premises uses up.
NodePtr proofTreeNode(LatexParser &p, const Token &token)
{
    ModeScope mode(p, Mode::math);
    TexGroupScope group(p.table);
    QList<ProofStep> stack;
    // Depth of each step on the stack, so that chains stay within the
    // nesting limit (steps are walked recursively).
    QList<int> depths;
    // Kept until an inference with at least one premise takes them. A second label for the same
    // side before that replaces the first.
    std::shared_ptr<const TextGroupNode> pendingLeft, pendingRight;
    // The rule and line of the next inference; -1 for the default.
    int pendingRule = -1;
    int pendingLine = -1;
    ProofRule defaultRule = ProofRule::single;
    DiagramLine defaultLine = DiagramLine::solid;
    bool rootAtTop = false;
    bool incomplete = false;
    qsizetype end = p.sourceLength();
    for (;;) {
        Token t = p._peek();
        while (t.kind == TokenKind::space) {
            p._pop();
            t = p._peek();
        }
        if (t.isEof()) {
            p._incomplete(QStringLiteral("\\end{prooftree}"), t.span);
            incomplete = true;
            end = p.sourceLength();
            break;
        }
        if (isCommand(t, "\\end")) {
            p._pop();
            const QString name = p._rawStringArg().trimmed();
            // As for diagrams, the next token is peeked raw so that nothing after the environment
            // is expanded.
            end = p._peekRaw().span.start;
            if (p.rawCut)
                incomplete = true;
            else if (name != QLatin1String("prooftree"))
                p._error(QStringLiteral("mismatchedEnvironment"),
                         QStringLiteral("\\begin{prooftree} ended by \\end{") + name + u'}', t.span);
            break;
        }
        if (t.isControl()) {
            const QString &n = t.text;
            if (auto it = inferences().constFind(n); it != inferences().constEnd()) {
                p._pop();
                // The conclusion is parsed before the stack is changed, so a failure while parsing
                // it leaves the earlier steps in place.
                const Inference inf = *it;
                p._countAtom(t);
                ProofStep step;
                step.command = n;
                if (inf.text) {
                    step.conclusion = textGroup(p._argumentIn(Mode::text, t));
                } else {
                    auto [before, conclusion] = centredFormula(p, t);
                    step.before = before;
                    step.conclusion = conclusion;
                }
                // With too few steps on the stack the inference takes those there are and a
                // warning is reported: \BinaryInfC after one axiom gets one premise.
                const int k = std::min<int>(inf.premises, int(stack.size()));
                if (k < inf.premises) {
                    p._report({QStringLiteral("proofStackUnderflow"),
                               n + QStringLiteral(" needs %1 premises; ").arg(inf.premises) +
                                   (k == 0 ? QStringLiteral("none are") : QStringLiteral("only %1").arg(k)) +
                                   QStringLiteral(" available"),
                               t.span, Severity::warning});
                }
                int depth = 1;
                // The topmost k steps in the order they were pushed, so the first one written
                // becomes the leftmost premise.
                step.premises = stack.mid(stack.size() - k);
                // One more than the deepest premise: premises of depth 1 and 3 give 4, and an
                // axiom has depth 1. Keeping the numbers in `depths` avoids walking the tree again
                // for each step.
                for (int i = 0; i < k; ++i)
                    depth = std::max(depth, depths[depths.size() - k + i] + 1);
                stack.remove(stack.size() - k, k);
                depths.remove(depths.size() - k, k);
                // Axioms draw no line, so they leave pending labels and styles alone. A
                // \RightLabel written before an axiom is still used by the next inference that has
                // premises.
                if (inf.premises >= 1) {
                    step.left = pendingLeft;
                    step.right = pendingRight;
                    step.rule = pendingRule < 0 ? defaultRule : ProofRule(pendingRule);
                    step.line = pendingLine < 0 ? defaultLine : DiagramLine(pendingLine);
                    pendingLeft.reset();
                    pendingRight.reset();
                    pendingRule = -1;
                    pendingLine = -1;
                }
                // Tested before the step is pushed, so no step on the stack is ever deeper than
                // the limit.
                if (depth > p.options.maxNesting) {
                    throw LimitExceeded(QStringLiteral("maxNesting"),
                                        QStringLiteral("Nesting deeper than %1 levels").arg(p.options.maxNesting),
                                        t.span);
                }
                // `stack` and `depths` must change together; the depth lookup above counts from
                // the end of both.
                stack.append(step);
                depths.append(depth);
                continue;
            }
            if (n == QLatin1String("\\LeftLabel") || n == QLatin1String("\\LL") || n == QLatin1String("\\RightLabel") ||
                n == QLatin1String("\\RL")) {
                p._pop();
                auto label = textGroup(p._argumentIn(Mode::text, t));
                const bool isLeft = n == QLatin1String("\\LeftLabel") || n == QLatin1String("\\LL");
                (isLeft ? pendingLeft : pendingRight) = label;
                continue;
            }
            // The numbers are grouped by effect: 0 to 2 set the rule of the next inference, 3 to 5
            // its line, 6 to 8 the default rule, 9 to 11 the default line, 12 and 13 the position
            // of the root. 14 is accepted without effect, and 15 reads one argument and drops it.
            static const QHash<QString, int> settings = {
                {QStringLiteral("\\singleLine"), 0},       {QStringLiteral("\\doubleLine"), 1},
                {QStringLiteral("\\noLine"), 2},           {QStringLiteral("\\solidLine"), 3},
                {QStringLiteral("\\dashedLine"), 4},       {QStringLiteral("\\dottedLine"), 5},
                {QStringLiteral("\\alwaysSingleLine"), 6}, {QStringLiteral("\\alwaysDoubleLine"), 7},
                {QStringLiteral("\\alwaysNoLine"), 8},     {QStringLiteral("\\alwaysSolidLine"), 9},
                {QStringLiteral("\\alwaysDashedLine"), 10}, {QStringLiteral("\\alwaysDottedLine"), 11},
                {QStringLiteral("\\rootAtTop"), 12},       {QStringLiteral("\\alwaysRootAtTop"), 12},
                {QStringLiteral("\\rootAtBottom"), 13},    {QStringLiteral("\\alwaysRootAtBottom"), 13},
                {QStringLiteral("\\DisplayProof"), 14},    {QStringLiteral("\\DP"), 14},
                {QStringLiteral("\\EnableBpAbbreviations"), 14}, {QStringLiteral("\\centerAlignProof"), 14},
                {QStringLiteral("\\normalAlignProof"), 14}, {QStringLiteral("\\bottomAlignProof"), 14},
                {QStringLiteral("\\kernHyps"), 15},        {QStringLiteral("\\insertBetweenHyps"), 15},
            };
            if (auto it = settings.constFind(n); it != settings.constEnd()) {
                p._pop();
                // The order of both arrays must match the numbering in the table, since the code
                // less the start of its group is the index: \alwaysDashedLine is 10, 10 - 9 = 1,
                // which is dashed.
                const ProofRule rules[3] = {ProofRule::single, ProofRule::doubleRule, ProofRule::none};
                const DiagramLine lines[3] = {DiagramLine::solid, DiagramLine::dashed, DiagramLine::dotted};
                const int v = *it;
                if (v <= 2)
                    pendingRule = int(rules[v]);
                else if (v <= 5)
                    pendingLine = int(lines[v - 3]);
                else if (v <= 8)
                    defaultRule = rules[v - 6];
                else if (v <= 11)
                    defaultLine = lines[v - 9];
                else if (v == 12)
                    rootAtTop = true;
                else if (v == 13)
                    rootAtTop = false;
                else if (v == 15)
                    p._rawStringArg();
                continue;
            }
            // Line breaks and, below, alignment characters mean nothing between proof commands and
            // are skipped without a report.
            if (n == QLatin1String("\\\\") || n == QLatin1String("\\cr") || n == QLatin1String("\\par")) {
                p._pop();
                continue;
            }
        }
        if (isSyntaxChar(t, u'&')) {
            p._pop();
            continue;
        }
        // In partial input a command still being typed, such as \Una at the very end, ends the
        // tree as incomplete instead of being parsed as an atom. Full names were handled above, so
        // strictly longer names are looked for.
        if (p.options.partial && t.kind == TokenKind::controlWord && p._typedAtEnd(t)) {
            const bool prefix = std::any_of(proofCommandNames().begin(), proofCommandNames().end(),
                                            [&](const QString &name) {
                                                return name.size() > t.text.size() && name.startsWith(t.text);
                                            });
            if (prefix) {
                p._pop();
                incomplete = true;
                end = p.sourceLength();
                break;
            }
        }
        // Anything else is parsed as an atom so that its whole extent is consumed and can be
        // reported. The node itself is not added to the tree.
        const NodePtr node = p._parseAtom();
        if (!node) {
            // Guards against an endless loop: if no node came back and the same token is still
            // next, it is dropped, so that each round makes progress.
            const Token after = p._peek();
            if (after.kind == t.kind && after.text == t.text && !after.isEof())
                p._pop();
            if (p.aborted)
                break;
            continue;
        }
        // An error node is left out, as the warning would be a second message about the same
        // place.
        if (!nodeAs<ErrorNode>(node))
            p._report({QStringLiteral("unexpectedInProof"), QStringLiteral("Only bussproofs commands belong in a prooftree"),
                       node->span, Severity::warning});
        if (p.aborted)
            break;
    }
    // Passes on the whole stack, which holds more than one step when some were never joined by an
    // inference and none when the environment was empty.
    return std::make_shared<ProofTreeNode>(spanTo(token, end), stack, rootAtTop, incomplete);
}

} // namespace ivra::latex::env
