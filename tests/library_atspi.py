#!/usr/bin/python3
# What a screen reader sees of the face library, through AT-SPI: the test
# of the library on a desktop asks it questions and reads the answers, one
# line each.
#
# Nothing here waits for a time to pass. What the library does for a screen
# reader's action it does once it has answered (AccessibleList.cpp), and it
# answers the questions of one program in the order they were asked: a
# question after an action is answered once the action has run. A change the
# library makes on its own is waited for as the event it sends.
import os
import subprocess
import sys
import time

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

# How long anything here is waited for before the test is told it never came.
TIMEOUT = 60.0


def is_library(app):
    # Known by its process, which the bus itself answers: asking an
    # application its name waits on it, and the test that started this
    # script is on the bus too, blocked until the script ends.
    try:
        return os.path.basename(os.readlink("/proc/%d/exe" % app.get_process_id())) == "tessmir-import"
    except (OSError, GLib.Error):
        return False


def application():
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and is_library(app):
                # Everything is read afresh from the library, never from
                # what was read before an action changed it.
                app.set_cache_mask(Atspi.Cache.NONE)
                return app
        time.sleep(0.1)
    sys.exit("no library on the accessibility bus")


def walk(node, depth=0):
    yield node
    if depth > 12:
        return
    for index in range(min(node.childCount, 2000)):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def find(app, role, name=None):
    for node in walk(app):
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
    sys.exit("nothing of role %s named %r" % (role, name))


def focused(app):
    return ["%s\t%s" % (node.getRoleName(), node.name) for node in walk(app)
            if node.getState().contains(pyatspi.STATE_FOCUSED)]


def faces(app):
    grid = find(app, "list", "表情")
    return [grid.getChildAtIndex(i) for i in range(grid.childCount)]


def round_trip(app):
    """Returns once the library has answered everything asked before."""
    app.childCount  # noqa: B018 (a question the library answers itself)


def act_and_listen(app, event, action, until):
    """Listens for event from the library, runs action, and returns what was
    heard, (detail1, role and a tab and name) for each, once until(heard)
    holds, or after TIMEOUT. A listener the library
    has not heard of yet is not told anything: the registry tells the library
    before it answers the registration, and the question after it reaches the
    library behind that news."""
    heard = []
    loop = GLib.MainLoop()
    pid = app.get_process_id()

    def hear(received):
        try:
            if received.source.get_process_id() != pid:
                return
            value = received.any_data if isinstance(received.any_data, str) else received.source.name
            heard.append((received.detail1, "%s\t%s" % (received.source.getRoleName(), value)))
        except GLib.Error:
            return
        if until(heard):
            loop.quit()

    pyatspi.Registry.registerEventListener(hear, event)
    round_trip(app)
    action()
    if not until(heard):
        GLib.timeout_add(int(TIMEOUT * 1000), loop.quit)
        loop.run()
    pyatspi.Registry.deregisterEventListener(hear, event)
    return heard


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    app = application()
    if command == "faces":
        for face in faces(app):
            print("%s\t%s" % (face.name, face.description))
    elif command == "search":
        print(find(app, "text", "搜索表情").queryText().getText(0, -1))
    elif command == "focused":
        for line in focused(app):
            print(line)
    elif command == "active":
        # Waits until the library takes its window for the active one, which
        # its keyboard shortcuts need.
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
            if any(window is not None and window.getState().contains(pyatspi.STATE_ACTIVE) for window in windows):
                print("active")
                return
            time.sleep(0.1)
    elif command == "tab":
        # Presses Tab and prints what has the keyboard once the library says
        # the focus moved.
        def moved(heard):
            return any(gained == 1 for gained, _ in heard)
        heard = act_and_listen(app, "object:state-changed:focused",
                               lambda: subprocess.run(["xdotool", "key", "Tab"], check=True), moved)
        if not moved(heard):
            print("no focus came after Tab")
        for line in focused(app):
            print(line)
    elif command == "face-actions":
        action = faces(app)[int(arguments[0])].queryAction()
        for index in range(action.nActions):
            print(action.getName(index))
    elif command == "face-extents":
        box = faces(app)[int(arguments[0])].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print("%d %d %d %d" % (box.x, box.y, box.width, box.height))
    elif command == "face-do":
        # face-do ACTION INDEX [HEARD]: with HEARD (role, a tab, name), prints
        # the accessible-name changes the action caused, once HEARD is among
        # them.
        action = faces(app)[int(arguments[1])].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        run = lambda: action.doAction(names.index(arguments[0]))  # noqa: E731
        if len(arguments) < 3:
            run()
            round_trip(app)
            return
        heard = act_and_listen(app, "object:property-change:accessible-name", run,
                               lambda heard: arguments[2] in (line for _, line in heard))
        for _, line in heard:
            print("heard\t" + line)
    elif command == "choose-pack":
        item = find(find(app, "list", "表情包"), "list item", arguments[0])
        item.queryAction().doAction(0)
        round_trip(app)
    elif command == "press":
        find(app, "push button", arguments[0]).queryAction().doAction(0)
    elif command == "labels":
        for node in walk(app):
            if node.getRoleName() == "label":
                print(node.name)
    elif command == "names":
        for node in walk(app):
            if node.getRoleName() not in ("list item",):
                print("%s\t%s" % (node.getRoleName(), node.name))
    else:
        sys.exit("unknown command " + command)


main()
