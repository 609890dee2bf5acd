#!/usr/bin/python3
"""Finds, measures and closes the program's windows on an X display, as a user would.

  wait TITLE      until a mapped top-level window of that title is there
  close TITLE     waits for that window, asks it to close (WM_DELETE_WINDOW) and waits until it
                  is gone (unmapped or destroyed), asking again while it stays
  geometry TITLE  waits for that window and prints its outer frame in root coordinates, as
                  "x y width height": the window manager's frame round it, borders included,
                  or the window itself where no window manager framed it
  geometry id:ID  the same for the window of that X id, for a window without a title
  key TITLE KEY   waits until that window has the keyboard focus, then presses and releases
                  the key (an X keysym name: Return, Escape ...) as the keyboard does
  wm              waits until a window manager frames a window that is mapped

Exit status 0 when the window was there (and, for close, is gone), 1 otherwise. Every wait has
a deadline of 30 s, for a loaded machine, and ends as soon as what it waits for is seen.
"""
import sys
import time

from Xlib import X, XK, Xutil, display, error
from Xlib.ext import xtest
from Xlib.protocol import event

DEADLINE = 30
ASK_AGAIN = 1.0  # a close that the X server dropped, or that came before the window listened


def title_of(d, window):
    """The window's _NET_WM_NAME, else its WM_NAME; None when it has neither or is gone."""
    try:
        prop = window.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
        value = (prop.value if prop else None) or window.get_wm_name()
    except error.XError:
        return None
    return value.decode() if isinstance(value, bytes) else value


def find(d, title):
    """A viewable window of that title among the root's children and, where a window manager
    framed them, their children."""
    def search(parent, depth):
        try:
            children = parent.query_tree().children
        except error.XError:
            return None
        for window in children:
            try:
                viewable = window.get_attributes().map_state == X.IsViewable
            except error.XError:
                continue
            if viewable and title_of(d, window) == title:
                return window
            if viewable and depth > 0:
                found = search(window, depth - 1)
                if found is not None:
                    return found
        return None
    return search(d.screen().root, 1)


def by_id(d, title):
    """The window of the X id in "id:ID" while it is viewable."""
    window = d.create_resource_object("window", int(title[len("id:"):], 0))
    return None if gone(window) else window


def wait_for(d, title, deadline):
    """Until a window of that title is there; the window, or None at the deadline."""
    while True:
        window = by_id(d, title) if title.startswith("id:") else find(d, title)
        if window is not None or time.monotonic() >= deadline:
            return window
        time.sleep(0.05)


def gone(window):
    try:
        return window.get_attributes().map_state != X.IsViewable
    except error.XError:
        return True  # destroyed


def wait_gone(window, deadline):
    while not gone(window):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def ask_to_close(d, window):
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(window=window, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message)
    # A round trip: the server has the request before this client goes on (or hangs up).
    d.sync()


def top_level(d, window):
    """The child of the root that holds the window: the frame a window manager put round it,
    or the window itself."""
    root = d.screen().root
    while True:
        parent = window.query_tree().parent
        if parent == root:
            return window
        window = parent


def frame_geometry(d, window):
    frame = top_level(d, window)
    g = frame.get_geometry()
    return g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width


def has_focus(d, window):
    """Whether the keyboard focus is in the window or in one of its own windows."""
    focus = d.get_input_focus().focus
    while isinstance(focus, type(window)):
        if focus == window:
            return True
        tree = focus.query_tree()
        if tree.parent == 0 or focus == tree.root:
            return False
        focus = tree.parent
    return False


def press(d, window, name, deadline):
    keysym = XK.string_to_keysym(name)
    code = d.keysym_to_keycode(keysym)
    if keysym == X.NoSymbol or code == 0:
        return False
    while not has_focus(d, window):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)
    d.sync()
    return True


def framed_by_a_window_manager(d, deadline):
    """Maps a small window at a place of its own and waits until a window manager has put a
    frame round it: from then on it frames each new window. A window manager that is still
    starting may pass over a window mapped meanwhile, so a window not framed in a while is
    replaced by a new one."""
    root = d.screen().root
    while time.monotonic() < deadline:
        probe = root.create_window(0, 0, 10, 10, 0, d.screen().root_depth)
        # A place of its own, so that no window manager asks the user where to put it.
        probe.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, x=0, y=0)
        probe.map()
        d.sync()
        ask_again = min(deadline, time.monotonic() + ASK_AGAIN)
        try:
            while probe.query_tree().parent == root or gone(probe):
                if time.monotonic() >= ask_again:
                    break
                time.sleep(0.05)
            else:
                return True
        finally:
            probe.destroy()
            d.sync()
    return False


def main():
    command = sys.argv[1]
    d = display.Display()
    deadline = time.monotonic() + DEADLINE
    if command == "wm":
        return 0 if framed_by_a_window_manager(d, deadline) else 1
    title = sys.argv[2]
    window = wait_for(d, title, deadline)
    if window is None:
        return 1
    if command == "geometry":
        print(*frame_geometry(d, window))
    elif command == "key":
        return 0 if press(d, window, sys.argv[3], deadline) else 1
    elif command == "close":
        while True:
            try:
                ask_to_close(d, window)
            except error.XError:
                pass  # gone meanwhile
            # That window, not its title: another window may carry the same one.
            if wait_gone(window, min(deadline, time.monotonic() + ASK_AGAIN)):
                return 0
            if time.monotonic() >= deadline:
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
