"""A damaged local copy: a comment is written while the server does not
answer (so it is not pushed), the program ends and starts once more (its
start backs the local copy up), and the replica file is then cut to half
its length, as a failing disk or an interrupted copy would leave it.  The next start tells the user, in the program's language, that the
local copy was damaged and is being fetched again; the damaged file is set
aside (never deleted), no backup is made of it, the projects page shows
the server's projects again, the unpushed comment reaches the server, and
the device hub, which could not start before the fresh copy had its owner,
publishes this computer's device row once the fetch completes."""

import glob
import os
import signal
import sqlite3
import time

import driver

TASK = "Настроить сборку"
MARKER = "Журнал-14: написано без связи"


def own_comment_logged(replica):
    try:
        db = sqlite3.connect("file:%s?mode=ro" % replica, uri=True, timeout=2)
        try:
            return db.execute("SELECT count(*) FROM comment WHERE message LIKE ?",
                              ("%" + MARKER + "%",)).fetchone()[0] > 0
        finally:
            db.close()
    except sqlite3.Error:
        return False


def journey(session, j):
    server = session.server
    task = server.task_titled(TASK)
    j.check(task, "the demo server has no task %r" % TASK)
    program = driver.first_start(session, j)
    folder = os.path.join(session.profile("user")["XDG_DATA_HOME"], "Orvane")
    replica = os.path.join(folder, "replica.sqlite3")

    j.step("the server stops answering; a comment is written in the task's thread")
    driver.open_board(program, j)
    driver.open_task(program, j, TASK)
    driver.press(program.wait("the task view's \"Comments\" button", "push button", "Comments"))
    composer = program.wait("the composer \"Add a comment...\"", "text", "Add a comment...")
    # Ended, not paused: a paused server would still take the push queued
    # in its socket once it goes on.  It comes back on the same data.
    session.server_process.kill()
    session.server_process.wait(10)
    driver.set_text(composer, MARKER)
    driver.press(program.wait("the \"Send\" button", "push button", "Send"))
    driver.wait_text(program, MARKER, "the comment in the thread")
    program.until(lambda: own_comment_logged(replica), "the comment stored in the local copy")
    j.step("the program ends with the comment not pushed")
    program.stop()
    j.check(program.process.returncode == 0, "the program ended with status %s" % program.process.returncode)
    j.step("a start while the server is still away backs the sound file up; it ends again")
    program = session.start()
    program.window(timeout=30)
    program.until(lambda: glob.glob(os.path.join(folder, "backups", "*.sqlite3")), "a backup of the local copy")
    program.stop()
    j.check(program.process.returncode == 0, "the program ended with status %s" % program.process.returncode)
    session._start_server()
    server = session.server
    on_server = [c for c in server.comments(task["id"]) if MARKER in c.get("message", "")]
    j.check(not on_server, "the comment reached the server before the damage; the journey proves nothing")

    j.step("the replica file is cut to half its length")
    backups_before = sorted(glob.glob(os.path.join(folder, "backups", "*.sqlite3")))
    size = os.path.getsize(replica)
    with open(replica, "r+b") as f:
        f.truncate(size // 2)

    j.step("the next start says the local copy was damaged and is fetched again")
    restarted_ms = int(time.time() * 1000)
    program = session.start()
    program.window(timeout=30)
    driver.wait_text(program, "The local copy of your data was damaged", "the message about the damaged copy")
    driver.wait_text(program, "fetched again", "the message saying the copy is fetched again")
    session.screenshot("journey_14_damaged_replica_message")
    driver.press(program.wait("the message's \"OK\" button", "push button", "OK"))

    j.step("the damaged file is set aside, not deleted, and no backup was made of it")
    aside = glob.glob(replica + ".damaged-*")
    aside = [p for p in aside if not p.endswith(("-wal", "-shm"))]
    j.check(len(aside) == 1, "the damaged file was not set aside: %r" % os.listdir(folder))
    j.check(os.path.getsize(aside[0]) == size // 2, "the set-aside file is not the damaged one")
    backups_after = sorted(glob.glob(os.path.join(folder, "backups", "*.sqlite3")))
    for path in backups_after:
        if path not in backups_before:
            j.check(os.path.getsize(path) != size // 2, "the damaged file was copied into the backups")

    j.step("the projects page lists the server's projects again")
    driver.wait_projects(program, j, server, timeout=40)

    j.step("the comment written without the server reaches it")
    def pushed():
        return [c for c in server.comments(task["id"]) if MARKER in c.get("message", "")]
    driver.wait_for(pushed, "the unpushed comment on the server", timeout=40)

    j.step("the device hub starts once the fetch completes: this computer's device row reaches the server")
    def device_published():
        ops = server.get("/sync-pull", since=0, limit=100000)["ops"]
        return [op for op in ops if op["op_type"] == "set_device" and op["hlc_ms"] >= restarted_ms]
    driver.wait_for(device_published, "a set_device operation after the fresh start", timeout=30)
    program.stop()
    j.check(program.process.returncode == 0, "the program ended with status %s" % program.process.returncode)


driver.run("journey_14_damaged_replica", journey)
