/*
 * Keeps the state behind a board screen and carries actions in two steps: the shown board changes
 * in place at once, then the client is asked. New boards enter the state in fetchTasks; live
 * events, the replica timer and the save path reach it through refetch, a new screen through
 * firstLoad. States go out through emitIfAlive, which sets the revision that screens compare.
 * Status changes wait in m_pending and are laid over loaded boards until a load started after the
 * answer is shown. Coroutines that use members after an await test a Lifetime or QPointer first.
 */
#include "app/page/board/board_cubit.h"

#include "_shared/replica/replica.h"
#include "_shared/utils.h"
#include "app/app_scope.h"
#include "app/live/live_events.h"
#include "app/router/navigation.h"
#include "app/services/current_client.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/layers.h"

#include <QCoroSignal>
#include <QTextStream>
#include <QUrlQuery>

namespace orvane::app {

// ---------------------------------------------------------------------------
// BoardViewState

BoardViewState BoardViewState::kept() const
{
    // The revision is not carried over and stays at its default of 0. emitIfAlive derives the real
    // one from the current state, so a state built here has to go out through it and not straight
    // through setState.
    BoardViewState next;
    next.board = board;
    next.divider = divider;
    next.searchOpen = searchOpen;
    return next;
}

BoardViewState BoardViewState::withTaskStatusUpdate(const QString &taskId, const QString &status,
                                                    const std::optional<QString> &performerId) const
{
    // The board object is shared with the state this one is made from, so the earlier state shows
    // the new status too. A screen that compared only the board pointers would miss the change;
    // the revision tells the two apart.
    if (board)
        board->updateStatus(taskId, status, performerId);
    return kept();
}

BoardViewState BoardViewState::moveSolvedToClosed() const
{
    if (board)
        board->moveSolvedToClosed();
    return kept();
}

BoardViewState BoardViewState::withRemoveTask(const QString &idempotencyKey) const
{
    // A card that onSave has just added has no task identifier from the client yet, so the
    // idempotency key is the handle by which it is found again.
    if (board)
        board->removeTask(idempotencyKey);
    return kept();
}

BoardViewState BoardViewState::withTaskEdit(const QString &taskId, const TaskData &data) const
{
    if (board)
        board->editTask(taskId, data);
    return kept();
}

BoardViewState BoardViewState::withAddTask(const TaskThumbnailView &thumbnail) const
{
    if (board)
        board->tasks.push_back(BoardTask(thumbnail));
    return kept();
}

QString projectPartOfKey(const QString &key)
{
    // Cutting at the last dash keeps a dash inside the project part: "A-B-7" gives "A-B", and
    // "ABC" comes back whole.
    const qsizetype dash = key.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? key : key.left(dash);
}

// ---------------------------------------------------------------------------
// BoardCubit

BoardCubit::BoardCubit(AppScope &scope, bool archive, std::optional<QString> commentId,
                       std::optional<QString> taskKey, std::optional<QString> projectId, Source source,
                       QObject *parent)
    : StateContainer(parent), m_scope(scope), m_archive(archive), m_commentId(std::move(commentId)),
      m_taskKey(std::move(taskKey)), m_projectId(std::move(projectId)), m_source(std::move(source))
{
    // Starting a single-shot timer that already runs begins its interval anew, so a burst of
    // replica changes ends in one load: changes at 0, 200 and 400 ms lead to a single refetch at
    // 900 ms.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(500);
    connect(&m_refresh, &QTimer::timeout, this, &BoardCubit::refetch);
}

BoardCubit::~BoardCubit()
{
    close();
}

bool BoardCubit::matchesProjectKey(const std::optional<QString> &projectKey) const
{
    // Without a key, as on the personal board, an event of any project may concern the screen, so
    // all pass. With the key "ABC-12" only events of project "ABC" pass, and an event that names
    // no project does not.
    if (!m_taskKey)
        return true;
    return projectKey && *projectKey == projectPartOfKey(*m_taskKey);
}

void BoardCubit::wireReplica()
{
    // Runs at the start of every load, so the local mode being turned on or off takes effect here
    // at the next load. Without a replica the former one must be let go, or its changes would go
    // on starting the timer.
    LocalMode *local = m_scope.services().localMode;
    Replica *replica = local && local->isOn() ? local->replica() : nullptr;
    if (!replica) {
        unfollowReplica();
        return;
    }
    followReplica(replica, [this](const ReplicaChange &) { m_refresh.start(); });
}

void BoardCubit::applyPending(BoardState &board) const
{
    // Lays the newest status chosen for each task over a freshly loaded board. A load may have
    // read the task before the write reached it, and the card would otherwise jump back to its old
    // column.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        board.updateStatus(it.key(), it->status, it->performerId);
}

QCoro::Task<std::optional<BoardState>> BoardCubit::fetchTasks()
{
    // Subscribes once, with the first load; later loads find m_live set. The handler holds only a
    // QPointer and tests isClosed as well, because a closed cubit may exist for some time before
    // it is destroyed.
    if (!m_live && m_scope.services().liveEvents) {
        QPointer<BoardCubit> self(this);
        m_live = subscribeToMessages(
            *m_scope.services().liveEvents,
            {QStringLiteral("new_task"), QStringLiteral("edit_task"), QStringLiteral("task_status_update"),
             QStringLiteral("project_participant")},
            [self](const NotificationMessageData &data) {
                if (self && !self->isClosed() && self->matchesProjectKey(data.projectKey))
                    self->refetch();
            });
    }
    wireReplica();

    // The number is taken before the first await, so loads are ordered by their start and not by
    // their end. With loads 4 and 5 under way, 5 may answer first and is shown; when 4 ends it is
    // no longer the latest, and its board only goes back to its caller.
    const quint64 seq = startLoad();
    const Lifetime life = lifetime();
    BoardState board;
    std::exception_ptr failure;
    std::optional<QList<AmbiguousProjectCandidate>> candidates;
    try {
        if (m_source) {
            // The copy lives in the coroutine frame, so the function object outlasts the cubit if
            // that is destroyed while the source is still loading.
            Source source = m_source;
            board = co_await source();
        } else {
            OrvaneApi &api = orvane(m_scope);
            if (!m_taskKey) {
                board = co_await api.getPersonalBoard();
            } else {
                // Copies in the coroutine frame stay valid across the awaits, even when the cubit
                // goes away or chooseProject sets another m_projectId meanwhile.
                const QString key = *m_taskKey;
                const std::optional<QString> projectId = m_projectId;
                const std::optional<bool> archive = m_archive;
                // In local mode the board is read on the replica's own
                // thread where it has one, else in place.
                std::optional<BoardState> aside;
                LocalMode *local = m_scope.services().localMode;
                if (LocalOrvane *client = local && local->isOn() ? local->client() : nullptr) {
                    QCoro::Task<std::optional<BoardState>> reading =
                        client->boardOnTheWritersThread(key, projectId, archive);
                    aside = co_await std::move(reading);
                    // Tested here and not only after the try block, because the fallback below
                    // reads m_scope.
                    if (!life.isOpen())
                        co_return std::nullopt;
                }
                if (aside) {
                    board = std::move(*aside);
                } else {
                    // Looked up again instead of reusing api, since the await in between gave
                    // other code a turn.
                    OrvaneApi &inPlace = orvane(m_scope);
                    QCoro::Task<BoardState> reading = inPlace.getBoardByKey(key, projectId, archive);
                    board = co_await std::move(reading);
                }
            }
        }
    } catch (const AmbiguousProjectKeyException &e) {
        candidates = e.candidates();
    } catch (...) {
        failure = std::current_exception();
    }
    // The cubit may have closed during an await above, and the lines from here on use its members.
    // A failure or a list of candidates is dropped in that case too.
    if (!life.isOpen())
        co_return std::nullopt;
    // Only the load started last is shown.
    const bool latest = isLatestLoad(seq);
    if (candidates) {
        // A board already on the screen stays when a later load finds the key ambiguous; the
        // chooser only takes the place of the loading or error display.
        if (latest && !state().board) {
            BoardViewState next;
            next.divider = state().divider;
            next.searchOpen = state().searchOpen;
            next.candidates = candidates;
            emitIfAlive(next);
        }
        co_return std::nullopt;
    }
    if (failure) {
        // Here too a shown board survives a failed refresh. The exception goes on to the caller
        // either way: refetch swallows it, while firstLoad leaves it to alertIfFailSync.
        if (latest && !state().board) {
            BoardViewState next;
            next.divider = state().divider;
            next.searchOpen = state().searchOpen;
            next.error = failureMessage(failure);
            emitIfAlive(next);
        }
        std::rethrow_exception(failure);
    }
    if (latest) {
        // Status writes that have not answered, or answered after this load
        // started, stay on the board.
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // Suppose a write answers while load 4 is the last one started, so answeredAtLoad is
            // 4. Load 4 may have read the old status: 4 < 4 is false and the entry stays. Load 5
            // started after the answer: 4 < 5 holds and the entry goes. An entry without an answer
            // stays in any case.
            if (it->answeredAtLoad && *it->answeredAtLoad < seq)
                it = m_pending.erase(it);
            else
                ++it;
        }
        // Comes before the state is built, so both the shown board and the one returned to the
        // caller carry the pending statuses.
        applyPending(board);
        BoardViewState next;
        // Each shown load gets a board object of its own, so states made earlier keep theirs and
        // screens can tell a reloaded board by its pointer.
        next.board = std::make_shared<BoardState>(board);
        next.divider = state().divider;
        next.searchOpen = state().searchOpen;
        emitIfAlive(next);
    }
    co_return board;
}

void BoardCubit::refetch()
{
    if (isClosed())
        return;
    // The pointer is a parameter and not a capture: parameters are copied into the coroutine
    // frame, while captures live in the lambda object, which is gone after this statement although
    // the load still runs.
    launch([](QPointer<BoardCubit> self) -> QCoro::Task<void> {
        if (!self)
            co_return;
        try {
            co_await self->fetchTasks();
        } catch (...) {
        }
    }(this));
}

void BoardCubit::emitIfAlive(BoardViewState state, bool boardChanged)
{
    // Counted from the state on show, whatever revision the argument carries: with 7 on show, a
    // changed board goes out as 8 and a search toggle as 7 again.
    state.revision = boardChanged ? this->state().revision + 1 : this->state().revision;
    setState(std::move(state));
}

// Records the change in m_pending, shows it, then awaits the write. The entry is what protects the
// new status from loads that finish in between. Nothing happens without a board, for a task that
// is not on it, or when both status and performer are already the wanted ones.
QCoro::Task<void> BoardCubit::onStatusChange(QPointer<QWidget> context, TaskView task, QString status,
                                             std::optional<QString> performerId)
{
    if (!state().board)
        co_return;
    const QString taskId = task.taskId();
    // The widget that asked may be rebuilt away meanwhile; its page stays
    // (and so does this cubit, which the page holds).
    context = lastingContext(context);
    const std::optional<BoardTask> current = state().board->getTask(taskId);
    if (!current)
        co_return;
    // Copied out before the board is changed in place, since a refusal has to put these values
    // back.
    const QString oldStatus = (*current)->status;
    const std::optional<QString> oldPerformer = (*current)->performerId;
    if (oldStatus == status && oldPerformer == performerId)
        co_return;

    // The token tells which change owns the entry of a task, as a second change of the same task
    // overwrites the first one's entry.
    const quint64 token = ++m_statusSeq;
    m_pending.insert(taskId, PendingStatus{token, status, performerId, std::nullopt});
    emitIfAlive(state().withTaskStatusUpdate(taskId, status, performerId));

    const Lifetime life = lifetime();
    bool failed = false;
    try {
        OrvaneApi &api = orvane(m_scope);
        co_await api.updateStatus(taskId, status, performerId);
    } catch (...) {
        failed = true;
    }
    if (!life.isOpen())
        co_return;
    auto it = m_pending.find(taskId);
    // Say a task is moved with token 1 and again with token 2 before the first write answers. When
    // write 1 fails, the entry holds 2, so mine is false: the alert is shown, but neither the
    // entry nor the card is touched. The entry may also be gone already.
    const bool mine = it != m_pending.end() && it->token == token;
    if (failed) {
        if (mine)
            m_pending.erase(it);
        // Over a page covered meanwhile, the alert waits for it.
        if (context && context->window()->isVisible())
            alert(context, app::tr(context).failedToChangeStatus, task.title);
        // A later change of the same task keeps its own value.
        if (mine)
            emitIfAlive(state().withTaskStatusUpdate(taskId, oldStatus, oldPerformer));
        co_return;
    }
    // Answered: a load started from now on shows the written status; one
    // already under way may not, so the entry stays until such a load ends.
    if (mine)
        it->answeredAtLoad = lastLoad();
}

void BoardCubit::moveSolvedToClosed()
{
    // Changes the shown board only. The request to the client is made by ArchiveDropZone, which
    // calls this first and refetches afterwards.
    emitIfAlive(state().moveSolvedToClosed());
}

void BoardCubit::toggleSearch()
{
    BoardViewState next = state();
    next.searchOpen = !next.searchOpen;
    // False keeps the revision, so the board page leaves its tables alone when only the search
    // opens or closes. onDividerDrag relies on the same.
    emitIfAlive(next, false);
}

void BoardCubit::onDividerDrag(double divider)
{
    BoardViewState next = state();
    next.divider = divider;
    emitIfAlive(next, false);
}

QCoro::Task<void> BoardCubit::editTask(QList<AttachmentView> attachments, QPointer<QWidget> context,
                                       std::optional<QString> taskId, QString projectId,
                                       QList<UserRole> participants, std::optional<TaskData> dataToEdit)
{
    if (!context)
        co_return;
    // Shared between the editor's callback, which sets it, and the guard that asks about unsaved
    // changes when the dialog is to close.
    auto dirty = std::make_shared<bool>(false);
    TaskEditorArgs args;
    args.participants = participants;
    args.attachments = attachments;
    args.dataToEdit = dataToEdit;
    args.onChanged = [dirty] { *dirty = true; };
    // The callbacks are made before the dialog exists, so they reach it through this shared slot,
    // which is filled once the dialog is built.
    auto dialogSlot = std::make_shared<QPointer<OrvaneAlertDialog>>();
    QPointer<BoardCubit> self(this);
    args.onSave = [self, dialogSlot, context, projectId, taskId](const TaskData &data,
                                                                const QList<AttachmentView> &files) {
        // The editor closes before the save starts; the user sees the result on the board, and a
        // failed save opens a new editor with the same data.
        if (*dialogSlot)
            (*dialogSlot)->close(1);
        if (!self)
            return;
        launch([](QPointer<BoardCubit> self, QPointer<QWidget> context, QString projectId,
                  std::optional<QString> taskId, TaskData data, QList<AttachmentView> files) -> QCoro::Task<void> {
            if (!self)
                co_return;
            // The refetch waits for onSave to finish, so it starts after the client has answered
            // and brings the stored version of the task.
            co_await self->onSave(context, projectId, taskId, data, files);
            if (self)
                self->refetch();
        }(self, context, projectId, taskId, data, files));
    };
    const AppLocalizations &texts = app::tr(context);
    QWidget *editor = taskEditorMaker()(context, args);
    QPointer<OrvaneAlertDialog> dialog =
        new OrvaneAlertDialog(context, taskId ? QString() : texts.newTaskTitle, editor, true);
    *dialogSlot = dialog;
    guardUnsavedChanges(dialog, dirty, context);
    dialog->open();
    OrvaneAlertDialog *shown = dialog;
    co_await shown->answer();
}

// Shows the new or edited task at once, then tries the client up to twice. If both tries fail, a
// new card is taken off again and the editor opens anew with what was typed.
QCoro::Task<void> BoardCubit::onSave(QPointer<QWidget> context, QString projectId, std::optional<QString> taskId,
                                     TaskData data, QList<AttachmentView> attachments)
{
    if (!state().board)
        co_return;
    context = lastingContext(context);
    // Made once, outside the retry loop: both tries send the same key, and after a failure the
    // same key finds the card to remove.
    const QString idempotencyKey = generateRandomString();
    std::optional<QString> performerBefore;
    QString statusBefore;
    // Read before withTaskEdit changes the board, because the reopening rule below compares
    // against the performer and status from before the edit.
    if (taskId) {
        if (std::optional<BoardTask> before = state().board->getTask(*taskId)) {
            performerBefore = (*before)->performerId;
            statusBefore = (*before)->status;
        }
        emitIfAlive(state().withTaskEdit(*taskId, data));
    } else {
        TaskThumbnailView card;
        static_cast<TaskData &>(card) = data;
        card.projectId = projectId;
        card.idempotencyKey = idempotencyKey;
        card.status = task_status::open;
        emitIfAlive(state().withAddTask(card));
    }

    const Lifetime life = lifetime();
    bool saved = false;
    // A second try repeats the whole block, so a task edit is sent again even when only the status
    // update after it failed.
    for (int attempt = 0; attempt < 2 && !saved; ++attempt) {
        try {
            OrvaneApi &api = orvane(m_scope);
            QStringList attachmentIds;
            for (const AttachmentView &a : attachments)
                attachmentIds << a.id;
            AttachmentsService *files = m_scope.services().attachments;
            if (!taskId) {
                const QString created = co_await api.newTask(projectId, idempotencyKey, data);
                if (files && life.isOpen())
                    files->bindTask(attachmentIds, created);
            } else {
                co_await api.editTask(*taskId, data);
                // Giving a performer to a task that had none, and that lay in backlog, idea,
                // closed or declined, also moves it to open. A task in idea that gets its first
                // performer becomes open; one in needInfo keeps its status.
                const bool reopens = statusBefore == task_status::backlog || statusBefore == task_status::idea ||
                                     statusBefore == task_status::closed || statusBefore == task_status::declined;
                if (data.performerId && !performerBefore && reopens) {
                    const QString id = *taskId;
                    const std::optional<QString> performer = data.performerId;
                    co_await api.updateStatus(id, task_status::open, performer);
                }
                if (files && life.isOpen()) {
                    files->bindTask(attachmentIds, *taskId);
                    files->unlistFromTask(*taskId, attachmentIds);
                }
            }
            saved = true;
        } catch (...) {
            const QString line = QStringLiteral("edit task error: ") + errorText(std::current_exception());
            if (life.isOpen())
                m_scope.diagnostic(line);
        }
        if (!life.isOpen())
            co_return;
    }
    if (saved)
        co_return;
    // Only the new card is taken back here. An edited card keeps the typed values until the
    // refetch that follows onSave in the editor's save callback.
    if (!taskId)
        emitIfAlive(state().withRemoveTask(idempotencyKey));
    if (!context)
        co_return;
    // Launched and not awaited, so onSave ends without waiting for the user. QCoro tasks start
    // running at the call, so the editor opens first and the alert below comes on top of it.
    launch(editTask(attachments, context, taskId, projectId,
                    state().board ? state().board->getParticipants(projectId) : QList<UserRole>{}, data));
    if (context->window()->isVisible())
        alert(context, app::tr(context).failedToSave, data.title);
}

QCoro::Task<void> BoardCubit::chooseProject(QPointer<QWidget> context, AmbiguousProjectCandidate candidate)
{
    // Has to be set before the load, which passes it on with the key to settle the ambiguity. The
    // empty state emitted next replaces the chooser with the progress display.
    m_projectId = candidate.projectId;
    BoardViewState next;
    next.divider = state().divider;
    next.searchOpen = state().searchOpen;
    emitIfAlive(next);
    co_await firstLoad(context);
}

QCoro::Task<void> BoardCubit::firstLoad(QPointer<QWidget> context)
{
    QPointer<BoardCubit> self(this);
    // The lambda's captures stay valid because it is a local of this coroutine, which waits for
    // it. A deep link's task is opened only from here, so refetches do not open it again.
    auto action = [self, context]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        std::optional<BoardState> board = co_await self->fetchTasks();
        if (board && self && context)
            self->showDeepLinkTask(context, *board);
    };
    co_await alertIfFailSync(context, action, false);
}

void BoardCubit::startFirstLoad(QWidget *context)
{
    // From the event loop: the screen that starts it is still being shown.
    QPointer<BoardCubit> self(this);
    QPointer<QWidget> ctx(context);
    // With this as the context object, Qt drops the call if the cubit is destroyed before the
    // event loop gets to it.
    QTimer::singleShot(0, this, [self, ctx] {
        if (self && !self->isClosed())
            launch(self->firstLoad(ctx));
    });
}

bool BoardCubit::showDeepLinkTask(QWidget *context, const BoardState &board)
{
    std::optional<TaskView> shown = board.getShowTask();
    if (!shown)
        return false;
    launch(showTask(context, board, *shown, m_commentId));
    return true;
}

OrvaneUser BoardCubit::userOf(const BoardState &board, const QString &memberId) const
{
    for (const UserRole &role : board.participants)
        if (role.user.id == memberId)
            return role.user;
    // A member who left the project, or a viewer without tasks on a personal
    // board: the replica still knows them.
    LocalMode *local = m_scope.services().localMode;
    if (local && local->isOn() && local->client()) {
        if (std::optional<OrvaneUser> user = local->client()->memberById(memberId))
            return *user;
    }
    OrvaneUser bare;
    // The last resort carries nothing but the identifier, so callers have to cope with a user
    // without a name.
    bare.id = memberId;
    return bare;
}

std::optional<QString> BoardCubit::livePerformerId(const TaskView &task) const
{
    // An open task view holds a copy of the task that may be outdated. A task found on the board
    // with no performer gives none; the copy is asked only when the board does not have the task.
    if (state().board)
        if (std::optional<BoardTask> current = state().board->getTask(task.taskId()))
            return (*current)->performerId;
    return task.performerId;
}

QCoro::Task<void> BoardCubit::showTask(QPointer<QWidget> context, BoardState board, TaskView task,
                                       std::optional<QString> commentId)
{
    if (!context)
        co_return;
    // The card that asked goes away when the board is built again; the view
    // belongs to the board's page, hides while another tab or route covers
    // it and closes when it goes.
    context = lastingContext(context);
    LocalMode *local = m_scope.services().localMode;
    if (local && local->isOn() && local->client()) {
        try {
            // Marked before the refetch below, so that load already sees the task as read. A
            // failure is reported and does not keep the view from opening.
            local->client()->markTaskRead(task.projectId, task.taskId());
        } catch (...) {
            reportUncaught(std::current_exception());
        }
    }
    refetch();

    QString projectKey;
    for (const ProjectView &p : board.projects)
        if (p.id == task.projectId)
            projectKey = p.data.key;

    TaskViewArgs args;
    args.projectKey = projectKey;
    args.task = task;
    args.viewer = userOf(board, board.viewerId);
    if (task.performerId)
        args.performer = userOf(board, *task.performerId);
    args.commentId = commentId;

    auto dialogSlot = std::make_shared<QPointer<OrvaneAlertDialog>>();
    QPointer<BoardCubit> self(this);
    const auto closeView = [dialogSlot] {
        if (*dialogSlot)
            (*dialogSlot)->close(1);
    };
    // Uses the page as context and not the dialog, which the callers close first, and asks for the
    // performer at the moment of the click.
    const auto statusChange = [self, context, task](const QString &status) {
        if (!self)
            return;
        launch(self->onStatusChange(context, task, status, self->livePerformerId(task)));
    };
    args.callbacks.onEdit = [self, context, task, closeView, board](const TaskData &data,
                                                                    const QList<AttachmentView> &attachments) {
        closeView();
        if (!self)
            return;
        launch(self->editTask(attachments, context, task.taskId(), task.projectId,
                              board.getParticipants(task.projectId), data));
    };
    args.callbacks.onArchive = [closeView, statusChange] {
        closeView();
        statusChange(task_status::closed);
    };
    const AppLocalizations &texts = app::tr(context);
    args.callbacks.onBringBack = [closeView, statusChange, context, question = texts.bringBackToBoard] {
        if (!context)
            return;
        showAreYouSure(context, question, [closeView, statusChange]() -> QCoro::Task<void> {
            closeView();
            statusChange(task_status::open);
            co_return;
        });
    };
    args.callbacks.onDecline = [closeView, statusChange, context, question = texts.declineTask] {
        if (!context)
            return;
        showAreYouSure(context, question, [closeView, statusChange]() -> QCoro::Task<void> {
            closeView();
            statusChange(task_status::declined);
            co_return;
        });
    };
    args.callbacks.onChanged = [self] {
        if (self)
            self->refetch();
    };
    args.callbacks.onLink = [self, context, closeView, board](const QString &link) {
        if (!self || !context)
            return;
        // For "/ABC-7?comment_id=15" the path is "/ABC-7", the key looked up "ABC-7" and the
        // comment "15". A task found on this board opens in place, without a navigation; a
        // comment_id that is not a decimal number is ignored.
        const QString path = link.section(QLatin1Char('?'), 0, 0);
        if (path.startsWith(QLatin1Char('/'))) {
            std::optional<TaskView> target;
            try {
                target = board.findTaskByKey(path.mid(1));
            } catch (...) {
            }
            if (target) {
                closeView();
                std::optional<QString> comment;
                const qsizetype q = link.indexOf(QLatin1Char('?'));
                if (q >= 0) {
                    const QString value = QUrlQuery(link.mid(q + 1)).queryItemValue(QStringLiteral("comment_id"));
                    if (isDecimalId(value))
                        comment = value;
                }
                launch(self->showTask(context, board, *target, comment));
                return;
            }
        }
        closeView();
        // The route is replaced when this board has no key, when the link yields no project key,
        // or when that key is another project's. On the board of "ABC-12" a link of project "ABC"
        // does not replace, one of "XYZ" does.
        bool replace = !self->m_taskKey;
        if (!replace) {
            std::optional<QString> key;
            try {
                key = linkProjectKey(path);
            } catch (...) {
            }
            replace = !key || *key != projectPartOfKey(*self->m_taskKey);
        }
        navigate(context->window(), link, NavigateOptions{false, replace, {}});
    };

    QWidget *view = taskViewMaker()(context, args);
    // The view shows the key in its own title line.
    auto *dialog = new OrvaneAlertDialog(context, QString(), view, true);
    *dialogSlot = dialog;
    dialog->open();
    co_await dialog->answer();
}

void BoardCubit::onTaskDragStarted()
{
    // The flag makes the signals come in pairs: a repeated start or an end without a start emits
    // nothing.
    if (isClosed() || m_dragging)
        return;
    m_dragging = true;
    emit draggingChanged(true);
}

void BoardCubit::onTaskDragEnded()
{
    if (isClosed() || !m_dragging)
        return;
    m_dragging = false;
    emit draggingChanged(false);
}

void BoardCubit::close()
{
    // Both the page's destructor and the cubit's own call this, so a second call must do nothing.
    // Stopping the timer and dropping the subscription ends the two sources that start loads by
    // themselves.
    if (isClosed())
        return;
    m_refresh.stop();
    m_live.reset();
    markClosed();
}

} // namespace orvane::app
