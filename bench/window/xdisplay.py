"""The X side of the real-window runs (the window benchmark and the window
walk test), through ctypes: a private Xvfb, real key and pointer events by
XTest, grabs of a screen rectangle by XShm, and the top-level windows. One
thread uses a Display."""
import ctypes
import os
import struct
import subprocess
import zlib

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")
_xext = ctypes.CDLL("libXext.so.6")
_libc = ctypes.CDLL("libc.so.6", use_errno=True)

XK_BackSpace = 0xFF08
XK_Return = 0xFF0D
XK_Escape = 0xFF1B
XK_Left, XK_Up, XK_Right, XK_Down = 0xFF51, 0xFF52, 0xFF53, 0xFF54
_ZPIXMAP = 2
_IS_VIEWABLE = 2
_REVERT_TO_PARENT = 2
_IPC_PRIVATE, _IPC_CREAT, _IPC_RMID = 0, 0o1000, 0


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, which is all this reads.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _ShmSegment(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def _declare():
    p, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    for name, res, args in [
        ("XOpenDisplay", p, [ctypes.c_char_p]), ("XCloseDisplay", i, [p]), ("XDefaultRootWindow", ul, [p]),
        ("XDefaultVisual", p, [p, i]), ("XDefaultDepth", i, [p, i]), ("XDisplayWidth", i, [p, i]),
        ("XDisplayHeight", i, [p, i]), ("XKeysymToKeycode", ctypes.c_ubyte, [p, ul]), ("XFlush", i, [p]),
        ("XSync", i, [p, i]), ("XFree", i, [p]), ("XSetInputFocus", i, [p, ul, i, ul]),
        ("XQueryTree", i, [p, ul, ctypes.POINTER(ul), ctypes.POINTER(ul), ctypes.POINTER(ctypes.POINTER(ul)),
                           ctypes.POINTER(ctypes.c_uint)]),
        ("XGetWindowAttributes", i, [p, ul, ctypes.POINTER(_WindowAttributes)]),
        ("XFetchName", i, [p, ul, ctypes.POINTER(ctypes.c_char_p)]),
        ("XMoveResizeWindow", i, [p, ul, i, i, ctypes.c_uint, ctypes.c_uint])]:
        fn = getattr(_x11, name)
        fn.restype, fn.argtypes = res, args
    _xtst.XTestFakeKeyEvent.argtypes = [p, ctypes.c_uint, i, ul]
    _xtst.XTestFakeMotionEvent.argtypes = [p, i, i, i, ul]
    _xtst.XTestFakeButtonEvent.argtypes = [p, ctypes.c_uint, i, ul]
    _xext.XShmQueryExtension.argtypes = [p]
    _xext.XShmCreateImage.restype = ctypes.POINTER(_XImage)
    _xext.XShmCreateImage.argtypes = [p, p, ctypes.c_uint, i, p, ctypes.POINTER(_ShmSegment), ctypes.c_uint,
                                      ctypes.c_uint]
    _xext.XShmAttach.argtypes = [p, ctypes.POINTER(_ShmSegment)]
    _xext.XShmDetach.argtypes = [p, ctypes.POINTER(_ShmSegment)]
    _xext.XShmGetImage.argtypes = [p, ul, ctypes.POINTER(_XImage), i, i, ul]
    _libc.shmget.restype, _libc.shmget.argtypes = i, [i, ctypes.c_size_t, i]
    _libc.shmat.restype, _libc.shmat.argtypes = p, [i, p, i]
    _libc.shmdt.argtypes = [p]
    _libc.shmctl.argtypes = [i, i, p]


_declare()

# A window can go between listing it and asking about it: Xlib's default
# handler would end the process for that BadWindow. Such a window is skipped.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))


class Grabber:
    """A rectangle of the screen copied through shared memory: grab() gives
    its pixels as bytes (4 a pixel, rows of `stride` bytes)."""

    def __init__(self, display, rect):
        self._display = display
        self.rect = rect
        x, y, w, h = rect
        dpy = display.dpy
        self._segment = _ShmSegment()
        self._image = _xext.XShmCreateImage(dpy, _x11.XDefaultVisual(dpy, 0), _x11.XDefaultDepth(dpy, 0),
                                            _ZPIXMAP, None, ctypes.byref(self._segment), w, h)
        if not self._image:
            raise RuntimeError("XShmCreateImage failed")
        self.stride = self._image.contents.bytes_per_line
        self._size = self.stride * h
        self._segment.shmid = _libc.shmget(_IPC_PRIVATE, self._size, _IPC_CREAT | 0o600)
        if self._segment.shmid < 0:
            raise OSError(ctypes.get_errno(), "shmget")
        self._segment.shmaddr = _libc.shmat(self._segment.shmid, None, 0)
        self._image.contents.data = self._segment.shmaddr
        _xext.XShmAttach(dpy, ctypes.byref(self._segment))
        _x11.XSync(dpy, 0)
        # Marked for removal now: it goes when both sides have detached.
        _libc.shmctl(self._segment.shmid, _IPC_RMID, None)

    def grab(self):
        x, y, _, _ = self.rect
        _xext.XShmGetImage(self._display.dpy, self._display.root, self._image, x, y, ctypes.c_ulong(-1).value)
        return ctypes.string_at(self._segment.shmaddr, self._size)

    def close(self):
        _xext.XShmDetach(self._display.dpy, ctypes.byref(self._segment))
        _x11.XSync(self._display.dpy, 0)
        _libc.shmdt(self._segment.shmaddr)


class Display:
    def __init__(self, name):
        self.dpy = _x11.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + name)
        if not _xext.XShmQueryExtension(self.dpy):
            raise RuntimeError("the X server has no MIT-SHM")
        self.root = _x11.XDefaultRootWindow(self.dpy)
        self.width = _x11.XDisplayWidth(self.dpy, 0)
        self.height = _x11.XDisplayHeight(self.dpy, 0)

    def close(self):
        _x11.XCloseDisplay(self.dpy)

    def key(self, keysym, down):
        _xtst.XTestFakeKeyEvent(self.dpy, _x11.XKeysymToKeycode(self.dpy, keysym), int(down), 0)
        _x11.XFlush(self.dpy)

    def repeat(self, keysym):
        """One auto-repeat of a held key as the core protocol shows it: a
        release and a press at the same moment."""
        code = _x11.XKeysymToKeycode(self.dpy, keysym)
        _xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        _xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        _x11.XFlush(self.dpy)

    def tap(self, keysym):
        """One press and release; a printable ASCII character is its own keysym."""
        code = _x11.XKeysymToKeycode(self.dpy, keysym)
        _xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        _x11.XSync(self.dpy, 0)

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        _x11.XSync(self.dpy, 0)

    def click(self, x, y):
        _xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        _xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        _xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        _x11.XSync(self.dpy, 0)

    def grab(self, rect=None):
        """One grab of `rect` (the whole screen by default): (pixels, stride)."""
        grabber = Grabber(self, rect or (0, 0, self.width, self.height))
        try:
            return grabber.grab(), grabber.stride
        finally:
            grabber.close()

    def place(self, window, rect):
        """Moves and sizes a top-level window, as a window manager would."""
        x, y, w, h = rect
        _x11.XMoveResizeWindow(self.dpy, window, x, y, w, h)
        _x11.XSync(self.dpy, 0)

    def windows(self):
        """The viewable top-level windows: (id, name, (x, y, w, h))."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _x11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return []
        found = []
        for k in range(count.value):
            attributes = _WindowAttributes()
            if not _x11.XGetWindowAttributes(self.dpy, children[k], ctypes.byref(attributes)):
                continue
            if attributes.map_state != _IS_VIEWABLE:
                continue
            name = ctypes.c_char_p()
            _x11.XFetchName(self.dpy, children[k], ctypes.byref(name))
            title = name.value.decode("utf-8", "replace") if name.value else ""
            if name.value:
                _x11.XFree(ctypes.cast(name, ctypes.c_void_p))
            found.append((children[k], title, (attributes.x, attributes.y, attributes.width, attributes.height)))
        if children:
            _x11.XFree(ctypes.cast(children, ctypes.c_void_p))
        return found

    def focus(self, window):
        # What a window manager would do when the window is mapped.
        _x11.XSetInputFocus(self.dpy, window, _REVERT_TO_PARENT, 0)
        _x11.XSync(self.dpy, 0)


def start_xvfb(width, height):
    """A private X server on a free display: (its process, ":N")."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def write_png(path, pixels, stride, width, height):
    """A grab (BGRX) as an RGB PNG, for a person to look at."""
    rows = bytearray()
    for y in range(height):
        row = pixels[y * stride:y * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows += b"\0" + rgb

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
