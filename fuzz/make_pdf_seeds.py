#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz_pdf: small PDFs of forms the reader
must take apart, each converting cleanly, so that mutations start from the
paths they open:
  flate-predictor.pdf  a gray image behind Flate with a PNG predictor
                       (/Predictor 15, each row with its own filter type)
  deep-forms.pdf       an image drawn through 20 nested Form XObjects

Usage: make_pdf_seeds.py OUT_DIR (the committed seeds are in fuzz/corpus/pdf).
"""
import os
import sys
import zlib

W, H = 24, 16


def build(objects):
    """A PDF of `objects` (object 1 the catalog) with a correct xref table."""
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def one_page(image, drawing, extra=(), xobjects=b"/Im0 4 0 R"):
    """Objects 1-5: catalog, pages, page, the image, the page's content; `extra` from 6 on."""
    return build([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << " + xobjects +
        b" >> >> /Contents 5 0 R >>",
        image,
        stream(b"", drawing),
    ] + list(extra))


def gray_rows():
    return [bytes((x * 11 + y * 17) % 256 for x in range(W)) for y in range(H)]


def image_entries(more=b""):
    return b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 " % (
        W, H) + more


def png_predicted(rows):
    """Rows behind PNG filter types 0 to 4 in turn (None, Sub, Up, Average, Paeth)."""
    out, previous = b"", bytes(W)
    for y, row in enumerate(rows):
        kind = y % 5
        coded = bytearray()
        for x in range(W):
            left = row[x - 1] if x > 0 else 0
            up = previous[x]
            corner = previous[x - 1] if x > 0 else 0
            if kind == 0:
                guess = 0
            elif kind == 1:
                guess = left
            elif kind == 2:
                guess = up
            elif kind == 3:
                guess = (left + up) // 2
            else:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            coded.append((row[x] - guess) % 256)
        out += bytes([kind]) + bytes(coded)
        previous = row
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    drawing = b"q 86.4 0 0 57.6 0 0 cm /Im0 Do Q"
    parms = b"/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 /BitsPerComponent 8 /Columns %d >>" % W
    seeds = {"flate-predictor.pdf": one_page(stream(image_entries(parms), zlib.compress(png_predicted(gray_rows()))),
                                             drawing)}
    depth, forms = 20, []
    for k in range(depth):
        inner = b"/Fm %d 0 R" % (7 + k) if k + 1 < depth else b"/Im0 4 0 R"
        forms.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << " +
                            inner + b" >> >>", b"/Fm Do" if k + 1 < depth else drawing))
    image = stream(image_entries(), b"".join(gray_rows()))
    seeds["deep-forms.pdf"] = one_page(image, b"/Fm Do", forms, b"/Fm 6 0 R")
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
