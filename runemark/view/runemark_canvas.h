#pragma once

// A widget that shows one markdown component: it lays the component out for
// its width, paints it, and hands pointer input to it (taps on links, hover);
// drags select through the page's selection area, and Ctrl+C copies it.

#include "runemark/view/widget.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace runemark {

class RunemarkCanvas : public QWidget {
    Q_OBJECT
public:
    explicit RunemarkCanvas(QWidget *parent = nullptr);
    ~RunemarkCanvas() override;

    // Shows the content.  When building it looked the markdown theme up, a
    // change of the context's theme carrier builds it again.  With
    // `keepBoxes` (the context is the one of the shown content) the parts
    // of the content that are the very same components as before keep their
    // boxes and their layout.
    void setContent(WidgetPtr content, BuildContext context, bool keepBoxes = false);
    int builds() const { return builds_; }
    RenderBox *box() const { return box_.get(); }
    const WidgetPtr &content() const { return content_; }
    // Counts the layouts of the shown content (what a screen reader is
    // given is collected again after one).
    quint64 layoutGeneration() const { return layoutGeneration_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // A long content need not be laid out whole before it is first shown:
    // with deferred layout, a layout lays out exactly what is in view (and
    // above it) and the rest in later steps of the event loop, a few
    // milliseconds each, until the layout is complete.  Off by default.
    void setDeferredLayout(bool deferred);
    bool deferredLayout() const { return deferred_; }
    // True while parts of the content still have estimated sizes.
    bool layoutPending() const { return box_ && box_->layoutIncomplete(); }
    // Completes a pending layout at once.
    void completeLayout();

    // The selected text of the page's selection (see SelectionArea), its
    // formulas' selected parts as LaTeX source.
    QString selectedText() const;

    // Paints the content laid out for `width` into an image (for tests and
    // previews).
    static QImage renderToImage(const WidgetPtr &content, const BuildContext &context, int width,
                                const QColor &background);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void relayout();
    void laidOut();
    void layoutBox(double width, bool firstStep) const;
    void continueLayout();
    // Hands a pointer event to the boxes; boxes replaced meanwhile (a tap
    // that rewrites the content) are freed only after it.
    void dispatch(const std::function<void(RenderBox &)> &handle);

    WidgetPtr content_;
    BuildContext context_;
    RenderBoxPtr box_;
    int dispatching_ = 0;
    std::vector<RenderBoxPtr> retired_;
    // Shared by every box shown, so kept boxes need not be handed them again.
    RenderBox::RepaintHook repaintHook_;
    RenderBox::LayoutHook layoutHook_;
    bool pressed_ = false;
    bool selecting_ = false;  // the press started a selection
    bool deferred_ = false;
    QTimer *layoutStep_ = nullptr;
    int builds_ = 0;
    quint64 layoutGeneration_ = 0;
    QMetaObject::Connection themeConnection_;
};

} // namespace runemark
