"""Drag a real file from another X client (tools/drag_source, as a file
manager drags one) onto the comment composer: it becomes a draft
attachment, and the composer does not get the file's address typed into
it.  Text dragged onto the composer is still typed.  A comment's context
menu is drawn in the theme's light colours, not as a black box."""

import os
import subprocess
import time

import driver

TASK = "Настроить сборку"
FILE_NAME = "журнал сборки.txt"
TEXT = "слова из другого окна"


class DragSource:
    """The helper window; it starts a drag when the button goes down on it."""

    def __init__(self, session, *args):
        binary = os.path.join(session.build, "tools", "drag_source", "drag_source")
        self.process = subprocess.Popen([binary, *args], stdout=subprocess.PIPE, text=True,
                                        env=os.environ.copy())
        session.children.append(self.process)
        line = self.process.stdout.readline().split()
        if not line or line[0] != "ready":
            raise driver.JourneyFailure("the drag source did not start: %r" % line)
        x, y, w, h = (int(v) for v in line[1:5])
        self.centre = (x + w // 2, y + h // 2)

    def drag_onto(self, target):
        tx, ty, tw, th = driver.extents(target)
        x1, y1 = tx + tw // 2, ty + min(th // 2, 20)
        x0, y0 = self.centre
        driver.xdotool("mousemove", x0, y0)
        driver.xdotool("mousedown", 1)
        time.sleep(0.3)  # the helper's drag takes the pointer
        steps = 20
        for i in range(1, steps + 1):
            driver.xdotool("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.03)  # pointer motion, spread out as a hand moves it
        time.sleep(0.3)  # the target answers the last position
        driver.xdotool("mouseup", 1)
        # The helper stays: the target reads the dragged data after the drop.
        result = self.process.stdout.readline().split()
        return result[1] if len(result) > 1 else None

    def close(self):
        self.process.terminate()
        self.process.wait(10)


def no_address(acc):
    text = driver.text_of(acc) or ""
    return "file:" not in text and FILE_NAME not in text


def journey(session, j):
    path = os.path.join(session.work, FILE_NAME)
    with open(path, "w") as f:
        f.write("cmake --build build\n")
    program = driver.first_start(session, j)
    driver.open_board(program, j)
    driver.open_task(program, j, TASK)
    j.step("open the task's thread")
    driver.press(program.wait("the task view's \"Comments\" button", "push button", "Comments"))
    composer = program.wait("the composer \"Add a comment...\"", "text", "Add a comment...")

    j.step("drag the file from another window onto the composer")
    source = DragSource(session, path)
    action = source.drag_onto(composer)
    j.check(action == "copy", "the drop was not taken (%r)" % action)
    program.wait("the draft tile of the dropped file", "label", FILE_NAME)
    source.close()
    session.screenshot("17-dropped-on-composer")
    j.check(no_address(composer), "the composer got the file's address: %r" % driver.text_of(composer))

    j.step("drag text onto the composer: it is typed")
    source = DragSource(session, "--text", TEXT)
    source.drag_onto(composer)
    driver.wait_for(lambda: TEXT in (driver.text_of(composer) or ""), "the dragged text in the composer")
    source.close()
    j.check(no_address(composer), "the composer got the file's address: %r" % driver.text_of(composer))

    j.step("right-click a comment: its menu shows light, with its entries")
    comment = driver.wait_for(lambda: driver.find(program.window(), None, lambda n: "Начнём с" in n),
                              "the demo comment in the thread")
    driver.click(comment, button=3)
    items = driver.menu_items()
    names = [item.name for item in items]
    j.check("Copy" in names, "the comment menu offers %r" % names)
    menu = items[0].parent
    brightness = driver.mean_brightness(session, "17-comment-menu", menu)
    j.check(brightness > 0.7, "the comment menu is dark in the light theme (mean %.2f)" % brightness)
    driver.key("Escape")


driver.run("17_drop_files", journey)
