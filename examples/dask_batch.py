#!/usr/bin/env python3
"""Converts a folder of page scans to 1-bit TIFF files (CCITT Group 4) on a
dask.distributed cluster, one task per page.

    python3 examples/dask_batch.py SCANS OUT                 # local worker processes
    python3 examples/dask_batch.py SCANS OUT --workers 4
    python3 examples/dask_batch.py SCANS OUT --scheduler tcp://head:8786

Every image file of SCANS (PNG, TIFF, JPEG, PNM, BMP; every page of a
multi-page TIFF) becomes OUT/<name>.tif with its pages in order and their
resolutions. Without --scheduler a LocalCluster of worker processes listens
on the loopback interface only. With --scheduler the workers of that cluster
must have tmwgr2mo installed and see SCANS and OUT under the same paths.

Per file: one task counts its pages, one task per page opens the file and
converts that page, and one task writes the TIFF to a temporary name in OUT
and renames it into place, so a file is either complete or absent. A file
that fails is reported on stderr with its reason and the others go on; the
exit status is 1 when any file failed.
"""

import argparse
import contextlib
import os
import sys
import uuid
from pathlib import Path

import tmwgr2mo
from PIL import Image, ImageOps, TiffImagePlugin

EXTENSIONS = {".png", ".tif", ".tiff", ".jpg", ".jpeg", ".pgm", ".pbm", ".ppm", ".pnm", ".bmp"}


class PageError(Exception):
    """A page that could not be converted; the message names the page."""


def count_pages(path):
    with Image.open(path) as image:
        return getattr(image, "n_frames", 1)


def convert_page(path, index, settings):
    """Page `index` of `path`: (PackedRaster, whether 300 dpi was assumed).
    The EXIF orientation is applied unless asked not to, as the
    command-line tool does."""
    try:
        with Image.open(path) as image:
            image.seek(index)
            dpi = settings["dpi"] if settings["dpi"] is not None else tmwgr2mo.stored_dpi(image)
            assumed = dpi is None
            if assumed:
                dpi = tmwgr2mo.DEFAULT_DPI
            if settings["orientation"]:
                image = ImageOps.exif_transpose(image)
            packed = tmwgr2mo.binarize(image, dpi=dpi, density=settings["density"],
                                       region_mode=settings["region_mode"], output="packed")
    except Exception as error:
        raise PageError("page %d: %s" % (index + 1, describe(error))) from error
    return packed, assumed


def write_tiff(pages, target):
    """Writes the converted pages to `target` as one TIFF G4, atomically: a
    temporary file in the same folder, renamed over `target` once complete.
    Returns (pages written, whether any page assumed 300 dpi)."""
    folder, name = os.path.split(target)
    temporary = os.path.join(folder, ".%s.%s.part" % (name, uuid.uuid4().hex))
    try:
        with TiffImagePlugin.AppendingTiffWriter(temporary, new=True) as tiff:
            for packed, _ in pages:
                packed.to_pil().save(tiff, format="TIFF", compression="group4", dpi=packed.dpi)
                tiff.newFrame()
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        raise
    return len(pages), any(assumed for _, assumed in pages)


def describe(error):
    if isinstance(error, PageError):
        return str(error)
    return "%s: %s" % (type(error).__name__, error) if str(error) else type(error).__name__


def plan(scans, out, skip_existing):
    """(input, output) pairs for the image files of `scans`, the inputs
    refused before any work (two inputs with one output name, or an output
    that would replace an input), and how many were skipped as done."""
    inputs = sorted(p.resolve() for p in Path(scans).iterdir()
                    if p.is_file() and p.suffix.lower() in EXTENSIONS)
    known = set(inputs)
    jobs, refused, taken, skipped = [], [], {}, 0
    for path in inputs:
        target = Path(out).resolve() / (path.stem + ".tif")
        if target in known:
            refused.append((path, "its output %s would replace an input" % target))
        elif target in taken:
            refused.append((path, "%s shares its output %s" % (taken[target].name, target)))
        else:
            taken[target] = path
            if skip_existing and target.exists():
                skipped += 1
            else:
                jobs.append((path, target))
    return jobs, refused, skipped


def run(client, jobs, settings, report):
    """Converts every job on the cluster; returns the number of failures."""
    from dask.distributed import as_completed

    pending, failures = {}, 0
    done = as_completed()
    for source, target in jobs:
        future = client.submit(count_pages, str(source), pure=False)
        pending[future] = ("count", source, target)
        done.add(future)
    for future in done:
        step, source, target = pending.pop(future)
        if future.status != "finished":
            failures += 1
            reason = describe(future.exception()) if future.status == "error" else future.status
            report("FAILED %s: %s" % (source, reason))
        elif step == "count":
            pages = [client.submit(convert_page, str(source), index, settings, pure=False)
                     for index in range(future.result())]
            written = client.submit(write_tiff, pages, str(target), pure=False)
            pending[written] = ("write", source, target)
            done.add(written)
        else:
            count, assumed = future.result()
            note = ", no resolution stored: 300 dpi assumed" if assumed else ""
            report("ok %s -> %s (%d pages%s)" % (source, target, count, note))
    return failures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scans", help="folder of page scans")
    parser.add_argument("out", help="folder for the TIFF files (created if missing)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, help="local worker processes (default: cores)")
    parser.add_argument("--dpi", type=int, help="resolution for every page (default: the file's, else 300)")
    parser.add_argument("--density", type=int, default=0, help="-5..5, higher is blacker")
    parser.add_argument("--region-mode", type=int, default=1, help="-1, 0 or 1 (default 1)")
    parser.add_argument("--ignore-orientation", action="store_true",
                        help="do not apply the EXIF orientation")
    parser.add_argument("--skip-existing", action="store_true", help="leave existing outputs alone")
    parser.add_argument("--quiet", action="store_true", help="report failures only")
    args = parser.parse_args(argv)

    os.makedirs(args.out, exist_ok=True)
    jobs, refused, skipped = plan(args.scans, args.out, args.skip_existing)

    def report(line):
        if not args.quiet or line.startswith("FAILED"):
            print(line, file=sys.stderr, flush=True)

    for source, reason in refused:
        report("FAILED %s: %s" % (source, reason))
    settings = {"dpi": args.dpi, "density": args.density, "region_mode": args.region_mode,
                "orientation": not args.ignore_orientation}

    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        # Loopback only, no dashboard: nothing is reachable from outside.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        failures = run(client, jobs, settings, report) + len(refused)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    total = len(jobs) + len(refused)
    report("%d of %d files converted%s" % (total - failures, total,
                                           ", %d skipped as done" % skipped if skipped else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
