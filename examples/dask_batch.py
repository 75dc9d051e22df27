#!/usr/bin/python3
"""Converts a folder of page scans to 1-bit TIFF files (CCITT Group 4) on a
dask.distributed cluster, one task per page, with the same bits as
gray2mono.

    python3 examples/dask_batch.py SCANS OUT                 # local worker processes
    python3 examples/dask_batch.py SCANS OUT --workers 4 --threads 2
    python3 examples/dask_batch.py SCANS OUT --scheduler tcp://head:8786

Every file of SCANS that gray2mono reads (PNG, TIFF, JPEG, GIF, PNM, recognised
from its first bytes; every page of a multi-page TIFF; scanned PDFs) becomes
OUT/<name>.tif with its pages in order and their resolutions; other files
are left alone and counted once at the end. Image files are opened with
tmwgr2mo.open_scan(), which reads them as the tool does. The package reads
no PDF: the tasks of a PDF run gray2mono on it (--gray2mono names the
program on the workers). Without --scheduler a LocalCluster of worker
processes listens on the loopback interface only. With --scheduler the
workers of that cluster must have tmwgr2mo (and gray2mono, for PDFs)
installed and see SCANS and OUT under the same paths.

Per file: the client reads an image file's page count from its header and
decodes nothing; a PDF's is read by a task on a worker (gray2mono
--page-count), which reports it as an event through the scheduler. A
one-page file is one task that converts the page and writes the TIFF; a
file of several pages is one task per page, which converts the page and
codes it in G4, and one that writes the TIFF. A PDF's page task runs
gray2mono --pages K on it, which gives the page coded, with its
resolution, as the tool's batch converts it. Each writer writes to a
temporary name in OUT and renames it into place, so a file is either
complete or absent, also when a worker dies (its tasks run again
elsewhere). The writing task reports what it wrote (pages, a resolution
assumed) as an event through the scheduler. A file that fails
is one line on stderr with its reason and the others go on; the exit
status is 1 when any file failed.
"""

import argparse
import contextlib
import io
import json
import logging
import os
import re
import struct
import subprocess
import sys
import threading
import uuid
from pathlib import Path

import tmwgr2mo

# Temporaries in OUT: ".<output name>.<random>.part".
TEMPORARY_SUFFIX = ".part"


class FileError(Exception):
    """A file that could not be converted; the message says why in one line."""


def describe(error):
    if isinstance(error, FileError):
        return str(error)
    if isinstance(error, tmwgr2mo.UnsupportedFileError):
        return error.reason  # the caller names the file and the page
    text = " ".join(str(error).split())
    return "%s: %s" % (type(error).__name__, text) if text else type(error).__name__


def survey(path, settings):
    """The page count of an image file, from its header: no page is decoded."""
    try:
        with tmwgr2mo.open_scan(path, settings["orientation"]) as scan:
            return scan.page_count
    except Exception as error:
        page = getattr(error, "page", None)
        raise FileError(("page %d: " % page if page else "") + describe(error)) from None


def convert_page(path, index, settings):
    """Page `index` of `path` as the library converts it: (the coded page,
    whether 300 dpi was assumed for want of a resolution)."""
    try:
        with tmwgr2mo.open_scan(path, settings["orientation"]) as scan:
            page = scan.page(index)
        dpi = settings["dpi"] if settings["dpi"] is not None else page.dpi
        packed = tmwgr2mo.binarize(page.gray, dpi=dpi or tmwgr2mo.DEFAULT_DPI,
                                   density=settings["density"],
                                   region_mode=settings["region_mode"], output="packed")
        return code_page(packed), dpi is None
    except Exception as error:
        raise FileError("page %d: %s" % (index + 1, describe(error))) from None


def _report(settings, message):
    """Tells the client what a finished task found or wrote: an event
    through the scheduler, as the client fetches no result from a worker."""
    from distributed import get_worker

    get_worker().log_event(settings["topic"], message)


def _report_written(settings, target, pages, assumed):
    _report(settings, {"written": target, "pages": pages, "assumed": assumed})


def write_pages(converted, target, settings):
    """Writes the converted pages of a file of several pages."""
    write_tiff([coded for coded, _ in converted], target)
    _report_written(settings, target, len(converted), any(assumed for _, assumed in converted))


def convert_file(path, target, settings, pdf=False):
    """A one-page file (a PDF when `pdf`) converted and written by one task."""
    coded, assumed = (convert_pdf_page if pdf else convert_page)(path, 0, settings)
    write_tiff([coded], target)
    _report_written(settings, target, 1, assumed)


# gray2mono's message about a file: "gray2mono: <path>: <reason>".
TOOL_MESSAGE = re.compile(r"^gray2mono: (.*)$")


def _run_tool(path, options, settings, output=()):
    """Runs gray2mono with `options` on the PDF `path` (into `output`, a
    list of the output argument or none); its standard output (bytes) or a
    FileError with the tool's reason, less the file's name."""
    command = [settings["gray2mono"]] + options + ["--", path] + list(output)
    try:
        finished = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    except OSError as error:
        raise FileError("cannot run %s for a PDF: %s" % (settings["gray2mono"],
                                                         error.strerror or error)) from None
    if finished.returncode != 0:
        messages = finished.stderr.decode(errors="replace")
        lines = [line for line in messages.splitlines() if line.strip()]
        reason = lines[-1] if lines else "gray2mono failed with status %d" % finished.returncode
        matched = TOOL_MESSAGE.match(reason)
        reason = matched.group(1) if matched else reason
        if reason.startswith(path + ": "):
            reason = reason[len(path) + 2:]
        raise FileError(reason)
    return finished.stdout


def survey_pdf(path, target, settings):
    """A PDF's page count, as gray2mono reads it from the page tree, told
    to the client as an event (it fetches no result from the workers)."""
    told = _run_tool(path, ["--page-count"], settings).decode(errors="replace").splitlines()
    pages = json.loads(told[0])["pages"] if told else 0
    if pages < 1:
        raise FileError("gray2mono counted no page")
    _report(settings, {"surveyed": target, "pages": pages})


def convert_pdf_page(path, index, settings):
    """Page `index` of a PDF as gray2mono converts it (the page's largest
    gray or colour image at the resolution the page draws it with), coded
    by the tool itself: it writes the page to its standard output as a G4
    TIFF, whose resolution comes with the strips."""
    options = ["-q", "-j", "1", "--pages", str(index + 1), "-f", "tiff",
               "-d", str(settings["density"]), "-m", str(settings["region_mode"])]
    if settings["dpi"] is not None:
        options += ["--dpi", str(settings["dpi"])]
    return _coded_tiff_page(_run_tool(path, options, settings, output=["-"])), False


# A coded page is a 1-bit page as a TIFF stores it, a dict (a plain type,
# which travels between workers as it is): "width", "height", "dpi" (x, y)
# in dots per inch, "photometric" (0: 1 is black, 1: 0 is black), the
# CCITT G4 "strips" of "rows_per_strip" rows each, the last one shorter.


def _coded_tiff_page(data):
    """The first page of TIFF `data`, G4-coded, as a coded page: its strips
    taken as they are, nothing decoded."""
    from PIL import Image

    with Image.open(io.BytesIO(data)) as tiff:
        tags = tiff.tag_v2
        bits = tags.get(258, 1)
        if tags.get(259) != 4 or (bits[0] if isinstance(bits, tuple) else bits) != 1 or \
                tags.get(266, 1) != 1:
            raise FileError("unexpected TIFF coding of a page: compression %s" % tags.get(259))
        width, height = tiff.size
        per_inch = 2.54 if tags.get(296, 2) == 3 else 1  # ResolutionUnit centimetre, else inch
        dpi = tuple(int(round(float(tags.get(tag, 0)) * per_inch)) for tag in (282, 283))
        strips = [data[offset:offset + count] for offset, count in zip(tags[273], tags[279])]
        return {"width": width, "height": height, "dpi": dpi, "photometric": tags[262],
                "rows_per_strip": min(tags.get(278, height), height), "strips": strips}


def code_page(packed):
    """A PackedRaster coded in G4 by Pillow as a coded page."""
    written = io.BytesIO()
    packed.to_pil().save(written, format="TIFF", compression="group4", dpi=packed.dpi)
    return dict(_coded_tiff_page(written.getvalue()), dpi=tuple(int(v) for v in packed.dpi))


# TIFF field types.
SHORT, LONG, RATIONAL = 3, 4, 5


def tiff_bytes(pages):
    """A little-endian TIFF of the coded pages, in order, as gray2mono writes
    one: SubfileType page and PageNumber (index, total) when there are
    several, the resolution in dots per inch."""
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    link = 4  # where the offset of the next directory goes
    for number, page in enumerate(pages):
        offsets = []
        for strip in page["strips"]:
            out += b"\x00" * (len(out) % 2)
            offsets.append(len(out))
            out += strip
        out += b"\x00" * (len(out) % 2)
        fields = [(256, LONG, [page["width"]]), (257, LONG, [page["height"]]), (258, SHORT, [1]),
                  (259, SHORT, [4]), (262, SHORT, [page["photometric"]]), (273, LONG, offsets),
                  (277, SHORT, [1]), (278, LONG, [page["rows_per_strip"]]),
                  (279, LONG, [len(strip) for strip in page["strips"]]),
                  (282, RATIONAL, [page["dpi"][0], 1]), (283, RATIONAL, [page["dpi"][1], 1]),
                  (296, SHORT, [2])]
        if len(pages) > 1:
            fields += [(254, LONG, [2]), (297, SHORT, [number, len(pages)])]
        fields.sort()
        directory = len(out)
        struct.pack_into("<I", out, link, directory)
        beyond = directory + 2 + 12 * len(fields) + 4  # values too long for their entry
        entries, values = bytearray(), bytearray()
        for tag, kind, items in fields:
            data = struct.pack("<%d%s" % (len(items), "H" if kind == SHORT else "I"), *items)
            count = len(items) // 2 if kind == RATIONAL else len(items)
            if len(data) <= 4:
                field = data.ljust(4, b"\x00")
            else:
                field = struct.pack("<I", beyond + len(values))
                values += data
            entries += struct.pack("<HHI", tag, kind, count) + field
        out += struct.pack("<H", len(fields)) + entries
        link = len(out)
        out += b"\x00\x00\x00\x00" + values
    return bytes(out)


def write_tiff(pages, target):
    """Writes the coded pages to `target` as one TIFF (tiff_bytes()),
    atomically: a temporary file in the same folder, renamed over `target`
    once complete."""
    folder, name = os.path.split(target)
    temporary = os.path.join(folder, ".%s.%s%s" % (name, uuid.uuid4().hex, TEMPORARY_SUFFIX))
    try:
        with open(temporary, "wb") as tiff:
            tiff.write(tiff_bytes(pages))
        os.replace(temporary, target)
    except BaseException as error:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        if isinstance(error, Exception) and not isinstance(error, FileError):
            raise FileError("writing %s: %s" % (target, describe(error))) from None
        raise


def _is_pdf(head):
    """A PDF as gray2mono recognises one: "%PDF-" in its first 1024 bytes."""
    return b"%PDF-" in head[:1024]


def _kind(path):
    """'pdf', 'image', or None for a file that is no page scan."""
    try:
        with open(path, "rb") as stream:
            head = stream.read(1024)
    except OSError:
        return "image"  # let the conversion report why it cannot be read
    if tmwgr2mo.detect_format(head[:8]) is not None:
        return "image"
    return "pdf" if _is_pdf(head) else None


def plan(scans, out, skip_existing):
    """(input, output, kind) for the files of `scans` that gray2mono reads,
    the inputs refused before any work (two inputs with one output name, or
    an output that would replace an input), how many were skipped as done,
    and the files left alone as no page scan."""
    candidates = sorted(p.resolve() for p in Path(scans).iterdir()
                        if p.is_file() and not p.name.startswith("."))
    kinds = {p: _kind(p) for p in candidates}
    inputs = [p for p in candidates if kinds[p] is not None]
    known = set(inputs)
    others = [p for p in candidates if p not in known]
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
                jobs.append((path, target, kinds[path]))
    return jobs, refused, skipped, others


def remove_temporaries(out, targets):
    """Removes what writers of these targets left behind when their worker
    died in the middle of a write."""
    names = {Path(t).name for t in targets}
    for entry in Path(out).iterdir():
        if entry.name.startswith(".") and entry.name.endswith(TEMPORARY_SUFFIX):
            name = entry.name[1:-len(TEMPORARY_SUFFIX)].rsplit(".", 1)[0]
            if name in names and entry.is_file():
                with contextlib.suppress(FileNotFoundError):
                    entry.unlink()


# How often a file's tasks are started again when the worker holding their
# result dies before it is known to be done.
ATTEMPTS = 3


class Told:
    """What the tasks reported: the writers by output, (pages, assumed); the
    PDF surveys by output, their page count. Filled by the client's event
    handler, read by run()."""

    def __init__(self):
        self._told = {}
        self._changed = threading.Condition()

    def record(self, event):
        _, message = event
        with self._changed:
            if "surveyed" in message:
                self._told["surveyed", message["surveyed"]] = message["pages"]
            else:
                self._told["written", message["written"]] = (message["pages"], message["assumed"])
            self._changed.notify_all()

    def wait(self, kind, target, timeout=10):
        """The report of `target`'s task of `kind` ("written" or
        "surveyed"), waiting for it a while: the event and the task's state
        reach the client by different paths."""
        key = (kind, target)
        with self._changed:
            self._changed.wait_for(lambda: key in self._told, timeout)
            return self._told.get(key)


def run(client, jobs, settings, report):
    """Converts every job on the cluster; returns the number of failures.

    The client reads each image file's page count from its header, decodes
    nothing, and never fetches a result from the workers: it only watches
    the tasks' states, and hears what each file became from the events its
    tasks send (a PDF's page count from its survey, what was written from
    the writing task), so a worker that dies holding a result costs a
    recomputation, never a gather from a worker that is gone."""
    from dask.distributed import as_completed

    settings = dict(settings, topic="tmwgr2mo-dask-batch-%s" % uuid.uuid4().hex)
    told = Told()
    client.subscribe_topic(settings["topic"], told.record)
    pending, failures = {}, 0
    done = as_completed()

    def survey_on_worker(source, target, attempt):
        future = client.submit(survey_pdf, str(source), str(target), settings, pure=False,
                               priority=1)
        pending[future] = (source, target, "pdf", attempt, None)
        done.add(future)

    def write(source, target, kind, attempt, pages):
        pdf = kind == "pdf"
        # A PDF's pages go before the image files still waiting: they come
        # once its survey is done, and its writer waits for all of them.
        priority = 1 if pdf else 0
        if pages == 1:
            future = client.submit(convert_file, str(source), str(target), settings, pdf,
                                   pure=False, priority=priority)
        else:
            converter = convert_pdf_page if pdf else convert_page
            converted = [client.submit(converter, str(source), index, settings, pure=False,
                                       priority=priority)
                         for index in range(pages)]
            future = client.submit(write_pages, converted, str(target), settings, pure=False,
                                   priority=priority)
        pending[future] = (source, target, kind, attempt, pages)
        done.add(future)

    surveyed = []
    for source, target, kind in jobs:
        pages = None
        if kind != "pdf":
            try:
                pages = survey(str(source), settings)
            except FileError as error:
                failures += 1
                report("FAILED %s: %s" % (source, error))
                continue
        surveyed.append((source, target, kind, pages))
    # PDFs' surveys first (only the tool reads their page count), then the
    # longest files, so that none is left running alone at the end; sorted
    # stably, the others keep their order.
    surveyed.sort(key=lambda job: -(job[3] if job[3] is not None else 1 << 30))
    for source, target, kind, pages in surveyed:
        if kind == "pdf":
            survey_on_worker(source, target, 1)
        else:
            write(source, target, kind, 1, pages)
    for future in done:
        source, target, kind, attempt, pages = pending.pop(future)
        if future.status == "lost" and attempt < ATTEMPTS:
            # A write already done is done again, atomically, over the same name.
            if pages is None:
                survey_on_worker(source, target, attempt + 1)
            else:
                write(source, target, kind, attempt + 1, pages)
        elif future.status == "lost":
            failures += 1
            report("FAILED %s: its workers died %d times before it was done" % (source, attempt))
        elif future.status != "finished":
            failures += 1
            reason = describe(future.exception()) if future.status == "error" else future.status
            report("FAILED %s: %s" % (source, reason))
        elif pages is None:
            # A PDF surveyed: its pages and their writer go out now.
            counted = told.wait("surveyed", str(target))
            if counted is None:
                failures += 1
                report("FAILED %s: its page count never reached the client" % source)
            else:
                write(source, target, kind, 1, counted)
        else:
            written = told.wait("written", str(target))
            count, assumed = written if written is not None else (pages, False)
            note = ", no resolution stored: 300 dpi assumed" if assumed else ""
            report("ok %s -> %s (%d page%s%s)" % (source, target, count, "" if count == 1 else "s",
                                                  note))
        future.release()
    client.unsubscribe_topic(settings["topic"])
    return failures


def _quiet_cluster_logs():
    # Connection and heartbeat messages of a closing cluster are no news to
    # the user, and a failed task is reported as one line by run().
    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scans", help="folder of page scans")
    parser.add_argument("out", help="folder for the TIFF files (created if missing)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, help="local worker processes (default: cores)")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads of each local worker process (default 1)")
    parser.add_argument("--dpi", type=int, help="resolution for every page, 1..1000000 "
                                                "(default: the file's, else 300)")
    parser.add_argument("--density", type=int, default=0, help="-5..5, higher is blacker")
    parser.add_argument("--region-mode", type=int, default=0,
                        help="-1, 0 or 1 (default 0, as gray2mono)")
    parser.add_argument("--ignore-orientation", action="store_true",
                        help="do not apply the EXIF orientation")
    parser.add_argument("--skip-existing", action="store_true", help="leave existing outputs alone")
    parser.add_argument("--quiet", action="store_true", help="report failures only")
    parser.add_argument("--gray2mono", default="gray2mono",
                        help="the gray2mono program the workers run on PDFs (default: from PATH)")
    args = parser.parse_args(argv)
    if args.dpi is not None and not 1 <= args.dpi <= tmwgr2mo.MAX_DPI:
        parser.error("--dpi must be 1..%d" % tmwgr2mo.MAX_DPI)

    os.makedirs(args.out, exist_ok=True)
    jobs, refused, skipped, others = plan(args.scans, args.out, args.skip_existing)

    def report(line):
        if not args.quiet or line.startswith("FAILED"):
            print(line, file=sys.stderr, flush=True)

    for source, reason in refused:
        report("FAILED %s: %s" % (source, reason))
    settings = {"dpi": args.dpi, "density": args.density, "region_mode": args.region_mode,
                "orientation": not args.ignore_orientation, "gray2mono": args.gray2mono}

    _quiet_cluster_logs()
    if not args.scheduler:
        import dask

        # Local workers forked from a fresh server process that has already
        # imported the packages they need start in about half the time a
        # spawned interpreter takes; the client's own threads are never
        # forked. Set before distributed is first imported, which reads it.
        dask.config.set({"distributed.worker.multiprocessing-method": "forkserver"})
    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        # Loopback only, the HTTP servers of the scheduler and the workers
        # included (without an address they listen on every interface):
        # nothing is reachable from outside.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads, processes=True,
                               host="127.0.0.1", dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0",
                               silence_logs=logging.CRITICAL)
        client = Client(cluster)
    try:
        failures = run(client, jobs, settings, report) + len(refused)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
        remove_temporaries(args.out, [target for _, target, _ in jobs])
    total = len(jobs) + len(refused)
    if others:
        report("%d file%s left alone, not PNG, TIFF, JPEG, GIF, PNM or PDF: %s"
               % (len(others), "" if len(others) == 1 else "s",
                  ", ".join(p.name for p in others[:3]) + (", ..." if len(others) > 3 else "")))
    report("%d of %d files converted%s" % (total - failures, total,
                                           ", %d skipped as done" % skipped if skipped else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
