#pragma once

// The app bar of the board screens and the settings: back arrow, title and
// actions on the top bar's background.

#include <QPushButton>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace orvane::app {

enum class IconKind;

// A flat 36-pixel button of the app bar with a 22-pixel icon, named `name`.
QPushButton *appBarIconButton(QWidget *parent, IconKind kind, const char *name);

// The app bar of a board screen: a back arrow (unless embedded), the title,
// the actions; with a header-tap callback the whole bar is a click target.
class BoardAppBar : public QWidget {
    Q_OBJECT
public:
    BoardAppBar(QWidget *parent);
    void setBack(std::function<void()> onBack);
    void setTitle(QWidget *title);
    void setHeaderTap(std::function<void()> onTap);
    void addAction(QWidget *action);
    QWidget *titleWidget() const { return m_title; }
    QPushButton *backButton() const { return m_back; }
    bool headerTappable() const { return bool(m_onTap); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_row;
    QPushButton *m_back = nullptr;
    QWidget *m_title = nullptr;
    int m_actionsAt;
    std::function<void()> m_onTap;
};

} // namespace orvane::app
