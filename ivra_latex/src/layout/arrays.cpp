// Arrays and alignments: the grid of cells with its column alignments,
// margins, struts and jots, spanning and multirow cells, rules between
// columns and rows, cell and row colours, the array's baseline, delimiters
// around it and the equation numbers of its rows.

#include "ivra_latex/src/layout/engine_p.h"

#include <QHash>

#include <cmath>

namespace ivra::latex {

namespace {

using Rules = QList<LineStyle>;

// Rules that a spanning cell brings along for its own two edges. They replace the column
// specification's rules at those boundaries, for the row of that cell only.
struct EdgeRules {
    Rules left, right;
};

// One laid-out cell, kept between the pass that measures columns and rows and the pass that places
// items. Its content sits in one of three places: the items of box, a range of the shared pending
// glyph list, or multirowBox.
struct Cell {
    Box box;
    // Number of columns covered. A full-width row uses 0, so it moves no column index and adds to
    // no column's width.
    int span = 1;
    QString align;
    // Colour behind this cell and its margins. rowBackground instead fills the whole row, and the
    // first cell of a row that has one decides it.
    std::optional<LatexColor> background;
    std::optional<LatexColor> rowBackground;
    std::optional<EdgeRules> rules;
    // Set for a row that is a single \intertext or \shortintertext: it can widen the whole array
    // but no column, and is placed at the left edge.
    bool full = false;
    const MultiRowNode *multirow = nullptr;
    // The real content of a multirow cell. box then holds just a kern of the same width, so the
    // column is wide enough while the content is placed against the rows it covers.
    Box multirowBox;
    // The cell's node when it holds fills: laid out again at its width.
    NodePtr source;
    int fills = 0;
    // A row of plain glyphs keeps its glyphs in the array's list of pending
    // glyphs instead of items in its box: `count` of them from `first`.
    qsizetype pendingFirst = -1;
    qsizetype pendingCount = 0;
};

// True only for a row whose single node is a text group made by one of the two commands; any
// neighbour makes it an ordinary cell. With shortOnly set, \intertext is refused, which is how the
// row spacing tells the two apart.
bool interText(const NodePtr &node, bool shortOnly)
{
    const auto *r = nodeAs<RowNode>(node);
    if (!r || r->nodes.size() != 1)
        return false;
    const auto *t = nodeAs<TextGroupNode>(r->nodes.front());
    if (!t || !t->cmd)
        return false;
    return *t->cmd == QStringLiteral("\\shortintertext") || (!shortOnly && *t->cmd == QStringLiteral("\\intertext"));
}

// Splits the separators of a spanning cell's specification into those before the first column
// letter and those after the last. For |c|| that gives one rule on the left and two on the right.
EdgeRules edgeRules(const ColumnList &specs)
{
    EdgeRules out;
    bool seen = false;
    for (const ColumnPtr &spec : specs) {
        if (const auto *sep = dynamic_cast<const SeparatorColumn *>(spec.get()))
            (seen ? out.right : out.left).append(sep->style);
        else if (dynamic_cast<const AlignColumn *>(spec.get())) {
            // Each further letter drops the rules gathered since the one before it, so rules
            // between two letters do not end up on the right edge.
            out.right.clear();
            seen = true;
        }
    }
    return out;
}

// Finds a multirow that is the cell's only content, looking through rows and text groups of one
// child. Returns null as soon as something stands beside it, and the cell is then laid out as an
// ordinary one.
const MultiRowNode *multiRowIn(const NodePtr &node)
{
    const MathNode *n = node.get();
    // Wrappers of one child lead down to it; the walk is bounded by the tree.
    for (int guard = 0; n && guard < 10000; ++guard) {
        if (n->nodeClass == NodeClass::multiRow)
            return static_cast<const MultiRowNode *>(n);
        if (const auto *r = n->nodeClass == NodeClass::row ? static_cast<const RowNode *>(n) : nullptr;
            r && r->nodes.size() == 1) {
            n = r->nodes.front().get();
            continue;
        }
        if (n->nodeClass == NodeClass::textGroup) {
            const auto *r = nodeAs<RowNode>(static_cast<const TextGroupNode *>(n)->body);
            if (r && r->nodes.size() == 1) {
                n = r->nodes.front().get();
                continue;
            }
        }
        return nullptr;
    }
    return nullptr;
}

} // namespace

// A style set on the node wins over its kind. Otherwise the alignment kinds set their cells in
// display style and the others, matrix and cases among them, in text style.
MathStyle Engine::_arrayStyle(const ArrayNode &node)
{
    if (node.f.style)
        return *node.f.style;
    switch (node.f.arrayKind) {
    case ArrayKind::aligned:
    case ArrayKind::gathered:
    case ArrayKind::equation:
    case ArrayKind::multline:
        return MathStyle::display;
    default:
        return MathStyle::text;
    }
}

// Column letter for a cell without one of its own: the given letter if the column has one, else a
// rule by kind. A matrix applies the first letter of its specification to every column; alignments
// alternate r and l, so columns 0 to 3 get r, l, r, l.
QString Engine::_defaultAlign(const ArrayNode &node, int column, const QStringList &given)
{
    if (column >= 0 && column < given.size())
        return given[column];
    const ArrayKind kind = node.f.arrayKind;
    if (kind == ArrayKind::matrix) {
        for (const ColumnPtr &spec : node.f.cols) {
            if (const auto *a = dynamic_cast<const AlignColumn *>(spec.get()))
                return a->type;
        }
        return QStringLiteral("c");
    }
    if (kind == ArrayKind::cases)
        return QStringLiteral("l");
    if (kind != ArrayKind::aligned)
        return QStringLiteral("c");
    if (node.f.env.startsWith(QStringLiteral("eqnarray"))) {
        static const QString kLetters[] = {QStringLiteral("r"), QStringLiteral("c"), QStringLiteral("l")};
        // eqnarray repeats r, c, l in threes, so column 4 is centred again.
        return kLetters[column % 3];
    }
    return column % 2 == 0 ? QStringLiteral("r") : QStringLiteral("l");
}

// Makes the next automatic number and advances the counters, so it must be called once per
// numbered row, in row order. Inside subequations the number stays fixed and the letter moves on:
// number 3 with letter index 1 gives 3b.
Box Engine::_autoNumber(const LayoutContext &ctx, const ArrayNode &node, const NodePtr &owner)
{
    int number = 0;
    QString suffix;
    if (!subequationNumber) {
        number = ++equationCounter;
    } else {
        // 97 is the code of a, so index 0 gives a and 25 gives z.
        suffix = QChar(char16_t(97 + subequationLetter % 26));
        ++subequationLetter;
        number = *subequationNumber;
    }
    const LayoutContext here = ctx.withTextMode(true, MathStyle::text);
    const QString text = QString::number(number) + suffix;
    // Without a tag form the number is put in parentheses here. With one, the bare text is handed
    // to _formed.
    if (!result().tagForm())
        return _shapeText(QStringLiteral("(") + text + QStringLiteral(")"), TextFont(), here, info(owner));
    NodeList nodes{std::make_shared<TextNode>(node.span, text)};
    return _formed(std::make_shared<RowNode>(node.span, std::move(nodes)), here, owner);
}

// Keeps listDepth right around the layout of a list, so that a list inside another one is laid out
// with hang set and puts its baseline on its first row.
Box Engine::_array(const NodePtr &owner, const ArrayNode &node, const LayoutContext &ctx)
{
    const QString &env = node.f.env;
    if (env == QStringLiteral("itemize") || env == QStringLiteral("enumerate") ||
        env == QStringLiteral("description")) {
        // The destructor lowers the depth again on every way out, exceptions included. It is built
        // just before the depth is raised, so each raise has its matching drop.
        struct Lower {
            int &depth;
            ~Lower() { --depth; }
        } lower{listDepth};
        const bool nested = listDepth++ > 0;
        return _arrayBox(owner, node, ctx, nested);
    }
    return _arrayBox(owner, node, ctx, false);
}

// Works in stages: read the column specification, lay out the cells, settle column widths and then
// row baselines, choose the array's baseline, and only then emit items. Until that point positions
// are measured down from the top and right from the column grid; ox and oy turn them into box
// coordinates.
Box Engine::_arrayBox(const NodePtr &owner, const ArrayNode &node, const LayoutContext &ctxIn, bool hang)
{
    const ArrayNode::Fields &f = node.f;
    if (f.arrayKind == ArrayKind::cd)
        return _cd(node, ctxIn);
    LayoutContext outer = ctxIn;
    if (f.container == QStringLiteral("medsize") || f.env == QStringLiteral("mmatrix"))
        outer = outer.withSize(0.8 * outer.sizeMultiplier);
    const LayoutContext cellCtx = outer.withStyle(_arrayStyle(node), false);
    // The cells' own scale is the unit for struts, margins and rule gaps, so a smaller array
    // shrinks in all its spacing. The delimiters are sized in the surrounding scale instead.
    const double E = cellCtx.scale();
    const bool small = f.env == QStringLiteral("subarray") || f.env == QStringLiteral("smallmatrix");
    const double stretch = f.stretch ? *f.stretch : small ? 0.5 : 1;
    const ArrayKind kind = f.arrayKind;
    const ItemInfo ai = info(owner);

    // The column spec.
    QStringList letters;
    // Keyed by boundary, not by column: boundary k lies before column k, and the last one lies
    // after the last column. For |l|r| the keys are 0, 1 and 2.
    QHash<int, Rules> specRules;
    // QHash has no stable order, so the order in which the boundaries first appear is kept here
    // and decides the order in which the rules are drawn.
    QList<int> specRuleOrder;
    QHash<int, std::shared_ptr<const RowNode>> spacers;
    // Paragraph columns: their width and line alignment.
    QHash<int, double> paragraphWidth;
    QHash<int, QString> lineAlign;
    if (kind == ArrayKind::array) {
        int c = 0;
        for (const ColumnPtr &spec : f.cols) {
            if (const auto *a = dynamic_cast<const AlignColumn *>(spec.get())) {
                if (a->width) {
                    paragraphWidth[c] = cellCtx.length(*a->width);
                    lineAlign[c] = a->lineAlign();
                }
                letters.append(a->type);
                ++c;
            } else if (const auto *sep = dynamic_cast<const SeparatorColumn *>(spec.get())) {
                if (!specRules.contains(c))
                    specRuleOrder.append(c);
                specRules[c].append(sep->style);
            } else if (const auto *sp = dynamic_cast<const SpacerColumn *>(spec.get())) {
                spacers[c] = sp->content;
            }
        }
    }
    qsizetype mostCells = 0;
    for (const ArrayRow &r : f.rows)
        mostCells = std::max(mostCells, r.cells.size());
    // Limit for spans, so that a huge count cannot create columns without end. With three
    // specified columns and rows of at most three cells, a span of 9 starting at column 1 is cut
    // to 2. Without letters at least ten columns are allowed.
    const int cap = int(std::max<qsizetype>(letters.isEmpty() ? 10 : letters.size(), mostCells));

    // Cells.
    const int rowCount = int(f.rows.size());
    std::vector<std::vector<Cell>> cells(static_cast<size_t>(rowCount));
    std::vector<PendingGlyph> pending;
    {
        qsizetype nodes = 0;
        for (const ArrayRow &r : f.rows) {
            for (const NodePtr &cell : r.cells) {
                if (const auto *rn = nodeAs<RowNode>(cell))
                    nodes += rn->nodes.size();
            }
        }
        // A glyph row can hold at most about as many glyphs as nodes, so this avoids most
        // regrowth. Cells refer to the list by index, which stays valid even if it does grow.
        pending.reserve(size_t(nodes));
    }
    // The odd columns of an alignment open with a relation.
    const bool relationColumns = kind == ArrayKind::aligned && !f.env.startsWith(QStringLiteral("eqnarray"));
    int n = int(letters.size());
    int reached = 0;
    for (int r = 0; r < rowCount; ++r) {
        const ArrayRow &arow = f.rows[r];
        // Such a row skips the column bookkeeping altogether: it leaves c, n and reached alone.
        if (arow.cells.size() == 1 && interText(arow.cells.front(), false)) {
            Cell cell;
            cell.box = nodeBox(arow.cells.front(), cellCtx);
            cell.span = 0;
            cell.align = QStringLiteral("l");
            cell.full = true;
            cells[size_t(r)].push_back(std::move(cell));
            continue;
        }
        int c = 0;
        cells[size_t(r)].reserve(size_t(arow.cells.size()));
        for (NodePtr node0 : arow.cells) {
            // A spanning cell usually comes wrapped in a row of one node. Unwrapping it lets the
            // span, the rules and the letter be read before its body is laid out like any other
            // cell.
            if (const auto *rn = nodeAs<RowNode>(node0); rn && rn->nodes.size() == 1 && nodeAs<MultiColumnNode>(rn->nodes.front()))
                node0 = rn->nodes.front();
            Cell cell;
            std::optional<QString> ownLetter;
            if (const auto *mc = nodeAs<MultiColumnNode>(node0)) {
                cell.span = mc->count > 0 ? std::min(mc->count, std::max(cap - c, 1)) : 1;
                cell.rules = edgeRules(mc->cols);
                for (const ColumnPtr &spec : mc->cols) {
                    if (const auto *a = dynamic_cast<const AlignColumn *>(spec.get())) {
                        ownLetter = a->type;
                        break;
                    }
                }
                node0 = mc->body;
            }
            // Paragraph columns need line breaking and relation columns need a leading atom, so
            // neither may take the short way for plain glyphs.
            if (!paragraphWidth.contains(c) && !(relationColumns && c % 2 == 1)) {
                // A row of plain glyphs: no cell colours, multirow or fills.
                const qsizetype first = qsizetype(pending.size());
                if (std::optional<Box> glyphs = _glyphRowInto(node0, cellCtx, pending)) {
                    cell.box = std::move(*glyphs);
                    cell.pendingFirst = first;
                    cell.pendingCount = qsizetype(pending.size()) - first;
                    cell.align = ownLetter ? *ownLetter : _defaultAlign(node, c, letters);
                    c += cell.span;
                    cells[size_t(r)].push_back(std::move(cell));
                    continue;
                }
            }
            if (const auto *rn = nodeAs<RowNode>(node0)) {
                for (const NodePtr &child : rn->nodes) {
                    if (const auto *cc = nodeAs<CellColorNode>(child))
                        (cc->row ? cell.rowBackground : cell.background) = cc->color;
                }
            }
            // Multirow content is looked for first and excludes the handling of fills, so a cell
            // never has both a multirow and a source.
            const MultiRowNode *mr = multiRowIn(node0);
            if (!mr) {
                if (const int k = _countFills(node0); k > 0) {
                    cell.source = node0;
                    cell.fills = k;
                    // Measured with its fills at zero, so that they do not widen the column. The
                    // original node stays in source and is laid out again once the final width is
                    // known.
                    node0 = _withFills(node0, 0);
                }
            }
            if (mr) {
                cell.multirow = mr;
                if (mr->width) {
                    NodePtr content = mr->body;
                    if (content && nodeAs<RowNode>(content))
                        content = std::make_shared<TextGroupNode>(content->span, content);
                    cell.multirowBox = _paragraph(content, cellCtx, QStringLiteral("l"), QStringLiteral("l"),
                                                  cellCtx.length(*mr->width));
                } else {
                    cell.multirowBox = nodeBox(mr->body, cellCtx);
                }
                cell.box = Box::kern(cell.multirowBox.width);
            } else if (paragraphWidth.contains(c)) {
                cell.box = _paragraph(node0, cellCtx, c < letters.size() ? letters.at(c) : QStringLiteral("p"),
                                      lineAlign.value(c, QStringLiteral("j")), paragraphWidth.value(c));
            } else if (relationColumns && c % 2 == 1) {
                // A relation that opens the cell is spaced as after an
                // ordinary atom.
                NodeList children{std::make_shared<RowNode>(node0 ? node0->span : node.span, NodeList{}, true)};
                if (const auto *rn = nodeAs<RowNode>(node0))
                    children.append(rn->nodes);
                else if (node0)
                    children.append(node0);
                cell.box = row(children, cellCtx);
            } else {
                cell.box = nodeBox(node0, cellCtx);
            }
            cell.align = ownLetter ? *ownLetter : _defaultAlign(node, c, letters);
            c += cell.span;
            cells[size_t(r)].push_back(std::move(cell));
        }
        // n also counts specified columns, whereas reached counts only those some row gets to; the
        // difference is what lets unused columns be dropped below.
        n = std::max(n, c);
        reached = std::max(reached, c);
    }
    // As in TeX's alignment, a column of the column specification that no row reaches is not
    // set: it takes no margins, and rules and spacers after it are not drawn.
    if (kind == ArrayKind::array && reached > 0)
        n = reached;
    while (letters.size() < n)
        letters.append(_defaultAlign(node, int(letters.size()), {}));

    // Column widths and margins.
    std::vector<double> w(size_t(n), 0), left(size_t(n), 0), right(size_t(n), 0);
    // Only cells of one column set widths here. Spanning cells must wait until margins and rules
    // are known, since these count towards the room they have.
    for (const auto &rowCells : cells) {
        int c = 0;
        for (const Cell &cell : rowCells) {
            if (!cell.full && cell.span == 1 && c < n)
                w[size_t(c)] = nanMax(w[size_t(c)], cell.box.width);
            c += cell.span;
        }
    }
    // The tabulars' default \tabcolsep is 6 pt, \arraycolsep 5 pt.
    const double G = f.colsep                             ? cellCtx.length(*f.colsep)
                     : f.env == QStringLiteral("smallmatrix") ? 5.0 / 18 * E
                     : f.env == QStringLiteral("tabular")     ? 0.6 * E
                                                              : 0.5 * E;
    const bool eqnarray = f.env.startsWith(QStringLiteral("eqnarray"));
    // alignat and alignedat leave the space between column pairs to the
    // writer, as amsmath does.
    const bool explicitPairs = f.env == QStringLiteral("alignedat") || f.env == QStringLiteral("alignat") ||
                               f.env == QStringLiteral("alignat*");
    for (int c = 0; c < n; ++c) {
        switch (kind) {
        case ArrayKind::array:
            // A spacer replaces the margins on both sides of its boundary. In l@{}r it has key 1,
            // which clears the right margin of column 0 and the left margin of column 1.
            left[size_t(c)] = spacers.contains(c) ? 0 : G;
            right[size_t(c)] = spacers.contains(c + 1) ? 0 : G;
            break;
        case ArrayKind::matrix:
            left[size_t(c)] = c == 0 ? 0 : G;
            right[size_t(c)] = c == n - 1 ? 0 : G;
            break;
        case ArrayKind::cases:
            if (c == 0 && n > 1)
                right[0] = E;
            break;
        case ArrayKind::aligned:
            if (eqnarray) {
                left[size_t(c)] = c == 0 ? 0 : G;
                right[size_t(c)] = c == n - 1 ? 0 : G;
            } else if (c % 2 == 1 && c + 1 < n && !explicitPairs) {
                // Space goes after each pair but not after the last one: with four columns only
                // column 1 gets it, as column 3 ends the array.
                right[size_t(c)] = E;
            }
            break;
        default:
            break;
        }
    }
    const bool border = f.env == QStringLiteral("\\bordermatrix");
    if (border && n > 1) {
        // Room for the two parentheses, which are placed in this space later; the same 0.65 E is
        // used to find the left one's position.
        right[0] += 0.65 * E;
        right[size_t(n - 1)] += 0.65 * E;
    }
    QHash<int, Box> spacerBoxes;
    for (auto it = spacers.cbegin(); it != spacers.cend(); ++it)
        spacerBoxes.insert(it.key(), it.value() ? row(it.value()->nodes, cellCtx) : Box());
    const double t = _thick(0.04 * E);
    // Width of everything standing at boundary k: the spacer, then the rules with 0.2 E between
    // them. With E = 1 and t = 0.04, two rules take 0.08 + 0.2 = 0.28. drawRules steps by the same
    // amounts, so the two must change together.
    const auto boundaryWidth = [&](int k) {
        double b = spacerBoxes.contains(k) ? spacerBoxes.value(k).width : 0;
        const qsizetype m = specRules.value(k).size();
        if (m >= 1)
            b += double(m) * t + double(m - 1) * 0.2 * E;
        return b;
    };
    if (kind == ArrayKind::multline && n == 1) {
        for (const ColumnPtr &spec : f.cols) {
            if (const auto *a = dynamic_cast<const AlignColumn *>(spec.get())) {
                if (a->width)
                    w[0] = nanMax(w[0], cellCtx.length(*a->width));
                break;
            }
        }
    }
    // A spanning cell that does not fit widens its last column by what is missing. Over columns 1
    // and 2 wide with margins of 0.5 on each side of the boundary, S is 4; a cell 5 wide makes the
    // last column 3. Rows go from top to bottom, so later spans see columns already widened.
    for (const auto &rowCells : cells) {
        int c = 0;
        for (const Cell &cell : rowCells) {
            if (!cell.full && cell.span > 1 && c < n) {
                const int last = std::min(c + cell.span, n) - 1;
                double S = 0;
                for (int i = c; i <= last; ++i)
                    S += w[size_t(i)];
                for (int i = c; i < last; ++i)
                    S += right[size_t(i)] + boundaryWidth(i + 1) + left[size_t(i + 1)];
                if (cell.box.width > S)
                    w[size_t(last)] += cell.box.width - S;
            }
            c += cell.span;
        }
    }
    // X is where a column's boundary begins, before its spacer and rules; x is where its content
    // begins, after them and the left margin. X has one entry more, for the boundary that closes
    // the array.
    std::vector<double> X(size_t(n) + 1, 0), x(size_t(n), 0);
    double run = 0;
    for (int c = 0; c < n; ++c) {
        X[size_t(c)] = run;
        run += boundaryWidth(c) + left[size_t(c)];
        x[size_t(c)] = run;
        run += w[size_t(c)] + right[size_t(c)];
    }
    X[size_t(n)] = run;
    // The total also holds the closing boundary. A wide full row may enlarge it further, which
    // leaves the columns where they are.
    double W = run + boundaryWidth(n);
    for (const auto &rowCells : cells) {
        for (const Cell &cell : rowCells) {
            if (cell.full)
                W = nanMax(W, cell.box.width);
        }
    }

    // Row metrics.
    const bool jotted = kind == ArrayKind::aligned || kind == ArrayKind::gathered || kind == ArrayKind::equation ||
                        kind == ArrayKind::multline;
    const double J = jotted ? (f.jot ? cellCtx.length(*f.jot) : 0.3 * E) : 0;
    std::vector<double> h(size_t(rowCount), 0), d(size_t(rowCount), 0), b(size_t(rowCount), 0);
    // Height taken by a group of horizontal rules: 0.2 E between neighbours plus each rule's own
    // space above and below. The rules' thickness is not counted, as they are drawn centred on
    // their line.
    const auto ruleSpace = [&](const QList<HLine> &rules) {
        double space = rules.size() >= 2 ? double(rules.size() - 1) * 0.2 * E : 0;
        for (const HLine &l : rules)
            space += (l.above + l.below) * E;
        return space;
    };
    for (int r = 0; r < rowCount; ++r) {
        // The strut: at stretch 1 it gives a row 0.84 E + 0.36 E = 1.2 E, and at the 0.5 of
        // smallmatrix 0.42 E + 0.18 E = 0.6 E. Taller content enlarges the row; a substack has no
        // strut.
        double hr = kind == ArrayKind::substack ? 0 : 0.84 * stretch * E;
        double dr = kind == ArrayKind::substack ? 0 : 0.36 * stretch * E;
        // Rows of plain glyphs hold no \vspace.
        bool plain = true;
        for (const Cell &cell : cells[size_t(r)]) {
            hr = nanMax(hr, cell.box.height);
            dr = nanMax(dr, cell.box.depth);
            plain = plain && cell.pendingFirst >= 0;
        }
        // The extra gap belongs to the row's depth, so it moves the rows below, and cell colours
        // and vertical rules run on through it.
        if (f.rows[r].gap)
            dr += cellCtx.length(*f.rows[r].gap);
        dr += (plain ? 0 : _vspaceIn(f.rows[r].cells)) * E;
        if (r < rowCount - 1)
            dr += J;
        // Applied after the gap, so a substack row keeps these least sizes even when the gap is
        // negative.
        if (kind == ArrayKind::substack) {
            hr = nanMax(hr, 0.5 * E);
            dr = nanMax(dr, 0.15 * E);
        }
        h[size_t(r)] = hr;
        d[size_t(r)] = dr;
    }
    const bool list = f.env == QStringLiteral("itemize") || f.env == QStringLiteral("enumerate") ||
                      f.env == QStringLiteral("description");
    double y = 0;
    for (int r = 0; r < rowCount; ++r) {
        y += ruleSpace(f.rows[r].hlines);
        const ArrayRow &arow = f.rows[r];
        // Items of a list are set 0.4 E apart. A row whose first cell is an empty row node gets no
        // such space and stays close to the row above.
        if (list && r > 0) {
            const auto *first = arow.cells.isEmpty() ? nullptr : nodeAs<RowNode>(arow.cells.front());
            if (!(first && first->nodes.isEmpty()))
                y += 0.4 * E;
        }
        const bool full = cells[size_t(r)].size() == 1 && cells[size_t(r)].front().full;
        // \intertext has E above and below; \shortintertext has none above and 0.7 E below. The
        // space is left out at the top and the bottom edge of the array.
        if (full && r > 0)
            y += interText(arow.cells.front(), true) ? 0 : E;
        // b is the row's baseline measured down from the top: the row reaches from b - h to b + d,
        // and all later placement relies on this.
        y += h[size_t(r)];
        b[size_t(r)] = y;
        y += d[size_t(r)];
        if (full && r < rowCount - 1)
            y += interText(arow.cells.front(), true) ? 0.7 * E : E;
    }
    y += ruleSpace(f.hlinesAfter);
    const double T = y;

    // \bordermatrix parentheses, the baseline and the delimiters come
    // first: every item is then placed once, at its final position.
    std::optional<double> mid;
    double pTop = 0, pBottom = 0;
    Box lp, rp;
    double ylp = 0, yrp = 0;
    if (border && n > 1 && rowCount >= 2) {
        // The parentheses enclose the rows from the second on, as the first holds the labels above
        // the matrix.
        const double top = b[1] - h[1];
        const double bottom = b[size_t(rowCount - 1)] + d[size_t(rowCount - 1)];
        lp = _delimiter(QStringLiteral("("), outer, ai, bottom - top);
        rp = _delimiter(QStringLiteral(")"), outer, ai, bottom - top);
        mid = (top + bottom) / 2;
        // Centres the parenthesis on mid: its middle lies (height - depth) / 2 above its own
        // baseline, so the baseline goes that far below mid.
        ylp = *mid + (lp.height - lp.depth) / 2;
        yrp = *mid + (rp.height - rp.depth) / 2;
        pTop = ylp - lp.height;
        pBottom = ylp + lp.depth;
    }
    // Distance from the top down to the array's baseline. In the centred case the middle ends up
    // on the math axis: with T = 2.4 and an axis height of 0.25, v is 1.45, leaving height 1.45
    // and depth 0.95.
    double v = 0;
    if (rowCount > 0 && (hang || f.pos == QStringLiteral("t")))
        v = b[0];
    else if (rowCount > 0 && f.pos == QStringLiteral("b"))
        v = b[size_t(rowCount - 1)];
    else
        v = (mid ? *mid : T / 2) + outer.c(MathConstant::axisHeight);
    // pTop is negative when the parentheses rise above the first row, and pBottom may lie below T;
    // both then enlarge the box. Without parentheses they are 0 and change nothing.
    const double boxHeight = nanMax(v, v - pTop);
    const double boxDepth = nanMax(T - v, pBottom - v);
    std::optional<Box> leftDelim, rightDelim;
    if (f.left || f.right) {
        const double A = outer.c(MathConstant::axisHeight);
        const double Ep = outer.scale();
        // Twice the larger reach from the axis, since delimiters are symmetric about it. The size
        // may fall a little short of it: S = 2.4 with Ep = 1 asks for max(2.162, 1.9) = 2.162, or
        // 2.3 for a jotted kind.
        const double S = 2 * nanMax(boxHeight - A, boxDepth + A);
        const double size = jotted ? nanMax(0.95 * S, S - 0.1 * Ep) : nanMax(0.901 * S, S - 0.5 * Ep);
        // A side without a delimiter still gets a narrow kern, so both boxes exist or neither
        // does. Later code tests one of them and reads both.
        leftDelim = f.left ? _delimiter(*f.left, outer, ai, size) : Box::kern(0.12 * Ep);
        rightDelim = f.right ? _delimiter(*f.right, outer, ai, size) : Box::kern(0.12 * Ep);
    }
    const double ox = leftDelim ? leftDelim->width : 0;
    const double oy = -v;

    // Items.
    QList<DisplayItem> items;
    // An estimate for reserving, not a limit. It is also the capacity that a cell's list needs
    // before take adopts it as the array's own.
    qsizetype count = 2 * (rowCount + n + 2);
    for (const auto &rowCells : cells) {
        for (const Cell &cell : rowCells)
            count += cell.box.items.size() + cell.multirowBox.items.size() + cell.pendingCount + 2;
    }
    count += leftDelim ? leftDelim->items.size() + rightDelim->items.size() : 0;
    items.reserve(count);
    if (leftDelim)
        items.append(leftDelim->items);
    // Each item is copied once, moved to its place; the cells' own items
    // are moved there without a copy.  The first list placed becomes the
    // array's own when it has room for all the rest (a paragraph cell's
    // has), so that its items do not move at all.
    const auto place = [&items](const Box &from, double dx, double dy) {
        for (const DisplayItem &item : from.items)
            items.append(item.translate(dx, dy));
    };
    // Empties the items of the box it is given, so each box can be taken just once; its measures
    // are not moved out, and the right delimiter's are read again at the end. Use place for a box
    // needed in several rows.
    const auto take = [&items, count](Box &from, double dx, double dy) {
        from.shift(dx, dy);
        if (items.isEmpty() && from.items.capacity() >= count && from.items.isDetached()) {
            items.swap(from.items);
            return;
        }
        items.append(std::move(from.items));
    };
    const auto takePending = [this, &items, &pending](const Cell &cell, double dx, double dy) {
        for (qsizetype i = cell.pendingFirst; i < cell.pendingFirst + cell.pendingCount; ++i)
            _placeGlyph(items, pending[size_t(i)], dx, dy);
    };
    const std::optional<LatexColor> ruleColor = cellCtx.color;
    // Takes grid coordinates and adds ox and oy itself, unlike place and take, whose callers add
    // them. When the budget is spent the rule or colour is left out, while the measures stay as
    // they are.
    const auto rect = [&](double rx, double ry, double rw, double rh, std::optional<LatexColor> color) {
        if (m_budget.spend(1))
            items.append(DisplayItem(RectItem{rx + ox, ry + oy, rw, rh}, ai, color));
    };
    // Rules that a row sets at a boundary in place of the specification's. An entry with an empty
    // list counts too: it means no rule there, which differs from having no entry.
    std::vector<QHash<int, Rules>> overrides(static_cast<size_t>(rowCount));
    QList<int> overrideOrder;
    for (int r = 0; r < rowCount; ++r) {
        const auto &rowCells = cells[size_t(r)];
        for (const Cell &cell : rowCells) {
            if (cell.rowBackground) {
                // Comes ahead of the cells' own colours and contents in the item list, so that
                // those are painted over it.
                rect(0, b[size_t(r)] - h[size_t(r)], W, h[size_t(r)] + d[size_t(r)], cell.rowBackground);
                break;
            }
        }
        int c = 0;
        const int rows = rowCount;
        for (Cell &cell : cells[size_t(r)]) {
            if (cell.full) {
                take(cell.box, ox, b[size_t(r)] + oy);
                continue;
            }
            const int end = c + cell.span;
            // A spanning cell hides the rules at the boundaries inside it: from column 1 with span
            // 3, these are 2 and 3.
            for (int k = c + 1; k < end; ++k) {
                if (!overrides[size_t(r)].contains(k) && !overrideOrder.contains(k))
                    overrideOrder.append(k);
                overrides[size_t(r)][k] = Rules();
            }
            if (cell.rules) {
                // A left edge is taken only from a cell in the first column. Further right, that
                // boundary is governed by the right edge of the cell before it or by the
                // specification.
                if (c == 0) {
                    if (!overrideOrder.contains(0))
                        overrideOrder.append(0);
                    overrides[size_t(r)][0] = cell.rules->left;
                }
                if (!overrideOrder.contains(end))
                    overrideOrder.append(end);
                overrides[size_t(r)][end] = cell.rules->right;
            }
            if (c >= n) {
                c = end;
                continue;
            }
            const int last = std::min(end, n) - 1;
            // Room for the content, from the start of the first covered column to the end of the
            // last, including the margins and rules in between but not the outer margins. The
            // background adds those two margins.
            const double R = x[size_t(last)] + w[size_t(last)] - x[size_t(c)];
            if (cell.background) {
                rect(x[size_t(c)] - left[size_t(c)], b[size_t(r)] - h[size_t(r)],
                     left[size_t(c)] + R + right[size_t(last)], h[size_t(r)] + d[size_t(r)], cell.background);
            }
            // Multline ignores column letters: first row left, last row right, the rows between
            // centred. A single row counts as the first.
            const QString letter = kind != ArrayKind::multline ? cell.align
                                   : r == 0                     ? QStringLiteral("l")
                                   : r == rows - 1              ? QStringLiteral("r")
                                                                : QStringLiteral("c");
            if (cell.multirow) {
                const int m = cell.multirow->count;
                // A count of 0 covers its own row: there is no row before
                // the first to reach back to.
                int first = r, lastRow = r;
                // A positive count reaches down and a negative one up, both counting the cell's
                // own row and stopping at the edges. At row 1 a count of 3 covers rows 1 to 3; at
                // row 3 a count of -2 covers rows 2 and 3.
                if (m > 0)
                    lastRow = std::min(rows - 1, r + m - 1);
                else if (m < 0)
                    first = std::max(0, r + m + 1);
                Box &content = cell.multirowBox;
                double u = 0;
                if (cell.multirow->pos == QStringLiteral("t"))
                    u = b[size_t(first)];
                else if (cell.multirow->pos == QStringLiteral("b"))
                    u = b[size_t(lastRow)];
                else
                    u = (b[size_t(first)] - h[size_t(first)] + b[size_t(lastRow)] + d[size_t(lastRow)]) / 2 +
                        (content.height - content.depth) / 2;
                // Positions grow downwards, so a positive move raises the content.
                if (cell.multirow->move)
                    u -= cellCtx.length(*cell.multirow->move);
                const double dx = letter == QStringLiteral("r")   ? R - content.width
                                  : letter == QStringLiteral("c") ? (R - content.width) / 2
                                                                  : 0;
                take(content, x[size_t(c)] + dx + ox, u + oy);
            } else if (cell.source && R > cell.box.width + 1e-9 && E > 0) {
                // The fills share the free width of the cell's columns.
                const double S = nodeBox(_withFills(cell.source, 0), cellCtx).width;
                Box spread = nodeBox(_withFills(cell.source, (R - S) / cell.fills / E), cellCtx);
                take(spread, x[size_t(c)] + ox, b[size_t(r)] + oy);
            } else {
                const char16_t one = letter.size() == 1 ? letter.at(0).unicode() : 0;
                // Paragraph cells already carry their column's width and their own line alignment,
                // so they start at the left like l. Other letters than these and r are centred.
                const bool flush = one == u'l' || one == u'p' || one == u'm' || one == u'b';
                const double D = flush ? 0 : one == u'r' ? R - cell.box.width
                                                                           : (R - cell.box.width) / 2;
                if (cell.pendingFirst >= 0)
                    takePending(cell, x[size_t(c)] + D + ox, b[size_t(r)] + oy);
                else
                    take(cell.box, x[size_t(c)] + D + ox, b[size_t(r)] + oy);
            }
            c = end;
        }
    }
    // Repeated in every row, so the items are copied rather than taken. Boundaries beyond the last
    // column kept are skipped, here as for the rules.
    for (auto it = spacerBoxes.cbegin(); it != spacerBoxes.cend(); ++it) {
        if (it.key() > n)
            continue;
        for (int r = 0; r < rowCount; ++r)
            place(it.value(), X[size_t(it.key())] + ox, b[size_t(r)] + oy);
    }

    // Vertical rules.
    QList<int> boundaries = specRuleOrder;
    for (const int k : overrideOrder) {
        if (!boundaries.contains(k))
            boundaries.append(k);
    }
    // An override wins even when it is empty; only a row without an entry falls back to the column
    // specification.
    const auto rulesAt = [&](int r, int k) {
        const auto &o = overrides[size_t(r)];
        return o.contains(k) ? o.value(k) : specRules.value(k);
    };
    const auto drawRules = [&](int k, const Rules &rules, double top, double bottom) {
        // Rules follow the spacer of the same boundary, matching the room that boundaryWidth set
        // aside.
        double rx = X[size_t(k)] + (spacerBoxes.contains(k) ? spacerBoxes.value(k).width : 0);
        for (const LineStyle style : rules) {
            if (style == LineStyle::solid) {
                rect(rx, top, t, bottom - top, ruleColor);
            } else if (m_budget.spend(1)) {
                items.append(DisplayItem(LineItem{rx + t / 2 + ox, top + oy, rx + t / 2 + ox, bottom + oy, t, true}, ai, ruleColor));
            }
            rx += t + 0.2 * E;
        }
    };
    for (const int k : boundaries) {
        if (k > n)
            continue;
        // Without rows there are no overrides to look up, so the specification's rules are drawn
        // straight over the full height.
        if (rowCount == 0) {
            drawRules(k, specRules.value(k), 0, T);
            continue;
        }
        // Joins neighbouring rows with equal rules into one stroke, so that a line has no seams.
        // With four rows where only row 1 differs, the runs are row 0, row 1 and rows 2 to 3. The
        // last run always closes at m == rowCount.
        int s = 0;
        for (int m = 1; m <= rowCount; ++m) {
            if (m < rowCount && rulesAt(m, k) == rulesAt(s, k))
                continue;
            // A run begins where the row above ends, so it also crosses the space taken by
            // horizontal rules between the rows. The first starts at 0 and the last ends at T,
            // past the closing rules.
            const double top = s == 0 ? 0 : b[size_t(s - 1)] + d[size_t(s - 1)];
            const double bottom = m - 1 == rowCount - 1 ? T : b[size_t(m - 1)] + d[size_t(m - 1)];
            drawRules(k, rulesAt(s, k), top, bottom);
            s = m;
        }
    }

    // Horizontal rules.
    for (int r = 0; r <= rowCount; ++r) {
        // Starts at the bottom of the row above, the same point from which the space for these
        // rules was added when the baselines were set.
        double ry = r == 0 ? 0 : b[size_t(r - 1)] + d[size_t(r - 1)];
        const QList<HLine> &rules = r < rowCount ? f.rows[r].hlines : f.hlinesAfter;
        for (const HLine &l : rules) {
            ry += l.above * E;
            // A weight of 0 draws nothing and only moves on by its space above and below.
            if (l.weight == 0) {
                ry += l.below * E;
                continue;
            }
            // Column numbers count from 1; out-of-range ones (0 included)
            // are clamped to the columns there are, and an array without
            // columns takes the full width.
            double x0 = 0, x1 = W;
            if (l.from && n > 0) {
                // A partial rule covers the margins of its end columns too. One from column 2 to 3
                // runs from the left margin of index 1 to the right margin of index 2.
                const int i = std::clamp(*l.from - 1, 0, n - 1);
                x0 = x[size_t(i)] - left[size_t(i)];
            }
            if (l.to && n > 0) {
                const int j = std::clamp(*l.to - 1, 0, n - 1);
                x1 = x[size_t(j)] + w[size_t(j)] + right[size_t(j)];
            }
            const double thickness = l.weight * t;
            if (l.style == LineStyle::solid)
                rect(x0, ry - thickness / 2, x1 - x0, thickness, ruleColor);
            else if (m_budget.spend(1))
                items.append(DisplayItem(LineItem{x0 + ox, ry + oy, x1 + ox, ry + oy, thickness, true}, ai, ruleColor));
            ry += l.below * E + 0.2 * E;
        }
    }

    if (mid) {
        place(lp, x[1] - left[1] - 0.65 * E + ox, ylp + oy);
        place(rp, x[size_t(n - 1)] + w[size_t(n - 1)] + ox, yrp + oy);
    }
    if (rightDelim)
        take(*rightDelim, ox + W, 0);
    Box box;
    box.width = ox + W + (rightDelim ? rightDelim->width : 0);
    box.height = boxHeight;
    box.depth = boxDepth;
    if (leftDelim) {
        box.height = nanMax(box.height, nanMax(leftDelim->height, rightDelim->height));
        box.depth = nanMax(box.depth, nanMax(leftDelim->depth, rightDelim->depth));
    }
    box.items = std::move(items);

    // Equation numbers.
    if (numberedArrays.contains(&node)) {
        // The whole group uses up one equation number, and its rows then differ by letter. The
        // number is cleared after the loop, so that later equations count normally again.
        if (f.container == QStringLiteral("subequations")) {
            subequationNumber = ++equationCounter;
            subequationLetter = 0;
        }
        for (int r = 0; r < rowCount; ++r) {
            const ArrayRow &arow = f.rows[r];
            std::optional<Box> number;
            // An explicit tag comes before automatic numbering, and such a row does not call
            // _autoNumber.
            if (arow.tag)
                number = _tagBox(arow.tag, cellCtx);
            else if (arow.numbered)
                number = _autoNumber(cellCtx, node, owner);
            // The offset is measured from the array's baseline, positive downwards, so the number
            // can be lined up with its row wherever the array is placed.
            if (number)
                numbers.append(EquationNumber{arow.tag && arow.tag->left, *number, b[size_t(r)] - v});
        }
        subequationNumber.reset();
    }

    return std::move(box).decorate(cellCtx.color);
}

} // namespace ivra::latex
