#!/usr/bin/python3
"""Finds, measures and closes the program's windows on an X display, and types into them, as a
user would.

  wait TITLE     until a mapped top-level window of that title is there
  close TITLE    waits for that window, asks it to close (WM_DELETE_WINDOW) and waits until it
                 is gone (unmapped or destroyed), asking again while it stays
  geometry TITLE waits for that window and prints its outer frame in root coordinates, as
                 "x y width height": the window manager's frame round it, borders included, or
                 the window itself where no window manager framed it; "id:ID" in place of the
                 title names a window by its X id (one without a title)
  key TITLE KEY  waits until that window has the keyboard focus (given as a window manager
                 gives it), then presses and lets go the key (an X key name: Return, Escape)
  keys TITLE KEY...
                 waits for that window, gives it the keyboard focus and types the keys (X key
                 names, a modifier joined by "+": F1, alt+h, a); with the title "-", types
                 wherever the keys go now (into an open menu, say)
  popup          until a menu (a mapped window that the window manager does not handle) is there
  untitled       until a mapped top-level window that set no title of its own is there (an
                 About box)
  wm             waits until a window manager frames a window that is mapped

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


def untitled(window):
    """Whether the window has set no title of its own: Qt then names it after the program in
    _NET_WM_NAME, and leaves WM_NAME empty."""
    try:
        return not window.get_wm_name()
    except error.XError:
        return False


def find(d, wanted):
    """A viewable window that `wanted` accepts (given the window and its attributes) among the
    root's children and, where a window manager framed them, their children."""
    def search(parent, depth):
        try:
            children = parent.query_tree().children
        except error.XError:
            return None
        for window in children:
            try:
                attributes = window.get_attributes()
            except error.XError:
                continue
            viewable = attributes.map_state == X.IsViewable
            if viewable and wanted(window, attributes):
                return window
            if viewable and depth > 0:
                found = search(window, depth - 1)
                if found is not None:
                    return found
        return None
    return search(d.screen().root, 1)


def titled(d, title):
    """Accepts a top-level window of that title."""
    return lambda window, attributes: \
        not attributes.override_redirect and title_of(d, window) == title


def by_id(d, title):
    """The window of the X id in "id:ID" while it is viewable."""
    window = d.create_resource_object("window", int(title[len("id:"):], 0))
    return None if gone(window) else window


def wait_for(d, wanted, deadline):
    """Until a window that `wanted` accepts is there; the window, or None at the deadline."""
    while True:
        window = find(d, wanted)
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


def type_keys(d, keys):
    """Each key pressed and let go through the XTEST extension, its modifiers held around it."""
    for key in keys:
        codes = [d.keysym_to_keycode(XK.string_to_keysym(
            {"alt": "Alt_L", "ctrl": "Control_L", "shift": "Shift_L"}.get(name, name)))
            for name in key.split("+")]
        for code in codes:
            xtest.fake_input(d, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(d, X.KeyRelease, code)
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
    """The key typed once the window has the focus; False for a key of no name or no focus."""
    if d.keysym_to_keycode(XK.string_to_keysym(name)) == 0:
        return False
    while not has_focus(d, window):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    type_keys(d, [name])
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
    title = sys.argv[2] if len(sys.argv) > 2 else ""
    d = display.Display()
    deadline = time.monotonic() + DEADLINE
    if command == "wm":
        return 0 if framed_by_a_window_manager(d, deadline) else 1
    if command == "popup":
        found = wait_for(d, lambda window, attributes: attributes.override_redirect, deadline)
        return 0 if found is not None else 1
    if command == "untitled":
        found = wait_for(d, lambda window, attributes:
                         not attributes.override_redirect and untitled(window), deadline)
        return 0 if found is not None else 1
    if command == "keys" and title == "-":
        type_keys(d, sys.argv[3:])
        return 0
    if title.startswith("id:"):
        window = by_id(d, title)
        while window is None and time.monotonic() < deadline:
            time.sleep(0.05)
            window = by_id(d, title)
    else:
        window = wait_for(d, titled(d, title), deadline)
    if window is None:
        return 1
    if command == "geometry":
        print(*frame_geometry(d, window))
        return 0
    if command == "key":
        return 0 if press(d, window, sys.argv[3], deadline) else 1
    if command == "keys":
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        type_keys(d, sys.argv[3:])
        return 0
    if command == "close":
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
