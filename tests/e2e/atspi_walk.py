#!/usr/bin/python3
"""What a screen reader finds of the open popover, read through AT-SPI as
Orca reads it, with Tab pressed through xdotool as a keyboard user would:

  - the popover hangs under the application (not only reachable by focus);
  - every control that takes the focus has a role and a name that says what
    it is for: not empty, not a glyph, not the title of the group it is in;
    a row's actions name their flight log;
  - the list of flight logs is a list, its rows list items;
  - descriptions are plain text (no markup);
  - Tab goes through the controls in the order of the screen, top to bottom
    and left to right on a line, round to the first again;
  - the first Tab shows the focus (the control looks different).

  atspi_walk.py PID WORK_DIR

PID is the program's; WORK_DIR takes the pictures compared for the focus.
"""
import subprocess
import sys
import time

import pyatspi

PID = int(sys.argv[1])
WORK = sys.argv[2]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def eventually(probe, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        result = probe()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.1)


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == PID:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def describe(node):
    return f"{node.getRoleName()} \"{node.name}\""


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def shot(box):
    x, y, w, h = box
    return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "rgb:-"],
                          check=True, capture_output=True).stdout


app = eventually(application)
if not app:
    print(f"FAIL: no application with the process id {PID} on the accessibility bus")
    sys.exit(1)


def the_popover():
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and any(node.name == "Watch the folder" for node in walk(child)):
            return child
    return None


# --- The popover under the application ----------------------------------------------
popover = eventually(the_popover)
if not check(popover is not None,
             f"the popover is not among the application's {app.childCount} children "
             f"({[describe(app.getChildAtIndex(i)) for i in range(app.childCount)]})"):
    for failure in failures:
        print(f"FAIL: {failure}")
    sys.exit(1)
check(popover.parent is not None and popover.parent.get_process_id() == PID and
      popover.parent.getRole() == pyatspi.ROLE_APPLICATION, "the popover's parent is not the application")

# --- Every control that takes the focus: a role and a name --------------------------
nodes = list(walk(popover))
group_titles = {node.name for node in nodes if node.getRole() == pyatspi.ROLE_PANEL and node.name}
controls = [node for node in nodes if node.getState().contains(pyatspi.STATE_FOCUSABLE) and showing(node)]
check(len(controls) >= 15, f"only {len(controls)} controls take the focus: {[describe(c) for c in controls]}")
for control in controls:
    name = control.name.strip()
    check(control.getRole() not in (pyatspi.ROLE_UNKNOWN, pyatspi.ROLE_INVALID, pyatspi.ROLE_FILLER),
          f"{describe(control)} has no role")
    check(sum(c.isalpha() for c in name) >= 2, f"{describe(control)}: its name is empty or a glyph")
    check(name not in group_titles, f"{describe(control)}: named after its group")
for node in nodes:
    check("<" not in node.description and "&lt;" not in node.description,
          f"{describe(node)}: its description is markup: {node.description!r}")
names = {control.name for control in controls}
for expected in ("Folder to watch", "Choose the folder to watch", "Converter (DJIParseTxt)", "Choose the converter",
                 "Check every", "More", "Watch the folder", "Check now", "Notifications", "Close", "Quit"):
    check(expected in names, f"no control named \"{expected}\" ({sorted(names)})")

# --- The list and its rows ------------------------------------------------------------
lists = [node for node in nodes if node.getRole() == pyatspi.ROLE_LIST and node.name == "Recent flight logs"]
check(len(lists) == 1, f"{len(lists)} lists of recent flight logs")
rows = [node for node in walk(lists[0]) if node.getRole() == pyatspi.ROLE_LIST_ITEM] if lists else []
check(len(rows) >= 2, f"{len(rows)} list items in the list")
for row in rows:
    log = next((part for part in row.name.split(", ") if part.startswith("DJIFlightRecord")), None)
    if not check(log is not None, f"{describe(row)}: the row does not name its flight log"):
        continue
    actions = [node for node in walk(row) if node.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    check(len(actions) >= 2, f"{describe(row)}: {len(actions)} actions")
    for action in actions:
        check(log in action.name, f"{describe(action)} in the row of {log} does not name it")

# --- Tab follows the screen ------------------------------------------------------------
def focused():
    for node in walk(popover):
        if node.getState().contains(pyatspi.STATE_FOCUSED) and node is not popover:
            return node
    return None


def press_tab_until(predicate):
    subprocess.run(["xdotool", "key", "Tab"], check=True)
    return eventually(predicate, 10)


before = shot(extents(popover))
order = []
for _ in range(60):
    last = order[-1][1] if order else None
    moved = press_tab_until(lambda: (lambda node: node if node is not None and
                                     (last is None or extents(node) != last) else None)(focused()))
    if not check(moved is not None, f"Tab did not move the focus on from {order[-1][0] if order else 'the start'}"):
        break
    box = extents(moved)
    if order and (moved.name, box) == order[0]:
        break  # round to the first again
    order.append((moved.name, box))
    if len(order) == 1:
        # The first Tab shows where the focus is: the control looks different.
        x, y, w, h = extents(popover)
        after = shot((x, y, w, h))
        check(after != before, f"the first Tab changed nothing on the screen ({moved.name})")
print("Tab order:", " -> ".join(name for name, _ in order))
check(len(order) >= 12, f"Tab reached only {len(order)} controls")
for (name_a, (xa, ya, wa, ha)), (name_b, (xb, yb, wb, hb)) in zip(order, order[1:]):
    middle_a, middle_b = ya + ha / 2, yb + hb / 2
    same_line = abs(middle_a - middle_b) < max(1, min(ha, hb) / 2)
    check(middle_b > middle_a or (same_line and xb > xa),
          f"Tab goes from \"{name_a}\" ({xa},{ya} {wa}x{ha}) up or left to \"{name_b}\" ({xb},{yb} {wb}x{hb})")
reached = {name for name, _ in order}
for control in controls:
    if control.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX):
        check(control.name in reached, f"Tab never reaches {describe(control)}")

for failure in failures:
    print(f"FAIL: {failure}")
if failures:
    sys.exit(1)
print(f"PASS: {len(controls)} controls named, {len(rows)} list items, {len(order)} Tab stops in the order of the screen")
