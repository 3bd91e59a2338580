#!/usr/bin/env python3
"""A held arrow key in the real qel window, under Xvfb, with real key events.

For each browse mode the application starts in a private HOME signed in as
the sign-in page leaves it (qelwindow.py: the record in the settings, the
tokens in the token file; no service is configured, so none is asked), with
the mode and the last folder in its settings; the resume prompt's
"继续浏览" is clicked, and once the folder is shown and the app is idle the
Right arrow is held: PRESSES presses 33 ms apart by XTest (each repeat a
release and a press at once, as the core protocol shows a held key; mode 3
gets as many as its film roll of 42 frames can move), then it comes up. The
picture pane is grabbed every 10 ms (--grab-ms) by XShm from just before the last press
until the app is idle again:

  last picture  the last press to the grab that first showed the pane's
                final content (its last change)
  floor         `djpeg -scale 1/4` of that file, median of 3, timed on the
                idle app beside the same outside load
  thumbs/cells  thumbnails decoded after the last press, and the cells owed a
                picture then: on screen without one at the press, or come
                into view after it (the app's QEL_BENCH_TRACE lines; "-" when
                the app prints none)
  CPU after     the app's CPU seconds (/proc/PID/stat) from the last press
                until a second passes with under 5 % of a core
  CPU bound     what that work costs a plain decoder: `djpeg -scale 1/8`'s
                CPU seconds (a cell's thumbnail) times the cells owed, plus
                `djpeg -scale 1/4`'s for the selected picture and its two
                preloads ("-" without the trace)
  peak          VmHWM of the app (stderr also gives it as it stood before
                the hold: the folder open, its first pictures shown)

With the trace, the last picture's way to the pane follows on stderr: when
it was asked for, its decode began and ended, it was painted and its display
copy came in, each in ms after the last press.

The pane is found before the hold: one press, and the largest block of the
screen that changed is the pane. A run fails unless the saved selection at
quit is the one the presses lead to.

  bench_window.py --qel BUILD/qel --dir PICTURES [--modes 1,2,3,4,11]
                  [--busy-per-core N] [--presses 60] [--grab-ms 10] [--log FILE] [--shots DIR]

QEL_BENCH_WRAP, when set, is put before the qel command (e.g. "heaptrack -o
/tmp/h"); the figures are then the wrapper's process's.
"""
import argparse
import os
import resource
import re
import shlex
import statistics
import subprocess
import sys
import time

import qelwindow
import xdisplay

TILE = 16  # the pane is found in tiles of this many pixels
QUIET_CPU = 0.05  # CPU seconds in one second below which the app is idle
FILM_ROLL_FRAMES = 42  # mode 3 shows the folder's first 42 frames


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1000.0


class App(qelwindow.App):
    """One qel process in its own signed-in HOME, its trace lines kept."""

    def __init__(self, qel, display, folder, mode, log):
        self.private = qelwindow.Home(qelwindow.fake_sign_in(), prefix="qel-bench-window-")
        self.private.write_settings(qelwindow.browse_settings(folder, mode))
        # QEL_BENCH_WRAP: a command put before qel's (e.g. "heaptrack -o /tmp/h"),
        # to look inside the run; its own memory then counts in the peak.
        super().__init__(qel, display, self.private, {"QEL_BENCH_TRACE": "1"}, log,
                         shlex.split(os.environ.get("QEL_BENCH_WRAP", "")))

    def trace(self, since_ms, until_ms):
        """Thumbnails decoded in (since, until], and the cells owed a picture
        then: those on screen without one at `since` plus those come into
        view after it. A decode beyond that is work for a cell that had left
        the screen. None when the app prints no trace at all."""
        traced, thumbnails, arrived, owed = False, 0, 0, 0
        for line in list(self.lines):
            m = re.match(r"BENCH-TRACE ([\d.]+) (thumbnail|in-view|owed) (.*)", line)
            if not m:
                continue
            traced = True
            at = float(m.group(1))
            if m.group(2) == "owed":
                if at <= since_ms:
                    owed = int(m.group(3))
            elif since_ms < at <= until_ms:
                if m.group(2) == "thumbnail":
                    thumbnails += 1
                else:
                    arrived += int(m.group(3))
        return (thumbnails, owed + arrived) if traced else None

    def preview_steps(self, name, since_ms):
        """The last picture's way to the pane, from the trace: each step's
        first time after `since` (the last press), in ms after it."""
        steps = {}
        for line in list(self.lines):
            m = re.match(r"BENCH-TRACE ([\d.]+) preview-(\S+) (.*)", line)
            if m and m.group(3) == name and float(m.group(1)) >= since_ms:
                steps.setdefault(m.group(2), float(m.group(1)) - since_ms)
        return steps

    def preview_times(self, name, since_ms):
        """The last picture's decode on its worker: (processor ms, ms waiting
        on the run queue), or None without the trace."""
        for line in list(self.lines):
            m = re.match(r"BENCH-TRACE ([\d.]+) preview-times (\S+) cpu ([\d.]+) wait ([\d.]+)", line)
            if m and m.group(2) == name and float(m.group(1)) >= since_ms:
                return float(m.group(3)), float(m.group(4))
        return None

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_mb(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def alive(self):
        return self.proc.poll() is None

    def quit(self):
        """Ends the app as a session would (it saves its place); the saved
        selection."""
        try:
            super().quit()
            return self.private.settings().get("QEL_SelectedImageIndex")
        finally:
            self.private.cleanup()


def wait_idle(app, limit=180.0):
    """Until a whole second passes with the app under QUIET_CPU; the
    monotonic ms when that second began, or None."""
    end = time.monotonic() + limit
    before = app.cpu_seconds()
    while time.monotonic() < end:
        start = now_ms()
        time.sleep(1.0)
        cpu = app.cpu_seconds()
        if cpu - before < QUIET_CPU:
            return start
        before = cpu
    return None


def changed_block(a, b, stride, width, height):
    """The bounding box (x, y, w, h) of the largest 8-connected block of
    TILE-sized tiles that differ between two grabs."""
    cols, rows = width // TILE, height // TILE
    changed = set()
    for ty in range(rows):
        for tx in range(cols):
            x0 = tx * TILE * 4
            for y in range(ty * TILE, ty * TILE + TILE):
                if a[y * stride + x0:y * stride + x0 + TILE * 4] != b[y * stride + x0:y * stride + x0 + TILE * 4]:
                    changed.add((tx, ty))
                    break
    best = []
    while changed:
        todo = [changed.pop()]
        block = []
        while todo:
            tx, ty = todo.pop()
            block.append((tx, ty))
            for nx in (tx - 1, tx, tx + 1):
                for ny in (ty - 1, ty, ty + 1):
                    if (nx, ny) in changed:
                        changed.remove((nx, ny))
                        todo.append((nx, ny))
        if len(block) > len(best):
            best = block
    if not best:
        return None
    xs, ys = [t[0] for t in best], [t[1] for t in best]
    return min(xs) * TILE, min(ys) * TILE, (max(xs) - min(xs) + 1) * TILE, (max(ys) - min(ys) + 1) * TILE


def djpeg_floor_ms(path):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(["djpeg", "-scale", "1/4", "-outfile", "/dev/null", path], check=True)
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def djpeg_cpu_s(path, scale):
    """The CPU seconds of one djpeg decode at `scale`, median of 3."""
    times = []
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(["djpeg", "-scale", scale, "-outfile", "/dev/null", path], check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        times.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return statistics.median(times)


def hold_and_watch(screen, app, grabber, presses, grab_ms=10):
    """The held key, then grabs of the pane every 10 ms until the app is idle
    and the pane has been still for a second: (the last press, the grab that
    showed the pane's last change, the app's CPU seconds at the last press,
    that grab's pixels), or why not."""
    t0 = time.monotonic()
    for i in range(presses):
        delay = t0 + i * 0.033 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        if i == presses - 1:
            previous = grabber.grab()
        if i == 0:
            screen.key(xdisplay.XK_Right, True)
        else:
            screen.repeat(xdisplay.XK_Right)
    last_press = now_ms()
    screen.key(xdisplay.XK_Right, False)
    cpu_at_release = app.cpu_seconds()

    last_change = None
    second_start, second_cpu = last_press, cpu_at_release
    next_grab = time.monotonic()
    deadline = next_grab + 180
    while time.monotonic() < deadline:
        frame = grabber.grab()
        grabbed = now_ms()
        if frame != previous:
            last_change, previous = grabbed, frame
        if grabbed - second_start >= 1000:
            cpu = app.cpu_seconds()
            if cpu - second_cpu < QUIET_CPU and last_change is not None and grabbed - last_change >= 1000:
                return last_press, last_change, cpu_at_release, previous
            second_start, second_cpu = grabbed, cpu
        next_grab += grab_ms / 1000.0
        time.sleep(max(0.0, next_grab - time.monotonic()))
    if last_change is None:
        return "the pane never changed after the last press"
    return "the app did not become idle"


def run_mode(args, display, screen, files, mode, log):
    """One mode in a fresh app: the table's figures, or a reason it failed."""
    app = App(args.qel, display, args.dir, mode, log)
    try:
        window = qelwindow.main_window(screen)
        if not window:
            return "no window"
        screen.focus(window[0])
        if not qelwindow.resume_folder(screen, app):
            return "the folder did not load" + ("" if app.alive() else f" (the app ended: {app.proc.returncode})")
        full = xdisplay.Grabber(screen, (0, 0, screen.width, screen.height))
        time.sleep(3)  # the first thumbnails and preloads settle
        wait_idle(app)

        # The pane: the largest block that changes with one press.
        before = full.grab()
        screen.key(xdisplay.XK_Right, True)
        screen.key(xdisplay.XK_Right, False)
        time.sleep(1)
        wait_idle(app)
        pane = changed_block(before, full.grab(), full.stride, screen.width, screen.height)
        full.close()
        if not pane:
            return "nothing changed with a press"
        start_index = 1  # where the press above left the selection
        presses = args.presses
        if mode == 3:
            presses = min(presses, FILM_ROLL_FRAMES - 1 - start_index)
        presses = min(presses, len(files) - 1 - start_index)

        grabber = xdisplay.Grabber(screen, pane)
        peak_before_hold = app.peak_mb()
        watched = hold_and_watch(screen, app, grabber, presses, args.grab_ms)
        grabber.close()
        if isinstance(watched, str):
            return watched
        last_press, last_change, cpu_at_release, final = watched
        cpu_after = app.cpu_seconds() - cpu_at_release
        peak = app.peak_mb()
        if args.shots:
            whole = xdisplay.Grabber(screen, (0, 0, screen.width, screen.height))
            xdisplay.write_png(os.path.join(args.shots, f"mode-{mode}.png"), whole.grab(), whole.stride,
                               screen.width, screen.height)
            whole.close()
            xdisplay.write_png(os.path.join(args.shots, f"mode-{mode}-pane.png"), final, grabber.stride,
                               pane[2], pane[3])
        expected = start_index + presses
        floor = djpeg_floor_ms(os.path.join(args.dir, files[expected]))
        counts = app.trace(last_press, now_ms())
        steps = app.preview_steps(files[expected], last_press)
        times = app.preview_times(files[expected], last_press)
        bound = None
        if counts:
            shown = os.path.join(args.dir, files[expected])
            bound = counts[1] * djpeg_cpu_s(shown, "1/8") + 3 * djpeg_cpu_s(shown, "1/4")
        selected = app.quit()
        if selected != expected:
            return f"the selection is {selected} after the presses, not {expected}"
        return {"mode": mode, "presses": presses, "last": last_change - last_press, "floor": floor,
                "counts": counts, "cpu": cpu_after, "bound": bound, "peak": peak, "pane": pane, "steps": steps, "times": times,
                "peak_before": peak_before_hold}
    finally:
        if app.alive():
            app.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qel", required=True)
    parser.add_argument("--dir", required=True, help="the folder of pictures the app opens")
    parser.add_argument("--modes", default="1,2,3,4,11")
    parser.add_argument("--busy-per-core", type=int, default=0)
    parser.add_argument("--presses", type=int, default=60)
    parser.add_argument("--size", default="1400x900", help="the screen; the window fills it")
    parser.add_argument("--grab-ms", type=float, default=10,
                        help="grab the pane this often after the last press (the figures' resolution; the grabs "
                             "cost the X server and this script processor time beside the app)")
    parser.add_argument("--log", default=os.devnull, help="the app's log lines go here")
    parser.add_argument("--shots", help="a folder for each mode's final screen and pane (PNG), to look at")
    args = parser.parse_args()
    args.dir = os.path.abspath(args.dir)
    files = sorted(f for f in os.listdir(args.dir) if f.lower().endswith((".jpg", ".jpeg")))
    width, height = (int(v) for v in args.size.split("x"))

    xvfb, display = xdisplay.start_xvfb(width, height)
    spinners = [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                for _ in range(args.busy_per_core * len(os.sched_getaffinity(0)))]
    screen = xdisplay.Display(display)
    failed = False
    try:
        print(f"{len(files)} pictures in {args.dir}; screen {width}x{height}; "
              f"{len(spinners)} busy processes beside the app; load average {os.getloadavg()[0]:.1f}",
              file=sys.stderr, flush=True)
        print(f"{'mode':<5}{'last picture':>14}{'floor':>10}{'ratio':>7}{'thumbs/cells':>14}"
              f"{'CPU s after':>13}{'CPU bound':>11}{'peak MB':>9}", flush=True)
        with open(args.log, "a") as log:
            for mode in (int(m) for m in args.modes.split(",")):
                try:
                    r = run_mode(args, display, screen, files, mode, log)
                except OSError as e:  # the app went (its /proc entries with it)
                    r = f"{e}"
                if isinstance(r, str):
                    print(f"{mode:<5}failed: {r}", flush=True)
                    failed = True
                    continue
                counts = f"{r['counts'][0]}/{r['counts'][1]}" if r["counts"] else "-"
                bound = f"{r['bound']:.2f}" if r["bound"] is not None else "-"
                print(f"{mode:<5}{r['last']:>11.0f} ms{r['floor']:>7.0f} ms{r['last'] / r['floor']:>7.2f}"
                      f"{counts:>14}{r['cpu']:>13.2f}{bound:>11}{r['peak']:>9.0f}", flush=True)
                print(f"  mode {mode}: {r['presses']} presses; the pane at {r['pane']}; peak {r['peak_before']:.0f} MB "
                      f"before the hold (the folder open, its first picture shown)", file=sys.stderr, flush=True)
                if r["steps"]:
                    way = ", ".join(f"{step} {at:.0f}" for step, at in sorted(r["steps"].items(), key=lambda kv: kv[1]))
                    print(f"  mode {mode}: the last picture's way, ms after the last press: {way}; on screen "
                          f"{r['last']:.0f}", file=sys.stderr, flush=True)
                if r["times"]:
                    print(f"  mode {mode}: its decode on the worker: {r['times'][0]:.0f} ms on a processor, "
                          f"{r['times'][1]:.0f} ms waiting for one", file=sys.stderr, flush=True)
    finally:
        screen.close()
        for s in spinners:
            s.kill()
            s.wait()
        xvfb.terminate()
        xvfb.wait()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
