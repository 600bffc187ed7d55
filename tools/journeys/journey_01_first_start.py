"""First start: the introduction, sign-in with the demo e-mail and its code,
and the projects page that lists the demo projects."""

import driver


def journey(session, j):
    program = driver.first_start(session, j)
    j.step("the sign-in screen is gone")
    j.check(program.seen("push button", "Sign In") is None, "the sign-in button still shows")


driver.run("01_first_start", journey)
