#pragma once

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace orvane::app {

// The accent circular progress indicator; with a size, in a square box of
// that size, else centred in whatever space it gets.
class OrvaneProgress : public QWidget {
    Q_OBJECT
public:
    explicit OrvaneProgress(std::optional<int> size = std::nullopt, qreal strokeWidth = 4, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<int> m_size;
    qreal m_stroke;
    QVariantAnimation *m_spin;
};

} // namespace orvane::app
