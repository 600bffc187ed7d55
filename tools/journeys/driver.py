"""Drives the real orvane program the way assistive technology sees it.

A journey runs in a session of its own (see run-journey): a private session
bus, an X server of its own (Xvfb), gnome-keyring's Secret Service, the
accessibility bus, and the stand-in tracker server with its demo data on a
free loopback port.  The program is the binary scripts/run starts, with the
environment it gets there; each start has a profile of its own (HOME and XDG
folders), so a second client is a second profile against the same server.

Widgets are found by role and accessible name in the AT-SPI tree, as a
screen reader finds them; they are pressed through their AT-SPI actions, and
through xdotool (at the middle of the widget's extents) where a widget has
no action.  Every wait has a deadline and polls a condition.

Run by Debian's own /usr/bin/python3, which has python3-pyatspi.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request

DEMO_EMAIL = "demo@orvane.test"
DEMO_CODE = "123456"
DEMO_PROJECT = "Демо-проект"
DEMO_KEY = "DEMO"

# How long a step may take before the journey fails.  The program starts in
# about a second; a sync round-trip to the loopback server takes less.
DEFAULT_TIMEOUT = float(os.environ.get("ORVANE_JOURNEY_TIMEOUT", "20"))

# A folder where a start that dies of a signal leaves its core (off unless
# set): the program's cores go to its working folder, the profile's HOME.
CORES = os.environ.get("ORVANE_JOURNEY_CORES")


def _allow_cores():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def _build_is_sanitized(build):
    """Whether the build folder was configured with ORVANE_SANITIZE=ON."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            return re.search(r"^ORVANE_SANITIZE:BOOL=(ON|1|TRUE|YES)$", f.read(), re.M | re.I) is not None
    except OSError:
        return False


# Against a build under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/test --sanitize) every program runs several times slower: each
# wait gets this many times its deadline, and the session fails on any
# finding a sanitized process reports (see Session.finish).
SANITIZED = _build_is_sanitized(os.environ.get("ORVANE_BUILD_DIR") or (sys.argv[1] if len(sys.argv) > 1 else "."))
TIME_SCALE = float(os.environ.get("ORVANE_JOURNEY_TIME_SCALE", "6" if SANITIZED else "1"))


class JourneyFailure(Exception):
    pass


def log(message):
    sys.stdout.write("[%8.3f] %s\n" % (time.monotonic() - _started, message))
    sys.stdout.flush()


_started = time.monotonic()


def wait_for(condition, what, timeout=DEFAULT_TIMEOUT, interval=0.1):
    """Polls condition() until it returns a true value, which it returns;
    fails with `what` once the deadline passes.  Errors of the accessibility
    tree while a window changes count as "not yet"."""
    timeout *= TIME_SCALE
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        _pump_events()
        try:
            value = condition()
            if value:
                return value
        except JourneyFailure:
            raise
        except Exception as error:  # a widget went away while we looked
            last_error = error
        if time.monotonic() > deadline:
            detail = " (last error: %r)" % last_error if last_error else ""
            raise JourneyFailure("not seen within %.0f s: %s%s" % (timeout, what, detail))
        time.sleep(interval)


def _free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------
# The accessibility tree


def _pyatspi():
    import pyatspi  # imported once the session bus and the a11y bus are up
    return pyatspi


# Popup menus are no children of their application in the tree (the toolkit
# leaves popups out); a screen reader meets them through their events, and
# so do the journeys.  Every widget that starts to show is kept with the time
# its event came (for popups, and for timing what shows).
_shown = []
_listening = [False]


def _on_showing(event):
    if event.detail1:
        _shown.append((time.monotonic(), event.source))


def listen_popups():
    if not _listening[0]:
        _pyatspi().Registry.registerEventListener(_on_showing, "object:state-changed:showing")
        _listening[0] = True


def _pump_events():
    if not _listening[0]:
        return
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def menu_items(timeout=DEFAULT_TIMEOUT):
    """The entries of the popup menu that shows now."""
    def look():
        _pump_events()
        for _, source in reversed(_shown[-300:]):
            if role_name(source) == "popup menu" and showing(source):
                items = [item for item in children(source) if role_name(item).endswith("menu item")]
                if items:
                    return items
        return None
    return wait_for(look, "a popup menu's entries", timeout)


def shown_mark():
    """A mark in the record of shown widgets, for wait_shown."""
    _pump_events()
    return len(_shown)


def wait_shown(program, role, name, since, what, timeout=DEFAULT_TIMEOUT):
    """Waits for the event of a widget of the program with that role and
    name starting to show, after the mark `since`; returns the time the
    event came (time.monotonic()).  Cheaper than looking through the tree,
    so good for timing."""
    timeout *= TIME_SCALE
    deadline = time.monotonic() + timeout
    index = since
    while True:
        _pump_events()
        while index < len(_shown):
            stamp, source = _shown[index]
            index += 1
            try:
                if (source.get_process_id() == program.pid and _matches(role_name(source), role)
                        and _matches(source.name, name)):
                    return stamp
            except Exception:
                continue
        if not program.alive():
            raise JourneyFailure("the program ended (exit %s) while waiting for %s" %
                                 (program.process.returncode, what))
        if time.monotonic() > deadline:
            raise JourneyFailure("not seen within %.0f s: %s" % (timeout, what))
        time.sleep(0.002)


def role_name(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return "?"


def showing(acc):
    pyatspi = _pyatspi()
    try:
        states = acc.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def children(acc):
    try:
        count = acc.childCount
    except Exception:
        return []
    result = []
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            result.append(child)
    return result


def walk(acc, only_showing=True, depth=0, max_depth=60):
    """Yields acc and its descendants, skipping hidden branches."""
    if depth > max_depth:
        return
    if only_showing and depth > 0 and not showing(acc):
        return
    yield acc
    for child in children(acc):
        yield from walk(child, only_showing, depth + 1, max_depth)


def _matches(value, pattern):
    if pattern is None:
        return True
    if value is None:
        return False
    if isinstance(pattern, re.Pattern):
        return pattern.search(value) is not None
    if callable(pattern):
        return bool(pattern(value))
    return value == pattern


def find_all(root, role=None, name=None, only_showing=True):
    """Widgets below root whose role name (e.g. "push button", "text",
    "label") and accessible name match; a pattern is a string (equal), a
    compiled regex (search) or a callable."""
    found = []
    for acc in walk(root, only_showing):
        if acc is root:
            continue
        if role is not None and not _matches(role_name(acc), role):
            continue
        try:
            acc_name = acc.name
        except Exception:
            continue
        if not _matches(acc_name, name):
            continue
        found.append(acc)
    return found


def find(root, role=None, name=None, only_showing=True):
    found = find_all(root, role, name, only_showing)
    return found[0] if found else None


def texts(root):
    """Every name and text the user can see below root."""
    seen = []
    for acc in walk(root):
        try:
            if acc.name:
                seen.append(acc.name)
            if acc.description:
                seen.append(acc.description)
            text = text_of(acc)
            if text and text != acc.name:
                seen.append(text)
        except Exception:
            pass
    return seen


def text_of(acc):
    try:
        text = acc.queryText()
    except Exception:
        return None
    try:
        return text.getText(0, -1)
    except Exception:
        return None


def describe(acc, depth=0, max_depth=40, out=None, only_showing=True):
    """The tree below acc as indented lines (for failures and exploring)."""
    out = [] if out is None else out
    if depth > max_depth:
        return out
    try:
        line = "%s%s %r" % ("  " * depth, role_name(acc), acc.name)
        text = text_of(acc)
        if text and text != acc.name:
            line += " text=%r" % text[:80]
        try:
            action = acc.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            if names:
                line += " actions=%s" % ",".join(names)
        except Exception:
            pass
        out.append(line)
    except Exception as error:
        out.append("%s<gone %r>" % ("  " * depth, error))
        return out
    for child in children(acc):
        if only_showing and not showing(child):
            continue
        describe(child, depth + 1, max_depth, out, only_showing)
    return out


def extents(acc):
    pyatspi = _pyatspi()
    box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


# ---------------------------------------------------------------------------
# Input


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=10)


def press(acc, action_names=("Press", "press", "click", "Click", "activate", "Activate", "Toggle", "toggle")):
    """Presses a widget through its AT-SPI action; clicks the middle of it
    with the pointer where it has none."""
    try:
        action = acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in action_names:
            if wanted in names:
                action.doAction(names.index(wanted))
                return
    except NotImplementedError:
        pass
    except Exception:
        pass
    click(acc)


def top_level(acc):
    """The window acc is in: its ancestor just below the application."""
    node = acc
    while True:
        parent = node.parent
        if parent is None or role_name(parent) == "application":
            return node
        node = parent


def dialog_top(program, role, title, what=None):
    """The dialog drawn over the window that shows `title` (an accessible of
    `role`): the window's child that holds it."""
    def look():
        label = program.seen(role, title)
        if label is None:
            return None
        node = label
        while node.parent is not None and role_name(node.parent.parent) != "application":
            node = node.parent
        return node
    return wait_for(look, what or "the dialog showing %r" % title)


def _inside(box, x, y):
    bx, by, bw, bh = box
    return bx <= x < bx + bw and by <= y < by + bh


def _clip(acc):
    """The part of the screen where acc can show: the intersection of its
    ancestors' boxes (a scrolled area clips what it holds)."""
    left, top, right, bottom = -10**6, -10**6, 10**6, 10**6
    node = acc.parent
    while node is not None and role_name(node) != "application":
        try:
            x, y, w, h = extents(node)
        except Exception:
            break
        if w > 0 and h > 0:
            left, top = max(left, x), max(top, y)
            right, bottom = min(right, x + w), min(bottom, y + h)
        node = node.parent
    return left, top, right, bottom


def scroll_into_view(acc, attempts=40):
    """Turns the mouse wheel over the nearest scrolled ancestor until the
    middle of acc shows inside every ancestor that clips it."""
    for _ in range(attempts):
        x, y, w, h = extents(acc)
        cx, cy = x + w // 2, y + h // 2
        left, top, right, bottom = _clip(acc)
        if left <= cx < right and top <= cy < bottom:
            return
        # The nearest ancestor that holds a scroll bar scrolls acc.
        area = acc.parent
        while area is not None and not find(area, "scroll bar"):
            area = area.parent
        if area is None or role_name(area) == "application":
            raise JourneyFailure("%s %r lies outside what shows and nothing scrolls it" % (role_name(acc), acc.name))
        # The wheel turns over the part of the area inside the window.
        ax, ay, aw, ah = extents(area)
        wx, wy, ww, wh = extents(top_level(acc))
        al, at_ = max(ax, wx), max(ay, wy)
        ar, ab = min(ax + aw, wx + ww), min(ay + ah, wy + wh)
        xdotool("mousemove", (al + ar) // 2, (at_ + ab) // 2)
        xdotool("click", 5 if cy >= bottom else 4)
        try:
            wait_for(lambda: extents(acc) != (x, y, w, h), "the page scrolled", timeout=2, interval=0.05)
        except JourneyFailure:
            # Nothing scrolls further: an ancestor reports a box smaller
            # than what it shows; the window's own box decides.
            if _inside(extents(top_level(acc)), cx, cy):
                return
            raise
    raise JourneyFailure("%s %r could not be scrolled into view" % (role_name(acc), acc.name))


def click(acc, button=1, double=False):
    """Clicks the middle of the widget with the pointer (scrolling it into
    view first)."""
    scroll_into_view(acc)
    x, y, w, h = extents(acc)
    if w <= 0 or h <= 0:
        raise JourneyFailure("%s %r has no extents to click" % (role_name(acc), acc.name))
    xdotool("mousemove", x + w // 2, y + h // 2)
    if double:
        xdotool("click", "--repeat", 2, "--delay", 80, button)
    else:
        xdotool("click", button)


def drag(source, target, hold=0.5):
    """Drags source onto the middle of target with the pointer: the button
    is held down `hold` seconds before the pointer moves (a card starts its
    drag on a long press), then it moves in small steps."""
    scroll_into_view(source)
    sx, sy, sw, sh = extents(source)
    x0, y0 = sx + sw // 2, sy + sh // 2
    # The middle of the part of the target that shows.
    tx, ty, tw, th = extents(target)
    left, top, right, bottom = _clip(target)
    left, top = max(left, tx), max(top, ty)
    right, bottom = min(right, tx + tw), min(bottom, ty + th)
    if right <= left or bottom <= top:
        raise JourneyFailure("the drop target %r does not show" % target.name)
    x1, y1 = (left + right) // 2, (top + bottom) // 2
    xdotool("mousemove", x0, y0)
    xdotool("mousedown", 1)
    time.sleep(hold)  # the long press itself, part of the gesture
    steps = 20
    for i in range(1, steps + 1):
        xdotool("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        time.sleep(0.02)  # pointer motion, spread out as a hand moves it
    xdotool("mouseup", 1)


def focus(acc):
    try:
        if acc.queryComponent().grabFocus():
            return
    except Exception:
        pass
    click(acc)


def key(*combos, program=None):
    """Keys to the focused widget, e.g. key("ctrl+q"), key("Return"); with
    `program`, its window is given the keyboard first (no window manager
    runs to give it on a click)."""
    if program is not None:
        windows = program_windows(program)
        if windows:
            xdotool("windowfocus", "--sync", windows[-1])
    xdotool("key", "--clearmodifiers", *combos)


def type_text(text):
    """Types text with the keyboard into the focused widget."""
    # Characters the keyboard map lacks are mapped onto a spare key while
    # typing; at a short delay the program sees the first one too late.
    xdotool("type", "--delay", 80, "--", text)


def type_checked(acc, text, attempts=5):
    """Types text with the keyboard at the end of the focused field `acc`, a
    character at a time, each checked in the field before the next.  A
    loaded display server can garble a character xdotool maps onto a spare
    key; what came out instead is erased with BackSpace and the character
    typed again, at most `attempts` times."""
    for ch in text:
        before = text_of(acc) or ""
        for attempt in range(1, attempts + 1):
            type_text(ch)
            try:
                wait_for(lambda: (text_of(acc) or "") == before + ch, "the typed %r" % ch, timeout=5)
                break
            except JourneyFailure:
                now = text_of(acc) or ""
                if attempt == attempts or not now.startswith(before):
                    raise JourneyFailure("the field ends with %r after typing %r of %r"
                                         % (now[len(before):], ch, text))
                log("the field shows %r for the typed %r; typing it again" % (now[len(before):], ch))
                for _ in range(len(now) - len(before)):
                    key("BackSpace")
    return text_of(acc)


def type_into(acc, text):
    """Replaces what an editable field holds by text typed with the keyboard."""
    focus(acc)
    key("ctrl+a")
    key("BackSpace")
    wait_for(lambda: not text_of(acc), "the emptied field")
    return type_checked(acc, text)


def set_text(acc, text):
    """Puts text into an editable field: through the EditableText interface
    where the field has it, else by focusing it and typing."""
    try:
        editable = acc.queryEditableText()
        if editable.setTextContents(text) and text_of(acc) == text:
            return
    except Exception:
        pass
    focus(acc)
    key("ctrl+a")
    key("BackSpace")
    type_text(text)


# ---------------------------------------------------------------------------
# The stand-in server's REST API


class Server:
    def __init__(self, url):
        self.url = url
        self._token = None

    def request(self, method, path, body=None, token=None, query=None):
        url = self.url + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as error:
            raise JourneyFailure("server %s %s: %s %s" % (method, path, error.code, error.read()[:300]))

    def token(self):
        """A token of the demo account of its own (signed in over the API)."""
        if self._token is None:
            track = self.request("POST", "/api/request-otp", {"email": DEMO_EMAIL})["track_id"]
            self._token = self.request("POST", "/api/verify-otp", {"track_id": track, "code": DEMO_CODE})["token"]
        return self._token

    def get(self, path, **query):
        return self.request("GET", "/api" + path, token=self.token(), query=query or None)

    def post(self, path, body):
        return self.request("POST", "/api" + path, body, token=self.token())

    def projects(self):
        return self.get("/projects")["projects"]

    def board(self, key=DEMO_KEY, archive=None):
        query = {"key": key}
        if archive is not None:
            query["archive"] = "true" if archive else "false"
        return self.get("/board-by-key", **query)

    def tasks(self, key=DEMO_KEY, archive=None):
        """Every task of the board of `key`, wherever the reply keeps them."""
        return list(_tasks_in(self.board(key, archive)))

    def task_titled(self, title, key=DEMO_KEY, archive=None):
        for task in self.tasks(key, archive):
            if task.get("title") == title:
                return task
        return None

    def comments(self, task_id):
        return self.get("/get-task-comments", task_id=task_id)["comments"]


def _tasks_in(value):
    if isinstance(value, dict):
        if "title" in value and "id" in value and ("status" in value or "project_id" in value):
            yield value
            return
        for item in value.values():
            yield from _tasks_in(item)
    elif isinstance(value, list):
        for item in value:
            yield from _tasks_in(item)


# ---------------------------------------------------------------------------
# The session


def _repo():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Program:
    """One start of the orvane binary, with its profile."""

    def __init__(self, session, profile, args, env):
        self.session = session
        self.profile = profile
        self.log_path = os.path.join(profile, "orvane-%d.log" % session.next_start())
        self.log_file = open(self.log_path, "wb")
        self.started = time.monotonic()
        self.cwd = profile
        self.process = subprocess.Popen([session.binary, *args], env=env, stdout=self.log_file,
                                        stderr=subprocess.STDOUT, cwd=profile,
                                        preexec_fn=_allow_cores if CORES else None)
        self.pid = self.process.pid
        session.programs.append(self)

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        timeout *= TIME_SCALE
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyFailure("the program (pid %d) did not end within %.0f s" % (self.pid, timeout))

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def app(self, timeout=DEFAULT_TIMEOUT):
        """The program's application in the accessibility tree."""
        pyatspi = _pyatspi()

        def look():
            if not self.alive():
                raise JourneyFailure("the program ended (exit %s) before its window showed:\n%s" %
                                     (self.process.returncode, self.log()[-3000:]))
            desktop = pyatspi.Registry.getDesktop(0)
            for app in children(desktop):
                try:
                    if app.get_process_id() == self.pid:
                        app.setCacheMask(pyatspi.cache.NONE)
                        return app
                except Exception:
                    continue
            return None

        return wait_for(look, "the program's application on the accessibility bus", timeout)

    def window(self, timeout=DEFAULT_TIMEOUT):
        """The program's shown top-level window."""
        app = self.app(timeout)

        def look():
            for child in children(app):
                if showing(child):
                    return child
            return None

        return wait_for(look, "the program's window", timeout)

    def wait(self, what, role=None, name=None, timeout=DEFAULT_TIMEOUT, root=None):
        """Waits until a widget of that role and name shows; returns it."""
        def look():
            if not self.alive():
                raise JourneyFailure("the program ended (exit %s) while waiting for %s:\n%s" %
                                     (self.process.returncode, what, self.log()[-3000:]))
            base = root if root is not None else self.app()
            for top in children(base) if root is None else [base]:
                if root is None and not showing(top):
                    continue
                hit = find(top, role, name)
                if hit is not None:
                    return hit
            return None

        return wait_for(look, what, timeout)

    def act(self, what, role, name, action, timeout=DEFAULT_TIMEOUT):
        """Finds the widget and acts on it (press, click), finding it again
        where the window rebuilt it in between."""
        def attempt():
            widget = self.seen(role, name)
            if widget is None:
                return None
            action(widget)
            return widget
        return self.until(attempt, what, timeout)

    def press(self, what, role, name, timeout=DEFAULT_TIMEOUT):
        return self.act(what, role, name, press, timeout)

    def click(self, what, role, name, timeout=DEFAULT_TIMEOUT):
        return self.act(what, role, name, click, timeout)

    def until(self, condition, what, timeout=DEFAULT_TIMEOUT, interval=0.1):
        """wait_for(condition), failing at once if the program ends."""
        def look():
            if not self.alive():
                raise JourneyFailure("the program ended (exit %s) while waiting for %s:\n%s" %
                                     (self.process.returncode, what, self.log()[-3000:]))
            return condition()
        return wait_for(look, what, timeout, interval)

    def wait_gone(self, what, role=None, name=None, timeout=DEFAULT_TIMEOUT):
        def look():
            for top in children(self.app()):
                if showing(top) and find(top, role, name) is not None:
                    return False
            return True

        wait_for(look, what, timeout)

    def seen(self, role=None, name=None):
        for top in children(self.app()):
            if showing(top):
                hit = find(top, role, name)
                if hit is not None:
                    return hit
        return None

    def visible_texts(self):
        result = []
        for top in children(self.app()):
            if showing(top):
                result.extend(texts(top))
        return result

    def tree(self):
        lines = []
        for top in children(self.app(timeout=2)):
            if showing(top):
                describe(top, out=lines)
        return "\n".join(lines)

    def stop(self):
        """Ends the program as a session's end does (SIGTERM); True when it
        was still running and ended by itself."""
        ended = False
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10 * TIME_SCALE)
                ended = True
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.log_file.close()
        return ended


    def keep_core(self):
        """With ORVANE_JOURNEY_CORES set, a start that died of a signal
        leaves its core there, with the threads' backtraces beside it."""
        code = self.process.poll()
        if not CORES or code is None or code >= 0:
            return
        core = os.path.join(self.cwd, "core")
        if not os.path.exists(core):
            log("pid %d died of signal %d and left no core" % (self.pid, -code))
            return
        os.makedirs(CORES, exist_ok=True)
        kept = os.path.join(CORES, "core-%s-%d" % (self.session.name, self.pid))
        shutil.move(core, kept)
        trace = kept + ".txt"
        with open(trace, "wb") as out:
            subprocess.run(["gdb", "-batch", "-ex", "thread apply all bt", self.session.binary, kept],
                           stdout=out, stderr=subprocess.STDOUT, timeout=300)
        log("pid %d died of signal %d: core %s, backtraces %s" % (self.pid, -code, kept, trace))


# What a sanitizer's report starts with, and the statuses of a process that
# crashed rather than ended.
_SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
_CRASH_STATUSES = tuple(-s for s in (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGFPE))


class Session:
    """Xvfb, gnome-keyring, the accessibility bus and the demo server of one
    journey; it expects to run inside dbus-run-session (run-journey)."""

    def __init__(self, build, name, width=1400, height=900):
        self.build = os.path.abspath(build)
        self.name = name
        self.binary = os.path.join(self.build, "app", "orvane")
        self.server_binary = os.path.join(self.build, "tools", "tracker_server", "tracker_server")
        self.shots = os.path.join(self.build, "journeys")
        os.makedirs(self.shots, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="orvane-journey-%s-" % name)
        self.children = []
        self.programs = []
        self._starts = 0
        self._profiles = {}
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise JourneyFailure("no session bus: run the journey through run-journey (dbus-run-session)")
        if SANITIZED:
            self._report_sanitizers()
        self._start_display(width, height)
        self._start_keyring()
        self._start_a11y_bus()
        listen_popups()
        self._start_server()

    def next_start(self):
        self._starts += 1
        return self._starts

    # -- the sanitizers

    def _report_sanitizers(self):
        """Every sanitized process of the session (the program, the demo
        server, the programs they start) writes what its sanitizers find to
        a file of its own in <build>/journeys/sanitizers/<journey>-<pid>/
        (one folder per attempt, so a second attempt leaves the first one's
        findings for scripts/test to see), named after its process, wherever
        its standard error goes; the session fails when one is there
        (check_sanitizers)."""
        self.sanitizer_reports = os.path.join(self.shots, "sanitizers", "%s-%d" % (self.name, os.getpid()))
        os.makedirs(self.sanitizer_reports, exist_ok=True)
        prefix = os.path.join(self.sanitizer_reports, "report")
        # Qt is built without frame pointers, so the quick unwinder stops at
        # the first frame of Qt; the suppressions of tools/sanitizers/lsan.supp
        # name a frame of Qt a few calls deeper, which the full unwinder
        # reaches (kept short: it runs at every allocation).
        extra = {"ASAN_OPTIONS": ["fast_unwind_on_malloc=0", "malloc_context_size=6"]}
        for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            options = [o for o in os.environ.get(variable, "").split(":")
                       if o and not o.startswith("log_path=")]
            os.environ[variable] = ":".join(options + extra.get(variable, []) + ["log_path=" + prefix])
        log("sanitized build: waits %g times as long; sanitizer reports in %s" % (TIME_SCALE, self.sanitizer_reports))

    def sanitizer_findings(self):
        """The reports sanitized processes wrote so far: [(file, text)]."""
        folder = getattr(self, "sanitizer_reports", None)
        if not folder or not os.path.isdir(folder):
            return []
        found = []
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            if text.strip():
                found.append((path, text))
        for program in self.programs:
            text = program.log()
            if any(mark in text for mark in _SANITIZER_MARKS):
                found.append((program.log_path, text))
        return found

    def check_sanitizers(self):
        """Fails with the first report when a sanitized process found a
        fault (a no-op against a plain build)."""
        found = self.sanitizer_findings()
        if found:
            path, text = found[0]
            raise JourneyFailure("%d sanitizer report(s); the first, %s:\n%s" % (len(found), path, text[-6000:]))

    def finish(self):
        """The end of a passed journey against a sanitized build: every
        program still running is ended as the session's end ends it
        (SIGTERM) and must end by itself with status 0, no program may have
        died of a signal it did not get from the journey, and no sanitized
        process may have reported a finding (a leak at an exit included)."""
        if not SANITIZED:
            return
        problems = []
        for program in self.programs:
            if program.alive():
                if not program.stop():
                    problems.append("the program (pid %d) did not end within %.0f s of SIGTERM" %
                                    (program.pid, 10 * TIME_SCALE))
                elif program.process.returncode != 0:
                    problems.append("the program (pid %d) ended with status %s after SIGTERM" %
                                    (program.pid, program.process.returncode))
            elif program.process.returncode in _CRASH_STATUSES:
                problems.append("the program (pid %d) died of signal %d" %
                                (program.pid, -program.process.returncode))
        self.check_sanitizers()
        if problems:
            raise JourneyFailure("; ".join(problems))

    # -- the session's daemons

    def _spawn(self, argv, env=None, stdin=None, stdout=None):
        process = subprocess.Popen(argv, env=env or os.environ.copy(), stdin=stdin,
                                   stdout=stdout if stdout is not None else subprocess.DEVNULL,
                                   stderr=subprocess.STDOUT if stdout is not None else subprocess.DEVNULL)
        self.children.append(process)
        return process

    def _start_display(self, width, height):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                      "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            raise JourneyFailure("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        log("display %s" % os.environ["DISPLAY"])

    def _bus_has(self, name):
        reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                               capture_output=True, text=True, timeout=10)
        return "boolean true" in reply.stdout

    def _start_keyring(self):
        # The keyrings live in the session's own folder.  The password given
        # on standard input creates and unlocks the login keyring, the default
        # collection; an empty one creates none, and the first secret stored
        # then waits on a password prompt that nobody can answer.
        data = os.path.join(self.work, "keyring")
        os.makedirs(data, exist_ok=True)
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = os.environ.copy()
        env.update({"XDG_DATA_HOME": data, "XDG_RUNTIME_DIR": runtime, "HOME": self.work})
        keyring = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              env=env, stdin=subprocess.PIPE)
        keyring.stdin.write(b"journey")
        keyring.stdin.close()
        wait_for(lambda: self._bus_has("org.freedesktop.secrets"), "gnome-keyring's Secret Service")

    def _start_a11y_bus(self):
        launcher = "/usr/libexec/at-spi-bus-launcher"
        self._spawn([launcher, "--launch-immediately"])
        wait_for(lambda: self._bus_has("org.a11y.Bus"), "the accessibility bus (at-spi-bus-launcher)")

    def _start_server(self):
        self.server_log = os.path.join(self.work, "server.log")
        self.server_process = self._spawn([self.server_binary, "--port", "0", "--db",
                                           os.path.join(self.work, "server.sqlite3"), "--demo"],
                                          stdout=open(self.server_log, "wb"))

        def port():
            with open(self.server_log, encoding="utf-8", errors="replace") as f:
                text = f.read()
            found = re.search(r"^listening on (\d+)", text, re.M)
            if self.server_process.poll() is not None:
                raise JourneyFailure("the demo server ended:\n" + text)
            return found and "demo account" in text and found.group(1)

        self.api_url = "http://127.0.0.1:%s" % wait_for(port, "the demo server listening")
        self.server = Server(self.api_url)
        log("demo server %s" % self.api_url)

    def account_token(self, email):
        """A token of another account of the server: its one-time code is
        read from the server's output, where the stand-in prints it."""
        track = self.server.request("POST", "/api/request-otp", {"email": email})["track_id"]

        def code():
            with open(self.server_log, encoding="utf-8", errors="replace") as f:
                found = re.findall(r"^one-time code for %s: (\d{6})$" % re.escape(email), f.read(), re.M)
            return found[-1] if found else None
        reply = self.server.request("POST", "/api/verify-otp",
                                    {"track_id": track, "code": wait_for(code, "the code for %s" % email)})
        return reply["token"]

    def shared_project(self, owner_email, key, name):
        """A project of another account, with the demo user as an employee,
        made over the server's API: the owner's token and the project's id."""
        token = self.account_token(owner_email)
        project_id = self.server.request("POST", "/api/create-project", {"key": key, "name": name}, token=token)["id"]
        self.server.request("POST", "/api/invite-member", {"project_id": project_id, "email": DEMO_EMAIL,
                                                           "role": "employee"}, token=token)
        return token, project_id

    # -- the program

    def profile(self, name="user"):
        """The folders of one user of the program (created once)."""
        if name not in self._profiles:
            root = os.path.join(self.work, "profile-" + name)
            folders = {"HOME": root, "XDG_CONFIG_HOME": os.path.join(root, ".config"),
                       "XDG_DATA_HOME": os.path.join(root, ".local", "share"),
                       "XDG_CACHE_HOME": os.path.join(root, ".cache"),
                       "XDG_STATE_HOME": os.path.join(root, ".local", "state"),
                       "XDG_RUNTIME_DIR": os.path.join(root, "runtime")}
            for path in folders.values():
                os.makedirs(path, mode=0o700, exist_ok=True)
            self._profiles[name] = folders
        return self._profiles[name]

    def program_env(self, profile="user", language=None, extra=None):
        env = os.environ.copy()
        # What the journeys' own runner set for itself is not the program's.
        for name in ("QT_QPA_PLATFORM", "PYTHONPATH", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
            env.pop(name, None)
        env.update(self.profile(profile))
        env["ORVANE_API_URL"] = self.api_url
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        env["LANG"] = "C.UTF-8"
        if language:
            env["LANGUAGE"] = language
            env["LANG"] = {"ru": "ru_RU.UTF-8", "en": "en_US.UTF-8"}.get(language, "C.UTF-8")
        else:
            env["LANGUAGE"] = "en"
        if extra:
            env.update(extra)
        return env

    def start(self, *args, profile="user", language=None, extra_env=None):
        program = Program(self, self.profile(profile)["HOME"], list(args),
                          self.program_env(profile, language, extra_env))
        log("started orvane %s(pid %d, profile %s)" % (" ".join(args) + " " if args else "", program.pid, profile))
        return program

    def screenshot(self, label=None):
        path = os.path.join(self.shots, "%s.png" % (label or self.name))
        subprocess.run(["import", "-window", "root", path], check=False, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def close(self):
        for program in self.programs:
            program.stop()
            program.keep_core()
        for process in reversed(self.children):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait(5)
        if os.environ.get("ORVANE_JOURNEY_KEEP") != "1":
            shutil.rmtree(self.work, ignore_errors=True)


# ---------------------------------------------------------------------------
# Running a journey


class Journey:
    """The steps of one journey: each step is logged; a failure names the
    step, prints what the window showed and the program's log, and the
    screenshot of the last step is kept in <build>/journeys/<name>.png."""

    def __init__(self, session):
        self.session = session
        self.current = "start"

    def step(self, text):
        self.current = text
        log("step: " + text)

    def check(self, condition, message):
        if not condition:
            raise JourneyFailure(message)


def run(name, body):
    """Runs body(session, journey) and exits with its outcome."""
    build = os.environ.get("ORVANE_BUILD_DIR") or sys.argv[1]
    session = None
    journey = None
    code = 0
    try:
        session = Session(build, name)
        journey = Journey(session)
        body(session, journey)
        if SANITIZED:
            journey.step("every program ends cleanly, with no sanitizer finding")
            session.finish()
        log("journey %s passed" % name)
    except Exception as error:
        code = 1
        step = journey.current if journey else "session start"
        sys.stdout.write("\nJOURNEY %s FAILED at step \"%s\":\n  %s\n" % (name, step, error))
        if not isinstance(error, JourneyFailure):
            traceback.print_exc(file=sys.stdout)
        if session:
            for program in session.programs:
                if program.alive():
                    try:
                        sys.stdout.write("\n--- what the window of pid %d shows:\n%s\n" % (program.pid, program.tree()))
                    except Exception as tree_error:
                        sys.stdout.write("(no tree: %r)\n" % tree_error)
                sys.stdout.write("\n--- log of pid %d (%s):\n%s\n" %
                                 (program.pid, "running" if program.alive() else "exit %s" % program.process.returncode,
                                  program.log()[-4000:]))
            for path, text in session.sanitizer_findings():
                sys.stdout.write("\n--- sanitizer report %s:\n%s\n" % (path, text[-6000:]))
    finally:
        if session:
            try:
                shot = session.screenshot()
                log("screenshot %s" % shot)
            except Exception:
                pass
            session.close()
    sys.stdout.flush()
    sys.exit(code)


# ---------------------------------------------------------------------------
# Steps several journeys share


def pass_intro(program, journey, english=True):
    """The first start shows the introduction; the user pages through it
    with its "Next" button until it offers "Get started"."""
    journey.step("the introduction shows; page through it to its last page")
    next_label, start_label = ("Next", "Get started") if english else ("Далее", "Начать")
    for _ in range(8):
        button = program.wait("the introduction's \"%s\" or \"%s\" button" % (next_label, start_label),
                              "push button", lambda n: n in (next_label, start_label))
        label = button.name
        # The pages slide: the next one is in place once the first page's
        # title has moved and stands still.
        pages = program.wait("the introduction's pages", "label", lambda n: bool(n))
        before = extents(pages)
        press(button)
        if label == start_label:
            return
        last = [before]

        def settled():
            now = extents(pages)
            still = now == last[0] and now != before
            last[0] = now
            return still
        wait_for(settled, "the introduction's next page", interval=0.15)
    raise JourneyFailure("the introduction never offered \"%s\"" % start_label)


def sign_in(program, journey, english=True, email=DEMO_EMAIL, code=DEMO_CODE):
    """Signs in on the sign-in screen with the e-mail and its one-time code."""
    sign_in_label = "Sign In" if english else "Войти"
    journey.step("the sign-in screen asks for the e-mail")
    field = program.wait("the e-mail field", "text")
    set_text(field, email)
    press(program.wait("the \"%s\" button" % sign_in_label, "push button", sign_in_label))
    journey.step("the code step asks for the code from the e-mail")
    code_label = "Code from the email" if english else "Код из письма"
    program.wait("the text \"%s\"" % code_label, None, re.compile(re.escape(code_label)))
    code_field = program.wait("the code field", "text", lambda n: True)
    set_text(code_field, code)
    button = program.seen("push button", sign_in_label)
    if button is not None:
        try:
            press(button)
        except Exception:
            pass  # the code step may submit by itself


def wait_projects(program, journey, server, timeout=DEFAULT_TIMEOUT):
    """The projects page shows and lists every project the server has."""
    journey.step("the projects page lists the demo projects")
    names = [p.get("name") or p.get("data", {}).get("name") for p in server.projects()]
    names = [n for n in names if n]
    journey.check(names, "the demo server lists no projects")
    for name in names:
        program.wait("the project \"%s\" in the projects list" % name, None, re.compile(re.escape(name)),
                     timeout=timeout)
    return names


def first_start(session, journey, language=None, extra_env=None):
    """Start, introduction, sign-in, projects page: the first journey's way;
    `extra_env` joins the program's environment."""
    english = language in (None, "en")
    journey.step("start the program with a fresh profile")
    program = session.start(language=language, extra_env=extra_env)
    program.window()
    pass_intro(program, journey, english)
    sign_in(program, journey, english)
    wait_projects(program, journey, session.server)
    return program


def wait_text(program, text, what=None, timeout=DEFAULT_TIMEOUT):
    """Waits until some widget of the window shows `text` (part of its name
    or of its text)."""
    def look():
        if not program.alive():
            raise JourneyFailure("the program ended (exit %s):\n%s" % (program.process.returncode,
                                                                        program.log()[-3000:]))
        return any(text in seen for seen in program.visible_texts())
    wait_for(look, what or "the text %r" % text, timeout)


def open_board(program, journey, name=DEMO_PROJECT, key=DEMO_KEY):
    journey.step("open the board of %s from the projects list" % name)
    program.press("the project row \"%s: %s\"" % (key, name), "push button", "%s: %s" % (key, name))
    program.wait("the board's \"Open\" column", None, re.compile(r"^Open( —|$)"))


def open_task(program, journey, title):
    """Clicks the card of the task and waits for the task view's title."""
    journey.step("open the task \"%s\" from its card" % title)
    program.click("the card \"%s\"" % title, None, title)
    return wait_task_view(program, title)


def task_view_title(title):
    """The task view's title reads "KEY-N: title"."""
    return re.compile(r"^[A-Z0-9]+-\d+: %s$" % re.escape(title))


def wait_task_view(program, title, timeout=DEFAULT_TIMEOUT):
    return program.wait("the task view showing the title \"%s\"" % title, "label", task_view_title(title),
                        timeout=timeout)


def start_signed_in(session, journey, profile="user", language=None):
    """Starts the program and signs in if it asks (a new profile shows the
    introduction first); returns once the projects page lists the demo
    projects."""
    english = language in (None, "en")
    program = session.start(profile=profile, language=language)
    program.window()
    next_label, sign_in_label = ("Next", "Sign In") if english else ("Далее", "Войти")

    def first_screen():
        if program.seen("push button", next_label):
            return "intro"
        if program.seen("push button", sign_in_label):
            return "sign-in"
        if program.seen("push button", re.compile(r"^%s: " % DEMO_KEY)):
            return "projects"
        return None
    screen = wait_for(first_screen, "the introduction, the sign-in screen or the projects page")
    if screen == "intro":
        pass_intro(program, journey, english)
    if screen in ("intro", "sign-in"):
        sign_in(program, journey, english)
    wait_projects(program, journey, session.server)
    return program


# ---------------------------------------------------------------------------
# The X server's windows (no window manager runs in the session)


class _X11:
    """What the journeys ask of the X server directly, through libX11: the
    stacking order of the top-level windows, their process, and the close
    request a window manager sends when the user closes a window."""

    def __init__(self):
        import ctypes
        import ctypes.util
        self.ct = ctypes
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.lib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                                ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                                ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.c_void_p]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class WindowAttributes(ctypes.Structure):
            _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                        ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]
        self.WindowAttributes = WindowAttributes
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.POINTER(WindowAttributes)]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5)]
        self.ClientMessage = ClientMessage
        # A window may go between listing and asking about it: the X error
        # that follows is ignored (Xlib's own handler would end this
        # process).
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore_errors = handler_type(lambda display, event: 0)
        self.lib.XSetErrorHandler.argtypes = [handler_type]
        self.lib.XSetErrorHandler.restype = ctypes.c_void_p
        self.lib.XSetErrorHandler(self._ignore_errors)
        self.lib.XGetWindowAttributes.restype = ctypes.c_int

    def _open(self):
        display = self.lib.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not display:
            raise JourneyFailure("cannot open the display %s" % os.environ["DISPLAY"])
        return display

    def stacking(self):
        """The mapped top-level windows, bottom first: (window, pid)."""
        ct = self.ct
        display = self._open()
        try:
            root = self.lib.XDefaultRootWindow(display)
            root_ret, parent_ret = ct.c_ulong(), ct.c_ulong()
            kids = ct.POINTER(ct.c_ulong)()
            count = ct.c_uint()
            self.lib.XQueryTree(display, root, ct.byref(root_ret), ct.byref(parent_ret), ct.byref(kids),
                                ct.byref(count))
            pid_atom = self.lib.XInternAtom(display, b"_NET_WM_PID", 0)
            result = []
            for i in range(count.value):
                window = kids[i]
                attributes = self.WindowAttributes()
                if not self.lib.XGetWindowAttributes(display, window, ct.byref(attributes)):
                    continue  # gone meanwhile
                if attributes.map_state != 2:  # IsViewable
                    continue
                actual_type, actual_format = ct.c_ulong(), ct.c_int()
                items, after = ct.c_ulong(), ct.c_ulong()
                data = ct.POINTER(ct.c_ubyte)()
                pid = None
                if self.lib.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, 6, ct.byref(actual_type),
                                               ct.byref(actual_format), ct.byref(items), ct.byref(after),
                                               ct.byref(data)) == 0 and items.value:
                    pid = ct.cast(data, ct.POINTER(ct.c_ulong))[0]
                if data:
                    self.lib.XFree(data)
                result.append((window, pid))
            if kids:
                self.lib.XFree(kids)
            return result
        finally:
            self.lib.XCloseDisplay(display)

    def close_request(self, window):
        """WM_DELETE_WINDOW to the window, as a window manager's close."""
        ct = self.ct
        display = self._open()
        try:
            event = self.ClientMessage()
            event.type = 33  # ClientMessage
            event.window = window
            event.message_type = self.lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.format = 32
            event.data[0] = self.lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.data[1] = 0  # CurrentTime
            self.lib.XSendEvent(display, window, 0, 0, ct.byref(event))
            self.lib.XFlush(display)
        finally:
            self.lib.XCloseDisplay(display)


_x11 = None


def x11():
    global _x11
    if _x11 is None:
        _x11 = _X11()
    return _x11


def top_window_pid():
    """The process of the topmost mapped window, or None."""
    stack = x11().stacking()
    return stack[-1][1] if stack else None


def program_windows(program):
    return [window for window, pid in x11().stacking() if pid == program.pid]


def close_window(program):
    """Closes the program's window the way a window manager does."""
    windows = program_windows(program)
    if not windows:
        raise JourneyFailure("the program (pid %d) shows no window to close" % program.pid)
    x11().close_request(windows[-1])


def mean_brightness(session, label, acc=None):
    """How bright the screen (or the widget acc) is on average: 0 is black,
    1 white."""
    path = session.screenshot(label)
    crop = []
    if acc is not None:
        x, y, w, h = extents(acc)
        crop = ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    reply = subprocess.run(["convert", path, *crop, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                           capture_output=True, text=True, timeout=30)
    return float(reply.stdout.strip() or "nan")


def stays_alive(program, seconds, what):
    """Watches the program for `seconds`; fails the moment it ends."""
    try:
        program.process.wait(seconds)
    except subprocess.TimeoutExpired:
        return
    raise JourneyFailure("%s: the program (pid %d) ended with %s:\n%s" %
                         (what, program.pid, program.process.returncode, program.log()[-3000:]))
