#!/usr/bin/env python3
"""Draws the Vantrel icon (a branch glyph on a rounded tile) at every size the program and
its desktop entry use: PNG files, and the raw 32x32 RGBA image the window carries."""
import math, os, struct, zlib

TILE = (0x2b, 0x6c, 0xd8)
GLYPH = (0xf4, 0xf7, 0xfb)

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))

def coverage(x, y):
    """0..1 tile alpha and 0..1 glyph weight at a point of the unit square."""
    r = 0.2
    cx, cy = min(max(x, r), 1 - r), min(max(y, r), 1 - r)
    tile = 1.0 if math.hypot(x - cx, y - cy) <= r else 0.0
    w = 0.065
    glyph = 0.0
    if seg_dist(x, y, 0.36, 0.22, 0.36, 0.78) < w: glyph = 1.0
    if seg_dist(x, y, 0.64, 0.34, 0.64, 0.46) < w: glyph = 1.0
    if seg_dist(x, y, 0.64, 0.46, 0.36, 0.66) < w: glyph = 1.0
    for (ox, oy) in ((0.36, 0.78), (0.36, 0.22), (0.64, 0.30)):
        if math.hypot(x - ox, y - oy) < 0.1: glyph = 1.0
    return tile, glyph

def render(size):
    n = 4  # supersampling
    out = bytearray()
    for j in range(size):
        for i in range(size):
            a = g = 0.0
            for sj in range(n):
                for si in range(n):
                    t, gl = coverage((i + (si + 0.5) / n) / size, (j + (sj + 0.5) / n) / size)
                    a += t; g += gl * t
            a /= n * n; g = g / (n * n) / a if a else 0.0
            rgb = [round(TILE[k] * (1 - g) + GLYPH[k] * g) for k in range(3)]
            out += bytes(rgb + [round(a * 255)])
    return bytes(out)

def png(size, rgba):
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

here = os.path.dirname(os.path.abspath(__file__))
for name, size in (("32x32", 32), ("128x128", 128), ("128x128@2x", 256), ("16x16", 16),
                   ("48x48", 48), ("64x64", 64)):
    pixels = render(size)
    open(os.path.join(here, name + ".png"), "wb").write(png(size, pixels))
    if size == 32:
        open(os.path.join(here, "32x32.rgba"), "wb").write(pixels)
