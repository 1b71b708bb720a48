"""tovrel-batch on local Dask clusters of two worker processes, against the tovrel command."""

import logging
import os
import shutil
import subprocess
import sys

import pytest
from dask.distributed import LocalCluster

from conftest import run_tool

PAIRS = ["camera", "coffee", "tiny_w7h5", "row_w600h1", "col_w1h400", "pixel_w1h1"]
FIRST = ["camera", "tiny_w7h5"]  # an earlier, interrupted batch finished these


def batch(*arguments):
    """Runs tovrel-batch as a user would; its exit status, standard output and error."""
    done = subprocess.run(
        [sys.executable, "-m", "tovrel.batch", *map(str, arguments)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    return done.returncode, done.stdout, done.stderr


def outputs(folder):
    """Every file in folder with its inode and modification time, which a rewrite changes."""
    return {entry.name: (entry.inode(), entry.stat().st_mtime_ns) for entry in os.scandir(folder)}


def put_pair(in_dir, name, original, smoothed):
    shutil.copyfile(original, in_dir / f"{name}.png")
    shutil.copyfile(smoothed, in_dir / f"{name}.smooth.png")


# The local cluster started here for --scheduler runs on Debian's Tornado, which warns about itself.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_batch_resumes_reports_failures_and_matches_the_tool(tmp_path, shared_data):
    pairs = shared_data / "pairs"
    in_dir, out_dir, tool_dir = tmp_path / "in", tmp_path / "out", tmp_path / "tool"
    for folder in (in_dir, tool_dir):
        folder.mkdir()

    for name in FIRST:
        put_pair(in_dir, name, pairs / name / "ori.png", pairs / name / "smooth.png")
    status, out, err = batch(in_dir, out_dir, "--workers", "2", "--levels")
    assert status == 0, err
    assert out.splitlines()[-1].startswith("tovrel-batch: 2 done, 0 skipped, 0 failed in ")
    first = outputs(out_dir)
    assert sorted(first) == sorted(f"{n}{s}.png" for n in FIRST for s in ("", ".levels"))

    # The rest of the folder, a pair that cannot work and a smoothed file without its original.
    for name in set(PAIRS) - set(FIRST):
        put_pair(in_dir, name, pairs / name / "ori.png", pairs / name / "smooth.png")
    put_pair(in_dir, "mismatch", pairs / "coffee" / "ori.png", pairs / "camera" / "smooth.png")
    shutil.copyfile(pairs / "coffee" / "smooth.png", in_dir / "lonely.smooth.png")

    with LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.ERROR,
    ) as cluster:
        address = cluster.scheduler_address
        status, out, err = batch(in_dir, out_dir, "--scheduler", address, "--levels")
    assert status == 1
    assert out.splitlines()[-1].startswith("tovrel-batch: 4 done, 2 skipped, 2 failed in ")
    assert "mismatch failed: original is 600x400 pixels but smoothed is 512x512" in err
    assert "tovrel-batch: lonely failed: no original beside" in err
    now = outputs(out_dir)
    assert {name: now[name] for name in first} == first  # nothing done twice
    assert sorted(now) == sorted(f"{n}{s}.png" for n in PAIRS for s in ("", ".levels"))

    for name in PAIRS:
        status, tool_err = run_tool(
            in_dir / f"{name}.png", in_dir / f"{name}.smooth.png",
            tool_dir / f"{name}.png", tool_dir / f"{name}.levels.png",
        )
        assert status == 0, tool_err
        for suffix in ("", ".levels"):
            produced = (out_dir / f"{name}{suffix}.png").read_bytes()
            assert produced == (tool_dir / f"{name}{suffix}.png").read_bytes(), name + suffix

    status, out, err = batch(in_dir, out_dir, "--workers", "2", "--levels")
    assert status == 1
    assert out.splitlines()[-1].startswith("tovrel-batch: 0 done, 6 skipped, 2 failed in ")
    assert outputs(out_dir) == now


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--sigma", "nan"], "sigma nan is not a number"),
        (["--workers", "0"], "--workers must be 1 or more"),
        (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"], "not allowed with argument"),
    ],
)
def test_usage_errors_start_nothing(tmp_path, arguments, message):
    status, _, err = batch(tmp_path, tmp_path / "out", *arguments)
    assert status == 2
    assert message in err
    assert not (tmp_path / "out").exists()


def test_the_output_folder_must_not_be_the_input_folder(tmp_path):
    status, _, err = batch(tmp_path, tmp_path)
    assert status == 2 and "OUT_DIR must differ from IN_DIR" in err
