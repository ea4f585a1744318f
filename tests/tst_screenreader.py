#!/usr/bin/python3
"""What a screen reader hears from Tessmir's windows, through AT-SPI.

Runs under dbus-run-session (a session bus of its own; the accessibility bus
is started on it): a private X server with a window manager, the real
keyboard (xdotool), and pyatspi reading what Qt tells the desktop.

WINDOWS is the table of windows: how to reach each one, which single object
has the focus when it opens and after each press of Tab, and how to leave
it. The rows run in order, each from where the one before left the program;
a new window is a new row.

Usage: tst_screenreader.py WINDOW_PROGRAM   (tests/ScreenReaderWindow.cpp)
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, List, Tuple

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

# Generous: the accessibility bus and its registry start on demand, on a busy machine.
TIMEOUT = 60.0


def wait_for(what, describe, timeout=TIMEOUT):
    """Polls what() until it returns something true; fails with describe()."""
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(describe())
        time.sleep(0.1)


def children(accessible):
    try:
        return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except Exception:  # an object that went away while it was read
        return []


def everything(accessible, depth=0):
    """The object and everything below it, with no more than 40 levels."""
    yield accessible
    if depth < 40:
        for child in children(accessible):
            if child is not None:
                yield from everything(child, depth + 1)


def describe(accessible):
    return (accessible.getRoleName(), accessible.name)


def focused(window):
    return [describe(a) for a in everything(window) if a.getState().contains(pyatspi.STATE_FOCUSED)]


def press(keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


class Session:
    """One X server, its window manager and the program, ended together."""

    def __init__(self, program):
        self.folder = tempfile.mkdtemp(prefix="tst_screenreader-")
        read, write = os.pipe()
        self.processes = []
        self.processes.append(subprocess.Popen(
            # Never reset: a program connecting as another client leaves would be refused.
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        os.close(write)
        with os.fdopen(read) as display:
            os.environ["DISPLAY"] = ":" + display.readline().strip()
        environment = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            environment.pop(name, None)
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        # The program is killed at the end: what it made in a temporary
        # folder goes with this test's own.
        temporary = os.path.join(self.folder, "tmp")
        os.mkdir(temporary, 0o700)
        environment.update(HOME=self.folder, XDG_RUNTIME_DIR=runtime, TMPDIR=temporary, QT_QPA_PLATFORM="xcb",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        # The accessibility bus, started by the session bus on demand, puts
        # its socket in the runtime folder: this test's own, not the user's.
        subprocess.run(["dbus-update-activation-environment", "HOME=" + self.folder, "XDG_RUNTIME_DIR=" + runtime,
                        "DISPLAY=" + os.environ["DISPLAY"]], check=True)
        self.processes.append(subprocess.Popen(["openbox"], env=environment, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, start_new_session=True))
        self.name = os.path.basename(program)
        try:
            # A window mapped before the window manager runs is never given
            # the keyboard, and activating it finds no manager to ask.
            wait_for(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                                           text=True).stdout,
                     lambda: "openbox never took the screen")
            # The accessibility bus is up before the program looks for it.
            pyatspi.Registry.getDesktop(0)
            self.processes.append(subprocess.Popen([program], env=environment, start_new_session=True))
            self.application = wait_for(self.find_application, lambda: self.name + " never showed itself to AT-SPI")
        except BaseException:
            self.close()
            raise
        # Everything is read afresh from the program, not from what was read before.
        self.application.set_cache_mask(Atspi.Cache.NONE)

    def find_application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for application in children(desktop):
            if application is not None and application.name == self.name:
                return application
        return None

    def window(self, title):
        def find():
            for window in children(self.application):
                if window is not None and window.name.startswith(title) and \
                        window.getState().contains(pyatspi.STATE_SHOWING):
                    return window
            return None
        return wait_for(find, lambda: "no window named %r, only %r" % (
            title, [w.name for w in children(self.application) if w is not None]))

    def close(self):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


@dataclass
class Window:
    """A window as a screen reader meets it."""
    name: str
    # Brings the window up and returns the start of its title.
    reach: Callable[["Session"], str]
    # The one focused object (role, name) when the window opens.
    opens_on: Tuple[str, str]
    # The one focused object after each Tab, in order.
    after_tab: List[Tuple[str, str]]
    # What else is checked before the next row; a dialog is left through its
    # own buttons.
    leave: Callable[["Session", object], None] = field(default=lambda session, window: None)


def the_main_window(session):
    # The window manager gives a new window the keyboard in its own time.
    subprocess.run(["xdotool", "search", "--sync", "--name", "^Tessmir\\(", "windowactivate", "--sync"],
                   check=True, stdout=subprocess.DEVNULL)
    return "Tessmir("


# The web pages in tab order, each by its page's title.
WEB_PAGES = ["cailing", "search", "radio", "tv", "soft"]


def the_web_pages(session, window):
    """Each page: one object named after it, its document; no unnamed frames
    or fillers."""
    # From a pack button the next page takes the keyboard into itself, never
    # onto the bare panel around it; back to the packs through the tab strip.
    press("Tab")
    wait_for(lambda: focused(window) == [("push button", "QQ爱情")],
             lambda: "Tab to the first pack: focused %r" % focused(window))
    press("ctrl+Next")
    wait_for(lambda: ("document web", WEB_PAGES[0]) in focused(window) and ("panel", "") not in focused(window),
             lambda: "Ctrl+PgDn from a pack button: focused %r" % focused(window))
    press("Tab")
    wait_for(lambda: any(role == "page tab" for role, _ in focused(window)),
             lambda: "Tab from the page: focused %r" % focused(window))
    press("ctrl+Prior")
    wait_for(lambda: ("page tab", "Tessmir") in focused(window),
             lambda: "Ctrl+PgUp back to the packs: focused %r" % focused(window))
    for title in WEB_PAGES:
        press("ctrl+Next")
        wait_for(lambda: any(a.name == title for a in everything(window)),
                 lambda: "the page %r never showed its title" % title)
        objects = list(everything(window))
        named = [describe(a) for a in objects if a.name == title]
        assert named == [("document web", title)], "page %r: named %r" % (title, named)
        unnamed = [describe(a) for a in objects
                   if a.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_FILLER) and not a.name]
        assert not unnamed, "page %r: unnamed %r" % (title, unnamed)
        # FIXME: the engine reports its document focused while the tab strip
        # has the keyboard (the page's own focus, not the window's), so the
        # focused set is not checked here yet.


# The gold-member list, the page after the others, asks for a login.
def the_login_dialog(session):
    press("ctrl+Next")
    return "需要登录"


def log_in(session, window):
    """Fills the dialog in as a user would and presses its OK button."""
    subprocess.run(["xdotool", "type", "--delay", "20", "mei"], check=True)
    press("Tab")
    subprocess.run(["xdotool", "type", "--delay", "20", "520"], check=True)
    ok = next(a for a in everything(window) if describe(a) == ("push button", "确定"))
    ok.queryAction().doAction(0)
    wait_for(lambda: not any(w is not None and w.name == "需要登录" for w in children(session.application)),
             lambda: "the login dialog stayed after its OK button")

WINDOWS = [
    Window("main window", the_main_window, ("page tab", "Tessmir"),
           [("push button", "QQ爱情"), ("push button", "帮助"), ("push button", "关于"), ("push button", "退出"),
            ("page tab", "Tessmir")],
           the_web_pages),
    Window("login dialog", the_login_dialog, ("text", "用户名："),
           [("password text", "密码："), ("push button", "确定"), ("push button", "取消"), ("text", "用户名：")],
           log_in),
]


def check_focus_after_each_tab(session, row):
    window = session.window(row.reach(session))

    def expect(what, expected):
        wait_for(lambda: focused(window) == [expected],
                 lambda: "%s, %s: focused %r, expected only %r" % (row.name, what, focused(window), expected))
    expect("on opening", row.opens_on)
    for step, expected in enumerate(row.after_tab, 1):
        press("Tab")
        expect("Tab %d" % step, expected)
    row.leave(session, window)


def main():
    session = Session(sys.argv[1])
    try:
        for row in WINDOWS:
            check_focus_after_each_tab(session, row)
            print("PASS   : focus on opening and after each Tab:", row.name)
    except AssertionError as error:
        print("FAIL!  :", error)
        return 1
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
