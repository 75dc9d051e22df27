#!/usr/bin/python3
"""Synthetic scanned pages for the mixed raster content benchmark
(bench/mrc_bench.py): A4 at 300 dpi, saved as JPEG at quality 85, with the
text they hold and the rectangles of their pictures.

Kinds:
- mixed: tinted paper, a coloured heading, lines of text, a colour photo-like
  area (gradients, soft blobs, texture and grain), a halftone area (a gray
  picture screened at 85 lines an inch, 45 degrees, blurred as print and
  scan blur it), a coloured banner with white text;
- text: lines of text on white or tinted paper, a coloured heading on some.

make_pages(folder, seed, mixed, text) writes the pages and returns a list
of records: path, kind, text, and the picture rectangles (left, top, right,
bottom) by name. Needs python3-pil, python3-numpy, fonts-dejavu-core.
"""
import json
import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ocr_word_errors import WORDS  # noqa: E402  the same common words

A4 = (2480, 3508)
DPI = 300
SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
MARGIN = 220


def words_line(rng, draw, font, width):
    words = []
    while True:
        candidate = words + [str(rng.choice(WORDS))]
        if draw.textlength(" ".join(candidate), font=font) > width:
            return " ".join(words)
        words = candidate


def text_block(rng, draw, font, box, fill, lines):
    """Lines of words filling box (left, top, right, bottom); appends the
    lines to `lines`."""
    left, top, right, bottom = box
    step = int(font.size * 1.6)
    y = top
    while y + step <= bottom:
        line = words_line(rng, draw, font, right - left)
        draw.text((left, y), line, font=font, fill=fill)
        lines.append(line)
        y += step


def photo(rng, width, height):
    """A colour photo-like picture: broad gradients, soft coloured blobs, a
    fine texture and grain."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    image = np.zeros((height, width, 3), np.float32)
    for c in range(3):
        a, b = rng.uniform(-1, 1, 2)
        image[..., c] = 110 + 60 * (a * x / width + b * y / height)
    for _ in range(14):
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        radius = rng.uniform(0.06, 0.25) * width
        colour = rng.uniform(-110, 110, 3)
        blob = np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * radius ** 2))
        image += blob[..., None] * colour
    texture = 18 * np.sin(x / rng.uniform(5, 11)) * np.sin(y / rng.uniform(5, 11))
    image += texture[..., None]
    image += rng.normal(0, 4, image.shape)
    return np.clip(image, 0, 255)


def halftone(rng, width, height):
    """A gray picture screened at 85 lines an inch (45 degrees) into ink
    dots, then blurred: printed and scanned."""
    gray = photo(rng, width, height).mean(axis=2)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    period = DPI / 85.0
    u = (x + y) / np.sqrt(2) / period
    v = (x - y) / np.sqrt(2) / period
    # The spot function of a round dot: ink where it is below the darkness.
    spot = (np.cos(2 * np.pi * u) + np.cos(2 * np.pi * v)) / 4 + 0.5
    ink = spot < (1 - gray / 255.0)
    printed = np.where(ink, 35.0, 238.0).astype(np.uint8)
    blurred = Image.fromarray(printed).filter(ImageFilter.GaussianBlur(0.8))
    return np.asarray(blurred, np.float32)


def paper(rng, tint):
    noise = rng.normal(0, 2.5, (A4[1], A4[0], 1)).astype(np.float32)
    return np.clip(np.array(tint, np.float32)[None, None, :] + noise, 0, 255)


def mixed_page(rng):
    tint = (243, 237, 222)
    canvas = Image.fromarray(paper(rng, tint).astype(np.uint8), "RGB")
    draw = ImageDraw.Draw(canvas)
    body = ImageFont.truetype(SERIF, int(rng.integers(42, 46)))
    heading = ImageFont.truetype(SANS_BOLD, 84)
    banner_font = ImageFont.truetype(SANS_BOLD, 64)
    lines = []
    width = A4[0] - 2 * MARGIN
    title = words_line(rng, draw, heading, width * 0.8)
    draw.text((MARGIN, 200), title, font=heading, fill=(30, 60, 150))
    lines.append(title)
    text_block(rng, draw, body, (MARGIN, 360, A4[0] - MARGIN, 700), (25, 25, 25), lines)

    pictures = {}
    photo_box = (MARGIN, 760, MARGIN + 1150, 760 + 860)
    picture = photo(rng, photo_box[2] - photo_box[0], photo_box[3] - photo_box[1])
    canvas.paste(Image.fromarray(picture.astype(np.uint8), "RGB"), photo_box[:2])
    pictures["photo"] = photo_box
    text_block(rng, draw, body, (photo_box[2] + 60, 760, A4[0] - MARGIN, 1620), (25, 25, 25),
               lines)

    banner = (MARGIN, 1700, A4[0] - MARGIN, 1900)
    draw.rectangle(banner, fill=(190, 35, 45))
    banner_text = words_line(rng, draw, banner_font, width - 120)
    draw.text((MARGIN + 60, 1755), banner_text, font=banner_font, fill=(255, 255, 255))
    lines.append(banner_text)
    pictures["banner"] = banner

    text_block(rng, draw, body, (MARGIN, 1960, A4[0] - MARGIN, 2380), (25, 25, 25), lines)
    halftone_box = (A4[0] - MARGIN - 1000, 2440, A4[0] - MARGIN, 2440 + 800)
    dots = halftone(rng, halftone_box[2] - halftone_box[0], halftone_box[3] - halftone_box[1])
    canvas.paste(Image.fromarray(dots.astype(np.uint8), "L").convert("RGB"), halftone_box[:2])
    pictures["halftone"] = halftone_box
    text_block(rng, draw, body, (MARGIN, 2440, halftone_box[0] - 60, 3300), (25, 25, 25), lines)
    return canvas, "\n".join(lines), pictures


def text_page(rng, tinted, coloured_heading):
    tint = (243, 237, 222) if tinted else (252, 252, 250)
    canvas = Image.fromarray(paper(rng, tint).astype(np.uint8), "RGB")
    draw = ImageDraw.Draw(canvas)
    body = ImageFont.truetype(SERIF if tinted else SANS, int(rng.integers(42, 46)))
    lines = []
    top = 220
    if coloured_heading:
        heading = ImageFont.truetype(SANS_BOLD, 84)
        title = words_line(rng, draw, heading, (A4[0] - 2 * MARGIN) * 0.8)
        draw.text((MARGIN, 200), title, font=heading, fill=(150, 30, 40))
        lines.append(title)
        top = 360
    text_block(rng, draw, body, (MARGIN, top, A4[0] - MARGIN, A4[1] - MARGIN), (25, 25, 25),
               lines)
    return canvas, "\n".join(lines), {}


def make_pages(folder, seed=35, mixed=3, text=2):
    rng = np.random.default_rng(seed)
    folder = Path(folder)
    records = []
    for index in range(mixed + text):
        if index < mixed:
            kind = "mixed"
            canvas, text_of_page, pictures = mixed_page(rng)
        else:
            kind = "text"
            number = index - mixed
            canvas, text_of_page, pictures = text_page(rng, number % 2 == 1, number % 2 == 0)
        # The scanner's own softness, then JPEG at quality 85.
        canvas = canvas.filter(ImageFilter.GaussianBlur(0.6))
        path = folder / ("%s-%d.jpg" % (kind, index + 1))
        canvas.save(path, quality=85, dpi=(DPI, DPI))
        records.append({"path": str(path), "kind": kind, "text": text_of_page,
                        "pictures": pictures})
    return records


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    print(json.dumps([{k: v for k, v in r.items() if k != "text"} for r in make_pages(out)],
                     indent=1))
