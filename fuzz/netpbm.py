"""The raw Netpbm files the seed scripts start from (binary PBM and PGM,
no comments, as the tests and the corpus write them)."""


def read_netpbm(path, magic):
    """(width, height, raster bytes) of the file at `path`, whose magic
    number must be `magic` (b"P4" or b"P5"); a PGM's maximum value is
    skipped."""
    with open(path, "rb") as f:
        data = f.read()
    count = 3 if magic == b"P4" else 4
    fields, pos = [], 0
    while len(fields) < count:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == magic, f"{path}: not {magic.decode()}"
    return int(fields[1]), int(fields[2]), data[pos + 1:]
