# close_window.py WINDOW: what a window manager's close button sends, a WM_DELETE_WINDOW client
# message (Debian's xdotool windowclose destroys the window instead). Exits with 1 when the X
# server refused it (the window does not exist).
import sys
from Xlib import X, display
from Xlib.protocol import event

d = display.Display()
errors = []
d.set_error_handler(lambda error, request: errors.append(error))
window = d.create_resource_object("window", int(sys.argv[1], 0))
protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
window.send_event(event.ClientMessage(window=window, client_type=protocols,
                                      data=(32, [delete, X.CurrentTime, 0, 0, 0])),
                  event_mask=X.NoEventMask)
# A round trip before hanging up: an X server that sees the socket closed before it read the
# last requests drops them (Xorg 21.1 closes such a client at once), and under load the close
# would then never be sent at all.
d.sync()
d.close()
if errors:
    print(f"close of {sys.argv[1]}: {errors[0]}")
    sys.exit(1)
