// The simple task view and task editor the board opens until the full ones
// replace the makers of board_cubit.h.

#include "app/page/board/board_cubit.h"

#include "app/app_scope.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// The widget's parent owns the button, and the name given here is what a lookup by object name
// finds.
QPushButton *actionButton(QWidget *parent, const QString &text, const char *name)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    textButtonStyle(button);
    return button;
}

QWidget *simpleTaskView(QWidget *parent, const TaskViewArgs &args)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("taskView"));
    // Both ids stay on the widget as properties, so code that holds just the widget can tell which
    // task and comment it shows. Without a comment the property holds an empty string.
    view->setProperty("taskId", args.task.taskId());
    view->setProperty("commentId", args.commentId.value_or(QString()));
    const AppLocalizations &texts = app::tr(parent);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *title = new QLabel(args.task.title, view);
    title->setObjectName(QStringLiteral("taskViewTitle"));
    title->setWordWrap(true);
    title->setFont(sizedFont(title->font(), 16, QFont::DemiBold));
    setTextColor(title, colors.textStrong);
    column->addWidget(title);
    // The facts grow from left to right: the status, then the performer, then the deadline in
    // local time, joined by a middle dot. With neither performer nor deadline the line is the
    // status alone.
    QString facts = texts.localizedStatus(args.task.status);
    if (args.performer)
        facts += QStringLiteral(" · ") + displayName(*args.performer);
    if (args.task.deadline)
        facts += QStringLiteral(" · ") + texts.deadlinePrefix + formatDateTime(args.task.deadline->toLocalTime(), true);
    auto *status = new QLabel(facts, view);
    status->setWordWrap(true);
    status->setFont(sizedFont(status->font(), 13));
    setTextColor(status, colors.textSecondary);
    column->addWidget(status);
    if (!args.task.description.isEmpty()) {
        auto *description = new QLabel(args.task.description, view);
        description->setWordWrap(true);
        description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        description->setFont(sizedFont(description->font(), 14));
        setTextColor(description, colors.textBody);
        column->addWidget(description);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    // args is a reference that need not outlive this call, while the clicks come later: the
    // handlers capture these copies by value.
    const TaskViewCallbacks callbacks = args.callbacks;
    const TaskData data = args.task;
    auto *edit = actionButton(view, texts.editTaskAction, "editTaskButton");
    QObject::connect(edit, &QPushButton::clicked, view, [callbacks, data] {
        // A callback left unset is skipped, since calling an empty std::function throws.
        if (callbacks.onEdit)
            callbacks.onEdit(data);
    });
    row->addWidget(edit);
    const QString &s = args.task.status;
    // A closed or declined task can just be brought back; a task in another status can be archived
    // or declined instead.
    if (s == task_status::closed || s == task_status::declined) {
        auto *back = actionButton(view, texts.bringBackToBoard, "bringBackButton");
        QObject::connect(back, &QPushButton::clicked, view, [callbacks] {
            if (callbacks.onBringBack)
                callbacks.onBringBack();
        });
        row->addWidget(back);
    } else {
        auto *archive = actionButton(view, texts.archiveDropLabel, "archiveTaskButton");
        QObject::connect(archive, &QPushButton::clicked, view, [callbacks] {
            if (callbacks.onArchive)
                callbacks.onArchive();
        });
        row->addWidget(archive);
        auto *decline = actionButton(view, texts.declineTask, "declineTaskButton");
        QObject::connect(decline, &QPushButton::clicked, view, [callbacks] {
            if (callbacks.onDecline)
                callbacks.onDecline();
        });
        row->addWidget(decline);
    }
    row->addStretch(1);
    column->addLayout(row);
    return view;
}

QWidget *simpleTaskEditor(QWidget *parent, const TaskEditorArgs &args)
{
    auto *editor = new QWidget(parent);
    editor->setObjectName(QStringLiteral("taskEditor"));
    const AppLocalizations &texts = app::tr(parent);
    auto *column = new QVBoxLayout(editor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *title = new QLineEdit(editor);
    title->setObjectName(QStringLiteral("taskTitleField"));
    title->setPlaceholderText(texts.taskTitleHint);
    auto *description = new QPlainTextEdit(editor);
    description->setObjectName(QStringLiteral("taskDescriptionField"));
    description->setPlaceholderText(texts.taskDescriptionHint);
    description->setFixedHeight(140);
    // A new task starts from an empty TaskData. When editing, this copy also carries the fields
    // the form does not show, so that saving keeps them.
    const TaskData initial = args.dataToEdit.value_or(TaskData{});
    // The fields are filled before the signals are connected: setPlainText emits textChanged,
    // which would report a change before the user typed anything.
    title->setText(initial.title);
    description->setPlainText(initial.description);
    column->addWidget(title);
    column->addWidget(description);
    const auto changed = args.onChanged;
    // textEdited is emitted for the user's typing and not for setText; QPlainTextEdit has no such
    // signal, so the description relies on the order above.
    QObject::connect(title, &QLineEdit::textEdited, editor, [changed] {
        if (changed)
            changed();
    });
    QObject::connect(description, &QPlainTextEdit::textChanged, editor, [changed] {
        if (changed)
            changed();
    });
    auto *save = new QPushButton(texts.save, editor);
    save->setObjectName(QStringLiteral("saveTaskButton"));
    accentButtonStyle(save);
    const auto onSave = args.onSave;
    const QList<AttachmentView> attachments = args.attachments;
    // A title of nothing but spaces is not saved, and the click then does nothing. Otherwise the
    // title is trimmed and the description kept as typed: "  Fix door " is saved as "Fix door".
    // The attachments go back as they came, since this form does not edit them.
    QObject::connect(save, &QPushButton::clicked, editor, [onSave, title, description, initial, attachments] {
        if (title->text().trimmed().isEmpty() || !onSave)
            return;
        TaskData data = initial;
        data.title = title->text().trimmed();
        data.description = description->toPlainText();
        onSave(data, attachments);
    });
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(save);
    column->addLayout(row);
    return editor;
}

} // namespace

// Returns a reference, so assigning to the result replaces the maker for later calls. The static
// is set on the first call, which avoids any dependence on the start-up order of other files.
TaskViewMaker &taskViewMaker()
{
    static TaskViewMaker maker = simpleTaskView;
    return maker;
}

// Replaced in the same way as the view's maker; an editor already open keeps the maker it was
// built by.
TaskEditorMaker &taskEditorMaker()
{
    static TaskEditorMaker maker = simpleTaskEditor;
    return maker;
}

} // namespace orvane::app
