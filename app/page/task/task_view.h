#pragma once

// The task view: one task as opened from a board — key and title, the
// description as markdown with working check boxes, attachments, author,
// performer, deadline, creation time, and the row with the like, the comment
// counter that opens the thread and the edit button; a corner menu copies the
// link or title and archives, brings back or declines the task.  The board
// supplies the callbacks (app/widgets/task_forms.h); the view itself writes
// only the like and the check boxes, and follows the replica (500 ms after
// the last change) and the live comment events.

#include "app/l10n/app_localizations.h"
#include "app/utils/state_container.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/markdown_glue.h"
#include "app/widgets/task_forms.h"

#include <QCoroTask>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvane {
class LocalOrvane;
}

namespace orvane::app {

class AppScope;
class FileViewWidget;

struct ViewTaskState {
    bool liked = false;
    qint64 totalLikes = 0;
    qint64 totalComments = 0;
    qint64 unreadComments = 0;
    bool unreadMention = false;
    // As shown; after a check box toggle ahead of `task` until the replica
    // catches up.
    QString description;
    TaskView task;

    bool operator==(const ViewTaskState &) const = default;
};

class ViewTaskCubit : public StateContainer<ViewTaskState> {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 500;

    ViewTaskCubit(AppScope &scope, TaskView task, std::function<void()> onChanged, QObject *parent = nullptr);
    ~ViewTaskCubit() override;


    void refreshFromReplica();
    void refreshUnreadComments();
    QCoro::Task<void> refreshTotalComments();
    void changeTotalComments(qint64 count);
    // Shows the flipped like at once; a refused write puts it back and
    // answers false (the screen then says "Failed").
    QCoro::Task<bool> changeLikeStatus();
    // Flips the tapped box of the shown description and saves the task;
    // false when no box stands there or the save failed (the description
    // then snaps back).  Only the description changes: the other fields are
    // the task's as stored now, never an older snapshot's.
    QCoro::Task<bool> toggleCheckbox(CheckboxTap tap);
    TaskData currentTaskData() const;
    void adoptSnapshot(const TaskView &task);
    void close();

    // For tests: the debounce of replica changes and the task reads it made.
    QTimer &refreshTimer() { return m_refresh; }
    int replicaReads() const { return m_replicaReads; }
    // How many comment events of this task came, and how many counts they
    // made.
    int commentEventsSeen() const { return m_commentEventsSeen; }
    int commentCounts() const { return m_commentCounts; }

signals:
    void stateChanged(const orvane::app::ViewTaskState &state);

private:
    void announce() override { emit stateChanged(state()); }
    LocalOrvane *localClient() const;

    AppScope &m_scope;
    QString m_taskId;
    QString m_projectId;
    std::function<void()> m_onChanged;
    std::unique_ptr<QObject> m_live;
    QTimer m_refresh;
    QTimer m_commentEvents;
    int m_commentEventsSeen = 0;
    int m_commentCounts = 0;
    int m_replicaReads = 0;
};

// The corner menu's entries for a task.
struct TaskMenuEntry {
    QString value; // "link", "title", "archive", "decline"
    QString label;
};
QList<TaskMenuEntry> taskMenuEntries(const TaskView &task, const QString &projectKey, const TaskTexts &texts,
                                     const AppLocalizations &all);

class ViewTaskWidget : public QWidget {
    Q_OBJECT
public:
    ViewTaskWidget(const TaskViewArgs &args, QWidget *parent = nullptr);
    ~ViewTaskWidget() override;

    ViewTaskCubit *cubit() const { return m_cubit; }
    const TaskViewArgs &args() const { return m_args; }

    QLabel *titleLabel() const { return m_title; }
    MarkdownText *description() const { return m_description; }
    QList<FileViewWidget *> tiles() const;
    // The value shown for "Author", "Executor" and "Deadline" (none without).
    QString authorText() const;
    QString performerText() const;
    std::optional<QString> deadlineText() const;
    QLabel *createdLabel() const { return m_created; }
    QPushButton *likeButton() const { return m_like; }
    QLabel *likeCount() const { return m_likeCount; }
    QPushButton *commentsButton() const { return m_comments; }
    QLabel *commentCount() const { return m_commentCount; }
    QWidget *badges() const { return m_badges; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *menuButton() const { return m_menuButton; }
    QMenu *menu() const { return m_menu; }
    BottomSheet *commentSheet() const { return m_sheet; }

    QList<TaskMenuEntry> menuEntries() const;
    void onMenuSelected(const QString &value);
    void showComments();

private:
    void render(const ViewTaskState &state);
    void renderFacts(const ViewTaskState &state);
    QString resolvePerformer(const ViewTaskState &state) const;

    TaskViewArgs m_args;
    ViewTaskCubit *m_cubit;
    ViewTaskState m_shown;
    QLabel *m_title;
    QScrollArea *m_descriptionBox;
    MarkdownText *m_description;
    QVBoxLayout *m_tiles;
    QLabel *m_authorValue;
    QLabel *m_performerValue;
    QWidget *m_deadlineRow;
    QLabel *m_deadlineValue;
    QLabel *m_created;
    QPushButton *m_like;
    QLabel *m_likeCount;
    QPushButton *m_comments;
    QLabel *m_commentCount;
    QWidget *m_badges;
    QPushButton *m_edit;
    QPushButton *m_menuButton;
    QPointer<QMenu> m_menu;
    QPointer<BottomSheet> m_sheet;
    QList<QString> m_shownAttachments;
    bool m_built = false;
};

} // namespace orvane::app
