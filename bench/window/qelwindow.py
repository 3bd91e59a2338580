"""qel in the real window, for the window benchmark and the window walk test:
a private HOME signed in as a real sign-in leaves it, the local account
service that sign-in came from, the app's process with its log lines, and
the resume prompt that opens the last folder."""
import datetime
import json
import os
import plistlib
import re
import subprocess
import tempfile
import threading
import time
import urllib.request

# The app's process leaves these to the desktop session; a private run has none.
_SESSION_VARIABLES = ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "SESSION_MANAGER")


def wait_for(condition, seconds, step=0.05):
    """The first true value of `condition` within `seconds`, else None."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value or None
        time.sleep(step)


class LocalService:
    """build/qel-localservice on a free port with its state in `root`; its
    console lines kept (the sign-in codes are printed there)."""

    def __init__(self, binary, root):
        port_file = os.path.join(root, "service-port")
        self.lines = []
        self.proc = subprocess.Popen([binary, "--port-file", port_file, "--state-dir", os.path.join(root, "service")],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()
        port = wait_for(lambda: self.proc.poll() is None and _read_text(port_file), 30)
        if not port:
            self.stop()
            raise RuntimeError("the local account service did not start: " + " | ".join(self.lines[-5:]))
        self.url = "http://127.0.0.1:" + port.strip()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def _post(self, path, body):
        request = urllib.request.Request(self.url + path, json.dumps(body).encode(),
                                         {"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read())

    def sign_in(self, phone):
        """The phone-code sign-in the window makes: the service's reply data
        (the user and its tokens)."""
        sent = self._post("/api/user/sms-code", {"phone": phone, "type": "login"})
        if not sent.get("success"):
            raise RuntimeError(f"no sign-in code: {sent}")
        code = wait_for(lambda: next((m.group(1) for m in (re.search(rf"{phone}: (\d+)", line)
                                                           for line in list(self.lines)) if m), None), 30)
        if not code:
            raise RuntimeError("the local service printed no sign-in code")
        reply = self._post("/api/user/login", {"phone": phone, "code": code, "device_type": "linux"})
        if not reply.get("success"):
            raise RuntimeError(f"the sign-in was refused: {reply}")
        data = reply["data"]
        data["is_new_user"] = reply.get("is_new_user", False)
        return data

    def environment(self):
        """Points the app at this service (the roll service follows the account's)."""
        return {"QEL_ACCOUNT_SERVICE_URL": self.url, "QEL_OBJECT_STORE_URL": self.url}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def _read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def fake_sign_in(user_id="bench", nickname="bench"):
    """A sign-in reply as the service words it, for a run that talks to no
    service: the tokens are kept but never sent."""
    return {"user": {"id": user_id, "name": nickname, "account": "u" + user_id},
            "auth_token": "a" * 32, "refresh_token": "r" * 32, "device_type": "linux", "is_new_user": False}


def signed_in_settings(login):
    """What the app keeps of a sign-in in its settings (the token-free record)
    and in its token file where no Secret Service answers: (settings, tokens)."""
    user = login["user"]
    record = {"id": str(user["id"]), "nickname": user["name"]}
    for key in ("account", "bound_phone", "account_status", "created_at", "last_logged_in_at"):
        if isinstance(user.get(key), str):
            record[key] = user[key]
    for key in ("token_expires_at", "device_type"):
        if isinstance(login.get(key), str):
            record[key] = login[key]
    record["is_new_user"] = bool(login.get("is_new_user"))
    settings = {
        "isLoggedIn": True,
        "loginTime": datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0),
        "userInfo": json.dumps(record, ensure_ascii=False, separators=(",", ":")).encode(),
    }
    tokens = {"user_id": record["id"], "auth_token": login["auth_token"], "refresh_token": login["refresh_token"]}
    return settings, tokens


def browse_settings(folder, mode):
    """A user who last browsed `folder` in `mode` with its first picture selected."""
    return {
        "LastSelectedTab": "PROFESSOR",
        "LastAppMode": mode,
        "QEL_OriginalFolderPath": folder,
        "QEL_AuthorizedDirectory": folder,
        "QEL_SelectedImageIndex": 0,
        "QEL_HasRequestedPermissions": True,
    }


class Home:
    """A private HOME and XDG folders, signed in."""

    def __init__(self, login, prefix="qel-window-", parent=None):
        self._dir = tempfile.TemporaryDirectory(prefix=prefix, dir=parent)
        self.root = self._dir.name
        self.env = {}
        for var, sub in [("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")]:
            self.env[var] = os.path.join(self.root, sub)
            os.makedirs(self.env[var], mode=0o700)
        self.defaults = os.path.join(self.env["XDG_CONFIG_HOME"], "QEL", "defaults.plist")
        os.makedirs(os.path.dirname(self.defaults))
        self.trash = os.path.join(self.env["XDG_DATA_HOME"], "Trash")
        settings, tokens = signed_in_settings(login)
        self.write_settings(settings)
        token_file = os.path.join(self.env["XDG_DATA_HOME"], "QEL", "account-tokens.json")
        os.makedirs(os.path.dirname(token_file))
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            json.dump(tokens, f, separators=(",", ":"))

    def settings(self):
        try:
            with open(self.defaults, "rb") as f:
                return plistlib.load(f)
        except (OSError, plistlib.InvalidFileException):
            return {}

    def write_settings(self, values):
        """Adds `values` to the saved settings (the app must not be running)."""
        settings = self.settings()
        settings.update(values)
        with open(self.defaults, "wb") as f:
            plistlib.dump(settings, f)

    def cleanup(self):
        self._dir.cleanup()


class App:
    """One qel process on `display` in `home`, its log lines kept (and
    written to `log` when given). `prefix` goes before the command (a
    wrapper); `env` is added to the environment."""

    def __init__(self, qel, display, home, env=None, log=None, prefix=()):
        environment = {k: v for k, v in os.environ.items() if k not in _SESSION_VARIABLES}
        environment.update(home.env)
        environment.update(DISPLAY=display, QT_QPA_PLATFORM="xcb")
        environment.update(env or {})
        self.home = home
        self.lines = []
        self._log = log
        self.proc = subprocess.Popen(list(prefix) + [qel], env=environment, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.pid = self.proc.pid
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append(line)
            if self._log:
                self._log.write(line + "\n")

    def find_line(self, pattern, since=0):
        for line in self.lines[since:]:
            m = re.search(pattern, line)
            if m:
                return m
        return None

    def alive(self):
        return self.proc.poll() is None

    def quit(self):
        """Ends the app as a session would (it saves its place)."""
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)


def default_button(pixels, stride, width, height):
    """The centre of the resume prompt's default button ("继续浏览"): on this
    screen it is the only thing framed by two long rows of the highlight's
    blue, 15 to 60 pixels apart. None when not shown."""
    runs = []
    for y in range(height):
        row = pixels[y * stride:y * stride + width * 4]
        for m in re.finditer(rb"(?s)(.)\1{39,}", row[0::4]):  # runs of one blue value
            x, n = m.start(), m.end() - m.start()
            pixel = row[x * 4:x * 4 + 4]
            if pixel[0] > pixel[2] + 40 and row[x * 4:(x + n) * 4] == pixel * n:
                runs.append((y, x, n))
    for top in runs:
        for bottom in runs:
            if bottom[1] == top[1] and bottom[2] == top[2] and 15 <= bottom[0] - top[0] <= 60:
                return top[1] + top[2] // 2, (top[0] + bottom[0]) // 2
    return None


def main_window(screen, seconds=60):
    """The app's main window (the largest top-level one titled "QEL"): (id, name, rect)."""
    windows = wait_for(lambda: [w for w in screen.windows() if w[1] == "QEL"], seconds)
    return max(windows, key=lambda w: w[2][2] * w[2][3]) if windows else None


def resume_folder(screen, app, seconds=60):
    """Clicks the resume prompt's "继续浏览" until the folder has loaded: the
    log line that says so, or None. A click that lands while the window is
    still settling is lost, so it is clicked again while the prompt stands."""
    since = len(app.lines)
    end = time.monotonic() + seconds
    while time.monotonic() < end and app.alive():
        pixels, stride = screen.grab()
        button = default_button(pixels, stride, screen.width, screen.height)
        if button:
            screen.click(*button)
        loaded = wait_for(lambda: app.find_line(r"ContentView - 成功加载 \d+ 张图像", since) or not app.alive(), 3)
        if loaded and app.alive():
            return loaded
    return None
