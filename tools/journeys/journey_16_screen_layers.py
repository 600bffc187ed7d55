"""Dialogs, banners and the page under them, in a run that began with a
sign-in: a banner for another member's comment shows above an open task
view and a click on it opens that comment's task; a task view opened from a
card of the board pane, with its comment sheet, hides while the rail shows
Settings and comes back on Tasks; the provider dialog stays
usable after the bots page took in a change from another device ("Check",
then "Save" reaches the providers section on screen); an empty ORVANE_API_URL
is refused at the sign-in with its reason."""

import re

import driver

KEY, NAME = "ANNA", "Проект Анны"
ANNA = "anna@orvane.test"
OPEN_TASK, OTHER_TASK = "Открытая задача", "Задача с комментарием"
PROVIDER = "Локальный шлюз"


def journey(session, j):
    server = session.server
    j.step("Anna makes a project with two tasks and adds the demo user (over the server's API)")
    anna, project_id = session.shared_project(ANNA, KEY, NAME)
    tasks = {}
    for n, title in enumerate((OPEN_TASK, OTHER_TASK)):
        tasks[title] = server.request("POST", "/api/new-task", {"project_id": project_id, "title": title, "description": "",
                                                               "idempotency_key": "journey-13-%d" % n},
                                      token=anna)["id"]

    # The run starts with the introduction and a sign-in: the projects
    # screen made before the sign-in is gone by now.
    program = driver.first_start(session, j)
    driver.open_board(program, j, NAME, KEY)
    driver.open_task(program, j, OPEN_TASK)

    j.step("Anna comments on the other task: a banner shows above the task view")
    banner = None
    for attempt in range(4):
        # The first event of a run fixes the banners' epoch and shows none.
        message = "Посмотри, пожалуйста (%d)" % attempt
        server.request("POST", "/api/comment-task", {"task_id": tasks[OTHER_TASK], "message": message}, token=anna)
        try:
            banner = driver.wait_for(lambda: program.seen("label", message), "the banner of \"%s\"" % message,
                                     timeout=8)
            break
        except driver.JourneyFailure:
            continue
    j.check(banner is not None, "no banner for Anna's comments")
    session.screenshot("13_banner_over_task_view")
    j.step("a click on the banner opens the commented task")
    driver.click(banner)
    driver.wait_task_view(program, OTHER_TASK)
    j.check(not program.seen("label", driver.task_view_title(OPEN_TASK)), "the first task view is still open")

    j.step("\"Copy code\" inside the thread: the toast shows above the comment sheet")
    server.request("POST", "/api/comment-task", {"task_id": tasks[OTHER_TASK],
                                                 "message": "```\nmake check\n```"}, token=anna)
    driver.press(program.wait("the task view's \"Comments\" button", "push button", "Comments"))
    copy = re.compile("^Copy( code)?$")
    # The thread may build its rows again as the comment arrives, so a press
    # can land on a button that has just gone: press the one shown then again,
    # as a user would.
    toast = None
    for attempt in range(3):
        driver.press(program.wait("the code block's copy button", "push button", copy, timeout=20))
        try:
            toast = program.wait("the toast \"Copied to clipboard\"", "label", "Copied to clipboard", timeout=8)
            break
        except driver.JourneyFailure:
            continue
    j.check(toast is not None, "no toast \"Copied to clipboard\" after three presses of the copy button")
    session.screenshot("13_toast_over_sheet")
    j.step("Escape closes the comment sheet, then the task view")
    driver.key("Escape", program=program)
    program.wait_gone("the comment sheet closed by Escape", "push button", copy)
    program.wait("the task view still open", "label", driver.task_view_title(OTHER_TASK))
    driver.key("Escape", program=program)
    program.wait_gone("the task view closed by Escape", "label", driver.task_view_title(OTHER_TASK))

    j.step("the task view and its comment sheet again; the rail's \"Settings\" pressed through AT-SPI hides both")
    driver.open_task(program, j, OTHER_TASK)
    driver.press(program.wait("the task view's \"Comments\" button", "push button", "Comments"))
    program.wait("the composer", "text", "Add a comment...")
    driver.press(program.wait("the rail's \"Settings\"", "push button", "Settings"))
    program.wait("the settings page's \"Profile\"", "label", "Profile")
    program.wait_gone("the task view over Settings", "label", driver.task_view_title(OTHER_TASK))
    program.wait_gone("the comment sheet over Settings", "text", "Add a comment...")
    session.screenshot("16_settings_without_task_view")
    j.step("back on \"Tasks\": the task view and its sheet are there again")
    driver.press(program.wait("the rail's \"Tasks\"", "push button", "Tasks"))
    program.wait("the composer back on Tasks", "text", "Add a comment...")
    program.wait("the task view back on Tasks", "label", driver.task_view_title(OTHER_TASK))
    session.screenshot("16_task_view_back_on_tasks")
    driver.key("Escape", program=program)
    program.wait_gone("the comment sheet closed by Escape", "text", "Add a comment...")
    j.step("a mouse click on the rail beside the open task view lands on its barrier: the view closes")
    driver.click(program.wait("the rail's \"Settings\"", "push button", "Settings"))
    program.wait_gone("the task view after a click beside it", "label", driver.task_view_title(OTHER_TASK))
    driver.click(program.wait("the rail's \"Settings\"", "push button", "Settings"))
    program.wait("the settings page's \"Profile\"", "label", "Profile")
    j.check(not program.seen("label", driver.task_view_title(OTHER_TASK)), "a task view shows over Settings")

    j.step("open the Bots tab and press \"Add provider\"")
    driver.press(program.wait("the rail's \"Bots\"", "push button", "Bots"))
    driver.press(program.wait("the \"Add provider\" button", "push button", "Add provider"))
    program.wait("the provider dialog", "label", "New provider")

    j.step("another device renames the demo bot: the bots page takes it in under the dialog")
    bots = server.get("/my-agents")["agents"]
    j.check(bots, "the demo account has no bot")
    renamed = "Переименованный бот"
    server.post("/rename-agent", {"id": bots[0]["id"], "name": renamed})
    # The name shows once the page has loaded again and redrawn its list.
    program.wait("the renamed bot on the bots page", None, re.compile(re.escape(renamed)), timeout=30)

    j.step("fill in the dialog and press \"Check\"")
    dialog = program.wait("the provider dialog", "label", "New provider")
    top = dialog
    while top.parent is not None and driver.role_name(top.parent.parent) != "application":
        top = top.parent
    fields = driver.find_all(top, "text")
    j.check(len(fields) >= 2, "the dialog shows %d text fields" % len(fields))
    driver.set_text(fields[0], PROVIDER)
    driver.set_text(fields[1], "http://127.0.0.1:9/v1")
    driver.press(program.wait("the dialog's \"Check\"", "push button", "Check", root=top))
    program.wait("the check's answer", "label", re.compile("сервер недоступен|unreachable|refused", re.I))
    driver.stays_alive(program, 1, "after \"Check\" in a dialog over a redrawn page")
    session.screenshot("13_provider_dialog_after_check")

    j.step("\"Save\" closes the dialog and the section lists the provider")
    driver.press(program.wait("the dialog's \"Save\"", "push button", "Save", root=top))
    program.wait_gone("the provider dialog closed", "label", "New provider")
    program.wait("the provider in the section", "label", PROVIDER)

    j.step("a start with ORVANE_API_URL set to the empty text refuses the sign-in and says why")
    program.stop()
    empty = session.start(profile="empty-url", extra_env={"ORVANE_API_URL": ""})
    empty.window()
    driver.pass_intro(empty, j)
    driver.set_text(empty.wait("the e-mail field", "text"), driver.DEMO_EMAIL)
    driver.press(empty.wait("the \"Sign In\" button", "push button", "Sign In"))
    empty.wait("the refusal naming the variable", "label", re.compile("ORVANE_API_URL"))


driver.run("16_screen_layers", journey)
