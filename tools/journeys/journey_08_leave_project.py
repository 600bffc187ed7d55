"""Leaving a project from its settings: the project leaves the list, its
board closes, and the server no longer lists the member."""

import re

import driver


def journey(session, j):
    server = session.server
    project = next(p for p in server.projects() if p["key"] == driver.DEMO_KEY)
    program = driver.first_start(session, j)
    driver.open_board(program, j)

    j.step("open the project's settings from the board's header")
    driver.click(program.wait("the board's title", "label", driver.DEMO_PROJECT))
    program.wait("the project settings", "label", "Edit project")
    j.step("leave the project")
    driver.press(program.wait("the \"Leave project\" button", "push button", "Leave project"))
    program.wait("the question about leaving", None, re.compile("rejoin by invitation"))
    buttons = driver.find_all(program.app(), "push button", re.compile(r"^(Leave project|Leave|Yes|OK)$"))
    j.check(buttons, "the question offers no button to leave")
    driver.press(buttons[-1])

    j.step("the server no longer lists the member")
    driver.wait_for(lambda: all(p["key"] != driver.DEMO_KEY for p in server.projects()),
                    "the project gone from the demo account's projects on the server")
    j.step("the project leaves the list and its board closes")
    program.wait_gone("the project row gone", "push button", "%s: %s" % (driver.DEMO_KEY, driver.DEMO_PROJECT))
    program.wait_gone("the board closed", "label", driver.DEMO_PROJECT)
    j.check(project["id"], "no project id")


driver.run("08_leave_project", journey)
