#pragma once

#include <QWidget>

namespace orvane::app {

// A sheet that rises from the bottom of the window over a dimmed page, with
// rounded top corners in the theme's sheet colour; a tap outside closes it.
// It counts as a pop-up: `popUntilProjects` closes it.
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
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QWidget *m_sheet;
    QWidget *m_content;
    bool m_closed = false;
    double m_heightLimit = 0.9;
};

} // namespace orvane::app
