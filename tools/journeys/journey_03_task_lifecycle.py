"""Create a task from the board, edit its title, move it to another status
by drag and drop, archive it from the task view's menu; after a restart of
the program all of it is on the server and the board shows it so."""

import re

import driver

TITLE = "Журнал-3: новая задача"
RENAMED = "Журнал-3: задача переименована"


def new_task_dialog(program):
    return program.wait("the \"New task\" dialog", "label", "New task")


def journey(session, j):
    server = session.server
    program = driver.first_start(session, j)
    driver.open_board(program, j)

    j.step("press the board's \"New task\" and type a title")
    driver.press(program.wait("the board's \"New task\" button", "push button", "New task"))
    new_task_dialog(program)
    title = program.wait("the new task's title field", "text", lambda n: True,
                         root=program.wait("the dialog", "label", "Task title").parent)
    driver.type_into(title, TITLE)
    j.step("save the new task")
    driver.press(program.wait("the dialog's \"Save\" button", "push button", "Save"))
    program.wait("the new task's card in the Open column", None, TITLE)
    task = driver.wait_for(lambda: server.task_titled(TITLE), "the new task on the server")
    j.check(task["status"] == "open", "the new task's status on the server is %r" % task["status"])

    j.step("edit the title from the task view")
    driver.open_task(program, j, TITLE)
    driver.press(program.wait("the task view's \"Edit\" button", "push button", "Edit"))
    field = program.until(lambda: next((f for f in driver.find_all(program.app(), "text")
                                          if driver.text_of(f) == TITLE), None),
                            "the editor's title field holding the title")
    driver.set_text(field, RENAMED)
    driver.press(program.wait("the editor's \"Save\" button", "push button", "Save"))
    program.until(lambda: program.seen("label", driver.task_view_title(RENAMED)) or program.seen(None, RENAMED),
                  "the new title in the task view or on its card")
    driver.wait_for(lambda: (server.task_titled(RENAMED) or {}).get("id") == task["id"],
                    "the new title on the server")

    j.step("back on the board, drag the card to \"In progress\"")
    if program.seen("label", driver.task_view_title(RENAMED)):
        driver.key("Escape")
    card = program.wait("the renamed card", None, RENAMED, timeout=10)
    # The card has no executor: its row is "No executor" where the board
    # has rows by executor.
    target = program.until(lambda: program.seen(None, "In progress — No executor") or
                           program.seen(None, "In progress"), "the \"In progress\" column")
    driver.drag(card, target)
    driver.wait_for(lambda: server.task_titled(RENAMED)["status"] == "in_progress",
                    "the status \"in_progress\" on the server after the drop")
    program.wait("the card in the \"In progress\" column", None, RENAMED,
                 root=program.wait("the column", None, target.name))

    j.step("archive the task from the task view's menu")
    driver.open_task(program, j, RENAMED)
    driver.press(program.wait("the task view's \"Show menu\" button", "push button", "Show menu"))
    entries = driver.menu_items()
    archive = [e for e in entries if e.name == "Archive"]
    j.check(archive, "the task menu offers no \"Archive\": %r" % [e.name for e in entries])
    driver.press(archive[0])
    driver.wait_for(lambda: server.task_titled(RENAMED)["status"] in ("closed", "declined"),
                    "the task archived on the server")

    j.step("restart the program: the board no longer shows the task, its archive does")
    program.stop()
    program = driver.start_signed_in(session, j)
    driver.open_board(program, j)
    driver.wait_text(program, "Настроить сборку", "the board's cards")
    j.check(program.seen(None, RENAMED) is None, "the archived task still shows on the board")
    driver.press(program.wait("the board's \"Archive\" button", "push button", "Archive"))
    program.wait("the archived task in the archive", None, RENAMED)
    stored = server.task_titled(RENAMED)
    j.check(stored and stored["id"] == task["id"] and stored["status"] in ("closed", "declined"),
            "the server holds %r" % stored)


driver.run("03_task_lifecycle", journey)
