#!/usr/bin/env python3
"""Start-up and idle CPU of the Windows program under Wine, beside a bare libadwaita window.

Each start is a fresh one: a Wine prefix copied from the build's template (hard links, the
registry copied, as the Windows tests prepare theirs), so the program meets a fresh user profile
(HOME, APPDATA and LOCALAPPDATA are the prefix's own C:\\users\\<user>), an X server of its own
(Xvfb, as the tests start it, with GTK's cairo renderer) and, "cold", no Wine server yet: the
program is the prefix's first, as a Windows program is the first of its session only after a
boot; "warm", the prefix's Wine server and its services are already up (started by a `cmd /c
exit` run first), which is nearer to a Windows desktop. plumomain.exe runs from
_build-windows/dist/Plumo, the bare window (bench/windows/bare_window.cc) from a copy of that
folder made of hard links, both with that folder as their working directory and only Windows'
own folders on their PATH.

The time of a start runs from just before `wine` is started to the X server's MapNotify of the
program's window (found by its title), watched by this script as an X client of that server; for
plumomain.exe also to the moment its engine, aria2c.exe, is a process of the prefix (looked for
every 50 ms). The idle CPU of a start is read from /proc after the window has been up a while:
every process of the prefix (Wine's are wine-preloader processes named after their program),
the Wine server and the X server, as a share of one core.

Everything Wine and Xvfb run is pinned with taskset to two cores (the two least busy at the
start unless --cpus names them); this script, which only waits, is not. It runs in a network
namespace of its own with nothing but loopback: the engine reaches no other host.

Prints the figures; asserts nothing.
    tools/dev bench windows-startup [--rounds N] [--idle-rounds N] [--idle S] [--settle S] [--cpus A,B]
"""
import argparse
import ctypes
import fcntl
import json
import os
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# --- the X server's side: the map of a window by title --------------------------------------

class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", XMapEvent), ("pad", ctypes.c_long * 24)]


X_MAP_NOTIFY = 19
X_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def load_xlib():
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
    xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_void_p)]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XSetErrorHandler.argtypes = [X_ERROR_HANDLER]
    return xlib


XLIB = load_xlib()
# A window gone before its name is read is no reason to end (Xlib's own handler exits).
_IGNORE_X_ERRORS = X_ERROR_HANDLER(lambda display, error: 0)
XLIB.XSetErrorHandler(_IGNORE_X_ERRORS)


class MapWatch:
    """Top-level windows mapped on one X server, with when this client heard of each."""

    def __init__(self, display):
        self.display = XLIB.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)
        XLIB.XSelectInput(self.display, XLIB.XDefaultRootWindow(self.display), X_SUBSTRUCTURE_NOTIFY_MASK)
        XLIB.XSync(self.display, 0)
        self.mapped = {}   # window -> monotonic seconds of its first map

    def close(self):
        XLIB.XCloseDisplay(self.display)

    def name(self, window):
        text = ctypes.c_void_p()
        if not XLIB.XFetchName(self.display, window, ctypes.byref(text)) or not text.value:
            return ""
        value = ctypes.cast(text, ctypes.c_char_p).value.decode(errors="replace")
        XLIB.XFree(text)
        return value

    def poll(self, timeout):
        """Reads what the server sent, waiting up to `timeout` seconds for something."""
        if not XLIB.XPending(self.display):
            select.select([XLIB.XConnectionNumber(self.display)], [], [], timeout)
        event = XEvent()
        while XLIB.XPending(self.display):
            XLIB.XNextEvent(self.display, ctypes.byref(event))
            if event.type == X_MAP_NOTIFY and not event.map.override_redirect:
                self.mapped.setdefault(event.map.window, time.monotonic())

    def mapped_at(self, title):
        """When the first window whose title contains `title` was mapped, or None. A name set
        only after the map still counts from the map."""
        times = [at for window, at in self.mapped.items() if title in self.name(window)]
        return min(times) if times else None


# --- processes under /proc ------------------------------------------------------------------

def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def processes_of_prefix(prefix):
    """pid -> program name of every process whose WINEPREFIX is `prefix` (Wine's processes
    carry it, its server too)."""
    marker = b"WINEPREFIX=" + prefix.encode() + b"\0"
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        environment = read(f"/proc/{entry}/environ", "rb")
        if environment and marker in environment + b"\0":
            found[int(entry)] = (read(f"/proc/{entry}/comm") or "?").strip()
    return found


def cpu_seconds(pid):
    """User plus system seconds of process `pid` (all its threads), or None when it is gone."""
    stat = read(f"/proc/{pid}/stat")
    if not stat:
        return None
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def core_times(cpus):
    """(busy, total) jiffies of the named cores, summed."""
    busy = total = 0
    for line in read("/proc/stat").splitlines():
        name, *values = line.split()
        if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in cpus:
            numbers = [int(v) for v in values[:8]]
            idle = numbers[3] + numbers[4]
            total += sum(numbers)
            busy += sum(numbers) - idle
    return busy, total


def least_busy_cores(count=2, seconds=1.0):
    cores = sorted(int(l.split()[0][3:]) for l in read("/proc/stat").splitlines()
                   if l.startswith("cpu") and l.split()[0][3:].isdigit())
    before = {c: core_times({c}) for c in cores}
    time.sleep(seconds)
    share = {}
    for c in cores:
        busy, total = core_times({c})
        share[c] = (busy - before[c][0]) / max(1, total - before[c][1])
    return sorted(sorted(cores, key=lambda c: share[c])[:count])


def busy_share(before, after):
    return (after[0] - before[0]) / max(1, after[1] - before[1])


# --- one start ------------------------------------------------------------------------------

class Kind:
    def __init__(self, name, program, title, warm, engine):
        self.name, self.program, self.title, self.warm, self.engine = name, program, title, warm, engine
        self.mapped, self.engine_up, self.idle = [], [], []


def wine_environment(prefix, display, runtime):
    environment = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "WINEPREFIX": prefix,
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree=;mshtml=",
        "DISPLAY": display,
        "GSK_RENDERER": "cairo",
        "XDG_RUNTIME_DIR": runtime,
        "LANG": "C.UTF-8",
    }
    return environment


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Start:
    """One start's world: a prefix copied from the template, an X server, the program."""

    def __init__(self, bench, kind):
        self.bench, self.kind = bench, kind
        self.dir = tempfile.mkdtemp(prefix="start.", dir=bench.runs)
        self.prefix = os.path.join(self.dir, "prefix")
        self.xvfb = None
        self.watch = None
        self.program = None

    def prepare(self):
        template = self.bench.template
        subprocess.run(["cp", "-al", template, self.prefix], check=True)
        # Wine writes its registry files in place; they must be the run's own.
        for registry in ("system.reg", "user.reg", "userdef.reg"):
            os.unlink(os.path.join(self.prefix, registry))
            shutil.copy2(os.path.join(template, registry), os.path.join(self.prefix, registry))
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in os.listdir(users):
            if user == "Public":
                continue
            # A start after the first: the first start's question about updates would stand in
            # front of the window. Downloads go to the run's folder.
            settings = {"check_for_updates_on_startup_enabled": "0",
                        "download_directory": windows_path(os.path.join(self.dir, "Downloads"))}
            os.makedirs(os.path.join(users, user, ".plumo"))
            with open(os.path.join(users, user, ".plumo", "plumo.conf"), "w") as f:
                json.dump(settings, f)
        os.makedirs(os.path.join(self.dir, "Downloads"))
        runtime = os.path.join(self.dir, "run")
        os.makedirs(runtime, mode=0o700)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            self.bench.pinned + ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.environment = wine_environment(self.prefix, self.display, runtime)
        if self.kind.warm:
            # A persistent server keeps its services up after the command has ended, as a
            # desktop session does; without -p they would be ending as the program starts.
            subprocess.run(self.bench.pinned + ["wineserver", "-p"], env=self.environment, check=True, timeout=60)
            subprocess.run(self.bench.pinned + ["wine", "cmd", "/c", "exit"], env=self.environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=120)
        self.watch = MapWatch(self.display)

    def run(self, timeout):
        """Starts the program; returns (seconds to the map, seconds to the engine or None)."""
        folder = os.path.dirname(self.kind.program)
        began = time.monotonic()
        self.program = subprocess.Popen(self.bench.pinned + ["wine", self.kind.program], cwd=folder,
                                        env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mapped = engine = None
        next_look = began
        while time.monotonic() - began < timeout:
            self.watch.poll(0.05)
            if mapped is None:
                mapped = self.watch.mapped_at(self.kind.title)
            now = time.monotonic()
            if self.kind.engine and engine is None and now >= next_look:
                if "aria2c.exe" in processes_of_prefix(self.prefix).values():
                    engine = now
                next_look = now + 0.05
            if mapped is not None and (engine is not None or not self.kind.engine):
                break
            if self.program.poll() is not None and mapped is None:
                raise RuntimeError(f"{self.kind.name}: wine ended ({self.program.returncode}) before the window came")
        if mapped is None:
            raise RuntimeError(f"{self.kind.name}: no window titled '{self.kind.title}' in {timeout} s")
        self.mapped_time = mapped
        if self.bench.options.verbose:
            for window, at in sorted(self.watch.mapped.items(), key=lambda item: item[1]):
                print(f"    mapped at {at - began:6.2f} s: window {window:#x} '{self.watch.name(window)}'")
        return mapped - began, (engine - began if engine is not None else None)

    def idle(self, settle, seconds):
        """CPU shares of one core by program over `seconds`, `settle` seconds after the map."""
        wait = self.mapped_time + settle - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        processes = processes_of_prefix(self.prefix)
        processes[self.xvfb.pid] = "Xvfb"
        before = {pid: cpu_seconds(pid) for pid in processes}
        cores_before = core_times(self.bench.cpus)
        began = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - began
        cores_after = core_times(self.bench.cpus)
        now = processes_of_prefix(self.prefix)
        now[self.xvfb.pid] = "Xvfb"
        shares = {}
        for pid, name in now.items():
            used = cpu_seconds(pid)
            if used is None:
                continue
            shares[name] = shares.get(name, 0) + 100 * (used - (before.get(pid) or 0)) / elapsed
        return shares, 100 * busy_share(cores_before, cores_after)

    def end(self):
        if self.watch:
            self.watch.close()
        if self.program or self.kind.warm:
            subprocess.run(["wineserver", "-k"], env={"WINEPREFIX": self.prefix, "PATH": "/usr/bin:/bin"},
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.program:
            try:
                self.program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.program.kill()
        # Nothing of the prefix may outlive its start (its processes would take CPU from the next).
        for _ in range(100):
            if not processes_of_prefix(self.prefix):
                break
            time.sleep(0.1)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def group_by_part(shares, kind):
    """The CPU shares of one idle reading by the parts the report names: the program, its
    engine and tray (Plumo), the Wine server, the X server, and Wine's other processes (its
    services, explorer.exe ...), each with the process names it took in."""
    program = os.path.basename(kind.program)[:15]   # /proc's comm keeps 15 characters
    parts = {program: [0.0, set()]}
    if kind.engine:
        parts["aria2c.exe"] = [0.0, set()]
        parts["plumo-tray.exe"] = [0.0, set()]
    parts.update({"wineserver": [0.0, set()], "Xvfb": [0.0, set()], "Wine's other processes": [0.0, set()]})
    for name, share in shares.items():
        part = name if name in parts else "wineserver" if name.startswith("wineserver") else "Wine's other processes"
        parts[part][0] += share
        parts[part][1].add(name)
    return parts


# --- the benchmark --------------------------------------------------------------------------

def enter_own_network():
    """Starts this script again in a network namespace with only loopback, which it turns on."""
    if os.environ.get("PLUMO_BENCH_OWN_NETWORK") != "1":
        os.environ["PLUMO_BENCH_OWN_NETWORK"] = "1"
        os.execvp("unshare", ["unshare", "--net", "--", sys.executable] + sys.argv)
    s = socket.socket()
    request = struct.pack("16sH14s", b"lo", 0, bytes(14))
    flags = struct.unpack("16sH14s", fcntl.ioctl(s, 0x8913, request))[1]
    fcntl.ioctl(s, 0x8914, struct.pack("16sH14s", b"lo", flags | 1, bytes(14)))


def spread(values):
    return f"{statistics.median(values):6.2f} s ({min(values):.2f}-{max(values):.2f})" if values else "-"


class Bench:
    def __init__(self, options):
        build = os.path.abspath(options.build)
        self.template = os.path.join(build, "wine-template")
        dist = os.path.join(build, "dist", "Plumo")
        for needed in (os.path.join(self.template, "system.reg"), os.path.join(dist, "plumomain.exe"),
                       os.path.join(build, "bench", "windows", "bare-adw-window.exe")):
            if not os.path.exists(needed):
                raise RuntimeError(f"{needed} is missing: build with tools/dev windows first")
        self.runs = os.path.join(build, "bench-runs")
        shutil.rmtree(self.runs, ignore_errors=True)
        os.makedirs(self.runs)
        # The bare window beside the same DLLs, share/ and icons/ as plumomain.exe.
        bare_folder = os.path.join(self.runs, "bare")
        subprocess.run(["cp", "-al", dist, bare_folder], check=True)
        os.unlink(os.path.join(bare_folder, "plumomain.exe"))
        shutil.copy2(os.path.join(build, "bench", "windows", "bare-adw-window.exe"), bare_folder)
        self.cpus = [int(c) for c in options.cpus.split(",")] if options.cpus else least_busy_cores()
        self.pinned = ["taskset", "-c", ",".join(map(str, self.cpus))]
        plumo, bare = os.path.join(dist, "plumomain.exe"), os.path.join(bare_folder, "bare-adw-window.exe")
        self.kinds = [Kind("bare window, cold", bare, "Bare window", False, False),
                      Kind("plumomain.exe, cold", plumo, "Plumo", False, True),
                      Kind("bare window, warm", bare, "Bare window", True, False),
                      Kind("plumomain.exe, warm", plumo, "Plumo", True, True)]
        self.options = options

    def one(self, kind, measure_idle):
        start = Start(self, kind)
        try:
            start.prepare()
            mapped, engine = start.run(self.options.timeout)
            if kind.engine and engine is None:
                raise RuntimeError(f"{kind.name}: aria2c.exe did not start")
            idle = start.idle(self.options.settle, self.options.idle) if measure_idle else None
            return mapped, engine, idle
        finally:
            start.end()

    def run(self):
        options = self.options
        load_before = read("/proc/loadavg").split()[:3]
        cores_before = core_times(self.cpus)
        began = time.monotonic()
        print(f"windows-startup-bench: pinned to cores {self.cpus}; load average {' '.join(load_before)} "
              f"on {os.cpu_count()} cores", flush=True)
        # One start of each kind first, which warms the page cache and is not counted.
        for kind in self.kinds:
            self.one(kind, False)
        for round_number in range(options.rounds):
            # The order turns each round, so that no kind always follows the same one.
            shift = round_number % len(self.kinds)
            for kind in self.kinds[shift:] + self.kinds[:shift]:
                measure_idle = round_number < options.idle_rounds and not kind.warm
                mapped, engine, idle = self.one(kind, measure_idle)
                kind.mapped.append(mapped)
                if engine is not None:
                    kind.engine_up.append(engine)
                if idle:
                    kind.idle.append(idle)
                print(f"  round {round_number + 1} {kind.name:22} mapped {mapped:6.2f} s"
                      + (f", engine {engine:6.2f} s" if engine is not None else "")
                      + (f", idle {sum(idle[0].values()):5.2f} %" if idle else ""), flush=True)
        self.report(load_before, busy_share(cores_before, core_times(self.cpus)), time.monotonic() - began)

    def report(self, load_before, cores_busy, elapsed):
        options = self.options
        print(f"\nStart to window under Wine: from just before `wine` starts to the X server's map of the window "
              f"(median of {options.rounds}, min-max in brackets, after one warm-up start of each; cold: the "
              f"program is its fresh prefix's first; warm: the prefix's Wine server and services already up)")
        print(f"  {'start':24} {'mapped':>22} {'/ bare':>7} {'aria2c.exe running':>24}")
        bare = {False: statistics.median(self.kinds[0].mapped), True: statistics.median(self.kinds[2].mapped)}
        for kind in self.kinds:
            ratio = statistics.median(kind.mapped) / bare[kind.warm]
            print(f"  {kind.name:24} {spread(kind.mapped):>22} {ratio:7.2f} "
                  f"{spread(kind.engine_up) if kind.engine else '-':>24}")
        print(f"\nIdle CPU once the window is up (% of one core over {options.idle:.0f} s from {options.settle:.0f} s "
              f"after the map, cold starts, median of {options.idle_rounds}; by program: Wine's processes are "
              f"wine-preloader processes named after their program)")
        for kind in self.kinds:
            if not kind.idle:
                continue
            rounds = [group_by_part(shares, kind) for shares, _ in kind.idle]
            parts = []
            for part in rounds[0]:
                share = statistics.median([r[part][0] for r in rounds])
                members = sorted({m for r in rounds for m in r[part][1]})
                shown = f" ({', '.join(members)})" if part == "Wine's other processes" and members else ""
                parts.append(f"{part} {share:.2f}{shown}")
            total = statistics.median([sum(s.values()) for s, _ in kind.idle])
            busy = statistics.median([b for _, b in kind.idle])
            print(f"  {kind.name:24} total {total:5.2f} %: {'; '.join(parts)}")
            print(f"  {'':24} (the two cores were {busy:.0f} % busy meanwhile, everyone's work together)")
        load_after = read("/proc/loadavg").split()[:3]
        print(f"\n  load average {' '.join(load_before)} before, {' '.join(load_after)} after, on {os.cpu_count()} "
              f"cores; the pinned cores {self.cpus} were {100 * cores_busy:.0f} % busy over the run (whole run "
              f"{elapsed:.0f} s)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                        "_build-windows"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle-rounds", type=int, default=3, help="rounds whose cold starts also measure idle CPU")
    parser.add_argument("--idle", type=float, default=30, help="seconds of idle CPU measured")
    parser.add_argument("--settle", type=float, default=10, help="seconds after the map before the idle CPU")
    parser.add_argument("--timeout", type=float, default=180, help="seconds a window may take")
    parser.add_argument("--verbose", action="store_true", help="name every window each start mapped")
    parser.add_argument("--cpus", help="the cores to pin to, such as 6,7 (default: the two least busy)")
    options = parser.parse_args()
    enter_own_network()
    try:
        Bench(options).run()
    except RuntimeError as failure:
        print(f"windows-startup-bench: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
