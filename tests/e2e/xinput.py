"""Synthetic keyboard and pointer input on the test's X display (XTest)."""
import ctypes
import ctypes.util
import os

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]


class Display:
    def __init__(self):
        self.d = _x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.d:
            raise RuntimeError("cannot open the X display")

    def key(self, name):
        code = _x11.XKeysymToKeycode(self.d, _x11.XStringToKeysym(name.encode()))
        _xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        _x11.XFlush(self.d)

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        _x11.XFlush(self.d)

    def position(self):
        """Where the pointer is on the screen, as (x, y)."""
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy, mask = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint()
        _x11.XQueryPointer(self.d, _x11.XDefaultRootWindow(self.d), ctypes.byref(root), ctypes.byref(child),
                           ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        return rx.value, ry.value

    def button(self, pressed, button=1):
        _xtst.XTestFakeButtonEvent(self.d, button, 1 if pressed else 0, 0)
        _x11.XFlush(self.d)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]

_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                               ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint)]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


def screenshot(path, width, height):
    """Writes the display's top-left width x height pixels as a PNG (24-bit TrueColor screens)."""
    import struct
    import zlib
    d = _x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    try:
        img = _x11.XGetImage(d, _x11.XDefaultRootWindow(d), 0, 0, width, height, 0xFFFFFFFF, 2)
        if not img:
            raise RuntimeError("XGetImage failed")
        im = img.contents
        raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        rows = []
        for y in range(im.height):
            line = raw[y * im.bytes_per_line:y * im.bytes_per_line + im.width * 4]
            rgb = bytearray(im.width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(b"\0" + bytes(rgb))
        _x11.XFree(im.data)
        _x11.XFree(img)
    finally:
        _x11.XCloseDisplay(d)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def grab(width, height):
    """The display's top-left width x height pixels as a function of (x, y) giving (r, g, b);
    None outside them (24-bit TrueColor screens)."""
    d = _x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    try:
        img = _x11.XGetImage(d, _x11.XDefaultRootWindow(d), 0, 0, width, height, 0xFFFFFFFF, 2)
        if not img:
            raise RuntimeError("XGetImage failed")
        im = img.contents
        raw, stride, w, h = ctypes.string_at(im.data, im.bytes_per_line * im.height), im.bytes_per_line, im.width, im.height
        _x11.XFree(im.data)
        _x11.XFree(img)
    finally:
        _x11.XCloseDisplay(d)

    def pixel(x, y):
        if not (0 <= x < w and 0 <= y < h):
            return None
        at = y * stride + x * 4
        return raw[at + 2], raw[at + 1], raw[at]
    return pixel


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_X_ERRORS_IGNORED = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


def tooltips():
    """The tooltip windows mapped on the display now, as (x, y, width, height): top-level windows
    whose window type is _NET_WM_WINDOW_TYPE_TOOLTIP (GTK's own tooltips are such windows)."""
    d = _x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not d:
        raise RuntimeError("cannot open the X display")
    # a window may go away while it is looked at: its errors are not ours to die of
    _x11.XSetErrorHandler(ctypes.cast(_X_ERRORS_IGNORED, ctypes.c_void_p))
    found = []
    try:
        wm_type = _x11.XInternAtom(d, b"_NET_WM_WINDOW_TYPE", 0)
        tooltip = _x11.XInternAtom(d, b"_NET_WM_WINDOW_TYPE_TOOLTIP", 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _x11.XQueryTree(d, _x11.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            raise RuntimeError("XQueryTree failed")
        for i in range(count.value):
            w = children[i]
            attrs = _XWindowAttributes()
            if not _x11.XGetWindowAttributes(d, w, ctypes.byref(attrs)) or attrs.map_state != 2:  # IsViewable
                continue
            kind, fmt, n, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.POINTER(ctypes.c_ubyte)()
            if _x11.XGetWindowProperty(d, w, wm_type, 0, 16, 0, 4, ctypes.byref(kind), ctypes.byref(fmt),  # XA_ATOM
                                       ctypes.byref(n), ctypes.byref(left), ctypes.byref(data)) != 0 or not data:
                continue
            atoms = [ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[k] for k in range(n.value)] if fmt.value == 32 else []
            _x11.XFree(data)
            if tooltip in atoms:
                found.append((attrs.x, attrs.y, attrs.width, attrs.height))
        if children:
            _x11.XFree(children)
    finally:
        _x11.XCloseDisplay(d)
    return found
