#!/usr/bin/env python3
"""Writes the reference pictures of the graphics library's pixel tests (tests/gfx/gl/).

Each picture is derived here from the scene's description alone, independently of the library:
rectangles on whole pixels, the colour of a draw = vertex colour x tint (x the texel), combined
with the target as premultiplied alpha (result = source + target x (1 - source alpha)) or
replacing it. The target is 16 x 12 pixels, top row first, cleared to (0, 0.2, 0.4, 1).
Run it from this folder after changing a scene (and change the test to match):
    python3 make_references.py
"""
import struct
import zlib

WIDTH, HEIGHT = 16, 12
CLEAR = (0.0, 0.2, 0.4, 1.0)


def to_byte(value):
    return max(0, min(255, int(value * 255.0 + 0.5)))


def to_float(byte):
    return byte / 255.0


class Canvas:
    def __init__(self):
        self.pixels = [[tuple(to_byte(c) for c in CLEAR) for _ in range(WIDTH)] for _ in range(HEIGHT)]

    def put(self, x, y, source, blend):
        if blend:
            target = [to_float(c) for c in self.pixels[y][x]]
            source = [s + t * (1.0 - source[3]) for s, t in zip(source, target)]
        self.pixels[y][x] = tuple(to_byte(c) for c in source)

    def rect(self, left, top, right, bottom, colour, blend=True):
        for y in range(top, bottom):
            for x in range(left, right):
                self.put(x, y, colour, blend)

    def texture(self, left, top, texels, colour, blend=True):
        """Draws the texels one to one from (left, top): texel x colour; a single channel is
        coverage (colour x red)."""
        for row, line in enumerate(texels):
            for column, texel in enumerate(line):
                if isinstance(texel, int):
                    source = [c * to_float(texel) for c in colour]
                else:
                    source = [to_float(t) * c for t, c in zip(texel, colour)]
                self.put(left + column, top + row, source, blend)

    def write(self, name):
        raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
        with open(name + ".png", "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                      + chunk(b"IEND", b""))


def times(vertex, tint):
    """Vertex colour (bytes) times tint (floats, premultiplied)."""
    return [to_float(v) * t for v, t in zip(vertex, tint)]


WHITE = (255, 255, 255, 255)
OPAQUE = (1.0, 1.0, 1.0, 1.0)

# Untextured quads, each vertex colour x tint, blended in order.
untextured = Canvas()
untextured.rect(1, 1, 7, 5, times((255, 128, 0, 255), OPAQUE))
untextured.rect(4, 7, 14, 11, times(WHITE, (0.0, 0.5, 0.0, 0.5)))
untextured.rect(10, 1, 13, 3, times((0, 0, 128, 128), OPAQUE))
untextured.rect(5, 3, 9, 9, times((255, 0, 0, 255), (0.25, 0.25, 0.25, 0.25)))
untextured.write("untextured")

# Replace writes the colour, alpha included; blend combines.
replace_blend = Canvas()
replace_blend.rect(1, 2, 7, 10, times(WHITE, (0.5, 0.0, 0.0, 0.5)), blend=False)
replace_blend.rect(9, 2, 15, 6, times(WHITE, (0.5, 0.0, 0.0, 0.5)), blend=True)
replace_blend.rect(11, 4, 13, 8, times((0, 0, 0, 0), OPAQUE), blend=False)
replace_blend.write("replace_blend")

# An 8-bit texture: coverage times colour.
coverage = [[255, 0, 0, 128], [255, 255, 0, 0], [64, 0, 0, 0]]
tex8 = Canvas()
tex8.texture(2, 3, coverage, times((255, 255, 0, 255), OPAQUE))
tex8.texture(9, 7, coverage, times(WHITE, (0.5, 0.5, 0.5, 0.5)))
tex8.write("tex8")

# A 32-bit premultiplied texture: texel times colour.
texels = [[(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 0, 0)],
          [(128, 128, 128, 128), (0, 0, 255, 255), (0, 0, 0, 255)]]
tex32 = Canvas()
tex32.texture(2, 2, texels, times(WHITE, OPAQUE))
tex32.texture(8, 6, texels, times((255, 255, 0, 255), (0.5, 0.5, 0.5, 0.5)))
tex32.write("tex32")
