"""Times the real program as a user meets it (run by run-journey, in a
session of its own against the demo server):

  start to projects page  from the start of the process, signed in already
                          (the token in the Secret Service) with the demo
                          data, to the projects page listing the demo project
                          in the accessibility tree
  card click to task view from the click on a card to the task view showing
                          the task's title

Each figure is measured ORVANE_BENCH_RUNS times (default 5); the median and
the fastest run are printed.  The polling of the accessibility tree adds up
to 10 ms to each run.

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
POLL = 0.01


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
        started = time.monotonic()
        program = session.start()
        try:
            program.until(lambda: program.seen("push button", ROW), "the projects page", timeout=30, interval=POLL)
            starts.append(time.monotonic() - started)
        except driver.JourneyFailure as error:
            start_failures.append(str(error).splitlines()[0])
            program.stop()
            continue

        j.step("run %d: card click to task view" % (run + 1))
        try:
            driver.open_board(program, j)
            card = program.wait("the card", None, TASK)
            clicked = time.monotonic()
            driver.click(card)
            program.until(lambda: program.seen("label", driver.task_view_title(TASK)), "the task view", timeout=15, interval=POLL)
            clicks.append(time.monotonic() - clicked)
        except driver.JourneyFailure as error:
            click_failures.append(str(error).splitlines()[0])
        program.stop()

    report("start to projects page", starts, start_failures)
    report("card click to task view", clicks, click_failures)


driver.run("bench_real_program", body)
