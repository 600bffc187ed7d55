"""Leaving a project from its settings: Anna's project, where the demo user
is a member; "Leave project" in the project's settings (opened from the
board's header) takes the project off the list and closes its board, and
the server no longer lists the demo user among its members."""

import re

import driver

KEY, NAME = "ANNA", "Проект Анны"
ANNA = "anna@orvane.test"


def journey(session, j):
    server = session.server
    j.step("Anna makes a project and adds the demo user as a member (over the server's API)")
    anna, project_id = session.shared_project(ANNA, KEY, NAME)

    def member_emails():
        project = server.request("GET", "/api/project", token=anna, query={"id": project_id})
        return [role["user"]["email"] for role in project.get("roles", [])]
    j.check(driver.DEMO_EMAIL in member_emails(), "the demo user is not a member: %r" % member_emails())

    program = driver.first_start(session, j)
    driver.open_board(program, j, NAME, KEY)

    j.step("open the project's settings from the board's header")
    driver.click(program.wait("the board's title", "label", NAME))
    j.step("leave the project")
    driver.press(program.wait("the \"Leave project\" button", "push button", "Leave project"))
    program.wait("the question about leaving", None, re.compile("rejoin by invitation"))
    driver.press(program.wait("the question's \"Yes\"", "push button", "Yes"))

    j.step("the server no longer lists the member")
    driver.wait_for(lambda: driver.DEMO_EMAIL not in member_emails(),
                    "the demo user gone from the project's members on the server")
    j.step("the project leaves the list and its board closes")
    program.wait_gone("the project row gone", "push button", "%s: %s" % (KEY, NAME))
    program.wait_gone("the board closed", "label", NAME)


driver.run("08_leave_project", journey)
