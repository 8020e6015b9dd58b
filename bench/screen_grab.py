"""What the X server shows in a part of the screen, sampled, read straight from the server (XGetImage
on the root window: a few milliseconds, so a repaint can be timed to about a frame)."""
import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixels.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    def __init__(self):
        self.display = _x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.root = _x11.XDefaultRootWindow(self.display)

    def close(self):
        _x11.XCloseDisplay(self.display)

    def sample(self, x, y, width, height, step=8):
        """Every step-th pixel of every step-th row of the rectangle, as bytes (32-bit pixels)."""
        pointer = _x11.XGetImage(self.display, self.root, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not pointer:
            raise RuntimeError("XGetImage failed")
        try:
            image = ctypes.cast(pointer, ctypes.POINTER(_XImage)).contents
            if image.bits_per_pixel != 32:
                raise RuntimeError("expected 32-bit pixels, got %d" % image.bits_per_pixel)
            raw = ctypes.string_at(image.data, image.bytes_per_line * image.height)
            rows = []
            for row in range(0, height, step):
                line = raw[row * image.bytes_per_line: row * image.bytes_per_line + width * 4]
                rows.append(b"".join(line[i:i + 4] for i in range(0, len(line), 4 * step)))
            return b"".join(rows)
        finally:
            _x11.XDestroyImage(pointer)


def likeness(a, b):
    """The share of 32-bit samples two samples have in common."""
    count = min(len(a), len(b)) // 4
    same = sum(a[i * 4:i * 4 + 3] == b[i * 4:i * 4 + 3] for i in range(count))
    return same / count if count else 0.0


def time_until_like(screen, rect, reference, share=0.98, timeout=10.0):
    """Seconds until the rectangle shows (at least share of) the reference again, or None."""
    started = time.monotonic()
    while time.monotonic() - started < timeout:
        if likeness(screen.sample(*rect), reference) >= share:
            return time.monotonic() - started
    return None
