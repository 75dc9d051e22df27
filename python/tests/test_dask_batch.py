"""examples/dask_batch.py on a small folder with a local cluster of two
workers: every page equals binarize() of the same page, PDFs come out as
the tool writes them, failures are per file, nothing half-written is left,
and the client decodes no page."""

import importlib.util
import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image, ImageSequence

import tmwgr2mo
from support import (REPOSITORY, TOOL_VARIABLE, built_program, example_environment,
                     read_tiff_pages)

pytest.importorskip("distributed")

EXAMPLE = REPOSITORY / "examples" / "dask_batch.py"
TOOL = built_program(TOOL_VARIABLE)


@pytest.fixture
def scans(tmp_path, crop_page):
    folder = tmp_path / "scans"
    folder.mkdir()
    page = crop_page
    rgb = np.stack([page, np.roll(page, 3, axis=1), page // 2 + 100], axis=2)
    Image.fromarray(rgb, "RGB").save(folder / "colour.png", dpi=(300, 300))
    Image.fromarray(page[:400]).save(folder / "pages.tif", dpi=(200, 200), save_all=True,
                                     append_images=[Image.fromarray(rgb[400:900, :700], "RGB")])
    Image.fromarray(page[100:600].astype(np.uint16) * 257).save(folder / "deep.tif")
    exif = Image.Exif()
    exif[0x0112] = 6  # rotated: shown turned 90 degrees clockwise
    Image.fromarray(page[:300, :500]).save(folder / "turned.jpg", dpi=(300, 300), exif=exif)
    Image.fromarray(page[:200, :200]).save(folder / "clash.pgm")
    Image.fromarray(page[:200, :200]).save(folder / "clash.png")
    # A good first page, then one the tool's readers refuse: the file fails
    # whole.
    Image.fromarray(page[:300]).save(folder / "mixed.tif", save_all=True,
                                     append_images=[Image.new("F", (64, 64))])
    (folder / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n not really")
    (folder / "notes.txt").write_text("not a scan")
    return folder


def _expected_pages(path):
    with tmwgr2mo.open_scan(str(path)) as scan:
        return [tmwgr2mo.binarize(page.gray, dpi=page.dpi or 300) for page in scan]


def test_converts_a_folder_on_two_workers(scans, tmp_path):
    out = tmp_path / "out"
    finished = subprocess.run(
        [sys.executable, str(EXAMPLE), str(scans), str(out), "--workers", "2"],
        cwd=tmp_path, env=example_environment(), capture_output=True, text=True, timeout=150)
    messages = finished.stderr
    assert finished.returncode == 1, messages
    failed = sorted(line.split(":")[0] for line in messages.splitlines()
                    if line.startswith("FAILED"))
    assert failed == ["FAILED %s" % (scans / name) for name in ("broken.png", "clash.png", "mixed.tif")]
    assert ("FAILED %s: page 2: unsupported TIFF: signed or floating-point samples"
            % (scans / "mixed.tif")) in messages
    assert "5 of 8 files converted" in messages
    assert "deep.tif (1 page, no resolution stored: 300 dpi assumed)" in messages
    assert "pages.tif (2 pages)" in messages
    assert "1 file left alone, not PNG, TIFF, JPEG, GIF, PNM or PDF: notes.txt" in messages
    # One line per file and the summary lines: no tracebacks, no log blocks.
    assert len(messages.splitlines()) == 8 + 2, messages

    written = sorted(p.name for p in out.iterdir())
    assert written == ["clash.tif", "colour.tif", "deep.tif", "pages.tif", "turned.tif"]
    for name in written:
        source = next(scans.glob(os.path.splitext(name)[0] + ".*"))
        expected = _expected_pages(source)
        with Image.open(out / name) as tiff:
            assert tiff.n_frames == len(expected), name
            for frame, black in zip(ImageSequence.Iterator(tiff), expected):
                assert frame.tag_v2[259] == 4, name  # CCITT Group 4
                assert frame.mode == "1"
                assert np.array_equal(np.asarray(frame), ~black), name
    with Image.open(out / "pages.tif") as tiff:
        assert tiff.info["dpi"] == (200, 200)
    assert [(p.subfile_type, p.page_number) for p in read_tiff_pages(out / "pages.tif")] == \
        [(2, (0, 2)), (2, (1, 2))]
    assert [(p.subfile_type, p.page_number) for p in read_tiff_pages(out / "colour.tif")] == \
        [(None, None)]
    assert tmwgr2mo.binarize(Image.open(out / "turned.tif")).shape == (500, 300)


@pytest.mark.skipif(TOOL is None, reason="%s names the build's gray2mono" % TOOL_VARIABLE)
def test_pdfs_among_the_inputs_come_out_as_the_tool_writes_them(tmp_path, crop_page):
    img2pdf = pytest.importorskip("img2pdf")
    scans, out, tool_out = tmp_path / "scans", tmp_path / "out", tmp_path / "tool"
    scans.mkdir()
    parts = []
    for number, (piece, dpi) in enumerate([(crop_page[:500], 300), (crop_page[200:700, :600], 150),
                                           (crop_page[100:400, 50:450], 200)]):
        part = tmp_path / ("part%d.png" % number)
        Image.fromarray(np.ascontiguousarray(piece)).save(part, dpi=(dpi, dpi))
        parts.append(str(part))
    (scans / "book.pdf").write_bytes(img2pdf.convert(parts[:2]))
    (scans / "three.pdf").write_bytes(img2pdf.convert([parts[2], parts[0], parts[1]]))
    (scans / "one.pdf").write_bytes(img2pdf.convert(parts[1]))
    # "%PDF-" later than the first bytes is still a PDF, as for the tool.
    (scans / "late").write_bytes(b"\n" * 100 + img2pdf.convert(parts[0]))
    (scans / "damaged.pdf").write_bytes(img2pdf.convert(parts[0])[:400])
    Image.fromarray(crop_page[:300]).save(scans / "page.png", dpi=(300, 300))

    # The tool as the workers run it, each command line logged.
    calls, logging_tool = tmp_path / "calls", tmp_path / "gray2mono"
    logging_tool.write_text('#!/bin/sh\necho "$*" >> "%s"\nexec "%s" "$@"\n' % (calls, TOOL))
    logging_tool.chmod(0o755)
    finished = subprocess.run(
        [sys.executable, str(EXAMPLE), str(scans), str(out), "--workers", "2", "--gray2mono",
         str(logging_tool)],
        env=example_environment(), capture_output=True, text=True, timeout=150)
    messages = finished.stderr
    assert finished.returncode == 1, messages
    assert "Traceback" not in messages, messages
    failed = [line for line in messages.splitlines() if line.startswith("FAILED")]
    assert len(failed) == 1 and failed[0].startswith("FAILED %s: " % (scans / "damaged.pdf")), messages
    assert "book.pdf -> %s (2 pages)" % (out / "book.tif") in messages
    assert "one.pdf -> %s (1 page)" % (out / "one.tif") in messages
    assert "three.pdf -> %s (3 pages)" % (out / "three.tif") in messages
    assert "5 of 6 files converted" in messages
    # A PDF is surveyed on a worker, then converted a page a task.
    three = []
    for words in (line.split() for line in calls.read_text().splitlines()):
        if str(scans / "three.pdf") in words:
            three.append(words[words.index("--pages") + 1] if "--pages" in words else words[0])
    assert sorted(three) == ["--page-count", "1", "2", "3"], calls.read_text()

    inputs = sorted(str(p) for p in scans.iterdir() if p.name != "damaged.pdf")
    tool = subprocess.run([TOOL, "-q", "-o", str(tool_out)] + inputs, capture_output=True, text=True)
    assert tool.returncode == 0, tool.stderr
    assert sorted(p.name for p in out.iterdir()) == sorted(p.name for p in tool_out.iterdir()) == \
        ["book.tif", "late.tif", "one.tif", "page.tif", "three.tif"]
    for name in ("book.tif", "late.tif", "one.tif", "page.tif", "three.tif"):
        by_tool, by_dask = read_tiff_pages(tool_out / name), read_tiff_pages(out / name)
        assert len(by_tool) == len(by_dask), name
        for a, b in zip(by_tool, by_dask):
            assert np.array_equal(a.black, b.black), name
            assert (a.dpi, a.subfile_type, a.page_number) == (b.dpi, b.subfile_type, b.page_number), name
    assert [p.dpi for p in read_tiff_pages(out / "book.tif")] == [(300, 300), (150, 150)]
    assert [p.dpi for p in read_tiff_pages(out / "three.tif")] == [(200, 200), (300, 300), (150, 150)]


# The cluster started in this process: Tornado's notice about its loop.
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_the_client_decodes_no_page(scans, tmp_path, monkeypatch):
    """The client (this process) with page reading broken: the worker
    processes, started afresh, still convert every page."""
    found = importlib.util.spec_from_file_location("dask_batch", EXAMPLE)
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)

    def refuse(*_):
        raise AssertionError("the client decoded a page")

    monkeypatch.setattr(tmwgr2mo.ScanFile, "page", refuse)
    for name in ("broken.png", "clash.png", "mixed.tif", "notes.txt"):
        (scans / name).unlink()
    out = tmp_path / "out"
    assert example.main([str(scans), str(out), "--workers", "2", "--quiet"]) == 0
    assert sorted(p.name for p in out.iterdir()) == \
        ["clash.tif", "colour.tif", "deep.tif", "pages.tif", "turned.tif"]
