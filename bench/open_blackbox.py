#!/usr/bin/python3
"""The "打开文件" press on a year's log, timed from the outside as an operator
meets it: the monitor on a virtual X server (Xvfb), its button clicked, the
file's path typed into the open dialog, Enter pressed, and the time taken
from that Enter until the window answers a click (on the tab of the page
"数据", which then shows selected: read from the screen's pixels, which Xvfb
keeps in a file).

    bench/open_blackbox.py [--build build] [--breaks lf,crlf] [--runs 3]

The year is the reading journal's form, one reading a second
("2026-01-01T00:00:00.123,25.3", 31,536,000 lines), written once per run into
a temporary folder with LF (as tavrelon-logger writes) or CR LF (as the
journal and saved logs have it) and read once before the first press, so
that it lies in the page cache. Each press is made on a monitor started
afresh. Prints one line per press and the load average beside it, as the
machine may be shared. Needs Xvfb and xdotool; not run by ctest.
"""
import argparse
import datetime
import os
import random
import struct
import subprocess
import sys
import tempfile
import time

BREAKS = {"lf": b"\n", "crlf": b"\r\n", "cr": b"\r"}

# Where the window's parts are, in its own coordinates (see TForm1's layout).
OPEN_BUTTON = (184, 25)  # SpeedButton2, "打开文件"
DATA_TAB = (90, 128)  # the tab of the page "数据"
# A corner of that tab, which shows it selected once the click is taken (away
# from the pointer, which Xvfb draws into the screen). Whether the window is
# active or not, as there is no window manager to make it so.
TAB_CORNER = (124, 119, 7, 5)


def write_year(path, line_break):
    """One day of lines, the date put in for each of 365 days."""
    day = bytearray()
    for s in range(86400):
        millis = s * 7919 % 1000
        tenths = 201 + s * 37 % 90
        day += b"2026-01-01T%02d:%02d:%02d.%03d,%d.%d" % (
            s // 3600, s // 60 % 60, s % 60, millis, tenths // 10, tenths % 10)
        day += line_break
    day = bytes(day)
    with open(path, "wb") as f:
        date = datetime.date(2026, 1, 1)
        for _ in range(365):
            f.write(day.replace(b"2026-01-01", date.isoformat().encode()))
            date += datetime.timedelta(days=1)
        # On the disk before the presses: the kernel writing it back
        # meanwhile would slow what is timed, and the monitor's start.
        f.flush()
        os.fsync(f.fileno())


def xdotool(*args, env):
    return subprocess.run(["xdotool", *args], env=env, check=True, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True).stdout.split()


def visible_windows(pid, env):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    return set(r.stdout.split())


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.005)
    sys.exit("open_blackbox: no " + what + " after %d s" % seconds)


class Screen:
    """The virtual screen's pixels, from the XWD file Xvfb keeps them in."""

    def __init__(self, path):
        self.path = path

    def patch(self, left, top, width, height):
        with open(self.path, "rb") as f:
            header = struct.unpack(">25I", f.read(100))
            header_size, bits_per_pixel, bytes_per_line, colours = header[0], header[11], header[12], header[19]
            if bits_per_pixel != 32:
                sys.exit("open_blackbox: the screen is not 32 bits a pixel")
            start = header_size + colours * 12
            rows = []
            for y in range(top, top + height):
                f.seek(start + y * bytes_per_line + left * 4)
                rows.append(f.read(width * 4))
        return b"".join(rows)


class VirtualScreen:
    """An X server of its own (Xvfb) for one press, with its pixels in a file."""

    def __init__(self, folder):
        # A display number well away from those that other programs' X
        # servers take first (xvfb-run and -displayfd count up from 0), as
        # one of them may take it between a check and the server's start.
        for _ in range(20):
            number = random.randrange(200, 1000)
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            self.display = ":%d" % number
            self.server = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                            "-fbdir", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env = dict(os.environ, DISPLAY=self.display)
            end = time.monotonic() + 30
            while self.server.poll() is None and time.monotonic() < end:
                if subprocess.run(["xdotool", "getdisplaygeometry"], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True).returncode == 0:
                    self.screen = Screen(os.path.join(folder, "Xvfb_screen0"))
                    return
                time.sleep(0.05)
            self.close()
        sys.exit("open_blackbox: Xvfb did not start")

    def close(self):
        self.server.terminate()
        self.server.wait()


def press(monitor, path, folder):
    x = VirtualScreen(folder)
    env = dict(os.environ, DISPLAY=x.display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=folder)
    screen = x.screen
    log = open(os.path.join(folder, "monitor.err"), "w+")
    proc = subprocess.Popen([monitor], env=dict(env, HOME=folder), stdout=subprocess.DEVNULL, stderr=log)
    try:
        shown = wait_for(lambda: visible_windows(proc.pid, env) or proc.poll() is not None, 120, "window")
        if proc.poll() is not None:
            log.seek(0)
            sys.exit("open_blackbox: the monitor ended: " + log.read()[-300:].strip())
        window = sorted(shown)[0]
        geometry = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", window, env=env))
        corner = (int(geometry["X"]) + TAB_CORNER[0], int(geometry["Y"]) + TAB_CORNER[1], TAB_CORNER[2], TAB_CORNER[3])
        time.sleep(0.5)  # the first paint
        xdotool("mousemove", "--window", window, *map(str, OPEN_BUTTON), "click", "1", env=env)
        dialog = wait_for(lambda: visible_windows(proc.pid, env) - {window}, 120, "open dialog")
        time.sleep(0.3)
        xdotool("key", "ctrl+a", env=env)
        xdotool("type", "--delay", "0", path, env=env)
        time.sleep(0.3)
        unselected = screen.patch(*corner)
        start = time.monotonic()
        xdotool("key", "Return", env=env)
        # The click waits in the queue until the window takes events again;
        # then the tab shows selected.
        wait_for(lambda: not (visible_windows(proc.pid, env) & dialog), 120, "end of the dialog")
        xdotool("mousemove", "--window", window, *map(str, DATA_TAB), "click", "1", env=env)
        wait_for(lambda: screen.patch(*corner) != unselected, 120, "answer to the click")
        return time.monotonic() - start
    finally:
        log.close()
        proc.terminate()
        proc.wait()
        x.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--breaks", default="lf,crlf")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    monitor = os.path.abspath(os.path.join(args.build, "bin", "tavrelon-monitor"))

    with tempfile.TemporaryDirectory(prefix="open-blackbox-") as tmp:
        for name in args.breaks.split(","):
            path = os.path.join(tmp, "year-%s.csv" % name)
            write_year(path, BREAKS[name])
            with open(path, "rb") as f:  # into the page cache
                while f.read(1 << 24):
                    pass
            size = os.path.getsize(path)
            for run in range(args.runs):
                load = os.getloadavg()
                # The X server may be ended from outside (another program's
                # clean-up on a shared machine); then the press is made anew.
                for attempt in range(3):
                    try:
                        with tempfile.TemporaryDirectory(prefix="press-", dir=tmp) as folder:
                            elapsed = press(monitor, path, folder)
                        break
                    except SystemExit as failure:
                        if attempt == 2:
                            raise
                        print("open_blackbox: %s; once more" % failure, file=sys.stderr)
                print("%-5s %7.1f MB  press %.2f s   (load average %.2f %.2f %.2f)"
                      % (name, size / 1e6, elapsed, *load), flush=True)
            os.remove(path)


if __name__ == "__main__":
    main()
