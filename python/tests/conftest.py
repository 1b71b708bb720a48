"""What the Python tests share: the built tool, the shared photographs, reading images."""

import os
import subprocess
from pathlib import Path

import cv2
import pytest

REPO = Path(__file__).resolve().parents[2]
TOOL = Path(os.environ.get("TOVREL_TOOL") or REPO / "build" / "src" / "cli" / "tovrel")
DATA = Path(os.environ.get("TOVREL_SHARED_DATA") or REPO.parent / "shared" / "data")
NO_DATA = f"no shared photographs at {DATA}"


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


@pytest.fixture
def shared_data():
    if not (DATA / "pairs").is_dir():
        pytest.skip(NO_DATA)
    return DATA
