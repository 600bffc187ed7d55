#pragma once

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace orvane::app {

// The accent circular progress indicator; with a size, in a square box of
// that size, else centred in whatever space it gets.  It turns only while it
// shows, and each turn repaints its circle alone: a spinner centred in a
// whole pane would otherwise repaint the pane, and every widget under it,
// at every frame of a long wait.
class OrvaneProgress : public QWidget {
    Q_OBJECT
public:
    explicit OrvaneProgress(std::optional<int> size = std::nullopt, qreal strokeWidth = 4, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // Whether the circle turns now.
    bool turns() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Where the circle is drawn.
    QRectF circleBox() const;

    std::optional<int> m_size;
    qreal m_stroke;
    QVariantAnimation *m_spin;
};

} // namespace orvane::app
