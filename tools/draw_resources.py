#!/usr/bin/env python3
"""Draws the client's pictures and icons into res/ and writes res/resources.qrc.

Only the standard library is used: shapes are filled as polygons with a non-zero winding
rule and exact horizontal coverage (anti-aliased), text glyphs are read from the outlines of
a TrueType collection (fonts-wqy-microhei), and the files are written as PNG (zlib) and
24-bit BMP by hand. The output is committed; rerun after changing a drawing:

Pictures are drawn in logical pixels. Every picture of the resource file is drawn twice: at
1x under its own name and at 2x as NAME@2x.EXT (Qt's convention for screens at 200 %); a
Canvas scales what is filled into it, so a new picture gets its 2x twin by being listed in
draw_pictures(). The installed program icons (hicolor sizes and a scalable SVG) come last.

    python3 tools/draw_resources.py [--font /usr/share/fonts/truetype/wqy/wqy-microhei.ttc]
"""

import argparse
import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "res")
DEFAULT_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

# Sizes of the login dialog's pictures, in pixels. The background is the dialog's size
# (421 x 217 dialog units of an 8-point dialog font at 96 dpi).
DIALOG_SIZE = (632, 353)
BUTTON_SIZE = (100, 32)
# The pop-up window's background (dialog 320) and its button pictures.
POPUP_SIZE = (262, 197)
POPUP_BUTTON_SIZE = (64, 25)
# Pixels of this colour are cut out of the pop-up window.
POPUP_KEY = (236, 233, 216, 255)


# ---------------------------------------------------------------------------------------
# Canvas


# The scale of the pass being drawn: 1, then 2 for the @2x pictures.
SCALE = 1


class Canvas:
    """RGBA picture with straight (not premultiplied) colours stored as floats 0..1.

    Sizes and the coordinates given to fill() and paste() are logical pixels; the picture has
    `scale` device pixels per logical one (the pass's SCALE unless given). `w` and `h` are
    device pixels, for code that works on single pixels through blend()."""

    def __init__(self, width, height, fill=(0, 0, 0, 0), scale=None):
        self.scale = SCALE if scale is None else scale
        self.w = int(round(width * self.scale))
        self.h = int(round(height * self.scale))
        r, g, b, a = fill
        self.px = [[r / 255.0, g / 255.0, b / 255.0, a / 255.0] for _ in range(self.w * self.h)]

    def blend(self, x, y, colour, coverage):
        if coverage <= 0.0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        r, g, b, a = colour
        sa = min(1.0, coverage) * a / 255.0
        if sa <= 0.0:
            return
        p = self.px[y * self.w + x]
        da = p[3]
        oa = sa + da * (1.0 - sa)
        if oa <= 0.0:
            return
        for i, s in enumerate((r / 255.0, g / 255.0, b / 255.0)):
            p[i] = (s * sa + p[i] * da * (1.0 - sa)) / oa
        p[3] = oa

    def fill(self, polygons, paint, samples=5):
        """Fills closed polygons (lists of (x, y) in pixels) with the non-zero rule.

        `paint` is an (r, g, b, a) tuple or a function (x, y) -> (r, g, b, a) of logical
        coordinates."""
        k = self.scale
        if k != 1:
            polygons = [[(x * k, y * k) for x, y in poly] for poly in polygons]
        edges = []
        ymin, ymax = float("inf"), float("-inf")
        for poly in polygons:
            n = len(poly)
            for i in range(n):
                x0, y0 = poly[i]
                x1, y1 = poly[(i + 1) % n]
                if y0 == y1:
                    continue
                d = 1
                if y0 > y1:
                    x0, y0, x1, y1 = x1, y1, x0, y0
                    d = -1
                edges.append((y0, y1, x0, (x1 - x0) / (y1 - y0), d))
                ymin = min(ymin, y0)
                ymax = max(ymax, y1)
        if not edges:
            return
        row0 = max(0, int(math.floor(ymin)))
        row1 = min(self.h - 1, int(math.ceil(ymax)))
        for row in range(row0, row1 + 1):
            cover = {}
            for s in range(samples):
                sy = row + (s + 0.5) / samples
                xs = []
                for (y0, y1, x0, slope, d) in edges:
                    if y0 <= sy < y1:
                        xs.append((x0 + (sy - y0) * slope, d))
                if not xs:
                    continue
                xs.sort()
                wind = 0
                for i in range(len(xs) - 1):
                    wind += xs[i][1]
                    if wind == 0:
                        continue
                    a, b = max(0.0, xs[i][0]), min(float(self.w), xs[i + 1][0])
                    if b <= a:
                        continue
                    ia, ib = int(a), int(b)
                    if ia == ib:
                        cover[ia] = cover.get(ia, 0.0) + (b - a)
                        continue
                    cover[ia] = cover.get(ia, 0.0) + (ia + 1 - a)
                    for x in range(ia + 1, ib):
                        cover[x] = cover.get(x, 0.0) + 1.0
                    if ib < self.w:
                        cover[ib] = cover.get(ib, 0.0) + (b - ib)
            for x, c in cover.items():
                colour = paint((x + 0.5) / k, (row + 0.5) / k) if callable(paint) else paint
                self.blend(x, row, colour, c / samples)

    def paste(self, other, x, y):
        """Lays `other` (of the same scale) with its top left corner at logical (x, y)."""
        ox, oy = int(round(x * self.scale)), int(round(y * self.scale))
        for py in range(other.h):
            for px in range(other.w):
                p = other.px[py * other.w + px]
                self.blend(ox + px, oy + py, tuple(v * 255 for v in p[:3]) + (255,), p[3])

    def rgba_rows(self):
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                p = self.px[y * self.w + x]
                row += bytes(max(0, min(255, int(round(v * 255)))) for v in p)
            yield bytes(row)

    def save_png(self, path):
        raw = b"".join(b"\x00" + row for row in self.rgba_rows())

        def chunk(tag, data):
            c = struct.pack(">I", len(data)) + tag + data
            return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9))
        png += chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)

    def save_bmp(self, path, matte=(255, 255, 255)):
        """24-bit bottom-up BMP; transparent parts are laid on `matte`."""
        stride = (self.w * 3 + 3) & ~3
        body = bytearray()
        rows = list(self.rgba_rows())
        for row in reversed(rows):
            line = bytearray()
            for x in range(self.w):
                r, g, b, a = row[4 * x:4 * x + 4]
                al = a / 255.0
                line += bytes(int(round(c * al + m * (1 - al))) for c, m in
                              ((b, matte[2]), (g, matte[1]), (r, matte[0])))
            line += b"\x00" * (stride - len(line))
            body += line
        header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(body), 3780, 3780, 0, 0)
        with open(path, "wb") as f:
            f.write(header + info + body)


# ---------------------------------------------------------------------------------------
# Shapes


def ellipse(cx, cy, rx, ry, steps=96, reverse=False):
    pts = [(cx + rx * math.cos(2 * math.pi * i / steps), cy + ry * math.sin(2 * math.pi * i / steps))
           for i in range(steps)]
    return pts[::-1] if reverse else pts


def ring(cx, cy, outer, inner):
    return [ellipse(cx, cy, outer, outer), ellipse(cx, cy, inner, inner, reverse=True)]


def rounded_rect(x, y, w, h, r, steps=10):
    pts = []
    corners = ((x + w - r, y + r, -90), (x + w - r, y + h - r, 0), (x + r, y + h - r, 90), (x + r, y + r, 180))
    for cx, cy, start in corners:
        for i in range(steps + 1):
            t = math.radians(start + 90.0 * i / steps)
            pts.append((cx + r * math.cos(t), cy + r * math.sin(t)))
    return pts


def almond(cx, cy, half_width, half_height, steps=48):
    """An eye's outline: two circular arcs meeting at the corners."""
    # The circle through (+-hw, 0) and (0, hh): centre (0, c), radius R.
    c = (half_height ** 2 - half_width ** 2) / (2 * half_height)
    radius = half_height - c
    a0 = math.atan2(-c, half_width)
    top, bottom = [], []
    for i in range(steps + 1):
        t = a0 + (math.pi - 2 * a0) * i / steps
        x = radius * math.cos(t)
        y = c + radius * math.sin(t)
        bottom.append((cx + x, cy + y))
        top.append((cx - x, cy - y))
    return top + bottom


class vertical_gradient:
    """Paint from colour c0 at y0 to c1 at y1 (logical pixels)."""

    def __init__(self, y0, y1, c0, c1):
        self.y0, self.y1, self.c0, self.c1 = y0, y1, c0, c1

    def __call__(self, _x, y):
        t = min(1.0, max(0.0, (y - self.y0) / (self.y1 - self.y0)))
        return tuple(self.c0[i] + (self.c1[i] - self.c0[i]) * t for i in range(4))


class SvgCanvas:
    """Records what is filled into it as SVG paths: the same drawing code makes the scalable
    program icon."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.defs = []
        self.paths = []

    @staticmethod
    def _colour(c):
        return "#%02x%02x%02x" % tuple(int(round(v)) for v in c[:3]), c[3] / 255.0

    def fill(self, polygons, paint, samples=None):
        d = " ".join("M" + " L".join("%.3f,%.3f" % p for p in poly) + " Z" for poly in polygons if poly)
        if isinstance(paint, vertical_gradient):
            gid = "g%d" % len(self.defs)
            stops = []
            for offset, c in ((0, paint.c0), (1, paint.c1)):
                rgb, alpha = self._colour(c)
                stops.append('<stop offset="%d" stop-color="%s" stop-opacity="%.3f"/>' % (offset, rgb, alpha))
            self.defs.append('<linearGradient id="%s" gradientUnits="userSpaceOnUse" x1="0" y1="%.3f" '
                             'x2="0" y2="%.3f">%s</linearGradient>' % (gid, paint.y0, paint.y1, "".join(stops)))
            self.paths.append('<path fill="url(#%s)" d="%s"/>' % (gid, d))
        else:
            rgb, alpha = self._colour(paint)
            opacity = "" if alpha >= 1.0 else ' fill-opacity="%.3f"' % alpha
            self.paths.append('<path fill="%s"%s d="%s"/>' % (rgb, opacity, d))

    def save_svg(self, path):
        lines = ['<?xml version="1.0" encoding="UTF-8"?>',
                 '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
                 % (self.w, self.h, self.w, self.h)]
        if self.defs:
            lines.append("<defs>" + "".join(self.defs) + "</defs>")
        lines += self.paths
        lines.append("</svg>")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------------------
# TrueType outlines


class Font:
    def __init__(self, path, index=0):
        with open(path, "rb") as f:
            self.data = f.read()
        base = 0
        if self.data[:4] == b"ttcf":
            base = struct.unpack_from(">I", self.data, 12 + 4 * index)[0]
        num_tables = struct.unpack_from(">H", self.data, base + 4)[0]
        self.tables = {}
        for i in range(num_tables):
            tag, _sum, off, length = struct.unpack_from(">4sIII", self.data, base + 12 + 16 * i)
            self.tables[tag.decode("latin-1")] = (off, length)
        head = self.tables["head"][0]
        self.units = struct.unpack_from(">H", self.data, head + 18)[0]
        self.long_loca = struct.unpack_from(">h", self.data, head + 50)[0] == 1
        self.num_glyphs = struct.unpack_from(">H", self.data, self.tables["maxp"][0] + 4)[0]
        self.num_hmetrics = struct.unpack_from(">H", self.data, self.tables["hhea"][0] + 34)[0]
        self.ascent = struct.unpack_from(">h", self.data, self.tables["hhea"][0] + 4)[0]
        self.cmap = self._read_cmap()

    def _read_cmap(self):
        off = self.tables["cmap"][0]
        count = struct.unpack_from(">H", self.data, off + 2)[0]
        best = None
        for i in range(count):
            pid, eid, sub = struct.unpack_from(">HHI", self.data, off + 4 + 8 * i)
            fmt = struct.unpack_from(">H", self.data, off + sub)[0]
            if pid == 3 and eid == 10 and fmt == 12:
                best = (12, off + sub)
            elif pid == 3 and eid == 1 and fmt == 4 and best is None:
                best = (4, off + sub)
        mapping = {}
        if best is None:
            return mapping
        fmt, at = best
        if fmt == 4:
            segs = struct.unpack_from(">H", self.data, at + 6)[0] // 2
            ends = at + 14
            starts = ends + 2 * segs + 2
            deltas = starts + 2 * segs
            ranges = deltas + 2 * segs
            for s in range(segs):
                end = struct.unpack_from(">H", self.data, ends + 2 * s)[0]
                start = struct.unpack_from(">H", self.data, starts + 2 * s)[0]
                delta = struct.unpack_from(">h", self.data, deltas + 2 * s)[0]
                roff = struct.unpack_from(">H", self.data, ranges + 2 * s)[0]
                for ch in range(start, end + 1):
                    if ch == 0xFFFF:
                        continue
                    if roff == 0:
                        g = (ch + delta) & 0xFFFF
                    else:
                        pos = ranges + 2 * s + roff + 2 * (ch - start)
                        g = struct.unpack_from(">H", self.data, pos)[0]
                        if g:
                            g = (g + delta) & 0xFFFF
                    mapping[ch] = g
        else:
            groups = struct.unpack_from(">I", self.data, at + 12)[0]
            for i in range(groups):
                start, end, glyph = struct.unpack_from(">III", self.data, at + 16 + 12 * i)
                for ch in range(start, end + 1):
                    mapping[ch] = glyph + ch - start
        return mapping

    def advance(self, glyph):
        hmtx = self.tables["hmtx"][0]
        g = min(glyph, self.num_hmetrics - 1)
        return struct.unpack_from(">H", self.data, hmtx + 4 * g)[0]

    def _glyph_range(self, glyph):
        loca = self.tables["loca"][0]
        if self.long_loca:
            a, b = struct.unpack_from(">II", self.data, loca + 4 * glyph)
        else:
            a, b = (v * 2 for v in struct.unpack_from(">HH", self.data, loca + 2 * glyph))
        return self.tables["glyf"][0] + a, b - a

    def contours(self, glyph, depth=0):
        """The glyph's contours as lists of (x, y, on_curve) in font units."""
        at, length = self._glyph_range(glyph)
        if length == 0 or depth > 8:
            return []
        n = struct.unpack_from(">h", self.data, at)[0]
        p = at + 10
        if n < 0:
            return self._composite(p, depth)
        ends = struct.unpack_from(">%dH" % n, self.data, p)
        p += 2 * n
        ilen = struct.unpack_from(">H", self.data, p)[0]
        p += 2 + ilen
        count = ends[-1] + 1 if n else 0
        flags = []
        while len(flags) < count:
            f = self.data[p]
            p += 1
            flags.append(f)
            if f & 8:
                rep = self.data[p]
                p += 1
                flags.extend([f] * rep)
        coords = []
        for short_bit, same_bit in ((2, 16), (4, 32)):
            v, vals = 0, []
            for f in flags:
                if f & short_bit:
                    d = self.data[p]
                    p += 1
                    v += d if f & same_bit else -d
                elif not f & same_bit:
                    v += struct.unpack_from(">h", self.data, p)[0]
                    p += 2
                vals.append(v)
            coords.append(vals)
        result, start = [], 0
        for e in ends:
            result.append([(coords[0][i], coords[1][i], bool(flags[i] & 1)) for i in range(start, e + 1)])
            start = e + 1
        return result

    def _composite(self, p, depth):
        result = []
        while True:
            flags, glyph = struct.unpack_from(">HH", self.data, p)
            p += 4
            if flags & 1:
                dx, dy = struct.unpack_from(">hh", self.data, p)
                p += 4
            else:
                dx, dy = struct.unpack_from(">bb", self.data, p)
                p += 2
            xx, yy, xy, yx = 1.0, 1.0, 0.0, 0.0
            if flags & 8:
                xx = yy = struct.unpack_from(">h", self.data, p)[0] / 16384.0
                p += 2
            elif flags & 0x40:
                xx, yy = (v / 16384.0 for v in struct.unpack_from(">hh", self.data, p))
                p += 4
            elif flags & 0x80:
                xx, xy, yx, yy = (v / 16384.0 for v in struct.unpack_from(">hhhh", self.data, p))
                p += 8
            if not flags & 2:
                dx = dy = 0  # point matching is not needed for the glyphs drawn here
            for c in self.contours(glyph, depth + 1):
                result.append([(x * xx + y * yx + dx, x * xy + y * yy + dy, on) for x, y, on in c])
            if not flags & 0x20:
                return result


def flatten(contour, scale, ox, oy, steps=6):
    """A contour of quadratic pieces as a polygon in pixels (y downwards)."""
    pts = contour
    if not pts:
        return []
    # Start at an on-curve point (or the midpoint of the first two off-curve points).
    if not pts[0][2]:
        if pts[-1][2]:
            pts = [pts[-1]] + pts[:-1]
        else:
            mid = ((pts[0][0] + pts[-1][0]) / 2, (pts[0][1] + pts[-1][1]) / 2, True)
            pts = [mid] + pts
    out = []
    n = len(pts)

    def emit(x, y):
        out.append((ox + x * scale, oy - y * scale))

    cur = pts[0]
    emit(cur[0], cur[1])
    i = 1
    while i <= n:
        p = pts[i % n]
        if p[2]:
            emit(p[0], p[1])
            cur = p
            i += 1
            continue
        q = pts[(i + 1) % n]
        end = q if q[2] else ((p[0] + q[0]) / 2, (p[1] + q[1]) / 2, True)
        for s in range(1, steps + 1):
            t = s / steps
            x = (1 - t) ** 2 * cur[0] + 2 * (1 - t) * t * p[0] + t * t * end[0]
            y = (1 - t) ** 2 * cur[1] + 2 * (1 - t) * t * p[1] + t * t * end[1]
            emit(x, y)
        cur = end
        i += 2 if q[2] else 1
    return out


def text_polygons(font, text, px, x, baseline):
    scale = px / font.units
    polys = []
    pen = x
    for ch in text:
        g = font.cmap.get(ord(ch), 0)
        for c in font.contours(g):
            polys.append(flatten(c, scale, pen, baseline))
        pen += font.advance(g) * scale
    return polys, pen - x


def draw_text_centred(canvas, font, text, px, cx, cy, paint):
    _, width = text_polygons(font, text, px, 0, 0)
    baseline = cy + px * 0.36
    polys, _ = text_polygons(font, text, px, cx - width / 2, baseline)
    canvas.fill(polys, paint)


# ---------------------------------------------------------------------------------------
# The pictures

RED_RING = (214, 36, 36, 255)
BLUE_RING = (36, 96, 214, 255)


IRIS = (176, 58, 36, 255)


def draw_eye_icon(size, ring_colour, tile=None, canvas=None):
    """An eye in a ring (the tray icons differ only in the ring) or on a tile (the window icon)."""
    c = canvas if canvas is not None else Canvas(size, size)
    s = size / 32.0
    mid = size / 2.0
    if tile is not None:
        c.fill([rounded_rect(0.5, 0.5, size - 1, size - 1, 6 * s)], tile)
        c.fill([almond(mid, mid, 13 * s, 7.5 * s)], (255, 255, 255, 255))
    else:
        c.fill([ellipse(mid, mid, 15.5 * s, 15.5 * s)], (255, 255, 255, 255))
        c.fill(ring(mid, mid, 15.5 * s, 12.2 * s), ring_colour)
        c.fill([almond(mid, mid, 10.5 * s, 6.2 * s)], (40, 40, 40, 255))
        c.fill([almond(mid, mid, 9.3 * s, 5.1 * s)], (255, 255, 255, 255))
    iris = 4.6 * s if tile is None else 5.2 * s
    c.fill([ellipse(mid, mid, iris, iris)], IRIS)
    c.fill([ellipse(mid, mid, iris * 0.48, iris * 0.48)], (20, 20, 20, 255))
    c.fill([ellipse(mid - iris * 0.35, mid - iris * 0.38, iris * 0.22, iris * 0.22)], (255, 255, 255, 230))
    return c


def draw_background(font):
    w, h = DIALOG_SIZE
    c = Canvas(w, h, (243, 247, 251, 255))
    band = 118
    c.fill([[(0, 0), (w, 0), (w, band), (0, band)]],
           vertical_gradient(0, band, (18, 62, 128, 255), (44, 118, 196, 255)))
    # A faint price line across the band.
    pts = [(0, 92), (60, 80), (110, 88), (170, 60), (230, 70), (290, 44), (350, 58), (410, 30),
           (470, 46), (530, 22), (590, 34), (632, 18)]
    line = pts + [(x, y + 3) for x, y in reversed(pts)]
    c.fill([line], (255, 255, 255, 60))
    for i, (x, _y) in enumerate(pts[1:-1]):
        top = 96 - 10 * (i % 4)
        c.fill([[(x - 4, top), (x + 4, top), (x + 4, band), (x - 4, band)]], (255, 255, 255, 28))
    c.fill([[(0, band), (w, band), (w, band + 3), (0, band + 3)]], (214, 36, 36, 255))
    # The product mark: the eye icon drawn large, then the name.
    c.paste(draw_eye_icon(56, RED_RING), 34, 30)
    polys, _ = text_polygons(font, "Quorvex", 40, 102, 74)
    c.fill(polys, (255, 255, 255, 255))
    # Frame line around the whole picture.
    c.fill([[(0, 0), (w, 0), (w, h), (0, h)], [(1, 1), (1, h - 1), (w - 1, h - 1), (w - 1, 1)]],
           (30, 70, 130, 255))
    return c


def draw_button(font, text, top, bottom, text_colour, border, size=BUTTON_SIZE, px=15):
    w, h = size
    c = Canvas(w, h)
    c.fill([rounded_rect(0.5, 0.5, w - 1, h - 1, 5)], border)
    c.fill([rounded_rect(1.5, 1.5, w - 3, h - 3, 4)], vertical_gradient(1, h - 1, top, bottom))
    c.fill([rounded_rect(2.5, 2.5, w - 5, h / 2 - 2, 3)], (255, 255, 255, 50))
    draw_text_centred(c, font, text, px, w / 2, h / 2, text_colour)
    return c


def draw_popup_background():
    """A red caption bar with the mark at the left and a white close box at the right, a white
    body in a red frame; the rounded corners are in the key colour."""
    w, h = POPUP_SIZE
    caption = 28
    c = Canvas(w, h, (255, 255, 255, 255))
    c.fill([[(0, 0), (w, 0), (w, caption), (0, caption)]],
           vertical_gradient(0, caption, (222, 44, 32, 255), (178, 20, 12, 255)))
    c.fill([[(0, caption - 1), (w, caption - 1), (w, caption), (0, caption)]], (150, 14, 8, 255))
    c.fill([[(0, caption), (w, caption), (w, h), (0, h)],
            [(2, caption), (2, h - 2), (w - 2, h - 2), (w - 2, caption)]], (190, 24, 16, 255))
    # The mark: the tray's eye, small, left of the title.
    icon = draw_eye_icon(20, RED_RING)
    ox, oy = int(round(7 * c.scale)), int(round(4 * c.scale))
    for y in range(icon.h):
        for x in range(icon.w):
            p = icon.px[y * icon.w + x]
            c.blend(ox + x, oy + y, tuple(v * 255 for v in p[:3]) + (255,), p[3])
    # The close box: a white frame with a white cross, where control 1015 lies.
    white = (255, 255, 255, 255)
    bx, by, bw, bh = 231, 4, 17, 13
    c.fill([[(bx, by), (bx + bw, by), (bx + bw, by + bh), (bx, by + bh)],
            [(bx + 1, by + 1), (bx + 1, by + bh - 1), (bx + bw - 1, by + bh - 1), (bx + bw - 1, by + 1)]],
           white)
    cx, cy, r, t = bx + bw / 2.0, by + bh / 2.0, 3.5, 0.9
    for sx in (1, -1):
        c.fill([[(cx - r * sx - t, cy - r), (cx - r * sx + t, cy - r), (cx + r * sx + t, cy + r),
                 (cx + r * sx - t, cy + r)]], white)
    # Rounded corners: a staircase of key-coloured pixels, exact so that the window's shape
    # has no fringe.
    # At 2x each logical pixel of the staircase is a block of device pixels.
    key = [v / 255.0 for v in POPUP_KEY]
    k = int(round(c.scale))
    for dx, dy in ((0, 0), (1, 0), (2, 0), (0, 1), (0, 2)):
        for sx in range(k):
            for sy in range(k):
                px, py = dx * k + sx, dy * k + sy
                for x, y in ((px, py), (c.w - 1 - px, py), (px, c.h - 1 - py), (c.w - 1 - px, c.h - 1 - py)):
                    c.px[y * c.w + x] = list(key)
    return c


def draw_update_tile():
    """The update prompt's background tile: pale blue with a faint diagonal weave, seamless."""
    n = 32
    c = Canvas(n, n, (236, 244, 252, 255))
    for k in (-n, 0, n):
        c.fill([[(k, 0), (k + 4, 0), (k + n + 4, n), (k + n, n)]], (222, 234, 248, 255))
    return c


# The program's icon as the desktop shows it (the window icon, 128), installed into the hicolor
# theme under the desktop entry's name.
APP_ICON_NAME = "com.talvenor.Quorvex"
APP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def app_icon_tile(size):
    return vertical_gradient(0, size, (44, 118, 196, 255), (18, 62, 128, 255))


def draw_pictures(font, out):
    """Every picture of the resource file; called once per scale."""
    out("bitmap355.bmp", draw_background(font), bmp=True)
    white = (255, 255, 255, 255)
    out("bitmap356.png", draw_button(font, "登录", (74, 150, 232, 255), (22, 92, 186, 255), white, (16, 64, 140, 255)))
    out("bitmap357.png", draw_button(font, "匿名登录", (250, 170, 70, 255), (226, 118, 20, 255), white, (170, 84, 10, 255)))
    out("bitmap358.png", draw_button(font, "登录", (226, 226, 226, 255), (188, 188, 188, 255), (130, 130, 130, 255),
                                     (150, 150, 150, 255)))
    out("bitmap32773.bmp", draw_popup_background(), bmp=True)
    red_button = ((232, 70, 52, 255), (190, 26, 14, 255), white, (150, 14, 8, 255))
    grey_button = ((252, 252, 252, 255), (220, 220, 220, 255), (70, 70, 70, 255), (160, 160, 160, 255))
    for number, text, look in ((348, "忽略", grey_button), (349, "查看", red_button), (352, "关闭", grey_button)):
        out("bitmap%d.png" % number, draw_button(font, text, *look, size=POPUP_BUTTON_SIZE, px=13))
    out("bitmap329.bmp", draw_update_tile(), bmp=True)
    out("bitmap330.png", draw_button(font, "立即升级", (74, 150, 232, 255), (22, 92, 186, 255), white,
                                     (16, 64, 140, 255), size=(120, 36), px=16))
    for size in (16, 32, 48):
        out("icon128_%d.png" % size, draw_eye_icon(size, RED_RING, tile=app_icon_tile(size)))
        out("icon341_%d.png" % size, draw_eye_icon(size, RED_RING))
        out("icon359_%d.png" % size, draw_eye_icon(size, BLUE_RING))


def draw_app_icons():
    """The hicolor theme's sizes and a scalable version of the program icon (not in the .qrc)."""
    written = []
    base = os.path.join(RES, "icons", "hicolor")
    for size in APP_ICON_SIZES:
        folder = os.path.join(base, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, APP_ICON_NAME + ".png")
        draw_eye_icon(size, RED_RING, tile=app_icon_tile(size), canvas=Canvas(size, size, scale=1)).save_png(path)
        written.append(path)
    folder = os.path.join(base, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    # Drawn at the largest size: the half-pixel insets that keep small icons crisp vanish there.
    size = APP_ICON_SIZES[-1]
    svg = SvgCanvas(size, size)
    draw_eye_icon(size, RED_RING, tile=app_icon_tile(size), canvas=svg)
    path = os.path.join(folder, APP_ICON_NAME + ".svg")
    svg.save_svg(path)
    written.append(path)
    for path in written:
        print("wrote", os.path.relpath(path, ROOT))


def scaled_name(name, scale):
    if scale == 1:
        return name
    stem, ext = os.path.splitext(name)
    return "%s@%dx%s" % (stem, scale, ext)


def main():
    global SCALE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", default=DEFAULT_FONT)
    args = parser.parse_args()
    if not os.path.exists(args.font):
        sys.exit("font not found: %s (install fonts-wqy-microhei)" % args.font)
    font = Font(args.font)
    os.makedirs(RES, exist_ok=True)

    files = []

    def out(name, canvas, bmp=False):
        name = scaled_name(name, canvas.scale)
        path = os.path.join(RES, name)
        if bmp:
            canvas.save_bmp(path)
        else:
            canvas.save_png(path)
        files.append(name)
        print("wrote", os.path.relpath(path, ROOT))

    for SCALE in (1, 2):
        draw_pictures(font, out)
    SCALE = 1
    draw_app_icons()
    qrc = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '  <qresource prefix="/res">']
    qrc += ['    <file>%s</file>' % name for name in files]
    qrc += ['  </qresource>', '</RCC>', '']
    with open(os.path.join(RES, "resources.qrc"), "w", encoding="utf-8") as f:
        f.write("\n".join(qrc))
    print("wrote res/resources.qrc")


if __name__ == "__main__":
    main()
