"""The bot set-up wizard up to its check, with a stand-in agent tool as the
runner: every button of every step has its label, "Choose…" opens a folder
dialog, and the runner step finds the tool."""

import os
import re

import driver

BOT = "Журнал-бот"


def dialog_top(program, title):
    """The wizard's step titled `title`: the dialog drawn over the window."""
    return driver.dialog_top(program, "label", title, "the wizard's step \"%s\"" % title)


def check_labels(j, top, step):
    j.step("every button of the step \"%s\" has its label" % step)
    buttons = driver.find_all(top, "push button")
    j.check(buttons, "the step \"%s\" shows no button" % step)
    blank = [b for b in buttons if not (b.name or "").strip()]
    j.check(not blank, "the step \"%s\" shows %d button(s) without a label:\n%s" %
            (step, len(blank), "\n".join(driver.describe(top))))


def journey(session, j):
    # The stand-in plays Claude Code; detection finds it in ~/.local/bin.
    home = session.profile()["HOME"]
    bin_folder = os.path.join(home, ".local", "bin")
    os.makedirs(bin_folder, exist_ok=True)
    os.symlink(os.path.join(session.build, "tools", "agent_standin", "agent_standin"),
               os.path.join(bin_folder, "claude"))
    # A "codex" whose --version answers only once the journey lets it
    # (bounded), so the search for the runners can be seen while it runs.
    release = os.path.join(home, "codex-may-answer")
    codex = os.path.join(bin_folder, "codex")
    with open(codex, "w") as f:
        f.write("#!/bin/sh\n[ \"$1\" = --version ] || exit 2\ni=0\n"
                "while [ ! -e '%s' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\necho codex-cli 0.9\n" % release)
    os.chmod(codex, 0o755)
    workdir = os.path.join(home, "bot-work")
    os.makedirs(workdir, exist_ok=True)

    program = driver.first_start(session, j)
    j.step("open the Bots tab and press \"Add a bot\"")
    driver.press(program.wait("the rail's \"Bots\"", "push button", "Bots"))
    driver.press(program.wait("the \"Add a bot\" button", "push button", "Add a bot"))

    top = dialog_top(program, "Set up a bot")
    check_labels(j, top, "Set up a bot")
    j.step("name the bot")
    driver.set_text(driver.wait_for(lambda: driver.find(top, "text"), "the bot name field"), BOT)
    driver.press(program.wait("the step's \"Next\"", "push button", "Next", root=top))

    top = dialog_top(program, "Working directory")
    check_labels(j, top, "Working directory")
    j.step("\"Choose…\" opens a folder dialog")
    before = set(id(t) for t in driver.children(program.app()))
    driver.press(program.wait("the \"Choose…\" button", "push button", "Choose…", root=top))
    chooser = driver.wait_for(
        lambda: next((t for t in driver.children(program.app()) if driver.showing(t) and
                      driver.role_name(t) in ("dialog", "file chooser") ), None),
        "a folder dialog")
    field = driver.wait_for(lambda: driver.find(chooser, "text"), "the folder dialog's path field")
    j.step("type the folder into the dialog and choose it")
    driver.focus(field)
    driver.key("ctrl+a")
    driver.type_text(workdir + "/")
    program.until(lambda: driver.text_of(field) == workdir + "/", "the typed folder in the dialog")
    driver.press(driver.find(chooser, "push button", lambda n: n in ("Choose", "Open", "Select")))
    program.until(lambda: driver.find(top, "label", re.compile(re.escape(workdir))),
                  "the chosen folder in the wizard")
    driver.press(program.wait("the step's \"Next\"", "push button", "Next", root=top))

    top = dialog_top(program, "Looking for runners")
    j.step("the search lists each tool as it is found")
    driver.wait_for(lambda: driver.find(top, "label", re.compile(re.escape(os.path.join(bin_folder, "claude")))),
                    "the path of \"claude\" in the search", timeout=30)
    j.check(driver.find(top, "label", "looking…") is not None, "codex is not shown as still looked for")
    session.screenshot("10_bot_wizard_runner_search")
    with open(release, "w"):
        pass

    top = dialog_top(program, "Runner and model")
    j.step("the runner step finds the stand-in tool")
    driver.wait_for(lambda: driver.find(top, None, re.compile("claude|Claude")), "the runner \"claude\" offered",
                    timeout=30)
    j.check(driver.find(top, None, re.compile("No runner found")) is None, "the runner step says no runner found")
    check_labels(j, top, "Runner and model")
    driver.press(program.wait("the step's \"Next\"", "push button", "Next", root=top))

    # The check of a stand-in tool may end before a look finds its step:
    # then the step that follows it is shown.
    j.step("the check runs and ends")
    title = driver.wait_for(
        lambda: next((t for t in ("Checking the bot", "Bot configured and running") if program.seen("label", t)), None),
        "the wizard's check or its end", timeout=60)
    top = dialog_top(program, title)
    check_labels(j, top, title)

    j.step("the bot carries the name given through the accessibility interface")
    def named():
        for agent in session.server.get("/my-agents")["agents"]:
            user = agent.get("user", agent)
            if user.get("name") == BOT:
                return agent
        return None
    driver.wait_for(named, "a bot named %r on the server" % BOT, timeout=30)


driver.run("10_bot_wizard", journey)
