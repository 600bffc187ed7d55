#pragma once

#include <QLabel>
#include <QTimer>

namespace orvane::app {

// The text followed by 0, 1, 2 or 3 dots, one more every 400 ms.
class DotsText : public QLabel {
    Q_OBJECT
public:
    explicit DotsText(const QString &text, QWidget *parent = nullptr);
    int dots() const { return m_dots; }

private:
    void step();
    QString m_base;
    int m_dots = 0;
    QTimer m_timer;
};

} // namespace orvane::app
