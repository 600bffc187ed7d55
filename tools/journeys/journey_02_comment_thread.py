"""Open a board, open a task from its card: the task view shows its title
and description.  Open its thread and send a comment holding markdown (a
list, a code block, a table, a link), a mention picked after "@", an inline
and a display formula: the comment shows at once, the server has it, and a
second client (a second profile against the same server) shows it.  The
comment's task-list check boxes are check boxes to a screen reader, named by
their items: toggled through AT-SPI, the stored comment follows."""

import re

import driver

# A formula's node is an equation; Qt gives AT-SPI the role "text" for it
# (newer AT-SPI stacks have "math").
FORMULA_ROLE = re.compile(r"^(math|text)$")

TASK = "Настроить сборку"
MARKER = "Журнал-2: проверка треда"
COMMENT = """%s

- первый пункт
- второй пункт

- [ ] собрать пакет
- [x] прогнать тесты

```python
print("hello")
```

| колонка | значение |
|---|---|
| a | 1 |

[сайт](https://orvane.app)

Инлайн \\(E = mc^2\\) и выносная:

\\[\\int_0^1 x\\,dx = \\frac{1}{2}\\]

""" % MARKER


def open_thread(program, j):
    j.step("open the task's thread")
    driver.press(program.wait("the task view's \"Comments\" button", "push button", "Comments"))
    return program.wait("the composer \"Add a comment...\"", "text", "Add a comment...")


def journey(session, j):
    server = session.server
    task = server.task_titled(TASK)
    j.check(task, "the demo server has no task %r" % TASK)
    program = driver.first_start(session, j)
    driver.open_board(program, j)
    driver.open_task(program, j, TASK)
    j.step("the task view shows the description")
    driver.wait_text(program, "Собрать проект с", "the task's description in the task view")

    composer = open_thread(program, j)
    j.step("write the comment: markdown, formulas")
    driver.set_text(composer, COMMENT)
    j.step("mention Anna: type \"@Ан\" and pick her from the suggestions")
    driver.focus(composer)
    driver.key("ctrl+End")
    driver.type_checked(composer, "@Ан")
    row = program.wait("the suggestion \"Анна Смирнова\"", "filler", "Анна Смирнова")
    driver.click(row)
    driver.wait_for(lambda: "@Анна Смирнова" in (driver.text_of(composer) or ""),
                    "the mention \"@Анна Смирнова\" in the composer")
    j.step("send the comment")
    driver.press(program.wait("the \"Send\" button", "push button", "Send"))

    j.step("the comment shows at once in the thread")
    driver.wait_text(program, MARKER, "the sent comment in the thread")
    j.check(not (driver.text_of(composer) or "").strip(), "the composer still holds the sent text")

    j.step("the server holds the comment")
    def stored():
        for comment in server.comments(task["id"]):
            if MARKER in comment.get("message", ""):
                return comment
        return None
    comment = driver.wait_for(stored, "the comment on the server")
    message = comment["message"]
    for part in ("- первый пункт", "- [ ] собрать пакет", "- [x] прогнать тесты", "```python", "| колонка | значение |", "(https://orvane.app)",
                 "\\(E = mc^2\\)", "\\[\\int_0^1", "Анна Смирнова"):
        j.check(part in message, "the stored comment lacks %r:\n%s" % (part, message))
    j.check(comment["author"]["email"] == driver.DEMO_EMAIL, "the comment's author is %r" % comment["author"])

    j.step("a second client shows the comment")
    second = driver.start_signed_in(session, j, profile="second")
    driver.open_board(second, j)
    driver.open_task(second, j, TASK)
    open_thread(second, j)
    driver.wait_text(second, MARKER, "the comment in the second client's thread")

    j.step("the thread reads the comment's list, code block, table, link and formulas")
    for part in ("первый пункт", "print(\"hello\")", "значение", "сайт", "@Анна Смирнова"):
        driver.wait_text(program, part, "%r of the comment in the thread" % part, timeout=5)
    # Formulas are typeset: a screen reader meets each as a node named by
    # what it says.
    program.wait("the inline formula", FORMULA_ROLE, "E equals m c squared", timeout=5)
    program.wait("the display formula", FORMULA_ROLE, lambda n: "integral from 0 to 1" in n, timeout=5)


    j.step("the comment's check boxes are check boxes named by their items")
    second.stop()
    package = program.wait("the check box \"собрать пакет\"", "check box", "собрать пакет", timeout=5)
    tests = program.wait("the check box \"прогнать тесты\"", "check box", "прогнать тесты", timeout=5)
    j.check(not checked(package), "\"собрать пакет\" reads as ticked")
    j.check(checked(tests), "\"прогнать тесты\" reads as not ticked")

    j.step("toggle \"собрать пакет\" through AT-SPI: the server's comment and the box follow")
    toggle(j, package)
    driver.wait_for(lambda: "- [x] собрать пакет" in (stored() or {}).get("message", ""),
                    "the ticked item in the stored comment")
    program.until(lambda: any(checked(box) for box in
                              driver.find_all(program.window(), "check box", "собрать пакет")),
                  "the check box \"собрать пакет\" ticked")
    j.step("toggle \"прогнать тесты\" back: the item is open again on the server")
    toggle(j, program.wait("the check box \"прогнать тесты\"", "check box", "прогнать тесты"))
    driver.wait_for(lambda: "- [x] собрать пакет\n- [ ] прогнать тесты" in (stored() or {}).get("message", ""),
                    "both items changed in the stored comment")
    program.until(lambda: not any(checked(box) for box in
                                  driver.find_all(program.window(), "check box", "прогнать тесты")),
                  "the check box \"прогнать тесты\" cleared")
    session.screenshot("02_check_boxes_toggled")


def checked(acc):
    return acc.getState().contains(driver._pyatspi().STATE_CHECKED)


def toggle(j, acc):
    """Toggles a check box by its own AT-SPI action (no pointer)."""
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    j.check("Toggle" in names, "the check box %r offers %s, no \"Toggle\"" % (acc.name, names))
    action.doAction(names.index("Toggle"))


driver.run("02_comment_thread", journey)
