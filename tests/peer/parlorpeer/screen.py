"""The simulated remote desktop: an animated picture that follows the viewer's input."""

import datetime
import math
import time

import numpy as np

from .font import draw_text, text_width

# Windows virtual-key codes of the keys whose characters the desktop echoes.
_SHIFTED_DIGITS = ")!@#$%^&*("
_OEM_KEYS = {0xBA: (";", ":"), 0xBB: ("=", "+"), 0xBC: (",", "<"), 0xBD: ("-", "_"),
             0xBE: (".", ">"), 0xBF: ("/", "?"), 0xC0: ("`", "~"), 0xDB: ("[", "{"),
             0xDC: ("\\", "|"), 0xDD: ("]", "}"), 0xDE: ("'", '"')}
VK_BACK, VK_TAB, VK_RETURN, VK_SPACE = 0x08, 0x09, 0x0D, 0x20
MAX_TYPED_LINES = 4
MAX_LINE_CHARS = 60
CLICK_FADE_SECONDS = 1.5
BUTTON_COLORS = {"left": (255, 220, 60), "right": (80, 200, 255), "middle": (200, 120, 255)}

_ARROW = [
    "X...........",
    "XX..........",
    "XOX.........",
    "XOOX........",
    "XOOOX.......",
    "XOOOOX......",
    "XOOOOOX.....",
    "XOOOOOOX....",
    "XOOOOOOOX...",
    "XOOOOOOOOX..",
    "XOOOOOXXXXX.",
    "XOOXOOX.....",
    "XOX.XOOX....",
    "XX..XOOX....",
    "X....XOOX...",
    ".....XOOX...",
    "......XX....",
]
ARROW_OUTLINE = np.array([[c == "X" for c in row] for row in _ARROW])
ARROW_FILL = np.array([[c == "O" for c in row] for row in _ARROW])


def key_character(key_code: int, shift: bool):
    if 0x41 <= key_code <= 0x5A:
        ch = chr(key_code)
        return ch if shift else ch.lower()
    if 0x30 <= key_code <= 0x39:
        return _SHIFTED_DIGITS[key_code - 0x30] if shift else chr(key_code)
    if 0x60 <= key_code <= 0x69:
        return chr(0x30 + key_code - 0x60)
    if key_code == VK_SPACE:
        return " "
    if key_code in _OEM_KEYS:
        return _OEM_KEYS[key_code][1 if shift else 0]
    return None


class DemoDesktop:
    def __init__(self, width, height, monitors=1, machine_name="DEMO-PC"):
        self.width = width
        self.height = height
        self.machine_name = machine_name
        self.set_monitors(monitors)
        self.pointer = None
        self.buttons = set()
        self.clicks = []
        self.lines = [""]
        self.wheel_total = 0
        self.last_event = "waiting for input"
        self.banner = ""
        self.started = time.monotonic()
        y = np.linspace(0.0, 1.0, height, dtype=np.float32)[:, None]
        x = np.linspace(0.0, 1.0, width, dtype=np.float32)[None, :]
        self._base = np.stack([40 + 60 * x + 0 * y, 50 + 40 * y + 0 * x, 90 + 50 * (1 - x) + 0 * y], axis=2)

    def set_monitors(self, count):
        count = max(1, int(count))
        step = self.width // count
        self.monitors = []
        for i in range(count):
            w = step if i < count - 1 else self.width - step * (count - 1)
            self.monitors.append({"index": i, "primary": i == 0, "streamX": i * step, "streamY": 0,
                                  "streamWidth": w, "streamHeight": self.height})

    # -- input ---------------------------------------------------------------------------

    def handle_input(self, event: dict, viewer_name=""):
        kind = event.get("eventType")
        x, y = event.get("x", 0.0), event.get("y", 0.0)
        if kind in ("mouse_move", "mouse_down", "mouse_up", "mouse_wheel"):
            self.pointer = (min(max(float(x), 0.0), 1.0), min(max(float(y), 0.0), 1.0))
        button = event.get("button") or "left"
        if kind == "mouse_down":
            self.buttons.add(button)
            self.clicks.append((self.pointer, time.monotonic(), button))
            self.clicks = self.clicks[-20:]
            self.last_event = f"{button} button down"
        elif kind == "mouse_up":
            self.buttons.discard(button)
            self.last_event = f"{button} button up"
        elif kind == "mouse_wheel":
            self.wheel_total += int(event.get("delta", 0))
            self.last_event = f"wheel {int(event.get('delta', 0)):+d}"
        elif kind == "key_down":
            self._type(int(event.get("keyCode", 0)), bool(event.get("shift")),
                       bool(event.get("control")), bool(event.get("alt")))

    def _type(self, key_code, shift, control, alt):
        mods = "".join(m for m, on in (("Ctrl+", control), ("Alt+", alt), ("Shift+", shift)) if on)
        self.last_event = f"key {mods}0x{key_code:02X}"
        if control or alt:
            return
        if key_code == VK_BACK:
            if self.lines[-1]:
                self.lines[-1] = self.lines[-1][:-1]
            elif len(self.lines) > 1:
                self.lines.pop()
            return
        if key_code == VK_RETURN:
            self.lines.append("")
        elif key_code == VK_TAB:
            self.lines[-1] += "    "
        else:
            ch = key_character(key_code, shift)
            if ch is None:
                return
            self.lines[-1] += ch
        if len(self.lines[-1]) > MAX_LINE_CHARS:
            self.lines.append(self.lines[-1][MAX_LINE_CHARS:])
            self.lines[-2] = self.lines[-2][:MAX_LINE_CHARS]
        self.lines = self.lines[-MAX_TYPED_LINES:]

    def typed_text(self):
        return "\n".join(self.lines)

    # -- drawing -------------------------------------------------------------------------

    def render(self, now=None) -> np.ndarray:
        now = time.monotonic() if now is None else now
        t = now - self.started
        shift = int(t * 40) % self.width
        img = np.roll(self._base, shift, axis=1).astype(np.uint8)
        for mon in self.monitors:
            self._draw_monitor(img, mon, t)
        self._draw_clicks(img, now)
        self._draw_pointer(img)
        return img

    def _draw_monitor(self, img, mon, t):
        x0, w, h = mon["streamX"], mon["streamWidth"], mon["streamHeight"]
        region = img[:, x0:x0 + w]
        unit = max(1, min(w, h * 16 // 9) // 320)
        region[: 12 * unit] = (25, 30, 45)
        title = f"{self.machine_name} - monitor {mon['index'] + 1}" + (" (primary)" if mon["primary"] else "")
        draw_text(region, 3 * unit, 2 * unit, title, unit, (230, 230, 230))
        if self.banner:
            draw_text(region, w - text_width(self.banner, unit) - 3 * unit, 2 * unit, self.banner,
                      unit, (255, 200, 90))

        clock = datetime.datetime.now().strftime("%H:%M:%S")
        tenths = f".{int((time.time() % 1) * 10)}"
        big = 4 * unit
        cw = text_width(clock + tenths, big)
        draw_text(region, (w - cw) // 2, 20 * unit, clock + tenths, big, (255, 255, 255))

        # A square that sweeps left and right, so motion is visible even on a still desktop.
        side = 14 * unit
        span = max(1, w - side - 8 * unit)
        pos = int((math.sin(t * 1.7 + mon["index"]) * 0.5 + 0.5) * span) + 4 * unit
        top = 55 * unit
        region[top:top + side, pos:pos + side] = (240, 90, 60) if mon["primary"] else (90, 220, 120)

        y = 78 * unit
        draw_text(region, 6 * unit, y, "Typed text:", 2 * unit, (200, 220, 255))
        for i, line in enumerate(self.lines):
            draw_text(region, 6 * unit, y + (18 + 18 * i) * unit, line + ("_" if i == len(self.lines) - 1 and int(t * 2) % 2 == 0 else ""),
                      2 * unit, (255, 255, 255))
        status = f"last: {self.last_event}   wheel: {self.wheel_total}"
        if self.pointer:
            status += f"   pointer: {self.pointer[0]:.3f},{self.pointer[1]:.3f}"
        if self.buttons:
            status += "   held: " + "+".join(sorted(self.buttons))
        draw_text(region, 6 * unit, h - 12 * unit, status, unit, (220, 220, 220))

    def _draw_clicks(self, img, now):
        keep = []
        for pos, at, button in self.clicks:
            age = now - at
            if age > CLICK_FADE_SECONDS or pos is None:
                continue
            keep.append((pos, at, button))
            radius = int(8 + age * 40)
            cx, cy = int(pos[0] * (self.width - 1)), int(pos[1] * (self.height - 1))
            self._ring(img, cx, cy, radius, 3, BUTTON_COLORS.get(button, (255, 255, 255)))
        self.clicks = keep

    def _ring(self, img, cx, cy, radius, thickness, color):
        x0, x1 = max(cx - radius - thickness, 0), min(cx + radius + thickness + 1, self.width)
        y0, y1 = max(cy - radius - thickness, 0), min(cy + radius + thickness + 1, self.height)
        if x0 >= x1 or y0 >= y1:
            return
        yy, xx = np.ogrid[y0:y1, x0:x1]
        d = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
        img[y0:y1, x0:x1][np.abs(d - radius) <= thickness / 2] = color

    def _draw_pointer(self, img):
        if self.pointer is None:
            return
        scale = max(1, self.height // 300)
        outline = np.kron(ARROW_OUTLINE, np.ones((scale, scale), dtype=bool))
        fill = np.kron(ARROW_FILL, np.ones((scale, scale), dtype=bool))
        cx, cy = int(self.pointer[0] * (self.width - 1)), int(self.pointer[1] * (self.height - 1))
        h, w = outline.shape
        x1, y1 = min(cx + w, self.width), min(cy + h, self.height)
        if cx >= x1 or cy >= y1:
            return
        sub = img[cy:y1, cx:x1]
        sub[outline[: y1 - cy, : x1 - cx]] = (0, 0, 0)
        fill_color = (255, 230, 120) if self.buttons else (255, 255, 255)
        sub[fill[: y1 - cy, : x1 - cx]] = fill_color

    def mean_luma(self, img) -> int:
        sample = img[::16, ::16].astype(np.float32)
        y = 0.299 * sample[..., 0] + 0.587 * sample[..., 1] + 0.114 * sample[..., 2]
        return int(min(254, max(0, y.mean())))
