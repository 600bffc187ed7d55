"""The first journey in Russian (LANGUAGE=ru): every text the window shows
is Russian, Qt's own menus included."""

import re

import driver

CYRILLIC = re.compile("[А-Яа-яЁё]")
LATIN_WORD = re.compile("[A-Za-z]{2,}")
# Names that stay as they are in any language.
NAMES = {"Orvane", "DEMO", "Mac", "iPhone", "Android", "web", "AI", "MR", "email", "CMake", "ninja",
         "Claude", "Code", "OpenCode", "Codex", "CLI", "orvane", "test", "demo", "app", "support"}


def foreign(texts):
    """The texts that hold a word neither Russian nor a name."""
    bad = []
    for text in texts:
        if CYRILLIC.search(text):
            continue
        words = LATIN_WORD.findall(text)
        if any(word not in NAMES for word in words):
            bad.append(text)
    return sorted(set(bad))


def check_russian(j, program, screen):
    j.step("every text of %s is Russian" % screen)
    bad = foreign(program.visible_texts())
    j.check(not bad, "%s shows texts that are not Russian: %r" % (screen, bad))


def journey(session, j):
    j.step("start the program with LANGUAGE=ru")
    program = session.start(language="ru")
    program.window()
    program.wait("the introduction's \"Далее\"", "push button", "Далее")
    check_russian(j, program, "the introduction")
    driver.pass_intro(program, j, english=False)
    field = program.wait("the e-mail field", "text")
    check_russian(j, program, "the sign-in screen")

    j.step("Qt's own context menu of the e-mail field is Russian")
    driver.click(field, button=3)
    items = [item.name for item in driver.menu_items()]
    j.check(items and not foreign(items), "the context menu is not Russian: %r" % items)
    driver.key("Escape")

    driver.sign_in(program, j, english=False)
    driver.wait_projects(program, j, session.server)
    driver.wait_text(program, "Настроить сборку", "the board's cards")
    check_russian(j, program, "the projects page and its board")

    j.step("open a task")
    program.click("the card \"Настроить сборку\"", None, "Настроить сборку")
    driver.wait_task_view(program, "Настроить сборку")
    check_russian(j, program, "the task view")
    driver.key("Escape", program=program)

    j.step("open the Settings tab")
    program.press("the rail's \"Настройки\"", "push button", "Настройки")
    program.wait("the settings' e-mail", "label", driver.DEMO_EMAIL)
    check_russian(j, program, "the Settings tab")


driver.run("11_russian", journey)
