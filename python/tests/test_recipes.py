"""The command-line recipes for many pairs: scripts/batch.sh and the GNU parallel line."""

import os
import re
import shutil
import signal
import subprocess
import textwrap
import time

import pytest

from conftest import REPO, TOOL

BATCH_SH = REPO / "scripts" / "batch.sh"


def put_pair(in_dir, name, pair, extensions=(".png", ".png")):
    shutil.copyfile(pair / "ori.png", in_dir / f"{name}{extensions[0]}")
    shutil.copyfile(pair / "smooth.png", in_dir / f"{name}.smooth{extensions[1]}")


def stamps(folder):
    """Every file in folder with its inode and modification time, which a rewrite changes."""
    return {entry.name: (entry.inode(), entry.stat().st_mtime_ns) for entry in os.scandir(folder)}


def batch_sh(*arguments, **options):
    return subprocess.Popen(
        ["bash", str(BATCH_SH), *map(str, arguments)],
        env={**os.environ, "TOVREL": str(TOOL)},
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        **options,
    )


def test_batch_sh_matches_across_extensions_and_names_what_it_cannot_run(tmp_path, pairs):
    tiny = pairs / "tiny_w7h5"
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    put_pair(in_dir, "photo", tiny)
    put_pair(in_dir, "photo", tiny, extensions=(".tif", ".tif"))  # both would be out/photo.png
    put_pair(in_dir, "coffee", tiny, extensions=(".jpg", ".png"))
    shutil.copyfile(tiny / "ori.png", in_dir / "lone original.png")
    shutil.copyfile(tiny / "smooth.png", in_dir / "lonely.smooth.png")
    (in_dir / "notes.txt").write_text("not an image")
    _, err = batch_sh(in_dir, out_dir, 2).communicate(timeout=120)
    lines = sorted(err.splitlines())
    assert lines == sorted([
        f"batch: '{in_dir}/photo.smooth.png' and 1 other pair(s) named 'photo' would all write "
        f"'{out_dir}/photo.png'; rename all but one",
        f"batch: '{in_dir}/photo.smooth.tif' and 1 other pair(s) named 'photo' would all write "
        f"'{out_dir}/photo.png'; rename all but one",
        f"batch: no original beside '{in_dir}/lonely.smooth.png' (looked for lonely.*)",
        f"batch: unpaired original '{in_dir}/lone original.png': no smoothed version beside it",
        "batch: some pairs failed or were refused (see the messages above)",
    ]), err  # fmt: skip
    assert os.listdir(out_dir) == ["coffee.png"]


def tool_runs(marker):
    """The ids of running processes of the tool whose arguments hold marker."""
    listing = subprocess.run(["ps", "-eo", "pid=,args="], capture_output=True, text=True).stdout
    return [
        int(line.split()[0])
        for line in listing.splitlines()
        if str(TOOL) in line and marker in line and "bash" not in line
    ]


def test_stopping_batch_sh_stops_its_runs(tmp_path, pairs):
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    for index in range(6):
        put_pair(in_dir, f"coffee{index}", pairs / "coffee")
    script = batch_sh(in_dir, out_dir, 2)
    deadline = time.monotonic() + 60
    while not tool_runs(str(in_dir)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert tool_runs(str(in_dir)), "no run started"
    script.send_signal(signal.SIGTERM)  # the script alone, as `kill -TERM PID` does
    # Its runs share its standard error, so its end of file comes once every run has ended too.
    script.communicate(timeout=60)
    assert tool_runs(str(in_dir)) == []
    assert len([name for name in os.listdir(out_dir) if name.endswith(".png")]) < 6
    assert script.returncode == 143


def documented_parallel_recipe():
    """The GNU parallel command of docs/batches.md: its indented lines from `parallel` on."""
    text = (REPO / "docs" / "batches.md").read_text()
    match = re.search(r"^    parallel .*?\n(?=\n)", text, re.M | re.S)
    assert match, "docs/batches.md has no GNU parallel recipe"
    return textwrap.dedent(match.group(0))


def test_the_parallel_recipe_runs_exactly_the_pairs_without_results(tmp_path, pairs):
    if shutil.which("parallel") is None:
        pytest.skip("GNU parallel is not installed (bash scripts/setup.sh --python installs it)")
    photos, home, tools = tmp_path / "photos", tmp_path / "home", tmp_path / "bin"
    for folder in (photos / "out", home / ".parallel", tools):
        folder.mkdir(parents=True)
    (home / ".parallel" / "will-cite").touch()
    (tools / "tovrel").symlink_to(TOOL)
    (photos / "machines.txt").write_text(":\n")  # this machine
    for name in ("camera", "tiny_w7h5"):
        put_pair(photos, name, pairs / name)
    environment = {**os.environ, "HOME": str(home), "PATH": f"{tools}:{os.environ['PATH']}"}

    def recipe():
        return subprocess.run(["bash", "-c", documented_parallel_recipe()], cwd=photos,
                              env=environment, capture_output=True, text=True, timeout=300)  # fmt: skip

    done = recipe()
    assert done.returncode == 0, done.stderr
    first = stamps(photos / "out")
    assert sorted(first) == ["camera.png", "tiny_w7h5.png"]
    # A pair added before the others in name order, as a folder grows: only it runs.
    put_pair(photos, "a_new one", pairs / "pixel_w1h1")
    done = recipe()
    assert done.returncode == 0, done.stderr
    now = stamps(photos / "out")
    assert sorted(now) == ["a_new one.png", "camera.png", "tiny_w7h5.png"]
    assert {name: now[name] for name in first} == first
