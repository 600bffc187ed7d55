"""Times a sign-in to an account of a real team's size, as a user meets it
(run by run-journey, in a session of its own):

  sign-in with N operations  from the code typed on the sign-in screen to the
                             projects page listing a project, with the
                             account's whole history on the server:
                             ORVANE_BENCH_PROJECTS projects (default 50) of
                             ORVANE_BENCH_TASKS tasks (default 500), one
                             comment each, pushed through the sync API
  sign-in, demo data only    the same with a second server holding only the
                             demo data: the floor (the sign-in's own round
                             trips, the first window of the projects page)

  window thread's stretches  through each sign-in and the work the
                             first sync leaves for after it (until the
                             program is idle), how long the window thread
                             keeps a screen reader's questions waiting
                             (ui_probe.py): the longest wait, the number
                             over 16 ms, and the window thread's own
                             processor time in them

The two are measured in turn, ORVANE_BENCH_RUNS times each (default 3),
each run with a new profile (a new device).  The median, the fastest run and
the operations per second of the big account (operations over the time above
the floor) are printed.  With ORVANE_BENCH_PIN set to a processor's number,
the program (every thread of it) runs on that processor alone.  With ORVANE_BENCH_PERF set to a file name, perf
records the program through the first big sign-in into that file.  A screenshot of the sign-in screen while the first
sync runs is kept in <build>/journeys/bench_sign_in_progress.png.

    bash tools/journeys/run-journey build bench/journeys/sign_in_bench.py
"""

import json
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "journeys"))
import driver  # noqa: E402

PIN = os.environ.get("ORVANE_BENCH_PIN")
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ui_probe.py")

RUNS = int(os.environ.get("ORVANE_BENCH_RUNS", "3"))
PROJECTS = int(os.environ.get("ORVANE_BENCH_PROJECTS", "50"))
TASKS = int(os.environ.get("ORVANE_BENCH_TASKS", "500"))
DEVICE = "dev-team"
BASE_MS = 1760000000000


def project_key(index):
    letters = ""
    n = index
    for _ in range(3):
        letters = chr(ord("A") + n % 26) + letters
        n //= 26
    return "T" + letters


def team_ops(member_id):
    """The account's history: its projects, its membership of each, their
    tasks and one comment on each task, all written by another device."""
    clock = [0]

    def op(op_type, entity_id, payload):
        clock[0] += 1
        ms = BASE_MS + clock[0]
        payload = dict(payload, hlc_ms=ms, hlc_counter=0, device_id=DEVICE)
        return {"op_id": "team-op-%d" % clock[0], "op_type": op_type, "entity_id": entity_id,
                "device_id": DEVICE, "actor_id": member_id, "hlc_ms": ms, "hlc_counter": 0,
                "payload": payload}

    for p in range(PROJECTS):
        project_id = "team-project-%d" % p
        yield op("upsert_project", project_id, {"id": project_id, "key": project_key(p),
                                                "name": "Team project %d" % p, "created_at": BASE_MS + p,
                                                "deleted": False})
        yield op("set_project_member", "%s/%s" % (project_id, member_id),
                 {"project_id": project_id, "member_id": member_id, "role": "lead", "deleted": False})
        for t in range(TASKS):
            task_id = "team-task-%d-%d" % (p, t)
            yield op("upsert_task", task_id, {
                "id": task_id, "project_id": project_id, "project_order": t + 1,
                "status": ("open", "in_progress", "solved", "backlog")[t % 4], "author_id": member_id,
                "performer_id": member_id if t % 3 == 0 else None, "deadline": None,
                "title": "Task %d of project %d: check the build and the release notes" % (t, p),
                "description": "A description of ordinary length with a few words: deploy, review, release.",
                "attachments": "[]", "created_at": BASE_MS + t, "deleted": False})
            yield op("upsert_comment", "team-comment-%d-%d" % (p, t), {
                "id": "team-comment-%d-%d" % (p, t), "task_id": task_id, "author_id": member_id,
                "message": "A comment of ordinary length on task %d, with the words review and release." % t,
                "created_at": BASE_MS + t, "edited_at": None, "deleted": False})


def fill(server):
    """Pushes the account's history through the sync API; its op count."""
    member_id = server.get("/whoami")["id"]
    token = server.token()
    batch, total = [], 0
    for entry in team_ops(member_id):
        batch.append(entry)
        if len(batch) == 1000:
            server.request("POST", "/api/sync-push", {"ops": batch}, token=token)
            total += len(batch)
            batch = []
    if batch:
        server.request("POST", "/api/sync-push", {"ops": batch}, token=token)
        total += len(batch)
    return total


def floor_server(session):
    """A second demo server, with the demo data only."""
    log_path = os.path.join(session.work, "floor-server.log")
    process = session._spawn([session.server_binary, "--port", "0", "--db",
                              os.path.join(session.work, "floor-server.sqlite3"), "--demo"],
                             stdout=open(log_path, "wb"))

    def port():
        with open(log_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if process.poll() is not None:
            raise driver.JourneyFailure("the floor server ended:\n" + text)
        found = re.search(r"^listening on (\d+)", text, re.M)
        return found and "demo account" in text and found.group(1)

    return "http://127.0.0.1:%s" % driver.wait_for(port, "the floor server listening")


def pin(program):
    """Every thread of the program onto the one processor asked for; the
    threads it starts later inherit it."""
    if not PIN:
        return
    for task in os.listdir("/proc/%d/task" % program.pid):
        try:
            os.sched_setaffinity(int(task), {int(PIN)})
        except OSError:
            pass


def processor_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(program, timeout=300):
    """Until the program has used less than a fifth of a processor for two
    seconds running (the work a first sync leaves for after it is done)."""
    per_second = os.sysconf("SC_CLK_TCK")
    quiet = 0
    before = processor_ticks(program.pid)
    deadline = time.monotonic() + timeout
    while quiet < 2 and time.monotonic() < deadline:
        time.sleep(1)
        now = processor_ticks(program.pid)
        quiet = quiet + 1 if now - before < per_second / 5 else 0
        before = now


class Probe:
    """ui_probe.py beside one start of the program."""

    def __init__(self, session, program):
        self.result = os.path.join(program.cwd, "probe-%d.json" % program.pid)
        self.stop_file = self.result + ".stop"
        self.process = subprocess.Popen(["/usr/bin/python3", PROBE, str(program.pid), self.result,
                                         self.stop_file])

    def stop(self):
        open(self.stop_file, "w").close()
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)

    def finish(self):
        self.stop()
        with open(self.result) as f:
            return json.load(f)


def sign_in_once(session, j, profile, url, row, shot=None, probed=None):
    """One sign-in of a new device; the seconds from the code to the row.
    With a list as probed, the probe's result is added to it."""
    program = session.start(profile=profile, extra_env={"ORVANE_API_URL": url})
    probe = None
    try:
        pin(program)
        program.window()
        pin(program)
        driver.pass_intro(program, j)
        j.step("%s: the e-mail" % profile)
        field = program.wait("the e-mail field", "text")
        driver.set_text(field, driver.DEMO_EMAIL)
        program.press("the \"Sign In\" button", "push button", "Sign In")
        program.wait("the code step", None, re.compile(re.escape("Code from the email")))
        code_field = program.wait("the code field", "text", lambda n: True)
        j.step("%s: the code, then the wait for the projects page" % profile)
        mark = driver.shown_mark()
        perf = None
        if os.environ.get("ORVANE_BENCH_PERF") and shot:
            perf = subprocess.Popen(["perf", "record", "-F", "299", "--call-graph", "dwarf,16384", "-p", str(program.pid), "-o",
                                     os.environ["ORVANE_BENCH_PERF"]],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probe = Probe(session, program) if probed is not None else None
        started = time.monotonic()
        driver.set_text(code_field, driver.DEMO_CODE)
        button = program.seen("push button", "Sign In")
        if button is not None:
            try:
                driver.press(button)
            except Exception:
                pass
        if shot:
            time.sleep(3)
            session.screenshot(shot)
        shown = driver.wait_shown(program, "push button", row, mark, "the projects page", timeout=180)
        if perf:
            perf.send_signal(subprocess.signal.SIGINT)
            perf.wait(60)
        if probe:
            wait_idle(program)
            probed.append(probe.finish())
            found = probed[-1]
            driver.log("code entered at %.3f, projects page at %.3f (monotonic)" % (started, shown))
            driver.log("probe: %d questions (%d untimed), longest %.1f ms, %d over 16 ms, the window thread's "
                       "processor time at most %.2f ms in one wait; over 16 ms: %s" %
                       (found["questions"], found["untimed"], found["longest_ms"] or 0, found["over_16ms"],
                        found["busiest_cpu_ms"], found["long"]))
        return shown - started
    finally:
        if probe and probe.process.poll() is None:
            probe.stop()
        program.stop()


def body(session, j):
    j.step("push the team's history to the server")
    pushed = fill(session.server)
    driver.log("pushed %d operations" % pushed)
    floor_url = floor_server(session)
    # Any row of the team's projects: a long list shows its first screenful
    # at once and the rest as it comes.
    big_row = re.compile(r"^(%s): " % "|".join(re.escape(project_key(i)) for i in range(PROJECTS)))
    demo_row = "%s: %s" % (driver.DEMO_KEY, driver.DEMO_PROJECT)

    big, floor, probed, floor_probed = [], [], [], []
    for run in range(RUNS):
        j.step("run %d: floor" % (run + 1))
        floor.append(sign_in_once(session, j, "floor-%d" % run, floor_url, demo_row, probed=floor_probed))
        j.step("run %d: %d operations" % (run + 1, pushed))
        shot = "bench_sign_in_progress" if run == 0 else None
        big.append(sign_in_once(session, j, "big-%d" % run, session.api_url, big_row, shot, probed))
        driver.log("run %d: floor %.2f s, big %.2f s" % (run + 1, floor[-1], big[-1]))

    def line(name, samples):
        print("BENCH %-34s median %8.2f s   fastest %8.2f s   (%d runs)" %
              (name, statistics.median(samples), min(samples), len(samples)))
    line("sign-in, demo data only (floor)", floor)
    line("sign-in with %d operations" % pushed, big)
    above = statistics.median(big) - statistics.median(floor)
    print("BENCH %-34s %8.0f ops/s over the floor, %8.0f ops/s end to end" %
          ("first sync rate", pushed / above if above > 0 else float("inf"), pushed / statistics.median(big)))
    def stretches(name, found):
        longest = [p["longest_ms"] or 0 for p in found]
        print("BENCH %-34s longest per run %s ms (median %.1f); over 16 ms per run %s; the window thread's "
              "processor time in one wait at most %s ms" %
              (name, ", ".join("%.1f" % v for v in longest), statistics.median(longest),
               ", ".join(str(p["over_16ms"]) for p in found),
               ", ".join("%.2f" % p["busiest_cpu_ms"] for p in found)))
    stretches("window thread, demo data only", floor_probed)
    stretches("window thread, %d operations" % pushed, probed)


driver.run("bench_sign_in", body)
