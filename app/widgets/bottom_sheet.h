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
};

} // namespace orvane::app
