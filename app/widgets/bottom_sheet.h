#pragma once

#include <QWidget>

namespace orvane::app {

class LayerGuard;

// A sheet that rises from the bottom of the window over a dimmed page, with
// rounded top corners in the theme's sheet colour; a tap outside closes it.
// It counts as a pop-up: `popUntilProjects` closes it.  Like a dialog it
// belongs to the page it was opened from (app/widgets/layers.h), keeps the
// focus while on top, and Escape closes it alone.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    BottomSheet(QWidget *context, QWidget *content);
    void open();
    void close();
    QWidget *content() const { return m_content; }
    // The tallest the sheet may be, as a share of the window's height (0.9
    // unless set); the sheet is placed again at once.
    void setHeightLimit(double fraction);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    // Shown again with its page: placed over the window as it is now.
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();
    LayerGuard *m_layer = nullptr;
    QWidget *m_sheet;
    QWidget *m_content;
    bool m_closed = false;
    double m_heightLimit = 0.9;
};

} // namespace orvane::app
