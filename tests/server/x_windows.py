#!/usr/bin/python3
"""Finds and closes the program's windows on an X display, as a user would with the close box,
and types into them.

  wait TITLE     until a mapped top-level window of that title is there
  close TITLE    waits for that window, asks it to close (WM_DELETE_WINDOW) and waits until it
                 is gone (unmapped or destroyed), asking again while it stays
  keys TITLE KEY...
                 waits for that window, gives it the keyboard focus and types the keys (X key
                 names, a modifier joined by "+": F1, alt+h, a); with the title "-", types
                 wherever the keys go now (into an open menu, say)
  popup          until a menu (a mapped window that the window manager does not handle) is there
  untitled       until a mapped top-level window that set no title of its own is there (an
                 About box)

Exit status 0 when the window was there (and, for close, is gone), 1 otherwise. Every wait has
a deadline of 30 s, for a loaded machine, and ends as soon as what it waits for is seen.
"""
import sys
import time

from Xlib import X, XK, display, error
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


def main():
    command = sys.argv[1]
    title = sys.argv[2] if len(sys.argv) > 2 else ""
    d = display.Display()
    deadline = time.monotonic() + DEADLINE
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
    window = wait_for(d, titled(d, title), deadline)
    if window is None:
        return 1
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
