#pragma once

// The paragraph of rendered spans: the choice between a plain rich text and
// the paragraph that paints inline-code boxes and answers taps itself, the
// run lists both need, and the paragraph's box.
//
// The paragraph lays its text out with Qt's text layout.  Embedded
// components are inline objects of that layout with their own ascent and
// descent (a formula sits on the baseline and may hang below it), placed by
// Qt's own bidirectional ordering, so components inside right-to-left text
// take their visual places without a correction of their own.

#include "runemark/view/config.h"

#include <QTextDocument>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QTextLayout;

namespace runemark {

struct InlineCodeRun {
    qsizetype start = 0, end = 0;
    InlineCodeStyle style;
    friend bool operator==(const InlineCodeRun &, const InlineCodeRun &) = default;
};

struct InlineTapRun {
    qsizetype start = 0, end = 0;
    TapAction onTap;
    TextStyle hoverStyle;
    // Actions compare by the span that made them: equal when both are empty
    // or both are the same callable object.
    const void *actionId = nullptr;
    friend bool operator==(const InlineTapRun &a, const InlineTapRun &b)
    {
        return a.start == b.start && a.end == b.end && a.actionId == b.actionId && a.hoverStyle == b.hoverStyle;
    }
};

std::vector<InlineCodeRun> collectInlineCodeRuns(const InlineSpan &span);
std::vector<InlineTapRun> collectInlineTapRuns(const InlineSpan &span);

// At least two embedded components in text holding right-to-left letters.
bool needsBidiPlaceholderFix(const InlineSpan &span);

// The paragraph component.  `bidiText` marks the paragraph that paints its
// inline-code runs and answers taps on its tappable runs; `textScale` is
// the scale to use, none for the ambient one.
class RichText final : public Widget {
public:
    RichText(InlineSpanPtr text, bool bidiText, bool bidiEnabled, std::vector<InlineCodeRun> codeRuns,
             std::vector<InlineTapRun> tapRuns, std::optional<double> textScale)
        : text(std::move(text)), bidiText(bidiText), bidiEnabled(bidiEnabled), codeRuns(std::move(codeRuns)),
          tapRuns(std::move(tapRuns)), textScale(textScale)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;

    const InlineSpanPtr text;
    const bool bidiText;
    const bool bidiEnabled;
    const std::vector<InlineCodeRun> codeRuns;
    const std::vector<InlineTapRun> tapRuns;
    const std::optional<double> textScale;
};

WidgetPtr getRich(const RunemarkConfig &config, const InlineSpanPtr &span, bool ambientScaling, bool isRoot);

class RenderParagraph final : public RenderBox {
public:
    RenderParagraph(const RichText &widget, const BuildContext &context);
    ~RenderParagraph() override;

    void paint(QPainter &painter, QPointF offset) override;
    std::optional<double> baseline() const override;
    // The widest unbreakable run and the unwrapped width of the text (the
    // components at the size of their last layout).
    double minIntrinsicWidth(double height) override;
    double maxIntrinsicWidth(double height) override;
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override;
    bool pointerDown(QPointF pos) override;
    void pointerMove(QPointF pos) override;
    void pointerUp(QPointF pos) override;
    Qt::CursorShape hover(QPointF pos) override;
    void hoverExit() override;

    // The plain text laid out (one U+FFFC per component).
    QString text() const;
    // The text without its components (which give nodes of their own).
    std::shared_ptr<SemanticsNode> semantics() override;
    // The tappable run under a position, the shortest when runs nest.
    const InlineTapRun *runAt(QPointF pos, bool requireHandler = false) const;
    std::optional<std::pair<qsizetype, qsizetype>> hoveredRun() const { return hovered_; }
    // Where each component was placed, in text order.
    std::vector<QRectF> componentRects() const;
    // The components in text order: where each stands in the text, where it
    // was placed, and its box.
    struct Component {
        qsizetype position;
        QPointF offset;
        RenderBox *box;
    };
    std::vector<Component> components() const;
    qsizetype textLength() const { return textLength_; }
    std::pair<qsizetype, qsizetype> selection() const { return {selStart_, selEnd_}; }
    // The rectangles painted behind each inline-code run (after merging by
    // line, padding applied), in run order.
    std::vector<std::vector<QRectF>> inlineCodeRects() const;
    int lineCount() const;
    // The text colour at a text offset, as painted now.
    QColor colorAt(qsizetype offset) const;

    // How many times paragraphs of this process broke their text into lines
    // (a layout found in the shaped-layout cache does not count).
    static quint64 lineBreakings();
    // Empties the process-wide cache of shaped paragraph layouts.
    static void clearLayoutCache();

    // A paragraph's text broken into lines: a layout of its own for text
    // alone, a document's block for text with components (whose layout
    // sizes them).  Shared by equal paragraphs; never changed once made.
    struct Shaped {
        std::shared_ptr<const QTextLayout> layout;
        std::shared_ptr<const QTextDocument> document;
        // The top and bottom of each line where the layout's own line
        // heights are not to be trusted (see settleWrappedComponents); none
        // when they are.
        std::shared_ptr<const std::vector<std::pair<double, double>>> lineBoxes;
        const QTextLayout *lines() const;
        double lineTop(int line) const;
        double lineBottom(int line) const;
    };

    // Selection within the paragraph, in text offsets.
    void setSelection(qsizetype anchor, qsizetype position);
    QString selectedText() const;
    qsizetype offsetAt(QPointF pos) const;

private:
    struct Piece;
    struct Object;
    struct TapContext;

    void performLayout(const BoxConstraints &constraints) override;
    void collect(const InlineSpan &span, const TextStyle &style, int tapRun);
    void layoutText(double width);
    double naturalWidthAt(double width) const;
    Shaped shapedAt(double width) const;
    std::shared_ptr<const std::vector<std::pair<double, double>>> settleWrappedComponents(
        QTextLayout &layout, const std::vector<std::pair<qsizetype, TextStyle>> &runs,
        const std::vector<std::array<double, 3>> &objects) const;
    TextStyle shownStyle(const Piece &piece) const;
    TextStyle styleAt(qsizetype offset) const;
    std::vector<QRectF> rangeBoxes(qsizetype start, qsizetype end, bool tight) const;
    const QTextLayout *textLayout() const;

    BuildContext context_;
    double scale_ = 1;
    std::vector<InlineCodeRun> codeRuns_;
    std::vector<InlineTapRun> tapRuns_;
    std::vector<Piece> pieces_;
    std::vector<Object> objects_;
    std::vector<TapContext> tapContexts_;
    qsizetype textLength_ = 0;
    QString text_;  // line breaks as U+2028
    Shaped shaped_;
    std::optional<double> minIntrinsic_, maxIntrinsic_;
    std::optional<std::pair<qsizetype, qsizetype>> hovered_;
    const InlineTapRun *pressedRun_ = nullptr;
    RenderBox *pressedChild_ = nullptr;
    std::optional<qsizetype> selectionAnchor_;
    qsizetype selStart_ = 0, selEnd_ = 0;
    double lastWidth_ = -1;
    QColor selectionColor_;
    std::shared_ptr<SemanticsNode> semantics_;
};

} // namespace runemark
