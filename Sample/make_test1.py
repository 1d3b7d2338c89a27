#!/usr/bin/env python3
"""Writes test1.bmp, the sample's picture: 160 x 120, 24 bits, bottom-up rows.

A colour gradient with a checker band and a frame, so that an off-by-one or a swapped channel
shows at once when the screen is compared with the file.
"""
import struct

WIDTH, HEIGHT = 160, 120


def pixel(x, y):
    if x in (0, WIDTH - 1) or y in (0, HEIGHT - 1):
        return (255, 255, 255)
    if 40 <= y < 56:
        return (255, 0, 0) if ((x // 8) + (y // 8)) % 2 else (0, 0, 255)
    return ((x * 255) // (WIDTH - 1), (y * 255) // (HEIGHT - 1), ((x + y) * 3) & 0xFF)


row_bytes = (WIDTH * 3 + 3) & ~3
pixels = bytearray()
for y in range(HEIGHT - 1, -1, -1):
    row = bytearray()
    for x in range(WIDTH):
        r, g, b = pixel(x, y)
        row += bytes((b, g, r))
    row += b"\0" * (row_bytes - len(row))
    pixels += row

header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
with open("test1.bmp", "wb") as f:
    f.write(header + info + pixels)
