"""Closing the window leaves the program running; starting it again brings
the window back, raised above a window that covers it, on the same page.
Quitting (Ctrl+Q; no status-notifier host is packaged small enough for the
session, so the tray's Quit is not reached) ends it."""

import subprocess

import driver


def journey(session, j):
    program = driver.first_start(session, j)
    driver.open_board(program, j)

    j.step("close the window")
    driver.close_window(program)
    driver.wait_for(lambda: not driver.program_windows(program), "the window gone from the screen")
    j.step("the program keeps running")
    driver.stays_alive(program, 3, "after its window was closed")

    j.step("another window covers the screen")
    cover = subprocess.Popen(["xmessage", "-geometry", "1600x1200+0+0", "a window in front"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session.children.append(cover)
    before = set(w for w, pid in driver.x11().stacking())
    driver.wait_for(lambda: driver.x11().stacking()[-1][0] not in before, "the covering window on top")

    j.step("start the program again: its window comes back, raised, on the same page")
    again = session.start()
    code = again.wait_exit(timeout=20)
    j.check(code == 0, "the second start ended with %s" % code)
    driver.wait_for(lambda: driver.program_windows(program), "the window shown again")
    driver.wait_for(lambda: driver.top_window_pid() == program.pid, "the window raised above the covering one",
                    timeout=10)
    program.wait("the board's title", "label", driver.DEMO_PROJECT, timeout=10)
    cover.terminate()

    j.step("quit with Ctrl+Q: the program ends")
    driver.focus(program.wait("the board's title", "label", driver.DEMO_PROJECT))
    driver.key("ctrl+q")
    code = program.wait_exit(timeout=20)
    j.check(code == 0, "the program ended with %s" % code)


driver.run("07_window_lifecycle", journey)
