#pragma once

#include <QWidget>

namespace orvane::app {

// The illustrations of the intro pages, drawn from plain shapes in the
// current theme and scaled down (never up) to the space they get.
class IntroArt : public QWidget {
    Q_OBJECT
public:
    enum class Kind { logo, board, agents, devices };
    IntroArt(Kind kind, QWidget *parent);
    QSize sizeHint() const override { return {300, 210}; }
    QSize minimumSizeHint() const override { return {120, 84}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
};

} // namespace orvane::app
