#pragma once

// The board search (a panel that slides down over the top of a board and
// searches the shown project as the user types) and the chooser a board
// screen shows when its key names several projects.

#include "_shared/local_orvane.h"
#include "_shared/task_search.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;

namespace orvane::app {

class BoardCubit;

class BoardSearchPanel : public QWidget {
    Q_OBJECT
public:
    BoardSearchPanel(BoardCubit *cubit, QString projectId, std::function<void()> onClose, QWidget *context,
                     QWidget *parent);

    QLineEdit *field() const { return m_field; }
    QPushButton *clearButton() const { return m_clear; }
    QWidget *results() const { return m_results; }
    void openHit(const TaskSearchHit &hit);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void search();
    QPointer<BoardCubit> m_cubit;
    QString m_projectId;
    std::function<void()> m_onClose;
    QPointer<QWidget> m_context;
    QLineEdit *m_field;
    QPushButton *m_clear;
    QVBoxLayout *m_column;
    QWidget *m_results = nullptr;
};

// Lies over the top edge of its parent; holds the panel while the board's
// search is open, its height following with a 350 ms animation.
class BoardSearchOverlay : public QWidget {
    Q_OBJECT
public:
    BoardSearchOverlay(BoardCubit *cubit, QString projectId, QWidget *parent);
    BoardSearchPanel *panel() const { return m_panel; }
    bool isOpen() const { return m_open; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setOpen(bool open);
    void place();
    QPointer<BoardCubit> m_cubit;
    QString m_projectId;
    bool m_open = false;
    double m_progress = 0;
    QPointer<BoardSearchPanel> m_panel;
    QPointer<QObject> m_panelWatched; // the panel, compared and never cast
    QVariantAnimation *m_animation;
};

class AmbiguousBoardChooser : public QWidget {
    Q_OBJECT
public:
    AmbiguousBoardChooser(const QString &key, const QList<AmbiguousProjectCandidate> &candidates,
                          std::function<void(const AmbiguousProjectCandidate &)> onChoose, QWidget *parent);
    QList<QPushButton *> entries() const { return m_entries; }

private:
    QList<QPushButton *> m_entries;
};

} // namespace orvane::app
