"""An owner's stop of a bot's run, from the window.  A bot hosted by the
program with the pinned Codex as its runner, pointed at the stand-in model
service which leaves its request unanswered, takes up a task assigned to it; its progress
comment with the link "⏹ Остановить прогон" shows in the task's thread.  The
owner activates the link through the accessibility tree, as a screen reader
or keyboard user would, and answers "Yes" in the confirmation.  The program
goes on running, the run ends with the owner's stop comment in place of the
placeholder, no Codex process is left, and after a restart of the program the
bot does not take the task up again: a task the owner assigns it afterwards
is the one it takes up and answers."""

import json
import os
import re
import sqlite3
import subprocess
import urllib.request

import driver

BOT = "Стоп-бот"
TITLE = "Долгий прогон"
NEXT_TITLE = "Следующая задача"
NEXT_MARKER = "СЛЕДУЮЩАЯ-18"
ANSWER = "Сделано: следующая задача"
PLACEHOLDER = "⏳ Готовлю ответ…"
STOP_LINK = "⏹ Остановить прогон"
STOPPED = "⏹ Прогон остановлен владельцем"


def codex_path():
    """The pinned Codex of tools/agent_tools, or None where it is not
    installed."""
    path = os.path.join(driver._repo(), "tools", "agent_tools", "node_modules", ".bin", "codex")
    return path if os.access(path, os.X_OK) else None


class ModelService:
    """The stand-in model service on a free loopback port, with a scenario
    in which only the request for the next task is answered: every other
    run waits for the model until it is stopped."""

    def __init__(self, session):
        scenario = os.path.join(session.work, "model-scenario.json")
        with open(scenario, "w") as f:
            json.dump({"models": ["standin-model"], "title": "Заголовок",
                       "steps": [{"match": NEXT_MARKER, "text": ANSWER}], "default": {"silence": True}}, f)
        self.log_path = os.path.join(session.work, "model-service.log")
        binary = os.path.join(session.build, "tools", "model_service", "model_service")
        self.process = session._spawn([binary, "--port", "0", "--scenario", scenario],
                                      stdout=open(self.log_path, "wb"))

        def port():
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if self.process.poll() is not None:
                raise driver.JourneyFailure("the model service ended:\n" + text)
            found = re.search(r"^listening on (\d+)", text, re.M)
            return found and found.group(1)
        self.url = "http://127.0.0.1:%s" % driver.wait_for(port, "the model service listening")

    def requests(self):
        with urllib.request.urlopen(self.url + "/_control/requests", timeout=10) as reply:
            return json.loads(reply.read())

    def asked_about(self, title):
        """The model requests of a run of the task titled `title` (other
        runs' prompts list it among the project's tasks, under another
        heading)."""
        heading = re.compile(r"# Задача %s-\d+: %s" % (driver.DEMO_KEY, re.escape(title)))
        return [r for r in self.requests() if heading.search(json.dumps(r.get("body"), ensure_ascii=False))]


def git(folder, *args):
    subprocess.run(["git", "-C", folder, "-c", "user.email=owner@orvane.test", "-c", "user.name=Owner", *args],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def codex_processes(home):
    """The processes that run the pinned Codex with this profile's HOME."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if ("HOME=" + home).encode() in environ and "codex" in command:
            found.append("%s %s" % (entry, command))
    return found


def demo_project(server):
    return next(p for p in server.projects() if (p.get("key") or p.get("data", {}).get("key")) == driver.DEMO_KEY)


def set_up_bot(session, j, models, runner):
    """The bot as the set-up wizard leaves it: a bot member of the account in
    the demo project, its configuration and the provider in the profile, a
    git repository as its working folder; and a task assigned to it."""
    server = session.server
    j.step("the owner has a bot in the demo project and assigns it a task")
    created = server.post("/create-agent", {"name": BOT})
    bot = created["agent"]
    bot_id = bot.get("id") or bot.get("user", {}).get("id")
    email = bot.get("email") or bot.get("user", {}).get("email")
    j.check(bot_id and email, "the server's new bot has no id or e-mail: %r" % created)
    project = demo_project(server)
    server.post("/invite-member", {"project_id": project["id"], "email": email, "role": "employee"})
    server.post("/new-task", {"project_id": project["id"], "idempotency_key": "journey-18",
                              "title": TITLE, "description": "Сделай долгую работу.", "performer_id": bot_id})
    task = driver.wait_for(lambda: server.task_titled(TITLE), "the bot's task on the server")

    profile = session.profile()
    home = profile["HOME"]
    workdir = os.path.join(home, "bot-repo")
    os.makedirs(workdir)
    subprocess.run(["git", "init", "-q", "-b", "main", workdir], check=True, timeout=30)
    git(workdir, "commit", "-q", "--allow-empty", "-m", "Начало")
    agents = os.path.join(profile["XDG_DATA_HOME"], "Orvane", "agents")
    folder = os.path.join(agents, "journey-bot")
    os.makedirs(folder, mode=0o700)
    providers = os.path.join(agents, "providers.json")
    with open(providers, "w") as f:
        json.dump({"providers": [{"id": "standin", "name": "Stand-in", "kind": "openai-compatible",
                                  "baseURL": models.url + "/v1/", "apiKey": "sk-standin"}]}, f)
    os.chmod(providers, 0o600)
    config = os.path.join(folder, "config.json")
    with open(config, "w") as f:
        json.dump({"server": "local", "memberId": bot_id, "name": BOT, "runner": "codex", "runnerPath": runner,
                   "model": "standin-model", "provider": "standin", "workdir": workdir, "pollSeconds": 2}, f,
                  ensure_ascii=False, indent=2)
    os.chmod(config, 0o600)
    # Codex stays offline: no plugin, app, update or analytics traffic.
    os.makedirs(os.path.join(home, ".codex"), exist_ok=True)
    with open(os.path.join(home, ".codex", "config.toml"), "w") as f:
        f.write("[analytics]\nenabled = false\n\n[features]\nplugins = false\napps = false\n"
                "in_app_updates = false\nremote_plugin = false\n")
    return bot_id, task, os.path.join(folder, "agent.log")


def bot_comments(server, task_id):
    """The bot's comments of the task, oldest first."""
    mine = [c for c in server.comments(task_id) if (c.get("author") or {}).get("name") == BOT]
    return sorted(mine, key=lambda c: c.get("created_at") or c.get("createdAt") or "")


def read_log(path, since=0):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()[since:]
    except OSError:
        return ""


def unsent(session):
    """This computer's operations in the local copy above the push
    watermark (its device row is the one it wrote itself)."""
    path = os.path.join(session.profile()["XDG_DATA_HOME"], "Orvane", "replica.sqlite3")
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=2)
    try:
        return [row for row in db.execute(
            "SELECT o.seq, o.op_type FROM op_log o WHERE o.seq > (SELECT CAST(value AS INTEGER) FROM meta "
            "WHERE key = 'sync_push_seq') AND o.device_id IN (SELECT id FROM device WHERE id = device_id)")]
    finally:
        db.close()


def journey(session, j):
    runner = codex_path()
    if runner is None:
        driver.log("the pinned Codex is not installed (scripts/install-deps): journey skipped")
        return
    models = ModelService(session)
    bot_id, task, bot_log = set_up_bot(session, j, models, runner)
    server = session.server
    home = session.profile()["HOME"]
    # The tools refuse their unattended mode as root outside a sandbox; the
    # journey's session is one.
    extra = {"IS_SANDBOX": "1"} if os.geteuid() == 0 else None

    program = driver.first_start(session, j, extra_env=extra)
    j.step("the bot takes the task up and Codex asks the model")
    program.until(lambda: models.asked_about(TITLE), "Codex's model request for the task", timeout=90)

    j.step("the placeholder with its stop link reaches the server")
    def placeholder():
        return any(c["message"].startswith(PLACEHOLDER) and STOP_LINK in c["message"]
                   for c in bot_comments(server, task["id"]))
    program.until(placeholder, "the bot's progress comment with the stop link", timeout=30)

    driver.open_board(program, j)
    driver.open_task(program, j, TITLE)
    j.step("open the task's thread; the progress comment shows its stop link")
    driver.press(program.wait("the task view's \"Comments\" button", "push button", "Comments"))
    link = program.wait("the link \"%s\"" % STOP_LINK, None, re.compile(re.escape(STOP_LINK)))
    session.screenshot("18_stop_run_link")

    j.step("activate the link through the accessibility tree; the confirmation asks")
    driver.press(link)
    program.wait("the confirmation \"Stop run …\"", None, re.compile(r"^Stop run %s-\d+$" % driver.DEMO_KEY))
    session.screenshot("18_stop_run_confirmation")
    driver.press(program.wait("the confirmation's \"Yes\"", "push button", "Yes"))

    j.step("the run ends with the owner's stop comment; the placeholder is gone")
    def stopped():
        messages = [c["message"] for c in bot_comments(server, task["id"])]
        return STOPPED in messages and not any(m.startswith(PLACEHOLDER) for m in messages) and messages
    messages = program.until(stopped, "the owner's stop comment in place of the placeholder", timeout=60)
    j.check(messages[-1] == STOPPED, "the bot's newest comment is %r, not the stop comment" % messages[-1])
    driver.wait_text(program, STOPPED, "the stop comment in the thread")
    j.step("the program still runs and no Codex process is left")
    program.until(lambda: not codex_processes(home), "no Codex process left", timeout=30)
    driver.stays_alive(program, 2, "after the owner's stop")
    session.screenshot("18_stop_run_stopped")
    asked = len(models.asked_about(TITLE))

    j.step("restart the program: the bot is up again")
    program.stop()
    j.check(program.process.returncode == 0, "the program ended with status %s" % program.process.returncode)
    before = len(read_log(bot_log))
    program = session.start(extra_env=extra)
    program.window()
    program.wait("the projects page", "push button", "%s: %s" % (driver.DEMO_KEY, driver.DEMO_PROJECT))
    program.until(lambda: "Поднимаю бота" in read_log(bot_log, before), "the bot started again (its log)",
                  timeout=30)
    # A start that hosts a bot writes this computer's device row twice
    # before its first sweep; both reach the server in the first sweeps.
    j.step("the projects title leaves \"Updating…\" and nothing of this computer waits to be sent")
    program.until(lambda: program.seen("label", "Projects"), "the projects title \"Projects\"", timeout=10)
    try:
        program.until(lambda: not unsent(session), "no operation of this computer left unsent", timeout=10)
    except driver.JourneyFailure:
        raise driver.JourneyFailure("left unsent after the restart: %r" % unsent(session))

    j.step("the owner assigns the bot a next task on the web: it is the one the bot takes up and answers")
    server.post("/new-task", {"project_id": demo_project(server)["id"], "idempotency_key": "journey-18-next",
                              "title": NEXT_TITLE, "description": "Ответь: %s" % NEXT_MARKER,
                              "performer_id": bot_id})
    following = driver.wait_for(lambda: server.task_titled(NEXT_TITLE), "the next task on the server")

    def answered():
        again = models.asked_about(TITLE)[asked:]
        if again:
            body = json.dumps(again[0].get("body"), ensure_ascii=False)
            at = body.find(TITLE)
            raise driver.JourneyFailure("the bot asked the model about the stopped task again after the restart:\n"
                                        "...%s...\n%s" % (body[max(0, at - 300):at + 200], read_log(bot_log, before)))
        return any(c["message"] == ANSWER for c in bot_comments(server, following["id"]))
    program.until(answered, "the bot's answer to the next task", timeout=120)
    messages = [c["message"] for c in bot_comments(server, task["id"])]
    j.check(messages and messages[-1] == STOPPED and not any(m.startswith(PLACEHOLDER) for m in messages),
            "the bot took the stopped task up again after the restart: %r" % messages)


driver.run("18_stop_run", journey)
