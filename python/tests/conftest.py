"""What the Python tests share: the built tool, the photographs, reading images.

Tests of the shared photographs themselves (../shared/data) take the shared_data fixture or the
shared_data mark and skip without that folder; CTest runs them as a suite of their own, which
shows as skipped then. Tests that need only some pairs take the pairs fixture: the shared pairs
when present, otherwise pairs of the same names cut from samples/coffee.
"""

import os
import subprocess
from pathlib import Path

import cv2
import pytest

REPO = Path(__file__).resolve().parents[2]
TOOL = Path(os.environ.get("TOVREL_TOOL") or REPO / "build" / "src" / "cli" / "tovrel")
DATA = Path(os.environ.get("TOVREL_SHARED_DATA") or REPO.parent / "shared" / "data")
NO_DATA = f"no shared photographs at {DATA}"
COFFEE = REPO / "samples" / "coffee"

# Stand-ins for the shared pairs the batch tests use, as (rows, columns) of samples/coffee
# (600x400) and whether grey; "camera" differs from "coffee" in size and channels, as the
# shared photographs do.
SAMPLE_PAIRS = {
    "coffee": (slice(None), slice(None), False),
    "camera": (slice(100, 260), slice(200, 420), True),
    "tiny_w7h5": (slice(200, 205), slice(300, 307), False),
    "row_w600h1": (slice(200, 201), slice(None), False),
    "col_w1h400": (slice(None), slice(300, 301), False),
    "pixel_w1h1": (slice(200, 201), slice(300, 301), False),
}

def read(path):
    """An image file as cv2.imread gives it, with its stored depth and channels."""
    image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    assert image is not None, f"cannot read {path}"
    return image


def run_tool(*arguments):
    """Runs the tovrel command; its exit status and standard error."""
    assert TOOL.is_file(), f"the tovrel command is not built at {TOOL}"
    done = subprocess.run(
        [str(TOOL), *map(str, arguments)], capture_output=True, text=True, errors="replace"
    )
    return done.returncode, done.stderr


def has_shared_data():
    return (DATA / "pairs").is_dir()


@pytest.fixture
def shared_data():
    if not has_shared_data():
        pytest.skip(NO_DATA)
    return DATA


@pytest.fixture(scope="package")
def pairs(tmp_path_factory):
    """A folder of NAME/ori.png and NAME/smooth.png for the names of SAMPLE_PAIRS."""
    if has_shared_data():
        return DATA / "pairs"
    folder = tmp_path_factory.mktemp("sample_pairs")
    for name, (rows, cols, grey) in SAMPLE_PAIRS.items():
        (folder / name).mkdir()
        for role in ("ori", "smooth"):
            image = read(COFFEE / f"{role}.png")[rows, cols]
            if grey:
                image = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
            assert cv2.imwrite(str(folder / name / f"{role}.png"), image)
    return folder


def pytest_configure(config):
    config.addinivalue_line("markers", f"shared_data: needs the shared photographs ({DATA})")


def pytest_collection_modifyitems(items):
    for item in items:
        if "shared_data" in getattr(item, "fixturenames", ()):
            item.add_marker(pytest.mark.shared_data)
