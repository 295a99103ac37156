#!/usr/bin/python3
# A peer of the XDND drag-and-drop protocol on the test display, for the end-to-end tests.
#
#   xdnd.py drop --at X,Y [--at X,Y ...] [--leave] [--hold] PATH...
#       A drag source: offers PATH... as text/uri-list to the drop-aware top-level window under
#       the first point, moves over each point (root coordinates), then drops (or leaves); with
#       --hold it prints "held" and waits for a line on its input first. Prints one JSON line:
#       the target window and what it answered to each position and the drop.
#   xdnd.py target --geometry X,Y,W,H --out FILE
#       A drop target: maps a window there, prints "ready", accepts the first drag dropped on it
#       (printing "position" after each answer to the pointer's position over it),
#       fetches its text/uri-list and writes {types, uriList, action} as JSON to FILE.
#   xdnd.py frame --window ID --border B --title T
#       What a window manager does to a window: puts it into a frame window with a border of B
#       and a title bar of T pixels where it lies, prints "ready", and keeps it so until killed
#       (the window then goes back to the root).
import json
import sys
import time
from urllib.parse import quote

from Xlib import X, Xatom, display, protocol

VERSION = 5
TIMEOUT = 10.0

d = display.Display()
root = d.screen().root


def atom(name):
    return d.intern_atom(name)


def atom_name(value):
    return d.get_atom_name(value)


def send_client(to, kind, data):
    ev = protocol.event.ClientMessage(window=to, client_type=atom(kind), data=(32, data))
    to.send_event(ev, event_mask=0, propagate=False)
    d.flush()


def next_event(accept, what):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        if d.pending_events() == 0:
            time.sleep(0.01)
            continue
        ev = d.next_event()
        found = accept(ev)
        if found is not None:
            return found
    raise SystemExit(f"xdnd: timed out waiting for {what}")


def aware(win):
    prop = win.get_full_property(atom("XdndAware"), Xatom.ATOM)
    return prop is not None and len(prop.value) > 0


def target_at(x, y):
    """The topmost viewable window holding the root point, or its descendant that is drop-aware."""
    for child in reversed(root.query_tree().children):
        try:
            if child.get_attributes().map_state != X.IsViewable:
                continue
            g = child.get_geometry()
        except Exception:
            continue
        if not (g.x <= x < g.x + g.width and g.y <= y < g.y + g.height):
            continue
        win = child
        while win is not None:
            if aware(win):
                return win
            t = win.translate_coords(root, x, y)
            win = t.child if t.child else None
        return None
    return None


def run_source(points, leave, hold, paths):
    src = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    uri_list = "".join("file://" + quote(p) + "\r\n" for p in paths).encode()
    types = [atom("text/uri-list")]
    src.set_selection_owner(atom("XdndSelection"), X.CurrentTime)
    d.flush()
    win = target_at(*points[0])
    if win is None:
        raise SystemExit(f"xdnd: no drop-aware window at {points[0]}")
    report = {"window": win.id, "positions": [], "drop": None}

    def serve(ev):
        # The target asks for the data: answer with the uri list (or refuse other types).
        if ev.type != X.SelectionRequest:
            return None
        prop = ev.property or ev.target
        if ev.target == atom("text/uri-list"):
            ev.requestor.change_property(prop, ev.target, 8, uri_list)
        elif ev.target == atom("TARGETS"):
            ev.requestor.change_property(prop, Xatom.ATOM, 32, types)
        else:
            prop = X.NONE
        note = protocol.event.SelectionNotify(
            time=ev.time, requestor=ev.requestor, selection=ev.selection, target=ev.target, property=prop
        )
        ev.requestor.send_event(note)
        d.flush()
        return None

    send_client(win, "XdndEnter", [src.id, VERSION << 24, types[0], 0, 0])
    for x, y in points:
        send_client(win, "XdndPosition", [src.id, 0, (x << 16) | y, X.CurrentTime, atom("XdndActionCopy")])

        def status(ev):
            serve(ev)
            if ev.type == X.ClientMessage and ev.client_type == atom("XdndStatus"):
                return {"accept": bool(ev.data[1][1] & 1), "action": atom_name(ev.data[1][4]) if ev.data[1][4] else None}
            return None

        report["positions"].append(next_event(status, "XdndStatus"))
    if hold:
        print("held", flush=True)
        sys.stdin.readline()
    if leave:
        send_client(win, "XdndLeave", [src.id, 0, 0, 0, 0])
    else:
        send_client(win, "XdndDrop", [src.id, 0, X.CurrentTime, 0, 0])

        def finished(ev):
            serve(ev)
            if ev.type == X.ClientMessage and ev.client_type == atom("XdndFinished"):
                return {"accepted": bool(ev.data[1][1] & 1), "action": atom_name(ev.data[1][2]) if ev.data[1][2] else None}
            return None

        report["drop"] = next_event(finished, "XdndFinished")
    print(json.dumps(report), flush=True)


def run_target(geometry, out):
    x, y, w, h = geometry
    win = root.create_window(x, y, w, h, 0, X.CopyFromParent, background_pixel=d.screen().white_pixel,
                             event_mask=X.PropertyChangeMask, override_redirect=True)
    win.change_property(atom("XdndAware"), Xatom.ATOM, 32, [VERSION])
    win.map()
    d.sync()
    print("ready", flush=True)
    offered = []
    source = None
    action = None
    while True:
        ev = next_event(lambda e: e, "a drag")
        if ev.type != X.ClientMessage:
            continue
        kind = atom_name(ev.client_type)
        data = ev.data[1]
        if kind == "XdndEnter":
            source = d.create_resource_object("window", data[0])
            if data[1] & 1:
                prop = source.get_full_property(atom("XdndTypeList"), Xatom.ATOM)
                offered = [atom_name(a) for a in prop.value] if prop else []
            else:
                offered = [atom_name(a) for a in data[2:5] if a]
        elif kind == "XdndPosition":
            action = data[4]
            send_client(source, "XdndStatus", [win.id, 1, 0, 0, atom("XdndActionCopy")])
            print("position", flush=True)
        elif kind == "XdndDrop":
            win.convert_selection(atom("XdndSelection"), atom("text/uri-list"), atom("QL_DROP"), data[2])
            d.flush()
            note = next_event(lambda e: e if e.type == X.SelectionNotify else None, "the dropped data")
            text = ""
            if note.property != X.NONE:
                prop = win.get_full_property(atom("QL_DROP"), X.AnyPropertyType)
                value = prop.value if prop else b""
                text = value.decode() if isinstance(value, bytes) else bytes(value).decode()
            send_client(source, "XdndFinished", [win.id, 1, atom("XdndActionCopy"), 0, 0])
            with open(out, "w") as f:
                json.dump({"types": offered, "uriList": text, "action": atom_name(action) if action else None}, f)
            return


def run_frame(window_id, border, title):
    client = d.create_resource_object("window", window_id)
    g = client.get_geometry()
    at = client.translate_coords(root, 0, 0)
    x, y = -at.x, -at.y
    frame = root.create_window(x, y, g.width + 2 * border, g.height + title + border, 0, X.CopyFromParent,
                               background_pixel=d.screen().black_pixel, override_redirect=True)
    client.change_save_set(X.SetModeInsert)
    client.reparent(frame, border, title)
    frame.map()
    client.map()
    # As a window manager does, tell the client where it now lies on the screen.
    note = protocol.event.ConfigureNotify(window=client, event=client, x=x + border, y=y + title, width=g.width,
                                          height=g.height, border_width=0, above_sibling=X.NONE,
                                          override=False)
    client.send_event(note, event_mask=X.StructureNotifyMask)
    d.sync()
    print("ready", flush=True)
    while True:
        d.next_event()


def main(argv):
    if argv[:1] == ["drop"]:
        points, paths, leave, hold, i = [], [], False, False, 1
        while i < len(argv):
            if argv[i] == "--at":
                points.append(tuple(int(v) for v in argv[i + 1].split(",")))
                i += 2
            elif argv[i] == "--leave":
                leave = True
                i += 1
            elif argv[i] == "--hold":
                hold = True
                i += 1
            else:
                paths.append(argv[i])
                i += 1
        run_source(points, leave, hold, paths)
    elif argv[:1] == ["target"]:
        geometry = tuple(int(v) for v in argv[argv.index("--geometry") + 1].split(","))
        run_target(geometry, argv[argv.index("--out") + 1])
    elif argv[:1] == ["frame"]:
        run_frame(int(argv[argv.index("--window") + 1], 0), int(argv[argv.index("--border") + 1]),
                  int(argv[argv.index("--title") + 1]))
    else:
        raise SystemExit(__doc__ or "usage: xdnd.py drop|target ...")


main(sys.argv[1:])
