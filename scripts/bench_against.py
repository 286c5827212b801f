#!/usr/bin/env python3
"""Runs the program built from two commits alternately and sets their medians
against each other: start, open of a large kit to its first paint, save over
it, quit, the start after the program was killed with the kit open, and the
peak memory of each process (its maximum resident set, from wait4).

Each session saves over the file it opened, so after the first round a
session opens what the previous one saved (a kit of 16-bit samples is saved
as 32-bit floats, twice its size): the sizes each session really opened and
saved are figures of their own. So is the disk's pace in the same round:
`cp` + `sync` of the file the save wrote, and the save's time over it. And
what the next reader of the saved library meets: a new session opening it
right after the save, before anything else has read it (as the plug-in
loading it or the user reopening it would), against the same open once the
file was read through, and their ratio in the same round.

Each build gets its own copy of the kit, temporary folder and settings, so
what one leaves cannot slow the other. The order of the two builds alternates
from round to round, and one round before the counted ones warms the caches.
Run under a display (xvfb-run); scripts/bench_against.sh builds both and runs
this.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

TIMEOUT_S = 600


class Run:
    def __init__(self, marks, status, rusage, started, ended):
        self.marks = marks
        self.status = status
        self.rusage = rusage
        self.started = started
        self.ended = ended

    def ms(self, a, b):
        first = self.started if a == "exec" else self.marks[a]
        last = self.ended if b == "end" else self.marks[b]
        return (last - first) / 1e6

    def peak_mib(self):
        return self.rusage.ru_maxrss / 1024.0  # ru_maxrss is in KiB


def run(binary, args, env, kill_at=None):
    """Starts the program, reads its marks and waits for its end with wait4;
    kills it with SIGKILL at the mark kill_at."""
    started = time.monotonic_ns()
    proc = subprocess.Popen([binary] + args, env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    watchdog = threading.Timer(TIMEOUT_S, lambda: os.kill(proc.pid, signal.SIGKILL))
    watchdog.start()
    marks, other = {}, []
    for line in proc.stdout:
        parts = line.split()
        if len(parts) == 2 and parts[1].isdigit():
            marks[parts[0]] = int(parts[1])
            if parts[0] == kill_at:
                os.kill(proc.pid, signal.SIGKILL)
        else:
            other.append(line.rstrip())
    _, status, rusage = os.wait4(proc.pid, 0)
    ended = time.monotonic_ns()
    watchdog.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    proc.stdout.close()
    killed = kill_at is not None and proc.returncode == -signal.SIGKILL
    if (proc.returncode != 0 and not killed) or (kill_at is not None and kill_at not in marks):
        sys.exit(f"{binary} {' '.join(args)}: ended with {proc.returncode}: {' | '.join(other)}")
    return Run(marks, status, rusage, started, ended)


def copy_and_sync_ms(path, to):
    """`cp` + `sync` of path, in milliseconds: the disk's pace for writing
    those bytes. The file is read through once first, untimed, so that the
    copy reads from memory whether or not the save left it in the cache."""
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass
    started = time.monotonic_ns()
    subprocess.run(["cp", "--reflink=never", path, to], check=True)
    subprocess.run(["sync", to], check=True)
    took = (time.monotonic_ns() - started) / 1e6
    os.remove(to)
    return took


def folder_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for f in files:
            try:
                total += os.lstat(os.path.join(root, f)).st_size
            except FileNotFoundError:
                pass
    return total


class Side:
    def __init__(self, name, binary, work, kit):
        self.name = name
        self.binary = binary
        self.folder = os.path.join(work, name)
        self.tmp = os.path.join(self.folder, "tmp")
        self.kit = os.path.join(self.folder, "files", "kit.zem")
        for d in (self.tmp, os.path.join(self.folder, "config"), os.path.dirname(self.kit)):
            os.makedirs(d, exist_ok=True)
        shutil.copyfile(kit, self.kit)
        self.env = dict(os.environ, TMPDIR=self.tmp, XDG_CONFIG_HOME=os.path.join(self.folder, "config"))
        self.figures = {}

    def note(self, figure, value):
        self.figures.setdefault(figure, []).append(value)

    def round(self, counted):
        opened = os.path.getsize(self.kit)
        session = run(self.binary, ["--session", self.kit], self.env)
        saved = os.path.getsize(self.kit)
        # Before anything reads the saved file: the floor's read-through and
        # the hold below would bring it into the cache.
        reopened = run(self.binary, ["--hold", self.kit], self.env, kill_at="opened")
        floor = copy_and_sync_ms(self.kit, os.path.join(self.folder, "floor-copy"))
        held = run(self.binary, ["--hold", self.kit], self.env, kill_at="opened")
        left_by_kill = folder_bytes(self.tmp)
        after = run(self.binary, ["--start"], self.env)
        left_after_start = folder_bytes(self.tmp)
        if not counted:
            return
        self.note("start to first paint (ms)", session.ms("exec", "painted"))
        self.note("open to first paint (ms)", session.ms("open", "opened"))
        self.note("size opened (MB)", opened / 1e6)
        self.note("size saved (MB)", saved / 1e6)
        self.note("save (ms)", session.ms("save", "saved"))
        self.note("cp + sync of the saved file (ms)", floor)
        self.note("save / (cp + sync), same round", session.ms("save", "saved") / floor)
        self.note("reopen after the save, to first paint (ms)", reopened.ms("open", "opened"))
        self.note("reopen from the cache, to first paint (ms)", held.ms("open", "opened"))
        self.note("reopen after the save / from the cache, same round",
                  reopened.ms("open", "opened") / held.ms("open", "opened"))
        self.note("quit: Discard to end (ms)", session.ms("answer", "end"))
        self.note("start after a kill, to first paint (ms)", after.ms("exec", "painted"))
        self.note("start after a kill, to end (ms)", after.ms("exec", "end"))
        self.note("peak memory, session (MiB)", session.peak_mib())
        self.note("peak memory, held open (MiB)", held.peak_mib())
        self.note("peak memory, start after a kill (MiB)", after.peak_mib())
        self.note("temp folder after the kill (MB)", left_by_kill / 1e6)
        self.note("temp folder after the next start (MB)", left_after_start / 1e6)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--old", required=True, help="the program timing driver of the earlier commit")
    p.add_argument("--new", required=True, help="the same driver of the later commit")
    p.add_argument("--work", required=True, help="a folder on the disk for the kits and temporary folders")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--samples", type=int, default=5000)
    p.add_argument("--frames", type=int, default=53688, help="stereo 16-bit frames per sample")
    a = p.parse_args()

    os.makedirs(a.work, exist_ok=True)
    kit = os.path.join(a.work, "kit.zem")
    subprocess.run([a.old, "--kit", kit, str(a.samples), str(a.frames)], check=True)
    print(f"kit: {a.samples} samples, {os.path.getsize(kit) / 1e9:.3f} GB as made; each session saves over the "
          "file it opens (sizes below)", flush=True)
    sides = [Side("old", a.old, a.work, kit), Side("new", a.new, a.work, kit)]
    os.remove(kit)

    for r in range(a.rounds + 1):
        order = sides if r % 2 == 0 else sides[::-1]
        for side in order:
            side.round(counted=r > 0)
        print(f"round {r}/{a.rounds} done{' (warm-up)' if r == 0 else ''}", flush=True)

    old, new = sides
    # Beside the ratio of the medians, the median of each round's own ratio:
    # both builds of a round ran seconds apart, so a load that drifts over
    # the run cancels out there.
    rows = [("figure", "old median", "new median", "new/old", "paired", "runs")]
    worse = []
    for figure, olds in old.figures.items():
        news = new.figures[figure]
        mo, mn = statistics.median(olds), statistics.median(news)
        ratio = mn / mo if mo > 0 else float("nan") if mn > 0 else 1.0
        pairs = [n / o for o, n in zip(olds, news) if o > 0]
        paired = f"{statistics.median(pairs):.3f}" if pairs else "-"
        rows.append((figure, f"{mo:.1f}", f"{mn:.1f}", f"{ratio:.3f}", paired, f"{len(olds)}+{len(news)}"))
        if not figure.startswith(("temp folder", "size ", "cp + sync")) and ratio > 1.05:
            worse.append(figure)
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(r)))
    print("\nper run (old | new):")
    for figure, olds in old.figures.items():
        fmt = lambda xs: " ".join(f"{x:.0f}" if abs(x) >= 10 else f"{x:.2f}" for x in xs)
        print(f"  {figure}: {fmt(olds)} | {fmt(new.figures[figure])}")
    if worse:
        print("\nworse than 1.05x at the median: " + "; ".join(worse))
    shutil.rmtree(a.work)


if __name__ == "__main__":
    main()
