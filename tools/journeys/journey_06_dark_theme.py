"""Dark theme from Settings: the Settings tab stays, and the side pane keeps
its project."""

import driver


def journey(session, j):
    program = driver.first_start(session, j)
    driver.open_board(program, j)
    window = program.window()
    light = driver.mean_brightness(session, "06_dark_theme-before", window)

    j.step("choose Dark on the Settings tab")
    driver.press(program.wait("the rail's \"Settings\"", "push button", "Settings"))
    dark = program.wait("the theme card \"Dark\"", None, "Dark")
    driver.click(dark)

    j.step("the window turns dark")
    driver.wait_for(lambda: driver.mean_brightness(session, "06_dark_theme-after", program.window()) < light - 0.25,
                    "a dark window (light was %.2f)" % light)
    j.step("the Settings tab stays")
    program.wait("the Settings page's \"Theme\" section", "label", "Theme", timeout=5)
    program.wait("the Settings page's \"Profile\" section", "label", "Profile", timeout=5)

    j.step("back on the Tasks tab the side pane still shows the project")
    driver.press(program.wait("the rail's \"Tasks\"", "push button", "Tasks"))
    program.wait("the board's title", "label", driver.DEMO_PROJECT, timeout=5)
    program.wait("the board's cards", None, "Настроить сборку", timeout=5)


driver.run("06_dark_theme", journey)
