/*
 * Fills a project with sample content and then takes pictures of the task and project dialogs.
 * makeScreenshotTask writes one task and its comments through the client and hands back the id,
 * which writeTaskScreenshots later looks up in the board's state. Each picture follows the same
 * steps: open a dialog, pause while the event loop builds and paints it, save, close everything,
 * pause again. The window and page may vanish during a pause, so they are checked again after it.
 */
#include "tools/screenshots/screenshots_tasks.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"
#include "app/page/board/board_page.h"
#include "app/utils/uncaught.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/project_dialogs.h"

#include <QCoroTimer>
#include <QWidget>

#include <chrono>

namespace orvane::app {

namespace {

// Suspends only the calling coroutine. The event loop keeps running meanwhile, which the dialogs
// need in order to load, lay out and paint.
QCoro::Task<void> pause(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// A raw string, so the formulas keep single backslashes. The text must not contain a closing
// parenthesis directly followed by a double quote, as that would end the literal early.
const char *const kDescription = R"(Ship the **markdown thread** with the new renderer.

## Steps
- [x] Split the text at code fences
- [x] Numbered check boxes that rewrite the *right* line
- [ ] Formulas: \(e^{i\pi} + 1 = 0\) and \(\sum_{k=1}^{n} k = \frac{n(n+1)}{2}\)
- [ ] Check the [release notes](https://example.com/notes)

> Quotes keep their `inline code`, and nested lists stay in place:
> 1. first
> 2. second

```cpp
int answer() { return 42; }
```
)";

// One element per comment, ten in all. Neighbouring literals without a comma between them join
// into one comment, as in the formula and long quote entries, so a dropped comma would silently
// merge two comments. These are ordinary literals, so backslashes are doubled.
const char *const kComments[] = {
    "Started on the fence split — `~~~` fences work as well as backticks.",
    "A quick check of the list:\n\n1. code blocks ✓\n2. mentions ✓\n3. **tables** — next",
    "| Case | Result |\n|---|---|\n| fenced | ok |\n| quoted | ok |\n| `[x] ` without a marker | ok |",
    "The formula \\(\\int_0^1 x^2\\,dx = \\tfrac{1}{3}\\) renders inline now, and so do \\(\\pdv{f}{x}\\), "
    "\\(\\SI{3}{\\meter\\per\\second}\\) and \\(\\ce{H2O}\\).",
    "```python\nfor i in range(3):\n    print(i)\n```\nThat block keeps its copy button.",
    "> A long quote that wraps over several lines so the thread shows how quoted text flows next to the author and "
    "the time of the comment.",
    "- [ ] review the dark theme\n- [x] review the light theme",
    "Links: https://example.com/docs and [the board](https://example.com/DEMO).",
    "Looks good to me. 🚀",
    "Merged. Closing the loop on the **markdown thread** task.",
};

} // namespace

QCoro::Task<QString> makeScreenshotTask(LocalOrvane &client, Replica &replica, QString projectKey)
{
    // An unknown key gives an empty id, which writeTaskScreenshots takes as "skip the task
    // pictures".
    const std::optional<ProjectRow> project = replica.projectByKey(projectKey);
    if (!project)
        co_return QString();
    TaskData data;
    data.title = QStringLiteral("Markdown thread");
    data.description = QString::fromUtf8(kDescription);
    // Counted from today, so the deadline lies ahead whenever the run happens.
    data.deadline = QDateTime(QDate::currentDate().addDays(3), QTime(18, 0));
    const QString projectId = project->id;
    const QString id = co_await client.newTask(projectId, newUlid(), data);
    for (const char *text : kComments) {
        const QString message = QString::fromUtf8(text);
        // Awaited one at a time, so each comment is sent only after the call for the one before
        // has finished.
        co_await client.comment(id, message);
    }
    co_return id;
}

QCoro::Task<void> writeTaskScreenshots(QWidget *root, BoardPage *board, QString taskId, QString projectId,
                                       std::function<void(QWidget *, const QString &)> save)
{
    // Raw pointers would dangle if a widget were destroyed while this coroutine is suspended; a
    // QPointer turns null instead.
    QPointer<QWidget> window(root);
    QPointer<BoardPage> page(board);
    // Run after each picture so that no sheet or dialog shows up in the next one. It holds its own
    // QPointer and does nothing once the window is gone.
    const auto closeAll = [window] {
        if (!window)
            return;
        for (BottomSheet *sheet : window->findChildren<BottomSheet *>())
            sheet->close();
        for (OrvaneAlertDialog *dialog : OrvaneAlertDialog::openDialogs(window))
            dialog->close();
    };
    if (page && !taskId.isEmpty() && page->cubit()->state().board) {
        // Copied, because the cubit may replace its state during the pauses below while this code
        // still reads participants from it.
        const BoardState state = *page->cubit()->state().board;
        std::optional<BoardTask> shown = state.getTask(taskId);
        if (shown && shown->isView()) {
            const TaskView task = *shown->view();
            // The task alone, then with its thread (a comment id opens it).
            launch(page->cubit()->showTask(page.data(), state, task, std::nullopt));
            // showTask was launched rather than awaited, so the picture is taken while it may
            // still be running.
            co_await pause(700);
            if (window)
                save(window, QStringLiteral("task-view"));
            closeAll();
            co_await pause(200);
            if (!page)
                co_return;
            launch(page->cubit()->showTask(page.data(), state, task, QStringLiteral("1")));
            co_await pause(1500);
            if (window)
                save(window, QStringLiteral("task-thread"));
            closeAll();
            co_await pause(300);
            if (!page)
                co_return;
            // Reuses the task copied before the first picture. The cast passes only the TaskData
            // part of the view to the editor.
            launch(page->cubit()->editTask(task.attachments, page.data(), task.taskId(), task.projectId,
                                           state.getParticipants(task.projectId), static_cast<const TaskData &>(task)));
            co_await pause(600);
            if (window)
                save(window, QStringLiteral("task-editor"));
            closeAll();
            co_await pause(200);
        }
    }
    // The project pictures need just the window and an id, so they are also taken when the task
    // block was skipped for want of a board or task.
    if (!window || projectId.isEmpty())
        co_return;
    editProject(window, projectId, {});
    co_await pause(600);
    if (window)
        save(window, QStringLiteral("project-settings"));
    closeAll();
    co_await pause(200);
    if (!window)
        co_return;
    editProject(window, std::nullopt, {});
    co_await pause(600);
    if (window)
        save(window, QStringLiteral("project-new"));
    closeAll();
    co_await pause(200);
    if (!window)
        co_return;
    viewProject(window, projectId, {});
    co_await pause(600);
    if (window)
        save(window, QStringLiteral("project-info"));
    closeAll();
    co_await pause(200);
}

} // namespace orvane::app
