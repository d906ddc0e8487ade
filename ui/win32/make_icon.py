#!/usr/bin/python3
"""Draws the updater's icon (a chip with a down arrow) and writes it as a
32x32 and a 16x16 true-colour .ico file: make_icon.py OUTPUT.ico"""
import struct
import sys


def draw(size):
    s = size / 32.0
    body = (0x30, 0x5a, 0x8c, 0xff)  # chip: blue-grey
    pin = (0xc0, 0xc0, 0xc8, 0xff)
    arrow = (0x30, 0xd0, 0x60, 0xff)
    clear = (0, 0, 0, 0)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            fx, fy = x / s, y / s
            c = clear
            if 7 <= fx < 25 and 7 <= fy < 25:
                c = body
            elif (4 <= fx < 7 or 25 <= fx < 28) and 9 <= fy < 23 and int(fy) % 4 < 2:
                c = pin
            elif (4 <= fy < 7 or 25 <= fy < 28) and 9 <= fx < 23 and int(fx) % 4 < 2:
                c = pin
            # the arrow: a shaft and a head pointing down, into the chip
            if 14 <= fx < 18 and 9 <= fy < 17:
                c = arrow
            if 17 <= fy < 23 and abs(fx - 16) < (23 - fy):
                c = arrow
            row.append(c)
        rows.append(row)
    return rows


def bitmap(size):
    pixels = draw(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    data = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b, a in row:
            data += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(data) + bytes(mask)


def main():
    images = [(32, bitmap(32)), (16, bitmap(16))]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, blob in images:
        out += blob
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
