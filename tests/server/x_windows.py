#!/usr/bin/python3
"""Finds and closes the program's windows on an X display, as a user would with the close box.

  wait TITLE     until a mapped top-level window of that title is there
  close TITLE    waits for that window, asks it to close (WM_DELETE_WINDOW) and waits until it
                 is gone (unmapped or destroyed), asking again while it stays

Exit status 0 when the window was there (and, for close, is gone), 1 otherwise. Every wait has
a deadline of 30 s, for a loaded machine, and ends as soon as what it waits for is seen.
"""
import sys
import time

from Xlib import X, display, error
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


def wait_for(d, title, deadline):
    """Until a window of that title is there; the window, or None at the deadline."""
    while True:
        window = find(d, title)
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


def main():
    command, title = sys.argv[1], sys.argv[2]
    d = display.Display()
    deadline = time.monotonic() + DEADLINE
    window = wait_for(d, title, deadline)
    if window is None:
        return 1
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
