#pragma once

// The box that shows one laid-out formula: its size and baseline from the
// layout and the font size, the ink (recorded once into a picture and
// replayed), equation numbers, a focus ring, and selection atom by atom
// with copying as LaTeX source.
//
// Geometry stays in em inside the layout; the box maps it to its own
// pixels: x * fontSize + origin, origin at the left end of the baseline.

#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/layout/hit_test.h"
#include "ivra_latex/src/parser/result.h"
#include "ivra_latex_view/math_painter.h"
#include "ivra_latex_view/math_theme.h"
#include "runemark/view/widget.h"

#include <QColor>
#include <QList>
#include <QHash>
#include <QMap>
#include <QRectF>

#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <optional>

namespace ivra::latex {

enum class SelectionStatus { none, collapsed, uncollapsed };
// Where a selection event left its edge relative to the formula.
enum class SelectionResult { none, before, inside, after };
enum class SelectionEdge { start, end };
enum class SelectionDirection { forward, backward, nextLine, previousLine };

struct SelectionPoint {
    QPointF position;
    double lineHeight = 0;
    bool leftHandle = true;
    bool operator==(const SelectionPoint &) const = default;
};

struct SelectionGeometry {
    SelectionStatus status = SelectionStatus::none;
    std::optional<SelectionPoint> start, end;
    QList<QRectF> rects;
    bool hasContent = true;
    bool operator==(const SelectionGeometry &) const = default;
};

// What the copied text is made from: the user's formula as written.  A bold
// formula is laid out from "\boldsymbol{" + text + "}", but copying, the
// error view and speech show the user's text: `prefix` characters of the
// laid-out source precede it.
struct MathSourceText {
    QString userText;
    qsizetype prefix = 0;
};

// One node of a formula's accessibility tree: a spoken label, its
// rectangle (local pixels) and its child nodes.  Nodes keep their identity
// across rebuilds of the tree while the formula's parts stay the same.
using runemark::SemanticsNode;

// Speaks a parsed formula as one sentence.
using MathSpeaker = std::function<QString(const ParseResult &)>;

class RenderMath final : public runemark::RenderBox {
public:
    struct Settings {
        std::shared_ptr<const MathLayout> layout;
        std::shared_ptr<const ParseResult> result;
        double fontSize = 14;
        QColor color = Qt::black;
        std::shared_ptr<MathPainter> painter;
        QMap<QString, MathClassStyle> classStyles;
        bool bold = false;
        QColor selectionColor = QColor::fromRgba(0x6633B5E5);
        std::optional<SourceSpan> focusSpan;
        std::optional<MathSourceText> sourceText;
    };

    // Focus ring: outset and corner radius in em, stroke in pixels.
    static constexpr double kFocusOutset = 0.1;
    static constexpr double kFocusRadius = 0.15;
    static constexpr double kFocusStroke = 2;
    static constexpr QRgb kFocusColor = 0xFF1E88E5;

    explicit RenderMath(Settings settings);

    std::optional<double> baseline() const override { return ascent(); }
    // The natural width, whatever height is offered.
    double minIntrinsicWidth(double) override { return naturalWidth(); }
    double maxIntrinsicWidth(double) override { return naturalWidth(); }
    // The whole formula's source as the user wrote it.
    std::optional<QString> selectionText() const override;
    void paint(QPainter &painter, QPointF offset) override;

    // Setters do nothing for an unchanged value (layout and result by
    // identity).  A new layout or result clears the selection.
    void setMathLayout(std::shared_ptr<const MathLayout> layout);
    void setResult(std::shared_ptr<const ParseResult> result);
    void setFontSize(double size);
    void setColor(const QColor &color);
    void setBold(bool bold);
    void setFocusSpan(std::optional<SourceSpan> span);
    void setClassStyles(QMap<QString, MathClassStyle> styles);

    const std::shared_ptr<const MathLayout> &mathLayout() const { return s_.layout; }
    const std::shared_ptr<const ParseResult> &result() const { return s_.result; }
    double fontSize() const { return s_.fontSize; }

    double naturalWidth() const;
    double ascent() const;
    double descent() const;
    QPointF origin() const;
    bool numbersLeft() const;
    QRectF toLocal(const EmRect &rect) const;
    // The pixels of the ink of the items within a source span, or none.
    std::optional<QRectF> partRect(const SourceSpan &span) const;
    // The parts with ink, for navigation and accessibility.
    const QList<MathPart> &parts();

    // Selection, in boundaries between atoms (0 before the first, unit
    // count after the last).  Positions are local.
    const QList<SelectionUnit> &units();
    SelectionResult selectAll();
    SelectionResult clearSelection();
    SelectionResult selectWordAt(QPointF local);
    SelectionResult updateEdge(SelectionEdge edge, QPointF local);
    SelectionResult extendGranular(SelectionEdge edge, bool forward);
    SelectionResult extendDirectional(SelectionEdge edge, SelectionDirection direction);
    std::optional<qsizetype> selectionStart() const { return start_; }
    std::optional<qsizetype> selectionEnd() const { return end_; }
    // The boundary at a local point and what it means for the edge.
    std::pair<qsizetype, SelectionResult> boundaryAt(QPointF local);
    // The selected LaTeX source: the whole text as written when everything
    // is selected, else the source of the smallest enclosing structures.
    std::optional<QString> selectedText();
    // The selection area's side: steps are the boundaries between atoms.
    bool selectsInSteps() const override { return true; }
    qsizetype selectionStepAt(QPointF local) override { return boundaryAt(local).first; }
    void selectSteps(std::optional<QPointF> from, std::optional<QPointF> to) override;
    void clearSteps() override;
    std::optional<QString> selectedStepsText() override { return selectedText(); }
    // One visual line index per unit.
    QList<int> unitLines();
    QList<QRectF> selectionRects(qsizetype from, qsizetype to);

    const SelectionGeometry &geometry() const { return geometry_; }
    int addListener(std::function<void()> listener);
    void removeListener(int id);

    // Accessibility.  The whole formula's label (computed once per result);
    // no node at all when it is empty.
    QString label();
    // The formula's node with one child per visible part (the single
    // part's children when there is one part), nested to depth 6; none for
    // an empty label.
    std::shared_ptr<SemanticsNode> semantics() override;
    bool semanticsIsFormula() const override { return true; }
    void clearSemantics();
    // The speaker of labels; without one the parts' source text is read.
    void setSpeaker(MathSpeaker speaker);

    // Times the ink picture was recorded, for tests.
    int pictureRecordings() const { return recordings_; }

protected:
    void performLayout(const runemark::BoxConstraints &constraints) override;

private:
    void forgetDerived();
    void updateGeometry();
    double numbersWidth() const;
    QPointF pointAt(qsizetype i);
    void paintInk(QPainter &painter, QPointF at, double embolden);
    const MathClassStyle *styleOf(const QStringList &classes) const;

    QList<std::shared_ptr<SemanticsNode>> semanticsFor(const QList<MathPart> &parts, int depth);
    std::shared_ptr<SemanticsNode> partNode(const MathPart &part, int depth);
    QString speak(const SourceSpan &span);

    Settings s_;
    MathSpeaker speaker_;
    std::optional<QString> label_;
    std::shared_ptr<SemanticsNode> root_;
    // (start, end, depth, occurrence) -> node; (start, end, depth) -> count.
    std::map<std::tuple<qsizetype, qsizetype, int, int>, std::shared_ptr<SemanticsNode>> partNodes_;
    std::map<std::tuple<qsizetype, qsizetype, int>, int> occurrences_;
    QHash<QString, QString> speechCache_;
    std::optional<QList<SelectionUnit>> units_;
    std::optional<QList<MathPart>> parts_;
    std::optional<qsizetype> start_, end_;
    SelectionGeometry geometry_;
    QList<std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 1;

    struct PictureKey {
        // Held, so a new object can never share an old one's address.
        std::shared_ptr<const MathLayout> layout;
        double fontSize = 0;
        QRgb color = 0;
        double embolden = 0;
        std::shared_ptr<MathPainter> painter;
        bool operator==(const PictureKey &) const = default;
    };
    std::optional<InkRecording> picture_;
    PictureKey pictureKey_;
    int recordings_ = 0;
};

} // namespace ivra::latex
