"""Formulas in a comment, as a reader meets them: drag from the middle of a
paragraph through a display formula into the next paragraph and press
Ctrl+C: the clipboard holds the selected text with the formula as its LaTeX
source.  A screen reader finds an inline formula as a node named by its
spoken label, with its numerator and denominator as its parts."""

import re
import shutil
import subprocess
import time

import driver

TASK = "Настроить сборку"
MARKER = "Formula journey: select and hear"
BEFORE = "Select from the middle of this paragraph onward"
DISPLAY = "\\frac{x+1}{y}"
AFTER = "After the display formula comes more text"
COMMENT = """%s

%s

\\[
%s
\\]

%s

Take \\(\\frac{a}{b}\\) twice.
""" % (MARKER, BEFORE, DISPLAY, AFTER)
# What the speech rule says for \frac{a}{b} and its parts (tools/speak).
INLINE = "\\frac{a}{b}"
SPOKEN = "a over b"
PARTS = ["a", "b"]
# A formula's node is an equation; Qt gives AT-SPI the role "text" for it
# (newer AT-SPI stacks have "math").
FORMULA_ROLE = re.compile(r"^(math|text)$")


def clipboard():
    """The text of the X clipboard of the journey's display, or None."""
    reply = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return reply.stdout.decode("utf-8", "replace") if reply.returncode == 0 else None


def set_clipboard(text):
    """Gives the clipboard a text of the journey's own (xclip keeps serving
    it until another program takes the clipboard)."""
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text.encode(), timeout=10, check=True)


def drag_points(x0, y0, x1, y1, steps=24):
    """A drag with the left button from one point of the screen to another,
    moved in small steps as a hand moves it."""
    driver.xdotool("mousemove", x0, y0)
    driver.xdotool("mousedown", 1)
    for i in range(1, steps + 1):
        driver.xdotool("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        time.sleep(0.02)  # pointer motion, spread out as a hand moves it
    driver.xdotool("mouseup", 1)


def press_shown(program, what, role, name, action=driver.press):
    """Presses the widget once it shows.  The list that holds it may be
    built again right after it showed (a sync that lands): a widget gone
    before the press is looked up again."""
    def go():
        widget = program.seen(role, name)
        if widget is None:
            return False
        action(widget)
        return True
    program.until(go, what)


def open_board(program, j):
    j.step("open the board of %s from the projects list" % driver.DEMO_PROJECT)
    row = "%s: %s" % (driver.DEMO_KEY, driver.DEMO_PROJECT)
    press_shown(program, "the project row \"%s\"" % row, "push button", row)
    program.wait("the board's \"Open\" column", None, re.compile(r"^Open( —|$)"))


def open_task(program, j, title):
    """Clicks the card of the task; the task view's title is the task's key
    and its title."""
    j.step("open the task \"%s\" from its card" % title)
    press_shown(program, "the card \"%s\"" % title, None, title, action=driver.click)
    program.wait("the task view showing the title \"%s\"" % title, "label",
                 re.compile(r"(^|: )%s$" % re.escape(title)))


UNCHANGED = "nothing copied yet"


def wait_copied(program):
    """The clipboard once the program has put something on it."""
    def look():
        text = clipboard()
        return text if text and text != UNCHANGED else None
    return program.until(look, "the selection on the clipboard")


def check_copy(program, j, before, formula, after):
    """Ctrl+C puts the end of `before`, the formula's source and the start
    of `after` on the clipboard, a line each."""
    set_clipboard(UNCHANGED)
    driver.key("ctrl+c")
    copied = wait_copied(program)
    driver.log("copied %r" % copied)
    lines = copied.split("\n")
    j.check(len(lines) == 3, "the clipboard holds %r, not three lines (text, formula, text)" % copied)
    first, source, last = lines
    j.check(first and before.endswith(first) and first != before,
            "the copy starts with %r, not with the middle of %r" % (first, before))
    j.check(source == formula, "the copy holds the formula as %r, not its source %r" % (source, formula))
    j.check(last and after.startswith(last) and last != after,
            "the copy ends with %r, not with the start of %r" % (last, after))


def journey(session, j):
    j.check(shutil.which("xclip"), "missing xclip: run scripts/install-deps")
    server = session.server
    task = server.task_titled(TASK)
    j.check(task, "the demo server has no task %r" % TASK)
    j.step("the server holds a comment with a display and an inline formula")
    server.post("/comment-task", {"task_id": task["id"], "message": COMMENT})

    program = driver.first_start(session, j)
    open_board(program, j)
    open_task(program, j, TASK)
    j.step("open the task's thread")
    driver.press(program.wait("the task view's \"Comments\" button", "push button", "Comments"))
    driver.wait_text(program, MARKER, "the comment with the formulas in the thread")

    j.step("the screen reader finds the paragraphs and the display formula")
    before = program.wait("the paragraph %r" % BEFORE, None, BEFORE)
    after = program.wait("the paragraph %r" % AFTER, None, AFTER)
    driver.scroll_into_view(before)
    driver.scroll_into_view(after)
    display = program.wait("the display formula's node", FORMULA_ROLE,
                           lambda n: "numerator x plus 1" in n)

    bx, by, bw, bh = driver.extents(before)
    ax, ay, aw, ah = driver.extents(after)
    dx, dy, dw, dh = driver.extents(display)
    j.check(by + bh <= dy and dy + dh <= ay,
            "the display formula %r is not drawn between the paragraphs %r and %r"
            % ((dx, dy, dw, dh), (bx, by, bw, bh), (ax, ay, aw, ah)))
    # The paragraphs' nodes may span the column: start a little into the
    # text, end a little into the next paragraph's text.
    start = (bx + 120, by + bh // 2)
    end = (ax + 60, ay + ah // 2)
    unselected = driver.mean_brightness(session, "12_formulas-before", display)

    j.step("drag from the middle of the paragraph through the display formula into the next one")
    drag_points(*start, *end)
    j.step("Ctrl+C copies the text with the formula as LaTeX")
    check_copy(program, j, BEFORE, DISPLAY, AFTER)
    selected = driver.mean_brightness(session, "12_formulas-dragged", display)
    j.check(selected < unselected - 0.02,
            "the display formula does not show the selection (brightness %.3f before, %.3f selected)"
            % (unselected, selected))

    j.step("a click in the paragraph and Shift+click in the next one select the same")
    driver.xdotool("mousemove", *start)
    driver.xdotool("click", 1)
    driver.xdotool("mousemove", *end)
    driver.xdotool("keydown", "shift")
    driver.xdotool("click", 1)
    driver.xdotool("keyup", "shift")
    check_copy(program, j, BEFORE, DISPLAY, AFTER)

    j.step("a double click on the inline formula selects it whole; Ctrl+C copies its source")
    inline = program.wait("the inline formula's node named %r" % SPOKEN, FORMULA_ROLE, SPOKEN)
    driver.click(inline, double=True)
    set_clipboard(UNCHANGED)
    driver.key("ctrl+c")
    copied = wait_copied(program)
    j.check(copied == INLINE, "a double click on the formula copies %r, not its source %r" % (copied, INLINE))

    j.step("a screen reader hears the inline formula by its spoken label")
    inline = program.wait("the inline formula's node named %r" % SPOKEN, FORMULA_ROLE, SPOKEN)
    parts = [child.name for child in driver.children(inline)]
    j.check(parts == PARTS, "the formula %r has the parts %r, not %r" % (SPOKEN, parts, PARTS))
    paragraph = inline.parent
    j.check(paragraph is not None and "Take" in (paragraph.name or ""),
            "the formula's node is not inside its paragraph's node (parent %r)"
            % (paragraph.name if paragraph is not None else None))
    driver.scroll_into_view(inline)
    x, y, w, h = driver.extents(inline)
    j.check(w > 0 and h > 0, "the formula's node has no extents on screen")


driver.run("12_formulas", journey)
