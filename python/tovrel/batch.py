"""tovrel-batch: every image pair of a folder through tovrel, one Dask task per pair.

A pair is NAME.EXT (the original) beside NAME.smooth.EXT (its smoothed version) in IN_DIR, not in
subfolders. The adjusted image goes to OUT_DIR/NAME.png and, with --levels, the grey label map to
OUT_DIR/NAME.levels.png: the same pixels, and the same PNG bytes, as the tovrel command writes.
Each file is written under a temporary name and renamed into place once complete, and a pair
whose outputs all exist is skipped, so that a rerun after an interruption does only what is left.
A pair that fails is reported with its message and the others go on. The last line sums up.

Without --scheduler the tasks run on a local cluster of --workers processes; with --scheduler
ADDRESS the Dask scheduler at that address runs them on its workers, which need the tovrel
package and python3-opencv, and must see IN_DIR and OUT_DIR under the same paths as this machine
(a shared file system). Exit status: 0 when no pair failed, 1 when any did, 2 for a usage error.
"""

import argparse
import contextlib
import logging
import os
import sys
import time
import uuid

import cv2
from dask.distributed import Client, LocalCluster, as_completed

import tovrel

SMOOTH_MARK = ".smooth."


def find_pairs(in_dir):
    """(NAME, original path, smoothed path) for every NAME.smooth.EXT in in_dir, sorted by name.

    The original need not exist: its absence is that pair's failure.
    """
    pairs = []
    for entry in os.scandir(in_dir):
        name, mark, extension = entry.name.rpartition(SMOOTH_MARK)
        if mark and name and extension and entry.is_file():
            original = os.path.join(in_dir, name + "." + extension)
            pairs.append((name, original, entry.path))
    return sorted(pairs)


def output_paths(out_dir, name, levels):
    """The files a pair's run writes; the pair is done when they all exist."""
    paths = [os.path.join(out_dir, name + ".png")]
    if levels:
        paths.append(os.path.join(out_dir, name + ".levels.png"))
    return paths


def read_image(role, path):
    """The image as the tovrel command reads it (unchanged depth and channels)."""
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        # OpenCV does not say why; opening the file tells a missing or unreadable one apart.
        with open(path, "rb"):
            pass
        raise ValueError(f"{role} {path!r}: cannot read the image: not a decodable image")
    return image


def write_png_atomically(path, image):
    """Writes image as PNG to a temporary file beside path, then renames it into place."""
    encoded, data = cv2.imencode(".png", image)
    if not encoded:
        raise ValueError(f"cannot write {path!r}: the PNG writer could not encode the image")
    directory, base = os.path.split(path)
    temporary = os.path.join(directory, f".{base}.{uuid.uuid4().hex}.tmp")
    try:
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        with os.fdopen(descriptor, "wb") as file:
            file.write(data.tobytes())
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def run_pair(name, original_path, smoothed_path, out_dir, sigma, wtreg, levels):
    """One pair's task: ("done", seconds), ("skipped", "") or ("failed", message)."""
    outputs = output_paths(out_dir, name, levels)
    if all(os.path.exists(path) for path in outputs):
        return "skipped", ""
    start = time.monotonic()
    try:
        if not os.path.exists(original_path):
            raise ValueError(
                f"no original beside {smoothed_path!r} (looked for {original_path!r})"
            )
        original = read_image("original", original_path)
        smoothed = read_image("smoothed", smoothed_path)
        adjusted, chosen = tovrel.select_blur_levels(original, smoothed, sigma, wtreg)
        write_png_atomically(outputs[0], adjusted)
        if levels:
            write_png_atomically(outputs[1], tovrel.label_map(chosen, sigma))
    except Exception as error:  # one pair's failure, whatever it is, must not stop the others
        return "failed", str(error) or type(error).__name__
    return "done", time.monotonic() - start


@contextlib.contextmanager
def connect(scheduler, workers):
    """A client of the given scheduler, or of a local cluster of worker processes."""
    if scheduler:
        with Client(scheduler) as client:
            yield client
        return
    with LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.ERROR,
    ) as cluster, Client(cluster) as client:
        yield client


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="tovrel-batch",
        description=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("in_dir", metavar="IN_DIR", help="NAME.EXT and NAME.smooth.EXT pairs")
    parser.add_argument("out_dir", metavar="OUT_DIR", help="the results (made if missing)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler (tcp://host:8786)")
    where.add_argument(
        "--workers",
        type=int,
        metavar="N",
        help="worker processes of the local cluster (default: one per processor)",
    )
    parser.add_argument("--sigma", type=float, default=3.0, help="largest blur (default 3)")
    parser.add_argument("--wtreg", type=int, default=4, help="smoothness weight (default 4)")
    parser.add_argument("--levels", action="store_true", help="also write NAME.levels.png")
    arguments = parser.parse_args(argv)

    if arguments.workers is None:
        arguments.workers = os.cpu_count() or 1
    if arguments.workers < 1:
        parser.error(f"--workers must be 1 or more, not {arguments.workers}")
    try:
        tovrel.level_count(arguments.sigma)
    except ValueError as error:
        parser.error(str(error))
    arguments.in_dir = os.path.abspath(arguments.in_dir)
    arguments.out_dir = os.path.abspath(arguments.out_dir)
    if not os.path.isdir(arguments.in_dir):
        parser.error(f"{arguments.in_dir!r} is not a folder")
    try:
        os.makedirs(arguments.out_dir, exist_ok=True)
    except OSError as error:
        parser.error(f"cannot make OUT_DIR: {error}")
    if os.path.samefile(arguments.in_dir, arguments.out_dir):
        parser.error("OUT_DIR must differ from IN_DIR: results would replace PNG originals")
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)
    pairs = find_pairs(arguments.in_dir)
    if not pairs:
        print(f"tovrel-batch: no NAME.smooth.EXT files in {arguments.in_dir!r}", file=sys.stderr)
        return 0

    start = time.monotonic()
    counts = {"done": 0, "skipped": 0, "failed": 0}
    with connect(arguments.scheduler, arguments.workers) as client:
        futures = {}
        for name, original, smoothed in pairs:
            future = client.submit(
                run_pair,
                name,
                original,
                smoothed,
                arguments.out_dir,
                arguments.sigma,
                arguments.wtreg,
                arguments.levels,
                key=f"tovrel-{name}-{uuid.uuid4().hex}",
            )
            futures[future] = name
        for future in as_completed(futures):
            name = futures[future]
            try:
                status, detail = future.result()
            except Exception as error:  # the task itself was lost, e.g. with its worker
                status, detail = "failed", f"the task did not finish: {error}"
            counts[status] += 1
            if status == "done":
                print(f"done {name} ({detail:.1f} s)", flush=True)
            elif status == "skipped":
                print(f"skipped {name}: already done", flush=True)
            else:
                print(f"tovrel-batch: {name} failed: {detail}", file=sys.stderr, flush=True)

    seconds = time.monotonic() - start
    print(
        f"tovrel-batch: {counts['done']} done, {counts['skipped']} skipped, "
        f"{counts['failed']} failed in {seconds:.1f} s"
    )
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
