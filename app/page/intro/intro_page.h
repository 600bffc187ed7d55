#pragma once

// The onboarding screen: four pages, swiped or stepped through, ending at the
// sign-in screen (or, in a replay from the settings, back where it came from).

#include <QWidget>

class QPushButton;
class QVariantAnimation;

namespace orvane::app {

class IntroPager;
class PageDots;

class IntroPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = 4;
    IntroPage(bool replay, QWidget *parent);

    bool isReplay() const { return m_replay; }
    int currentIndex() const;
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *startButton() const { return m_start; }
    IntroPager *pager() const { return m_pager; }

    void next();
    void skip();
    void getStarted();
    // The system's back navigation: allowed only in a replay.
    bool back();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void finish();
    void pageChanged(int index);

    bool m_replay;
    bool m_marked = false;
    IntroPager *m_pager;
    PageDots *m_dots;
    QPushButton *m_skip;
    QPushButton *m_next;
    QPushButton *m_start;
};

// A horizontal pager of whole pages with swiping and an animated step.
class IntroPager : public QWidget {
    Q_OBJECT
public:
    explicit IntroPager(QWidget *parent);
    void addPage(QWidget *page);
    int count() const { return int(m_pages.size()); }
    int currentIndex() const { return m_index; }
    // Animates to the page (250 ms, cubic ease-out).
    void animateTo(int index);
    void jumpTo(int index);

signals:
    void currentChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void place();
    void setIndex(int index);
    QWidget *m_strip;
    QList<QWidget *> m_pages;
    int m_index = 0;
    double m_offset = 0;
    QVariantAnimation *m_animation;
    bool m_dragging = false;
    double m_dragStartX = 0, m_dragStartOffset = 0;
};

} // namespace orvane::app
