"""tovrel-batch on local Dask clusters of worker processes, against the tovrel command."""

import json
import logging
import os
import shutil
import signal
import subprocess
import sys
import threading

import cv2
import numpy as np
import pytest
from dask.distributed import LocalCluster

import tovrel
from conftest import COFFEE, DATA, run_tool
from tovrel import batch as tovrel_batch

PAIRS = ["camera", "coffee", "tiny_w7h5", "row_w600h1", "col_w1h400", "pixel_w1h1"]
FIRST = ["camera", "tiny_w7h5"]  # an earlier, interrupted batch finished these


def batch(*arguments, timeout=300):
    """Runs tovrel-batch as a user would; its exit status, standard output and error."""
    done = subprocess.run(
        [sys.executable, "-m", "tovrel.batch", *map(str, arguments)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    return done.returncode, done.stdout, done.stderr


def outputs(folder):
    """Every file in folder with its inode and modification time, which a rewrite changes."""
    return {entry.name: (entry.inode(), entry.stat().st_mtime_ns) for entry in os.scandir(folder)}


def put_pair(in_dir, name, original, smoothed, extensions=(".png", ".png")):
    shutil.copyfile(original, in_dir / f"{name}{extensions[0]}")
    shutil.copyfile(smoothed, in_dir / f"{name}.smooth{extensions[1]}")


def summary(out):
    return out.splitlines()[-1].rpartition(" in ")[0]


def own_lines(err):
    """The lines tovrel-batch adds to the tool's own."""
    return [line for line in err.splitlines() if line.startswith("tovrel-batch: ")]


# The local cluster started here for --scheduler runs on Debian's Tornado, which warns about itself.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_batch_resumes_reports_failures_and_matches_the_tool(tmp_path, pairs):
    in_dir, out_dir, tool_dir = tmp_path / "in", tmp_path / "out", tmp_path / "tool"
    for folder in (in_dir, tool_dir):
        folder.mkdir()

    for name in FIRST:
        put_pair(in_dir, name, pairs / name / "ori.png", pairs / name / "smooth.png")
    status, out, err = batch(in_dir, out_dir, "--workers", "2", "--levels")
    assert status == 0, err
    assert summary(out) == "tovrel-batch: 2 done, 0 skipped, 0 failed, 0 unpaired"
    first = outputs(out_dir)
    assert sorted(first) == sorted(
        f"{n}{s}" for n in FIRST for s in (".png", ".levels.png", ".tovrel")
    )

    # The rest of the folder, a pair that cannot work and a smoothed file without its original.
    for name in set(PAIRS) - set(FIRST):
        put_pair(in_dir, name, pairs / name / "ori.png", pairs / name / "smooth.png")
    put_pair(in_dir, "mismatch", pairs / "coffee" / "ori.png", pairs / "camera" / "smooth.png")
    shutil.copyfile(pairs / "coffee" / "smooth.png", in_dir / "lonely.smooth.png")

    with LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        dashboard_address=":0",
        silence_logs=logging.ERROR,
    ) as cluster:
        address = cluster.scheduler_address
        status, out, err = batch(in_dir, out_dir, "--scheduler", address, "--levels")
    assert status == 1
    assert summary(out) == "tovrel-batch: 4 done, 2 skipped, 2 failed, 0 unpaired"
    mismatch = f"tovrel: OriImg '{in_dir}/mismatch.png' is 600x400 pixels but SmoothImg "
    assert err.count(mismatch) == 1, err
    assert "tovrel-batch: mismatch failed" in own_lines(err)
    assert f"tovrel-batch: lonely failed: no original beside '{in_dir}/lonely.smooth.png'" in err
    now = outputs(out_dir)
    assert {name: now[name] for name in first} == first  # nothing done twice
    assert sorted(now) == sorted(
        f"{n}{s}" for n in PAIRS for s in (".png", ".levels.png", ".tovrel")
    )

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
    assert summary(out) == "tovrel-batch: 0 done, 6 skipped, 2 failed, 0 unpaired"
    assert outputs(out_dir) == now


def test_a_result_is_redone_when_what_made_it_changes(tmp_path, pairs):
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    for name in ("tiny_w7h5", "pixel_w1h1", "col_w1h400"):
        put_pair(in_dir, name, pairs / name / "ori.png", pairs / name / "smooth.png")
    assert batch(in_dir, out_dir, "--workers", "1")[0] == 0
    record = json.loads((out_dir / "tiny_w7h5.tovrel").read_text())
    assert record["settings"] == {"sigma": 3.0, "wtreg": 4, "levels": False}
    assert record["inputs"]["original"]["file"] == "tiny_w7h5.png"
    assert set(record["outputs"]) == {"tiny_w7h5.png"}

    # Other settings redo every pair, and give what the tool gives with them.
    status, out, err = batch(in_dir, out_dir, "--workers", "1", "--sigma", "2", "--wtreg", "10")
    assert status == 0, err
    assert summary(out) == "tovrel-batch: 3 done, 0 skipped, 0 failed, 0 unpaired"
    status, tool_err = run_tool(in_dir / "col_w1h400.png", in_dir / "col_w1h400.smooth.png",
                                tmp_path / "tool.png", tmp_path / "levels.png", 2, 10)  # fmt: skip
    assert status == 0, tool_err
    assert (out_dir / "col_w1h400.png").read_bytes() == (tmp_path / "tool.png").read_bytes()

    # A changed input, a result changed since, a lost record: only those pairs run again.
    shutil.copyfile(pairs / "camera" / "smooth.png", in_dir / "tiny_w7h5.smooth.png")
    shutil.copyfile(pairs / "camera" / "ori.png", in_dir / "tiny_w7h5.png")
    (out_dir / "pixel_w1h1.png").write_bytes(b"edited")
    before = outputs(out_dir)
    status, out, err = batch(in_dir, out_dir, "--workers", "1", "--sigma", "2", "--wtreg", "10")
    assert status == 0, err
    assert summary(out) == "tovrel-batch: 2 done, 1 skipped, 0 failed, 0 unpaired"
    assert "skipped col_w1h400: done before with the same settings and inputs" in out
    assert outputs(out_dir)["col_w1h400.png"] == before["col_w1h400.png"]

    # --force runs them all.
    status, out, _ = batch(in_dir, out_dir, "--workers", "1", "--sigma", "2", "--wtreg", "10",
                           "--force")  # fmt: skip
    assert summary(out) == "tovrel-batch: 3 done, 0 skipped, 0 failed, 0 unpaired"


def test_threads_give_the_tools_results_and_redo_nothing(tmp_path):
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    put_pair(in_dir, "coffee", COFFEE / "ori.png", COFFEE / "smooth.png")
    status, out, err = batch(in_dir, out_dir, "--workers", "1", "--threads", "2", "--levels")
    assert status == 0, err
    assert json.loads((out_dir / "coffee.tovrel").read_text())["threads"] == 2
    status, tool_err = run_tool(in_dir / "coffee.png", in_dir / "coffee.smooth.png",
                                tmp_path / "tool.png", tmp_path / "tool.levels.png")  # fmt: skip
    assert status == 0, tool_err
    for suffix in ("", ".levels"):
        produced = (out_dir / f"coffee{suffix}.png").read_bytes()
        assert produced == (tmp_path / f"tool{suffix}.png").read_bytes(), suffix

    before = outputs(out_dir)
    status, out, err = batch(in_dir, out_dir, "--workers", "1", "--threads", "3", "--levels")
    assert status == 0, err
    assert summary(out) == "tovrel-batch: 0 done, 1 skipped, 0 failed, 0 unpaired"
    assert outputs(out_dir) == before


@pytest.mark.parametrize("threads, workers", [("1", os.cpu_count()), ("4", os.cpu_count() // 4),
                                              ("0", 1), (str(os.cpu_count() + 1), 1)])  # fmt: skip
def test_the_local_cluster_has_a_thread_per_processor(tmp_path, threads, workers):
    arguments = tovrel_batch.parse_arguments([str(tmp_path), str(tmp_path / "out"), "--threads",
                                              threads])  # fmt: skip
    assert arguments.workers == max(1, workers)


def test_a_rerun_without_levels_removes_the_label_map_of_before(tmp_path, pairs):
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    put_pair(in_dir, "tiny", pairs / "tiny_w7h5" / "ori.png", pairs / "tiny_w7h5" / "smooth.png")
    assert batch(in_dir, out_dir, "--workers", "1", "--levels")[0] == 0
    old_map = (out_dir / "tiny.levels.png").read_bytes()
    status, out, err = batch(in_dir, out_dir, "--workers", "1", "--sigma", "2")
    assert status == 0, err
    assert sorted(os.listdir(out_dir)) == ["tiny.png", "tiny.tovrel"]

    # A map that a run stopped between the two steps left is removed by the rerun that skips.
    (out_dir / "tiny.levels.png").write_bytes(old_map)
    status, out, err = batch(in_dir, out_dir, "--workers", "1", "--sigma", "2")
    assert summary(out) == "tovrel-batch: 0 done, 1 skipped, 0 failed, 0 unpaired"
    assert sorted(os.listdir(out_dir)) == ["tiny.png", "tiny.tovrel"]

    # A rerun that fails leaves the results and the map of before, which go together.
    assert batch(in_dir, out_dir, "--workers", "1", "--levels")[0] == 0
    before = outputs(out_dir)
    (in_dir / "tiny.smooth.png").write_bytes(b"")
    assert batch(in_dir, out_dir, "--workers", "1")[0] == 1
    assert outputs(out_dir) == before


def test_pairs_are_matched_across_extensions_and_what_cannot_run_is_named(tmp_path, pairs):
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    tiny = [pairs / "tiny_w7h5" / "ori.png", pairs / "tiny_w7h5" / "smooth.png"]
    put_pair(in_dir, "photo", *tiny)  # photo.png and photo.smooth.png
    put_pair(in_dir, "photo", *tiny, extensions=(".tif", ".tif"))  # both write out/photo.png
    put_pair(in_dir, "coffee", *tiny, extensions=(".jpg", ".png"))  # one original, another format
    put_pair(in_dir, "dup", *tiny, extensions=(".jpg", ".png"))
    shutil.copyfile(tiny[0], in_dir / "dup.tif")  # which one is the original?
    shutil.copyfile(tiny[0], in_dir / "unpaired.jpg")
    (in_dir / "notes.txt").write_text("not an image")
    status, out, err = batch(in_dir, out_dir, "--workers", "1")
    assert status == 1
    assert summary(out) == "tovrel-batch: 1 done, 0 skipped, 2 failed, 1 unpaired"
    assert own_lines(err) == [
        f"tovrel-batch: dup failed: several originals for '{in_dir}/dup.smooth.png': "
        f"'{in_dir}/dup.jpg', '{in_dir}/dup.tif'; keep one",
        f"tovrel-batch: photo failed: '{in_dir}/photo.smooth.png' and '{in_dir}/photo.smooth.tif' "
        "would write the same results; rename all but one",
        f"tovrel-batch: unpaired original '{in_dir}/unpaired.jpg': no smoothed version beside it",
    ]
    assert sorted(os.listdir(out_dir)) == ["coffee.png", "coffee.tovrel"]
    assert json.loads((out_dir / "coffee.tovrel").read_text())["inputs"]["original"]["file"] == (
        "coffee.jpg"
    )


def test_the_tools_warnings_and_messages_come_through_as_it_gives_them(tmp_path, shared_data):
    bad = shared_data / "bad"
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    put_pair(in_dir, "exif", bad / "pair_exif_rotated" / "ori.jpg",
             bad / "pair_exif_rotated" / "smooth.png", extensions=(".jpg", ".png"))  # fmt: skip
    put_pair(in_dir, "cut", bad / "truncated_half.jpg", bad / "truncated_half.jpg",
             extensions=(".jpg", ".jpg"))  # fmt: skip
    put_pair(in_dir, "huge", bad / "huge_dims.png", bad / "huge_dims.png")
    # A common export: colour with an alpha channel that is opaque everywhere.
    for role, file_name in (("ori", "opaque.png"), ("smooth", "opaque.smooth.png")):
        colour = cv2.imread(str(shared_data / "pairs" / "tiny_w7h5" / f"{role}.png"))
        opaque = np.dstack([colour, np.full(colour.shape[:2], 255, np.uint8)])
        cv2.imwrite(str(in_dir / file_name), opaque)
    status, out, err = batch(in_dir, out_dir, "--workers", "1")
    assert status == 1
    assert summary(out) == "tovrel-batch: 3 done, 0 skipped, 1 failed, 0 unpaired"

    tool_lines = []
    for name in ("cut", "exif", "huge", "opaque"):
        original, smoothed = sorted(in_dir.glob(f"{name}.*"), key=lambda p: ".smooth." in p.name)
        _, tool_err = run_tool(original, smoothed, tmp_path / "tool.png")
        tool_lines += tool_err.splitlines()
    assert sorted(line for line in err.splitlines() if not line.startswith("tovrel-batch: ")) == (
        sorted(tool_lines)
    )
    assert own_lines(err) == ["tovrel-batch: huge failed"]
    assert "Traceback" not in err and "OpenCV(" not in err
    assert err.count("' has EXIF orientation 6, which is not applied") == 1
    assert err.count("has an alpha channel that is fully opaque, which is dropped") == 2


def test_outputs_are_checked_as_the_tool_checks_them(tmp_path, pairs):
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    put_pair(in_dir, "tiny", pairs / "tiny_w7h5" / "ori.png", pairs / "tiny_w7h5" / "smooth.png")
    out_dir.mkdir(mode=0o555)  # no write bit, which the tool refuses also for the superuser
    try:
        status, out, err = batch(in_dir, out_dir, "--workers", "1")
    finally:
        out_dir.chmod(0o755)
    assert status == 1
    assert f"tovrel: OutImg '{out_dir}/tiny.png': cannot write the image: folder '{out_dir}'" in err
    assert os.listdir(out_dir) == []

    # A record that cannot be replaced stops the pair before any work; the results stay.
    assert batch(in_dir, out_dir, "--workers", "1")[0] == 0
    results = (out_dir / "tiny.png").read_bytes()
    (out_dir / "tiny.tovrel").unlink()
    (out_dir / "tiny.tovrel").mkdir()
    status, out, err = batch(in_dir, out_dir, "--workers", "1", "--sigma", "2")
    assert status == 1
    assert f"tovrel: record '{out_dir}/tiny.tovrel': cannot write the image: Is a directory" in err
    assert (out_dir / "tiny.png").read_bytes() == results
    assert sorted(os.listdir(out_dir)) == ["tiny.png", "tiny.tovrel"]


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


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--sigma", "0.1"], "sigma 0.1 gives 1 blur level(s); the labelling needs at least 2, "
         "which takes sigma 1/6 or more"),
        (["--wtreg", "-1"], "wtreg -1 is negative; the smoothness weight must be 0 or more"),
        (["--wtreg", str(10**12)], "wtreg 1000000000000 is too large: sigma 3 gives 10 blur "
         "level(s), so the smoothness terms reach 81000000000000, above 10000000; wtreg may be at "
         "most 123456"),
        (["--sigma", "1", "--wtreg", "1111112"], "wtreg 1111112 is too large: sigma 1 gives 4 "
         "blur level(s), so the smoothness terms reach 10000008, above 10000000; wtreg may be at "
         "most 1111111"),
        (["--threads", "-1"], "--threads -1 is not a thread count: give 1 for one thread, N for N "
         "threads (at most 1024) or 0 for every core"),
        (["--threads", "1025"], "--threads 1025 is not a thread count: give 1 for one thread, N for "
         "N threads (at most 1024) or 0 for every core"),
        (["--threads", "2.0"], "--threads '2.0' is not a whole number"),
    ],
)  # fmt: skip
def test_settings_every_pair_would_refuse_are_one_usage_error(tmp_path, pairs, arguments, message):
    in_dir = tmp_path / "in"
    in_dir.mkdir()
    for name in ("a", "b"):
        put_pair(in_dir, name, pairs / "tiny_w7h5" / "ori.png", pairs / "tiny_w7h5" / "smooth.png")
    status, out, err = batch(in_dir, tmp_path / "out", *arguments)
    assert (status, out, err) == (2, "", f"tovrel-batch: {message}\n")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    "address, message",
    [
        ("localhost:8786x", "tovrel-batch: 'localhost:8786x' is not a scheduler address like "),
        # Dask's reason names the time it tried for: --timeout is passed on.
        ("tcp://127.0.0.1:1", "tovrel-batch: cannot reach the scheduler 'tcp://127.0.0.1:1': "
         "Timed out trying to connect to tcp://127.0.0.1:1 after 1 s"),
    ],
)  # fmt: skip
def test_a_scheduler_that_cannot_be_used_is_one_line(tmp_path, address, message):
    (tmp_path / "in").mkdir()
    for file_name in ("a.png", "a.smooth.png"):
        (tmp_path / "in" / file_name).write_bytes(b"")
    status, out, err = batch(tmp_path / "in", tmp_path / "out", "--scheduler", address,
                             "--timeout", "1", timeout=120)  # fmt: skip
    assert (status, out) == (2, "")
    assert err.startswith(message) and err.count("\n") == 1, err
    assert not (tmp_path / "out").exists()  # nothing made before the scheduler answers


def interrupt_after_first_done(*arguments):
    """Runs tovrel-batch, sends Ctrl-C once it reports a pair done; its status, the names it
    reported done and its standard error."""
    # As a terminal does: the signal goes to the whole process group, worker processes included.
    running = subprocess.Popen(
        [sys.executable, "-m", "tovrel.batch", *map(str, arguments)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )
    lines, first_done = [], threading.Event()

    def read_output():
        for line in running.stdout:
            lines.append(line)
            if line.startswith("done "):
                first_done.set()
        first_done.set()  # the batch ended without one

    reader = threading.Thread(target=read_output)
    reader.start()
    assert first_done.wait(timeout=300), "no pair was done"
    os.killpg(running.pid, signal.SIGINT)
    running.wait(timeout=120)
    reader.join()
    done = [line.split()[1] for line in lines if line.startswith("done ")]
    return running.returncode, done, running.stderr.read()


@pytest.mark.parametrize("force", [False, True])
def test_ctrl_c_stops_the_batch_with_one_line_that_says_how_to_resume(tmp_path, pairs, force):
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    names = [f"coffee{index}" for index in range(6)]
    for name in names:
        put_pair(in_dir, name, pairs / "coffee" / "ori.png", pairs / "coffee" / "smooth.png")
    command = [in_dir, out_dir, "--workers", "2"]
    if force:
        assert batch(*command)[0] == 0  # a finished batch, then every pair redone
    status, done, err = interrupt_after_first_done(*command, *(["--force"] if force else []))
    assert status == 130
    hint = "the same command without --force" if force else "the same command"
    assert err == f"tovrel-batch: interrupted; {hint} resumes the batch\n"
    assert not [name for name in os.listdir(out_dir) if ".tmp-" in name]

    # The hint holds: the pairs reported done are skipped; after --force, every other pair runs
    # again (without it, one its worker finished as the batch stopped may be skipped too).
    status, out, err = batch(*command)
    assert status == 0, err
    outcomes = {line.split()[1].rstrip(":"): line.split()[0] for line in out.splitlines()[:-1]}
    assert sorted(outcomes) == names
    assert {outcomes[name] for name in done} == {"skipped"}
    if force:
        assert {outcomes[name] for name in names if name not in done} == {"done"}


def test_the_output_folder_must_not_be_the_input_folder(tmp_path):
    status, _, err = batch(tmp_path, tmp_path)
    assert status == 2 and "OUT_DIR must differ from IN_DIR" in err


def test_smooth_makes_the_missing_smoothed_versions_first(tmp_path, pairs):
    in_dir, out_dir = tmp_path / "in", tmp_path / "out"
    in_dir.mkdir()
    put_pair(in_dir, "paired", pairs / "tiny_w7h5" / "ori.png", pairs / "tiny_w7h5" / "smooth.png")
    shutil.copyfile(pairs / "row_w600h1" / "ori.png", in_dir / "row.png")
    (in_dir / "empty.png").write_bytes(b"")
    status, out, err = batch(in_dir, out_dir, "--workers", "1", "--smooth")
    assert status == 1
    assert summary(out) == "tovrel-batch: 2 done, 0 skipped, 1 failed, 0 unpaired"
    assert [line for line in err.splitlines() if line.startswith("tovrel")] == [
        f"tovrel-smooth: IN '{in_dir}/empty.png': cannot read the image: the file is empty",
        "tovrel-batch: empty failed",
    ]
    # The smoothed version is the module's, and so tovrel-smooth's (on the shared row, also the
    # published method's), and the pair's result the tool's.
    smoothed = cv2.imread(str(in_dir / "row.smooth.png"), cv2.IMREAD_UNCHANGED)
    original = cv2.imread(str(in_dir / "row.png"), cv2.IMREAD_UNCHANGED)
    np.testing.assert_array_equal(smoothed, tovrel.l0_smooth(original))
    if pairs.is_relative_to(DATA):
        expected = cv2.imread(str(pairs / "row_w600h1" / "smooth.png"), cv2.IMREAD_UNCHANGED)
        assert np.abs(smoothed.astype(int) - expected).max() <= 1
    assert (in_dir / "paired.smooth.png").read_bytes() == (
        pairs / "tiny_w7h5" / "smooth.png"
    ).read_bytes()  # a smoothed version there is kept
    tool_status, _ = run_tool(in_dir / "row.png", in_dir / "row.smooth.png", tmp_path / "row.png")
    assert tool_status == 0
    assert (out_dir / "row.png").read_bytes() == (tmp_path / "row.png").read_bytes()
    assert sorted(os.listdir(in_dir)) == [
        "empty.png", "paired.png", "paired.smooth.png", "row.png", "row.smooth.png"
    ]  # fmt: skip

    # A rerun finds the pair complete; without --smooth the empty original is unpaired.
    made = outputs(in_dir)
    status, out, err = batch(in_dir, out_dir, "--workers", "1")
    assert summary(out) == "tovrel-batch: 0 done, 2 skipped, 0 failed, 1 unpaired"
    assert outputs(in_dir) == made
