"""Walks the real program and saves a PNG of each screen it reaches, in
English and Russian, light and dark (scripts/screenshots runs it).

    /usr/bin/python3 screenshots.py BUILD_DIR OUT_FOLDER    (inside run-journey's session)

A screen the walk cannot reach today (the program fails on the way) is
named in the output and left out; the walk goes on with the next one.
"""

import os
import re
import subprocess
import sys

import driver

out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.environ["ORVANE_BUILD_DIR"], "screenshots")
os.makedirs(out, exist_ok=True)
written = []
missed = []


def shoot(session, program, name):
    """The program's window, as the X server shows it."""
    windows = driver.program_windows(program)
    if not windows:
        missed.append((name, "no window"))
        return
    path = os.path.join(out, name + ".png")
    subprocess.run(["import", "-window", str(windows[-1]), path], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    written.append(path)
    driver.log("wrote %s" % path)


def attempt(name, action):
    try:
        action()
        return True
    except Exception as error:
        missed.append((name, str(error).splitlines()[0]))
        driver.log("cannot reach %s: %s" % (name, str(error).splitlines()[0]))
        return False


def walk(session, j, language):
    english = language == "en"
    t = {
        "next": "Next" if english else "Далее",
        "settings": "Settings" if english else "Настройки",
        "tasks": "Tasks" if english else "Задачи",
        "bots": "Bots" if english else "Боты",
        "dark": "Dark" if english else "Тёмная",
        "new task": "New task" if english else "Новая задача",
        "comments": "Comments" if english else "Комментарии",
        "add bot": "Add a bot" if english else "Добавить бота",
    }
    program = session.start(profile=language, language=language)
    program.window()
    program.wait("the introduction", "push button", t["next"])
    shoot(session, program, "intro-%s-light" % language)
    driver.pass_intro(program, j, english)
    program.wait("the sign-in screen", "text")
    shoot(session, program, "sign-in-%s-light" % language)
    driver.sign_in(program, j, english)
    driver.wait_projects(program, j, session.server)
    driver.open_board(program, j) if english else driver.press(
        program.wait("the project row", "push button", "%s: %s" % (driver.DEMO_KEY, driver.DEMO_PROJECT)))
    driver.wait_text(program, "Настроить сборку")
    for theme in ("light", "dark"):
        suffix = "%s-%s" % (language, theme)
        shoot(session, program, "board-%s" % suffix)

        def task_view():
            driver.click(program.wait("a card", None, "Настроить сборку"))
            driver.wait_task_view(program, "Настроить сборку", timeout=8)
            shoot(session, program, "task-%s" % suffix)
            driver.press(program.wait("Comments", "push button", t["comments"], timeout=5))
            driver.wait_text(program, "сборка", timeout=8)
            shoot(session, program, "thread-%s" % suffix)
            # Escape closes one layer at a time: the comment sheet, then the
            # task view.
            driver.key("Escape")
            driver.wait_for(lambda: not any("сборка" in text for text in program.visible_texts()),
                            "the comment sheet closed")
            driver.key("Escape")
            program.wait_gone("the task view", "push button", t["comments"])
        attempt("task-%s" % suffix, task_view)

        def search():
            field = program.wait("the search field", "text", "Задачи, комментарии")
            driver.set_text(field, "кольца")
            program.wait("a hit", "push button", re.compile("Формула площади круга"), timeout=8)
            shoot(session, program, "search-%s" % suffix)
            driver.set_text(field, "")
        attempt("search-%s" % suffix, search)

        def settings():
            driver.press(program.wait("Settings", "push button", t["settings"]))
            program.wait("the settings page", "label", "demo@orvane.test", timeout=8)
            shoot(session, program, "settings-%s" % suffix)
        attempt("settings-%s" % suffix, settings)

        def bots():
            driver.press(program.wait("Bots", "push button", t["bots"]))
            driver.press(program.wait("Add a bot", "push button", t["add bot"], timeout=8))
            program.wait("the wizard", "text", timeout=8)
            shoot(session, program, "bot-wizard-%s" % suffix)
            driver.key("Escape")
            shoot(session, program, "bots-%s" % suffix)
        attempt("bots-%s" % suffix, bots)

        if theme == "light":
            def go_dark():
                driver.press(program.wait("Settings", "push button", t["settings"]))
                driver.click(program.wait("the Dark card", None, t["dark"]))
                window = program.window()
                driver.wait_for(lambda: driver.mean_brightness(session, "screenshots-probe", window) < 0.4,
                                "a dark window")
                driver.press(program.wait("Tasks", "push button", t["tasks"]))
                driver.wait_text(program, "Настроить сборку")
            if not attempt("dark theme (%s)" % language, go_dark):
                break
        else:
            driver.press(program.wait("Tasks", "push button", t["tasks"]))
    program.stop()


def body(session, j):
    for language in ("en", "ru"):
        walk(session, j, language)
    probe = os.path.join(session.shots, "screenshots-probe.png")
    if os.path.exists(probe):
        os.remove(probe)
    print("screenshots: %d written to %s" % (len(written), out))
    for name, why in missed:
        print("not reached: %s (%s)" % (name, why))
    if not written:
        raise driver.JourneyFailure("no screenshot written")


driver.run("screenshots", body)
