import pytest

import support


@pytest.fixture(scope="session")
def corpus_pages(tmp_path_factory):
    return support.pages_dir(tmp_path_factory.mktemp("corpus"))


@pytest.fixture(scope="session")
def load_page(corpus_pages):
    """Reads a corpus page by name, once per session."""
    cache = {}

    def load(name):
        if name not in cache:
            cache[name] = support.read_pgm(corpus_pages / name)
        return cache[name]

    return load


@pytest.fixture(scope="session")
def crop_page(load_page):
    return load_page("crop300-stains.pgm")
