#pragma once

// One comment of a thread: the author, the text as markdown (mentions,
// check boxes that the author may tick), the attachments and the time, with
// a pending mark while the comment is not stored yet; a context menu copies
// the stored text and, for the viewer's own stored comments, deletes it.
//
// ContextCardWidget: the task's newest context card (a bot's comment that
// starts with "📌 Контекст"), collapsed at first, its body as read-only
// markdown scrolling within 40 % of the window's height.

#include "_shared/model.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QToolButton;

namespace orvane::app {

class MarkdownText;
class FileViewWidget;

class CommentViewWidget : public QWidget {
    Q_OBJECT
public:
    CommentViewWidget(CommentView comment, std::function<void()> onDeleted, std::function<void()> onEdited,
                      std::function<void(const QString &path)> onLink, QStringList mentionNames,
                      QHash<QString, QString> membersById, QWidget *parent = nullptr);

    const CommentView &comment() const { return m_comment; }
    // Shows the comment's new text in place when nothing else of it
    // changed (a growing progress comment); false leaves the view as it was.
    bool showMessageOf(const CommentView &comment);
    // An own comment the server already stores.
    bool isSavedOwn() const { return !m_comment.id.isEmpty() && m_comment.viewerCanEdit; }
    bool isPending() const { return m_comment.id.isEmpty(); }

    // The menu's values ("copy", "delete") in order, and what choosing one
    // does.
    QStringList menuValues() const;
    void choose(const QString &value);

    MarkdownText *text() const { return m_text; }
    QList<FileViewWidget *> tiles() const;
    QLabel *authorLabel() const { return m_author; }
    QWidget *pendingMark() const { return m_pending; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void showMenu(QPoint globalPos);

    CommentView m_comment;
    std::function<void()> m_onDeleted;
    std::function<void()> m_onEdited;
    MarkdownText *m_text = nullptr;
    QLabel *m_author = nullptr;
    QWidget *m_pending = nullptr;
    qint64 m_pressedAt = -1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class ContextCardWidget : public QWidget {
    Q_OBJECT
public:
    ContextCardWidget(CommentView comment, std::function<void(const QString &path)> onLink, QWidget *parent = nullptr);

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    const CommentView &comment() const { return m_comment; }
    // Shows the comment's new text in place when nothing else of it
    // changed (a growing progress comment); false leaves the view as it was.
    bool showMessageOf(const CommentView &comment);
    QWidget *header() const { return m_header; }
    QScrollArea *body() const { return m_body; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitBody();
    CommentView m_comment;
    std::function<void(const QString &)> m_onLink;
    bool m_expanded = false;
    QWidget *m_header = nullptr;
    QLabel *m_arrow = nullptr;
    QScrollArea *m_body = nullptr;
    MarkdownText *m_text = nullptr;
};

} // namespace orvane::app
