"""Closing the window leaves the program running; starting it again brings
the window back, raised above a window that covers it, on the same page.
Quitting (Ctrl+Q; no status-notifier host is packaged small enough for the
session, so the tray's Quit is not reached) ends it.  With a bot run active
(the demo bot hosted on this computer, its runner the stand-in agent tool
held by a message that it does not answer) quitting asks first: "Cancel"
keeps the program, "Quit anyway" ends it."""

import json
import os
import subprocess

import driver

def host_demo_bot(session):
    """Writes the config of the demo bot hosted here, as the wizard would,
    with the stand-in agent tool as its runner."""
    agents = session.server.get("/my-agents")["agents"]
    bot = next(a for a in agents if a.get("name") == "Кодекс" or a.get("user", {}).get("name") == "Кодекс")
    member = bot.get("id") or bot["user"]["id"]
    data = session.profile()["XDG_DATA_HOME"]
    folder = os.path.join(data, "Orvane", "agents", "local-" + member[-10:])
    os.makedirs(folder, exist_ok=True)
    workdir = os.path.join(session.profile()["HOME"], "bot-work")
    os.makedirs(workdir, exist_ok=True)
    path = os.path.join(folder, "config.json")
    with open(path, "w") as f:
        json.dump({"server": "local", "memberId": member, "name": "Кодекс", "runner": "claude",
                   "runnerPath": os.path.join(session.build, "tools", "agent_standin", "agent_standin"),
                   "workdir": workdir, "pollSeconds": 1}, f)
    os.chmod(path, 0o600)
    return member


def standin_runs():
    """The stand-in agent tool's processes running now."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"agent_standin") and b"-p" in argv:
            found.append(int(pid))
    return found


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
    driver.key("ctrl+q", program=program)
    code = program.wait_exit(timeout=20)
    j.check(code == 0, "the program ended with %s" % code)

    j.step("host the demo bot here and give it a message it holds on to")
    bot = host_demo_bot(session)
    project = next(p for p in session.server.projects() if p["key"] == driver.DEMO_KEY)
    # The stand-in gives no answer to a prompt holding WAIT: the run stays.
    task = session.server.post("/new-task", {"project_id": project["id"], "idempotency_key": "journey-7",
                                             "title": "Долгий прогон", "description": "WAIT: прогон идёт",
                                             "performer_id": bot})["id"]
    session.server.post("/comment-task", {"task_id": task, "message": "@Кодекс посмотри, пожалуйста"})
    program = driver.start_signed_in(session, j)
    j.step("the bot's run starts")
    program.until(standin_runs, "the stand-in agent tool running for the bot", timeout=60)

    j.step("Ctrl+Q asks first while the run is active; \"Cancel\" keeps the program")
    driver.key("ctrl+q", program=program)
    program.wait("the quit question", "label", lambda n: n.startswith("Идут прогоны агентов: "))
    program.press("the question's \"Отмена\"", "push button", "Отмена")
    program.wait_gone("the quit question gone", "label", lambda n: n.startswith("Идут прогоны агентов: "))
    driver.stays_alive(program, 2, "after \"Cancel\" on the quit question")

    j.step("Ctrl+Q again and \"Quit anyway\": the program ends, and so does the run")
    driver.key("ctrl+q", program=program)
    program.press("the question's \"Всё равно выйти\"", "push button", "Всё равно выйти")
    code = program.wait_exit(timeout=30)
    j.check(code == 0, "the program ended with %s" % code)
    driver.wait_for(lambda: not standin_runs(), "the bot's run stopped with the program", timeout=20)


driver.run("07_window_lifecycle", journey)
