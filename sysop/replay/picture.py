"""Draws a screen of 80x25 PC text cells as a PNG picture: the README's pictures and warden-replay's.

A cell is (character, foreground, background) with the PC's colour numbers 0 to 15. Needs python3-pil and
fonts-dejavu-core (tools/debian-packages.txt).

Its palette is the panel page's too: the build writes it as the page's module palette.js with

  picture.py --palette-js FILE
"""

import sys

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"

# The PC's sixteen colours as a VGA shows them, in the order of the ANSI colour numbers (SGR 30-37, bright 90-97):
# ANSI's yellow is the PC's brown, which the CGA shows with its green halved.
PALETTE = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

CELL_HEIGHT = 20
MARGIN = 8


def cell_width(font):
    return round(font.getlength("M"))


def load_font():
    from PIL import ImageFont

    return ImageFont.truetype(FONT, 16)


def draw(cells, path):
    """Writes the rows of cells to path as a PNG."""
    from PIL import Image, ImageDraw

    font = load_font()
    left, top, right, bottom = font.getbbox("\u2588")
    width = cell_width(font)
    height = CELL_HEIGHT
    columns = max(len(row) for row in cells)
    image = Image.new("RGB", (columns * width + 2 * MARGIN, len(cells) * height + 2 * MARGIN), PALETTE[0])
    pen = ImageDraw.Draw(image)
    # The full block's box, centred in the cell, so that box glyphs of neighbouring rows meet.
    shift = (height - (bottom - top)) // 2 - top
    for y, row in enumerate(cells):
        for x, (char, fore, back) in enumerate(row):
            x0, y0 = MARGIN + x * width, MARGIN + y * height
            pen.rectangle([x0, y0, x0 + width - 1, y0 + height - 1], fill=PALETTE[back])
            if char != " ":
                pen.text((x0, y0 + shift), char, font=font, fill=PALETTE[fore])
    image.save(path, optimize=True)


def palette_js():
    """The palette as the panel page's ES module: the colours in the ANSI order, as CSS colours."""
    colours = ", ".join('"#%02x%02x%02x"' % rgb for rgb in PALETTE)
    return ("// Made by the build from sysop/replay/picture.py, whose palette it is: the PC's 16 colours as a VGA shows\n"
            "// them, in the order of the ANSI colour numbers (xterm's palette).\n"
            "export const AnsiColours = [" + colours + "];\n")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "--palette-js":
        sys.exit("usage: picture.py --palette-js FILE")
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write(palette_js())
