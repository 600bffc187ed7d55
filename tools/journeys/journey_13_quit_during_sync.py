"""Quitting while a sync pulls many operations: ten times the program is
started signed in while another device's comments wait on the server, and
is quit (Ctrl+Q, or SIGTERM as the session's end sends it) once the pull
has stored some of them.  Each time the program ends with status 0, and the
next start goes on with the pull where the last one stopped, until every
comment is in the local copy.

The operations are pushed to the demo server through its sync API, as
another device of the demo account would push them."""

import os
import signal
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

ROUNDS = 10
# Per round: enough that the pull takes a few seconds in the real program.
PER_ROUND = int(os.environ.get("ORVANE_JOURNEY_QUIT_OPS", "4000"))
OTHER_DEVICE = "dev-journey-other"
PREFIX = "jq-"


def push_comments(server, task_id, author_id, first, count):
    """Pushes `count` new comments of another device on the task."""
    now = int(time.time() * 1000)
    ops = []
    for i in range(first, first + count):
        comment_id = "%s%06d" % (PREFIX, i)
        version = {"hlc_ms": now, "hlc_counter": i, "device_id": OTHER_DEVICE}
        payload = {"id": comment_id, "task_id": task_id, "author_id": author_id,
                   "message": "Comment %d of another device, pulled while the program quits." % i,
                   "created_at": now, "edited_at": None, "deleted": 0,
                   "created_hlc_ms": now, "created_hlc_counter": i, "created_device_id": OTHER_DEVICE}
        payload.update(version)
        op = {"op_id": "%sop-%06d" % (PREFIX, i), "op_type": "upsert_comment", "entity_id": comment_id,
              "device_id": OTHER_DEVICE, "actor_id": author_id, "payload": payload}
        op.update({"hlc_ms": now, "hlc_counter": i})
        ops.append(op)
        if len(ops) == 1000:
            server.post("/sync-push", {"ops": ops})
            ops = []
    if ops:
        server.post("/sync-push", {"ops": ops})


def pulled(replica_path):
    """How many of the pushed comments the local copy holds now."""
    if not os.path.exists(replica_path):
        return 0
    try:
        db = sqlite3.connect("file:%s?mode=ro" % replica_path, uri=True, timeout=2)
        try:
            return db.execute("SELECT count(*) FROM comment WHERE id LIKE ?", (PREFIX + "%",)).fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return 0  # the program holds a write lock or is making the file


def body(session, j):
    j.step("sign in once, so that later starts find the token and the local copy")
    program = driver.first_start(session, j)
    program.stop()
    j.check(program.process.returncode == 0, "the first session ended with status %s" % program.process.returncode)

    server = session.server
    task = server.task_titled("Настроить сборку")
    j.check(task is not None, "the demo task \"Настроить сборку\" is missing on the server")
    members = [op["entity_id"] for op in server.get("/sync-pull", since=0, limit=500)["ops"]
               if op["op_type"] == "set_member" and op["payload"].get("email") == driver.DEMO_EMAIL]
    j.check(members, "the demo account's member is not on the server")
    author = members[0]
    profile = session.profile("user")
    replica = os.path.join(profile["XDG_DATA_HOME"], "Orvane", "replica.sqlite3")

    pushed = 0
    midway = 0
    for run in range(1, ROUNDS + 1):
        j.step("round %d: another device pushes %d comments" % (run, PER_ROUND))
        push_comments(server, task["id"], author, pushed, PER_ROUND)
        pushed += PER_ROUND
        before = pulled(replica)

        way = "ctrl+q" if run % 2 else "sigterm"
        j.step("round %d: start signed in; quit (%s) once the pull has stored some comments" % (run, way))
        program = session.start()
        program.window(timeout=30)
        program.until(lambda: pulled(replica) > before, "the pull storing the new comments", timeout=60,
                      interval=0.05)
        if way == "ctrl+q":
            driver.key("ctrl+q", program=program)
        else:
            program.process.send_signal(signal.SIGTERM)
        code = program.wait_exit(timeout=30)
        now = pulled(replica)
        if now < pushed:
            midway += 1
        driver.log("round %d: %s ended the program with status %s, %d of %d comments pulled" %
                   (run, way, code, now, pushed))
        j.check(code == 0, "round %d: %s ended the program with status %s (a crash on the way out?)\n%s" %
                (run, way, code, program.log()[-3000:]))
    j.check(midway >= ROUNDS // 2,
            "only %d of %d quits came while the pull was under way: the journey tested too little" %
            (midway, ROUNDS))

    j.step("a last start finishes the pull: every comment is in the local copy")
    program = session.start()
    program.window(timeout=30)
    program.until(lambda: pulled(replica) == pushed, "all %d comments pulled" % pushed, timeout=120, interval=0.2)
    program.stop()
    j.check(program.process.returncode == 0, "the last session ended with status %s" % program.process.returncode)


driver.run("journey_13_quit_during_sync", body)
