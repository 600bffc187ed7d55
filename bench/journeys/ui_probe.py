"""How long the program's window thread keeps a screen reader waiting, as a
process of its own beside the program (started by sign_in_bench.py):

    /usr/bin/python3 ui_probe.py <pid> <result.json> <stop-file>

It asks the program's accessibility root for its child count, again and
again, over the accessibility bus: the program answers on its window thread,
so each answer's delay is the longest stretch that thread was busy or kept
from the processor while the question waited.  Each question is timed from
its send to its answer.  Questions during which this process itself waited
for a processor for more than a millisecond, in any of its threads, are not
timed (on a busy machine
the delay would be the probe's own).  For each timed delay over 16 ms the
window thread's own processor time and its wait for a processor in that
delay are kept (/proc/<pid>/task/<pid>/schedstat), and the most processor
time the thread used while one question waited.  It stops when the stop
file appears or the program has gone, and writes what it saw to the result
file."""

import json
import os
import sys
import time

from gi.repository import Gio, GLib

LONG_MS = 16.0
OWN_SLACK_NS = 1000000
PAUSE_S = 0.002


def schedstat(path):
    """(processor ns, waiting-for-a-processor ns) of one thread."""
    try:
        with open(path) as f:
            cpu, queued, _ = f.read().split()
        return int(cpu), int(queued)
    except (OSError, ValueError):
        return 0, 0


def own_wait_ns():
    """How long all of this process's threads (GDBus reads and writes the
    socket on one of its own) have waited for a processor."""
    total = 0
    for task in os.listdir("/proc/self/task"):
        total += schedstat("/proc/self/task/%s/schedstat" % task)[1]
    return total


def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None)
    address = reply.unpack()[0]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def program_name(bus, pid):
    """The program's unique name on the bus, once it has connected."""
    names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                          None, GLib.VariantType("(as)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                  GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        except GLib.Error:
            continue
        if owner == pid:
            return name
    return None


def main():
    pid, result_path, stop_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    bus = a11y_bus()
    name = None
    while name is None and not os.path.exists(stop_path) and os.path.exists("/proc/%d" % pid):
        name = program_name(bus, pid)
        if name is None:
            time.sleep(0.05)
    window = "/proc/%d/task/%d/schedstat" % (pid, pid)
    delays, long_ones, untimed, failed, busiest = [], [], 0, 0, 0.0
    while name is not None and not os.path.exists(stop_path):
        own_before = own_wait_ns()
        window_before = schedstat(window)
        sent = time.monotonic_ns()
        try:
            bus.call_sync(name, "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "ChildCount")),
                          GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 30000, None)
        except GLib.Error:
            failed += 1
            if failed > 20:
                break
            time.sleep(0.05)
            continue
        answered = time.monotonic_ns()
        window_after = schedstat(window)
        if own_wait_ns() - own_before > OWN_SLACK_NS:
            untimed += 1
        else:
            ms = (answered - sent) / 1e6
            cpu_ms = (window_after[0] - window_before[0]) / 1e6
            delays.append(ms)
            busiest = max(busiest, cpu_ms)
            if ms > LONG_MS:
                long_ones.append({"at": round(answered / 1e9, 3), "ms": round(ms, 2), "cpu_ms": round(cpu_ms, 2),
                                  "queued_ms": round((window_after[1] - window_before[1]) / 1e6, 2)})
        time.sleep(PAUSE_S)
    delays.sort()
    result = {"questions": len(delays), "untimed": untimed,
              "longest_ms": round(delays[-1], 2) if delays else None,
              "median_ms": round(delays[len(delays) // 2], 3) if delays else None,
              "over_16ms": len(long_ones),
              "busiest_cpu_ms": round(busiest, 2),
              "long": long_ones}
    with open(result_path + ".part", "w") as f:
        json.dump(result, f)
    os.replace(result_path + ".part", result_path)


main()
