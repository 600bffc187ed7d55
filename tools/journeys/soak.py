"""The soak: the real program driven through its screens in a loop for a
given number of minutes, with a bot of this device hosted and answering.

    ORVANE_SOAK_MINUTES=30 tools/journeys/run-journey BUILD tools/journeys/soak.py
    scripts/test --sanitize --soak [MINUTES]

The bot is set up as a user sets it up: a model provider (the stand-in model
service) added and checked on the Bots page, then the set-up wizard with the
real Claude Code tool (tools/agent_tools) as its runner, up to "Bot
configured and running".  Each round then, while another device pushes
operations through the server's API all along (so pages redraw under open
dialogs and sheets):

  - a comment to the bot on its task, from the thread's composer; the bot's
    answer comes back into the open thread;
  - the theme switched between Light and Dark on Settings;
  - the profile renamed (Settings, "Rename");
  - the provider checked ("Check" in its dialog on the Bots page);
  - page changes: the rail's entries, both boards, task views opened and
    closed, the logs page.

Against a sanitized build (scripts/test --sanitize) every round ends by
looking for sanitizer reports; any report, a crash, or an exit other than
status 0 at the end fails the soak.  Not one of the journeys ctest runs: it
is started on its own (its name does not start with "journey_").  The
minutes may be a fraction (0.5) for a quick try; at least one round runs.
"""

import json
import os
import random
import re
import subprocess
import threading
import time

import driver
from driver import dialog_top

BOT = "Сторож"
PROVIDER = "Стенд моделей"
BOT_TASK = "Задача для бота"
BOT_ANSWER = "Готово, проверено"
OTHER_KEY = "SOAK"
OTHER_PROJECT = "Проект нагрузки"


def minutes():
    return float(os.environ.get("ORVANE_SOAK_MINUTES", "30"))


def agent_tool(session, name):
    """The pinned agent tool `name` (scripts/install-deps installs them)."""
    folders = [os.environ.get("ORVANE_AGENT_TOOLS", ""), os.path.join(driver._repo(), "tools", "agent_tools")]
    try:
        with open(os.path.join(session.build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            found = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M)
        if found:
            folders.append(os.path.join(found.group(1), "tools", "agent_tools"))
    except OSError:
        pass
    for folder in folders:
        path = os.path.join(folder, "node_modules", ".bin", name) if folder else ""
        if path and os.access(path, os.X_OK):
            return path
    raise driver.JourneyFailure("the agent tool %s is not installed: run scripts/install-deps" % name)


def start_model_service(session):
    """The stand-in model service: every model request is answered with
    BOT_ANSWER; returns its base URL."""
    scenario = os.path.join(session.work, "models.json")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"models": ["standin-model"], "title": "Сторож", "default": {"text": BOT_ANSWER}}, f,
                  ensure_ascii=False)
    output = os.path.join(session.work, "model-service.log")
    process = session._spawn([os.path.join(session.build, "tools", "model_service", "model_service"),
                              "--scenario", scenario, "--port", "0"], stdout=open(output, "wb"))

    def port():
        if process.poll() is not None:
            raise driver.JourneyFailure("the model service ended with %s" % process.returncode)
        with open(output, encoding="utf-8", errors="replace") as f:
            found = re.search(r"^listening on (\d+)", f.read(), re.M)
        return found and found.group(1)
    return "http://127.0.0.1:%s" % driver.wait_for(port, "the model service listening")


def git(folder, *args):
    subprocess.run(["git", "-C", folder, "-c", "user.email=soak@orvane.test", "-c", "user.name=soak", *args],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def make_repository(home):
    """The bot's working folder: a git repository with an origin."""
    origin = os.path.join(home, "origin.git")
    work = os.path.join(home, "bot-work")
    subprocess.run(["git", "init", "-q", "--bare", "-b", "main", origin], check=True, timeout=60)
    subprocess.run(["git", "init", "-q", "-b", "main", work], check=True, timeout=60)
    with open(os.path.join(work, "README.md"), "w") as f:
        f.write("# Сторож\n")
    git(work, "add", "README.md")
    git(work, "commit", "-q", "-m", "Начало")
    git(work, "remote", "add", "origin", origin)
    git(work, "push", "-q", "origin", "main")
    return work


def choose_in_combo(program, find_combo, wanted, what):
    """Picks the entry `wanted` of the combo box find_combo() finds, with
    the keyboard (each key press is the user's choice, as a pick from its
    list is); the box is looked up again for each key, as the dialog may
    rebuild it."""
    def current():
        return program.until(find_combo, what, timeout=30)
    for keys in ("Down", "Up"):
        for _ in range(12):
            combo = current()
            if re.search(re.escape(wanted), combo.name or ""):
                return
            try:
                driver.focus(combo)
                driver.key(keys, program=program)
            except Exception:
                pass  # the box went while we pressed; look again
            time.sleep(0.2)
    raise driver.JourneyFailure("%s: %r is not among its entries (shows %r)" % (what, wanted, current().name))


class OtherDevice(threading.Thread):
    """Another device of the same account pushing operations through the
    server's API while the soak runs: comments on other tasks, task edits
    and status changes, renames of the demo bot, a new task now and then."""

    def __init__(self, session, project_id, tasks, demo_bot):
        super().__init__(daemon=True)
        self.server = driver.Server(session.api_url)  # a sign-in of its own
        self.project_id = project_id
        self.tasks = tasks
        self.demo_bot = demo_bot
        self.stopping = threading.Event()
        self.pushed = 0
        self.error = None
        self.random = random.Random(7)

    def push_one(self, n):
        task = self.random.choice(self.tasks)
        kind = n % 5
        if kind == 0:
            self.server.post("/comment-task", {"task_id": task["id"], "message": "С другого устройства %d" % n})
        elif kind == 1:
            self.server.post("/edit-task", {"id": task["id"], "title": task["title"],
                                            "description": "Правка с другого устройства %d" % n})
        elif kind == 2:
            self.server.post("/update-status", {"task_id": task["id"],
                                                "new_status": self.random.choice(["open", "in_progress", "backlog"])})
        elif kind == 3 and self.demo_bot:
            self.server.post("/rename-agent", {"id": self.demo_bot, "name": "Кодекс %d" % n})
        else:
            self.server.post("/new-task", {"project_id": self.project_id, "title": "Новая задача %d" % n,
                                           "description": "", "idempotency_key": "soak-%d" % n})

    def run(self):
        n = 0
        try:
            while not self.stopping.wait(self.random.uniform(0.5, 2.0)):
                self.push_one(n)
                n += 1
                self.pushed = n
        except Exception as error:  # reported by the soak's loop
            self.error = error

    def check(self):
        if self.error is not None:
            raise driver.JourneyFailure("the other device's pushes failed: %r" % (self.error,))


# ---------------------------------------------------------------------------
# Setting up


def add_provider(program, j, models_url):
    j.step("Bots: add the stand-in model service as a provider and check it")
    program.press("the rail's \"Bots\"", "push button", "Bots")
    program.press("the \"Add provider\" button", "push button", "Add provider")
    top = dialog_top(program, "label", "New provider")
    fields = driver.find_all(top, re.compile(r"text$"))
    j.check(len(fields) >= 3, "the provider dialog shows %d text fields:\n%s" % (len(fields), "\n".join(driver.describe(top))))
    driver.set_text(fields[0], PROVIDER)
    choose_in_combo(program, lambda: driver.find(top, "combo box", re.compile("openai|anthropic")), "anthropic",
                    "the provider's protocol")
    driver.set_text(fields[1], models_url + "/")
    driver.set_text(fields[2], "sk-standin")
    driver.press(program.wait("the dialog's \"Check\"", "push button", "Check", root=top))
    program.wait("the check's answer", "label", re.compile("the key works"), timeout=30)
    driver.press(program.wait("the dialog's \"Save\"", "push button", "Save", root=top))
    program.wait_gone("the provider dialog closed", "label", "New provider")
    program.wait("the provider in the section", "label", PROVIDER)


def add_bot(session, program, j, workdir):
    j.step("Bots: set up a bot with Claude Code and the stand-in provider")
    program.press("the \"Add a bot\" button", "push button", "Add a bot")
    top = dialog_top(program, "label", "Set up a bot")
    driver.set_text(driver.wait_for(lambda: driver.find(top, "text"), "the bot name field"), BOT)
    driver.press(program.wait("the step's \"Next\"", "push button", "Next", root=top))

    top = dialog_top(program, "label", "Working directory")
    driver.press(program.wait("the \"Choose…\" button", "push button", "Choose…", root=top))
    chooser = driver.wait_for(
        lambda: next((t for t in driver.children(program.app()) if driver.showing(t) and
                      driver.role_name(t) in ("dialog", "file chooser")), None),
        "a folder dialog")
    field = driver.wait_for(lambda: driver.find(chooser, "text"), "the folder dialog's path field")
    driver.focus(field)
    driver.key("ctrl+a")
    driver.type_text(workdir + "/")
    program.until(lambda: driver.text_of(field) == workdir + "/", "the typed folder in the dialog")
    driver.press(driver.find(chooser, "push button", lambda n: n in ("Choose", "Open", "Select")))
    program.until(lambda: driver.find(top, "label", re.compile(re.escape(workdir))), "the chosen folder in the wizard")
    driver.press(program.wait("the step's \"Next\"", "push button", "Next", root=top))

    top = dialog_top(program, "label", "Runner and model")
    program.until(lambda: driver.find(top, None, re.compile("claude")), "the runner \"claude\" offered", timeout=60)
    provider_box = re.compile(r"\(provider\)|No provider|" + re.escape(PROVIDER))
    choose_in_combo(program, lambda: driver.find(top, "combo box", provider_box), PROVIDER,
                    "the runner step's provider")
    j.step("pick the provider's model")
    choose_in_combo(program, lambda: next((c for c in driver.find_all(top, "combo box")
                                           if not provider_box.search(c.name or "")), None),
                    "standin-model", "the runner step's model")
    next_button = program.wait("the step's \"Next\"", "push button", "Next", root=top)
    program.until(lambda: next_button.getState().contains(driver._pyatspi().STATE_ENABLED), "\"Next\" enabled",
                  timeout=30)
    driver.press(next_button)

    j.step("the wizard's check runs the real tool against the model service")
    program.wait("the wizard's end", "label", "Bot configured and running", timeout=240)
    top = dialog_top(program, "label", "Bot configured and running")
    done = driver.find(top, "push button", lambda n: n in ("OK", "Done", "Close", "Got it"))
    if done is not None:
        driver.press(done)
    program.wait_gone("the wizard's end closed", "label", "Bot configured and running")

    def hosted():
        for agent in session.server.get("/my-agents")["agents"]:
            user = agent.get("user", agent)
            if user.get("name") == BOT:
                return user.get("id") or agent.get("id")
        return None
    return driver.wait_for(hosted, "the bot %r on the server" % BOT, timeout=30)


# ---------------------------------------------------------------------------
# One round


def click_until(program, find, shows, what, attempts=6):
    """Clicks what find() finds until shows() holds, waiting for it after
    each click before clicking again: a slow window would otherwise take
    the second click on the dim backdrop of the dialog the first opened,
    and close it.  The other device's writes make pages build their lists
    again, so the target is found anew each time."""
    for _ in range(attempts):
        if shows():
            return
        target = program.until(find, what)
        try:
            driver.click(target)
        except Exception:
            continue  # built again while we clicked: found again
        try:
            program.until(shows, what, timeout=15)
            return
        except driver.JourneyFailure:
            continue
    raise driver.JourneyFailure("%s: not shown after %d clicks" % (what, attempts))


def open_board(program, j, name=driver.DEMO_PROJECT, key=driver.DEMO_KEY):
    """Opens the board of a project from the projects list with a click on
    its row (click_until): the other device's writes make the list build
    its rows again while the soak looks at it, and a press through the
    accessible action clicks a moment later, which a row built again
    meanwhile never gets."""
    j.step("open the board of %s from the projects list" % name)
    row = "%s: %s" % (key, name)
    click_until(program, lambda: program.seen("push button", row),
                lambda: program.seen("label", name) and program.seen(None, re.compile(r"^Open( —|$)")),
                "the board of %s" % name)


def task_view(program, title):
    """The title line of an open task view ("KEY-N: title"; any task view
    when title is a pattern): a banner of the bot's answer names its task
    the same way, but it is a banner over the window, not the view."""
    wanted = title if isinstance(title, re.Pattern) else driver.task_view_title(title)
    for top in driver.children(program.app()):
        if not driver.showing(top):
            continue
        for label in driver.find_all(top, "label", wanted):
            try:
                if driver.role_name(label.parent) == "frame":
                    continue  # the banner's title
            except Exception:
                continue
            return label
    return None


def task_view_closed(program, title):
    program.until(lambda: task_view(program, title) is None, "the task view of \"%s\" closed" % title)


def open_task(program, j, title):
    """Clicks the card of the task until its task view shows: a card the
    other device's writes moved under the pointer opens another task,
    which is closed again."""
    j.step("open the task \"%s\" from its card" % title)
    any_view = re.compile(r"^[A-Z0-9]+-\d+: ")
    for _ in range(4):
        click_until(program, lambda: program.seen("push button", title), lambda: task_view(program, any_view),
                    "a task view opened from the card \"%s\"" % title)
        if task_view(program, title):
            return
        driver.key("Escape", program=program)
        program.until(lambda: task_view(program, any_view) is None, "the other task's view closed")
    raise driver.JourneyFailure("the card \"%s\" never opened its task" % title)


def rail(program, name):
    program.press("the rail's \"%s\"" % name, "push button", name)


def comment_to_bot(session, program, j, task_id, n):
    j.step("round %d: a comment to the bot from its task's thread; the bot answers into the open thread" % n)
    rail(program, "Tasks")
    open_board(program, j)
    open_task(program, j, BOT_TASK)
    program.press("the task view's \"Comments\" button", "push button", "Comments")
    composer = program.wait("the composer \"Add a comment...\"", "text", "Add a comment...")
    before = sum(1 for c in session.server.comments(task_id) if BOT_ANSWER in c.get("message", ""))
    text = "Проверь, пожалуйста, раунд %d" % n
    driver.set_text(composer, text)
    program.press("the \"Send\" button", "push button", "Send")
    driver.wait_text(program, text, "the sent comment in the thread")

    def answered():
        return sum(1 for c in session.server.comments(task_id) if BOT_ANSWER in c.get("message", "")) > before
    driver.wait_for(answered, "the bot's answer to round %d on the server" % n, timeout=120, interval=1)
    driver.wait_text(program, BOT_ANSWER, "the bot's answer in the open thread", timeout=60)
    j.step("round %d: Escape closes the thread, then the task view" % n)
    driver.key("Escape", program=program)
    program.wait_gone("the comment sheet closed", "text", "Add a comment...")
    driver.key("Escape", program=program)
    task_view_closed(program, BOT_TASK)


def other_pages(program, j, n, tasks):
    j.step("round %d: the other board, one of its task views opened and closed" % n)
    rail(program, "Tasks")
    open_board(program, j, OTHER_PROJECT, OTHER_KEY)
    title = tasks[n % len(tasks)]["title"]
    open_task(program, j, title)
    driver.key("Escape", program=program)
    task_view_closed(program, title)
    open_board(program, j)


def switch_theme(program, j, n):
    theme = "Dark" if n % 2 == 0 else "Light"
    j.step("round %d: Settings, theme %s" % (n, theme))
    rail(program, "Settings")
    program.press("the theme card \"%s\"" % theme, "push button", theme)
    program.wait("the Settings page's \"Profile\" section", "label", "Profile")


def rename(program, j, n):
    name = "Демо %d" % n
    j.step("round %d: Settings, \"Rename\" to %r" % (n, name))
    rail(program, "Settings")
    click_until(program, lambda: program.seen("push button", "Rename"), lambda: program.seen("push button", "Save"),
                "the rename dialog")
    top = dialog_top(program, "push button", "Save")
    field = driver.wait_for(lambda: driver.find(top, "text"), "the name field")
    driver.set_text(field, name)
    driver.press(driver.find(top, "push button", "Save"))
    program.wait("the new name on the Settings page", "label", name, timeout=30)


def check_provider(session, program, j, n):
    j.step("round %d: Bots, the provider's dialog, \"Check\" while the page redraws under it" % n)
    rail(program, "Bots")
    # The page builds its list again on every change from the other device.
    click_until(program, lambda: program.seen("push button", "Edit") or program.seen("label", PROVIDER),
                lambda: program.seen("label", "Edit provider"), "the dialog of the provider %r" % PROVIDER)
    top = dialog_top(program, "label", "Edit provider")
    # The other device's pushes redraw the bots page under the dialog.
    time.sleep(1.0)
    driver.press(program.wait("the dialog's \"Check\"", "push button", "Check", root=top))
    program.wait("the check's answer", "label", re.compile("the key works"), timeout=30)
    driver.press(program.wait("the dialog's \"Cancel\"", "push button", "Cancel", root=top))
    program.wait_gone("the provider dialog closed", "label", "Edit provider")


def logs_page(program, j, n):
    j.step("round %d: Settings, the logs page and back" % n)
    rail(program, "Settings")
    program.press("the \"Logs\" row", "push button", "Logs")
    program.wait("the logs page's \"Save to file\"", "push button", "Save to file")
    program.press("the logs page's \"Back\"", "push button", "Back")
    program.wait("the Settings page", "push button", "Rename")


# ---------------------------------------------------------------------------


def journey(session, j):
    server = session.server
    budget = minutes() * 60
    home = session.profile()["HOME"]
    j.step("the stand-in model service, the real Claude Code, a repository for the bot")
    models_url = start_model_service(session)
    bin_folder = os.path.join(home, ".local", "bin")
    os.makedirs(bin_folder, exist_ok=True)
    os.symlink(agent_tool(session, "claude"), os.path.join(bin_folder, "claude"))
    workdir = make_repository(home)

    j.step("another device makes a second project with tasks")
    other_id = server.post("/create-project", {"key": OTHER_KEY, "name": OTHER_PROJECT})["id"]
    for i in range(3):
        server.post("/new-task", {"project_id": other_id, "title": "Нагрузка %d" % i, "description": "",
                                  "idempotency_key": "soak-setup-%d" % i})

    # The tool stays offline and, as root, is told it runs in a sandbox
    # (the journey's session is one).
    env = {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1", "DISABLE_AUTOUPDATER": "1", "DISABLE_TELEMETRY": "1",
           "DISABLE_ERROR_REPORTING": "1", "DO_NOT_TRACK": "1"}
    if os.geteuid() == 0:
        env["IS_SANDBOX"] = "1"
    j.step("start the program with a fresh profile")
    program = session.start(extra_env=env)
    program.window()
    driver.pass_intro(program, j)
    driver.sign_in(program, j)
    driver.wait_projects(program, j, server)

    add_provider(program, j, models_url)
    bot = add_bot(session, program, j, workdir)

    j.step("another device gives the bot a task of the demo project")
    demo = next(p for p in server.projects() if (p.get("key") or p.get("data", {}).get("key")) == driver.DEMO_KEY)
    demo_id = demo.get("id")
    task_id = server.post("/new-task", {"project_id": demo_id, "title": BOT_TASK, "description": "Для сторожа",
                                        "performer_id": bot, "idempotency_key": "soak-bot-task"})["id"]
    j.step("the bot takes the task and answers")
    driver.wait_for(lambda: any(BOT_ANSWER in c.get("message", "") for c in server.comments(task_id)),
                    "the bot's first answer on its task", timeout=120, interval=1)
    others = [t for t in server.tasks() if t.get("title") != BOT_TASK]
    other_tasks = server.tasks(OTHER_KEY)
    demo_bot = next((a.get("user", a).get("id") for a in server.get("/my-agents")["agents"]
                     if a.get("user", a).get("name") != BOT), None)

    pusher = OtherDevice(session, demo_id, others, demo_bot)
    pusher.start()
    started = time.monotonic()
    rounds = 0
    try:
        while rounds == 0 or time.monotonic() - started < budget:
            rounds += 1
            for part in (lambda: comment_to_bot(session, program, j, task_id, rounds),
                         lambda: switch_theme(program, j, rounds),
                         lambda: other_pages(program, j, rounds, other_tasks),
                         lambda: rename(program, j, rounds),
                         lambda: check_provider(session, program, j, rounds),
                         lambda: logs_page(program, j, rounds)):
                part()
                pusher.check()
                session.check_sanitizers()
                if not program.alive():
                    raise driver.JourneyFailure("the program ended with %s" % program.process.returncode)
            driver.log("soak: round %d done after %.1f min; %d operations from the other device" %
                       (rounds, (time.monotonic() - started) / 60, pusher.pushed))
    finally:
        pusher.stopping.set()
        pusher.join(15)
    answers = sum(1 for c in server.comments(task_id) if BOT_ANSWER in c.get("message", ""))
    driver.log("soak: %d rounds in %.1f min, %d answers of the bot, %d operations from the other device" %
               (rounds, (time.monotonic() - started) / 60, answers, pusher.pushed))
    j.check(answers >= rounds, "the bot answered %d of %d comments" % (answers, rounds))
    j.step("the program ends on SIGTERM with status 0")
    session.check_sanitizers()
    j.check(program.stop(), "the program did not end on SIGTERM")
    j.check(program.process.returncode == 0, "the program ended with status %s" % program.process.returncode)


driver.run("soak", journey)
