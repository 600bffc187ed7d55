#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvane::app {

// A box in the card surface colour with corners of radius 12: an optional
// title row (title and a trailing button), then the child.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    SectionCard(const QString &title, QWidget *child, QWidget *parent = nullptr, QPushButton *trailing = nullptr);
    QLabel *titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
};

} // namespace orvane::app
