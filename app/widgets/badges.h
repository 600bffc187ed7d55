#pragma once

#include <QWidget>

namespace orvane::app {

// The unread pill of a task card: the unread count in an accent pill; with
// nothing unread and no comments an accent dot for a never-opened task (else
// nothing); otherwise the total in a grey pill.
class UnreadBadge : public QWidget {
    Q_OBJECT
public:
    enum class Look { none, unreadPill, dot, totalPill };
    UnreadBadge(int unread, bool neverOpened, int total, QWidget *parent = nullptr);
    Look look() const { return m_look; }
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
    QString m_text;
};

// A 16 x 16 accent circle with a white "@".
class MentionBadge : public QWidget {
    Q_OBJECT
public:
    explicit MentionBadge(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace orvane::app
