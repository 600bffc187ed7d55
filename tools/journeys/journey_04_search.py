"""Search finds a task by a word of one of its comments and opens it; the
demo's description shows its formula typeset, as a node a screen reader
hears by its spoken label."""

import re

import driver

WORD = "кольца"  # from a comment of "Формула площади круга"
TASK = "Формула площади круга"
# The description holds \(S = \pi r^2\); what the speech rule says for it.
SPOKEN = "S equals pi r squared"
FORMULA_ROLE = re.compile(r"^(math|text)$")


def journey(session, j):
    program = driver.first_start(session, j)
    j.step("type a word of a comment into the search field")
    field = program.wait("the search field", "text", "Задачи, комментарии")
    driver.set_text(field, WORD)
    hit_name = re.compile(re.escape(TASK))

    def hit_with_comment():
        hit = program.seen("push button", hit_name)
        return hit is not None and WORD in (hit.description or "") and hit
    program.until(hit_with_comment, "the search hit of %r showing the matched comment" % TASK)
    j.step("open the hit")
    program.press("the search hit of %r" % TASK, "push button", hit_name)
    driver.wait_task_view(program, TASK)
    driver.wait_text(program, "Площадь", "the task's description")
    j.step("the description's formula is typeset, not left as text")
    formula = program.wait("the description's formula named %r" % SPOKEN, FORMULA_ROLE, SPOKEN)
    x, y, w, h = driver.extents(formula)
    j.check(w > 0 and h > 0, "the formula's node has no extents on screen")


driver.run("04_search", journey)
