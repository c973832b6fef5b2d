#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the pictures that tests/image and bench/image decode.

PNG and GIF files are written here byte by byte, so their pixels are known exactly. JPEG
files are made by ImageMagick's `convert` from PPM pictures written here; JPEG is lossy, so
the tests compare them with a tolerance inside flat areas.

The hostile avatars tests/data/image/hostile_* are not made here: bench_image_hostile_pictures
(bench/image) writes them with libjpeg's and libpng's own encoders.

Usage: tools/make_test_pictures.py [output folder]   (default: tests/data/image)
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# Four flat quadrants, the same in every format: top left red, top right green,
# bottom left blue, bottom right white.
QUADRANT_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]


def quadrant_pixel(x, y, width, height):
    return QUADRANT_COLOURS[(2 if y >= height // 2 else 0) + (1 if x >= width // 2 else 0)]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_rgba(width, height, pixel):
    """A non-interlaced 8-bit RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        for x in range(width):
            raw.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(raw)))
            + png_chunk(b"IEND", b""))


def png_huge_claim():
    """A PNG whose header claims 60000 x 60000 pixels over a tiny stream."""
    header = struct.pack(">IIBBBBB", 60000, 60000, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(b"\0" * 16))
            + png_chunk(b"IEND", b""))


def gif_lzw_literals(indices):
    """LZW data for 8-bit indices, each sent as a literal code: a clear code before the table
    grows far enough to widen the codes keeps every code 9 bits wide."""
    clear, end = 256, 257
    codes = []
    for i, index in enumerate(indices):
        if i % 250 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits = 0
    count = 0
    out = bytearray()
    for code in codes:
        bits |= code << count
        count += 9
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    blocks = bytearray([8])  # minimum code size
    for start in range(0, len(out), 255):
        chunk = out[start:start + 255]
        blocks.append(len(chunk))
        blocks.extend(chunk)
    blocks.append(0)
    return bytes(blocks)


def gif(width, height, palette, index_at, transparent=None, interlaced=False, screen=None, offset=(0, 0)):
    """A GIF89a with one frame of width x height at offset on a logical screen (default: the
    frame's size), a 256-entry global colour table and an optional transparent index."""
    screen_width, screen_height = screen or (width, height)
    table = bytearray()
    for i in range(256):
        table.extend(palette[i] if i < len(palette) else (0, 0, 0))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", screen_width, screen_height, 0xF7, 0, 0)
    out += table
    if transparent is not None:
        out += bytes([0x21, 0xF9, 4, 0x01, 0, 0, transparent, 0])
    rows = list(range(height))
    if interlaced:
        rows = (list(range(0, height, 8)) + list(range(4, height, 8)) + list(range(2, height, 4))
                + list(range(1, height, 2)))
    out += b"\x2C" + struct.pack("<HHHHB", offset[0], offset[1], width, height, 0x40 if interlaced else 0)
    out += gif_lzw_literals([index_at(x, y) for y in rows for x in range(width)])
    out += b"\x3B"
    return bytes(out)


def ppm(width, height, pixel):
    out = bytearray(b"P6\n%d %d\n255\n" % (width, height))
    for y in range(height):
        for x in range(width):
            out.extend(pixel(x, y))
    return bytes(out)


def avatar_pixel(x, y):
    """A 640 x 640 avatar stand-in: 80-pixel tiles of flat colours."""
    tx, ty = x // 80, y // 80
    return ((tx * 37 + ty * 11) % 256, (tx * 13 + ty * 53) % 256, (tx * 71 + ty * 29) % 256)


def convert(source, target, *options):
    subprocess.run(["convert", source, *options, target], check=True)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "data",
                                                                 "image")
    os.makedirs(out_dir, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)

    # 8 x 8 RGBA: rows 0-3 opaque quadrant colours, rows 4-5 half transparent (alpha 128),
    # rows 6-7 fully transparent.
    def alpha_pixel(x, y):
        r, g, b = quadrant_pixel(x, y % 4 * 2, 8, 8)
        return (r, g, b, 255 if y < 4 else 128 if y < 6 else 0)

    write("alpha_8x8.png", png_rgba(8, 8, alpha_pixel))
    write("huge_claim.png", png_huge_claim())

    palette = [(0, 0, 0)] + QUADRANT_COLOURS + [(255, 255, 0)]
    quadrant_index = lambda x, y: 1 + QUADRANT_COLOURS.index(quadrant_pixel(x, y, 16, 16))
    write("quadrants_16x16.gif", gif(16, 16, palette, quadrant_index))
    write("quadrants_16x16_interlaced.gif", gif(16, 16, palette, quadrant_index, interlaced=True))
    # Transparent index 5 on the left half; the frame covers only the screen's top left 8 x 8.
    write("transparent_small_frame.gif",
          gif(8, 8, palette, lambda x, y: 5 if x < 4 else 1, transparent=5, screen=(12, 10)))

    # The same pixels in the other PNG layouts ImageMagick writes: Adam7 interlacing, 16 bits
    # a channel, a palette, and grey levels with a transparent grey.
    alpha_png = os.path.join(out_dir, "alpha_8x8.png")
    convert(alpha_png, os.path.join(out_dir, "alpha_8x8_interlaced.png"), "-interlace", "PNG")
    convert(alpha_png, "PNG64:" + os.path.join(out_dir, "alpha_8x8_16bit.png"))
    convert(os.path.join(out_dir, "quadrants_16x16.gif"), "PNG8:" + os.path.join(out_dir, "quadrants_16x16_palette.png"))

    with tempfile.TemporaryDirectory() as work:
        quadrants = os.path.join(work, "quadrants.ppm")
        with open(quadrants, "wb") as f:
            f.write(ppm(64, 64, lambda x, y: quadrant_pixel(x, y, 64, 64)))
        convert(quadrants, os.path.join(out_dir, "quadrants_64.jpg"), "-quality", "95")
        convert(quadrants, os.path.join(out_dir, "quadrants_64_progressive.jpg"), "-quality", "95", "-interlace",
                "Plane")
        convert(quadrants, os.path.join(out_dir, "quadrants_64_gray.jpg"), "-quality", "95", "-colorspace", "Gray")
        convert(quadrants, os.path.join(out_dir, "quadrants_64_cmyk.jpg"), "-quality", "95", "-colorspace", "CMYK")
        avatar = os.path.join(work, "avatar.ppm")
        with open(avatar, "wb") as f:
            f.write(ppm(640, 640, avatar_pixel))
        convert(avatar, os.path.join(out_dir, "avatar_640.jpg"), "-quality", "90")


if __name__ == "__main__":
    main()
