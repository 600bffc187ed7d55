"""Deep links from a second start: orvane:///DEMO-1 opens that task in the
running program, orvane:///personal opens the personal page (and the task
view stays with its board, under it); each second process exits, and the
first lives on (watched for 90 s after the link)."""

import driver

TASK = "Настроить сборку"  # DEMO-1


def hand_over(session, j, link):
    j.step("start a second process with %s" % link)
    second = session.start(link)
    code = second.wait_exit(timeout=20)
    j.check(code == 0, "the second process ended with %s:\n%s" % (code, second.log()[-2000:]))


def journey(session, j):
    program = driver.first_start(session, j)
    hand_over(session, j, "orvane:///DEMO-1")
    j.step("the running program opens DEMO-1")
    driver.wait_task_view(program, TASK)
    j.step("the running program lives on for 90 s after the link")
    driver.stays_alive(program, 90, "after the link orvane:///DEMO-1")

    hand_over(session, j, "orvane:///personal")
    j.step("the running program opens the personal page")
    program.wait("the personal page's \"Profile\"", "label", "Profile")
    program.wait("the personal page's e-mail", "label", driver.DEMO_EMAIL)
    j.step("the task view of DEMO-1 is not left over the personal page")
    program.wait_gone("the task view under the personal page", "label", driver.task_view_title(TASK))
    session.screenshot("05_personal_over_task_view")
    j.check(program.alive(), "the program ended")


driver.run("05_deep_links", journey)
