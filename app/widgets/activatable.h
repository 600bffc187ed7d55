#pragma once

// A widget that acts as a button for the keyboard and for assistive
// technology: it takes the focus with Tab, shows a focus ring, activates on
// Enter, Return or Space, and shows as a push button with a "Press" action
// under its accessible name.  Whole-row click targets (settings rows,
// theme cards) are made of it.

#include <QWidget>

class QPainter;

namespace orvane::app {

class ActivatableWidget : public QWidget {
    Q_OBJECT
public:
    explicit ActivatableWidget(QWidget *parent = nullptr);
    ~ActivatableWidget() override;
    // What a click, a key or the accessible action does.
    virtual void activate() = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // The accent ring around `rect()` while the widget has the focus.
    void paintFocusRing(QPainter &p) const;
};

// Keys that press a focused button-like widget: Enter, Return and Space.
bool isActivationKey(const QKeyEvent *event);

} // namespace orvane::app
