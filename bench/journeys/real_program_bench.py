"""Times the real program as a user meets it (run by run-journey, in a
session of its own against the demo server):

  start to projects page  from the start of the process, signed in already
                          (the token in the Secret Service) with the demo
                          data, to the projects page listing the demo project
                          in the accessibility tree
  card click to task view from the click on a card to the task view showing
                          the task's title

Each figure is measured ORVANE_BENCH_RUNS times (default 5); the median and
the fastest run are printed.  The end of each run is the accessibility
event of the widget starting to show (what a screen reader hears first), not
a look through the tree, which takes a few hundred milliseconds itself; the
click is timed from the moment xdotool is asked to press the button.

    bash tools/journeys/run-journey build bench/journeys/real_program_bench.py
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "journeys"))
import driver  # noqa: E402

RUNS = int(os.environ.get("ORVANE_BENCH_RUNS", "5"))
ROW = "%s: %s" % (driver.DEMO_KEY, driver.DEMO_PROJECT)
TASK = "Настроить сборку"


def report(name, samples, failures):
    if samples:
        print("BENCH %-24s median %7.1f ms   fastest %7.1f ms   (%d runs)" %
              (name, statistics.median(samples) * 1000, min(samples) * 1000, len(samples)))
    for failure in failures:
        print("BENCH %-24s not measured: %s" % (name, failure))


def body(session, j):
    j.step("sign in once, so that later starts find the token")
    program = driver.first_start(session, j)
    program.stop()

    starts, start_failures = [], []
    clicks, click_failures = [], []
    for run in range(RUNS):
        j.step("run %d: start to projects page" % (run + 1))
        mark = driver.shown_mark()
        started = time.monotonic()
        program = session.start()
        try:
            shown = driver.wait_shown(program, "push button", ROW, mark, "the projects page", timeout=30)
            starts.append(shown - started)
        except driver.JourneyFailure as error:
            start_failures.append(str(error).splitlines()[0])
            program.stop()
            continue

        j.step("run %d: card click to task view" % (run + 1))
        try:
            driver.open_board(program, j)
            card = program.wait("the card", None, TASK)
            driver.scroll_into_view(card)
            x, y, w, h = driver.extents(card)
            driver.xdotool("mousemove", x + w // 2, y + h // 2)
            mark = driver.shown_mark()
            clicked = time.monotonic()
            driver.xdotool("click", 1)
            shown = driver.wait_shown(program, "label", driver.task_view_title(TASK), mark, "the task view",
                                      timeout=15)
            clicks.append(shown - clicked)
        except driver.JourneyFailure as error:
            click_failures.append(str(error).splitlines()[0])
        program.stop()

    report("start to projects page", starts, start_failures)
    report("card click to task view", clicks, click_failures)


driver.run("bench_real_program", body)
