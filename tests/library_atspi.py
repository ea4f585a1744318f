#!/usr/bin/python3
# What a screen reader sees of the face library, through AT-SPI: the test
# of the library on a desktop asks it questions and reads the answers, one
# line each.
import os
import sys
import threading
import time

import pyatspi
from gi.repository import GLib



def is_library(app):
    # Known by its process, which the bus itself answers: asking an
    # application its name waits on it, and the test that started this
    # script is on the bus too, blocked until the script ends.
    try:
        return os.path.basename(os.readlink("/proc/%d/exe" % app.get_process_id())) == "tessmir-import"
    except (OSError, GLib.Error):
        return False


def application():
    for _ in range(100):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and is_library(app):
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


def act_and_listen(action, wait=2.0):
    """Runs action, then prints the accessible-name changes it caused."""
    heard = []

    def hear(event):
        heard.append("%s\t%s" % (event.source.getRoleName(), event.source.name))

    pyatspi.Registry.registerEventListener(hear, "object:property-change:accessible-name")
    threading.Timer(0.3, action).start()
    threading.Timer(0.3 + wait, pyatspi.Registry.stop).start()
    pyatspi.Registry.start()
    for line in heard:
        print("heard\t" + line)


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    app = application()
    if command == "faces":
        for face in faces(app):
            print("%s\t%s" % (face.name, face.description))
    elif command == "search":
        print(find(app, "text", "搜索表情").queryText().getText(0, -1))
    elif command == "clear-search":
        find(app, "text", "搜索表情").queryEditableText().setTextContents("")
    elif command == "focused":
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
        action = faces(app)[int(arguments[1])].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        act_and_listen(lambda: action.doAction(names.index(arguments[0])))
    elif command == "choose-pack":
        item = find(find(app, "list", "表情包"), "list item", arguments[0])
        action = item.queryAction()
        action.doAction(0)
        time.sleep(0.3)
    elif command == "press":
        find(app, "push button", arguments[0]).queryAction().doAction(0)
        time.sleep(0.3)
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
