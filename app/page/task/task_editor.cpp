/*
 * Holds the fields of one task in a state object and shows them as an editable form. An edit in a
 * widget goes to the cubit, which copies its state, changes the copy and sets it; stateChanged
 * then leads to render, which redraws the Save button, the deadline row and the tiles. The text
 * fields are filled once at construction and not written back from the state, so typing causes no
 * loop. Picked, dropped and pasted files all go through addFiles, and the attachment store's
 * change signal later refreshes their entries. Save passes a copy of the state to a callback and
 * does not wait for its result.
 */
#include "app/page/task/task_editor.h"

#include "_shared/attachment_store.h"
#include "app/app_scope.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/user_picker.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QGridLayout>
#include <QScrollArea>
#include <QTimer>
#include <QTextBlock>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace orvane::app {

// ---------------------------------------------------------------------------
// The state container

NewTaskCubit::NewTaskCubit(AppScope *scope, const std::optional<TaskData> &dataToEdit,
                           const QList<AttachmentView> &attachments, std::function<void()> onChanged, QObject *parent)
    : StateContainer(parent), m_scope(scope), m_onChanged(std::move(onChanged))
{
    // The seed goes straight into the held state and skips changed(), so opening an existing task
    // does not count as an edit. The form reads these values when it is built.
    TaskDataInput &initial = heldState();
    if (dataToEdit) {
        initial.title = dataToEdit->title;
        initial.description = dataToEdit->description;
        initial.performerId = dataToEdit->performerId;
        initial.deadline = dataToEdit->deadline;
    }
    // Stands outside the check above: a new task without dataToEdit may still start with files.
    for (const AttachmentView &a : attachments)
        initial.attachments << UploadingAttachmentView::from(a);
}

// The form's destructor has normally closed the cubit before this runs. A second disconnect of a
// dead connection just returns false.
NewTaskCubit::~NewTaskCubit() { close(); }

void NewTaskCubit::close()
{
    // Closed before the disconnect, so a refreshDrafts call that still arrives returns at its
    // isClosed check.
    markClosed();
    disconnect(m_outbox);
}

// Tells the owner that the user touched the form. The update methods call it before setState, so
// the callback runs while state() still holds the old values. Calling an empty std::function would
// throw, hence the check.
void NewTaskCubit::changed()
{
    if (m_onChanged)
        m_onChanged();
}

void NewTaskCubit::updateTitle(const QString &text)
{
    // QPlainTextEdit also emits textChanged when only formatting changes; comparing with the state
    // keeps that from being reported as an edit.
    if (text != state().title)
        changed();
    TaskDataInput next = state();
    next.title = text;
    setState(next);
}

void NewTaskCubit::updateDescription(const QString &text)
{
    if (text != state().description)
        changed();
    TaskDataInput next = state();
    next.description = text;
    setState(next);
}

void NewTaskCubit::updateSelectedUser(const std::optional<QString> &id)
{
    // Compares two optionals: none against none is no edit, while none against an id, or an id
    // against none, is one.
    if (id != state().performerId)
        changed();
    TaskDataInput next = state();
    next.performerId = id;
    setState(next);
}

void NewTaskCubit::updateDeadlineDate(const std::optional<QDate> &date)
{
    // Copied by value, because the time of day is still needed below to build the new deadline.
    const std::optional<QDateTime> current = state().deadline;
    // The day is compared in local time, as the user sees it. A deadline of 22:30 UTC on 9 May is
    // 00:30 on 10 May at UTC+2, so picking 10 May there is no edit.
    const std::optional<QDate> currentDate =
        current ? std::optional<QDate>(current->toLocalTime().date()) : std::nullopt;
    if (date != currentDate)
        changed();
    TaskDataInput next = state();
    if (!date) {
        next.deadline.reset();
    } else {
        // The time of day survives a change of date, cut to whole minutes: 10 May 14:30:45 moved
        // to 12 May gives 12 May 14:30:00. With no earlier deadline the time is 00:00, which the
        // form shows as "no time set".
        const QTime time = current ? current->toLocalTime().time() : QTime(0, 0);
        next.deadline = QDateTime(*date, QTime(time.hour(), time.minute()), Qt::LocalTime);
    }
    setState(next);
}

void NewTaskCubit::updateDeadlineTime(const std::optional<QTime> &time)
{
    const std::optional<QDateTime> current = state().deadline;
    if (current) {
        const QTime local = current->toLocalTime().time();
        // Seconds are ignored here because the form works in whole minutes: 14:30:45 against a
        // picked 14:30 is no edit.
        if (!time || time->hour() != local.hour() || time->minute() != local.minute())
            changed();
    } else if (time) {
        changed();
    }
    TaskDataInput next = state();
    if (current) {
        const QDate day = current->toLocalTime().date();
        // The local day is kept and the time replaced. Clearing writes 00:00, so a deadline at
        // exactly midnight and one without a time are the same value; renderDeadline and pickTime
        // both rely on that.
        next.deadline = QDateTime(day, time ? QTime(time->hour(), time->minute()) : QTime(0, 0), Qt::LocalTime);
    }
    setState(next);
}

void NewTaskCubit::removeFile(int index)
{
    changed();
    // The index was fixed when the tile was built and the removal runs later from the event loop,
    // so it is checked against the list as it is now.
    if (index < 0 || index >= state().attachments.size())
        return;
    TaskDataInput next = state();
    const UploadingAttachmentView removed = next.attachments.takeAt(index);
    // A local draft also leaves the attachment store. Any other file is just dropped from this
    // list, and its id is then missing from what taskData() returns.
    if (removed.isLocalDraft && m_scope && m_scope->services().attachments) {
        if (AttachmentStore *store = m_scope->services().attachments->store())
            store->removeUnbound(removed.id);
    }
    setState(next);
}

void NewTaskCubit::ensureOutboxSubscription()
{
    // Connects at most once: m_outbox turns true with the first successful connect. If there is no
    // store yet it stays false, and the next added draft tries again.
    if (m_outbox || !m_scope || !m_scope->services().attachments)
        return;
    if (AttachmentStore *store = m_scope->services().attachments->store())
        m_outbox = connect(store, &AttachmentStore::changes, this, &NewTaskCubit::refreshDrafts);
}

void NewTaskCubit::addLocalDraft(const QString &id, const QString &name)
{
    // Subscribed before the draft enters the state, so a store change that comes after the tile
    // appears is not missed. This method does not report an edit; addFiles has done so already.
    ensureOutboxSubscription();
    TaskDataInput next = state();
    next.attachments << UploadingAttachmentView::localDraft(id, name);
    setState(next);
}

void NewTaskCubit::addFiles(const QList<FileHandle> &files)
{
    AttachmentsService *service = m_scope ? m_scope->services().attachments : nullptr;
    for (const FileHandle &file : files) {
        changed();
        if (!service)
            continue;
        // The try stands inside the loop, so a file that cannot be read or stored is reported and
        // the following files are still added.
        try {
            const QByteArray bytes = file.read();
            // The id and name of the tile come from the stored row, not from the file handle. When
            // the service returns no row, no tile is added.
            if (std::optional<AttachmentOutboxRow> row = service->add(file.name, bytes))
                addLocalDraft(row->id, row->name);
        } catch (...) {
            reportUncaught(std::current_exception());
        }
    }
}

// Slot for the store's change signal, which can also concern drafts of other forms.
void NewTaskCubit::refreshDrafts()
{
    if (isClosed() || !m_scope || !m_scope->services().attachments)
        return;
    const std::optional<QList<UploadingAttachmentView>> fresh =
        refreshedDrafts(state().attachments, m_scope->services().attachments->store());
    // No value means that nothing here changed; returning keeps the state untouched and saves a
    // redraw.
    if (!fresh)
        return;
    TaskDataInput next = state();
    next.attachments = *fresh;
    setState(next);
}

// Takes the title as typed, although canSave() judges the trimmed one: "  Fix  " may be saved and
// goes out with its blanks. The ids of local drafts are listed with the others, in tile order.
TaskData NewTaskCubit::taskData() const
{
    TaskData data;
    data.title = state().title;
    data.description = state().description;
    data.performerId = state().performerId;
    data.deadline = state().deadline;
    for (const UploadingAttachmentView &a : state().attachments)
        data.attachmentFileIds << a.id;
    return data;
}

// Walks the same list as taskData(), so entry i here belongs to file id i there.
QList<AttachmentView> NewTaskCubit::attachmentViews() const
{
    QList<AttachmentView> out;
    for (const UploadingAttachmentView &a : state().attachments)
        out << a.toAttachmentView();
    return out;
}

// ---------------------------------------------------------------------------
// The growing title field

GrowingTextEdit::GrowingTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    // No scroll bars are needed, since fit() makes the field as tall as its text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab moves on to the next field instead of putting a tab character into the title.
    setTabChangesFocus(true);
    connect(document(), &QTextDocument::contentsChanged, this, &GrowingTextEdit::fit);
    fit();
}

QSize GrowingTextEdit::sizeHint() const
{
    // Counts wrapped lines too, and takes at least one, so that an empty field keeps the height of
    // a line.
    const int lines = std::max(1, document()->documentLayout() ? int(document()->documentLayout()->documentSize().height()) : 1);
    // Lines to pixels: three lines at a spacing of 18 with a document margin of 4 and no frame
    // give 54 + 8 + 0 + 2 = 64.
    const int height = lines * fontMetrics().lineSpacing() + int(document()->documentMargin() * 2) + frameWidth() * 2 + 2;
    return {QPlainTextEdit::sizeHint().width(), height};
}

// The minimum height equals the wanted one, so a layout may narrow the field down to 60 but cannot
// cut off its lines.
QSize GrowingTextEdit::minimumSizeHint() const { return {60, sizeHint().height()}; }

void GrowingTextEdit::resizeEvent(QResizeEvent *event)
{
    // The base class lays the text out for the new width first. A narrower field wraps into more
    // lines, and fit() then reads the new count.
    QPlainTextEdit::resizeEvent(event);
    fit();
}

void GrowingTextEdit::fit()
{
    // A plain text layout measures its size in lines.
    const int height = sizeHint().height();
    // Ends a recursion: setFixedHeight causes a resize event, which calls fit() again, and the
    // second pass finds the height already right.
    if (height != this->height())
        setFixedHeight(height);
}

// ---------------------------------------------------------------------------
// The form

namespace {

QLabel *fieldLabel(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setFont(sizedFont(label->font(), 12));
    setTextColor(label, accentColor());
    return label;
}

QPushButton *textButton(QWidget *parent, const QString &text, const char *name)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    textButtonStyle(button);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Wide enough for the text in the style sheet's font, which applies only
    // once the button stands in the window.
    const QFontMetrics metrics(sizedFont(button->font(), 15, QFont::DemiBold));
    // The text's width plus 12: a label 80 pixels wide gets a minimum of 92.
    button->setStyleSheet(QStringLiteral("QPushButton { min-width: %1px; min-height: 32px; }")
                              .arg(metrics.horizontalAdvance(text) + 12));
    return button;
}

QPushButton *clearButton(QWidget *parent, const char *name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(makeIcon(IconKind::close, OrvaneThemeColors::of(parent).textSecondary, 14));
    // Must come before the style sheet below, which reads button->size().
    button->setFixedSize(22, 22);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; %1 }").arg(exactSizeStyle(button->size())));
    return button;
}

// Finds the user record the picker needs for an id. It returns none for an id that is not among
// the participants; the picker then starts empty while the cubit keeps the id.
std::optional<OrvaneUser> participantUser(const QList<UserRole> &participants, const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    for (const UserRole &role : participants)
        if (role.user.id == *id)
            return role.user;
    return std::nullopt;
}

} // namespace

// Builds the form from the cubit's state. The order matters: the cubit comes first because the
// fields are filled from it, signals are connected after the filling, and render() runs last, when
// all the widgets it touches exist.
EditTaskWidget::EditTaskWidget(const TaskEditorArgs &args, QWidget *parent)
    : QWidget(parent), m_args(args),
      m_cubit(new NewTaskCubit(AppScope::find(parent), args.dataToEdit, args.attachments, args.onChanged, this))
{
    setObjectName(QStringLiteral("taskEditor"));
    const AppLocalizations &all = app::tr(parent);
    const TaskTexts &texts = all.tasks;
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    // Guarded, because the callbacks that hold it can run after the editor is gone, for example
    // when a file choice ends late.
    QPointer<NewTaskCubit> cubit(m_cubit);
    const OnFiles onFiles = [cubit](const QList<FileHandle> &files) {
        if (cubit)
            cubit->addFiles(files);
    };

    auto *form = new QWidget(this);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Title.
    column->addWidget(fieldLabel(form, texts.taskTitle));
    m_title = new GrowingTextEdit(form);
    m_title->setObjectName(QStringLiteral("taskTitleField"));
    m_title->setInputMethodHints(Qt::ImhNoPredictiveText);
    // Text, font and style are set before textChanged is connected below, so the filling does not
    // come back as an edit.
    m_title->setPlainText(m_cubit->state().title);
    m_title->setFont(sizedFont(m_title->font(), 15));
    m_title->setStyleSheet(QStringLiteral("QPlainTextEdit { border: none; border-bottom: 1px solid %1; "
                                          "background: transparent; color: %2; }")
                               .arg(cssColor(colors.lineColor), cssColor(colors.textStrong)));
    connect(m_title, &QPlainTextEdit::textChanged, this, [this] { m_cubit->updateTitle(m_title->toPlainText()); });
    column->addWidget(m_title);

    // Description with the attach button in its top-right corner.
    column->addSpacing(10);
    column->addWidget(fieldLabel(form, texts.description));
    m_description = new QPlainTextEdit(form);
    m_description->setObjectName(QStringLiteral("taskDescriptionField"));
    m_description->setInputMethodHints(Qt::ImhNoPredictiveText);
    m_description->setPlainText(m_cubit->state().description);
    m_description->setFont(sizedFont(m_description->font(), 14));
    // A fixed height of five lines and 28 pixels of room: a line spacing of 17 gives 113. Longer
    // text scrolls inside the field.
    m_description->setFixedHeight(5 * QFontMetrics(m_description->font()).lineSpacing() + 28);
    // The right padding of 34 keeps text from running under the attach button, which takes 28
    // pixels plus a gap of 4.
    m_description->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; "
                                                "padding: 6px 34px 4px 8px; background: transparent; color: %2; }")
                                     .arg(cssColor(colors.textStrong), cssColor(colors.textBody)));
    connect(m_description, &QPlainTextEdit::textChanged, this,
            [this] { m_cubit->updateDescription(m_description->toPlainText()); });
    // A child of the text field and in no layout, so nothing positions it but eventFilter().
    m_attach = new QPushButton(m_description);
    m_attach->setObjectName(QStringLiteral("attachButton"));
    m_attach->setToolTip(all.attachFiles);
    m_attach->setAccessibleName(all.attachFiles);
    m_attach->setFixedSize(28, 28);
    m_attach->setCursor(Qt::PointingHandCursor);
    m_attach->setIcon(makeIcon(IconKind::attach, accentColor(), 18));
    m_attach->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 14px; background: %1; %2 }")
            .arg(cssColor(colors.cardSurface), exactSizeStyle(m_attach->size())));
    // Installed after m_attach exists, because eventFilter() moves that button.
    m_description->installEventFilter(this); // keeps the button in the top-right corner
    QPointer<EditTaskWidget> self(this);
    connect(m_attach, &QPushButton::clicked, this, [self, onFiles] {
        if (self)
            launch(pickAttachmentFiles(self.data(), onFiles));
    });
    column->addWidget(m_description);
    column->addSpacing(10);

    // Tiles.
    auto *tileScroll = new QScrollArea(form);
    tileScroll->setWidgetResizable(true);
    tileScroll->setFrameShape(QFrame::NoFrame);
    tileScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tilesBox = new QWidget(tileScroll);
    m_tilesBox->setObjectName(QStringLiteral("taskEditorTiles"));
    m_tiles = new QVBoxLayout(m_tilesBox);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(0);
    // This stretch must stay the last item: renderTiles inserts tiles before it and clears the
    // layout down to it. It keeps a few tiles at the top.
    m_tiles->addStretch(1);
    tileScroll->setWidget(m_tilesBox);
    m_tilesBox->setAutoFillBackground(false); // setWidget turned it on
    tileScroll->setMaximumHeight(120);
    tileScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Kept so that renderTiles can hide the whole area when there are no files.
    m_tileScroll = tileScroll;
    column->addWidget(tileScroll, 1);

    // Performer.
    QList<OrvaneUser> users;
    for (const UserRole &role : args.participants)
        users << role.user;
    // Copied out of args, which is a reference and may be gone by the time the picker calls back.
    const std::function<void()> changedCallback = args.onChanged;
    // The first callback stores the choice in the cubit, which reports the edit itself. The second
    // one just reports activity in the picker and drops its string.
    m_performer = new UserSelectionWidget(
        texts.executor, std::nullopt, participantUser(args.participants, m_cubit->state().performerId), users,
        [cubit](const std::optional<OrvaneUser> &user) {
            if (cubit)
                cubit->updateSelectedUser(user ? std::optional<QString>(user->id) : std::nullopt);
        },
        [changedCallback](const QString &) {
            if (changedCallback)
                changedCallback();
        },
        form);
    column->addWidget(m_performer);

    // Deadline.
    m_deadlineRow = new QHBoxLayout;
    m_deadlineRow->setSpacing(4);
    column->addLayout(m_deadlineRow);

    // Save.
    column->addSpacing(6);
    m_save = new LoadingButton(
        std::nullopt,
        [self]() -> QCoro::Task<void> {
            // Asked again at the moment of saving, beside the disabled button: a title of blanks
            // trims to nothing and must not go out.
            if (!self || !self->m_cubit->state().canSave())
                co_return;
            // All three are copied before the call, because onSave may close the dialog and delete
            // this widget. Nothing of self is used afterwards.
            const TaskData data = self->m_cubit->taskData();
            const QList<AttachmentView> files = self->m_cubit->attachmentViews();
            const auto onSave = self->m_args.onSave;
            // Not awaited: the board closes the dialog and saves.
            if (onSave)
                onSave(data, files);
            co_return;
        },
        form);
    m_save->button()->setObjectName(QStringLiteral("saveTaskButton"));
    column->addWidget(m_save);

    auto *zone = new AttachmentDropZone(form, onFiles, this);
    if (!zone->layout()) {
        // A zone that does not lay its child out itself.
        auto *inner = new QVBoxLayout(zone);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(form);
    }
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(zone);

    // Ctrl+V with files or a picture on the clipboard, wherever the focus is.
    m_title->installEventFilter(this);
    // The description already has this filter from above. Qt moves a repeated filter instead of
    // adding it twice, so an event still reaches it once.
    m_description->installEventFilter(this);
    m_performer->edit()->installEventFilter(this);

    connect(m_cubit, &NewTaskCubit::stateChanged, this, &EditTaskWidget::render);
    // The seeding in the cubit's constructor announced nothing, so the first drawing is asked for
    // by hand.
    render(m_cubit->state());
}

// The cubit is a child and is deleted later by the base class. Closing it here stops store changes
// from reaching a half-destroyed form.
EditTaskWidget::~EditTaskWidget() { m_cubit->close(); }

bool EditTaskWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Four pixels from the top and right edges: in a field 400 wide the button goes to x = 400 -
    // 28 - 4 = 368. The event is not consumed, so the field still handles it.
    if (watched == m_description && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        m_attach->move(m_description->width() - m_attach->width() - 4, 4);
    if (event->type() == QEvent::KeyPress) {
        QPointer<NewTaskCubit> cubit(m_cubit);
        // Returning true swallows the key, so that the field does not paste as well. When no files
        // were taken the key goes on and plain text is pasted as usual.
        if (maybePasteFiles(static_cast<QKeyEvent *>(event), [cubit](const QList<FileHandle> &files) {
                if (cubit)
                    cubit->addFiles(files);
            }))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

QList<FileViewWidget *> EditTaskWidget::tiles() const
{
    QList<FileViewWidget *> out;
    for (int i = 0; i < m_tiles->count(); ++i)
        if (auto *tile = qobject_cast<FileViewWidget *>(m_tiles->itemAt(i)->widget()))
            out << tile;
    return out;
}

// Leaves title, description and performer alone: their widgets are the source of those values, and
// writing the text back would move the cursor.
void EditTaskWidget::render(const TaskDataInput &state)
{
    m_save->button()->setEnabled(state.canSave());
    renderDeadline(state);
    renderTiles(state);
}

void EditTaskWidget::renderTiles(const TaskDataInput &state)
{
    m_tileScroll->setVisible(!state.attachments.isEmpty());
    // Typing in a text field also ends up here; the comparison keeps the tiles from being rebuilt
    // for a new letter in the title.
    if (state.attachments == m_shownTiles)
        return;
    m_shownTiles = state.attachments;
    // Stops at one item, the stretch. takeAt gives up the layout item but not its widget, so the
    // two are deleted separately.
    while (m_tiles->count() > 1) {
        QLayoutItem *item = m_tiles->takeAt(0);
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    QPointer<NewTaskCubit> cubit(m_cubit);
    for (int i = 0; i < state.attachments.size(); ++i) {
        // Index i stays valid because a changed list rebuilds all the tiles: with four files,
        // removing number 1 makes the former 2 and 3 the new 1 and 2.
        auto *tile = new FileViewWidget(
            state.attachments.at(i),
            [cubit, i] {
                // From the event loop: the tile is replaced by the change.
                QTimer::singleShot(0, cubit, [cubit, i] {
                    if (cubit)
                        cubit->removeFile(i);
                });
            },
            m_tilesBox);
        // Just before the stretch: with the stretch alone the count is 1 and the tile goes to 0,
        // the next one to 1, which keeps the list's order.
        m_tiles->insertWidget(m_tiles->count() - 1, tile);
    }
}

// Rebuilds the row in one of three forms: no deadline gives the date button alone, a deadline at
// 00:00 adds its clear button and "set time", and any other time adds a clear button for the time
// too.
void EditTaskWidget::renderDeadline(const TaskDataInput &state)
{
    // Takes the label, spacing and stretch out as well, until the layout is empty.
    while (QLayoutItem *item = m_deadlineRow->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // The old buttons are on their way out, so the getters must not return them. Those not built
    // below stay null, which means "not shown".
    m_date = m_time = m_clearDate = m_clearTime = nullptr;
    const TaskTexts &texts = app::tr(this).tasks;
    auto *label = new QLabel(texts.deadline, this);
    label->setFont(sizedFont(label->font(), 14, QFont::DemiBold));
    setTextColor(label, OrvaneThemeColors::of(this).textStrong);
    m_deadlineRow->addWidget(label);
    m_deadlineRow->addSpacing(10);
    QPointer<NewTaskCubit> cubit(m_cubit);
    if (!state.deadline) {
        m_date = textButton(this, texts.setDeadline, "deadlineDateButton");
    } else {
        const QDateTime local = state.deadline->toLocalTime();
        m_date = textButton(this, formatDate(local), "deadlineDateButton");
        m_clearDate = clearButton(this, "clearDeadlineButton");
        connect(m_clearDate, &QPushButton::clicked, this, [cubit] {
            // Put off to the event loop, because the update runs renderDeadline and so discards
            // this very button while its click is still being delivered.
            QTimer::singleShot(0, cubit, [cubit] {
                if (cubit)
                    cubit->updateDeadlineDate(std::nullopt);
            });
        });
        const QTime time = local.time();
        // Both parts must be zero to count as "no time": 00:05 is still shown as a time.
        if (time.hour() != 0 || time.minute() != 0) {
            m_time = textButton(this, formatTime(local), "deadlineTimeButton");
            m_clearTime = clearButton(this, "clearTimeButton");
            connect(m_clearTime, &QPushButton::clicked, this, [cubit] {
                QTimer::singleShot(0, cubit, [cubit] {
                    if (cubit)
                        cubit->updateDeadlineTime(std::nullopt);
                });
            });
        } else {
            m_time = textButton(this, texts.setTime, "deadlineTimeButton");
        }
    }
    connect(m_date, &QPushButton::clicked, this, [this] { pickDate(); });
    m_deadlineRow->addWidget(m_date);
    if (m_clearDate)
        m_deadlineRow->addWidget(m_clearDate);
    // Null without a deadline, since a time has no day to belong to.
    if (m_time) {
        connect(m_time, &QPushButton::clicked, this, [this] { pickTime(); });
        m_deadlineRow->addWidget(m_time);
    }
    if (m_clearTime)
        m_deadlineRow->addWidget(m_clearTime);
    m_deadlineRow->addStretch(1);
}

void EditTaskWidget::pickDate()
{
    const AppLocalizations &texts = app::tr(this);
    const std::optional<QDateTime> deadline = m_cubit->state().deadline;
    // Opens on the deadline's local day, or on today when there is none.
    const QDate start = deadline ? deadline->toLocalTime().date() : QDate::currentDate();
    // Any date the calendar knows: a deadline is not held to a range of years.
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("deadlineCalendar"));
    calendar->setSelectedDate(start);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setFirstDayOfWeek(Qt::Monday);
    auto *dialog = new OrvaneAlertDialog(this, texts.tasks.deadline, calendar);
    dialog->setObjectName(QStringLiteral("deadlineDateDialog"));
    // The OK handler runs later, when the editor or the calendar may be gone, so both are guarded.
    QPointer<NewTaskCubit> cubit(m_cubit);
    QPointer<QCalendarWidget> chosen(calendar);
    // An empty handler: closing leaves the deadline as it was.
    dialog->addAction(texts.close, {});
    dialog->addAction(texts.ok, [cubit, chosen] {
        if (cubit && chosen)
            cubit->updateDeadlineDate(chosen->selectedDate());
    });
    dialog->open();
}

void EditTaskWidget::pickTime()
{
    const AppLocalizations &texts = app::tr(this);
    const std::optional<QDateTime> deadline = m_cubit->state().deadline;
    // A time can be set only on an existing day; without a deadline no dialog opens.
    if (!deadline)
        return;
    QTime start = deadline->toLocalTime().time();
    // Midnight stands for "not set", so the field suggests the current full hour instead: 16:00
    // when it is 16:47.
    if (start.hour() == 0 && start.minute() == 0)
        start = QTime(QTime::currentTime().hour(), 0);
    auto *edit = new QTimeEdit;
    edit->setObjectName(QStringLiteral("deadlineTimeEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setTime(start);
    edit->setFont(sizedFont(edit->font(), 20));
    auto *dialog = new OrvaneAlertDialog(this, texts.tasks.deadline, edit);
    dialog->setObjectName(QStringLiteral("deadlineTimeDialog"));
    QPointer<NewTaskCubit> cubit(m_cubit);
    QPointer<QTimeEdit> chosen(edit);
    dialog->addAction(texts.close, {});
    dialog->addAction(texts.ok, [cubit, chosen] {
        // Choosing 00:00 has the same effect as the clear button, as the row reads midnight as no
        // time.
        if (cubit && chosen)
            cubit->updateDeadlineTime(chosen->time());
    });
    dialog->open();
}

} // namespace orvane::app
