#!/usr/bin/env python3
"""x11-ping.py WINDOW TIMEOUT_MS: whether the program behind an X window still serves its
events, as a window manager asks (a _NET_WM_PING client message, which the program sends
back to the root window). Exits 0 on the answer, printing its time in milliseconds from the
send, 1 when none came in time."""
import ctypes
import random
import select
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):  # XEvent: 24 longs, whatever its kind
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
STRUCTURE_NOTIFY_MASK, SUBSTRUCTURE_NOTIFY_MASK = 1 << 17, 1 << 19
window, timeout_ms = int(sys.argv[1]), int(sys.argv[2])
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("x11-ping: cannot open the display")
root = x11.XDefaultRootWindow(display)
protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
net_wm_ping = x11.XInternAtom(display, b"_NET_WM_PING", 0)
# The answer goes to the root window, for whoever listens to it or to its children (the
# redirection of its children is a window manager's, taken by none here).
x11.XSelectInput(display, root, STRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_NOTIFY_MASK)
# A stamp of this ping's own: an answer to an earlier one is not this one's.
stamp = random.randint(1, 0x7FFFFFFF)
ping = Event()
ping.message.type = CLIENT_MESSAGE
ping.message.window = window
ping.message.message_type = protocols
ping.message.format = 32
ping.message.data[0] = net_wm_ping
ping.message.data[1] = stamp
ping.message.data[2] = window
if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(ping)):
    sys.exit("x11-ping: the event could not be sent")
x11.XFlush(display)

sent = time.monotonic()
deadline = sent + timeout_ms / 1000
answered = False
event = Event()
while not answered:
    while x11.XPending(display) and not answered:
        x11.XNextEvent(display, ctypes.byref(event))
        message = event.message
        answered = (message.type == CLIENT_MESSAGE and message.message_type == protocols
                    and message.data[0] == net_wm_ping and message.data[1] == stamp)
    left = deadline - time.monotonic()
    if answered or left <= 0:
        break
    select.select([x11.XConnectionNumber(display)], [], [], left)
x11.XCloseDisplay(display)
if answered:
    print(f"{(time.monotonic() - sent) * 1000:.1f}")
sys.exit(0 if answered else 1)
