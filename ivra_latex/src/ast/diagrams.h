/*
 * Keeps a diagram or a proof tree as plain records owned by one node. DiagramNode holds rows of
 * cells and a list of arrows that point at cells by row and column, while ProofTreeNode holds root
 * steps that contain their premises. The nodes' fields are const, so a change means building a new
 * node.
 */
#pragma once

// The tree nodes of commutative diagrams (tikz-cd) and proof trees
// (bussproofs), with the records hanging off them: arrows, their labels and
// inference steps.

#include "ivra_latex/src/ast/nodes.h"

#include <QStringList>

namespace ivra::latex {

// The integer values of these four enums index the name tables in diagrams.cpp; add or reorder
// values only together with those tables.
enum class DiagramTip { none, arrow, twoHeads, bar, hook, hookOpposite, tail, harpoon, harpoonOpposite };
enum class DiagramLine { solid, dashed, dotted };
enum class DiagramLabelPlacement { autoPlacement, description, center, above, below, left, right };
enum class ProofRule { single, doubleRule, none };

// Value names ("twoHeads", "auto", "double"); text forms with the type
// name ("DiagramTip.twoHeads").
QString enumName(DiagramTip v);
QString enumName(DiagramLine v);
QString enumName(DiagramLabelPlacement v);
QString enumName(ProofRule v);
QString toString(DiagramTip v);
QString toString(DiagramLine v);
QString toString(DiagramLabelPlacement v);
QString toString(ProofRule v);

// The dump writes content and options; the other fields do not show there.
struct DiagramLabel {
    NodePtr content;
    QStringList options;
    bool swap = false;
    double position = 0.5;
    DiagramLabelPlacement placement = DiagramLabelPlacement::autoPlacement;
    std::optional<LatexColor> color;
};

struct DiagramArrow {
    SourceSpan span;
    // Ends are indexes and not pointers to cells. Nothing in this record ties them to the size of
    // rows, so check the range before using them as an index.
    qint64 fromRow = 0;
    qint64 fromColumn = 0;
    qint64 toRow = 0;
    qint64 toColumn = 0;
    QList<DiagramLabel> labels;
    QStringList options;
    // From here on the fields are absent from the dump, which shows the option texts instead. Two
    // arrows that differ just in these fields dump alike.
    DiagramTip headTip = DiagramTip::arrow;
    DiagramTip tailTip = DiagramTip::none;
    bool doubleLine = false;
    DiagramLine line = DiagramLine::solid;
    bool drawn = true;
    double bend = 0;
    std::optional<Dimension> shift;
    bool crossingOver = false;
    std::optional<LatexColor> color;
};

class DiagramNode final : public MathNode {
public:
    static constexpr NodeClass kClass = NodeClass::diagram;
    // Bundles the constructor's input, so a new field needs no change to the constructor's
    // parameters.
    struct Fields {
        QList<NodeList> rows;
        QList<DiagramArrow> arrows;
        QStringList options;
        std::optional<Dimension> rowSep, columnSep;
        bool rowSepBetweenOrigins = false;
        bool columnSepBetweenOrigins = false;
        bool incomplete = false;
    };
    DiagramNode(SourceSpan s, Fields f) : MathNode(kClass, s), f(std::move(f)) {}
    const Fields f;
    // The length of the longest row.
    qsizetype columnCount() const;
    QString kind() const override;
    Props props() const override;
    Slots nodeSlots() const override;
    void _dump(DumpWriter &out) const override;
};

// Premises are held by value, so each step has one owner and the steps form a real tree; QList
// keeps its elements on the heap, which lets the struct contain a list of itself. The node
// pointers may be null.
struct ProofStep {
    QString command;
    NodePtr conclusion;
    std::shared_ptr<const RowNode> before;
    QList<ProofStep> premises;
    std::shared_ptr<const TextGroupNode> left, right;
    ProofRule rule = ProofRule::single;
    DiagramLine line = DiagramLine::solid;
};

class ProofTreeNode final : public MathNode {
public:
    static constexpr NodeClass kClass = NodeClass::proofTree;
    ProofTreeNode(SourceSpan s, QList<ProofStep> roots, bool rootAtTop, bool incomplete)
        : MathNode(kClass, s), roots(std::move(roots)), rootAtTop(rootAtTop), incomplete(incomplete)
    {
    }
    // steps() returns pointers into this list, which stay valid because it is const and lives as
    // long as the node.
    const QList<ProofStep> roots;
    const bool rootAtTop;
    const bool incomplete;
    // Every step, premises before the step that uses them, tree by tree.
    QList<const ProofStep *> steps() const;
    QString kind() const override;
    Props props() const override;
    Slots nodeSlots() const override;
    void _dump(DumpWriter &out) const override;
};

} // namespace ivra::latex
