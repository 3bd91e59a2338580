#!/usr/bin/env python3
"""The real qel window walked with real X events, under a private Xvfb.

qel runs as built, with the GUI thread's rule preloaded (libqel-strict.so,
QEL_STRICT_THREADS=1, as `scripts/run.sh --strict`), in a private HOME signed
in through the local account service as the sign-in page leaves it (the
token-free record in the settings, the tokens in the token file). It opens
a folder of camera-like JPEGs, each with a coloured mark in every corner
(pictures.py), beside two sibling folders, and is started once for each
browse mode (the remembered mode picks it) at 900x700 or at the window's
least size. In each mode the keys it has are pressed through XTest (arrows,
`1`-`6`, and in mode 11 Backspace, `z`, `l`) and each step waits for what it
checks: the labels (`user.xdg.tags`), the Trash, the orientation (exiv2),
the picture the preview shows (its four marks, and which way up) and a log
without "Blocking:". The sheets and overlays over the pages (the profile
overlay from the user card, its voucher sheet, the HOME rename sheet, the
status bar's tag popover, creative mode's directory panel) are opened,
clicked inside away from their controls and typed at; each must still be
shown, and nothing on disk or in the open folder may have changed, until its
own close takes it away.

  walk.py --qel BUILD/qel --service BUILD/qel-localservice --strict BUILD/tests/libqel-strict.so [--shots DIR]

Exit status 0 when the walk passes, 77 (skipped) without Xvfb, 1 with what
was found otherwise (the screens and the app's log then stay in the walk's
temporary folder).
"""
import argparse
import hashlib
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "window"))

import pictures  # noqa: E402
import qelwindow  # noqa: E402
import screen as shown  # noqa: E402
import sheets  # noqa: E402
import xdisplay  # noqa: E402

SKIPPED = 77
SCREEN = (900, 700)  # the window at 900x700 fills it: what opens at its edge must stay on it
WITH_SIDEBAR = (900, 700)
LEAST = (900, 460)
PICTURES = 6
# The colour label each of the keys `1`-`6` puts on, by the names a tag may carry.
LABEL_KEYS = ["red", "yellow", "orange", "green", "blue", "purple"]
LABEL_NAMES = {"red": "红色", "yellow": "黄色", "orange": "橙色", "green": "绿色", "blue": "蓝色", "purple": "紫色"}
WAIT = 20  # seconds a step may take before it counts as not done
# Keys typed into a sheet: none of them may reach the pictures behind it.
SHEET_KEYS = [ord(c) for c in "123456"] + [xdisplay.XK_BackSpace] + [ord(c) for c in "lznb"]


class Failed(Exception):
    pass


def labels(path):
    """The colour labels on a file, by their English key."""
    try:
        raw = os.getxattr(path, "user.xdg.tags").decode()
    except OSError:
        return set()
    found = set()
    for tag in (t.strip() for t in raw.split(",")):
        for key, name in LABEL_NAMES.items():
            if tag.lower() == key or tag == name:
                found.add(key)
    return found


class Walk:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.shoot = os.path.join(root, "shoot")
        self.folder = os.path.join(self.shoot, "B")
        self.xvfb = self.screen = self.service = self.home = self.log = self.app = None
        self.window = None
        self.mode = None
        self.selected = 0
        self.turned = False  # the selected picture is shown turned left
        self.size = WITH_SIDEBAR
        self.shot_count = 0

    def open(self):
        # The open folder between two siblings: `b` or `n` let through would open one.
        self.names = pictures.make(self.folder, PICTURES, 3000, 2000)
        pictures.make(os.path.join(self.shoot, "A"), 1, 3000, 2000, first=PICTURES)
        pictures.make(os.path.join(self.shoot, "C"), 1, 3000, 2000, first=PICTURES + 1)
        self.xvfb, self.display = xdisplay.start_xvfb(*SCREEN)
        self.screen = xdisplay.Display(self.display)
        self.service = qelwindow.LocalService(self.args.service, self.root)
        self.home = qelwindow.Home(self.service.sign_in("13800000000"), prefix="home-", parent=self.root)
        self.log = open(os.path.join(self.root, "qel.log"), "w")

    def close(self):
        """Ends what was started, whatever got that far."""
        if self.app:
            self.app.quit()
        if self.service:
            self.service.stop()
        if self.screen:
            self.screen.close()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        if self.log:
            self.log.close()
        if self.home:
            self.home.cleanup()

    # What is on disk and on screen.

    def path(self, index):
        return os.path.join(self.folder, self.names[index])

    def trashed(self):
        """The Trash's files that have their .trashinfo beside them."""
        try:
            files = os.listdir(os.path.join(self.home.trash, "files"))
            infos = set(os.listdir(os.path.join(self.home.trash, "info")))
        except FileNotFoundError:
            return []
        return sorted(name for name in files if name + ".trashinfo" in infos)

    def disk(self):
        """Every picture's bytes and tags in the three folders, and the Trash."""
        state = {}
        for sub in sorted(os.listdir(self.shoot)):
            for name in sorted(os.listdir(os.path.join(self.shoot, sub))):
                path = os.path.join(self.shoot, sub, name)
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                raw = os.getxattr(path, "user.xdg.tags").decode() if "user.xdg.tags" in os.listxattr(path) else ""
                state[f"{sub}/{name}"] = (digest, raw)
        state["Trash"] = tuple(self.trashed())
        return state

    def grab(self):
        return self.screen.grab()

    def rect(self):
        return (0, 0) + self.size

    def shot(self, what):
        """A picture of the screen for a person to look at (--shots, or a failure)."""
        folder = self.args.shots or self.root
        self.shot_count += 1
        path = os.path.join(folder, f"{self.shot_count:02d}-mode{self.mode}-{what}.png")
        pixels, stride = self.grab()
        xdisplay.write_png(path, pixels, stride, self.screen.width, self.screen.height)
        return path

    def fail(self, what):
        where = self.shot("failed")
        tail = "\n".join("    " + line for line in self.app.lines[-25:]) if self.app else ""
        raise Failed(f"mode {self.mode} at {self.size[0]}x{self.size[1]}: {what}\n  the screen: {where}\n"
                     f"  the app's log: {self.log.name}; its last lines:\n{tail}")

    def check_app(self):
        if self.app.find_line(r"Blocking:"):
            self.fail("the log has a \"Blocking:\" line: " + self.app.find_line(r".*Blocking:.*").group(0))
        if not self.app.alive():
            self.fail(f"the app ended (status {self.app.proc.returncode})")

    def wait(self, what, condition, seconds=WAIT):
        """Waits for `condition` (true, or a text saying what is seen instead)."""
        last = [None]

        def step():
            self.check_app()
            value = condition()
            last[0] = value
            return value is True

        if not qelwindow.wait_for(step, seconds, 0.05):
            self.fail(f"{what}: not within {seconds} s" + (f"; seen: {last[0]}" if last[0] not in (None, False) else ""))

    def settled(self):
        """Waits until two grabs a tenth of a second apart are the same: the
        window has done what the last events asked of it."""
        previous = [self.grab()[0]]

        def same():
            time.sleep(0.1)
            now = self.grab()[0]
            if now == previous[0]:
                return True
            previous[0] = now
            return False

        self.wait("the window to settle", same)
        return previous[0]

    def showing(self, index, turned=False):
        pixels, stride = self.grab()
        seen = shown.preview(pixels, stride, self.rect())
        if seen == (index, turned):
            return True
        return f"{seen}" if isinstance(seen, str) else f"picture {seen[0]}" + (" turned left" if seen[1] else "")

    def expect_preview(self, index, turned=False):
        what = f"the preview to show {self.names[index]}" + (" turned left" if turned else "") + " with its four marks"
        self.wait(what, lambda: self.showing(index, turned))

    def expect_label(self, index, colour, on):
        def check():
            now = labels(self.path(index))
            return (colour in now) == on or f"labels {sorted(now)}"
        self.wait(f"{self.names[index]} {'to get' if on else 'to lose'} the {colour} label", check)

    # The app.

    def start(self, mode, size):
        if self.app:
            self.quit()
        self.mode, self.size, self.selected = mode, size, 0
        self.home.write_settings(qelwindow.browse_settings(self.folder, mode))
        env = self.service.environment()
        env.update(QEL_STRICT_THREADS="1", LD_PRELOAD=os.path.abspath(self.args.strict))
        self.app = qelwindow.App(self.args.qel, self.display, self.home, env, self.log)
        window = qelwindow.main_window(self.screen)
        if not window:
            self.fail("no window")
        self.window = window[0]
        self.place(size)
        self.screen.focus(self.window)
        if not qelwindow.resume_folder(self.screen, self.app):
            self.check_app()
            self.fail("the folder did not load (the resume prompt's 继续浏览 clicked)")
        self.expect_preview(0)

    def place(self, size):
        self.size = size
        self.screen.place(self.window, (0, 0) + size)

        def placed():
            found = [w for w in self.screen.windows() if w[0] == self.window]
            return bool(found) and found[0][2][2:] == size or f"{found}"
        self.wait(f"the window at {size[0]}x{size[1]}", placed)

    def quit(self):
        self.check_app()
        self.app.quit()
        # The quit itself (saving, draining the lanes) holds the rule too.
        blocked = self.app.find_line(r".*Blocking:.*")
        if blocked:
            self.fail("the log has a \"Blocking:\" line from the quit: " + blocked.group(0))
        if self.app.proc.returncode != 0:
            self.fail(f"the app ended with status {self.app.proc.returncode} on SIGTERM")
        saved = self.home.settings()
        if saved.get("QEL_SelectedImageIndex") != self.selected:
            self.fail(f"the saved selection is {saved.get('QEL_SelectedImageIndex')}, not {self.selected}")
        if os.path.realpath(saved.get("QEL_OriginalFolderPath", "")) != os.path.realpath(self.folder):
            self.fail(f"the saved folder is {saved.get('QEL_OriginalFolderPath')}, not {self.folder}")
        self.app = None

    # The modes' keys.

    def arrows(self):
        for key, to in [(xdisplay.XK_Right, 1), (xdisplay.XK_Right, 2), (xdisplay.XK_Left, 1)]:
            self.screen.tap(key)
            self.selected = to
            self.expect_preview(to)

    def label_keys(self):
        for number, colour in enumerate(LABEL_KEYS, 1):
            self.screen.tap(ord(str(number)))
            self.expect_label(self.selected, colour, True)
            self.screen.tap(ord(str(number)))
            self.expect_label(self.selected, colour, False)

    def trash_and_back(self):
        name = self.names[self.selected]
        self.screen.tap(xdisplay.XK_BackSpace)
        self.wait(f"{name} to go to the Trash",
                  lambda: (not os.path.exists(self.path(self.selected)) and name in self.trashed())
                  or f"in the folder: {os.path.exists(self.path(self.selected))}, in the Trash: {self.trashed()}")
        # The next picture takes its place.
        self.expect_preview(self.selected + 1)
        self.screen.tap(ord("z"))
        self.wait(f"{name} to come back from the Trash",
                  lambda: (os.path.exists(self.path(self.selected)) and name not in self.trashed())
                  or f"in the folder: {os.path.exists(self.path(self.selected))}, in the Trash: {self.trashed()}")
        self.expect_preview(self.selected)

    def rotate(self):
        self.screen.tap(ord("l"))
        path = self.path(self.selected)
        self.wait(f"{self.names[self.selected]} turned left on disk (orientation 8)",
                  lambda: pictures.orientation(path) == 8 or f"orientation {pictures.orientation(path)}")
        self.turned = True
        self.expect_preview(self.selected, turned=True)

    # The sheets.

    def barrier(self, before, what):
        """After a sheet has gone: a purple label put on and taken off the
        selected picture. The culling keys' file work runs in the order of
        the presses, so any key the sheet let through has landed by then;
        nothing else on disk may have changed, nor the picture shown."""
        self.screen.tap(ord("6"))
        self.expect_label(self.selected, "purple", True)
        self.screen.tap(ord("6"))
        self.expect_label(self.selected, "purple", False)
        after = self.disk()
        if after != before:
            changed = {k: (before.get(k), after.get(k)) for k in set(before) | set(after) if before.get(k) != after.get(k)}
            self.fail(f"{what} let something through to the pictures: {changed}")
        self.expect_preview(self.selected, self.turned)

    def poke(self, what, point, still_shown, keys=SHEET_KEYS):
        """A click inside the sheet at `point` (no control there), then the
        keys: after each, the sheet must still be shown."""
        self.screen.click(*point)
        self.settled()
        result = still_shown()
        if result is not True:
            self.fail(f"a click inside {what} at {point} closed it ({result})")
        for key in keys:
            self.screen.tap(key)
        self.settled()
        result = still_shown()
        if result is not True:
            self.fail(f"keys typed in {what} closed it ({result})")

    def covered(self, base, rect, least=0.5):
        """A check that something still covers most of `rect` against `base`."""
        def check():
            share = shown.changed_share(base, *self.grab(), rect)
            return share >= least or f"{share:.0%} of it differs from before it opened"
        return check

    def uncovered(self, base, rect, most=0.15):
        def check():
            share = shown.changed_share(base, *self.grab(), rect)
            return share <= most or f"{share:.0%} of it still differs from before it opened"
        return check

    def new_window(self, before):
        """A shown top-level window that was not there before."""
        windows = [w for w in self.screen.windows() if w[0] != self.window and w[0] not in before]
        return windows[0] if windows else None

    def top_level(self, before):
        """A check that a window of its own, new since `before`, is shown."""
        return lambda: bool(self.new_window(before)) or f"the windows: {[w[2] for w in self.screen.windows()]}"

    def no_new_window(self, before):
        def check():
            window = self.new_window(before)
            return not window or f"still shown: {window[2]}"
        return check


def run(walk):
    """Each mode's keys and the sheets over it: mode 1 beside the side bar at
    900x700, the others at the window's least size (modes 2, 3 and 4 full
    screen without the side bar, mode 11 beside it)."""
    walk.start(1, WITH_SIDEBAR)
    walk.arrows()
    walk.label_keys()
    sheets.profile(walk)
    sheets.home_rename(walk)
    sheets.tag_popover(walk)
    walk.quit()
    for mode in (2, 3, 4):
        walk.start(mode, LEAST)
        walk.arrows()
        walk.label_keys()
        if mode == 4:
            sheets.tag_popover(walk)
        walk.quit()
    walk.start(11, LEAST)
    walk.arrows()
    walk.label_keys()
    walk.trash_and_back()
    sheets.directory_panel(walk)
    sheets.profile(walk)
    sheets.home_rename(walk)
    walk.rotate()
    walk.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qel", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--strict", required=True, help="libqel-strict.so")
    parser.add_argument("--shots", help="a folder for pictures of each step's screen")
    args = parser.parse_args()
    if not shutil.which("Xvfb"):
        print("SKIPPED: Xvfb is not installed (scripts/setup.sh installs it): no screen to walk")
        return SKIPPED
    for tool in ("cjpeg", "exiv2"):
        if not shutil.which(tool):
            print(f"FAILED: {tool} is not installed (scripts/setup.sh installs it); the pictures need it")
            return 1
    root = tempfile.mkdtemp(prefix="qel-window-walk-")
    walk = None
    started = time.monotonic()
    try:
        walk = Walk(args, root)
        walk.open()
        run(walk)
        print(f"The window walk passed in {time.monotonic() - started:.1f} s.")
        return 0
    except Failed as e:
        print(f"FAILED: {e}")
        # The screens and the log stay for a person to look at.
        root = None
        return 1
    finally:
        if walk:
            walk.close()
        if root:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
