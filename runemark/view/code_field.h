#pragma once

// The renderer's own component for a fenced code block: a rounded, bordered
// box with a header (language chip and copy button) above the code, which is
// shown in the monospace font, coloured by the syntax highlighter when the
// language is known, and scrolls sideways instead of wrapping.

#include "runemark/view/config.h"
#include "runemark/view/styles.h"
#include "runemark/view/widget.h"

#include "ivra_highlight_view/src/spans.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <vector>

namespace runemark {

// The per-field state: the copy flags and a one-entry cache of the coloured
// spans (keyed by the code, the language key and the scheme's brightness).
struct CodeFieldState {
    bool copied = false;
    bool copying = false;
    QString cachedCode, cachedLanguage;
    bool cachedDark = false;
    std::optional<QList<ivra::highlight::CodeSpan>> cachedSpans;
    // Asks the box showing the state to repaint (set by the box).
    std::function<void()> changed;
    // The box showing the state now (a box built anew in its place takes
    // the state over).
    const void *shownBy = nullptr;
};

class CodeField final : public Widget {
public:
    CodeField(QString language, QString code, CodeBlockStyle style, bool highlight, bool blocksRenderDirectly)
        : language(std::move(language)), code(std::move(code)), style(std::move(style)), highlight(highlight),
          blocksRenderDirectly(blocksRenderDirectly)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;

    // The text of the language chip: the language, or "Code" when it is blank.
    QString label() const;
    // The spans of the code for a light or dark scheme, through the state's
    // cache.  Plain (one span without a style) when highlighting is off, the
    // language is unknown, or the highlighter fails.
    QList<ivra::highlight::CodeSpan> highlightedCode(CodeFieldState &state, bool dark) const;

    const QString language;
    const QString code;
    const CodeBlockStyle style;  // resolved
    const bool highlight;
    const bool blocksRenderDirectly;
};

// The box of a code field.  It owns the field's state.
class RenderCodeField final : public RenderBox {
public:
    RenderCodeField(std::shared_ptr<const CodeField> field, const BuildContext &context);
    ~RenderCodeField() override;

    void paint(QPainter &painter, QPointF offset) override;
    bool pointerDown(QPointF pos) override;
    void pointerMove(QPointF pos) override;
    void pointerUp(QPointF pos) override;
    Qt::CursorShape hover(QPointF pos) override;
    void hoverExit() override;
    // A sideways wheel or touchpad scroll moves the code.
    bool wheel(QPointF pos, QPointF delta) override;
    // The copy button's label over the button.
    std::optional<QString> toolTip(QPointF pos) override;
    // A screen reader reads the code and finds the copy button, named by
    // its label, which it can press.
    std::shared_ptr<SemanticsNode> semantics() override;
    // A field built anew in place of another of the same language (its
    // segment was rebuilt) keeps the scroll offset, the copy button's state
    // (its "Copied!" time included) and the highlighting cache.
    const char *stateKind() const override { return "code-field"; }
    void takeState(RenderBox &previous) override;

    // What the tests and the host read.
    const CodeFieldState &state() const { return *state_; }
    // True when this box and `other` show the very same state.
    bool sharesState(const RenderCodeField &other) const { return state_ == other.state_; }
    QString chipText() const { return showLanguage_ ? field_->label() : QString(); }
    QRectF chipRect() const { return chipRect_; }
    QRectF copyButtonRect() const { return copyRect_; }
    // The copy button's tooltip and accessibility label.
    QString copyLabel() const;
    double scrollOffset() const { return scrollX_; }
    double maxScroll() const;
    void scrollBy(double dx);
    int lineCount() const
    {
        ensureLines();
        return int(lines_.size());
    }
    const QList<ivra::highlight::CodeSpan> &spans() const
    {
        ensureLines();
        return spans_;
    }
    // Puts the code on the clipboard (what a tap on the button does).
    void copyCode();

protected:
    void performLayout(const BoxConstraints &constraints) override;

private:
    // The coloured spans and the lines are made at first use, after a
    // field built anew took the old state over (its highlighting cache).
    void ensureLines() const;
    void buildLines() const;

    std::shared_ptr<const CodeField> field_;
    std::shared_ptr<CodeFieldState> state_;
    bool dark_;
    bool showLanguage_, showCopy_;
    double radius_;
    QColor background_, chipColor_, iconColor_, onSurface_, textColor_;
    std::optional<QColor> border_;
    double borderWidth_;
    EdgeInsets headerPadding_, codePadding_;
    QFont headerFont_, codeFont_, iconFont_;
    QColor headerColor_;
    mutable bool linesBuilt_ = false;
    mutable QList<ivra::highlight::CodeSpan> spans_;
    mutable std::vector<std::unique_ptr<QTextLayout>> lines_;
    mutable double codeWidth_ = 0, codeHeight_ = 0;
    double headerHeight_ = 0;
    QRectF chipRect_, copyRect_, codeRect_;
    double scrollX_ = 0;
    bool hoverButton_ = false, pressButton_ = false, dragging_ = false;
    std::shared_ptr<SemanticsNode> semantics_, copyNode_;
    double dragX_ = 0;
};

// The code field for a block: the resolved code block style of the
// context's scheme; highlighting on for a closed fence, else the style's
// switch.
WidgetPtr codeFieldFor(const BuildContext &context, const RunemarkConfig &config, const QString &code,
                       const QString &language, bool closed);
// Registers codeFieldFor as the renderer's code block component.
void installCodeField();

} // namespace runemark
