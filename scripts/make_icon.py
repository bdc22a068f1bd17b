#!/usr/bin/env python3
"""Draws the window icon (a small bird on a rounded tile) as a 256 x 256 RGBA PNG.
Run once after changing the drawing; the PNG is committed beside the sources."""
import math, struct, sys, zlib

N = 256
SS = 3  # samples per axis


def inside_round_rect(x, y, r=48, m=8):
    x0, y0, x1, y1 = m, m, N - m, N - m
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def ellipse(x, y, cx, cy, rx, ry, rot=0.0):
    c, s = math.cos(rot), math.sin(rot)
    dx, dy = x - cx, y - cy
    u, v = dx * c + dy * s, -dx * s + dy * c
    return (u / rx) ** 2 + (v / ry) ** 2 <= 1


def triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def colour(x, y):
    if not inside_round_rect(x, y):
        return None
    t = y / N
    bg = (int(40 + 20 * t), int(92 + 40 * t), int(160 + 30 * t))
    body = ellipse(x, y, 122, 146, 62, 44, -0.35)
    head = ellipse(x, y, 170, 100, 32, 32)
    tail = triangle(x, y, (72, 160), (28, 196), (44, 150))
    beak = triangle(x, y, (196, 92), (226, 104), (196, 112))
    wing = ellipse(x, y, 112, 142, 40, 22, -0.6)
    eye = ellipse(x, y, 178, 94, 6, 6)
    legs = (abs(x - 118) < 3 and 186 < y < 212) or (abs(x - 138) < 3 and 184 < y < 210)
    if eye:
        return (30, 34, 48)
    if beak:
        return (250, 176, 60)
    if wing:
        return (210, 224, 240)
    if body or head or tail:
        return (250, 250, 252)
    if legs:
        return (250, 176, 60)
    return bg


def render():
    rows = []
    for py in range(N):
        row = bytearray([0])
        for px in range(N):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = colour(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            n = SS * SS
            a = acc[3] // n
            if a:
                cover = acc[3] // 255
                row += bytes([acc[0] // cover, acc[1] // cover, acc[2] // cover, a])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "icon.png"
    with open(out, "wb") as f:
        f.write(render())
