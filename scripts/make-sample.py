#!/usr/bin/env python3
"""Writes samples/pattern.bmp: a 32-bit colour test pattern of bars, a colour
wheel and gradients, made from shapes only, 320 x 240."""

import math
import os
import struct

WIDTH, HEIGHT = 320, 240


def colour_at(x, y):
    top = HEIGHT - 1 - y  # rows are stored bottom-up
    if top < 80:
        bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
                (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
        return bars[x * len(bars) // WIDTH]
    if top < 200:
        cx, cy, r = 80, 140, 55
        dx, dy = x - cx, top - cy
        if dx * dx + dy * dy <= r * r:
            hue = (math.atan2(dy, dx) / (2 * math.pi)) % 1.0
            h = hue * 6
            c = [max(0.0, min(1.0, abs(h - 3) - 1)), max(0.0, min(1.0, 2 - abs(h - 2))),
                 max(0.0, min(1.0, 2 - abs(h - 4)))]
            return tuple(int(v * 255) for v in c)
        if x >= 160:
            level = (x - 160) * 255 // (WIDTH - 161)
            band = (top - 80) * 4 // 120
            return [(level, 0, 0), (0, level, 0), (0, 0, level), (level, level, level)][band]
        return (40, 40, 40)
    checker = ((x // 10) + (top // 10)) % 2
    return (230, 230, 230) if checker else (20, 20, 20)


def main():
    pixels = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            r, g, b = colour_at(x, y)
            pixels += bytes((b, g, r, 0))
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 54)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples", "pattern.bmp")
    with open(path, "wb") as f:
        f.write(header + info + pixels)


if __name__ == "__main__":
    main()
