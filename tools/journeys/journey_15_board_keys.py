"""The board with the keyboard, a quick mouse drag and a screen reader's
ears: the board's cards tell nothing one by one as it opens; Tab reaches a
card and Enter opens its task; the context-menu key offers the card's moves
and one of them changes the task's status; a quick mouse drag (no long
press) moves a card; the archive zone of an empty board lies inside the
board right after a start."""

import re
import time

import driver

OPENED = "Настроить сборку"
MOVED = "Вложения в комментариях"
DRAGGED = "Матрицы в комментариях"
EMPTY_KEY = "EMPTY"
EMPTY_NAME = "Пустая доска"

_focused = []


def _on_focus(event):
    if event.detail1:
        _focused.append(event.source)


def focused_name():
    driver._pump_events()
    if not _focused:
        return None
    try:
        return _focused[-1].name
    except Exception:
        return None


def card_titles(server):
    return {task["title"] for task in server.tasks()}


def journey(session, j):
    server = session.server
    server.post("/create-project", {"key": EMPTY_KEY, "name": EMPTY_NAME})
    driver._pyatspi().Registry.registerEventListener(_on_focus, "object:state-changed:focused")
    program = driver.first_start(session, j)
    titles = card_titles(server)

    j.step("open the board: its cards and headers tell nothing one by one, its columns do")
    mark = driver.shown_mark()
    driver.open_board(program, j)
    program.wait("the card \"%s\"" % OPENED, None, OPENED)
    time.sleep(0.5)  # the rest of the board's events, if any came
    driver._pump_events()
    told = []
    for _, source in driver._shown[mark:]:
        try:
            if source.get_process_id() == program.pid:
                told.append((driver.role_name(source), source.name))
        except Exception:
            continue
    cards_told = [name for role, name in told if name in titles]
    j.check(not cards_told, "cards told one by one that they show: %r" % cards_told)
    # The rest of the board tells of itself as one change of its body.
    headers_told = [name for role, name in told if role == "label" and name in ("Open", "In progress", "Backlog")]
    j.check(not headers_told, "column headers told one by one that they show: %r" % headers_told)
    j.check(any(re.match(r"^Open( —|$)", name or "") for role, name in told if role != "label"),
            "no column told that it shows: %r" % told[:40])

    j.step("Tab until the card \"%s\" has the focus" % OPENED)
    driver.key("Escape", program=program)
    for _ in range(80):
        if focused_name() == OPENED:
            break
        driver.key("Tab")
        program.until(lambda: True, "the program alive")
        time.sleep(0.05)
    j.check(focused_name() == OPENED, "Tab never reached the card; the focus is on %r" % focused_name())
    card = program.wait("the focused card", None, OPENED)
    try:
        action = card.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
    except Exception:
        names = []
    j.check(driver.role_name(card) == "push button" and "Press" in names and "ShowMenu" in names,
            "the card reads as %r with the actions %r" % (driver.role_name(card), names))
    session.screenshot("15_board_keys_focus")

    j.step("Enter opens the task")
    driver.key("Return")
    driver.wait_task_view(program, OPENED)
    driver.key("Escape")
    program.wait_gone("the task view closed", "label", driver.task_view_title(OPENED))

    j.step("the context-menu key on \"%s\" offers its moves; one moves it to \"In progress\"" % MOVED)
    for _ in range(80):
        if focused_name() == MOVED:
            break
        driver.key("Tab")
        time.sleep(0.05)
    j.check(focused_name() == MOVED, "Tab never reached the card %r; the focus is on %r" % (MOVED, focused_name()))
    driver.key("Menu")
    entries = driver.menu_items()
    labels = [entry.name for entry in entries]
    j.check("In progress — No executor" in labels and "Archive" in labels,
            "the card's menu offers %r" % labels)
    j.check("Open — No executor" not in labels, "the menu offers the column the card is in: %r" % labels)
    session.screenshot("15_board_keys_menu")
    for _ in range(labels.index("In progress — No executor") + 1):
        driver.key("Down")
    driver.key("Return")
    driver.wait_for(lambda: server.task_titled(MOVED)["status"] == "in_progress",
                    "the status \"in_progress\" on the server after the menu's move")

    j.step("a quick mouse drag, without a long press, moves \"%s\" to \"Solved\"" % DRAGGED)
    # The board shows the menu's move first.  It builds its tables again,
    # maybe more than once as the move comes back from the server: the
    # column is looked for afresh each time, not kept from the first look.
    def moved_card_shows():
        column = program.seen(None, "In progress — No executor")
        try:
            return column is not None and driver.find(column, None, MOVED) is not None
        except Exception:
            return False  # built again meanwhile: looked for again
    program.until(moved_card_shows, "the moved card in \"In progress\"")

    def quick_drag():
        card = program.seen(None, DRAGGED)
        target = program.seen(None, "Solved — No executor")
        if card is None or target is None:
            return False
        try:
            driver.extents(card), driver.extents(target)
        except Exception:
            return False  # built again meanwhile: found again
        driver.drag(card, target, hold=0)
        return True
    program.until(quick_drag, "the card \"%s\" and the \"Solved\" column" % DRAGGED)
    driver.wait_for(lambda: server.task_titled(DRAGGED)["status"] == "solved",
                    "the status \"solved\" on the server after a quick drag")

    j.step("after a restart, the archive zone of an empty board lies inside the board")
    program.stop()
    program = driver.start_signed_in(session, j)
    row = "%s: %s" % (EMPTY_KEY, EMPTY_NAME)
    program.press("the project row \"%s\"" % row, "push button", row)
    program.wait("the empty board's \"Open\" column", None, re.compile(r"^Open( —|$)"))
    new_task = program.wait("the board's \"New task\" button", "push button", "New task")

    def zone():
        # The zone, not the app bar's "Archive" button: it is the wide one.
        for acc in driver.find_all(program.window(), "push button", "Archive"):
            if driver.extents(acc)[2] >= 140:
                return acc
        return None
    found = program.until(zone, "the archive drop zone")
    window = driver.extents(program.window())
    board = driver.extents(new_task.parent)
    x, y, w, h = driver.extents(found)
    session.screenshot("15_board_keys_empty_board")
    j.check(x >= board[0] and x + w <= window[0] + window[2],
            "the archive zone lies at x %d..%d, the board at x %d..%d" % (x, x + w, board[0], board[0] + board[2]))


driver.run("15_board_keys", journey)
