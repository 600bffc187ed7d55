// The task view and the task editor the boards open (page/task/).

#include "app/widgets/task_forms.h"

#include "app/page/task/task_editor.h"
#include "app/page/task/task_view.h"

namespace orvane::app {

TaskViewMaker &taskViewMaker()
{
    static TaskViewMaker maker = [](QWidget *parent, const TaskViewArgs &args) -> QWidget * {
        return new ViewTaskWidget(args, parent);
    };
    return maker;
}

TaskEditorMaker &taskEditorMaker()
{
    static TaskEditorMaker maker = [](QWidget *parent, const TaskEditorArgs &args) -> QWidget * {
        return new EditTaskWidget(args, parent);
    };
    return maker;
}

} // namespace orvane::app
