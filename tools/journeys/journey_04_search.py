"""Search finds a task by a word of one of its comments and opens it."""

import re

import driver

WORD = "кольца"  # from a comment of "Формула площади круга"
TASK = "Формула площади круга"


def journey(session, j):
    program = driver.first_start(session, j)
    j.step("type a word of a comment into the search field")
    field = program.wait("the search field", "text", "Задачи, комментарии")
    driver.set_text(field, WORD)
    hit = program.wait("the search hit of %r" % TASK, "push button", re.compile(re.escape(TASK)))
    j.check(WORD in (hit.description or ""), "the hit does not show the matched comment: %r" % hit.description)
    j.step("open the hit")
    driver.press(hit)
    driver.wait_task_view(program, TASK)
    driver.wait_text(program, "Площадь", "the task's description")


driver.run("04_search", journey)
