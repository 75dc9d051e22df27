"""The page in a real browser: headless Chromium loads build-web/index.html
from a static server on 127.0.0.1, opens pages through the file input, and
the results it downloads equal gray2mono's output for the same settings.

    python3 -m pytest tests/web/test_page.py

TMW_WEB_OUT: the folder scripts/build-web.sh built (default build-web/);
TMW_GRAY2MONO: the native tool (default build/tools/gray2mono);
TMW_CORPUS_PAGES: the unpacked corpus pages (default build/corpus/pages);
TMW_CHROMIUM, TMW_CHROMEDRIVER: the browser and its driver (default: on PATH).
"""
import functools
import http.server
import json
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = pathlib.Path(os.environ.get("TMW_WEB_OUT", ROOT / "build-web"))
TOOL = pathlib.Path(os.environ.get("TMW_GRAY2MONO", ROOT / "build" / "tools" / "gray2mono"))
PAGES = pathlib.Path(os.environ.get("TMW_CORPUS_PAGES", ROOT / "build" / "corpus" / "pages"))
TIMEOUT = 60


def find_program(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        pytest.fail(f"{name} not found: put it on PATH or name it in {setting}")
    return path


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    """Two sample pages made from the corpus: a gray PNG stating 300 dpi,
    and a colour PNG stating no resolution."""
    folder = tmp_path_factory.mktemp("pages")
    gray = Image.open(PAGES / "crop300-clean.pgm")
    gray.save(folder / "sample-gray.png", dpi=(300, 300))
    g = Image.open(PAGES / "crop200-bleed.pgm")
    tinted = Image.merge("RGB", (g, g.point(lambda v: min(255, v + 25)), g.point(lambda v: v // 2)))
    tinted.save(folder / "sample-colour.png")
    return folder


@pytest.fixture(scope="module")
def server():
    if not (OUT / "index.html").is_file():
        pytest.fail(f"{OUT}/index.html is missing: run scripts/build-web.sh")
    handler = functools.partial(QuietHandler, directory=str(OUT))
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}/"
    httpd.shutdown()
    httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def localhost_resolves():
    try:
        socket.getaddrinfo("localhost", None)
        return True
    except OSError:
        return False


@pytest.fixture(scope="module")
def browser():
    # Selenium reaches chromedriver at http://localhost:PORT, whatever the
    # page's server listens on; a sandbox may have no localhost entry.
    if not localhost_resolves():
        pytest.skip("localhost does not resolve here (no /etc/hosts entry); Selenium needs it to reach chromedriver")
    options = webdriver.ChromeOptions()
    options.binary_location = find_program("TMW_CHROMIUM", "chromium")
    profile = tempfile.mkdtemp(prefix="tmw-chromium-")
    for arg in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={profile}"]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    service = Service(executable_path=find_program("TMW_CHROMEDRIVER", "chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_script_timeout(TIMEOUT)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def native(source, target, *args):
    subprocess.run([str(TOOL), "-q", *args, str(source), str(target)], check=True)
    return target.read_bytes()


def network_requests(driver):
    """Requests the browser sent since the log was last read."""
    sent = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            sent.append(message["params"]["request"]["url"])
    return sent


class Page:
    def __init__(self, driver, downloads):
        self.driver = driver
        self.downloads = downloads
        self.count = 0

    def load(self, url):
        self.driver.get(url)
        WebDriverWait(self.driver, TIMEOUT).until(
            lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
        self.count = 0

    def _await_conversion(self):
        self.count += 1
        WebDriverWait(self.driver, TIMEOUT).until(
            lambda d: int(d.execute_script("return document.body.dataset.conversions")) >= self.count)
        status = self.driver.find_element(By.ID, "status")
        assert "error" not in (status.get_attribute("class") or ""), status.text

    def open(self, path):
        self.driver.find_element(By.ID, "file").send_keys(str(path))
        self._await_conversion()

    def region_mode(self, mode):
        Select(self.driver.find_element(By.ID, "region-mode")).select_by_value(str(mode))
        self._await_conversion()

    def density(self, level):
        self.driver.execute_script(
            "const d = document.getElementById('density');"
            "d.value = arguments[0]; d.dispatchEvent(new Event('input'));", str(level))
        self._await_conversion()

    def value(self, element_id):
        return self.driver.find_element(By.ID, element_id).get_attribute("value")

    def shown(self, element_id):
        return self.driver.find_element(By.ID, element_id).is_displayed()

    def download(self, which):
        folder = pathlib.Path(tempfile.mkdtemp(dir=self.downloads))
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": str(folder)})
        self.driver.find_element(By.ID, f"download-{which}").click()
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            done = [p for p in folder.iterdir() if not p.name.endswith(".crdownload")]
            if done:
                return done[0]
            time.sleep(0.05)
        pytest.fail(f"no {which} download appeared")


def same_pixels(png_a, png_b):
    a, b = Image.open(png_a), Image.open(png_b)
    return a.size == b.size and a.convert("1").tobytes() == b.convert("1").tobytes()


def test_page_converts_like_the_tool(browser, server, fixtures, tmp_path):
    page = Page(browser, tmp_path)
    page.load(server)
    loaded = network_requests(browser)  # what the page loaded; from here on nothing may be sent
    assert server in loaded, loaded

    gray = fixtures / "sample-gray.png"
    page.open(gray)
    page.region_mode(1)
    page.density(2)
    assert (page.value("dpi-x"), page.value("dpi-y")) == ("300", "300")
    assert not page.shown("dpi-note")
    assert "ms" in browser.find_element(By.ID, "time").text
    pbm = page.download("pbm")
    assert pbm.name == "sample-gray-bw.pbm"
    assert pbm.read_bytes() == native(gray, tmp_path / "gray-m1-d2.pbm", "-m", "1", "-d", "2")
    png = page.download("png")
    native(gray, tmp_path / "gray-m1-d2.png", "-m", "1", "-d", "2")
    assert same_pixels(png, tmp_path / "gray-m1-d2.png")
    assert Image.open(png).info["dpi"] == pytest.approx((300, 300), abs=0.01)

    # A second page: colour, no resolution in the file (300 dpi and a note).
    colour = fixtures / "sample-colour.png"
    page.open(colour)
    assert (page.value("dpi-x"), page.value("dpi-y")) == ("300", "300")
    assert page.shown("dpi-note")
    assert page.download("pbm").read_bytes() == native(
        colour, tmp_path / "colour-m1-d2.pbm", "-m", "1", "-d", "2")
    page.density(-3)
    assert page.download("pbm").read_bytes() == native(
        colour, tmp_path / "colour-m1-d-3.pbm", "-m", "1", "-d", "-3")
    page.region_mode(-1)
    assert page.download("pbm").read_bytes() == native(
        colour, tmp_path / "colour-m-1-d-3.pbm", "-m", "-1", "-d", "-3")

    sent = [url for url in network_requests(browser) if not url.startswith(("blob:", "data:"))]
    assert sent == [], f"the page sent requests after loading: {sent}"


def test_page_works_from_a_file_url(browser, fixtures, tmp_path):
    page = Page(browser, tmp_path)
    page.load((OUT / "index.html").resolve().as_uri())
    gray = fixtures / "sample-gray.png"
    page.open(gray)
    assert page.download("pbm").read_bytes() == native(gray, tmp_path / "gray-m0.pbm")


def test_pgm_through_the_module_reader(browser, server, tmp_path):
    page = Page(browser, tmp_path)
    page.load(server)
    source = PAGES / "crop300-heavy.pgm"
    page.open(source)
    assert page.shown("dpi-note")
    page.region_mode(-1)
    assert page.download("pbm").read_bytes() == native(source, tmp_path / "heavy.pbm", "-m", "-1")


def test_the_sample_page_is_one_click_away(browser, server, tmp_path):
    page = Page(browser, tmp_path)
    page.load(server)
    browser.find_element(By.ID, "sample").click()
    page._await_conversion()
    assert (page.value("dpi-x"), page.value("dpi-y")) == ("300", "300")
    pbm = page.download("pbm")
    assert pbm.name == "sample-300dpi-bw.pbm"
    assert pbm.read_bytes() == (ROOT / "examples" / "sample-300dpi-expected.pbm").read_bytes()


def test_pam_and_refusals_through_the_module_reader(browser, server, tmp_path):
    page = Page(browser, tmp_path)
    page.load(server)
    gray = Image.open(PAGES / "crop200-bleed.pgm").convert("L")
    width, height = gray.size
    alpha = bytes(90 if i % 5 == 0 else 255 for i in range(width * height))
    samples = bytes(b for pair in zip(gray.tobytes(), alpha) for b in pair)
    source = tmp_path / "alpha.pam"
    source.write_bytes(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"
                       % (width, height) + samples)
    page.open(source)
    assert page.download("pbm").read_bytes() == native(source, tmp_path / "alpha.pbm")

    short = tmp_path / "short.pgm"
    short.write_bytes(b"P5\n4 4\n255\n\0\0")
    refused = subprocess.run([str(TOOL), "-q", str(short), str(tmp_path / "short.pbm")],
                             capture_output=True, text=True)
    reason = refused.stderr.strip().splitlines()[-1].split(": ", 2)[2]
    browser.find_element(By.ID, "file").send_keys(str(short))
    WebDriverWait(browser, TIMEOUT).until(
        lambda d: "error" in (d.find_element(By.ID, "status").get_attribute("class") or ""))
    assert browser.find_element(By.ID, "status").text == "Cannot open short.pgm: " + reason
