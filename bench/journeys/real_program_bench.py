"""Times the real program as a user meets it (run by run-journey, in a
session of its own against the demo server):

  start to projects page  from the start of the process, signed in already
                          (the token in the Secret Service) with the demo
                          data, to the projects page listing the demo project
                          in the accessibility tree
  card click to task view from the click on a card to the task view showing
                          the task's title
  500-task board          from the click on the project row of a board of
                          500 tasks to its first card shown (the board's
                          "Open" column starting to show, then its first
                          card found among the column's children, as a
                          screen reader finds it)
  N-task board            the same for a board of ORVANE_BENCH_HUGE_TASKS
                          tasks (none by default; 100000 for the figure of
                          a very large board), pushed through the sync API
                          before the first sign-in, whose first sync then
                          takes a while (give it ORVANE_JOURNEY_TIMEOUT=300)

Each figure is measured ORVANE_BENCH_RUNS times (default 5), the figures
interleaved within each run; the median and the fastest run are printed.
The accessibility bus is on throughout, and the bench listens to the
"showing" events as a screen reader does.  The end of each run is the accessibility
event of the widget starting to show (what a screen reader hears first), not
a look through the tree, which takes a few hundred milliseconds itself; the
click is timed from the moment xdotool is asked to press the button.

    bash tools/journeys/run-journey build bench/journeys/real_program_bench.py
"""

import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "journeys"))
import driver  # noqa: E402

RUNS = int(os.environ.get("ORVANE_BENCH_RUNS", "5"))
ROW = "%s: %s" % (driver.DEMO_KEY, driver.DEMO_PROJECT)
TASK = "Настроить сборку"
BIG_KEY = "BIG"
BIG_NAME = "Большая доска"
BIG_TASKS = 500
OPEN_COLUMN = re.compile(r"^Open( —|$)")
STATUSES = ["open", "in_progress", "solved", "need_info", "backlog", "idea"]
HUGE_TASKS = int(os.environ.get("ORVANE_BENCH_HUGE_TASKS", "0"))
HUGE_KEY = "HUGE"
HUGE_NAME = "Огромная доска"


def make_big_board(server):
    """A project of BIG_TASKS tasks on the server, spread over the board's
    six statuses, before the program's first sync."""
    project = server.post("/create-project", {"key": BIG_KEY, "name": BIG_NAME})["id"]
    for n in range(BIG_TASKS):
        title = ("Задача %d с длинным названием, которое переносится на вторую строку карточки" % n
                 if n % 5 == 0 else "Задача %d" % n)
        task = server.post("/new-task", {"project_id": project, "idempotency_key": "big-%d" % n,
                                         "title": title, "description": ""})["id"]
        status = STATUSES[n % len(STATUSES)]
        if status != "open":
            server.post("/update-status", {"task_id": task, "new_status": status})


def make_huge_board(server):
    """A project of HUGE_TASKS tasks pushed through the sync API (as another
    device of the account wrote them), spread over the board's statuses."""
    member_id = server.get("/whoami")["id"]
    token = server.token()
    base_ms = 1760000000000
    clock = [0]

    def op(op_type, entity_id, payload):
        clock[0] += 1
        ms = base_ms + clock[0]
        payload = dict(payload, hlc_ms=ms, hlc_counter=0, device_id="dev-huge")
        return {"op_id": "huge-op-%d" % clock[0], "op_type": op_type, "entity_id": entity_id,
                "device_id": "dev-huge", "actor_id": member_id, "hlc_ms": ms, "hlc_counter": 0,
                "payload": payload}

    project_id = "huge-project"
    batch = [op("upsert_project", project_id, {"id": project_id, "key": HUGE_KEY, "name": HUGE_NAME,
                                               "created_at": base_ms, "deleted": False}),
             op("set_project_member", "%s/%s" % (project_id, member_id),
                {"project_id": project_id, "member_id": member_id, "role": "lead", "deleted": False})]
    for n in range(HUGE_TASKS):
        task_id = "huge-task-%d" % n
        title = ("Задача %d с длинным названием, которое переносится на вторую строку карточки" % n
                 if n % 5 == 0 else "Задача %d" % n)
        batch.append(op("upsert_task", task_id, {
            "id": task_id, "project_id": project_id, "project_order": n + 1,
            "status": STATUSES[n % len(STATUSES)], "author_id": member_id, "performer_id": None,
            "deadline": None, "title": title, "description": "", "attachments": "[]",
            "created_at": base_ms + n, "deleted": False}))
        if len(batch) >= 1000:
            server.request("POST", "/api/sync-push", {"ops": batch}, token=token)
            batch = []
    if batch:
        server.request("POST", "/api/sync-push", {"ops": batch}, token=token)


def listen_like_a_screen_reader():
    """Asks for the events a screen reader listens to besides "showing"
    (which the driver listens to), and reads each event's widget as a
    screen reader does: the program sends only what someone listens to, and
    each event read costs calls into it, so the figures are those a screen
    reader's user meets."""
    pyatspi = driver._pyatspi()
    # This toolkit's children-changed signals carry a signature libatspi
    # warns about (and drops) every time.
    from gi.repository import GLib
    GLib.log_set_handler("dbind", GLib.LogLevelFlags.LEVEL_WARNING, lambda *args: None)
    for kind in ("object:children-changed", "object:state-changed", "object:property-change",
                 "object:text-changed", "focus:"):
        pyatspi.Registry.registerEventListener(_heard, kind)


_heard_events = [0]


def _heard(event):
    """What a screen reader does with each event: it asks the widget for
    its role, name and states (each a call into the program)."""
    _heard_events[0] += 1
    try:
        source = event.source
        source.getRoleName()
        source.name
        source.getState()
    except Exception:
        pass


def first_card(column):
    """The first card shown in the column, if any."""
    for card in driver.children(column):
        if driver.showing(card) and (card.name or "").startswith("Задача "):
            return card
    return None


def open_big_board(program, key=BIG_KEY, name=BIG_NAME):
    """Clicks the big board's project row; returns the seconds from the
    click to its first card shown: the board's "Open" column starts to show
    (the event a screen reader hears), and a card is found among its
    children (as the screen reader then reads them)."""
    def row_box():
        # The projects list may be built again while it is looked at.
        row = program.seen("push button", "%s: %s" % (key, name))
        if row is None:
            return None
        driver.scroll_into_view(row)
        return driver.extents(row)
    x, y, w, h = program.until(row_box, "the project row of the big board")
    driver.xdotool("mousemove", x + w // 2, y + h // 2)
    mark = driver.shown_mark()
    clicked = time.monotonic()
    driver.xdotool("click", 1)
    index = mark
    deadline = clicked + 30
    while time.monotonic() < deadline:
        driver._pump_events()
        while index < len(driver._shown):
            _, source = driver._shown[index]
            index += 1
            try:
                if (source.get_process_id() == program.pid and driver.role_name(source) != "label"
                        and OPEN_COLUMN.search(source.name or "") and first_card(source) is not None):
                    return time.monotonic() - clicked
            except Exception:
                continue
        if not program.alive():
            raise driver.JourneyFailure("the program ended (exit %s) while opening the big board" %
                                        program.process.returncode)
        time.sleep(0.002)
    raise driver.JourneyFailure("not seen within 30 s: the first card of the big board")


def report(name, samples, failures):
    if samples:
        print("BENCH %-24s median %7.1f ms   fastest %7.1f ms   (%d runs)" %
              (name, statistics.median(samples) * 1000, min(samples) * 1000, len(samples)))
    for failure in failures:
        print("BENCH %-24s not measured: %s" % (name, failure))


def body(session, j):
    listen_like_a_screen_reader()
    j.step("a project of %d tasks on the server" % BIG_TASKS)
    make_big_board(session.server)
    if HUGE_TASKS:
        j.step("a project of %d tasks pushed to the server" % HUGE_TASKS)
        make_huge_board(session.server)

    j.step("sign in once, so that later starts find the token")
    program = driver.first_start(session, j)
    program.stop()

    starts, start_failures = [], []
    clicks, click_failures = [], []
    boards, board_failures = [], []
    huge, huge_failures = [], []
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

        j.step("run %d: the board of %d tasks" % (run + 1, BIG_TASKS))
        try:
            boards.append(open_big_board(program))
        except driver.JourneyFailure as error:
            board_failures.append(str(error).splitlines()[0])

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

        if HUGE_TASKS:
            j.step("run %d: the board of %d tasks, in a start of its own" % (run + 1, HUGE_TASKS))
            mark = driver.shown_mark()
            program = session.start()
            try:
                driver.wait_shown(program, "push button", ROW, mark, "the projects page", timeout=60)
                huge.append(open_big_board(program, HUGE_KEY, HUGE_NAME))
            except driver.JourneyFailure as error:
                huge_failures.append(str(error).splitlines()[0])
            program.stop()

    report("start to projects page", starts, start_failures)
    report("card click to task view", clicks, click_failures)
    report("%d-task board" % BIG_TASKS, boards, board_failures)
    if HUGE_TASKS:
        report("%d-task board" % HUGE_TASKS, huge, huge_failures)


driver.run("bench_real_program", body)
