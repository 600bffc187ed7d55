/*
 * Gives diagrams and proof trees their property lists, their named child slots and their dump
 * text. Child nodes are handed to the DumpWriter, while arrows, labels and inference steps are
 * plain records and are written in place. Slot names are built from positions, so inserting a row,
 * an arrow or a step renames the slots after it.
 */
#include "ivra_latex/src/ast/diagrams.h"

#include <algorithm>

namespace ivra::latex {

namespace {

// These tables are indexed by the enum's integer value and must keep the order of the enumerators
// in diagrams.h. The words themselves may differ: autoPlacement reads auto and doubleRule reads
// double.
const char *const kTipNames[] = {"none", "arrow", "twoHeads", "bar", "hook", "hookOpposite", "tail", "harpoon",
                                 "harpoonOpposite"};
const char *const kDiagramLineNames[] = {"solid", "dashed", "dotted"};
const char *const kPlacementNames[] = {"auto", "description", "center", "above", "below", "left", "right"};
const char *const kRuleNames[] = {"single", "double", "none"};

// Writes one step as (infer ...) with its premises nested inside, ahead of the step's own labels
// and conclusion. Null parts are left out.
void stepDump(const ProofStep &s, DumpWriter &out)
{
    out.text(QStringLiteral(" (infer cmd=") + DumpWriter::quote(s.command));
    // The defaults stay silent, so a step with a single solid line shows neither rule nor style.
    if (s.rule != ProofRule::single)
        out.text(QStringLiteral(" rule=") + enumName(s.rule));
    if (s.line != DiagramLine::solid)
        out.text(QStringLiteral(" style=") + enumName(s.line));
    // Premise chains are bounded by the parser's nesting limit.
    for (const ProofStep &p : s.premises)
        stepDump(p, out);
    if (s.left) {
        out.text(QStringLiteral(" left:"));
        out.child(s.left.get());
    }
    if (s.before) {
        out.text(QStringLiteral(" before:"));
        out.child(s.before.get());
    }
    if (s.conclusion) {
        out.text(QStringLiteral(" "));
        out.child(s.conclusion.get());
    }
    if (s.right) {
        out.text(QStringLiteral(" right:"));
        out.child(s.right.get());
    }
    out.text(QStringLiteral(")"));
}

// Appends the step after all its premises: a step with two leaf premises comes third. The pointers
// lead into the premise lists, so nothing is copied.
void postOrder(const ProofStep &s, QList<const ProofStep *> &out)
{
    for (const ProofStep &p : s.premises)
        postOrder(p, out);
    out.append(&s);
}

} // namespace

QString enumName(DiagramTip v) { return QLatin1String(kTipNames[int(v)]); }
QString enumName(DiagramLine v) { return QLatin1String(kDiagramLineNames[int(v)]); }
QString enumName(DiagramLabelPlacement v) { return QLatin1String(kPlacementNames[int(v)]); }
QString enumName(ProofRule v) { return QLatin1String(kRuleNames[int(v)]); }
QString toString(DiagramTip v) { return QStringLiteral("DiagramTip.") + enumName(v); }
QString toString(DiagramLine v) { return QStringLiteral("DiagramLine.") + enumName(v); }
QString toString(DiagramLabelPlacement v) { return QStringLiteral("DiagramLabelPlacement.") + enumName(v); }
QString toString(ProofRule v) { return QStringLiteral("ProofRule.") + enumName(v); }

qsizetype DiagramNode::columnCount() const
{
    // Rows may differ in length; a diagram without rows gives 0.
    qsizetype n = 0;
    for (const NodeList &row : f.rows)
        n = std::max(n, row.size());
    return n;
}

QString DiagramNode::kind() const { return QStringLiteral("tikzcd"); }

Props DiagramNode::props() const
{
    // An empty list becomes an empty PropValue, which DumpWriter::props skips, instead of showing
    // as options="".
    return {{QStringLiteral("options"),
             f.options.isEmpty() ? PropValue() : PropValue(f.options.join(QStringLiteral(", ")))},
            {QStringLiteral("incomplete"), f.incomplete}};
}

Slots DiagramNode::nodeSlots() const
{
    // Cells come first, row by row, as r0c0, r0c1 and so on, then the labels as a0l0. An arrow
    // without labels adds no slot but still uses up its index, so the labels of the next one start
    // at a1l0.
    Slots out;
    for (qsizetype i = 0; i < f.rows.size(); ++i) {
        for (qsizetype j = 0; j < f.rows[i].size(); ++j)
            out.append({QStringLiteral("r%1c%2").arg(i).arg(j), f.rows[i][j]});
    }
    for (qsizetype i = 0; i < f.arrows.size(); ++i) {
        for (qsizetype j = 0; j < f.arrows[i].labels.size(); ++j)
            out.append({QStringLiteral("a%1l%2").arg(i).arg(j), f.arrows[i].labels[j].content});
    }
    return out;
}

void DiagramNode::_dump(DumpWriter &out) const
{
    out.text(QStringLiteral("(tikzcd"));
    out.props(props());
    for (const NodeList &row : f.rows) {
        out.text(QStringLiteral(" (tr"));
        for (const NodePtr &cell : row) {
            out.text(QStringLiteral(" "));
            out.child(cell.get());
        }
        out.text(QStringLiteral(")"));
    }
    for (const DiagramArrow &a : f.arrows) {
        // Row comes before column in both pairs: from=0,0 to=0,1 points one column to the right.
        QString head = QStringLiteral(" (arrow from=%1,%2 to=%3,%4").arg(a.fromRow).arg(a.fromColumn).arg(a.toRow).arg(a.toColumn);
        if (!a.options.isEmpty())
            head += QStringLiteral(" opts=") + DumpWriter::quote(a.options.join(QStringLiteral(", ")));
        out.text(head);
        for (const DiagramLabel &l : a.labels) {
            QString label = QStringLiteral(" label");
            // Label options stand unquoted in brackets, while the options of the arrow are quoted
            // after opts=.
            if (!l.options.isEmpty())
                label += u'[' + l.options.join(QStringLiteral(", ")) + u']';
            out.text(label + u':');
            out.child(l.content.get());
        }
        out.text(QStringLiteral(")"));
    }
    out.text(QStringLiteral(")"));
}

QList<const ProofStep *> ProofTreeNode::steps() const
{
    // The pointers lead into roots, so the list may not outlive this node.
    QList<const ProofStep *> out;
    for (const ProofStep &root : roots)
        postOrder(root, out);
    return out;
}

QString ProofTreeNode::kind() const { return QStringLiteral("prooftree"); }

Props ProofTreeNode::props() const
{
    return {{QStringLiteral("rootAtTop"), rootAtTop}, {QStringLiteral("incomplete"), incomplete}};
}

Slots ProofTreeNode::nodeSlots() const
{
    Slots out;
    // A step adds four slots whether or not they are null, so those of step i start at index 4 *
    // i. The number follows steps(): premises get lower numbers than the step that uses them.
    const QList<const ProofStep *> all = steps();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString s = QStringLiteral("s") + QString::number(i);
        out.append({s + QStringLiteral("left"), all[i]->left});
        out.append({s + QStringLiteral("before"), all[i]->before});
        out.append({s, all[i]->conclusion});
        out.append({s + QStringLiteral("right"), all[i]->right});
    }
    return out;
}

void ProofTreeNode::_dump(DumpWriter &out) const
{
    out.text(QStringLiteral("(prooftree"));
    out.props(props());
    for (const ProofStep &s : roots)
        stepDump(s, out);
    out.text(QStringLiteral(")"));
}

} // namespace ivra::latex
