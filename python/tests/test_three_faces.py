"""One file, one result: gray2mono, the package (open_scan + binarize) and
the Dask example on a real cluster give the same bits and resolutions for
every input form of the tool's reader tests; and the example survives a
worker killed in the middle of a run, scanned PDFs among its inputs.

The cluster is what a cluster user starts: `dask scheduler` and two
`dask worker ... --nworkers 1` processes on 127.0.0.1."""

import json
import os
import signal
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest
from PIL import Image

import tmwgr2mo
from support import (FORMS_VARIABLE, REPOSITORY, TOOL_VARIABLE, built_program,
                     example_environment, listening_addresses, read_tiff_pages)

pytest.importorskip("distributed")

EXAMPLE = REPOSITORY / "examples" / "dask_batch.py"
TOOL = built_program(TOOL_VARIABLE)
FORMS = built_program(FORMS_VARIABLE)
needs_build = pytest.mark.skipif(TOOL is None or FORMS is None,
                                 reason="%s and %s name the build's programs"
                                 % (TOOL_VARIABLE, FORMS_VARIABLE))



@pytest.fixture(scope="module")
def forms(tmp_path_factory, crop_page):
    """Every reader form of a 240 x 180 piece of a corpus page."""
    folder = tmp_path_factory.mktemp("forms")
    source = folder.parent / "face.pgm"
    Image.fromarray(np.ascontiguousarray(crop_page[:180, :240])).save(source)
    subprocess.run([FORMS, str(source), str(folder)], check=True)
    return folder


class Cluster:
    def __init__(self, folder):
        self.environment = example_environment()
        self.folder = folder
        scheduler_file = folder / "scheduler.json"
        # The HTTP servers too: without an address they listen everywhere.
        self.scheduler = self._start("scheduler", "--host", "127.0.0.1", "--port", "0",
                                     "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                                     "--scheduler-file", str(scheduler_file))
        for _ in range(300):
            if scheduler_file.exists() and scheduler_file.stat().st_size:
                break
            time.sleep(0.1)
        self.address = json.loads(scheduler_file.read_text())["address"]
        assert self.address.startswith("tcp://127.0.0.1:")
        self.workers = [self._start("worker", self.address, "--nworkers", "1", "--nthreads", "1",
                                    "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                                    "--host", "127.0.0.1",
                                    "--local-directory", str(folder / ("worker%d" % n)))
                        for n in range(2)]
        self.wait_for_workers(2)

    def _start(self, *arguments):
        log = open(self.folder / ("%s-%d.log" % (arguments[0], time.monotonic_ns())), "w")
        # Own process group: a kill reaches the worker and its nanny.
        return subprocess.Popen([sys.executable, "-m", "dask", *arguments], stdout=log,
                                stderr=subprocess.STDOUT, env=self.environment,
                                start_new_session=True)

    def wait_for_workers(self, count):
        from dask.distributed import Client

        with Client(self.address, timeout=30) as client:
            client.wait_for_workers(count, timeout=60)

    def kill_worker(self, index):
        os.killpg(self.workers[index].pid, signal.SIGKILL)
        self.workers[index].wait()

    def close(self):
        for process in self.workers + [self.scheduler]:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        for process in self.workers + [self.scheduler]:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@pytest.fixture
def cluster(tmp_path):
    running = Cluster(tmp_path)
    yield running
    running.close()


def run_example(scans, out, *options):
    try:
        return subprocess.run([sys.executable, str(EXAMPLE), str(scans), str(out), *options],
                              env=example_environment(), capture_output=True, text=True,
                              timeout=120)
    except subprocess.TimeoutExpired as expired:
        pytest.fail("the example did not finish in 120 s; it said:\n%s" % expired.stderr)


def tool_outputs(scans, out):
    finished = subprocess.run([TOOL, "-q", "-o", str(out)] + sorted(str(p) for p in scans.iterdir()),
                              capture_output=True, text=True)
    return finished


def package_pages(path):
    """(the pages as the package converts them, the warning categories)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with tmwgr2mo.open_scan(str(path)) as scan:
            pages = [(tmwgr2mo.binarize(page.gray, dpi=page.dpi), page.dpi or (300, 300))
                     for page in scan]
            # The header-only reading the Dask example's client relies on.
            assert [scan.page_dpi(i) for i in range(scan.page_count)] == \
                [page.dpi for page in scan], path
    return pages, {warning.category for warning in caught}


@needs_build
def test_the_cluster_listens_on_the_loopback_only(cluster):
    addresses = listening_addresses([cluster.scheduler.pid] + [w.pid for w in cluster.workers])
    assert len(addresses) >= 4  # scheduler, its HTTP server, nanny and worker of each
    assert {host for host, _ in addresses} == {"127.0.0.1"}, addresses


@needs_build
def test_tool_package_and_dask_give_the_same_bits(forms, cluster, tmp_path):
    tool_out, dask_out = tmp_path / "tool", tmp_path / "dask"
    finished = tool_outputs(forms, tool_out)
    assert finished.returncode == 0, finished.stderr
    finished = run_example(forms, dask_out, "--scheduler", cluster.address)
    messages = finished.stderr
    assert "Traceback" not in messages and "Error" not in messages.replace("FAILED", ""), messages
    assert [line for line in messages.splitlines() if line.startswith("FAILED")] == []

    names = sorted(p.name for p in forms.iterdir())
    assert len(names) > 40
    for name in names:
        stem = os.path.splitext(name)[0]
        tool = read_tiff_pages(tool_out / (stem + ".tif"))
        package, warned = package_pages(forms / name)
        assert tmwgr2mo.PrecisionWarning not in warned, name
        dask = read_tiff_pages(dask_out / (stem + ".tif"))
        assert len(tool) == len(package) == len(dask), name
        for number, (by_tool, (black, dpi), by_dask) in enumerate(zip(tool, package, dask)):
            assert np.array_equal(by_tool.black, black), (name, number)
            assert np.array_equal(by_dask.black, black), (name, number)
            assert by_tool.dpi == by_dask.dpi == tuple(float(v) for v in dpi), (name, number)
            assert by_dask.subfile_type == by_tool.subfile_type, name
            assert by_dask.page_number == by_tool.page_number, name
    assert read_tiff_pages(dask_out / "tiffThreePages.tif")[2].page_number == (2, 3)
    assert "tiffTiledGray.tif (1 page)" in messages and "tiffThreePages.tif (3 pages," in messages


@needs_build
def test_a_worker_killed_mid_run_leaves_whole_files_or_one_line_failures(cluster, tmp_path,
                                                                         load_page):
    scans, out, tool_out = tmp_path / "scans", tmp_path / "out", tmp_path / "tool"
    scans.mkdir()
    pages = [load_page(name) for name in ("crop300-stains.pgm", "crop300-heavy.pgm",
                                          "crop200-bleed.pgm")]
    img2pdf = pytest.importorskip("img2pdf")
    for n in range(24):
        frames = [Image.fromarray(np.roll(page, 7 * n, axis=1)) for page in pages]
        if n % 6 == 1:
            # Every sixth book a scanned PDF: the tool converts it on a worker.
            parts = []
            for number, frame in enumerate(frames):
                parts.append(str(tmp_path / ("part%02d-%d.png" % (n, number))))
                frame.save(parts[-1], dpi=(300, 300))
            (scans / ("book%02d.pdf" % n)).write_bytes(img2pdf.convert(parts))
            continue
        frames[0].save(scans / ("book%02d.tif" % n), save_all=True, append_images=frames[1:],
                       dpi=(300, 300), compression="tiff_lzw")
    process = subprocess.Popen([sys.executable, str(EXAMPLE), str(scans), str(out),
                                "--scheduler", cluster.address, "--gray2mono", TOOL],
                               env=example_environment(), stderr=subprocess.PIPE, text=True)
    lines, running_at_kill = [], False
    for line in process.stderr:
        lines.append(line.rstrip("\n"))
        if line.startswith("ok "):
            # The first file done: the other 23 are queued or in progress.
            running_at_kill = process.poll() is None
            cluster.kill_worker(0)
            break
    lines += process.stderr.read().splitlines()
    process.wait(timeout=300)
    assert running_at_kill, lines

    assert tool_outputs(scans, tool_out).returncode == 0
    written = {p.name for p in out.iterdir()}
    failed = [line for line in lines if line.startswith("FAILED")]
    assert all(name.startswith("book") and name.endswith(".tif") for name in written), written
    assert len(written) + len(failed) == 24, lines
    for name in written:
        by_tool, by_dask = read_tiff_pages(tool_out / name), read_tiff_pages(out / name)
        assert len(by_dask) == 3, name
        assert all(np.array_equal(a.black, b.black) for a, b in zip(by_tool, by_dask)), name
    assert all("Traceback" not in line for line in lines), lines
    assert process.returncode == (1 if failed else 0), lines
