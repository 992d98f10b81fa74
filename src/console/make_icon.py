#!/usr/bin/env python3
"""Draws the application icon (256 x 256 RGBA PNG): a dark rounded square carrying an amber
warped-grid outline with four corner handles and green inner grid lines.

Usage: make_icon.py OUTPUT.png [SIZE]
With SIZE (below 256), the same drawing averaged down to SIZE x SIZE, for the desktop's small icons.
"""
import math
import struct
import sys
import zlib

SIZE = 256
BACKGROUND = (30, 32, 38)
BACKGROUND_EDGE = (58, 61, 71)
AMBER = (255, 184, 70)
GREEN = (92, 205, 124)
HANDLE_CORE = (30, 32, 38)


def warped(u, v):
    """Maps the unit square onto a gently curved quadrilateral inside the icon."""
    corners = ((54, 62), (202, 50), (210, 198), (46, 206))
    top = [corners[0][i] + (corners[1][i] - corners[0][i]) * u for i in range(2)]
    bottom = [corners[3][i] + (corners[2][i] - corners[3][i]) * u for i in range(2)]
    x = top[0] + (bottom[0] - top[0]) * v
    y = top[1] + (bottom[1] - top[1]) * v
    # Barrel-shaped edges, the look of a lens-warped projection.
    x -= 7.0 * math.sin(math.pi * v) * (1.0 - 2.0 * u)
    y -= 7.0 * math.sin(math.pi * u) * (1.0 - 2.0 * v)
    return x, y


class Canvas:
    def __init__(self):
        self.pixels = [[(0, 0, 0, 0.0)] * SIZE for _ in range(SIZE)]

    def blend(self, x, y, colour, alpha):
        if alpha <= 0.0 or not (0 <= x < SIZE and 0 <= y < SIZE):
            return
        r, g, b, a = self.pixels[y][x]
        out_a = alpha + a * (1.0 - alpha)
        if out_a <= 0.0:
            return
        mix = [(colour[i] * alpha + (r, g, b)[i] * a * (1.0 - alpha)) / out_a for i in range(3)]
        self.pixels[y][x] = (mix[0], mix[1], mix[2], out_a)

    def rounded_square(self, inset, radius, colour):
        lo, hi = inset, SIZE - inset
        for y in range(SIZE):
            for x in range(SIZE):
                cx = min(max(x + 0.5, lo + radius), hi - radius)
                cy = min(max(y + 0.5, lo + radius), hi - radius)
                distance = math.hypot(x + 0.5 - cx, y + 0.5 - cy) - radius
                self.blend(x, y, colour, min(1.0, max(0.0, 0.5 - distance)))

    def stroke(self, points, width, colour):
        """Anti-aliased polyline: coverage from the distance to the nearest segment."""
        half = width / 2.0
        coverage = {}
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            left, right = int(min(x0, x1) - half - 2), int(max(x0, x1) + half + 2)
            top, bottom = int(min(y0, y1) - half - 2), int(max(y0, y1) + half + 2)
            dx, dy = x1 - x0, y1 - y0
            length2 = dx * dx + dy * dy or 1e-9
            for y in range(top, bottom + 1):
                for x in range(left, right + 1):
                    px, py = x + 0.5, y + 0.5
                    t = min(1.0, max(0.0, ((px - x0) * dx + (py - y0) * dy) / length2))
                    distance = math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))
                    value = min(1.0, max(0.0, half + 0.5 - distance))
                    if value > coverage.get((x, y), 0.0):
                        coverage[(x, y)] = value
        for (x, y), value in coverage.items():
            self.blend(x, y, colour, value)

    def disc(self, centre, radius, colour):
        cx, cy = centre
        for y in range(int(cy - radius - 2), int(cy + radius + 3)):
            for x in range(int(cx - radius - 2), int(cx + radius + 3)):
                distance = math.hypot(x + 0.5 - cx, y + 0.5 - cy) - radius
                self.blend(x, y, colour, min(1.0, max(0.0, 0.5 - distance)))

    def downscaled(self, size):
        """Area average of the drawing (colours weighted by coverage) at size x size pixels."""
        scale = SIZE / size
        result = []
        for y in range(size):
            row = []
            for x in range(size):
                sums = [0.0, 0.0, 0.0, 0.0]
                for sy in range(int(y * scale), math.ceil((y + 1) * scale)):
                    wy = min(sy + 1, (y + 1) * scale) - max(sy, y * scale)
                    for sx in range(int(x * scale), math.ceil((x + 1) * scale)):
                        w = wy * (min(sx + 1, (x + 1) * scale) - max(sx, x * scale))
                        r, g, b, a = self.pixels[sy][sx]
                        sums = [sums[0] + r * a * w, sums[1] + g * a * w, sums[2] + b * a * w, sums[3] + a * w]
                area = scale * scale
                alpha = sums[3] / area
                if alpha > 0.0:
                    row.append((sums[0] / sums[3], sums[1] / sums[3], sums[2] / sums[3], alpha))
                else:
                    row.append((0, 0, 0, 0.0))
            result.append(row)
        return result

    def png(self, pixels=None):
        pixels = self.pixels if pixels is None else pixels
        rows = []
        for row in pixels:
            line = bytearray([0])
            for r, g, b, a in row:
                line += bytes((round(r), round(g), round(b), round(a * 255)))
            rows.append(bytes(line))
        raw = b"".join(rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", len(pixels), len(pixels), 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def curve(fixed, along_u, steps=64):
    return [warped(t / steps, fixed) if along_u else warped(fixed, t / steps) for t in range(steps + 1)]


def main():
    canvas = Canvas()
    canvas.rounded_square(8, 44, BACKGROUND_EDGE)
    canvas.rounded_square(11, 41, BACKGROUND)
    for i in (1, 2, 3):
        canvas.stroke(curve(i / 4, True), 3.0, GREEN)
        canvas.stroke(curve(i / 4, False), 3.0, GREEN)
    outline = curve(0, True) + curve(1, False)[1:] + curve(1, True)[::-1][1:] + curve(0, False)[::-1][1:]
    canvas.stroke(outline, 7.0, AMBER)
    for corner in ((0, 0), (1, 0), (1, 1), (0, 1)):
        centre = warped(*corner)
        canvas.disc(centre, 13.0, AMBER)
        canvas.disc(centre, 6.0, HANDLE_CORE)
    size = int(sys.argv[2]) if len(sys.argv) > 2 else SIZE
    with open(sys.argv[1], "wb") as out:
        out.write(canvas.png() if size == SIZE else canvas.png(canvas.downscaled(size)))


if __name__ == "__main__":
    main()
