#pragma once

// The task editor: title, description, attachments, performer and deadline
// of a new or an existing task, and Save.  The editor only collects the
// input; the board saves what it hands to `onSave` (app/widgets/task_forms.h).
// Files come in through the attach button, a drop on the form and Ctrl+V;
// each becomes an outbox draft at once and shows as a tile until it is
// uploaded.

#include "app/utils/state_container.h"
#include "app/widgets/attachment_sources.h"
#include "app/widgets/attachment_tiles.h"
#include "app/widgets/task_forms.h"

#include <QDate>
#include <QObject>
#include <QPlainTextEdit>
#include <QTime>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace orvane::app {

class AppScope;
class LoadingButton;
class UserSelectionWidget;

// The editor's state.
struct TaskDataInput {
    QString title; // as typed, not trimmed
    QString description;
    std::optional<QString> performerId;
    std::optional<QDateTime> deadline;
    QList<UploadingAttachmentView> attachments;

    bool canSave() const { return !title.trimmed().isEmpty(); }
    bool operator==(const TaskDataInput &) const = default;
};

class NewTaskCubit : public StateContainer<TaskDataInput> {
    Q_OBJECT
public:
    NewTaskCubit(AppScope *scope, const std::optional<TaskData> &dataToEdit, const QList<AttachmentView> &attachments,
                 std::function<void()> onChanged, QObject *parent = nullptr);
    ~NewTaskCubit() override;

    void updateTitle(const QString &text);
    void updateDescription(const QString &text);
    void updateSelectedUser(const std::optional<QString> &id);
    // The deadline's date in local time, keeping its time of day (00:00 for
    // a first date); none clears the deadline.
    void updateDeadlineDate(const std::optional<QDate> &date);
    // The deadline's time of day in local time; none sets it to 00:00.
    // Nothing without a deadline.
    void updateDeadlineTime(const std::optional<QTime> &time);
    void removeFile(int index);
    void addLocalDraft(const QString &id, const QString &name);
    // Stores each file in the outbox and adds its tile.
    void addFiles(const QList<FileHandle> &files);
    void refreshDrafts();
    void close();

    // What Save hands to the board.
    TaskData taskData() const;
    QList<AttachmentView> attachmentViews() const;

signals:
    void stateChanged(const orvane::app::TaskDataInput &state);

private:
    void announce() override { emit stateChanged(state()); }
    void changed();
    void ensureOutboxSubscription();

    AppScope *m_scope;
    std::function<void()> m_onChanged;
    QMetaObject::Connection m_outbox;
};

// A plain text field that grows with its text.
class GrowingTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit GrowingTextEdit(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();
};

class EditTaskWidget : public QWidget {
    Q_OBJECT
public:
    EditTaskWidget(const TaskEditorArgs &args, QWidget *parent = nullptr);
    ~EditTaskWidget() override;

    NewTaskCubit *cubit() const { return m_cubit; }
    QPlainTextEdit *titleField() const { return m_title; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QPushButton *attachButton() const { return m_attach; }
    UserSelectionWidget *performerPicker() const { return m_performer; }
    LoadingButton *saveButton() const { return m_save; }
    QList<FileViewWidget *> tiles() const;
    // The deadline row's buttons: the date ("set" without a deadline), the
    // time ("time" at 00:00) and the two clear controls (none while hidden).
    QPushButton *dateButton() const { return m_date; }
    QPushButton *timeButton() const { return m_time; }
    QPushButton *clearDateButton() const { return m_clearDate; }
    QPushButton *clearTimeButton() const { return m_clearTime; }

    // The pickers (dialogs over the window); a cancel changes nothing.
    void pickDate();
    void pickTime();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render(const TaskDataInput &state);
    void renderDeadline(const TaskDataInput &state);
    void renderTiles(const TaskDataInput &state);

    TaskEditorArgs m_args;
    NewTaskCubit *m_cubit;
    GrowingTextEdit *m_title;
    QPlainTextEdit *m_description;
    QPushButton *m_attach;
    QVBoxLayout *m_tiles;
    QWidget *m_tilesBox;
    QWidget *m_tileScroll = nullptr;
    UserSelectionWidget *m_performer;
    QHBoxLayout *m_deadlineRow;
    QPushButton *m_date = nullptr;
    QPushButton *m_time = nullptr;
    QPushButton *m_clearDate = nullptr;
    QPushButton *m_clearTime = nullptr;
    LoadingButton *m_save;
    QList<UploadingAttachmentView> m_shownTiles;
};

} // namespace orvane::app
