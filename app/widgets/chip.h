#pragma once

#include <QColor>
#include <QWidget>

namespace orvane::app {

// A small rounded label with an optional selected look; a click emits
// `clicked`.
class Chip : public QWidget {
    Q_OBJECT
public:
    explicit Chip(const QString &text, QWidget *parent = nullptr, bool selected = false);
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // Draws the text in the theme's error colour (a chip that reports a problem).
    void setError(bool error);
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_text;
    bool m_selected = false;
    bool m_error = false;
};

} // namespace orvane::app
